#pragma once
// The adapter for Claude Code (program `claude`). Setup puts three things into Claude Code's
// configuration folder: the "brelk" tool server entry (read, added and removed by running
// `claude mcp ...`, never by writing Claude Code's own record), the hook commands in
// "settings.json", and the skill link in "skills". The adapter is a constant without state.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/adapter_common.hpp"
#include "harness/harness.hpp"
#include "harness/hookfile.hpp"
#include "harness/json.hpp"
#include "harness/types.hpp"

namespace brelk::harness::claude {

// What `claude mcp get brelk` says about the tool server entry.
using Entry = common::ServerEntry;

class Claude final : public Harness {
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
  std::optional<std::string> short_model(std::string_view model) const override;

  // The state of the tool server entry; runs `claude mcp get`.
  static Entry entry(const Host& host);
  // Runs `claude mcp remove --scope user brelk`.
  static SetupFailure remove_entry(const Host& host);
  static std::filesystem::path skill(const Host& host);
  static std::filesystem::path settings(const Host& host);
  // The hook set that Brelk keeps in settings.json for this host's tool path.
  static HookFile hook_file(const Host& host);
};

// The constant adapter, for the registry.
const Harness* adapter();

namespace map {
// Yes for the entry point "cli", no for "sdk-cli", no signal for anything else.
std::optional<bool> interactive(const Event& event);
ToolKind kind_of(std::string_view tool);
// The background tasks still running, without the sub-agent of that id; none when the frame has
// no "background_tasks" array.
std::optional<Tasks> work_of(const Json& input, std::optional<std::string_view> skip);
// Never fails: a frame it cannot use gives no events. Records the messaging channel in the context.
std::vector<Event> map(const Raw& raw, Context& context);
}  // namespace map

namespace read {
// The messages of a transcript, oldest first, at most count from the start or the end.
std::optional<std::vector<Message>> read(const std::filesystem::path& config, std::string_view id,
                                         bool from_end, std::size_t count);
std::vector<Message> messages_of(std::string_view lines);
// The model that the conversation's agent used last; the transcript must be
// "<config>/projects/<folder>/<id>.jsonl", config being Claude Code's configuration folder.
std::optional<std::string> last_model(const std::filesystem::path& transcript, std::string_view id,
                                      const std::filesystem::path& config);
}  // namespace read

namespace model {
// "claude-opus-4-1-20250805" gives "Opus 4.1"; none for a text outside that form.
std::optional<std::string> short_model(std::string_view model);
bool is_digits(std::string_view text, std::size_t shortest, std::size_t longest);
}  // namespace model

}  // namespace brelk::harness::claude
