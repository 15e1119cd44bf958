// The attach_pull_request tool through run/agent.sock of the real daemon: the checkout it picks,
// the row it writes and the agent texts of its refusals.
#include "daemon/tests/pulls_fixture.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/tool_messages.hpp"

namespace brelk::e2e {
namespace {

// Tests send a tool call as an agent would, over the agent socket, then check the answer, the
// pull_request table and sometimes an event on the window's socket.
struct PullsAttach : PullsTest {
  void SetUp() override {
    PullsTest::SetUp();
    fake_gh();
    // Listing pull requests through gh gives an empty list, so rows in the table come from the
    // tool calls or from what a test seeds.
    answer("pr list *", "list", "[]");
  }
  // Opens a new connection for each call and says hello before the request. An answer that doesn't
  // come or can't be read becomes a failure, which ok() and error_text() both report as a failed
  // test.
  ToolAnswer call(json::Value arguments, const std::string& start) {
    ToolCall c;
    c.tool = "attach_pull_request";
    c.arguments = std::move(arguments);
    c.caller.start = StartWire{start, start};
    // This changes the directory of the whole test process, and it stays changed until the next
    // call.
    fs::current_path(start);  // the caller works where it says it started
    Peer p = connect_to(daemon->agent_sock());
    EXPECT_TRUE(p.send(hello_frame()));
    EXPECT_TRUE(p.send(AgentRequest{c}.to_frame()));
    // The first frame read replies to the hello; the tool's answer is the one after it.
    EXPECT_TRUE(p.read());
    auto answer = p.read(20s);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
    if (!answer) return ToolAnswer::failure("no answer");
    auto read = ToolAnswer::from_body(answer->body);
    EXPECT_TRUE(read) << answer->body;
    return read ? *read : ToolAnswer::failure("unreadable");
  }
  // Without a folder the key is left out altogether, since the daemon records whether one was
  // given.
  json::Value args(const std::string& url, std::optional<std::string> folder = std::nullopt) {
    json::Value a = json::Value::object();
    a["url"] = url;
    if (folder) a["folder"] = *folder;
    return a;
  }
  // The success answer's JSON; fails the test for an error answer.
  json::Value ok(const ToolAnswer& a) {
    // An answer holds either a ToolResult or a failure. A refusal meant for the agent is a
    // ToolResult with is_error set, so both the kind and the flag need checking.
    const auto* r = std::get_if<ToolResult>(&a.form);
    EXPECT_TRUE(r && !r->is_error) << (r ? r->text : "a failure");
    if (!r || r->is_error) return json::Value::object();
    auto v = json::parse(r->text);
    EXPECT_TRUE(v) << r->text;
    return v ? *v : json::Value::object();
  }
  // The name of the project `id` as project.list gives it.
  std::string name_of(const json::Value& id) {
    // The tool's answers and refusals speak of projects by name, while the tests hold ids.
    auto r = w->ask("project.list");
    for (const auto& p : r["ok"]["projects"]) {
      if (p.at("id") == id) return p.value("name", "");
    }
    ADD_FAILURE() << r.dump();
    return "";
  }
  std::string error_text(const ToolAnswer& a) {
    const auto* r = std::get_if<ToolResult>(&a.form);
    EXPECT_TRUE(r && r->is_error) << (r ? r->text : "a failure");
    return r ? r->text : "";
  }
};

TEST_F(PullsAttach, OneCheckoutTakesThePullRequestWithAndWithoutFolder) {
  open(repo(), "branch");
  const std::string name = name_of(project);
  // The capitals are deliberate: the answer keeps the URL as it was sent, but the stored key is
  // the lower-case "octo/demo#12".
  auto first = ok(call(args("https://github.com/Octo/Demo/pull/12"), root.string()));
  EXPECT_EQ(first.value("project", ""), name) << first.dump();
  EXPECT_EQ(first["pull_request"].value("url", ""), "https://github.com/Octo/Demo/pull/12");
  EXPECT_EQ(first["pull_request"].value("number", 0), 12);
  EXPECT_FALSE(first["pull_request"].contains("unchanged"));
  // With a single checkout there is nothing to tell apart, so the answer names no folder.
  EXPECT_FALSE(first["pull_request"].contains("folder"));
  ASSERT_EQ(first["pull_requests"].size(), 1u);
  EXPECT_EQ(sql(db(), "select key, source, folder_given from pull_request"), "octo/demo#12|call|0");
  EXPECT_TRUE(w->event("pull.changed", [&](const json::Value& e) { return e.at("project") == project; }));

  auto given = ok(call(args("https://github.com/octo/demo/pull/13", root.string()), root.string()));
  EXPECT_EQ(given["pull_requests"].size(), 2u);
  // Naming the only possible folder changes nothing about the choice, yet the row remembers that
  // it was given.
  EXPECT_EQ(sql(db(), "select folder_given from pull_request where key = 'octo/demo#13'"), "1");

  // Again: the project tracks it already and nothing changes.
  auto again = ok(call(args("https://github.com/octo/demo/pull/12"), root.string()));
  // This URL is in lower case and the first was not; both lead to the same key, so no third row
  // appears.
  EXPECT_TRUE(again["pull_request"].value("unchanged", false)) << again.dump();
  EXPECT_EQ(sql(db(), "select count(*) from pull_request"), "2");
}

TEST_F(PullsAttach, RefusalsNameWhatTheAgentCanDoNext) {
  open(repo(), "branch");
  // The refusal names the repository asked for and the ones that the project does have.
  EXPECT_EQ(error_text(call(args("https://github.com/other/thing/pull/1"), root.string())),
            agent_text::fill("E31", {{"repository", "other/thing"}, {"repositories", "octo/demo"}}));
  // A folder has to match exactly: the right path with a slash at its end is refused, and the text
  // lists the spelling that works.
  EXPECT_EQ(error_text(call(args("https://github.com/octo/demo/pull/1", root.string() + "/"), root.string())),
            agent_text::fill("E44", {{"path", root.string() + "/"}, {"repository", "octo/demo"}, {"folders", root.string()}}));
  EXPECT_EQ(sql(db(), "select count(*) from pull_request"), "0");

  // Another project on another path holds the key.
  ASSERT_TRUE(ok(call(args("https://github.com/octo/demo/pull/5"), root.string())).contains("project"));
  const fs::path other = fs::canonical(repo("other"));
  json::Value b = json::Value::object();
  b["path"] = other.string();
  // Opened by a plain request and not by the fixture's open(), so "project" still means the first
  // one, whose name the refusal has to give.
  auto opened = w->ask("project.open", b);
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  const std::string first_name = name_of(project);
  const auto refused = call(args("https://github.com/octo/demo/pull/5"), other.string());
  EXPECT_EQ(error_text(refused),
            agent_text::fill("E33", {{"pull_request", "octo/demo#5"}, {"project", first_name}}));
  // A pull request belongs to one project at a time, so the refused call has added no second row.
  EXPECT_EQ(sql(db(), "select count(*) from pull_request"), "1");
}

TEST_F(PullsAttach, TwoCheckoutsOfTheRepositoryNeedTheFolderOnceAndKeepTheirChoice) {
  open(repo(), "branch");
  const fs::path second = fs::canonical(repo("demo2"));
  json::Value attach = json::Value::object();
  attach["project"] = project;
  attach["path"] = second.string();
  auto linked = w->ask("project.attach-folder", attach);
  ASSERT_TRUE(linked.contains("ok") && linked["ok"].contains("linked")) << linked.dump();
  // The refusal lists the checkouts in the order in which they joined the project, separated by a
  // comma and a space.
  const std::string folders = root.string() + ", " + second.string();

  // The agent starts inside the first checkout, but that doesn't settle which of the two is meant.
  EXPECT_EQ(error_text(call(args("https://github.com/octo/demo/pull/20"), root.string())),
            agent_text::fill("E43", {{"count", "2"},
                                     {"repository", "octo/demo"},
                                     {"folders", folders},
                                     {"pull_request", "octo/demo#20"}}));
  auto chosen = ok(call(args("https://github.com/octo/demo/pull/20", second.string()), root.string()));
  // Now that there are two checkouts, the answer names the chosen one.
  EXPECT_EQ(chosen["pull_request"].value("folder", ""), second.string()) << chosen.dump();
  EXPECT_EQ(sql(db(), "select folder_given from pull_request"), "1");
  // The row's checkout is the choice from now on.
  auto again = ok(call(args("https://github.com/octo/demo/pull/20"), root.string()));
  EXPECT_TRUE(again["pull_request"].value("unchanged", false)) << again.dump();
  // No folder was given this time, and the call came from the other checkout, so the choice can
  // only come from the row.
  EXPECT_EQ(again["pull_request"].value("folder", ""), second.string());
}

TEST_F(PullsAttach, AProjectAtItsRowLimitTakesNoNewPullRequestButKnowsItsOwn) {
  open(repo(), "branch");
  // The text completes an insert statement. The recursive query counts from 100 to 149, which with
  // the project's single folder makes 50 closed rows, and each number also serves as its added_at,
  // so 149 is the latest.
  seed_pulls(db(), "added_at, rev) with recursive n(i) as (select 100 union all select i + 1 from n where i < 149) "
                   "select c.project, c.id, 'octo/demo#' || i, 'https://github.com/octo/demo/pull/' || i, 'you', "
                   "'closed', i, 1 from n, folder c");
  EXPECT_EQ(error_text(call(args("https://github.com/octo/demo/pull/1"), root.string())), agent_text::fill("E32", {}));
  // Number 120 is among the seeded rows, so the limit doesn't apply: nothing has to be added.
  auto known = ok(call(args("https://github.com/octo/demo/pull/120"), root.string()));
  EXPECT_TRUE(known["pull_request"].value("unchanged", false)) << known.dump();
  // The answer lists the 20 latest and counts the others.
  EXPECT_EQ(known["pull_requests"].size(), 20u);
  // The list runs from older to newer: its 20 entries are 130 to 149, with the latest at index 19.
  // The other 50 - 20 = 30 are only counted.
  EXPECT_EQ(known["pull_requests"][19].value("number", 0), 149);
  EXPECT_EQ(known.value("omitted", 0), 30);
  EXPECT_EQ(sql(db(), "select count(*) from pull_request"), "50");
}

TEST_F(PullsAttach, ARepositoryFoundInsideAFolderIsACheckoutOfItsRemotes) {
  const fs::path top = work.path / "top";
  fs::create_directories(top);
  const fs::path inner = work.path / "demo";
  repo();
  // The repository is made in the work folder and then moved, so that it lies inside a folder that
  // is no repository itself.
  fs::rename(inner, top / "demo");
  open(top, "no-git");
  // The folder's reader finds the repository, then its remotes are read.
  json::Value answer;
  // Calls are refused until the inner repository and its remotes are known, so the call is
  // repeated up to 100 times, 100 ms apart.
  for (int i = 0; i < 100; ++i) {
    auto a = call(args("https://github.com/octo/demo/pull/3"), root.string());
    const auto* r = std::get_if<ToolResult>(&a.form);
    if (r && !r->is_error) {
      answer = ok(a);
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  // If no attempt succeeded, the value is still null and the daemon's log is printed.
  ASSERT_TRUE(answer.is_object()) << daemon->log();
  EXPECT_EQ(answer["pull_request"].value("number", 0), 3);
  EXPECT_EQ(sql(db(), "select key, source from pull_request"), "octo/demo#3|call");
}

}  // namespace
}  // namespace brelk::e2e
