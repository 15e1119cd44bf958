// Codex session files read from a fixture laid out as Codex keeps them.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "harness/codex.hpp"
#include "harness/tests/test_home.hpp"

using namespace brelk::harness;
namespace cread = brelk::harness::codex::read;
namespace fs = std::filesystem;
using namespace brelk::harness::fixture;

namespace {

const char* kId = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

// Built from the source folder given at compile time, so the tests do not depend on the directory
// they are started in.
fs::path fixture() { return fs::path(BRELK_SOURCE_DIR) / "harness/tests/fixtures/codex/rollout.jsonl"; }

// Reduces messages to pairs of agent flag and text, which can be compared with kAll directly.
std::vector<std::pair<bool, std::string>> plain(const std::vector<Message>& messages) {
  std::vector<std::pair<bool, std::string>> out;
  for (const auto& m : messages) out.emplace_back(m.agent, m.text);
  return out;
}

// The messages expected from the fixture, oldest first, with true for the agent. The tests slice
// this list, so it must stay in step with rollout.jsonl.
const std::vector<std::pair<bool, std::string>> kAll = {
    {false, "Add a --verbose flag"},
    {true, "I added the flag in cli.rs."},
    {false, "Now add a test\n\nfor it"},
    {true, "# Done\nTest added."},
    {true, "Anything else?"},
    {false, "Yes, run the suite"},
};

// Gives each test its own Codex home with one session in it. The members are initialized in the
// order they are declared and each path uses the one before, so that order must stay.
struct Sessions : ::testing::Test {
  TempDir t;
  fs::path home = t.path / "codex";
  fs::path sessions = home / "sessions";
  // Puts the session under year, month and day, which is three folders deep, the greatest depth
  // still searched.
  Sessions() {
    fs::path day = sessions / "2025" / "09" / "20";
    fs::create_directories(day);
    fs::copy_file(fixture(), day / ("rollout-2025-09-20T10-00-00-" + std::string(kId) + ".jsonl"));
  }
  // Copies the fixture to a path under sessions and creates the folders on the way. The content is
  // always readable, so a test that then finds nothing is judging the name or the place alone.
  fs::path place(const fs::path& relative) {
    fs::create_directories((sessions / relative).parent_path());
    fs::copy_file(fixture(), sessions / relative);
    return sessions / relative;
  }
};

TEST_F(Sessions, MessagesFromTheStartAndTheEnd) {
  // The limit of 50 is above the six messages, so the whole conversation comes back.
  auto all = cread::read(home, kId, false, 50);
  ASSERT_TRUE(all);
  EXPECT_EQ(plain(*all), kAll);
  auto first = cread::read(home, kId, false, 2);
  ASSERT_TRUE(first);
  EXPECT_EQ(plain(*first), (std::vector(kAll.begin(), kAll.begin() + 2)));
  // Counting from the end picks the last two messages but keeps them in the order they were said,
  // not newest first.
  auto last = cread::read(home, kId, true, 2);
  ASSERT_TRUE(last);
  EXPECT_EQ(plain(*last), (std::vector(kAll.end() - 2, kAll.end())));
}

TEST_F(Sessions, FileNamesDepthAndIds) {
  // Found at any depth up to three folders.
  place("rollout-x-1c2d3e4f-0000-4000-8000-000000000001.jsonl");
  // A file directly in sessions, at depth zero, is found too.
  EXPECT_TRUE(cread::read(home, "1c2d3e4f-0000-4000-8000-000000000001", false, 1));
  // Four folders deep, one more than allowed, although the name itself is right.
  place("a/b/c/d/rollout-x-1c2d3e4f-0000-4000-8000-000000000002.jsonl");
  EXPECT_EQ(cread::read(home, "1c2d3e4f-0000-4000-8000-000000000002", false, 1), std::nullopt);
  // The name must start with "rollout-" and end with "-<id>.jsonl".
  place("2025/session-1c2d3e4f-0000-4000-8000-000000000003.jsonl");
  EXPECT_EQ(cread::read(home, "1c2d3e4f-0000-4000-8000-000000000003", false, 1), std::nullopt);
  // Here the id follows an "x" and not the required dash, so matching the tail of the name alone
  // is not enough.
  place("2025/rollout-x1c2d3e4f-0000-4000-8000-000000000004.jsonl");
  EXPECT_EQ(cread::read(home, "1c2d3e4f-0000-4000-8000-000000000004", false, 1), std::nullopt);

  // Ids with a slash or a line break, the parent folder name and an empty id all give nullopt, and
  // so does a missing home folder below.
  for (std::string bad : {std::string("2025/09"), std::string("a\nb"), std::string(".."), std::string("")})
    EXPECT_EQ(cread::read(home, bad, false, 5), std::nullopt) << bad;
  EXPECT_EQ(cread::read(t.path / "nowhere", kId, false, 5), std::nullopt);
}

TEST_F(Sessions, LinksAndOddFilesAreRefused) {
  fs::path outside = t.path / "private.jsonl";
  fs::copy_file(fixture(), outside);
  std::string linked = "1c2d3e4f-0000-4000-8000-00000000000a";
  // The link has a fitting name and depth and leads to a readable session, so being a link is the
  // only ground for refusing it.
  fs::create_symlink(outside, sessions / "2025" / ("rollout-x-" + linked + ".jsonl"));
  EXPECT_EQ(cread::read(home, linked, false, 5), std::nullopt);

  // A folder link out of "sessions" is not entered.
  fs::path other = t.path / "other";
  std::string far = "1c2d3e4f-0000-4000-8000-00000000000b";
  fs::create_directories(other);
  fs::copy_file(fixture(), other / ("rollout-x-" + far + ".jsonl"));
  fs::create_directory_symlink(other, sessions / "2024");
  EXPECT_EQ(cread::read(home, far, false, 5), std::nullopt);

  std::string fifo = "1c2d3e4f-0000-4000-8000-00000000000c";
  fs::path fifo_path = sessions / "2025" / ("rollout-x-" + fifo + ".jsonl");
  // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so a
  // reader that opened it in the plain way would hang the test.
  ASSERT_EQ(::mkfifo(fifo_path.c_str(), 0600), 0);
  EXPECT_EQ(cread::read(home, fifo, true, 5), std::nullopt);
}

TEST_F(Sessions, ReadConversationUsesCodexHome) {
  auto id = ConversationId::make(kId);
  ASSERT_TRUE(id);
  const Harness& codex = *codex::adapter();
  // CODEX_HOME comes in through the argument here, not through the process environment.
  auto found = codex.read_conversation(*id, true, 1, {{"CODEX_HOME", home.string()}});
  ASSERT_TRUE(found);
  EXPECT_EQ(plain(*found), (std::vector(kAll.end() - 1, kAll.end())));

  fs::path user = t.path / "user";
  fs::create_directories(user);
  // The .codex folder is itself a link here and is followed, unlike links found below sessions.
  fs::create_symlink(home, user / ".codex");
  // The text is copied before HOME is changed, because setenv may invalidate the pointer getenv
  // returned. Later the pointer is only tested for null.
  const char* saved = std::getenv("HOME");
  std::string saved_text = saved ? saved : "";
  ::setenv("HOME", user.c_str(), 1);
  // An empty CODEX_HOME counts as unset, so the folder is looked up as .codex under HOME.
  auto via_home = codex.read_conversation(*id, false, 1, {{"CODEX_HOME", ""}});
  // HOME is put back before the assertion below, which would leave the test early on failure and
  // let the changed value reach later tests.
  if (saved) ::setenv("HOME", saved_text.c_str(), 1); else ::unsetenv("HOME");
  ASSERT_TRUE(via_home);
  EXPECT_EQ(plain(*via_home), (std::vector(kAll.begin(), kAll.begin() + 1)));
}

TEST(SessionLines, DuplicatesAndTexts) {
  // The repeated user line is dropped, but the same text from the agent stays because the speaker
  // differs. Assistant content of type input_text, a system role, content that is no array and an
  // event without payload add nothing. The user's "  <turn_aborted>" is dropped as well, while the
  // agent's "  <kept>" stays with its leading spaces.
  auto messages = cread::messages_of(
      R"({"type":"event_msg","payload":{"type":"user_message","message":"again"}})" "\n"
      R"({"type":"event_msg","payload":{"type":"user_message","message":"again"}})" "\n"
      R"({"type":"event_msg","payload":{"type":"agent_message","message":"again"}})" "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"input_text","text":"wrong kind"}]}})" "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"system","content":[{"type":"input_text","text":"system"}]}})" "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":"not an array"}})" "\n"
      R"({"type":"event_msg","payload":{"type":"user_message","message":"  <turn_aborted>"}})" "\n"
      R"({"type":"event_msg","payload":{"type":"agent_message","message":"  <kept>"}})" "\n"
      R"({"type":"event_msg"})" "\n");
  EXPECT_EQ(plain(messages), (std::vector<std::pair<bool, std::string>>{
                                 {false, "again"}, {true, "again"}, {true, "  <kept>"}}));
  // Parts of the wanted type are joined by a blank line, and the part without text is skipped
  // without leaving a gap: "a" and "b" give "a\n\nb".
  EXPECT_EQ(cread::texts(*Json::parse(R"({"content":[{"type":"output_text","text":"a"},{"type":"output_text"},{"type":"output_text","text":"b"}]})"),
                         "output_text"),
            "a\n\nb");
  // When no part has the wanted type the result is nullopt, not an empty string.
  EXPECT_EQ(cread::texts(*Json::parse(R"({"content":[{"type":"input_text","text":"a"}]})"), "output_text"),
            std::nullopt);
}

}  // namespace
