/*
 * Feeds hand-made terminal output to three stream readers: Marks, which turns shell marks into
 * values, OscTitle, which collects window titles, and NonceStrip, which removes the nonce from
 * marks and passes the rest on. Each keeps state between feed calls, so a sequence may be split
 * between reads, and the helpers build a new reader for each case to keep that state apart. Marks
 * and NonceStrip get their nonce through reset before the first feed; NonceStrip also needs finish
 * at the end to let go of bytes it still holds.
 */
#include "terminal/marks.hpp"

#include <gtest/gtest.h>

namespace brelk::terminal {
namespace {

using marks::Command;
using marks::Done;
using marks::Mark;
using marks::Prompt;

const std::string N = "c0ffee42";
// An OSC sequence can end in BEL or in escape and backslash; both helpers exist so that both
// endings get tested.
std::string osc_bel(std::string payload) { return "\x1b]" + payload + "\x07"; }
std::string osc_st(std::string payload) { return "\x1b]" + payload + "\x1b\\"; }

// Each piece stands for one read from the terminal, all fed to the same reader. Without a nonce
// the reader is reset to accept no marks.
std::vector<Mark> feed(std::initializer_list<std::string> pieces, std::optional<std::string> nonce = N) {
  marks::Marks m;
  m.reset(std::move(nonce));
  std::vector<Mark> out;
  for (const auto& p : pieces) m.feed(p, out);
  return out;
}

TEST(Marks, Table) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Mark> expect;
  };
  // A mark counts when each parameter has an equals sign, at least one n is given and every n
  // matches the nonce. A trailing semicolon fails because it leaves an empty parameter. A status
  // is digits from 0 to 255, so 007 gives 7 while 256 and +1 give no mark. A cmd is
  // percent-decoded and cut at the first newline: a%0Ab becomes "a". A cancelled, restarted or
  // over-long sequence must not spoil the mark that follows it.
  const Case cases[] = {
      {"prompt bel", osc_bel("133;A;n=" + N), {Prompt{}}},
      {"prompt st", "out" + osc_st("133;A;n=" + N) + "more", {Prompt{}}},
      {"no semicolon after letter", osc_bel("133;A"), {}},
      {"trailing semicolon", osc_bel("133;A;n=" + N + ";"), {}},
      {"parameter without equals", osc_bel("133;A;n=" + N + ";x"), {}},
      {"only cmd", osc_bel("133;C;cmd=ls"), {}},
      {"wrong nonce", osc_bel("133;A;n=other"), {}},
      {"one wrong nonce spoils", osc_bel("133;A;n=" + N + ";n=bad"), {}},
      {"command percent", osc_bel("133;C;n=" + N + ";cmd=git%20status"), {Command{"git status"}}},
      {"command without cmd", osc_bel("133;C;n=" + N), {Command{}}},
      {"command controls only", osc_bel("133;C;n=" + N + ";cmd=%01%02%7F"), {Command{}}},
      {"command cut at newline", osc_bel("133;C;cmd=a%0Ab;n=" + N), {Command{"a"}}},
      {"last cmd counts", osc_bel("133;C;cmd=a;n=" + N + ";cmd=b"), {Command{"b"}}},
      {"bad percent stays", osc_bel("133;C;n=" + N + ";cmd=100%;x=1"), {Command{"100%"}}},
      {"done 0", osc_bel("133;D;0;n=" + N), {Done{0}}},
      {"done 255", osc_bel("133;D;255;n=" + N), {Done{255}}},
      {"done leading zeros", osc_bel("133;D;007;n=" + N), {Done{7}}},
      {"done 256", osc_bel("133;D;256;n=" + N), {}},
      {"done empty", osc_bel("133;D;;n=" + N), {}},
      {"done plus", osc_bel("133;D;+1;n=" + N), {}},
      {"done without params", osc_bel("133;D;0"), {}},
      {"B letter", osc_bel("133;B;n=" + N), {}},
      {"two letters", osc_bel("133;AA;n=" + N), {}},
      {"other osc skipped", osc_bel("7;file:///tmp") + osc_bel("8;;http://x") + osc_bel("133;A;n=" + N), {Prompt{}}},
      {"can abandons", "\x1b]133;A;n=" + N + "\x18" + "\x07", {}},
      {"sub abandons", "\x1b]133;A;n=" + N + "\x1a" + "\x07", {}},
      {"new osc inside payload", "\x1b]133;A;n=zz\x1b]133;A;n=" + N + "\x07", {Prompt{}}},
      {"esc esc bracket", "\x1b\x1b]133;A;n=" + N + "\x07", {Prompt{}}},
      {"too long skipped", osc_bel("133;A;n=" + N + ";x=" + std::string(4096, 'y')) + osc_bel("133;A;n=" + N), {Prompt{}}},
      {"sequence of marks", osc_bel("133;D;1;n=" + N) + osc_bel("133;A;n=" + N), {Done{1}, Prompt{}}},
  };
  for (const auto& c : cases) EXPECT_EQ(feed({c.bytes}), c.expect) << c.name;
}

TEST(Marks, SplitAcrossReadsAndNoNonce) {
  // The cuts fall inside the opening escape and inside the two-byte ending, the places where a
  // reader has to remember a lone escape.
  EXPECT_EQ(feed({"abc\x1b", "]133;A;n=" + N + "\x1b", "\\"}), (std::vector<Mark>{Prompt{}}));
  EXPECT_TRUE(feed({osc_bel("133;A;n=" + N)}, std::nullopt).empty());
  // Exactly 4096 payload bytes is taken.
  std::string payload = "133;A;n=" + N + ";x=";
  // The fixed part is 19 bytes long, so 4077 letters fill the payload up to the limit.
  payload += std::string(4096 - payload.size(), 'y');
  EXPECT_EQ(feed({osc_bel(payload)}).size(), 1u);
}

// Bytes that are not valid UTF-8 each become the replacement character, and an incomplete percent
// code stays as text. In "a\tb%0Dc" the tab is dropped and the decoded carriage return cuts the
// line, which leaves "ab".
TEST(Marks, CleanLine) {
  EXPECT_EQ(marks::clean_line("echo%20%C3%A9"), "echo \xC3\xA9");
  EXPECT_EQ(marks::clean_line("%ff%FE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(marks::clean_line("a%2"), "a%2");
  EXPECT_EQ(marks::clean_line("a\tb%0Dc"), "ab");
  // 1023 bytes and a two-byte letter make 1025, one over the limit, so the letter goes as a whole
  // instead of leaving half of it.
  std::string longer(1023, 'a');
  longer += "\xC3\xA9";  // the two-byte letter would pass 1024 bytes
  EXPECT_EQ(marks::clean_line(longer), std::string(1023, 'a'));
}

TEST(OscTitle, Table) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> expect;
  };
  // Codes 0 and 2 set a title; the code is compared as text, so 02 does not. The cut to 80 comes
  // before the trimming: ten blanks and 100 letters are cut to ten blanks and 70 letters, then
  // trimmed to 70. A title that ends up empty is not reported, and a payload over 1024 bytes is
  // skipped instead of cut.
  const Case cases[] = {
      {"osc 0 trimmed", osc_bel("0; build "), {"build"}},
      {"osc 2 st", osc_st("2;vim x.c"), {"vim x.c"}},
      {"empty", osc_bel("2;"), {}},
      {"blanks", osc_bel("0;   "), {}},
      {"osc 1", osc_bel("1;icon"), {}},
      {"osc 7", osc_bel("7;file:///"), {}},
      {"osc 02", osc_bel("02;x"), {}},
      {"cut to 80", osc_bel("0;" + std::string(100, 'a')), {std::string(80, 'a')}},
      {"blanks count toward 80", osc_bel("0;" + std::string(10, ' ') + std::string(100, 'b')), {std::string(70, 'b')}},
      {"invalid utf8", osc_bel("0;a\xff"), {"a\xEF\xBF\xBD"}},
      {"controls removed", osc_bel("0;a\x01" "b\xC2\x85" "c"), {"abc"}},
      {"two titles", osc_bel("0;one") + "text" + osc_bel("2;two"), {"one", "two"}},
      {"over 1024 skipped", osc_bel("0;" + std::string(1100, 'z')), {}},
  };
  for (const auto& c : cases) {
    OscTitle t;
    std::vector<std::string> out;
    t.feed(c.bytes, out);
    EXPECT_EQ(out, c.expect) << c.name;
  }
  OscTitle t;
  std::vector<std::string> out;
  // Nothing is reported until the ending arrives, so this half must be kept for the next feed.
  t.feed("\x1b]0;spl", out);
  t.feed("it\x07", out);
  EXPECT_EQ(out, std::vector<std::string>{"split"});
}

// What NonceStrip lets through for `bytes`, fed whole, and fed one byte at a time (a sequence
// can be split anywhere between reads); the two must agree.
std::string stripped(const std::string& bytes, std::optional<std::string> nonce = N) {
  NonceStrip whole, bytewise;
  whole.reset(nonce);
  bytewise.reset(nonce);
  std::string a, b;
  whole.feed(bytes, a);
  // Releases a sequence that was still held when the input ended; without it the "unended" and
  // "lone escape" cases would lose bytes.
  whole.finish(a);
  // The view points at the loop variable and is good only during the call, so feed has to copy
  // whatever it holds back.
  for (char c : bytes) bytewise.feed(std::string_view(&c, 1), b);
  bytewise.finish(b);
  EXPECT_EQ(a, b) << "fed byte by byte";
  return a;
}

TEST(NonceStrip, TakesTheNonceOutOfPromptMarksAndLeavesEverythingElse) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Longer than the 4096 payload bytes that Marks takes: the nonce has to go even from a mark that
  // Marks would skip.
  const std::string cmd_long(5000, 'q');
  // The parameter goes together with its semicolon, so "133;D;2;n=c0ffee42" becomes "133;D;2".
  // Only a mark's n parameter with this very nonce is touched: the same text in a title stays, and
  // so does another nonce. A mark that is cancelled, interrupted by a new sequence or left unended
  // is stripped too, and the bytes around it stay as they were.
  const Case cases[] = {
      {"prompt", "a" + osc_bel("133;A;n=" + N) + "b", "a" + osc_bel("133;A") + "b"},
      {"prompt st", osc_st("133;A;n=" + N), osc_st("133;A")},
      {"command", osc_bel("133;C;n=" + N + ";cmd=ls%20-l"), osc_bel("133;C;cmd=ls%20-l")},
      {"done", osc_bel("133;D;2;n=" + N), osc_bel("133;D;2")},
      {"another nonce stays", osc_bel("133;A;n=other"), osc_bel("133;A;n=other")},
      {"a title passes", osc_bel("0;" + N), osc_bel("0;" + N)},
      {"plain text passes", "text\r\n\x1b[1mbold\x1b[0m", "text\r\n\x1b[1mbold\x1b[0m"},
      {"escape escape", "\x1b\x1b]133;A;n=" + N + "\x07", "\x1b\x1b]133;A\x07"},
      {"a new sequence inside", "\x1b]133;A;n=" + N + "\x1b]133;D;0;n=" + N + "\x07",
       "\x1b]133;A\x1b]133;D;0\x07"},
      {"cancelled", "\x1b]133;A;n=" + N + "\x18x", "\x1b]133;A\x18x"},
      {"over-long command", osc_bel("133;C;n=" + N + ";cmd=" + cmd_long), osc_bel("133;C;cmd=" + cmd_long)},
      {"unended at the end", "\x1b]133;A;n=" + N, "\x1b]133;A"},
      {"a lone escape at the end", "x\x1b", "x\x1b"},
  };
  for (const auto& c : cases) EXPECT_EQ(stripped(c.in), c.out) << c.name;
  // A shell without the integration has no nonce: nothing is held or changed.
  EXPECT_EQ(stripped(osc_bel("133;A;n=" + N), std::nullopt), osc_bel("133;A;n=" + N));
}

// Holding back ordinary output would delay what the user sees, so the output is checked after each
// feed and not just at the end.
TEST(NonceStrip, PassesTextAtOnceAndHoldsOnlyAPromptMarkUntilItEnds) {
  NonceStrip s;
  s.reset(N);
  std::string out;
  s.feed("echo", out);
  EXPECT_EQ(out, "echo");
  s.feed("\x1b]0;ti", out);  // a title goes on as it comes
  EXPECT_EQ(out, "echo\x1b]0;ti");
  out.clear();
  // The BEL ends the title begun in the feed before and goes out at once, although a held mark
  // follows it in the same piece.
  s.feed("\x07\x1b]133;A;n=c0f", out);
  EXPECT_EQ(out, "\x07");  // the mark is held: its nonce is not whole yet
  s.feed("fee42\x07$ ", out);
  EXPECT_EQ(out, "\x07\x1b]133;A\x07$ ");
}

}  // namespace
}  // namespace brelk::terminal
