// The checkouts of the pull requests through the real daemon: an attach call that comes before
// the remotes of the checkouts are known, with no window connected; the avatar cache kept from
// an earlier run and the limits of "avatar.get".
#include <sys/stat.h>

#include <algorithm>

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
  // A detail an earlier run stored names the picture of one login.
  void seed_detail() {
    exec_beside(db(),
                "insert into pull_detail (key, node, body, fetched_at) values ('octo/demo#1', 'PR_1', "
                "'{\"avatars\": {\"Octo\": \"https://avatars.githubusercontent.com/u/42?v=4\"}}', 1)");
  }
  fs::path avatars() const { return home.path / ".local/share/com.quenor.brelk/avatars"; }
  Peer agent_call(const std::string& url) {
    ToolCall c;
    c.tool = "attach_pull_request";
    c.arguments = json::Value{{"url", url}};
    c.caller.start = StartWire{root.string(), root.string()};
    fs::current_path(root);  // the caller works where it says it started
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

// A repository found inside a folder that is no repository itself has a live branch of its own:
// its pull requests are read for the branch checked out there, and again for a new one.
TEST_F(PullsCheckouts, ARepositoryFoundInsideAFolderIsReadForItsCheckedOutBranch) {
  answer("pr list *--head=work *", "work", "[]");
  answer("pr list *--head=next *", "next", "[]");
  const fs::path top = work.path / "top";
  fs::create_directories(top);
  repo();
  fs::rename(work.path / "demo", top / "demo");
  open(top, "no-git");
  ASSERT_GE(wait_args(0, "pr", "list"), 0) << daemon->log();
  auto heads = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < calls(); ++i) {
      for (const auto& a : argv_of(i))
        if (a.starts_with("--head=")) out.push_back(a);
    }
    return out;
  };
  EXPECT_EQ(heads(), std::vector<std::string>{"--head=work"});
  const int before = calls();
  git_in(top / "demo", "checkout -q -b next");
  bool read = false;
  for (int i = 0; i < 300 && !read; ++i) {
    const auto h = heads();
    read = std::find(h.begin(), h.end(), "--head=next") != h.end();
    if (!read) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(read) << before << daemon->log();
}

// A detail read names the pictures of the people of the pull request: the windows hear of the
// logins the cache learned.
TEST_F(PullsCheckouts, ADetailReadTeachesTheCacheThePicturesItNames) {
  set("list", R"([{"number":7,"title":"Add the demo","state":"OPEN","head":"work","base":"main",)"
              R"("mergeable":"MERGEABLE","merge_state":"CLEAN","comments":0,"checks":[],)"
              R"("created":"2030-01-01T00:00:00Z","updated":"2030-01-02T00:00:00Z","reviews":[]}])");
  std::string detail = read_file(fs::path(BRELK_SOURCE_DIR) / "daemon/pulls/tests/fixtures/detail_full.json");
  for (auto at = detail.find("feature/w"); at != std::string::npos; at = detail.find("feature/w")) {
    detail.replace(at, 9, "work");
  }
  answer("api graphql *", "detail", detail);
  open(repo(), "branch");
  std::string id;
  for (int i = 0; i < 150 && id.empty(); ++i) {
    auto l = w->ask("pull.list", json::Value{{"project", project}});
    if (l.contains("ok") && !l["ok"]["folders"].empty() && !l["ok"]["folders"][0]["pulls"].empty()) {
      id = l["ok"]["folders"][0]["pulls"][0].value("id", "");
    } else {
      std::this_thread::sleep_for(200ms);
    }
  }
  ASSERT_FALSE(id.empty()) << daemon->log();
  ASSERT_TRUE(w->ask("pull.refresh", json::Value{{"pull", id}, {"project", project}}).contains("ok"));
  auto told = w->event("avatars.changed", [](const json::Value&) { return true; }, 30s);
  ASSERT_TRUE(told) << daemon->log();
  std::vector<std::string> logins = (*told)["logins"];
  // The detail names "Octo-Cat": the cache keeps logins in lower case.
  EXPECT_NE(std::find(logins.begin(), logins.end(), "octo-cat"), logins.end()) << told->dump();
  EXPECT_TRUE(std::is_sorted(logins.begin(), logins.end())) << told->dump();
}

std::string png(const std::string& tail) { return std::string("\x89PNG\r\n\x1a\n", 8) + tail; }

TEST_F(PullsCheckouts, PicturesOfAnEarlierRunAreServedAndItsPartFilesGo) {
  open(repo(), "branch");
  const std::string url = "https://avatars.githubusercontent.com/u/42?s=64&v=4";
  seed_detail();
  restart();
  const fs::path folder = avatars();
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

// A picture the cache lacks is fetched with curl (here the stand-in of tests/fixtures/curl), the
// windows hear of it, and the next request serves it.
TEST_F(PullsCheckouts, AMissingPictureIsFetchedAnnouncedAndThenServed) {
  open(repo(), "branch");
  seed_detail();
  restart();
  ::setenv("BRELK_CURL", (std::string(BRELK_SOURCE_DIR) + "/tests/fixtures/curl/curl").c_str(), 1);
  daemon.emplace(install, home.path);
  ::unsetenv("BRELK_CURL");
  w.emplace(install, daemon->ui_sock());
  auto first = w->ask("avatar.get", json::Value{{"logins", json::Value::array({"octo"})}});
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_TRUE(first["ok"]["avatars"].empty());
  auto told = w->event("avatars.changed", [](const json::Value&) { return true; }, 20s);
  ASSERT_TRUE(told) << daemon->log();
  EXPECT_EQ((*told)["logins"], json::Value::array({"octo"}));
  auto got = w->ask("avatar.get", json::Value{{"logins", json::Value::array({"Octo"})}});
  ASSERT_EQ(got["ok"]["avatars"].size(), 1u) << got.dump();
  EXPECT_EQ(got["ok"]["avatars"][0]["login"], "Octo");
  EXPECT_EQ(got["ok"]["avatars"][0]["data"], text::base64(png(std::string("\0\0\0\rIHDR42", 10))));
  EXPECT_EQ(read_file(daemon->data() / "gh/curl-calls"), "https://avatars.githubusercontent.com/u/42?s=64&v=4\n");
}

}  // namespace
}  // namespace brelk::e2e
