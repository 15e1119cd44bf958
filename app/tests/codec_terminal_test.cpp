// The window's terminal frames, the daemon's refusals and the identifiers it reads from JSON.
#include "app/codec/codec.hpp"

#include <gtest/gtest.h>

#include "protocol/hello.hpp"

namespace brelk::app::codec {
namespace {

// The length is given because the first byte is zero; built from the literal alone, the string
// would end there and be empty.
const std::string kRaw("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
const TerminalId kTerm = TerminalId::from_raw(std::string_view(kRaw.data(), 16));

// Eight bytes, most significant first: the shift runs 56, 48, down to 0. For 256 the result is six
// zero bytes, then 01, then 00.
std::string be64(std::uint64_t v) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  return out;
}

// The frame's bytes on the wire: the 4-byte big-endian body length, the kind byte, the body.
std::string wire(const Frame& frame) {
  StringSink sink;
  // EXPECT and not ASSERT, since an ASSERT can only stand in a function that returns void.
  EXPECT_TRUE(write_frame(sink, frame));
  return sink.bytes;
}

// The body is a 16-byte id, an 8-byte offset and the data. The limit applies to the data alone, so
// the longest body that reads has 24 bytes more than kMaxChunk. No data at all is still a valid
// frame.
TEST(Output, BodiesOfEachLength) {
  struct Case {
    std::size_t data;  // bytes after the id and the offset
    bool reads;
  };
  const Case cases[] = {{0, true}, {1, true}, {kMaxChunk - 1, true}, {kMaxChunk, true}, {kMaxChunk + 1, false}};
  for (const auto& c : cases) {
    const std::string data(c.data, 'd');
    // An offset of 256 also checks the byte order: the same eight bytes read from the other end
    // would give 2 to the power of 48.
    auto read = term::Output::from_body(kRaw + be64(256) + data);
    ASSERT_EQ(read.has_value(), c.reads) << c.data;
    if (!c.reads) {
      EXPECT_EQ(read.error().message, "an output frame has the wrong length");
      continue;
    }
    EXPECT_EQ(read->terminal, kTerm);
    EXPECT_EQ(read->offset, 256u);
    // Compared inside EXPECT_TRUE so that a mismatch reports the size and does not print a whole
    // chunk of data.
    EXPECT_TRUE(read->data == data) << c.data;
  }
  // Bodies too short for the header: nothing, one byte, an id without an offset, and 23 bytes, one
  // short of the 24 needed.
  for (std::size_t n : {0, 1, 16, 23}) {
    auto read = term::Output::from_body(std::string(n, '\x01'));
    ASSERT_FALSE(read) << n;
    EXPECT_EQ(read.error().message, "an output frame has the wrong length");
  }
  // The top bit is set and all eight bytes differ, so a signed, narrowed or reordered reading of
  // the offset would show.
  EXPECT_EQ(term::Output::from_body(kRaw + be64(0xfedcba9876543210u))->offset, 0xfedcba9876543210u);
}

TEST(Input, IsCutAtTheChunkEdgeWithExactHeaders) {
  struct Case {
    std::size_t bytes;
    std::vector<std::size_t> pieces;
  };
  // Empty input gives no frame, and an exact multiple of the chunk size is not followed by an
  // empty one. Two chunks and 7 bytes make three frames.
  const Case cases[] = {
      {0, {}},
      {1, {1}},
      {kMaxChunk, {kMaxChunk}},
      {kMaxChunk + 1, {kMaxChunk, 1}},
      {2 * kMaxChunk + 7, {kMaxChunk, kMaxChunk, 7}},
  };
  for (const auto& c : cases) {
    std::string data(c.bytes, '\0');
    // The pattern repeats every 251 bytes, a period that does not fit a power-of-two chunk evenly.
    // A piece taken from the wrong chunk therefore differs from the expected one.
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(k % 251);
    const auto frames = input_frames(kTerm, data);
    ASSERT_EQ(frames.size(), c.pieces.size()) << c.bytes;
    std::size_t at = 0;
    for (std::size_t k = 0; k < frames.size(); ++k) {
      // The length counts the id and the piece but not the kind byte. A piece of 7 gives 23, so
      // the header is 00 00 00 17 and then 04.
      const std::size_t body = 16 + c.pieces[k];
      const std::string header{static_cast<char>(body >> 24), static_cast<char>((body >> 16) & 0xff),
                               static_cast<char>((body >> 8) & 0xff), static_cast<char>(body & 0xff), '\x04'};
      EXPECT_TRUE(wire(frames[k]) == header + kRaw + data.substr(at, c.pieces[k])) << c.bytes << " piece " << k;
      // Each piece has to start where the last one ended, which proves that nothing is lost,
      // repeated or put out of order.
      at += c.pieces[k];
    }
  }
  // Checked against literal bytes, without the arithmetic above: 16 id bytes and 2 of data make
  // 18, hex 12. The 5 is needed because the literal starts with zero bytes.
  EXPECT_EQ(wire(*term::Input{kTerm, "ab"}.to_frame()), std::string("\x00\x00\x00\x12\x04", 5) + kRaw + "ab");
  // A single Input refuses data above the limit; cutting longer data into pieces is the work of
  // input_frames.
  auto too_long = term::Input{kTerm, std::string(kMaxChunk + 1, 'x')}.to_frame();
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "an input frame holds at most 64 KiB");
  EXPECT_TRUE((term::Input{kTerm, std::string(kMaxChunk, 'x')}.to_frame()));
}

TEST(Refusals, TheRefusalFrameNamesItsDaemon) {
  // Keys other than `daemon` are ignored.
  EXPECT_EQ(hello::Refusal::from_body(R"({"daemon":"/opt/b/brelk-daemon","other":1})")->daemon, "/opt/b/brelk-daemon");
  // All of these are valid JSON without a string under `daemon`, and they share one message
  // whatever the cause.
  for (std::string_view body : {R"({})", R"({"daemon":3})", R"({"daemon":null})", R"(["x"])"}) {
    auto read = hello::Refusal::from_body(body);
    ASSERT_FALSE(read) << body;
    EXPECT_EQ(read.error().message, "a refusal names no daemon") << body;
  }
  // Text that is not JSON must fail with some other message, so broken text can be told from a
  // refusal that lacks its daemon.
  auto bad = hello::Refusal::from_body("{\"daemon\":");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message, "a refusal names no daemon");
}

TEST(Refusals, TheRefusalFileReadsEachReasonOrNotAtAll) {
  struct Case {
    std::string_view text;
    std::optional<StartRefusal> want;
  };
  // The reason decides which keys are required. The numbers are unsigned 32-bit: 4294967295 reads
  // and 4294967296 does not, and 3.0 is refused although its value is whole. Text after the
  // closing brace fails the file too.
  const Case cases[] = {
      {R"({"reason":"newer-schema","found":3,"known":2})", StartRefusal{StartRefusal::NewerSchema{3, 2}}},
      {R"({"reason":"newer-schema","found":4294967295,"known":0})",
       StartRefusal{StartRefusal::NewerSchema{4294967295u, 0}}},
      {R"({"reason":"state-does-not-open","path":"/d/state.db"})",
       StartRefusal{StartRefusal::StateDoesNotOpen{"/d/state.db"}}},
      {R"({"reason":"socket-path-too-long","path":"/long/ui.sock","bytes":120})",
       StartRefusal{StartRefusal::SocketPathTooLong{"/long/ui.sock", 120}}},
      // Each reason with a key missing.
      {R"({"reason":"newer-schema","found":3})", std::nullopt},
      {R"({"reason":"newer-schema","known":2})", std::nullopt},
      {R"({"reason":"state-does-not-open"})", std::nullopt},
      {R"({"reason":"socket-path-too-long","path":"/long/ui.sock"})", std::nullopt},
      {R"({"reason":"socket-path-too-long","bytes":120})", std::nullopt},
      // Wrong types and widths, other reasons, other texts.
      {R"({"reason":"newer-schema","found":4294967296,"known":2})", std::nullopt},
      {R"({"reason":"newer-schema","found":-1,"known":2})", std::nullopt},
      {R"({"reason":"newer-schema","found":3.0,"known":2})", std::nullopt},
      {R"({"reason":"newer-schema","found":"3","known":2})", std::nullopt},
      {R"({"reason":"state-does-not-open","path":7})", std::nullopt},
      {R"({"reason":"Newer-Schema","found":3,"known":2})", std::nullopt},
      {R"({"found":3,"known":2})", std::nullopt},
      {R"({"reason":null})", std::nullopt},
      {R"(["newer-schema"])", std::nullopt},
      {R"({"reason":"newer-schema","found":3,"known":2} x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = start_refusal(c.text);
    // Has to stop the test on a mismatch, because the branches below dereference either the value
    // or the error.
    ASSERT_EQ(read.has_value(), c.want.has_value()) << c.text;
    if (c.want) {
      EXPECT_EQ(*read, *c.want) << c.text;
    } else {
      // One message covers each kind of failure, so a caller cannot learn from it which key was
      // wrong.
      EXPECT_EQ(read.error().message, "the refusal does not read") << c.text;
    }
  }
}

TEST(Ids, ReadFromJsonInEitherCaseAndOnlyAtTheirLength) {
  struct Case {
    json::Value value;
    std::string terminal;  // the id's text, or the failure
    std::string folder;
  };
  const std::string lower = "00112233445566778899aabbccddeeff";
  // Each value goes through both readers, which follow the same rules and differ only in the noun
  // of the message. Lengths of 31 and 33 digits fail, as does a `g` among 32 characters. The
  // refused text is quoted as it came.
  const Case cases[] = {
      {json::Value(lower), lower, lower},
      {json::Value("00112233445566778899AABBCCDDEEFF"), lower, lower},
      {json::Value("00112233445566778899aAbBcCdDeEfF"), lower, lower},
      {json::Value(lower.substr(1)), "not a terminal id: \"" + lower.substr(1) + "\"",
       "not a folder id: \"" + lower.substr(1) + "\""},
      {json::Value(lower + "0"), "not a terminal id: \"" + lower + "0\"", "not a folder id: \"" + lower + "0\""},
      {json::Value(""), "not a terminal id: \"\"", "not a folder id: \"\""},
      {json::Value("00112233445566778899aabbccddeefg"), "not a terminal id: \"00112233445566778899aabbccddeefg\"",
       "not a folder id: \"00112233445566778899aabbccddeefg\""},
      {json::Value(7), "invalid type: integer `7`, expected a string", "invalid type: integer `7`, expected a string"},
      {json::Value(nullptr), "invalid type: null, expected a string", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto t = terminal_id(c.value);
    // A value that reads is compared by its text, which is lower case whatever the case of the
    // input.
    EXPECT_EQ(t ? t->text() : t.error().message, c.terminal) << json::dump(c.value);
    auto f = folder_id(c.value);
    EXPECT_EQ(f ? f->text() : f.error().message, c.folder) << json::dump(c.value);
  }
}

}  // namespace
}  // namespace brelk::app::codec
