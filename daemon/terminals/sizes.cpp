#include "daemon/terminals/sizes.hpp"

#include <algorithm>

namespace brelk::daemon::terminals {

namespace {
// How many marks at the front only cover bytes before `oldest`: every mark whose next mark
// starts at or before it.
std::size_t stale_count(const std::vector<control::SizeMark>& marks, std::optional<std::uint64_t> oldest) {
  if (!oldest) return 0;
  std::size_t n = 0;
  while (n + 1 < marks.size() && marks[n + 1].offset <= *oldest) ++n;
  return n;
}
}  // namespace

bool note_size(std::vector<control::SizeMark>& marks, std::uint64_t at, std::uint16_t cols,
               std::uint16_t rows, std::optional<std::uint64_t> oldest) {
  if (!marks.empty() && marks.back().cols == cols && marks.back().rows == rows) return false;
  if (!marks.empty() && marks.back().offset >= at) {
    marks.pop_back();
    // Back to the size before it: the two are one stretch.
    if (!marks.empty() && marks.back().cols == cols && marks.back().rows == rows) return true;
  }
  marks.push_back(control::SizeMark{at, cols, rows});
  marks.erase(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(stale_count(marks, oldest)));
  if (marks.size() > kSizeMarks) {
    marks.erase(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(marks.size() - kSizeMarks));
  }
  return true;
}

std::vector<control::SizeMark> kept_sizes(const std::vector<control::SizeMark>& marks,
                                          std::optional<std::uint64_t> oldest) {
  return {marks.begin() + static_cast<std::ptrdiff_t>(stale_count(marks, oldest)), marks.end()};
}

}  // namespace brelk::daemon::terminals
