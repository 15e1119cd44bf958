/*
 * Moves length-prefixed frames over byte streams and packs terminal data into frame bodies.
 * write_frame sends a header and body through a Sink, repeating after short writes;
 * read_frame_limited pulls the header through read_exact, checks the length, then fills the body
 * in steps. The buffered classes wrap another Source or Sink and keep bytes between calls, so a
 * writer must call flush() before a peer can be sure to see the last frame. The term functions
 * only build and split bodies and do no input or output themselves.
 */
#include "protocol/frame.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/sys_error.hpp"

namespace brelk {

namespace {

// EAGAIN and EWOULDBLOCK share one fixed kind, so a caller can tell "try later" from a broken
// stream without knowing errno values.
Failure os_failure(int code) {
  if (code == EAGAIN || code == EWOULDBLOCK) {
    return Failure{std::string(io::kWouldBlock), SysError{code, {}}.message()};
  }
  return SysError{code, {}}.to_failure();
}

// Appends the lowest `bytes` bytes, highest first: 258 in 4 bytes becomes 00 00 01 02. Higher bits
// are dropped silently, so the caller must make sure the value fits.
void put_be(std::string& out, std::uint64_t value, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) out += static_cast<char>((value >> (8 * k)) & 0xff);
}

std::uint64_t get_be(std::string_view in) {
  std::uint64_t value = 0;
  // The cast to unsigned char matters: where char is signed, a byte such as 0x80 would otherwise
  // sign-extend and set the upper bits of the result.
  for (const char c : in) value = value << 8 | static_cast<unsigned char>(c);
  return value;
}

std::size_t total_of(std::span<const std::string_view> pieces) {
  std::size_t total = 0;
  for (const auto& p : pieces) total += p.size();
  return total;
}

}  // namespace

Result<void> read_exact(Source& source, char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    auto got = source.read_some(data + done, n - done);
    if (!got) return std::unexpected(got.error());
    // Zero means end of stream only because the loop never asks for zero bytes; with n == 0 the
    // source is not touched at all.
    if (*got == 0) return fail(std::string(io::kUnexpectedEof), "failed to fill whole buffer");
    done += *got;
  }
  return {};
}

Result<std::size_t> FdSource::read_some(char* data, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, data, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(os_failure(errno));
  }
}

Result<std::size_t> FdSink::write_some(std::span<const std::string_view> pieces) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (const auto& p : pieces) {
    if (p.empty()) continue;
    // The system refuses a call with more than IOV_MAX entries. Stopping here is allowed because
    // write_some may take just a prefix, and the caller sends the rest.
    if (iov.size() == IOV_MAX) break;
    iov.push_back(iovec{const_cast<char*>(p.data()), p.size()});
  }
  if (iov.empty()) return std::size_t{0};
  for (;;) {
    ssize_t put = -1;
    if (socket_) {
      msghdr msg{};
      msg.msg_iov = iov.data();
      msg.msg_iovlen = iov.size();
      put = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
      if (put < 0 && errno == ENOTSOCK) {
        // Nothing was sent by the failed call, so the same pieces go out again through writev. The
        // flag stays false, and later calls skip sendmsg.
        socket_ = false;
        continue;
      }
    } else {
      put = ::writev(fd_, iov.data(), static_cast<int>(iov.size()));
    }
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno != EINTR) return std::unexpected(os_failure(errno));
  }
}

Result<std::size_t> BufferedSource::read_some(char* data, std::size_t n) {
  if (n == 0) return std::size_t{0};
  if (begin_ == end_) {
    // A large read skips the extra copy, but only while the buffer is empty; otherwise it would
    // overtake bytes that arrived earlier.
    if (n >= buffer_.size()) return inner_.read_some(data, n);
    auto got = inner_.read_some(buffer_.data(), buffer_.size());
    if (!got) return std::unexpected(got.error());
    begin_ = 0;
    end_ = *got;
  }
  // Gives what is buffered even when that is less than n, without a second read that might block.
  // At the end of the stream both positions are 0, so this yields 0.
  const std::size_t take = std::min(n, end_ - begin_);
  std::memcpy(data, buffer_.data() + begin_, take);
  begin_ += take;
  return take;
}

Result<void> BufferedSink::drain() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const std::string_view rest = std::string_view(buffer_).substr(done);
    auto put = inner_.write_some(std::span<const std::string_view>(&rest, 1));
    if (!put) {
      // Bytes already sent are removed before failing, so a later drain continues at the first
      // unsent byte and repeats none.
      buffer_.erase(0, done);
      return std::unexpected(put.error());
    }
    if (*put == 0) {
      buffer_.erase(0, done);
      return fail(std::string(io::kWriteZero), "failed to write the buffered data");
    }
    done += *put;
  }
  buffer_.clear();
  return {};
}

Result<std::size_t> BufferedSink::write_some(std::span<const std::string_view> pieces) {
  const std::size_t total = total_of(pieces);
  // Older bytes must leave first to keep the order. With capacity 8192 and 8000 bytes buffered,
  // 300 more cause a drain and are then buffered alone. If the drain fails, none of the new pieces
  // have been taken.
  if (buffer_.size() + total > capacity_) {
    if (auto drained = drain(); !drained) return std::unexpected(drained.error());
  }
  // The buffer is empty here: a total this large either forced the drain above or found nothing
  // buffered. The inner sink may take only part, and its count is passed on.
  if (total >= capacity_) return inner_.write_some(pieces);
  for (const auto& p : pieces) buffer_.append(p);
  return total;
}

Result<void> BufferedSink::flush() {
  if (auto drained = drain(); !drained) return drained;
  return inner_.flush();
}

Result<std::size_t> StringSource::read_some(char* data, std::size_t n) {
  const std::size_t take = std::min(n, bytes_.size() - position_);
  std::memcpy(data, bytes_.data() + position_, take);
  position_ += take;
  return take;
}

Result<std::size_t> StringSink::write_some(std::span<const std::string_view> pieces) {
  for (const auto& p : pieces) bytes.append(p);
  return total_of(pieces);
}

bool is_known(Kind kind) {
  const auto b = static_cast<std::uint8_t>(kind);
  // The bounds follow the first and last values of Kind and must move with them when a kind is
  // added.
  return b >= 1 && b <= 6;
}

std::string kind_name(Kind kind) {
  switch (kind) {
    case Kind::Hello: return "Hello";
    case Kind::Control: return "Control";
    case Kind::Output: return "Output";
    case Kind::Input: return "Input";
    case Kind::Stop: return "Stop";
    case Kind::Refusal: return "Refusal";
  }
  // Reached for bytes outside the named kinds, which a Kind can hold because its underlying type
  // is fixed.
  return "Unknown(" + std::to_string(static_cast<unsigned>(kind)) + ")";
}

Result<void> write_frame(Sink& sink, const Frame& frame) {
  if (frame.body.size() > kMaxBody) {
    return fail(std::string(io::kInvalidInput), "frame body too large");
  }
  std::string header;
  header.reserve(kHeaderBytes);
  put_be(header, frame.body.size(), 4);
  header += static_cast<char>(frame.kind);

  // The pieces are views into header and frame.body, and shrink as bytes are taken. If the first
  // write takes 7 bytes of a 5-byte header and 10-byte body, the header is used up and 8 body
  // bytes remain.
  std::string_view pieces[2] = {header, frame.body};
  while (!pieces[0].empty() || !pieces[1].empty()) {
    const std::size_t first = pieces[0].empty() ? 1 : 0;
    auto put = sink.write_some(std::span<const std::string_view>(pieces + first, 2 - first));
    if (!put) return std::unexpected(put.error());
    if (*put == 0) return fail(std::string(io::kWriteZero), "failed to write whole frame");
    std::size_t n = *put;
    for (auto& p : pieces) {
      const std::size_t take = std::min(n, p.size());
      p.remove_prefix(take);
      n -= take;
    }
  }
  return {};
}

namespace {
constexpr std::uint64_t kFirstBodyChunk = 64 * 1024;
}  // namespace

Result<Frame> read_frame_limited(Source& source, std::uint32_t limit) {
  char header[kHeaderBytes];
  if (auto got = read_exact(source, header, kHeaderBytes); !got) {
    return std::unexpected(got.error());
  }
  const std::uint64_t length = get_be(std::string_view(header, 4));
  // The limit is checked before anything is made for the body: a peer can never make the
  // reader allocate more than the caller accepts.
  if (length > limit) return fail(std::string(io::kInvalidData), "frame body too large");
  Frame frame;
  // An unknown kind is kept and not refused, so the caller decides what to do with it.
  frame.kind = static_cast<Kind>(static_cast<unsigned char>(header[4]));
  // The body grows with the bytes that really arrive (64 KiB first, then doubling), so a peer
  // that announces 16 MiB and sends one byte holds a small buffer, not the announced size.
  std::uint64_t have = 0;
  // For a length of 200000 the body grows to 65536, 131072 and then 200000 bytes, each step filled
  // before the next. A length of 0 skips the loop and leaves the body empty.
  while (have < length) {
    const std::uint64_t room = std::min<std::uint64_t>(
        length, std::max<std::uint64_t>(kFirstBodyChunk, frame.body.size() * 2));
    frame.body.resize(room);
    if (auto got = read_exact(source, frame.body.data() + have, room - have); !got) {
      return std::unexpected(got.error());
    }
    have = room;
  }
  return frame;
}

namespace term {

Result<Frame> Input::to_frame() const {
  if (data.size() > kMaxChunk) {
    return fail(std::string(io::kInvalidInput), "an input frame holds at most 64 KiB");
  }
  Frame frame{std::string(terminal.raw()), Kind::Input};
  frame.body += data;
  return frame;
}

Result<Input> Input::from_body(std::string_view body) {
  // A body of just the id is accepted and gives empty data.
  if (body.size() < kIdBytes || body.size() > kIdBytes + kMaxChunk) {
    return fail(std::string(io::kInvalidData), "an input frame has the wrong length");
  }
  return Input{TerminalId::from_raw(body.substr(0, kIdBytes)), std::string(body.substr(kIdBytes))};
}

Result<Output> Output::from_body(std::string_view body) {
  constexpr std::size_t kHead = kIdBytes + kOffsetBytes;
  // The length check comes first so that the fixed cuts below stay in range: id at 0, offset at
  // 16, data from 24.
  if (body.size() < kHead || body.size() > kHead + kMaxChunk) {
    return fail(std::string(io::kInvalidData), "an output frame has the wrong length");
  }
  return Output{TerminalId::from_raw(body.substr(0, kIdBytes)),
                get_be(body.substr(kIdBytes, kOffsetBytes)), std::string(body.substr(kHead))};
}

Result<std::string> output_body(const TerminalId& terminal, std::uint64_t offset,
                                std::string_view data) {
  if (data.size() > kMaxChunk) {
    return fail(std::string(io::kInvalidInput), "an output frame holds at most 64 KiB");
  }
  std::string body;
  body.reserve(kIdBytes + kOffsetBytes + data.size());
  body += terminal.raw();
  put_be(body, offset, 8);
  body += data;
  return body;
}

// 150000 bytes give frames with 65536, 65536 and 18928 data bytes. Each repeats the terminal id,
// so each can be parsed alone by Input::from_body.
std::vector<Frame> input_frames(const TerminalId& terminal, std::string_view data) {
  std::vector<Frame> frames;
  for (std::size_t at = 0; at < data.size(); at += kMaxChunk) {
    const std::string_view chunk = data.substr(at, kMaxChunk);
    Frame frame{std::string(terminal.raw()), Kind::Input};
    frame.body += chunk;
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace term
}  // namespace brelk
