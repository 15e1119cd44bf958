/*
 * Exercises the text helpers at the edges of their limits, mostly with one value just inside a
 * bound and one just outside. The cases that touch the disk build their files in their own
 * TempDir, so no case depends on another or on their order. Expected sizes follow from the
 * constants in the header, so a changed window or path limit may need new figures here.
 */
#include "harness/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "harness/tests/test_home.hpp"

using namespace brelk::harness;
namespace fs = std::filesystem;
using namespace brelk::harness::fixture;

TEST(Bounded, ValuesFromFrames) {
  Json s129(std::string(129, 'a')), s128(std::string(128, 'a')), empty(""), num(5);
  EXPECT_FALSE(bounded::whole(&s129, 128));
  EXPECT_TRUE(bounded::whole(&s128, 128));
  // Empty text, a number and a missing member all end in the same answer, none, so a caller has
  // one case to handle.
  EXPECT_FALSE(bounded::path(&empty));
  EXPECT_FALSE(bounded::path(&num));
  EXPECT_FALSE(bounded::path(nullptr));
  Json tool65(std::string(65, 't')), tool64(std::string(64, 't'));
  EXPECT_FALSE(bounded::tool(&tool65));
  EXPECT_TRUE(bounded::model(&tool64));
  // Three bytes pass the length bound, so this refusal comes from ConversationId::make.
  Json tab("a\tb");
  EXPECT_FALSE(bounded::id(&tab));
  EXPECT_EQ(bounded::id(&s128)->text(), s128.as_string()->c_str());
}

TEST(Bounded, CutsOnCharacterBoundaries) {
  std::string text = std::string(63, 'a') + "é" + "z";  // é takes bytes 64 and 65
  // The limit of 64 falls between the two bytes of é, so the cut steps back to 63.
  EXPECT_EQ(bounded::cut(text, 64), std::string(63, 'a'));
  EXPECT_EQ(bounded::cut("short", 64), "short");
  std::string command(600, 'c');
  std::string cut = bounded::cut_command(command, 512);
  // 508 bytes of the command, one line feed and three bytes of "…" make exactly 512.
  EXPECT_EQ(cut, std::string(508, 'c') + "\n…");
  EXPECT_LE(cut.size(), 512u);
  EXPECT_EQ(bounded::cut_command(std::string(511, 'c'), 512), std::string(511, 'c'));
  // A text of exactly the limit is marked as well: 508 + 4 is again 512 bytes.
  EXPECT_EQ(bounded::cut_command(std::string(512, 'c'), 512).size(), 512u);
}

TEST(Bounded, FirstLineAndAnswer) {
  // Blanks around the chosen line stay; trimming only decides whether a line is blank.
  EXPECT_EQ(bounded::first_line("\n  \r\n  third line  \nfourth"), "  third line  ");
  EXPECT_EQ(bounded::first_line(" \n\t"), "");
  EXPECT_EQ(bounded::first_line(std::string(300, 'x')), std::string(200, 'x'));
  EXPECT_EQ(bounded::answer("\n\n  First para\r\nstill first  \n\nSecond para"),
            "First para\nstill first");
  std::string long_line;
  // Each é is two bytes, so the 240 characters expected below are 480 bytes: answer counts
  // characters, not bytes.
  for (int i = 0; i < 300; ++i) long_line += "é";
  std::string expected;
  for (int i = 0; i < 240; ++i) expected += "é";
  EXPECT_EQ(bounded::answer(long_line), expected);
  EXPECT_FALSE(bounded::answer(" \n \n"));
}

TEST(Lines, HeadAndTailKeepWholeLines) {
  TempDir t;
  // Every line is 100 bytes with its line feed, so a remainder of 0 below proves that no line was
  // split. The window itself is no multiple of 100 (262144 leaves 44).
  std::string line(99, 'x');
  line += '\n';
  std::string big;
  while (big.size() < lines::kWindow + 1000) big += line;
  write(t.path / "big", big);
  auto head = lines::head(t.path / "big");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->size() % 100, 0u);
  EXPECT_LE(head->size(), lines::kWindow);
  EXPECT_EQ(head->back(), '\n');
  auto tail = lines::tail(t.path / "big");
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->size() % 100, 0u);
  EXPECT_EQ(tail->substr(0, 99), line.substr(0, 99));
  // A file that fits in the window comes back whole, even though its last line has no line feed.
  write(t.path / "small", "a\nb");
  EXPECT_EQ(lines::head(t.path / "small"), "a\nb");
  EXPECT_EQ(lines::tail(t.path / "small"), "a\nb");
  EXPECT_FALSE(lines::head(t.path / "missing"));
}

TEST(Lines, ReadsOnlyRegularFilesAndNeverBlocks) {
  TempDir t;
  // Opening a FIFO that has no writer would normally wait, so a lost O_NONBLOCK shows up here as a
  // hang, not a failed check.
  ASSERT_EQ(::mkfifo((t.path / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(lines::head(t.path / "fifo"));
  EXPECT_FALSE(lines::tail(t.path / "fifo"));
  EXPECT_FALSE(lines::head("/dev/zero"));
  EXPECT_FALSE(lines::head(t.path));
  // A harness folder that is itself a link stays readable.
  write(t.path / "real" / "conv.jsonl", "{}\n");
  fs::create_directory_symlink(t.path / "real", t.path / "linked");
  EXPECT_EQ(lines::head(t.path / "linked" / "conv.jsonl"), "{}\n");
}

TEST(Lines, ValuesGuardAndFind) {
  // Of the four lines, the plain words and the empty line are skipped; the carriage return after
  // [2] does no harm.
  auto vs = lines::values("{\"a\":1}\nnot json\n\n[2]\r\n");
  ASSERT_EQ(vs.size(), 2u);
  EXPECT_EQ(vs[1], Json::array({Json(2)}));

  TempDir t;
  write(t.path / "root" / "p1" / "x.jsonl", "");
  write(t.path / "root" / "p2" / "deep" / "y.jsonl", "");
  write(t.path / "outside.jsonl", "");
  fs::path root = t.path / "root";
  EXPECT_TRUE(lines::guard(root, root / "p1" / ".." / "p1" / "x.jsonl"));
  EXPECT_FALSE(lines::guard(root, root / ".." / "outside.jsonl"));
  fs::create_symlink(t.path / "outside.jsonl", root / "p1" / "escape.jsonl");
  EXPECT_FALSE(lines::guard(root, root / "p1" / "escape.jsonl"));
  // "rootx" starts with the text "root", so a comparison of plain string prefixes would wrongly
  // accept it.
  write(t.path / "rootx" / "z", "");
  EXPECT_FALSE(lines::guard(root, t.path / "rootx" / "z"));

  // Depth 1 covers the root and the folders directly in it; y.jsonl lies two folders down and
  // needs depth 2.
  EXPECT_EQ(lines::find(root, 1, "x.jsonl", nullptr), root / "p1" / "x.jsonl");
  EXPECT_FALSE(lines::find(root, 1, "y.jsonl", nullptr));
  EXPECT_EQ(lines::find(root, 2, "y.jsonl", nullptr), root / "p2" / "deep" / "y.jsonl");
  EXPECT_FALSE(lines::find(root, 2, "y.jsonl", [](const fs::path&) { return false; }));
}

TEST(Ids, UuidAndSessionShapes) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string u = ids::random_uuid();
    EXPECT_TRUE(accepts(IdPattern::Uuid, u)) << u;
    // Character 14 is the version digit, and character 19 carries the variant bits 10, which
    // leaves only 8, 9, a or b.
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 20u);
  // The accepted form is "ses_", 12 lower-case hex digits and 14 letters or digits. The refusals
  // that follow have capitals among the hex digits, one character too few, and a hyphen.
  EXPECT_TRUE(ids::is_opencode_session("ses_0123456789abAbCdEfGhIj1234"));
  EXPECT_FALSE(ids::is_opencode_session("ses_0123456789ABAbCdEfGhIj1234"));
  EXPECT_FALSE(ids::is_opencode_session("ses_0123456789abAbCdEfGhIj123"));
  EXPECT_FALSE(ids::is_opencode_session("ses_0123456789abAbCdEfGhIj12-4"));
  EXPECT_TRUE(ids::is_file_safe("a-b_C9"));
  EXPECT_FALSE(ids::is_file_safe(""));
  EXPECT_FALSE(ids::is_file_safe("a.b"));
  EXPECT_FALSE(ids::is_file_safe(std::string(129, 'a')));
}

TEST(Patch, PathsOfAPatch) {
  // Covers a relative path, an absolute one with trailing blanks, one that climbs past the root, a
  // control character, a text-direction mark and an empty name. The last three are dropped without
  // ending the scan.
  std::string text =
      "*** Begin Patch\n"
      "*** Update File: a/../b.txt\n"
      "*** Add File: /abs/./c.txt  \n"
      "*** Delete File: ../../../up\n"
      "*** Move to: d\x01" "e\n"
      "*** Move to: bidi\xE2\x80\xAE" "x\n"
      "*** Move to: new.txt\n"
      "*** Add File: \n";
  EXPECT_EQ(patch::patch_paths(text, "/w"),
            (std::vector<std::string>{"/w/b.txt", "/abs/c.txt", "/up", "/w/new.txt"}));
  std::string many;
  for (int i = 0; i < 100; ++i) many += "*** Add File: f" + std::to_string(i) + "\n";
  EXPECT_EQ(patch::patch_paths(many, "/w").size(), patch::kMaxPaths);
  std::string large;
  for (int i = 0; i < 10; ++i) large += "*** Add File: " + std::string(2000, 'a' + i) + "\n";
  auto bounded_paths = patch::patch_paths(large, "/w");
  // Each path becomes "/w/" plus 2000 letters, 2003 bytes. Six take 12018 of the 12288 allowed,
  // and a seventh would pass the limit.
  EXPECT_EQ(bounded_paths.size(), 6u);
  EXPECT_EQ(patch::join("/", ".."), "/");
}

TEST(Commands, QuoteAndTypedLines) {
  EXPECT_EQ(commands::typed({"claude", "--resume", "0b1c"}), "'claude' '--resume' '0b1c'");
  EXPECT_EQ(commands::quote("it's"), "'it'\\''s'");
  // No words give an empty line, which is a value and not the refusal that none stands for.
  EXPECT_EQ(commands::typed({}), "");
  // The last of these is a control character above ASCII, encoded in two bytes, so a check of
  // single bytes below 0x20 would miss it.
  for (std::string bad : {"a\x03", "a\x15", "\x1b[A", "x\ny", "\xC2\x9B"})
    EXPECT_FALSE(commands::typed({"claude", bad})) << bad;
}
