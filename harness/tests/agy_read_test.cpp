/*
 * Lays out a throwaway Antigravity CLI home and checks what the transcript and title readers
 * return from it, and which ids, paths and file types they refuse. The fixture only computes
 * paths; each test creates the folders and files it needs, so a refusal can be tied to the one
 * thing that test changed. Two tests work on text alone and pin the length limits and the decoding
 * of escapes. A refusal shows as an empty optional or a false result, which differs from a
 * successful read of zero messages.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "harness/agy.hpp"
#include "harness/tests/test_home.hpp"

using namespace brelk::harness;
namespace fs = std::filesystem;
using namespace brelk::harness::fixture;

namespace {

// Derived from the source path known at compile time, so the fixtures must still be there when the
// tests run.
const fs::path kFixtures = fs::path(__FILE__).parent_path() / "fixtures" / "agy";
constexpr const char* kId = "0b6d2c1e-4f5a-4c3b-9a8e-7d6c5b4a3f21";

// Folds speaker and text into one string, so a single comparison covers order, author and content.
std::vector<std::string> texts(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back((m.agent ? "A: " : "U: ") + m.text);
  return out;
}

struct AgyFiles : ::testing::Test {
  // Must stay the first member: home and cli are initialised from it, in declaration order.
  TempDir t;
  fs::path home = t.path / "home";
  fs::path cli = home / ".gemini" / "antigravity-cli";
  fs::path transcript(std::string_view id = kId) const {
    return cli / "brain" / std::string(id) / ".system_generated" / "logs" / "transcript_full.jsonl";
  }
  fs::path annotations(std::string_view id = kId) const {
    return cli / "annotations" / (std::string(id) + ".pbtxt");
  }
};

}  // namespace

TEST_F(AgyFiles, ReadsTheTranscriptFromEitherEnd) {
  fs::create_directories(transcript().parent_path());
  fs::copy_file(kFixtures / "transcript_full.jsonl", transcript());
  // Reading from the end picks the last two of five messages but still returns them oldest first.
  auto tail = agy::read::read(home, kId, true, 2);
  ASSERT_TRUE(tail);
  EXPECT_EQ(texts(*tail), (std::vector<std::string>{"A: All tests pass.", "A: Done."}));
  auto head = agy::read::read(home, kId, false, 2);
  ASSERT_TRUE(head);
  EXPECT_EQ(texts(*head), (std::vector<std::string>{"U: fix the build", "A: Looking at the Makefile."}));
  auto all = agy::read::read(home, kId, false, 100);
  ASSERT_TRUE(all);
  EXPECT_EQ(texts(*all), (std::vector<std::string>{"U: fix the build", "A: Looking at the Makefile.",
                                                   "U: run the tests", "A: All tests pass.", "A: Done."}));
  // A limit of zero is a successful read of nothing, not a refusal.
  EXPECT_EQ(agy::read::read(home, kId, true, 0)->size(), 0u);

  // The adapter takes the home folder from HOME.
  agy::Agy adapter;
  // Copied into a string because the pointer from getenv may not survive the setenv below.
  std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  auto through = adapter.read_conversation(*ConversationId::make(kId), true, 1, {});
  ::setenv("HOME", saved.c_str(), 1);
  // Checked only once HOME is restored: a failing ASSERT leaves the test at once and would keep
  // the temporary home for later tests.
  ASSERT_TRUE(through);
  EXPECT_EQ(texts(*through), (std::vector<std::string>{"A: Done."}));
}

TEST_F(AgyFiles, RefusesUnsafeIdsLinksAndOddFiles) {
  fs::create_directories(transcript().parent_path());
  fs::copy_file(kFixtures / "transcript_full.jsonl", transcript());
  EXPECT_FALSE(agy::read::read(home, "../brain", true, 5));
  EXPECT_FALSE(agy::read::read(home, "", true, 5));
  EXPECT_FALSE(agy::read::read(home, "other-id", true, 5));

  // A transcript that is a link, even to a file inside the brain folder.
  fs::path linked = transcript("linked-id");
  fs::create_directories(linked.parent_path());
  // The target is the good transcript from above, so the link itself is the only cause for
  // refusal.
  fs::create_symlink(transcript(), linked);
  EXPECT_FALSE(agy::read::read(home, "linked-id", true, 5));
  // A conversation folder that is a link.
  fs::create_directory_symlink(cli / "brain" / kId, cli / "brain" / "folder-link");
  // Here the last path component is a regular file and the link sits higher up, so a check of the
  // file alone would let it through.
  EXPECT_FALSE(agy::read::read(home, "folder-link", true, 5));
  // A FIFO is never opened for reading (that would block).
  fs::path fifo = transcript("fifo-id");
  fs::create_directories(fifo.parent_path());
  // Nothing opens the other end, so a blocking open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(agy::read::read(home, "fifo-id", true, 5));
}

TEST(AgyTranscript, LongMessagesAreCut) {
  std::string line = R"({"type":"PLANNER_RESPONSE","content":")" + std::string(5000, 'x') + "\"}\n";
  auto messages = agy::read::messages_of(line);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text.size(), 4096u);
  std::string wide = R"({"type":"PLANNER_RESPONSE","content":")";
  // Each character takes two bytes. The 10000 bytes come back as 8192, that is 4096 characters, so
  // the limit counts characters and not bytes.
  for (int i = 0; i < 5000; ++i) wide += "\xC3\xA9";
  wide += "\"}\n";
  EXPECT_EQ(agy::read::messages_of(wide)[0].text.size(), 2u * 4096u);
}

TEST(AgyTitle, ParsesTheFirstTitleLine) {
  // Escapes are decoded, the text ends at its first newline, blanks are trimmed, and an empty
  // result is no title. Octal 377 is the lone byte 0xFF and becomes the replacement character,
  // while octal 400 is 256, too large for a byte, and voids the title. The first title line
  // decides: an empty one hides a later good one.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"title: \"Plain\"\n", "Plain"},
      {"  \ttitle:\"Tight\"", "Tight"},
      {"id: 1\r\ntitle: \"  padded  \"\r\n", "padded"},
      {R"(title: "say \"hi\" \\ there")", R"(say "hi" \ there)"},
      {R"(title: "first\nsecond")", "first"},
      {R"(title: "tab\there")", "tab\there"},
      {R"(title: "\x41\x4a\x4Bz")", "AJKz"},
      {R"(title: "\101\102")", "AB"},
      {R"(title: "\303\251t\303\251")", "\xC3\xA9t\xC3\xA9"},
      {R"(title: "\377")", "\xEF\xBF\xBD"},
      {R"(title: "\400")", std::nullopt},
      {R"(title: "\xg")", std::nullopt},
      {"title: \"open\n\"", std::nullopt},
      {"title: \"ends with \\", std::nullopt},
      {"title: unquoted", std::nullopt},
      {"title: \"   \"", std::nullopt},
      {"title: \"\\n\"", std::nullopt},
      {"title: \"bad \\q\"\n", "bad q"},
      {"title: \"\"\ntitle: \"later\"\n", std::nullopt},
      {"subtitle: \"no\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(agy::title::parse(text), want) << text;
  EXPECT_EQ(agy::title::parse("title: \"" + std::string(300, 'a') + "\""), std::string(200, 'a'));
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xE2\x82\xAC";  // 3 bytes each
  // The limit is 200 bytes, but a character is not split: 66 characters of 3 bytes make 198, and a
  // 67th would reach 201.
  EXPECT_EQ(agy::title::parse("title: \"" + wide + "\"")->size(), 198u);
}

TEST_F(AgyFiles, TitleFromTheAnnotationsBesideTheBrain) {
  fs::create_directories(annotations().parent_path());
  fs::copy_file(kFixtures / "titled.pbtxt", annotations());
  std::string path = transcript().string();  // the transcript itself need not exist
  EXPECT_EQ(agy::title::read(path, kId, home), "Fix \"the\" build");

  // Each path breaks the expected layout in one place: not absolute, a missing dot, another id, a
  // wrong folder, a wrong file name, or nothing above the brain folder.
  const std::string bad[] = {
      "relative/brain/" + std::string(kId) + "/.system_generated/logs/transcript_full.jsonl",
      (cli / "brain" / kId / "system_generated" / "logs" / "transcript_full.jsonl").string(),
      (cli / "brain" / "another-id" / ".system_generated" / "logs" / "transcript_full.jsonl").string(),
      (cli / "brains" / kId / ".system_generated" / "logs" / "transcript_full.jsonl").string(),
      (cli / "brain" / kId / ".system_generated" / "logs" / "transcript.jsonl").string(),
      "/brain/" + std::string(kId) + "/.system_generated/logs/transcript_full.jsonl",
  };
  for (const auto& p : bad) EXPECT_FALSE(agy::title::read(p, kId, home)) << p;

  // The same layout in a folder of the frame's choosing is not agy's: its annotations stay unread.
  const fs::path other = t.path / "other" / "antigravity-cli";
  fs::create_directories(other / "annotations");
  fs::copy_file(kFixtures / "titled.pbtxt", other / "annotations" / (std::string(kId) + ".pbtxt"));
  // Shape and id are right and a matching annotation exists, so only the comparison with the given
  // home can refuse it.
  const fs::path forged = other / "brain" / kId / ".system_generated" / "logs" / "transcript_full.jsonl";
  EXPECT_FALSE(agy::title::read(forged.string(), kId, home));
  EXPECT_FALSE(agy::title::read(path, "not/safe", home));
}

TEST_F(AgyFiles, TitleFilesThatAreNotPlainFiles) {
  std::string path = transcript().string();
  fs::create_directories(annotations().parent_path());
  // A link to a good file.
  write(t.path / "elsewhere.pbtxt", "title: \"linked\"\n");
  fs::create_symlink(t.path / "elsewhere.pbtxt", annotations());
  EXPECT_FALSE(agy::title::read(path, kId, home));
  // Frees the name, since mkfifo fails on an existing path.
  fs::remove(annotations());
  // A FIFO gives none at once.
  ASSERT_EQ(::mkfifo(annotations().c_str(), 0600), 0);
  EXPECT_FALSE(agy::title::read(path, kId, home));
  fs::remove(annotations());
  // Only the first 16 KiB are read: a character cut at the limit makes the bytes invalid.
  std::string big = "title: \"kept\"\n" + std::string(16384 - 15, '#') + "\xC3\xA9 tail\n";
  // The title line is 14 bytes and the padding 16369, so 0xC3 is byte 16384, the last one read,
  // and 0xA9 falls outside.
  write(annotations(), big);
  EXPECT_FALSE(agy::title::read(path, kId, home));
  // Also longer than the limit, but the cut falls between plain ASCII characters, so the title
  // survives.
  write(annotations(), "title: \"kept\"\n" + std::string(20000, '#') + "\n");
  EXPECT_EQ(agy::title::read(path, kId, home), "kept");
  // A raw invalid byte in the file refuses it whole, unlike the escaped form in the parser cases,
  // which is replaced.
  write(annotations(), "title: \"\xFF\"\n");
  EXPECT_FALSE(agy::title::read(path, kId, home));
}
