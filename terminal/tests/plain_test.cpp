/*
 * Turns raw terminal bytes into plain text lines and checks each line's text together with its
 * position in the byte stream. The view helpers feed pieces with their positions to one Plain and
 * collect what it gives back; finish then releases a last line without a line feed. Plain keeps
 * the current line and any half-read sequence between feeds, and it notices a gap when a piece
 * does not start where the one before it ended. The last test feeds it from a Scrollback replay
 * instead.
 */
#include "terminal/plain.hpp"

#include <gtest/gtest.h>

#include "terminal/scrollback.hpp"
#include "terminal/tests/pty_helpers.hpp"

namespace brelk::terminal::plain {
namespace {

using Lines = std::vector<std::pair<std::uint64_t, std::string>>;

// Each part carries the stream position of its first byte. The positions have to join up unless a
// test wants a gap.
Lines view(std::initializer_list<std::pair<std::uint64_t, std::string>> parts) {
  Lines out;
  Plain p;
  auto collect = [&](std::uint64_t pos, std::string_view text) { out.emplace_back(pos, std::string(text)); };
  for (const auto& [pos, bytes] : parts) p.feed(pos, bytes, collect);
  p.finish(collect);
  return out;
}

// Everything in one piece, starting at position 0.
Lines view(const std::string& bytes) { return view({{0, bytes}}); }

TEST(Plain, EscapeSequenceTable) {
  struct Case {
    const char* name;
    std::string bytes;
    Lines expect;
  };
  // A line's position is that of the first byte that counts for it, so dropped sequences move it:
  // the colour code before "red" takes 7 bytes, which gives 7. An empty line takes the position of
  // its line feed. Columns count from 1 and erasing to the start includes the cursor's own cell,
  // so "abcd" erased from column 3 leaves three blanks and "d". Text on the alternate screen gives
  // no lines but still counts: "after" starts at 37.
  const Case cases[] = {
      {"plain lines", "ab\ncd\n", {{0, "ab"}, {3, "cd"}}},
      {"carriage return overwrites", "abc\rxy\n", {{0, "xyc"}}},
      {"cursor back two", "abc\x1b[2Dx\n", {{0, "axc"}}},
      {"erase to end after G", "abc\x1b[2G\x1b[K\n", {{0, "a"}}},
      {"erase to start", "abcd\x1b[3G\x1b[1K\n", {{0, "   d"}}},
      {"erase line", "abcd\x1b[2K" "x\n", {{0, "    x"}}},
      {"cursor forward fills blanks", "a\x1b[3Cb\n", {{0, "a   b"}}},
      {"backspace", "ab\x08X\n", {{0, "aX"}}},
      {"backspace at zero", "\x08\x08" "a\n", {{2, "a"}}},
      {"tab kept", "a\tb\n", {{0, "a\tb"}}},
      {"progress bar", "10%\r50%\r100%\n", {{0, "100%"}}},
      {"colours dropped", "\x1b[1;31mred\x1b[0m\n", {{7, "red"}}},
      {"osc title dropped", "\x1b]0;title\x07" "after\n", {{10, "after"}}},
      {"osc st dropped", "\x1b]0;t\x1b\\x\n", {{7, "x"}}},
      {"dcs dropped", "\x1bPq#0;1\x1b\\ok\n", {{9, "ok"}}},
      {"charset escape", "\x1b(Bab\n", {{3, "ab"}}},
      {"alternate screen", "before\n\x1b[?1049hfull\x1b[Hscreen\n\x1b[?1049lafter\n", {{0, "before"}, {37, "after"}}},
      {"alternate 47", "\x1b[?47hx\n\x1b[?47ly\n", {{14, "y"}}},
      {"full reset leaves alternate", "\x1b[?1049hx\x1b" "cy\n", {{11, "y"}}},
      {"home ends the line", "ab\x1b[Hcd\n", {{0, "ab"}, {5, "cd"}}},
      {"empty line at its line feed", "a\n\nb\n", {{0, "a"}, {2, ""}, {3, "b"}}},
      {"utf8", "\xC3\xA9t\xC3\xA9\n", {{0, "\xC3\xA9t\xC3\xA9"}}},
      {"0xff", "a\xff" "b\n", {{0, "a\xEF\xBF\xBD" "b"}}},
      {"broken sequence", "\xE2\x82x\n", {{0, "\xEF\xBF\xBDx"}}},
      {"surrogate", "\xED\xA0\x80\n", {{0, "\xEF\xBF\xBD"}}},
      {"c1 control dropped", "a\xC2\x85" "b\n", {{0, "ab"}}},
      {"last line without line feed", "ab\ncd", {{0, "ab"}, {3, "cd"}}},
      {"private csi dropped", "a\x1b[?25lb\n", {{0, "ab"}}},
      {"csi with intermediate dropped", "ab\x1b[1 qc\n", {{0, "abc"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(view(c.bytes), c.expect) << c.name;
}

TEST(Plain, LongLineIsCutAt16384Bytes) {
  auto lines = view(std::string(20'000, 'x') + "\n");
  ASSERT_EQ(lines.size(), 2u);
  // The 20,000 letters split into 16,384 and 3,616. The second part gets its own position, so no
  // byte of the line is lost.
  EXPECT_EQ(lines[0].second.size(), kMaxLine);
  EXPECT_EQ(lines[1].first, kMaxLine);
  EXPECT_EQ(lines[1].second.size(), 20'000 - kMaxLine);
}

TEST(Plain, SplitSequencesAndGaps) {
  // A sequence split across pieces still works.
  EXPECT_EQ(view({{0, "abc\x1b["}, {5, "2Dx\xC3"}, {9, "\xA9\n"}}), (Lines{{0, "ax\xC3\xA9"}}));
  // After a gap, the partial line up to the next line feed is dropped.
  EXPECT_EQ(view({{0, "one\ntw"}, {100, "o\nthree\n"}}), (Lines{{0, "one"}, {4, "tw"}, {102, "three"}}));
}

TEST(Plain, ReadsAScrollbackReplay) {
  testing::TempDir dir;
  Scrollback sb(dir.path, "0123456789abcdef0123456789abcdef", Fault{}, 8);
  // These are 24 bytes with the colour codes, which is the end position asked of the replay below.
  // The "w" sits at 7, so a view from 8 starts with "o".
  ASSERT_TRUE(sb.append(0, "hello\r\nworld\x1b[31m!\x1b[0m\r\n"));
  auto r = sb.replay(std::nullopt, 24);
  ASSERT_TRUE(r);
  Plain p;
  Lines out;
  auto collect = [&](std::uint64_t pos, std::string_view text) { out.emplace_back(pos, std::string(text)); };
  ASSERT_TRUE(r->read_chunks(3, [&](std::uint64_t pos, std::string_view bytes) -> Result<void> {
    // The replay's own positions go straight to feed, so a line found here can be traced back to
    // its place in the scrollback.
    p.feed(pos, bytes, collect);
    return {};
  }));
  p.finish(collect);
  // Only the last two segments stay (positions 8 to 24): the view starts in the middle of a line.
  EXPECT_EQ(out, (Lines{{8, "orld!"}}));
}

}  // namespace
}  // namespace brelk::terminal::plain
