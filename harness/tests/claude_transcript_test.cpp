// Claude Code transcripts read from a fixture file laid out as Claude Code keeps them.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "harness/claude.hpp"
#include "harness/tests/test_home.hpp"

using namespace brelk::harness;
namespace cread = brelk::harness::claude::read;
namespace fs = std::filesystem;
using namespace brelk::harness::fixture;

namespace {

// The id doubles as the name of the transcript file, and the reader finds the file by that name.
const char* kId = "0f6a2c3e-8d1b-4e5f-9a7c-3b2d1e0f4a5b";

fs::path fixture() { return fs::path(BRELK_SOURCE_DIR) / "harness/tests/fixtures/claude/transcript.jsonl"; }

// Messages are reduced to pairs that can be compared with ==, in their order; true marks a text by
// the agent.
std::vector<std::pair<bool, std::string>> plain(const std::vector<Message>& messages) {
  std::vector<std::pair<bool, std::string>> out;
  for (const auto& m : messages) out.emplace_back(m.agent, m.text);
  return out;
}

// Every test works on its own copy of the transcript, so it may overwrite it. The paths are
// initialised from one another in order of declaration, t, config, projects, file, and must stay
// in that order.
struct Transcripts : ::testing::Test {
  TempDir t;
  fs::path config = t.path / "claude";
  fs::path projects = config / "projects";
  fs::path file = projects / "-work-app" / (std::string(kId) + ".jsonl");
  Transcripts() {
    fs::create_directories(file.parent_path());
    fs::copy_file(fixture(), file);
  }
};

// These are the messages expected from the fixture, oldest first. The other tests take slices of
// this list, so a change to the fixture has to be matched here.
const std::vector<std::pair<bool, std::string>> kAll = {
    {false, "Fix the failing test in parser.c"},
    {true, "Looking at parser.c now.\n\nThe bound is off by one."},
    {true, "  <aside> kept as an agent text"},
    {false, "Thanks, now run it"},
    {true, "Tests pass."},
    {true, "No response requested."},
};

TEST_F(Transcripts, MessagesFromTheStartAndTheEnd) {
  auto all = cread::read(config, kId, false, 100);
  ASSERT_TRUE(all);
  EXPECT_EQ(plain(*all), kAll);

  auto first = cread::read(config, kId, false, 2);
  ASSERT_TRUE(first);
  EXPECT_EQ(plain(*first), (std::vector(kAll.begin(), kAll.begin() + 2)));
  // Reading from the end changes which messages are chosen, not their order: the last three still
  // come oldest first.
  auto last = cread::read(config, kId, true, 3);
  ASSERT_TRUE(last);
  EXPECT_EQ(plain(*last), (std::vector(kAll.end() - 3, kAll.end())));
}

TEST_F(Transcripts, ReadConversationFindsTheConfigFolder) {
  auto id = ConversationId::make(kId);
  ASSERT_TRUE(id);
  const Harness& claude = *claude::adapter();
  auto found = claude.read_conversation(*id, true, 1, {{"CLAUDE_CONFIG_DIR", config.string()}});
  ASSERT_TRUE(found);
  EXPECT_EQ(plain(*found), (std::vector(kAll.end() - 1, kAll.end())));

  // An empty override falls back to HOME / ".claude".
  fs::path home = t.path / "home";
  fs::create_directories(home);
  // The link makes the same transcript reachable through HOME, so the configuration folder itself
  // may be a symbolic link.
  fs::create_symlink(config, home / ".claude");
  const char* saved = std::getenv("HOME");
  // The text is copied because setenv may invalidate the pointer that getenv returned.
  std::string saved_text = saved ? saved : "";
  ::setenv("HOME", home.c_str(), 1);
  auto via_home = claude.read_conversation(*id, false, 1, {{"CLAUDE_CONFIG_DIR", ""}});
  // HOME is put back before the ASSERT below, which leaves the test on failure and would otherwise
  // pass the changed variable on to later tests.
  if (saved) ::setenv("HOME", saved_text.c_str(), 1); else ::unsetenv("HOME");
  ASSERT_TRUE(via_home);
  EXPECT_EQ(plain(*via_home), (std::vector(kAll.begin(), kAll.begin() + 1)));
}

TEST_F(Transcripts, OnlyOneFolderLevelDeepAndSafeIds) {
  // A transcript must lie exactly one folder below projects: this copy is too high and the next
  // one too deep, though both have valid names.
  fs::path top = projects / "1c2d3e4f-0000-4000-8000-000000000001.jsonl";
  fs::copy_file(fixture(), top);
  EXPECT_EQ(cread::read(config, "1c2d3e4f-0000-4000-8000-000000000001", false, 5), std::nullopt);
  fs::path deep = projects / "a" / "b" / "1c2d3e4f-0000-4000-8000-000000000002.jsonl";
  fs::create_directories(deep.parent_path());
  fs::copy_file(fixture(), deep);
  EXPECT_EQ(cread::read(config, "1c2d3e4f-0000-4000-8000-000000000002", false, 5), std::nullopt);

  // The first id would lead through ".." to the real transcript, so the refusal comes from the id
  // itself and not from a missing file.
  for (std::string bad : {"../-work-app/" + std::string(kId), std::string("a/b"), std::string(".."),
                          std::string("")})
    EXPECT_EQ(cread::read(config, bad, false, 5), std::nullopt) << bad;
  EXPECT_EQ(cread::read(t.path / "absent", kId, false, 5), std::nullopt);
}

TEST_F(Transcripts, LinksAndOddFilesAreRefused) {
  // A transcript that leads out of the projects folder is not read.
  fs::path outside = t.path / "secret.jsonl";
  fs::copy_file(fixture(), outside);
  std::string linked = "1c2d3e4f-0000-4000-8000-00000000000a";
  // Folder and name are as they should be, so the link's target is the only reason for the
  // refusal.
  fs::create_symlink(outside, projects / "-work-app" / (linked + ".jsonl"));
  EXPECT_EQ(cread::read(config, linked, false, 5), std::nullopt);
  EXPECT_EQ(cread::last_model(projects / "-work-app" / (linked + ".jsonl"), linked, config), std::nullopt);

  // A FIFO would block a reader that waits for a writer: it is passed over at once.
  std::string fifo = "1c2d3e4f-0000-4000-8000-00000000000b";
  fs::path fifo_path = projects / "-work-app" / (fifo + ".jsonl");
  // A reader that opened this and waited would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo_path.c_str(), 0600), 0);
  EXPECT_EQ(cread::read(config, fifo, true, 5), std::nullopt);
  EXPECT_EQ(cread::last_model(fifo_path, fifo, config), std::nullopt);
}

TEST_F(Transcripts, LastModel) {
  // The truncated last line, a sidechain line and "<synthetic>" are passed over.
  EXPECT_EQ(cread::last_model(file, kId, config), "claude-opus-4-1-20250805");

  // The path must be projects / folder / id.jsonl.
  EXPECT_EQ(cread::last_model(file, "0f6a2c3e-8d1b-4e5f-9a7c-3b2d1e0f4a5c", config), std::nullopt);
  fs::path misplaced = t.path / "elsewhere" / "-work-app" / (std::string(kId) + ".jsonl");
  fs::create_directories(misplaced.parent_path());
  fs::copy_file(fixture(), misplaced);
  // The last folder and file name are right, but the path does not lie below the projects folder
  // of config.
  EXPECT_EQ(cread::last_model(misplaced, kId, config), std::nullopt);
  // A folder laid out like Claude Code's but outside its configuration folder is not read.
  fs::path foreign = t.path / "foreign" / "projects" / "-work-app" / (std::string(kId) + ".jsonl");
  fs::create_directories(foreign.parent_path());
  fs::copy_file(fixture(), foreign);
  EXPECT_EQ(cread::last_model(foreign, kId, config), std::nullopt);
  // The same file is read once its own root is passed as the configuration folder, which shows
  // that the refusal above was about the place and not the content.
  EXPECT_EQ(cread::last_model(foreign, kId, t.path / "foreign"), "claude-opus-4-1-20250805");
  // This path leads to the real transcript, yet the ".." in it is enough for a refusal.
  EXPECT_EQ(cread::last_model(projects / "-work-app" / ".." / "-work-app" / (std::string(kId) + ".jsonl"), kId,
                              config),
            std::nullopt);

  // The user line comes last and also carries a model. It must be passed over, so the answer comes
  // from the assistant line before it.
  std::ofstream(file, std::ios::trunc)
      << R"({"type":"assistant","message":{"model":"claude-sonnet-4-5","content":"a"}})" "\n"
      << R"({"type":"user","message":{"model":"user-model","content":"b"}})" "\n";
  EXPECT_EQ(cread::last_model(file, kId, config), "claude-sonnet-4-5");
}

TEST(TranscriptLines, ContentShapes) {
  // Eight lines give four messages. An image alone, a system line, content that is an object and a
  // missing message give nothing. Text blocks are joined with a blank line and the thinking block
  // between them is left out; equal neighbours are both kept.
  auto messages = cread::messages_of(
      R"({"type":"user","message":{"content":[{"type":"image","source":{}}]}})" "\n"
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"one"},{"type":"thinking","thinking":"t"},{"type":"text","text":"two"}]}})" "\n"
      R"({"type":"system","message":{"content":"skipped"}})" "\n"
      R"({"type":"assistant","message":{"content":{"text":"an object"}}})" "\n"
      R"({"type":"assistant"})" "\n"
      R"({"type":"user","message":{"content":"same"}})" "\n"
      R"({"type":"user","message":{"content":"same"}})" "\n"
      R"({"type":"assistant","message":{"content":"[Request interrupted by user]"}})" "\n");
  EXPECT_EQ(plain(messages), (std::vector<std::pair<bool, std::string>>{
                                 {true, "one\n\ntwo"},
                                 {false, "same"},
                                 {false, "same"},
                                 {true, "[Request interrupted by user]"}}));

  // Long texts are cut at 4096 characters, not bytes.
  std::string long_text;
  // Each character added takes two bytes, so the text has 5000 characters in 10000 bytes. The cut
  // leaves 4096 characters, which is 8192 bytes; a limit in bytes would leave only 2048
  // characters.
  for (int i = 0; i < 5000; ++i) long_text += "\xc3\xa9";
  // The line has no line break at its end and must be read all the same.
  auto cut = cread::messages_of(R"({"type":"user","message":{"content":")" + long_text + "\"}}");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].text.size(), 4096u * 2);
}

}  // namespace
