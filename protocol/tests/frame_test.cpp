/*
 * Frames are written to in-memory, deliberately slow and descriptor-backed sinks, then read back
 * through matching sources and compared. On the wire a frame is four length bytes, one kind byte
 * and then the body. Refusals are compared as whole error values, which separate a writer's
 * "invalid-input" from a reader's "invalid-data". The later tests go one layer up, to terminal
 * input and output bodies that put a terminal id ahead of their data. The small helper types
 * supply the socket pairs, short writes and read counts that the checks rely on.
 */
#include "protocol/frame.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brelk {
namespace {

using namespace std::string_literals;

// Encodes through write_frame itself, so a comparison against this result shows consistency only.
// The literal byte strings in the header test are what pin the format down.
std::string bytes_of(const Frame& frame) {
  StringSink sink;
  auto written = write_frame(sink, frame);
  EXPECT_TRUE(written.has_value()) << written.error().message;
  return sink.bytes;
}

struct SocketPair {
  // A value of -1 marks an end this object no longer owns, and the destructor skips it.
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  // Resetting the slot to -1 keeps the destructor from closing the same number twice, when it
  // might already belong to another descriptor.
  void close_end(int k) {
    ::close(fd[k]);
    fd[k] = -1;
  }
};

// The function returns void because ASSERT_GT needs that, and a failure leaves only this helper,
// not the calling test. Nothing reads at the same time, so the bytes have to fit in the socket's
// buffer or send would block.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop drops what was taken and goes on.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

TEST(Frame, HeaderIsLengthBigEndianThenKindByte) {
  struct Case {
    Kind kind;
    std::string body;
    std::string wire;
  };
  // The s suffix keeps the zero bytes, where a plain literal would end at the first one. "\x02"
  // and "ab" are separate literals because a and b are hex digits and would join the escape. The
  // body of 258 bytes has length 0x0102, so its two low length bytes differ and show the byte
  // order. Kinds without a name, such as 7, 0 and 255, must survive the trip as well.
  const std::vector<Case> cases = {
      {Kind::Stop, "", "\x00\x00\x00\x00\x05"s},
      {Kind::Hello, "{}", "\x00\x00\x00\x02\x01{}"s},
      {Kind::Control, "ab", "\x00\x00\x00\x02\x02" "ab"s},
      {Kind::Output, "x", "\x00\x00\x00\x01\x03x"s},
      {Kind::Input, std::string(258, 'i'), "\x00\x00\x01\x02\x04"s + std::string(258, 'i')},
      {Kind::Refusal, "r", "\x00\x00\x00\x01\x06r"s},
      {Kind{7}, "", "\x00\x00\x00\x00\x07"s},
      {Kind{0}, "z", "\x00\x00\x00\x01\x00z"s},
      {Kind{255}, "", "\x00\x00\x00\x00\xff"s},
  };
  for (const auto& c : cases) {
    const Frame frame{c.body, c.kind};
    EXPECT_EQ(bytes_of(frame), c.wire) << kind_name(c.kind);
    StringSource source(c.wire);
    auto read = read_frame_limited(source, kMaxBody);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, frame) << kind_name(c.kind);
    // The reader must consume exactly one frame, since extra bytes taken here would be lost to the
    // next read.
    EXPECT_EQ(source.position(), c.wire.size());
  }
}

TEST(Frame, KindNames) {
  const std::vector<std::pair<Kind, std::string>> cases = {
      {Kind::Hello, "Hello"}, {Kind::Control, "Control"}, {Kind::Output, "Output"},
      {Kind::Input, "Input"}, {Kind::Stop, "Stop"},       {Kind::Refusal, "Refusal"},
      {Kind{0}, "Unknown(0)"}, {Kind{9}, "Unknown(9)"},  {Kind{255}, "Unknown(255)"},
  };
  for (const auto& [kind, name] : cases) {
    EXPECT_EQ(kind_name(kind), name);
    // The expected flag is derived from the expected name: a name without "Unknown" in it means
    // the kind must count as known.
    EXPECT_EQ(is_known(kind), name.find("Unknown") == std::string::npos) << name;
  }
}

TEST(Frame, LargestBodyPassesAndOneByteMoreIsRefused) {
  Frame largest{std::string(kMaxBody, 'a'), Kind::Control};
  const std::string wire = bytes_of(largest);
  ASSERT_EQ(wire.size(), kHeaderBytes + kMaxBody);
  StringSource source(wire);
  auto read = read_frame_limited(source, kMaxBody);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->body.size(), kMaxBody);

  largest.body += 'a';
  StringSink sink;
  auto written = write_frame(sink, largest);
  ASSERT_FALSE(written.has_value());
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(written.error(), (Failure{"invalid-input", "frame body too large"}));
  // An empty sink shows that the size is checked before the header goes out. A header without its
  // body would leave the peer waiting.
  EXPECT_TRUE(sink.bytes.empty());

  // The same length announced by a peer is refused from the header alone.
  const std::string header = "\x01\x00\x00\x01\x02"s;
  // The header announces 0x01000001, or 16,777,217 bytes, but the source holds nothing after it.
  // Trying to read the body would give an unexpected end, so the "too large" error shows that the
  // length is checked first.
  StringSource announced(header);
  auto refused = read_frame_limited(announced, kMaxBody);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (Failure{"invalid-data", "frame body too large"}));
}

TEST(Frame, BodyOverTheLimitFailsAfterReadingOnlyTheHeader) {
  // On a real socket without a buffer in between: the body stays unread in the socket.
  SocketPair pair;
  const std::string body(4097, 'b');
  // The length 0x1001 is 4097, one more than the 4096 that passes at the end of this test.
  send_all(pair.fd[0], "\x00\x00\x10\x01\x02"s + body);
  FdSource source(pair.fd[1]);
  auto read = read_frame_limited(source, kHelloLimit);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), (Failure{"invalid-data", "frame body too large"}));
  // Bytes already sent stay readable after the close, and the loop below then sees end of stream.
  // With the end still open, the last read would block.
  pair.close_end(0);
  std::string rest;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(pair.fd[1], chunk, sizeof chunk);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    rest.append(chunk, static_cast<std::size_t>(n));
  }
  // Equality means that the refused read took the five header bytes and nothing of the body.
  EXPECT_EQ(rest, body);

  // Exactly the limit passes.
  const std::string at_limit_wire = "\x00\x00\x10\x00\x01"s + std::string(4096, 'h');
  StringSource at_limit(at_limit_wire);
  EXPECT_TRUE(read_frame_limited(at_limit, kHelloLimit).has_value());
}

TEST(Frame, StreamEndingEarlyIsUnexpectedEnd) {
  // The streams stop before any byte, inside the header, and two bytes into a body of four. Even a
  // completely empty stream counts as an unexpected end, not as a quiet finish.
  const std::vector<std::string> cut = {
      "",
      "\x00\x00\x00"s,
      "\x00\x00\x00\x04\x02" "ab"s,
  };
  for (const auto& wire : cut) {
    StringSource source(wire);
    auto read = read_frame_limited(source, kMaxBody);
    ASSERT_FALSE(read.has_value()) << wire.size();
    EXPECT_EQ(read.error().kind, io::kUnexpectedEof) << wire.size();
  }
}

// A sink that takes at most `step` bytes a call, or nothing at all, and records its calls.
class Stingy final : public Sink {
 public:
  explicit Stingy(std::size_t step) : step_(step) {}
  // One budget of step_ bytes is shared by the pieces in order, so a call can stop inside either
  // piece. With a step of 7 and a header of 5 bytes, the first call takes the header and 2 body
  // bytes and returns 7. A step of 0 reports success with nothing taken.
  Result<std::size_t> write_some(std::span<const std::string_view> pieces) override {
    ++calls;
    pieces_seen.push_back(pieces.size());
    std::size_t room = step_;
    std::size_t took = 0;
    for (const auto& p : pieces) {
      const std::size_t n = std::min(room, p.size());
      bytes.append(p.substr(0, n));
      room -= n;
      took += n;
    }
    return took;
  }
  std::string bytes;
  int calls = 0;
  std::vector<std::size_t> pieces_seen;

 private:
  std::size_t step_;
};

TEST(Frame, HeaderAndBodyGoOutInOneCallAndPartialWritesContinue) {
  const Frame frame{"hello body", Kind::Control};
  const std::string wire = bytes_of(frame);

  Stingy generous(1 << 20);
  ASSERT_TRUE(write_frame(generous, frame).has_value());
  EXPECT_EQ(generous.calls, 1);
  EXPECT_EQ(generous.pieces_seen.front(), 2u);  // header and body together
  EXPECT_EQ(generous.bytes, wire);

  // The frame is 15 bytes long. A step of 5 stops right at the end of the header, 3 stops inside
  // it, and 7 crosses into the body and leaves one byte for the third call.
  for (std::size_t step : {1u, 3u, 5u, 7u}) {
    Stingy stingy(step);
    ASSERT_TRUE(write_frame(stingy, frame).has_value());
    EXPECT_EQ(stingy.bytes, wire) << step;
  }

  // A sink that keeps accepting nothing has to end in an error, because retrying it would loop
  // forever.
  Stingy closed(0);
  auto written = write_frame(closed, frame);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), (Failure{"write-zero", "failed to write whole frame"}));
}

TEST(Frame, BufferedSinkCopiesSmallFramesAndPassesLargeOnes) {
  Stingy inner(1 << 20);
  // Each small frame takes 5 + 3 = 8 bytes, so two of them fill 16 of the 64 and nothing reaches
  // the inner sink before flush.
  BufferedSink sink(inner, 64);
  const Frame small{"abc", Kind::Control};
  ASSERT_TRUE(write_frame(sink, small).has_value());
  ASSERT_TRUE(write_frame(sink, small).has_value());
  EXPECT_EQ(inner.calls, 0);
  ASSERT_TRUE(sink.flush().has_value());
  EXPECT_EQ(inner.calls, 1);
  EXPECT_EQ(inner.bytes, bytes_of(small) + bytes_of(small));

  const Frame large{std::string(200, 'L'), Kind::Output};
  ASSERT_TRUE(write_frame(sink, small).has_value());
  // The large frame is 205 bytes and cannot fit in the buffer. The small frame still waiting there
  // must come out ahead of it, or the stream would be out of order.
  ASSERT_TRUE(write_frame(sink, large).has_value());
  ASSERT_TRUE(sink.flush().has_value());
  EXPECT_EQ(inner.bytes, bytes_of(small) + bytes_of(small) + bytes_of(small) + bytes_of(large));
}

// Counts the reads that reach the stream below.
class Counting final : public Source {
 public:
  explicit Counting(Source& inner) : inner_(inner) {}
  Result<std::size_t> read_some(char* data, std::size_t n) override {
    ++reads;
    return inner_.read_some(data, n);
  }
  int reads = 0;

 private:
  // Held by reference and not owned, so the wrapped source must outlive this object.
  Source& inner_;
};

TEST(Frame, SocketRoundTripThroughBuffers) {
  SocketPair pair;
  FdSink raw_sink(pair.fd[0]);
  BufferedSink sink(raw_sink);
  const std::vector<Frame> frames = {
      {"{\"protocol\":1}", Kind::Hello}, {"", Kind::Stop}, {"{\"req\":\"x\"}", Kind::Control}};
  for (const auto& f : frames) ASSERT_TRUE(write_frame(sink, f).has_value());
  // The three frames total 19 + 5 + 16 = 40 bytes and leave together here, which is what lets a
  // single read fetch them below.
  ASSERT_TRUE(sink.flush().has_value());

  FdSource raw_source(pair.fd[1]);
  Counting counting(raw_source);
  BufferedSource source(counting);
  for (const auto& f : frames) {
    auto read = read_frame_limited(source, kHelloLimit);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, f);
  }
  EXPECT_EQ(counting.reads, 1);  // all three frames came from one fill of the buffer

  // Without this close the next read would wait for more data instead of reporting the end.
  pair.close_end(0);
  auto end = read_frame_limited(source, kMaxBody);
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().kind, io::kUnexpectedEof);
}

// SIGPIPE would by default kill the whole test process, so reaching the assertions is already part
// of the check.
TEST(Frame, WritingToAClosedPeerFailsWithoutASignal) {
  SocketPair pair;
  pair.close_end(1);
  FdSink sink(pair.fd[0]);
  auto written = write_frame(sink, Frame{"x", Kind::Control});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, "io");
}

// send works on sockets only and fails on a pipe, so the sink needs a way to write that suits
// both.
TEST(Frame, FdSinkWritesToAPipeToo) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  FdSink sink(p[1]);
  const Frame frame{"piped", Kind::Control};
  ASSERT_TRUE(write_frame(sink, frame).has_value());
  ::close(p[1]);
  FdSource source(p[0]);
  auto read = read_frame_limited(source, kMaxBody);
  ::close(p[0]);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, frame);
}

// Each byte equals its index, so reordered bytes would show. The first one is zero, which would
// also expose code treating the id as a C string.
TerminalId sample_terminal() {
  TerminalId id;
  for (std::size_t k = 0; k < id.bytes.size(); ++k) id.bytes[k] = static_cast<std::uint8_t>(k);
  return id;
}

TEST(TermBodies, InputBodyLengths) {
  const TerminalId t = sample_terminal();
  auto empty = term::Input::from_body(t.raw());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->terminal, t);
  EXPECT_TRUE(empty->data.empty());

  auto full = term::Input::from_body(std::string(t.raw()) + std::string(kMaxChunk, 'd'));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->data.size(), kMaxChunk);

  // An input body is a 16-byte id plus at most kMaxChunk bytes of data. The lengths are empty, one
  // byte short of an id, and one byte over the maximum.
  for (std::size_t length : {std::size_t{0}, std::size_t{15}, 16 + kMaxChunk + 1}) {
    auto bad = term::Input::from_body(std::string(length, 'x'));
    ASSERT_FALSE(bad.has_value()) << length;
    EXPECT_EQ(bad.error(), (Failure{"invalid-data", "an input frame has the wrong length"}));
  }

  auto frame = term::Input{t, "ls\r"}.to_frame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->kind, Kind::Input);
  EXPECT_EQ(frame->body, std::string(t.raw()) + "ls\r");
  EXPECT_EQ(term::Input::from_body(frame->body).value(), (term::Input{t, "ls\r"}));

  auto over = term::Input{t, std::string(kMaxChunk + 1, 'o')}.to_frame();
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), (Failure{"invalid-input", "an input frame holds at most 64 KiB"}));
}

TEST(TermBodies, InputDataIsCutInto64KiBFrames) {
  const TerminalId t = sample_terminal();
  std::string data(150'000, '\0');
  // The pattern repeats every 251 bytes, which does not divide 65,536. The second frame therefore
  // starts at value 25 and the third at 50, so swapped or repeated chunks would change the joined
  // data.
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(k % 251);
  const auto frames = term::input_frames(t, data);
  ASSERT_EQ(frames.size(), 3u);
  // Two full chunks take 131,072 of the 150,000 bytes and leave 18,928.
  const std::size_t sizes[] = {65'536, 65'536, 18'928};
  std::string joined;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    EXPECT_EQ(frames[k].kind, Kind::Input);
    auto input = term::Input::from_body(frames[k].body);
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(input->terminal, t);
    EXPECT_EQ(input->data.size(), sizes[k]);
    joined += input->data;
  }
  EXPECT_EQ(joined, data);
  // Empty input gives no frame at all, and an exact multiple of the chunk size must not add an
  // empty one at the end.
  EXPECT_TRUE(term::input_frames(t, "").empty());
  EXPECT_EQ(term::input_frames(t, std::string(kMaxChunk, 'x')).size(), 1u);
}

TEST(TermBodies, OutputBody) {
  const TerminalId t = sample_terminal();
  // Every byte of the number differs, so the expected text fixes its big-endian order between the
  // id and the data.
  auto body = term::output_body(t, 0x0102030405060708ULL, "out");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, std::string(t.raw()) + "\x01\x02\x03\x04\x05\x06\x07\x08out"s);
  EXPECT_EQ(term::Output::from_body(*body).value(),
            (term::Output{t, 0x0102030405060708ULL, "out"}));

  auto full = term::output_body(t, 7, std::string(kMaxChunk, 'f'));
  ASSERT_TRUE(full.has_value());
  // 16 bytes of id, 8 of number and 65,536 of data make 65,560, the longest valid body.
  EXPECT_EQ(full->size(), 65'560u);
  EXPECT_TRUE(term::Output::from_body(*full).has_value());

  auto over = term::output_body(t, 7, std::string(kMaxChunk + 1, 'f'));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), (Failure{"invalid-input", "an output frame holds at most 64 KiB"}));

  // One byte short of the 24-byte prefix, and one byte over the longest body.
  for (std::size_t length : {std::size_t{23}, std::size_t{65'561}}) {
    auto bad = term::Output::from_body(std::string(length, 'x'));
    ASSERT_FALSE(bad.has_value()) << length;
    EXPECT_EQ(bad.error(), (Failure{"invalid-data", "an output frame has the wrong length"}));
  }
  auto header_only = term::Output::from_body(std::string(24, '\0'));
  ASSERT_TRUE(header_only.has_value());
  EXPECT_TRUE(header_only->data.empty());
}

}  // namespace
}  // namespace brelk
