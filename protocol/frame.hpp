#pragma once
// Frames: every byte on run/ui.sock and run/agent.sock travels in them.
//
//   header  4 bytes body length (unsigned, big-endian, body only) + 1 kind byte; then the body.
//
//   write_frame(sink, frame)              header and body in one write where the sink allows;
//                                         a body over kMaxBody is refused, nothing written.
//   read_frame_limited(source, limit)     one frame; a body announced over `limit` fails after
//                                         the header, before any buffer is made for it.
//   term::output_body / term::Output      terminal output: 16 id bytes, u64 BE offset, data.
//   term::Input / term::input_frames      terminal input: 16 id bytes, data.
//
// Streams: Source and Sink are the two small interfaces the frame code works on. FdSource and
// FdSink work on a descriptor (a socket gets MSG_NOSIGNAL, so a closed peer is an EPIPE failure,
// never a signal); BufferedSource and BufferedSink put an 8 KiB buffer in front of another
// stream; StringSource and StringSink work in memory.
//
// Failures: kinds io::kInvalidInput, io::kInvalidData, io::kWriteZero, io::kUnexpectedEof,
// io::kWouldBlock (EAGAIN: a receive time-out or a non-blocking descriptor), and the kinds of
// SysError::to_failure for other system errors.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.hpp"
#include "protocol/ids.hpp"

namespace brelk {

namespace io {
inline constexpr std::string_view kInvalidInput = "invalid-input";
inline constexpr std::string_view kInvalidData = "invalid-data";
inline constexpr std::string_view kWriteZero = "write-zero";
inline constexpr std::string_view kUnexpectedEof = "unexpected-eof";
inline constexpr std::string_view kWouldBlock = "would-block";
}  // namespace io

// Bytes to read from. read_some reads at most `n` bytes into `data` and gives how many; 0 is
// the end of the stream (for n > 0).
class Source {
 public:
  virtual ~Source() = default;
  virtual Result<std::size_t> read_some(char* data, std::size_t n) = 0;
};

// Bytes to write to. write_some writes a prefix of the concatenated pieces (vectored where it
// can) and gives how many bytes it took; 0 means it took nothing.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Result<std::size_t> write_some(std::span<const std::string_view> pieces) = 0;
  virtual Result<void> flush() { return {}; }
};

// Reads exactly n bytes; the stream ending first fails with io::kUnexpectedEof.
Result<void> read_exact(Source& source, char* data, std::size_t n);

// A descriptor that the caller owns. Interrupted calls are repeated.
class FdSource final : public Source {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Result<std::size_t> read_some(char* data, std::size_t n) override;

 private:
  int fd_;
};

class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Result<std::size_t> write_some(std::span<const std::string_view> pieces) override;

 private:
  int fd_;
  bool socket_ = true;  // until sendmsg says otherwise
};

inline constexpr std::size_t kStreamBuffer = 8192;

// Reads through a buffer: small reads are served from it, a read of at least the buffer's
// size with an empty buffer goes straight to the stream.
class BufferedSource final : public Source {
 public:
  explicit BufferedSource(Source& inner, std::size_t capacity = kStreamBuffer)
      : inner_(inner), buffer_(capacity) {}
  Result<std::size_t> read_some(char* data, std::size_t n) override;
  std::size_t buffered() const { return end_ - begin_; }

 private:
  Source& inner_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Writes through a buffer: what fits in it is copied (one copy for a whole frame), what does
// not fit goes out after the buffer in a vectored write. flush() writes out what is buffered.
class BufferedSink final : public Sink {
 public:
  explicit BufferedSink(Sink& inner, std::size_t capacity = kStreamBuffer)
      : inner_(inner), capacity_(capacity) {
    buffer_.reserve(capacity);
  }
  Result<std::size_t> write_some(std::span<const std::string_view> pieces) override;
  Result<void> flush() override;
  std::size_t buffered() const { return buffer_.size(); }

 private:
  Result<void> drain();
  Sink& inner_;
  std::size_t capacity_;
  std::string buffer_;
};

// Reads from bytes that the caller keeps alive for the source's lifetime.
class StringSource final : public Source {
 public:
  explicit StringSource(std::string_view bytes) : bytes_(bytes) {}
  Result<std::size_t> read_some(char* data, std::size_t n) override;
  std::size_t position() const { return position_; }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

class StringSink final : public Sink {
 public:
  Result<std::size_t> write_some(std::span<const std::string_view> pieces) override;
  std::string bytes;
};

// The kind byte. Hello..Refusal are the kinds the system sends; any other byte is an unknown
// kind carried as it was read (Kind{7}).
enum class Kind : std::uint8_t {
  Hello = 1,
  Control = 2,
  Output = 3,
  Input = 4,
  Stop = 5,
  Refusal = 6,
};

bool is_known(Kind kind);
// Hello, Control, ... Refusal; Unknown(9) for another byte.
std::string kind_name(Kind kind);

struct Frame {
  std::string body;
  Kind kind = Kind::Control;
  bool operator==(const Frame&) const = default;
};

inline constexpr std::size_t kHeaderBytes = 5;
// The largest body write_frame sends; readers pass it as their limit after the first frame.
inline constexpr std::uint32_t kMaxBody = 16'777'216;
// The limit of a first frame (a hello or a refusal) on both sockets.
inline constexpr std::uint32_t kHelloLimit = 4'096;
// Data bytes in one terminal input or output body.
inline constexpr std::size_t kMaxChunk = 65'536;

Result<void> write_frame(Sink& sink, const Frame& frame);
Result<Frame> read_frame_limited(Source& source, std::uint32_t limit);

namespace term {

inline constexpr std::size_t kIdBytes = id::kBytes;
inline constexpr std::size_t kOffsetBytes = 8;

struct Input {
  TerminalId terminal;
  std::string data;

  // One Input frame; more than kMaxChunk data bytes fail with io::kInvalidInput.
  Result<Frame> to_frame() const;
  // Refuses a body under 16 or over 16 + kMaxChunk bytes (io::kInvalidData).
  static Result<Input> from_body(std::string_view body);
  bool operator==(const Input&) const = default;
};

struct Output {
  TerminalId terminal;
  std::uint64_t offset = 0;  // position of the first data byte in the terminal's output
  std::string data;

  // Refuses a body under 24 or over 24 + kMaxChunk bytes (io::kInvalidData).
  static Result<Output> from_body(std::string_view body);
  bool operator==(const Output&) const = default;
};

// The body of an Output frame; more than kMaxChunk data bytes fail with io::kInvalidInput.
Result<std::string> output_body(const TerminalId& terminal, std::uint64_t offset,
                                std::string_view data);

// Input data cut into Input frames of kMaxChunk bytes (the last one shorter), in order; no
// frame for empty data.
std::vector<Frame> input_frames(const TerminalId& terminal, std::string_view data);

}  // namespace term
}  // namespace brelk
