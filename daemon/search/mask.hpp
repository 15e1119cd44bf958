#pragma once
// The path mask of a text search of files: comma-separated glob patterns, "!" before a pattern
// that excludes. A pattern with a "/" is matched against the file's path relative to its folder,
// one without against its name.
//
//   Mask::compile(mask)   the mask, or an Invalid of field "mask": over 512 bytes, more than 32
//                         patterns, "a pattern is empty after the !", or the glob's fault.
//   Mask::keeps(path)     an exclude that matches drops the file; otherwise, with no include
//                         pattern every file is kept, else a file that an include matches.
//   glob_expression(glob) the glob as an anchored RE2 expression, or its fault's text.
// Globs: case-sensitive; "*" and "?" never match "/"; "**" only as a whole path component
// (any number of components); "\" escapes the next character; "{a,b}" alternates (an empty
// alternative matches nothing); "[...]" classes with "!" or "^" negation, never matching "/".
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/search.hpp"

namespace re2 {
class RE2;
}

namespace brelk::search {

inline constexpr std::size_t kMostMaskPatterns = 32;

std::expected<std::string, std::string> glob_expression(std::string_view glob);

class Mask {
 public:
  static std::expected<Mask, Invalid> compile(std::string_view mask);
  bool keeps(std::string_view path) const;

 private:
  using Set = std::vector<std::shared_ptr<const re2::RE2>>;
  static bool any(const Set& set, std::string_view text);
  Set keep_name_, keep_path_, drop_name_, drop_path_;
  bool has_keep_ = false;
};

}  // namespace brelk::search
