// The checkouts of the pull requests through the real daemon: an attach call that comes before
// the remotes of the checkouts are known, with no window connected; the avatar cache kept from
// an earlier run and the limits of "avatar.get".
#include <sys/stat.h>

#include "daemon/pulls/avatar.hpp"
#include "daemon/tests/pulls_fixture.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/text.hpp"
#include "protocol/tool_messages.hpp"

namespace brelk::e2e {
namespace {

struct PullsCheckouts : PullsTest {
  void SetUp() override {
    PullsTest::SetUp();
    fake_gh();
    answer("pr list *", "list", "[]");
  }
  void restart() {
    w.reset();
    daemon->terminate();
    ASSERT_TRUE(daemon->wait_exit());
    daemon.reset();
  }
  Peer agent_call(const std::string& url) {
    ToolCall c;
    c.tool = "attach_pull_request";
    c.arguments = json::Value{{"url", url}};
    c.caller.start = StartWire{root.string(), root.string()};
    Peer p = connect_to(daemon->agent_sock());
    EXPECT_TRUE(p.send(hello_frame()));
    EXPECT_TRUE(p.send(AgentRequest{c}.to_frame()));
    EXPECT_TRUE(p.read());
    return p;
  }
};

// The daemon starts with no window; the call reaches it before the first pass has read the
// folder's remotes, waits for them (or for its 8 s), and is answered with the row written.
TEST_F(PullsCheckouts, ACallBeforeTheRemotesAreKnownIsAnsweredWithoutAWindow) {
  open(repo(), "branch");
  restart();
  daemon.emplace(install, home.path);
  Peer p = agent_call("https://github.com/octo/demo/pull/9");
  const auto start = std::chrono::steady_clock::now();
  auto answer = p.read(12s);
  ASSERT_TRUE(answer) << daemon->log();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  auto read = ToolAnswer::from_body(answer->body);
  ASSERT_TRUE(read) << answer->body;
  const auto* r = std::get_if<ToolResult>(&read->form);
  ASSERT_TRUE(r && !r->is_error) << (r ? r->text : "a failure") << daemon->log();
  EXPECT_EQ(sql(db(), "select key, source from pull_request"), "octo/demo#9|call");
  // The folder's remotes came long before the call's 8 s ran out.
  EXPECT_EQ(daemon->log().find("goes on without all remotes"), std::string::npos);
}

std::string png(const std::string& tail) { return std::string("\x89PNG\r\n\x1a\n", 8) + tail; }

TEST_F(PullsCheckouts, PicturesOfAnEarlierRunAreServedAndItsPartFilesGo) {
  open(repo(), "branch");
  const std::string url = "https://avatars.githubusercontent.com/u/42?s=64&v=4";
  // A detail an earlier run stored names the picture of one login.
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &conn), SQLITE_OK);
  sqlite3_busy_timeout(conn, 5000);
  sqlite3_create_function(
      conn, "octet_length", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
      [](sqlite3_context* ctx, int, sqlite3_value** argv) {
        if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
        sqlite3_result_int(ctx, sqlite3_value_bytes(argv[0]));
      },
      nullptr, nullptr);
  const std::string insert =
      "insert into pull_detail (key, node, body, fetched_at) values ('octo/demo#1', 'PR_1', "
      "'{\"avatars\": {\"Octo\": \"https://avatars.githubusercontent.com/u/42?v=4\"}}', 1)";
  EXPECT_EQ(sqlite3_exec(conn, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(conn);
  sqlite3_close(conn);
  restart();
  const fs::path folder = home.path / ".local/share/com.quenor.brelk/avatars";
  fs::create_directories(folder);
  std::ofstream(folder / pulls::avatar::file_name(url)) << png("fresh");
  std::ofstream(folder / (pulls::avatar::hash_name(url) + ".part")) << "half";
  daemon.emplace(install, home.path);
  w.emplace(install, daemon->ui_sock());

  auto got = w->ask("avatar.get", json::Value{{"logins", json::Value::array({"octo", "OCTO", "nobody"})}});
  ASSERT_TRUE(got.contains("ok")) << got.dump() << daemon->log();
  const auto& list = got["ok"]["avatars"];
  ASSERT_EQ(list.size(), 2u) << got.dump();
  EXPECT_EQ(list[0]["login"], "octo");
  EXPECT_EQ(list[1]["login"], "OCTO");
  EXPECT_EQ(list[0]["mime"], "image/png");
  EXPECT_EQ(list[0]["data"], text::base64(png("fresh")));
  EXPECT_FALSE(fs::exists(folder / (pulls::avatar::hash_name(url) + ".part")));
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The request's limits: 32 logins of at most 256 bytes each.
  std::vector<std::string> many(32, "x");
  EXPECT_TRUE(w->ask("avatar.get", json::Value{{"logins", json::Value(many)}}).contains("ok"));
  many.push_back("x");
  auto too_many = w->ask("avatar.get", json::Value{{"logins", json::Value(many)}});
  EXPECT_EQ(too_many.value("code", ""), "too-many") << too_many.dump();
  EXPECT_EQ(too_many.value("err", ""), "too many logins");
  EXPECT_TRUE(w->ask("avatar.get", json::Value{{"logins", json::Value::array({std::string(256, 'a')})}}).contains("ok"));
  for (const std::string& bad : {std::string(257, 'a'), std::string()}) {
    auto refused = w->ask("avatar.get", json::Value{{"logins", json::Value::array({"octo", bad})}});
    EXPECT_EQ(refused.value("code", ""), "too-long") << refused.dump();
    EXPECT_EQ(refused.value("err", ""), "a login is empty or too long");
  }
}

}  // namespace
}  // namespace brelk::e2e
