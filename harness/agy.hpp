#pragma once
// The Antigravity CLI adapter. Setup owns three things under ~/.gemini/config: the "brelk" tool
// server entry of "mcp_config.json" (added and removed by `agy mcp` itself, only read here), the
// "brelk" hook set of "hooks.json" (written by Brelk) and the skill link. At run time it maps the
// hook frames of five events and reads the transcripts and titles that agy keeps under
// ~/.gemini/antigravity-cli.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.hpp"
#include "harness/hookfile.hpp"
#include "harness/setup.hpp"

namespace brelk::harness::agy {

// The web domain that agy puts in front of "/root_conversation_id" in the metadata of its tool
// calls. Brelk knows no published value; this one is kept in one place so it can be changed.
inline constexpr std::string_view kCallerDomain = "antigravity.invalid";
// The metadata member naming the conversation at the root of a tool call chain.
std::string caller_member();

std::filesystem::path config(const std::filesystem::path& home);
std::filesystem::path hooks_json(const std::filesystem::path& home);
std::filesystem::path mcp_json(const std::filesystem::path& home);
std::filesystem::path skill(const Host& host);

enum class EntryState { Missing, Current, Older, Foreign };
// Failure: "Brelk cannot read {}." with the file's path.
setup::Answer<EntryState> entry(const Host& host);
// Runs one `agy mcp` command; the failure names the verb and the first line the command wrote.
SetupFailure run_mcp(const Host& host, const std::vector<std::string>& words, std::string_view verb);

namespace hooks {
// The hook commands of the five events, as a HookFile for the tool path.
HookFile file(const Host& host);
// The hook set: every object's members sorted by name.
Json entry(const HookFile& file);
// Members sorted by name (stable), the last of a repeated name counting; numbers keep their form.
Json value_of(const Json& value);
// The sorted value as an ordered Json, members in their sorted order.
Json json_of(const Json& sorted);
EditAnswer add(Json& settings, std::string_view name, const HookFile& file);
EditAnswer remove(Json& settings, std::string_view name);
enum class State { Present, Different, Absent, Unreadable };
State state(const Json& settings, std::string_view name, const HookFile& file);
}  // namespace hooks

namespace map {
// The written file of an edit_file or write_file call: "Path", else "TargetFile".
std::vector<std::string> wrote_of(std::string_view tool, const Json* args);
std::vector<Event> map(const Json& frame, Context& context);
}  // namespace map

namespace read {
inline constexpr std::size_t kMaxChars = 4096;
std::vector<Message> messages_of(std::string_view text);
std::optional<std::vector<Message>> read(const std::filesystem::path& home, std::string_view id,
                                         bool from_end, std::size_t count);
}  // namespace read

namespace title {
inline constexpr std::size_t kMaxFile = 16384;
inline constexpr std::size_t kMaxTitle = 200;
// The title from the annotations file next to the conversation's brain folder, which must be
// that of home / ".gemini" / "antigravity-cli".
std::optional<std::string> read(std::string_view transcript, std::string_view id,
                                const std::filesystem::path& home);
// The value of the first "title:" line of an annotations text (no size limit applied here).
std::optional<std::string> parse(std::string_view text);
}  // namespace title

std::optional<std::string> short_model(std::string_view model);

class Agy final : public Harness {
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
  std::optional<std::string> short_model(std::string_view model) const override;
};

// The adapter constant for the registry.
const Harness* adapter();

}  // namespace brelk::harness::agy
