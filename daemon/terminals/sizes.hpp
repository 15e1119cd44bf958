#pragma once
// The size history of a terminal: at which output offset it took each size, so that a window
// that replays the kept output draws every byte at the size it was written for.
//
//   note_size(marks, at, cols, rows, oldest)  a size from offset `at` on; false when unchanged
//   kept_sizes(marks, oldest)                  the marks that the kept output still needs
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/control_terminal.hpp"

namespace brelk::daemon::terminals {

// At most this many marks are kept; the oldest go first (a long drag adds one every 100 ms).
inline constexpr std::size_t kSizeMarks = 512;

// Adds the size from offset `at` on. A size equal to the current one adds nothing; a mark at the
// offset of the last one replaces it (no byte was written for that size). Marks that only cover
// bytes older than `oldest` (the oldest kept byte) go, and the count stays within kSizeMarks.
bool note_size(std::vector<control::SizeMark>& marks, std::uint64_t at, std::uint16_t cols,
               std::uint16_t rows, std::optional<std::uint64_t> oldest);

// The marks from the one in force at `oldest` on (all of them without kept output).
std::vector<control::SizeMark> kept_sizes(const std::vector<control::SizeMark>& marks,
                                          std::optional<std::uint64_t> oldest);

}  // namespace brelk::daemon::terminals
