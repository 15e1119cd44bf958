#pragma once
// Small pieces that more than one adapter needs in the same form: reading texts out of hook
// frames and conversation files, the first line of a command's output for a failure sentence,
// and where a harness keeps its configuration folder.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/json.hpp"
#include "harness/setup.hpp"
#include "harness/types.hpp"

namespace brelk::harness::common {

// The member's text; null when it is missing or not a JSON text.
const std::string* text_member(const Json& object, std::string_view key);
// The first count characters (Unicode scalar values) of the text; an ill-formed byte counts as
// one character.
std::string first_chars(std::string_view text, std::size_t count);
// What the "source" member of a session start frame names, cut to 64 bytes first; Other for
// anything else or nothing.
Source source_of(const Json& input);

// The first line of a command's error output (a carriage return at its end removed), or
// "no message" when that line is empty.
std::string error_reason(std::string_view err);
// The text up to the first line feed, a carriage return just before it removed.
std::string_view first_line(std::string_view text);
// True when the path names a folder, following links.
bool is_folder(const std::filesystem::path& path);

// The first count messages, or the last count when from_end.
void keep(std::vector<Message>& messages, bool from_end, std::size_t count);
// The override of that variable when set and not empty, else $HOME / fallback; none when HOME is
// unset or empty.
std::optional<std::filesystem::path> config_folder(const Overrides& overrides,
                                                   std::string_view variable,
                                                   const std::filesystem::path& fallback);

// The harness's folder as the daemon's own environment names it: that variable when set and not
// empty, else $HOME / fallback. Paths that hook frames name are checked against it, never against a
// root taken from the path itself.
std::optional<std::filesystem::path> own_folder(std::string_view variable,
                                                const std::filesystem::path& fallback);

// What the harness's own "mcp get brelk" says about the tool server entry.
enum class ServerEntry { Missing, Current, Older, Foreign, Unrunnable };

// The status of a harness set up by its tool server entry, its hook file `hook_file` (read
// first: a file that does not read is reported before the program runs) and the skill link, as
// its program `program` reports them; none when all three are in place (what is the harness's
// own comes after).
std::optional<Status> setup_status(HookState hooks, ServerEntry server,
                                   setup::SkillLink skill, const std::filesystem::path& link,
                                   std::string_view program, std::string_view hook_file);

}  // namespace brelk::harness::common
