#pragma once
// Small helpers for values that come from outside programs: bounds on texts taken from hook
// frames, bounded whole-line reads of large files, ids, patch paths and shell command words.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/json.hpp"
#include "harness/types.hpp"

namespace brelk::harness {

namespace bounded {
// Each takes a member that may be missing; a value that is not a JSON text gives none.
std::optional<ConversationId> id(const Json* value);
std::optional<std::string> path(const Json* value);   // 1 to 4096 bytes
std::optional<std::string> tool(const Json* value);   // 1 to 64 bytes
std::optional<std::string> model(const Json* value);  // 1 to 64 bytes
// 1 to limit bytes; a longer text gives none (it is not cut).
std::optional<std::string> whole(const Json* value, std::size_t limit);

// At most limit bytes, ending on a character boundary.
std::string cut(std::string_view text, std::size_t limit);
// The text when shorter than limit, else a cut beginning, a line feed and "…" within limit bytes.
std::string cut_command(std::string_view text, std::size_t limit);
// The first line that is not blank, cut to 200 bytes; empty when there is none.
std::string first_line(std::string_view text);
// The first paragraph, trimmed, at most 240 characters; none when empty.
std::optional<std::string> answer(std::string_view text);
}  // namespace bounded

namespace lines {
// Bytes read from either end of a file.
inline constexpr std::size_t kWindow = 262144;
// The file's beginning as whole lines. Only regular files are read, opened without following a
// link in the last component and without blocking (a FIFO or device gives none).
std::optional<std::string> head(const std::filesystem::path& path);
// The file's end as whole lines, under the same rules.
std::optional<std::string> tail(const std::filesystem::path& path);
// The JSON values of the lines, in order; lines that are not JSON are skipped.
std::vector<Json> values(std::string_view text);
// The canonical path when it lies inside the canonical root.
std::optional<std::filesystem::path> guard(const std::filesystem::path& root,
                                           const std::filesystem::path& path);
// The first file of that name below the root, at most depth folders down, that passes the test.
// Folders of one level are walked in name order; links to folders are not followed.
std::optional<std::filesystem::path> find(
    const std::filesystem::path& root, int depth, std::string_view name,
    const std::function<bool(const std::filesystem::path&)>& test);
}  // namespace lines

namespace ids {
// A version 4 UUID in lower case.
std::string random_uuid();
bool is_file_safe(std::string_view text);
bool is_opencode_session(std::string_view text);
}  // namespace ids

namespace patch {
inline constexpr std::size_t kMaxPaths = 64;
inline constexpr std::size_t kMaxBytes = 12288;
std::vector<std::string> patch_paths(std::string_view patch, std::string_view cwd);
std::string joined(std::string_view path, std::string_view cwd);
std::string join(std::string_view base, std::string_view path);
// The segments kept after "", "." and ".." are applied.
void walk(std::string_view path, std::vector<std::string_view>& kept);
}  // namespace patch

namespace commands {
// In single quotes; a single quote inside becomes '\''.
std::string quote(std::string_view word);
// The line the daemon types into a terminal: the quoted words joined by blanks. None when a word
// holds a control character, which the shell's line editor would act on even inside quotes.
std::optional<std::string> typed(const std::vector<std::string>& words);
}  // namespace commands

}  // namespace brelk::harness
