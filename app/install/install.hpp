#pragma once
// The harnesses the window can start, and the install actions behind install_state,
// install_add, install_undo and install_record.
//
//   list()                 one row per harness in the registry's order, worked out from each
//                          adapter's own about record and start lines: the line that starts it
//                          without a prompt (none when that is its bare command name), and how a
//                          first prompt is passed (a flag such as "--prompt", or a plain argument).
//   launch_of(command)     the command's words without its conversation id (and the option just
//                          before it).
//   harness_of(id)         1 to 64 bytes, no control characters (C0, DEL, C1); else "the id of the
//                          harness is not valid".
//   act(link, request, limit)   the daemon's reply within the limit (5 s); a link failure keeps
//                          its reason and code, marked "not-connected" when there is or was no
//                          connection.
//   add_install_commands(router, link, waits)   install_state, install_add, install_undo and
//                          install_record: the id's form first, then the request.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/codec/codec.hpp"
#include "app/commands/asks.hpp"
#include "app/link/link.hpp"
#include "harness/harness.hpp"

namespace brelk::app::install {

// Marks where a first prompt goes on a command line; it never reaches a harness.
inline constexpr std::string_view kProbePrompt = "\x01" "brelk-probe" "\x01";
inline constexpr std::string_view kInvalidId = "the id of the harness is not valid";

struct Listed {
  std::string id;
  std::string name;
  std::string short_name;
  std::string icon;
  bool prompt_argument = false;
  std::optional<std::string> launch;
  std::optional<std::string> prompt_flag;

  static constexpr std::string_view record_name = "Listed";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &Listed::id),
                      field("name", &Listed::name),
                      field("short_name", &Listed::short_name),
                      field("icon", &Listed::icon),
                      field("prompt_argument", &Listed::prompt_argument, def_omit()),
                      field("launch", &Listed::launch, opt_omit),
                      field("prompt_flag", &Listed::prompt_flag, opt_omit)};
  }
  bool operator==(const Listed&) const = default;
};

Listed listed_of(const harness::Harness& harness);
std::vector<Listed> list();
// The rows as the UI gets them: a JSON array of the rows in their declared key order.
std::string list_text();

std::vector<std::string> launch_of(const harness::Command& command);

struct InstallError {
  std::string reason;
  bool not_connected = false;
  control::ErrorCode code = control::ErrorCode::error;
  // {"code": "not-connected" or the code's word, "reason": ...}
  std::string to_json() const;
  bool operator==(const InstallError&) const = default;
};

std::expected<std::string, InstallError> harness_of(std::string_view id);
// A failure of the link as the install actions report it.
InstallError install_error(const codec::ThreadError& failure);
std::expected<json::Value, InstallError> act(const link::Link& link, const codec::Request& request,
                                             std::chrono::milliseconds limit = std::chrono::seconds(5));

void add_install_commands(Router& router, const commands::LinkHolder& link, const commands::Waits& waits = {});

}  // namespace brelk::app::install
