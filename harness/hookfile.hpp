#pragma once
// The two shapes by which the daemon owns a part of a user's settings file without owning the
// file: hook commands inside the file's "hooks" member (HookFile), and one member at a key path
// of a JSONC file (MemberFile). The daemon's own entries are recognised by their command, so that
// nothing of the user's is touched.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/json.hpp"
#include "harness/jsonc_edit.hpp"
#include "platform/failure.hpp"

namespace brelk::harness {

// What an edit of a parsed document did.
enum class EditAnswer { Unchanged, Changed, Refused };

struct HookEntry {
  std::string event;               // a member name under "hooks"
  std::vector<std::string> words;  // added at the end of the command, unquoted
  std::uint64_t timeout = 0;       // whole seconds
};

enum class HookState { Present, Partial, Absent, Older };

struct HookFile {
  std::filesystem::path tool;
  std::string harness;                  // the key written after "hook"
  std::vector<std::string> forwarded;   // the adapter's forward_env names
  std::vector<HookEntry> events;

  // The quoted tool path, " hook ", the key, "--env NAME" per forwarded variable, the words.
  std::string command(const HookEntry& entry) const;
  // A command of the daemon's for this harness and this tool path.
  bool owns(std::string_view command) const;
  // `owns`, or the same command for an older tool path (first word ending in "/bin/brelk"):
  // configure brings such a hook up to date and unconfigure removes it.
  bool owns_any_path(std::string_view command) const;
};

namespace hookfile {
// The words of a shell-like command line: Unicode white space separates, single quotes are
// literal, a backslash outside them takes the next character literally.
std::vector<std::string> words(std::string_view text);
// None when the document's shape is refused.
std::optional<HookState> state(const Json& document, const HookFile& file);
EditAnswer add(Json& document, const HookFile& file);
EditAnswer remove(Json& document, const HookFile& file);
Json our_group(const std::string& command, std::uint64_t timeout);
}  // namespace hookfile

enum class MemberState { Present, Different, Absent };

// One member of a JSONC file that the daemon owns. Failures carry the parser's message (kind
// "invalid-data") or the editor's (kind "refused"); `failure_text` words them for the user.
struct MemberFile {
  jsonc::Path key_path;  // outermost first; the last key is the member's own
  Json (*expected)(const std::filesystem::path& tool) = nullptr;

  Result<MemberState> state(std::string_view text, const std::filesystem::path& tool) const;
  // The expected value, or a value whose "command" is an array starting with the tool path.
  bool ours(const Json& value, const std::filesystem::path& tool) const;
  Result<std::string> add(std::string_view text, const std::filesystem::path& tool) const;
  Result<std::string> replace(std::string_view text, const std::filesystem::path& tool) const;
  // Removes the member only when it is the daemon's; else the text is returned unchanged.
  Result<std::string> remove(std::string_view text, const std::filesystem::path& tool) const;
  Result<std::string> new_file(const std::filesystem::path& tool) const;

  // "Brelk cannot read {path}: {reason}." when the file does not parse, else
  // "Brelk refused to edit {path}: {reason}.".
  static std::string failure_text(const std::filesystem::path& path, const Failure& failure);
};

namespace member {
// The value used for comparisons (member order does not count).
Json to_value(const Json& value);
}  // namespace member

// The tool path as text, bytes that are not UTF-8 replaced.
std::string tool_text(const std::filesystem::path& tool);

}  // namespace brelk::harness
