// The harness rows from the real adapters, the launch and id rules, and the install actions'
// failures.
#include "app/install/install.hpp"

#include "app/tests/link_fixture.hpp"
#include "protocol/control_install.hpp"

namespace brelk::app::link {
namespace {

using install::InstallError;

// The keys of a compact JSON object text in the order written (values of these rows hold no
// nested objects).
std::vector<std::string> keys_in_order(const std::string& object_text) {
  std::vector<std::string> keys;
  auto parsed = json::parse(object_text);
  EXPECT_TRUE(parsed && parsed->is_object());
  std::vector<std::pair<std::size_t, std::string>> at;
  for (auto& [k, v] : parsed->items()) at.emplace_back(object_text.find("\"" + k + "\":"), k);
  std::sort(at.begin(), at.end());
  for (auto& [pos, k] : at) keys.push_back(k);
  return keys;
}

TEST(HarnessList, RowsInRegistryOrderWithTheirKeysInDeclaredOrder) {
  auto rows = install::list();
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  EXPECT_THAT(ids, ElementsAre("claude", "codex", "opencode", "agy"));
  const std::vector<std::string> declared{"id", "name", "short_name", "icon", "prompt_argument", "launch", "prompt_flag"};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    auto keys = keys_in_order(record::to_text(r));
    std::vector<std::string> expected;
    for (const auto& k : declared) {
      if (std::find(keys.begin(), keys.end(), k) != keys.end()) expected.push_back(k);
    }
    EXPECT_EQ(keys, expected);
    EXPECT_FALSE(r.name.empty());
    EXPECT_FALSE(r.prompt_argument && r.prompt_flag) << "a prompt is a flag's value or an argument";
  }
  // Claude Code starts as its bare command name with the prompt as an argument: no optional key.
  const auto& claude = rows[0];
  EXPECT_EQ(record::to_text(claude), fmt::format(R"({{"id":"claude","name":"{}","short_name":"{}","icon":{},"prompt_argument":true}})",
                                                 claude.name, claude.short_name, json::dump(json::Value(claude.icon))));
  EXPECT_EQ(json::parse(install::list_text())->size(), 4u);
}

TEST(HarnessList, LaunchOfDropsTheConversationIdAndItsOption) {
  auto id = harness::ConversationId::make("c1");
  ASSERT_TRUE(id);
  struct Case {
    std::vector<std::string> words;
    bool with_id;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {{"claude", "--session-id", "c1", "hi"}, true, {"claude", "hi"}},
      {{"tool", "c1"}, true, {"tool"}},                       // the word before is no option
      {{"c1", "x"}, true, {"x"}},                             // first: nothing before it
      {{"tool", "-s", "c1", "c1"}, true, {"tool", "c1"}},     // only the first match
      {{"tool", "--session-id", "c1"}, false, {"tool", "--session-id", "c1"}},
  };
  for (const auto& c : cases) {
    harness::Command command{c.words, c.with_id ? std::optional(*id) : std::nullopt};
    EXPECT_EQ(install::launch_of(command), c.expected) << json::dump(json::Value(c.words));
  }
}

TEST(HarnessOf, IdsOfOneTo64PrintableCharacters) {
  const std::string e_acute = "\xc3\xa9";
  std::string long_letters;
  for (int i = 0; i < 32; ++i) long_letters += e_acute;  // 64 bytes
  struct Case {
    std::string id;
    bool ok;
  };
  const std::vector<Case> cases{{"claude", true},          {long_letters, true},
                                {std::string(64, 'a'), true}, {std::string(65, 'a'), false},
                                {"", false},               {"a\tb", false},
                                {"a\xc2\x85" "b", false},  {"a\x7f", false},
                                {"\xff", false}};
  for (const auto& c : cases) {
    auto got = install::harness_of(c.id);
    EXPECT_EQ(got.has_value(), c.ok) << json::dump(json::Value(std::string(c.id.size(), '.'))) << " " << c.id.size();
    if (!got) {
      EXPECT_EQ(got.error().to_json(), R"({"code":"error","reason":"the id of the harness is not valid"})");
    }
  }
}

TEST(InstallError, OnlyTheConnectionTextsAreNotConnected) {
  struct Case {
    ThreadError failure;
    std::string json;
  };
  const std::vector<Case> cases{
      {ThreadError::own(std::string(kNoConnection)),
       R"({"code":"not-connected","reason":"the window app has no connection to the background process"})"},
      {ThreadError::own(std::string(kClosed)),
       R"({"code":"not-connected","reason":"the connection to the background process closed"})"},
      {ThreadError::own(std::string(kClosed) + ": Broken pipe"),
       R"({"code":"not-connected","reason":"the connection to the background process closed: Broken pipe"})"},
      {ThreadError::own(std::string(kNoAnswer)), R"({"code":"error","reason":"the background process did not answer"})"},
      {ThreadError::own("the harness is busy"), R"({"code":"error","reason":"the harness is busy"})"},
      {ThreadError{control::ErrorCode::not_found, std::string(kNoConnection)},
       R"({"code":"not-found","reason":"the window app has no connection to the background process"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(install::install_error(c.failure).to_json(), c.json);
}

TEST_F(LinkTest, InstallActionsAskTheDaemonAndSayWhenItIsNotConnected) {
  start();
  auto request = codec::Request::of<control::Name::InstallAdd>(control::req::InstallAdd{"codex"});
  auto offline = install::act(*link_, request);
  ASSERT_FALSE(offline);
  EXPECT_TRUE(offline.error().not_connected);
  welcome(1);
  ASSERT_TRUE(events_->wait_for(R"(state {"state":"connected","build":"same"})"));
  requests(1, 2);
  auto added = async([&] { return install::act(*link_, request); });
  auto sent = requests(1, 3);
  EXPECT_EQ(sent[2].text, fmt::format(R"({{"id":{},"req":"install.add","harness":"codex"}})", sent[2].id));
  reply(control::Reply::err(sent[2].id, "the harness refuses"));
  auto refused = added.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_json(), R"({"code":"error","reason":"the harness refuses"})");
}

}  // namespace
}  // namespace brelk::app::link
