/*
 * Drives the adapter's configure, status and unconfigure on a temporary home, with a fake runner
 * in place of the real agy command. Configure checks the existing tool server entry, runs "agy mcp
 * add" when one is needed, and puts the hooks and the skill link in place. Status judges the
 * result from the files alone, so the fake has to edit mcp_config.json as agy would before "ready"
 * can be reached. The tests check both sides: the words handed to the runner and the exact files
 * left behind.
 */
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "harness/agy.hpp"
#include "harness/tests/test_home.hpp"

using namespace brelk::harness;
namespace fs = std::filesystem;
using namespace brelk::harness::fixture;

namespace {

// Plays agy: records the words, and on success adds or removes the entry as agy would.
struct FakeAgy : Runner {
  fs::path config;
  // Mutable because run is const in the Runner interface, yet has to record each call.
  mutable std::vector<std::vector<std::string>> calls;
  // What the next calls return. Tests set a non-zero or absent exit code to play a failure.
  Output answer{"", "", 0};
  std::expected<Output, std::string> run(const std::vector<std::string>& words,
                                         const std::optional<std::string>&) const override {
    calls.push_back(words);
    // A failed command is still recorded above but leaves the configuration file untouched.
    if (!answer.ok()) return answer;
    // Seven words are "agy mcp add brelk <tool> mcp agy": word 3 is the entry name and word 4 the
    // command. The file is replaced whole, so earlier entries are gone afterwards.
    if (words.size() == 7 && words[2] == "add")
      write(config / "mcp_config.json", R"({"mcpServers": {")" + words[3] + R"(": {"command": ")" +
                                            words[4] + R"(", "args": ["mcp", "agy"]}}})");
    // Leaves an empty object rather than no file.
    if (words.size() == 4 && words[2] == "remove") write(config / "mcp_config.json", "{}");
    return answer;
  }
  std::expected<Output, std::string> run_until(const std::vector<std::string>& words,
                                               const std::optional<std::string>& input,
                                               const std::function<bool(std::string_view)>&) const override {
    // Input and the stop callback are ignored, so both ways of running share one record of calls.
    return run(words, input);
  }
};

struct AgySetup : ::testing::Test {
  TempDir t;
  Host host;
  // Shared with host.runner, so a test can change the answer and read the calls while the adapter
  // uses the same object.
  std::shared_ptr<FakeAgy> runner = std::make_shared<FakeAgy>();
  agy::Agy adapter;
  AgySetup() {
    fixture::place(host, t.path);
    host.runner = runner;
    // Needs host.home, which place has just set.
    runner->config = agy::config(host.home);
    // Creates the home without .gemini. A test that needs agy to have been started creates that
    // folder itself.
    fs::create_directories(host.home);
    fs::create_directories(setup::skill_source(host));
  }
  fs::path hooks() const { return agy::hooks_json(host.home); }
  fs::path mcp() const { return agy::mcp_json(host.home); }
  std::string tool() const { return tool_text(host.tool); }
  // Built by the adapter's own generator, so comparisons with it prove placement and replacement,
  // not content. The literal content is checked in the first test below.
  std::string brelk_hooks() const {
    return agy::hooks::entry(agy::hooks::file(host)).to_pretty();
  }
};

}  // namespace

TEST_F(AgySetup, FreshHomeAndTheFirstConfigure) {
  EXPECT_EQ(adapter.status(host), Status::not_set_up());
  // Refused before any command runs or any folder is made, as the next two checks show.
  EXPECT_EQ(adapter.configure(host), "Antigravity CLI has no home folder. Start agy once.");
  EXPECT_TRUE(runner->calls.empty());
  EXPECT_FALSE(fs::exists(host.home / ".gemini"));

  fs::create_directories(host.home / ".gemini");
  EXPECT_EQ(adapter.configure(host), std::nullopt);
  ASSERT_EQ(runner->calls.size(), 1u);
  // The tool path is a bare word here, since the words go to the runner as a list. In the hook
  // commands below it is wrapped in single quotes.
  EXPECT_EQ(runner->calls[0], (std::vector<std::string>{"agy", "mcp", "add", "brelk", tool(), "mcp", "agy"}));
  auto written = Json::parse(read(hooks()));
  ASSERT_TRUE(written);
  ASSERT_EQ(written->as_object()->size(), 1u);
  const Json& set = *written->get("brelk");
  std::vector<std::string> events;
  for (const auto& [k, v] : *set.as_object()) events.push_back(k);
  // Objects keep their member order, so this pins the order in the file as well as the set of
  // events.
  EXPECT_EQ(events, (std::vector<std::string>{"PostToolUse", "PreInvocation", "PreToolUse", "SessionStart", "Stop"}));
  const Json& start = set.get("SessionStart")->as_array()->front();
  EXPECT_EQ(*start.get("command")->as_string(), "'" + tool() + "' hook agy --answer --reply '{}'");
  EXPECT_EQ(*start.get("timeout")->as_unsigned(), 5u);
  // Tool events nest their commands under a matcher, while SessionStart holds the command
  // directly.
  const Json& pre = set.get("PreToolUse")->as_array()->front();
  EXPECT_EQ(*pre.get("matcher")->as_string(), "ask_question");
  EXPECT_EQ(*pre.get("hooks")->as_array()->front().get("command")->as_string(),
            "'" + tool() + "' hook agy --reply '{\"decision\":\"allow\"}'");
  EXPECT_EQ(*set.get("PostToolUse")->as_array()->front().get("matcher")->as_string(), "*");
  EXPECT_EQ(adapter.status(host), Status::ready());

  // Again: nothing runs and nothing is written.
  std::string before = read(hooks());
  // Emptied so that the check below sees only the second configure.
  runner->calls.clear();
  EXPECT_EQ(adapter.configure(host), std::nullopt);
  EXPECT_TRUE(runner->calls.empty());
  EXPECT_EQ(read(hooks()), before);

  EXPECT_EQ(adapter.unconfigure(host), std::nullopt);
  EXPECT_EQ(runner->calls, (std::vector<std::vector<std::string>>{{"agy", "mcp", "remove", "brelk"}}));
  // The file stays, as an empty object, once the only set is removed.
  EXPECT_EQ(Json::parse(read(hooks()))->to_pretty(), "{}\n");
  // symlink_status looks at the link itself. Following it would report a dangling link as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(agy::skill(host))));
  EXPECT_EQ(adapter.status(host), Status::not_set_up());
}

TEST_F(AgySetup, OtherHookSetsAndMemberOrder) {
  fs::create_directories(host.home / ".gemini");
  ASSERT_EQ(adapter.configure(host), std::nullopt);
  // The set in reversed member order, between two of another tool.
  Json set = *Json::parse(brelk_hooks());
  // Member order must not count as a difference, or a file reordered by another program would be
  // reported as trouble.
  std::reverse(set.as_object()->begin(), set.as_object()->end());
  std::string mixed = "{\n  \"first\": {\"a\": 1},\n  \"brelk\": " + set.to_pretty() + ",\n  \"last\": [1]\n}\n";
  write(hooks(), mixed);
  EXPECT_EQ(adapter.status(host), Status::ready());
  EXPECT_EQ(adapter.configure(host), std::nullopt);
  // Byte equality proves that nothing was written: a rewrite would spread the one-line "first"
  // object over several lines, as the last check of this test shows.
  EXPECT_EQ(read(hooks()), mixed);

  // A timeout of 10 differs: replaced in place.
  std::string changed = mixed;
  // The searched text is 12 characters long. Only its first occurrence changes, and one differing
  // hook is enough to make the whole set count as missing.
  changed.replace(changed.find("\"timeout\": 5"), 12, "\"timeout\": 10");
  write(hooks(), changed);
  EXPECT_EQ(adapter.status(host), Status::trouble("Brelk's hooks are missing from hooks.json."));
  EXPECT_EQ(adapter.configure(host), std::nullopt);
  Json after = *Json::parse(read(hooks()));
  std::vector<std::string> keys;
  for (const auto& [k, v] : *after.as_object()) keys.push_back(k);
  // The set keeps its place between its neighbours, though its own members return to the generated
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"first", "brelk", "last"}));
  EXPECT_EQ(after.get("brelk")->to_pretty(), brelk_hooks());
  // 5.0 is not 5.
  std::string fraction = read(hooks());
  fraction.replace(fraction.find("\"timeout\": 5"), 12, "\"timeout\": 5.0");
  write(hooks(), fraction);
  EXPECT_EQ(adapter.status(host), Status::trouble("Brelk's hooks are missing from hooks.json."));

  EXPECT_EQ(adapter.unconfigure(host), std::nullopt);
  Json removed = *Json::parse(read(hooks()));
  EXPECT_EQ(removed.to_pretty(), "{\n  \"first\": {\n    \"a\": 1\n  },\n  \"last\": [\n    1\n  ]\n}\n");
}

TEST_F(AgySetup, ToolServerEntries) {
  fs::create_directories(host.home / ".gemini");
  ASSERT_EQ(adapter.configure(host), std::nullopt);
  struct Case {
    std::string file;
    agy::EntryState state;
  };
  // An entry belongs to Brelk only if its command is the tool path; matching arguments alone leave
  // it Foreign. With the right command, arguments beginning "mcp", "agy" make it Current, even
  // with an extra 3 behind them, and shorter or absent ones make it Older. A "mcpServers" of the
  // wrong type counts as Missing.
  const Case cases[] = {
      {"{}", agy::EntryState::Missing},
      {R"({"mcpServers": []})", agy::EntryState::Missing},
      {R"({"mcpServers": {"brelk": {"command": ")" + tool() + R"(", "args": ["mcp", "agy", 3]}}})",
       agy::EntryState::Current},
      {R"({"mcpServers": {"brelk": {"command": ")" + tool() + R"(", "args": ["mcp"]}}})", agy::EntryState::Older},
      {R"({"mcpServers": {"brelk": {"command": ")" + tool() + R"("}}})", agy::EntryState::Older},
      {R"({"mcpServers": {"brelk": {"command": "/usr/bin/other", "args": ["mcp", "agy"]}}})",
       agy::EntryState::Foreign},
      {R"({"mcpServers": {"brelk": {"args": ["mcp", "agy"]}}})", agy::EntryState::Foreign},
  };
  for (const auto& c : cases) {
    write(mcp(), c.file);
    auto state = agy::entry(host);
    ASSERT_TRUE(state) << c.file;
    EXPECT_EQ(*state, c.state) << c.file;
  }
  // A root that is not an object is an error, unlike the wrong inner type above.
  write(mcp(), "[1]");
  EXPECT_EQ(agy::entry(host).error(), "Brelk cannot read " + mcp().string() + ".");
  EXPECT_EQ(adapter.status(host), Status::trouble("Brelk cannot read " + mcp().string() + "."));

  write(mcp(), R"({"mcpServers": {"brelk": {"command": ")" + tool() + R"(", "args": ["mcp"]}}})");
  EXPECT_EQ(adapter.status(host),
            Status::trouble("The brelk tool server is an older entry. Configure replaces it."));
  runner->calls.clear();
  EXPECT_EQ(adapter.configure(host), std::nullopt);
  // One add replaces the older entry, with no remove before it.
  EXPECT_EQ(runner->calls.size(), 1u);
  EXPECT_EQ(adapter.status(host), Status::ready());

  write(mcp(), "{}");
  EXPECT_EQ(adapter.status(host), Status::trouble("The brelk tool server is missing."));
}

TEST_F(AgySetup, AForeignEntryIsLeftAlone) {
  fs::create_directories(host.home / ".gemini");
  std::string foreign = R"({"mcpServers": {"brelk": {"command": "/usr/bin/other"}}})";
  write(mcp(), foreign);
  // Hooks and entry are both wrong here, and the hooks are reported first.
  EXPECT_EQ(adapter.status(host), Status::trouble("Brelk's hooks are missing from hooks.json."));
  EXPECT_EQ(adapter.configure(host), "Another entry named brelk exists.");
  // The entry is checked before anything is written, so a refusal leaves no half-made setup.
  EXPECT_FALSE(fs::exists(hooks()));
  EXPECT_TRUE(runner->calls.empty());

  // Hooks written by hand, skill linked: the entry is what is wrong.
  write(hooks(), "{\"brelk\": " + brelk_hooks() + "}");
  ASSERT_EQ(setup::link_skill(host, agy::skill(host)), std::nullopt);
  EXPECT_EQ(adapter.status(host), Status::trouble("Another entry named brelk exists."));
  EXPECT_EQ(adapter.unconfigure(host), std::nullopt);
  // The remove command would delete the other program's entry by name, so it is not run. Brelk's
  // own hooks and skill link still go.
  EXPECT_TRUE(runner->calls.empty());
  EXPECT_EQ(read(mcp()), foreign);
  EXPECT_EQ(Json::parse(read(hooks()))->to_pretty(), "{}\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(agy::skill(host))));
}

TEST_F(AgySetup, FailuresOfTheAgyCommand) {
  fs::create_directories(host.home / ".gemini");
  // The message takes the first line of stderr without its carriage return, then the first line of
  // stdout if stderr is empty, then a fixed text.
  runner->answer = Output{"out line\n", "first problem\r\nsecond\n", 1};
  EXPECT_EQ(adapter.configure(host), "agy mcp add failed: first problem");
  // The command runs before the hooks are written, so its failure leaves none.
  EXPECT_FALSE(fs::exists(hooks()));
  runner->answer = Output{"only stdout\nmore", "", 2};
  EXPECT_EQ(adapter.configure(host), "agy mcp add failed: only stdout");
  runner->answer = Output{"", "", 1};
  EXPECT_EQ(adapter.configure(host), "agy mcp add failed: no message");
  runner->answer = Output{"", "", std::nullopt};  // ended by a signal
  EXPECT_EQ(adapter.configure(host), "agy mcp add failed: no message");
  host.runner = nullptr;
  EXPECT_EQ(adapter.configure(host), "Brelk has no way to run commands.");
}

TEST_F(AgySetup, StatusRowsInOrder) {
  fs::create_directories(host.home / ".gemini");
  // Only the skill: the hooks are reported, not "not set up".
  ASSERT_EQ(setup::link_skill(host, agy::skill(host)), std::nullopt);
  EXPECT_EQ(adapter.status(host), Status::trouble("Brelk's hooks are missing from hooks.json."));
  ASSERT_EQ(adapter.configure(host), std::nullopt);
  fs::remove(agy::skill(host));
  EXPECT_EQ(adapter.status(host), Status::trouble("The Brelk skill is missing from " +
                                                  agy::skill(host).parent_path().string() + "."));
  // The skill link is still missing here, yet the unreadable hooks file is what gets reported, so
  // it ranks higher.
  write(hooks(), "[]");
  EXPECT_EQ(adapter.status(host), Status::trouble("Brelk cannot read " + hooks().string() + "."));
}

TEST_F(AgySetup, UnconfigureOfNothing) {
  // Having nothing to remove is a success, and no folder is created on the way.
  EXPECT_EQ(adapter.unconfigure(host), std::nullopt);
  EXPECT_TRUE(runner->calls.empty());
  EXPECT_FALSE(fs::exists(host.home / ".gemini"));
}
