#pragma once
// The adapter for Codex CLI (program `codex`). Setup puts three things into the Codex home
// folder: the "brelk" tool server entry (read, added and removed by running `codex mcp ...`), the
// hook commands in "hooks.json", and the skill link in "skills". Codex also keeps its own trust
// decision per hook command, which status asks its app server for. The adapter is a constant
// without state.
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

namespace brelk::harness::codex {

// What `codex mcp get brelk` says about the tool server entry.
using Entry = common::ServerEntry;

class Codex final : public Harness {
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

  // The state of the tool server entry; runs `codex mcp get`.
  static Entry entry(const Host& host);
  static std::filesystem::path home(const Host& host);
  static std::filesystem::path hooks(const Host& host);
  static std::filesystem::path skill(const Host& host);
  // The hook set that Brelk keeps in hooks.json for this host's tool path.
  static HookFile hook_file(const Host& host);
  // The trust statuses of Brelk's own hook handlers as Codex's app server lists them; none when
  // the exchange fails or the answer has another shape.
  static std::optional<std::vector<std::string>> trust(const Host& host);
};

// The constant adapter, for the registry.
const Harness* adapter();

namespace mcp {
// The value of the first line whose trimmed text begins with the key ("command:", "args:").
std::optional<std::string> line_value(std::string_view output, std::string_view key);
}  // namespace mcp

namespace trust {
// The three JSON-RPC messages written to the app server, each ending in a line feed.
std::string request();
// True for an output line that is the answer to the hook list request (its "id" is the integer 2).
bool is_answer(std::string_view line);
// The statuses of Brelk's own handlers in the output, or none.
std::optional<std::vector<std::string>> statuses(std::string_view output, const HookFile& file);
}  // namespace trust

namespace map {
// Never fails: a frame it cannot use gives no events.
std::vector<Event> map(const Json& input);
}  // namespace map

namespace read {
std::optional<std::vector<Message>> read(const std::filesystem::path& home, std::string_view id,
                                         bool from_end, std::size_t count);
std::vector<Message> messages_of(std::string_view lines);
// The "text" members of the content parts of that type, joined by blank lines; none without any.
std::optional<std::string> texts(const Json& payload, std::string_view type);
}  // namespace read

}  // namespace brelk::harness::codex
