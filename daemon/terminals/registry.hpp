#pragma once
// The daemon's table of terminals: one Entry per terminal, its stored form TerminalRecord (record
// "terminal:<id>"), fresh ids and nonces, the Mac-restarted rule and the start repair.
//
//   TerminalRecord::from_text / to_text   fifteen keys in fixed order ("at" only when set); the
//                                         array of the same values also reads.
//   Entry::info / record / ended          what the window sees, what is stored, the last end.
//   new_id(taken) / new_nonce()           16 random bytes; ids also avoid existing segment files.
//   mac_restarted(boot, booted_at)        true when both are known and differ by more than 60 s.
//   repair_terminals(held, projects, folders)   the terminals whose project or folder went.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/terminals/terminal.hpp"
#include "protocol/control_terminal.hpp"
#include "protocol/ids.hpp"
#include "protocol/record.hpp"

namespace brelk::daemon::terminals {

struct TerminalRecord {
  std::string folder;
  bool running = false;
  std::optional<control::EndCause> cause;
  std::optional<control::StartFailure> reason;
  std::optional<std::string> path;
  std::uint64_t opened_at = 0;
  std::uint64_t next_offset = 0;
  std::uint64_t seq = 0;
  std::optional<ProjectId> project;
  std::optional<FolderId> folder_id;
  bool mac_restarted = false;
  std::optional<std::uint64_t> booted_at;
  std::optional<std::uint32_t> shell_pid;
  std::optional<std::string> tty;
  std::optional<std::string> at;

  static constexpr std::string_view record_name = "TerminalRecord";
  static constexpr bool array_form = true;
  static auto fields() {
    using namespace record;
    using R = TerminalRecord;
    return std::tuple{field("folder", &R::folder),           field("running", &R::running),
                      field("cause", &R::cause, opt_null),   field("reason", &R::reason, opt_null),
                      field("path", &R::path, opt_null),     field("opened_at", &R::opened_at),
                      field("next_offset", &R::next_offset), field("seq", &R::seq, def()),
                      field("project", &R::project, opt_null),
                      field("folder_id", &R::folder_id, opt_null),
                      field("mac_restarted", &R::mac_restarted, def()),
                      field("booted_at", &R::booted_at, opt_null),
                      field("shell_pid", &R::shell_pid, opt_null),
                      field("tty", &R::tty, opt_null),       field("at", &R::at, opt_omit)};
  }

  static Result<TerminalRecord> from_text(std::string_view text);
  std::string to_text() const;
};

struct Entry {
  std::optional<ProjectId> project;
  std::optional<std::uint64_t> booted_at;
  std::optional<std::uint64_t> drained;
  std::string folder;
  std::optional<std::string> at;
  std::optional<std::string> path;
  Terminal terminal;
  std::uint64_t seq = 0;
  std::uint64_t opened_at = 0;
  std::optional<FolderId> folder_id;
  bool mac_restarted = false;
  std::optional<control::EndCause> cause;
  std::optional<control::StartFailure> reason;

  control::TerminalInfo info() const;
  TerminalRecord record() const;
  void ended(control::EndCause why, const terminal::pty::StartError* error);
};

control::StartFailure failure_of(terminal::pty::StartKind kind);

// Whole seconds since the epoch; 0 before it.
std::uint64_t now_seconds();

// 16 random bytes as 32 lower-case hexadecimal digits, or the system's error text.
std::expected<std::string, std::string> random_hex();
// A fresh terminal id that `taken` refuses and no segment file in `scrollback` uses.
std::expected<TerminalId, std::string> new_id(const std::function<bool(const TerminalId&)>& taken,
                                              const std::filesystem::path& scrollback);

bool mac_restarted(std::optional<std::uint64_t> boot, std::optional<std::uint64_t> booted_at);

struct Held {
  TerminalId terminal;
  std::optional<ProjectId> project;
  std::optional<FolderId> folder;
};
struct TerminalRepair {
  std::vector<std::string> notes;
  std::vector<TerminalId> deleted;
};
// Nothing is repaired without a known-project set (the projects could not be read).
TerminalRepair repair_terminals(const std::vector<Held>& held,
                                const std::optional<std::set<std::int64_t>>& projects,
                                const std::set<FolderId>& folders);

}  // namespace brelk::daemon::terminals
