#pragma once
// The messages of a terminal's output stream, as the page reads them from its channel: one
// byte string each, the kind first, integers unsigned 64-bit big-endian.
//
//   output(offset, bytes)       0, the offset of the first byte, the bytes (may be none).
//   start(offset, reset, end)   1, the start offset, the reset byte (1 or 0), and the end
//                               offset of the replay when the daemon gave one (18 or 10 bytes).
//   ended(e)                    2, then the UTF-8 text {"cause":C,"reason":R,"path":P}, R and
//                               P null when the daemon gave none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/control_events.hpp"

namespace brelk::app::link::channel {

enum class MessageKind : std::uint8_t { output = 0, start = 1, ended = 2 };

std::string output(std::uint64_t offset, std::string_view bytes);
std::string start(std::uint64_t offset, bool reset, std::optional<std::uint64_t> end);
std::string ended(const control::ev::TerminalEnded& ended);

}  // namespace brelk::app::link::channel
