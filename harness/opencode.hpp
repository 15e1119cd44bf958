#pragma once
// The OpenCode adapter. OpenCode has no hook settings: Brelk installs a plugin script into its
// configuration folder that forwards OpenCode's events to `brelk hook opencode <word>` and opens
// a private socket through which the daemon can queue a user message. Besides the plugin, setup
// owns the "brelk" tool server member of OpenCode's JSONC configuration and the skill link.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/harness.hpp"
#include "harness/hookfile.hpp"
#include "harness/setup.hpp"

namespace brelk::harness::opencode {

// The "$schema" written into a configuration file that Brelk creates. No published address is
// known to Brelk, so the member only marks the file as an OpenCode configuration.
inline constexpr std::string_view kConfigSchema = "https://schemas.brelk.invalid/opencode/config.json";
// The first line of the plugin script, by which Brelk recognises its own file.
inline constexpr std::string_view kPluginHeader =
    "// Brelk's plugin for OpenCode. Brelk writes this file at Configure, and deletes it at Remove.";
// Longest request the plugin's channel reads.
inline constexpr std::size_t kChannelLimit = 65536;
// The words the plugin forwards, in its order.
inline constexpr std::string_view kWords[] = {
    "session.created",          "session.inbox.enqueued",        "session.step.started",
    "session.renamed",          "session.execution.succeeded",   "session.execution.failed",
    "session.execution.interrupted", "permission.asked",         "permission.replied",
    "form.created",             "form.replied",                  "form.cancelled",
    "tool.execute.before",      "tool.execute.after",            "brelk.start",
};
// `Prompt.via` of a message sent while a turn runs (OpenCode steers the running turn with it).
inline constexpr std::uint8_t kViaSteer = 1;

// The plugin template with its three quoted placeholders.
std::string_view plugin_template();
// The template with the tool path, the run folder and the name filled in as JSON string literals.
std::string plugin_text(const std::filesystem::path& tool, const std::filesystem::path& data,
                        std::string_view name);

std::filesystem::path run_folder(const std::filesystem::path& data);
// The configuration folder: XDG_CONFIG_HOME from the overrides, else home / ".config".
std::filesystem::path config_folder(const Host& host);
std::filesystem::path opencode_folder(const Host& host);
std::filesystem::path plugin_folder(const Host& host);
std::filesystem::path plugin_path(const Host& host);
std::filesystem::path skill(const Host& host);
// "opencode.jsonc" or "opencode.json" under the OpenCode folder: the first that exists, else
// the first.
std::filesystem::path config_file(const Host& host);

// The expected value of the tool server member.
Json entry(const std::filesystem::path& tool);
MemberFile member_file(const Host& host);
// The text of a configuration file that Brelk creates, before the member is added.
std::string new_file_text();

struct PluginFile {
  std::filesystem::path path;
  setup::ReadResult content;
  bool other_plugin = false;
  bool not_writable = false;
};
PluginFile read_plugin(const Host& host);

enum class PluginState { Current, OutOfDate, Absent };
setup::Answer<PluginState> plugin_state(const Host& host, const PluginFile& plugin);

// Replaces the configuration file when it still holds `before`; a copy of the old file is kept
// in the data folder first.
SetupFailure write_config(const Host& host, const std::filesystem::path& path, std::string_view text,
                          const setup::ReadResult& before);

namespace map {
std::optional<bool> interactive(const Event& event);
// "{sessionID}:{id}" of a tool step, at most 128 bytes.
std::optional<std::string> call_key(const Json& data);
std::vector<Event> map(const Raw& raw, Context& context);
}  // namespace map

// A new session id of the form "ses_" and 26 hexadecimal digits.
std::string new_session_id();

class OpenCode final : public Harness {
 public:
  const About& about() const override;
  Status status(const Host& host) const override;
  SetupFailure configure(const Host& host) const override;
  SetupFailure unconfigure(const Host& host) const override;
  std::vector<std::string> forward_env() const override;
  std::vector<Event> map(const Raw& raw, Context& context) const override;
  std::optional<std::string> opening_note_reply(const Json& input,
                                                std::string_view note) const override;
  Command start(const Launch& launch) const override;
  std::optional<Command> resume(const ConversationId& id) const override;
  std::optional<Command> fork(const ConversationId& id) const override;
  Transport send(const ConversationId& id, const Context& context,
                 std::string_view text) const override;
  std::optional<std::vector<Message>> read_conversation(const ConversationId& id, bool from_end,
                                                        std::size_t count,
                                                        const Overrides& overrides) const override;
  std::optional<ConversationId> caller(const Json& input, const Env& env) const override;
  std::vector<std::string> login_variables() const override;
  std::string title_name(std::string_view title) const override;
};

// The adapter constant for the registry.
const Harness* adapter();

}  // namespace brelk::harness::opencode
