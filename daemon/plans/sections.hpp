#pragma once
// The text that belongs to one task of a task list: the notes under its line and the section of
// the heading it links to (by anchor) or whose text starts with its number.
//
//   anchor(heading, seen)   the link anchor of a heading text: letters, numbers, "-" and "_" in
//                           full lower case, white space as "-", all else dropped; a repeat
//                           gets "-1", "-2", ... after it. `seen` counts the anchors of one text.
//   section_of(text, parsed, index)  the section of the row `index` of `parsed` (the parse of
//                           `text`): its body part, a blank line, its heading part; none when
//                           both are empty or the row is not in the text. At most 64 KiB, cut
//                           at a line end where one lies within the bound.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "daemon/plans/tasks.hpp"

namespace brelk::plans {

constexpr std::size_t kMaxSectionBytes = 65'536;
constexpr std::size_t kMaxHeadings = 2'000;

using Anchors = std::unordered_map<std::string, std::size_t>;
std::string anchor(std::string_view heading, Anchors& seen);

struct Section {
  std::string text;
  std::uint32_t line = 0;  // the 1-based line of the text's first line
  bool cut = false;
  bool operator==(const Section&) const = default;
};

std::optional<Section> section_of(std::string_view text, const Parsed& parsed, std::size_t index);

}  // namespace brelk::plans
