/*
 * Builds the byte messages of a terminal's output stream, each in a string of its own that begins
 * with its kind byte. The three builders share head for that byte and the reservation, and the two
 * that carry offsets write them through put_u64.
 */
#include "app/link/channel.hpp"

#include "protocol/record_impl.hpp"

namespace brelk::app::link::channel {

namespace {

// The ended message's text: the event's values without its terminal, which the channel names.
struct EndedBody {
  control::EndCause cause = control::EndCause::other;
  std::optional<control::StartFailure> reason;
  std::optional<std::string> path;
  static constexpr std::string_view record_name = "StreamEnded";
  static auto fields() {
    using namespace record;
    return std::tuple{field("cause", &EndedBody::cause), field("reason", &EndedBody::reason, opt_null),
                      field("path", &EndedBody::path, opt_null)};
  }
};

std::string head(MessageKind kind, std::size_t more) {
  std::string out;
  out.reserve(1 + more);
  out.push_back(static_cast<char>(kind));
  return out;
}

void put_u64(std::string& out, std::uint64_t v) {
  // The highest byte goes first: 258 becomes six zero bytes, then 1, then 2.
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

}  // namespace

std::string output(std::uint64_t offset, std::string_view bytes) {
  std::string out = head(MessageKind::output, 8 + bytes.size());
  put_u64(out, offset);
  out += bytes;
  return out;
}

std::string start(std::uint64_t offset, bool reset, std::optional<std::uint64_t> end) {
  std::string out = head(MessageKind::start, 17);
  put_u64(out, offset);
  out.push_back(reset ? '\x01' : '\x00');
  // No flag tells whether an end follows; the reader knows it from the length, 1 + 8 + 1 = 10
  // bytes without it and 18 with it.
  if (end) put_u64(out, *end);
  return out;
}

std::string ended(const control::ev::TerminalEnded& ended) {
  // The 64 is only a reservation; a longer path makes the string grow.
  std::string out = head(MessageKind::ended, 64);
  out += record::to_text(EndedBody{ended.cause, ended.reason, ended.path});
  return out;
}

}  // namespace brelk::app::link::channel
