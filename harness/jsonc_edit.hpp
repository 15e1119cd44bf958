#pragma once
// The JSONC editor: adds, changes and removes one member of a hand-edited settings file while
// every other byte of the user's text (comments, blank lines, key order, indentation, line
// endings, trailing commas) stays as it was. `check` proves afterwards that the edit changed
// nothing but that member. All operations are pure functions.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/json.hpp"
#include "harness/jsonc.hpp"
#include "platform/failure.hpp"

namespace brelk::harness::jsonc {

// Keys from the top-level object to the object that holds the member; empty names the top.
using Path = std::vector<std::string>;

struct Insertion {
  std::size_t offset = 0;
  std::string text;
};

struct Removal {
  std::size_t start = 0;
  std::size_t end = 0;
};

// A member's value as read again from its own text, with the value's span in the file.
struct MemberValue {
  Json value;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Failures of the editor itself have kind "refused"; the parser's keep theirs.

// The entry with this key in an object, null when absent; fails for a key given twice or a kind
// that is not an object.
Result<const Entry*> find(const Kind& kind, std::string_view key);

Result<std::optional<MemberValue>> member(std::string_view text, const Path& path,
                                          std::string_view key);
// Creates the missing objects of the path too.
Result<std::string> insert(std::string_view text, const Path& path, std::string_view key,
                           const Json& value);
// The same text when the member or an object of its path is absent.
Result<std::string> remove(std::string_view text, const Path& path, std::string_view key);
Result<std::string> replace(std::string_view text, const Path& path, std::string_view key,
                            const Json& value);
Result<void> check(std::string_view before, std::string_view after, const Path& path,
                   std::string_view key);

std::string apply(std::string_view text, const std::vector<Insertion>& insertions,
                  const std::vector<Removal>& removals);

// The value on one line: `[1, 2]`, `{"a": true}`.
std::string inline_text(const Json& value);
std::string member_text(const Path& path, std::string_view key, const Json& value,
                        std::string_view indentation, std::string_view unit,
                        std::string_view newline);

std::string indent_of(std::string_view text, std::size_t offset);
bool starts_line(std::string_view text, std::size_t offset);
std::size_t line_start(std::string_view text, std::size_t offset);
// The end of the offset's line when the rest of the line holds only blanks and comments, else
// the offset itself.
std::size_t after_line_comments(std::string_view text, std::size_t offset);

// The value used for comparisons: objects become maps (sorted keys, the last of a repeated key
// wins); numbers keep their form.
Json to_value(const Json& value);
void without(Json& value, const Json* reference, const Path& path, std::string_view key,
             bool prune);

// True for the Unicode White_Space characters.
bool unicode_space(char32_t c);

}  // namespace brelk::harness::jsonc
