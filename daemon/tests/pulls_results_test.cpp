// What the daemon makes of the pull requests that gh finds: the rows, "pull.changed", the list the
// window shows, and the window's requests on a row.
#include "daemon/tests/pulls_fixture.hpp"

namespace brelk::e2e {
namespace {

// One pull request of the branch "work" as the list read shapes it.
std::string found(const std::string& state, const std::string& extra = "") {
  return R"([{"number":7,"title":"Add the demo","state":")" + state +
         R"(","head":"work","base":"main","mergeable":"MERGEABLE","merge_state":"CLEAN","comments":2,)"
         R"("checks":["SUCCESS","FAILURE","QUEUED"],"created":"2030-01-01T00:00:00Z",)"
         R"("updated":"2030-01-02T00:00:00Z","reviews":[{"login":"Mona","state":"APPROVED"}])" +
         extra + "}]";
}

struct PullsResults : PullsTest {
  // A project on a GitHub checkout whose branch has the pull request octo/demo#7.
  void start(const std::string& state = "OPEN", const std::string& extra = "") {
    fake_gh();
    answer("pr list *--head=work *", "list", found(state, extra));
    open(repo(), "branch");
  }
  // Waits until the project lists a pull request (the remotes read announces the project too).
  bool listed_row(std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto l = list();
      if (l.contains("ok") && !l["ok"]["folders"].empty() && !l["ok"]["folders"][0]["pulls"].empty()) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  bool changed(std::chrono::milliseconds limit = 20s) {
    return w->event("pull.changed", [&](const json::Value& e) { return e.at("project") == project; }, limit)
        .has_value();
  }
  json::Value list() {
    json::Value b = json::Value::object();
    b["project"] = project;
    return w->ask("pull.list", b);
  }
  // The one pull request of the project's folder.
  json::Value pull() {
    auto l = list();
    EXPECT_TRUE(l.contains("ok")) << l.dump();
    const auto& folders = l["ok"]["folders"];
    EXPECT_EQ(folders.size(), 1u) << l.dump();
    EXPECT_EQ(folders[0]["pulls"].size(), 1u) << l.dump();
    if (folders.size() != 1 || folders[0]["pulls"].size() != 1) return json::Value::object();
    return folders[0]["pulls"][0];
  }
  json::Value ask_pull(const std::string& req, const std::string& id, bool with_project = false) {
    json::Value b = json::Value::object();
    b["pull"] = id;
    if (with_project) b["project"] = project;
    return w->ask(req, b);
  }
  std::string code_of(const json::Value& reply) {
    if (!reply.contains("err")) return "";
    return reply.value("code", "error");
  }
  // Another read of the branch, after which the daemon has applied it.
  void read_again(const std::string& id) {
    const int before = calls();
    auto r = ask_pull("pull.refresh", id, true);
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    ASSERT_GE(wait_args(before, "pr", "list"), 0) << daemon->log();
    std::this_thread::sleep_for(700ms);
  }
};

TEST_F(PullsResults, AnOpenPullRequestOfTheBranchBecomesARowThatEveryWindowHearsOf) {
  start();
  ASSERT_TRUE(changed()) << daemon->log();
  ASSERT_TRUE(listed_row()) << call_list() << daemon->log();
  const auto p = pull();
  EXPECT_EQ(p.value("key", ""), "octo/demo#7");
  EXPECT_EQ(p.value("url", ""), "https://github.com/octo/demo/pull/7");
  EXPECT_EQ(p.value("number", 0), 7);
  EXPECT_EQ(p.value("repo", ""), "octo/demo");
  EXPECT_EQ(p.value("source", ""), "observed");
  EXPECT_EQ(p.value("state", ""), "open");
  EXPECT_EQ(p.value("title", ""), "Add the demo");
  EXPECT_EQ(p.value("head", ""), "work");
  EXPECT_EQ(p.value("base", ""), "main");
  EXPECT_FALSE(p.value("other_branch", true));
  EXPECT_EQ(p["checks"].value("total", 0), 3);
  EXPECT_EQ(p["checks"].value("failing", 0), 1);
  EXPECT_EQ(p["checks"].value("pending", 0), 1);
  EXPECT_EQ(p.value("comments", 0), 2);
  EXPECT_EQ(p.value("merge", ""), "clean");
  ASSERT_EQ(p["reviewers"].size(), 1u) << p.dump();
  EXPECT_FALSE(p.contains("problem")) << p.dump();
  EXPECT_TRUE(p.contains("seen_at"));
  EXPECT_EQ(sql(db(), "select source, state, title from pull_request"),
            "observed|open|Add the demo");

  // The same answer again writes nothing.
  const std::string rev = sql(db(), "select rev from pull_request");
  read_again(p.value("id", ""));
  EXPECT_EQ(sql(db(), "select rev from pull_request"), rev);
}

TEST_F(PullsResults, ALaterReadMovesTheStateAndABranchCheckoutChangeShowsOtherBranch) {
  start();
  ASSERT_TRUE(changed()) << daemon->log();
  ASSERT_TRUE(listed_row()) << call_list() << daemon->log();
  const std::string id = pull().value("id", "");
  struct Case {
    std::string gh, wire;
  };
  for (const Case& c : {Case{"MERGED", "merged"}, Case{"CLOSED", "closed"}, Case{"OPEN", "open"}}) {
    set("list", found(c.gh, R"(,"merged":"2030-01-03T00:00:00Z","closed":"2030-01-03T00:00:00Z")"));
    read_again(id);
    const auto p = pull();
    EXPECT_EQ(p.value("state", ""), c.wire) << p.dump();
    // Merge state and reviewers belong to live pull requests only.
    EXPECT_EQ(p.contains("merge"), c.wire == "open") << p.dump();
  }
  sh("git -C '" + root.string() + "' checkout -q main");
  ASSERT_TRUE(w->event("folder.state", [&](const json::Value& e) {
    return e.value("folder", "") == folder && e.at("state").value("name", "") == "main";
  })) << daemon->log();
  EXPECT_TRUE(pull().value("other_branch", false));
}

TEST_F(PullsResults, DetachAttachAndRefreshTakeOnlyIdsOfTheirRows) {
  start();
  ASSERT_TRUE(changed()) << daemon->log();
  ASSERT_TRUE(listed_row()) << call_list() << daemon->log();
  const std::string id = pull().value("id", "");
  for (const std::string bad : {"", "+", "-", "12a", " 1", "99999999999999999999", "42"}) {
    EXPECT_EQ(code_of(ask_pull("pull.detach", bad)), "not-found") << "'" << bad << "'";
    EXPECT_EQ(code_of(ask_pull("pull.attach", bad)), "not-found") << "'" << bad << "'";
    EXPECT_EQ(code_of(ask_pull("pull.refresh", bad, true)), "not-found") << "'" << bad << "'";
    EXPECT_EQ(code_of(ask_pull("pull.detail", bad, true)), "not-found") << "'" << bad << "'";
  }
  // A row of another project is not found through that one.
  const fs::path second = work.path / "second";
  fs::create_directories(second);
  json::Value open_second = json::Value::object();
  open_second["path"] = fs::canonical(second).string();
  auto opened = w->ask("project.open", open_second);
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  json::Value other = json::Value::object();
  other["pull"] = id;
  other["project"] = opened["ok"]["opened"]["id"];
  EXPECT_EQ(code_of(w->ask("pull.refresh", other)), "not-found");
  other["project"] = 999;
  EXPECT_EQ(code_of(w->ask("pull.refresh", other)), "error");

  // Attaching a row that is attached finds nothing to attach.
  EXPECT_EQ(code_of(ask_pull("pull.attach", id)), "not-found");
  auto detached = ask_pull("pull.detach", "+" + id);
  ASSERT_TRUE(detached.contains("ok") && detached["ok"].is_null()) << detached.dump();
  ASSERT_TRUE(changed());
  EXPECT_EQ(code_of(ask_pull("pull.detach", id)), "not-found");
  auto l = list();
  EXPECT_EQ(l["ok"]["folders"][0]["pulls"].size(), 0u) << l.dump();
  // A detached row is not observed again by the next read of its branch.
  read_again(id);
  EXPECT_EQ(list()["ok"]["folders"][0]["pulls"].size(), 0u);

  auto attached = ask_pull("pull.attach", id);
  ASSERT_TRUE(attached.contains("ok")) << attached.dump();
  EXPECT_EQ(attached["ok"].value("id", ""), id);
  EXPECT_EQ(attached["ok"].value("state", ""), "open");
  EXPECT_EQ(pull().value("id", ""), id);
}

// The recorded detail answer of octo/demo#7, on the branch the checkout is on.
std::string detail_answer() {
  std::string text = read_file(fs::path(BRELK_SOURCE_DIR) / "daemon/pulls/tests/fixtures/detail_full.json");
  for (auto at = text.find("feature/w"); at != std::string::npos; at = text.find("feature/w")) {
    text.replace(at, 9, "work");
  }
  return text;
}

TEST_F(PullsResults, AnOpenPullRequestGetsItsDetailReadStoredAndAnnounced) {
  fake_gh();
  answer("pr list *--head=work *", "list", found("OPEN"));
  answer("api graphql *", "detail", detail_answer());
  open(repo(), "branch");
  ASSERT_TRUE(listed_row()) << call_list() << daemon->log();
  // A new row's detail is read once a refresh asks for it (or the next list read does).
  ASSERT_TRUE(ask_pull("pull.refresh", pull().value("id", ""), true).contains("ok"));
  auto changed_detail = w->event("pull.detail.changed", [&](const json::Value& e) { return e.at("project") == project; }, 30s);
  ASSERT_TRUE(changed_detail) << call_list() << daemon->log();
  const std::string id = pull().value("id", "");
  EXPECT_EQ(changed_detail->value("pull", ""), id);
  // The detail read is the GraphQL call that names the pull request's number.
  bool read = false;
  for (int n = 0; n < calls(); ++n) {
    const auto args = argv_of(n);
    if (args.size() < 2 || args[0] != "api" || std::find(args.begin(), args.end(), "number=7") == args.end()) continue;
    read = std::find(args.begin(), args.end(), "owner=octo") != args.end() &&
           std::find(args.begin(), args.end(), "name=demo") != args.end();
  }
  EXPECT_TRUE(read) << call_list();

  json::Value b = json::Value::object();
  b["project"] = project;
  b["pull"] = id;
  b["cached"] = true;
  const int before = calls();
  auto d = w->ask("pull.detail", b);
  ASSERT_TRUE(d.contains("ok")) << d.dump();
  EXPECT_EQ(d["ok"].value("pull", ""), id);
  EXPECT_EQ(d["ok"].value("viewer", ""), "me");
  EXPECT_GT(d["ok"].value("fetched_at", 0), 0) << d.dump();
  EXPECT_NE(d["ok"].value("description", "").find("Fixes the loader."), std::string::npos) << d.dump();
  EXPECT_FALSE(d["ok"].contains("problem")) << d.dump();
  EXPECT_EQ(sql(db(), "select count(*) from pull_detail where key = 'octo/demo#7'"), "1");
  // A cached detail asks for no read.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(calls(), before);
}

// Replaces the first `from` of `text` with `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(PullsResults, ReviewThreadsOfADetailBecomeThreadRowsOnTheCheckoutAndDetachRetiresThem) {
  fake_gh();
  answer("pr list *--head=work *", "list", found("OPEN"));
  answer("api graphql *", "detail", detail_answer());
  const fs::path r = repo();
  // The thread's one snippet line "c" stands on line 3 of the checked-out file, not GitHub's 12.
  fs::create_directories(r / "src");
  std::ofstream(r / "src/loader.cpp") << "x\ny\nc\n";
  open(r, "branch");
  ASSERT_TRUE(listed_row()) << call_list() << daemon->log();
  const std::string id = pull().value("id", "");
  ASSERT_TRUE(ask_pull("pull.refresh", id, true).contains("ok"));
  auto threads = w->event("threads.changed", [&](const json::Value& e) { return e.at("project") == project; }, 30s);
  ASSERT_TRUE(threads) << call_list() << daemon->log();
  ASSERT_TRUE(w->event("pull.detail.changed", [&](const json::Value& e) { return e.at("project") == project; }, 10s));
  // On the pull request's own branch the thread stands where GitHub has it.
  EXPECT_EQ(sql(db(), "select path, line, state, side from thread where remote_id = 'PRRT_1'"), "src/loader.cpp|12|open|right");
  // On another branch the folder's file worker places it by its text.
  sh("git -C '" + r.string() + "' checkout -q main");
  ASSERT_TRUE(w->event("folder.state", [&](const json::Value& e) {
    return e.value("folder", "") == folder && e.at("state").value("name", "") == "main";
  })) << daemon->log();
  const std::string placed = "select path, line, state, side from thread where remote_id = 'PRRT_1'";
  ASSERT_TRUE(ask_pull("pull.refresh", id, true).contains("ok"));
  for (const auto end = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < end && sql(db(), placed) != "src/loader.cpp|3|open|right";) {
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(sql(db(), placed), "src/loader.cpp|3|open|right") << call_list() << daemon->log();
  EXPECT_EQ(sql(db(), "select group_concat(body, ',') from (select c.body from comment c join thread t on t.id = c.thread "
                      "where t.remote_id = 'PRRT_1' order by c.id)"),
            "nit,fixed");
  // The conversation holds the pull request's comments and reviews in time order (a comment
  // without a readable time sorts first; a review with an empty body is no comment).
  EXPECT_EQ(sql(db(), "select count(*) from thread where kind = 'pull' and origin = 'github'"), "1");
  EXPECT_EQ(sql(db(), "select group_concat(v, ',') from (select coalesce(c.verdict, '-') v from comment c join thread t "
                      "on t.id = c.thread where t.kind = 'pull' order by c.created_at, c.id)"),
            "-,-,approved");

  // A later read edits a comment and resolves the thread; the rows follow, nothing is doubled.
  std::string later = replaced(detail_answer(), R"("body":"fixed")",
                               R"("body":"fixed now","lastEditedAt":"2024-03-01T19:00:00Z")");
  later = replaced(later, R"("id":"PRRT_1","isResolved":false)", R"("id":"PRRT_1","isResolved":true)");
  set("detail", later);
  ASSERT_TRUE(ask_pull("pull.refresh", id, true).contains("ok"));
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end &&
         sql(db(), "select state from thread where remote_id = 'PRRT_1'") != "resolved") {
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(sql(db(), "select state from thread where remote_id = 'PRRT_1'"), "resolved") << call_list() << daemon->log();
  EXPECT_EQ(sql(db(), "select group_concat(body, ',') from (select c.body from comment c join thread t on t.id = c.thread "
                      "where t.remote_id = 'PRRT_1' order by c.id)"),
            "nit,fixed now");
  const std::string gh_threads = sql(db(), "select count(*) from thread where origin = 'github'");

  // Detached, the pull request's GitHub threads go, and the windows hear of it.
  w->events.clear();
  ASSERT_TRUE(ask_pull("pull.detach", id).contains("ok"));
  EXPECT_TRUE(w->event("threads.changed", [&](const json::Value& e) { return e.at("project") == project; }, 10s))
      << daemon->log();
  EXPECT_NE(gh_threads, "0");
  EXPECT_EQ(sql(db(), "select count(*) from thread where origin = 'github'"), "0");
  EXPECT_EQ(sql(db(), "select count(*) from comment"), "0");
}

TEST_F(PullsResults, AFailedDetailReadShowsItsProblemAndWaitsOutItsBackOff) {
  start();
  ASSERT_TRUE(changed()) << daemon->log();
  ASSERT_TRUE(listed_row()) << call_list() << daemon->log();
  ASSERT_TRUE(ask_pull("pull.refresh", pull().value("id", ""), true).contains("ok"));
  // The fake has no answer for the detail query: the read fails with the class "error".
  ASSERT_TRUE(daemon->wait_log("a detail read failed with the class error", 20s)) << daemon->log();
  const std::string id = pull().value("id", "");
  json::Value b = json::Value::object();
  b["project"] = project;
  b["pull"] = id;
  b["cached"] = true;
  auto d = w->ask("pull.detail", b);
  ASSERT_TRUE(d.contains("ok")) << d.dump();
  EXPECT_EQ(d["ok"].value("problem", ""), "error") << d.dump();
  EXPECT_FALSE(d["ok"].contains("fetched_at"));
  // No read of the detail starts again before its back-off ends.
  const int before = calls();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(wait_args(before, "api", "graphql", 10ms), -1);
}

TEST_F(PullsResults, ADetailAnswerOverItsCapGoesSmallThenShowsTooLarge) {
  fake_gh();
  answer("pr list *--head=work *", "list", found("OPEN"));
  // More than the 16 MiB a detail read may write, for the full and the small query alike.
  answer("api graphql *number=7*", "detail", std::string(17 * 1024 * 1024, ' '));
  open(repo(), "branch");
  ASSERT_TRUE(listed_row()) << call_list() << daemon->log();
  const std::string id = pull().value("id", "");
  ASSERT_TRUE(ask_pull("pull.refresh", id, true).contains("ok"));
  auto changed_detail = w->event("pull.detail.changed", [&](const json::Value& e) { return e.at("project") == project; }, 60s);
  ASSERT_TRUE(changed_detail) << call_list() << daemon->log();
  json::Value b = json::Value::object();
  b["project"] = project;
  b["pull"] = id;
  b["cached"] = true;
  auto d = w->ask("pull.detail", b);
  EXPECT_EQ(d["ok"].value("problem", ""), "too-large") << d.dump();
  EXPECT_EQ(sql(db(), "select count(*) from pull_detail"), "0");
  // Two reads: the full query, then the small one.
  int reads = 0;
  for (int n = 0; n < calls(); ++n) {
    const auto args = argv_of(n);
    if (std::find(args.begin(), args.end(), "number=7") != args.end()) ++reads;
  }
  EXPECT_EQ(reads, 2) << call_list();
}

TEST_F(PullsResults, AFailedReadShowsItsClassOnTheRowUntilTheNextSuccess) {
  start();
  ASSERT_TRUE(changed()) << daemon->log();
  ASSERT_TRUE(listed_row()) << call_list() << daemon->log();
  const std::string id = pull().value("id", "");
  set("list", "", 1, "HTTP 403: API rate limit exceeded for user\n");
  read_again(id);
  ASSERT_TRUE(daemon->wait_log("a gh job failed with the class rate-limit", 10s)) << daemon->log();
  EXPECT_TRUE(changed());
  EXPECT_EQ(pull().value("problem", ""), "rate-limit");
  // The stored status stays as the last success left it.
  EXPECT_EQ(pull().value("state", ""), "open");
}

TEST_F(PullsResults, ListOfAProjectWithoutPullRequestsAndOfAnUnknownProject) {
  fake_gh();
  answer("pr list *--head=work *", "list", "[]");
  open(repo(), "branch");
  ASSERT_TRUE(wait_call(0)) << daemon->log();
  std::this_thread::sleep_for(500ms);
  auto l = list();
  ASSERT_TRUE(l.contains("ok")) << l.dump();
  ASSERT_EQ(l["ok"]["folders"].size(), 1u);
  EXPECT_EQ(l["ok"]["folders"][0].value("folder", ""), folder);
  EXPECT_FALSE(l["ok"]["folders"][0].contains("repo"));
  EXPECT_EQ(l["ok"]["folders"][0]["pulls"].size(), 0u);
  json::Value b = json::Value::object();
  b["project"] = 999;
  auto unknown = w->ask("pull.list", b);
  EXPECT_EQ(code_of(unknown), "not-found") << unknown.dump();
}

}  // namespace
}  // namespace brelk::e2e

namespace brelk::e2e {
namespace {

TEST_F(PullsResults, ACommentOnThePullRequestGoesToItsConversationOnceAndNotOnADetachedRow) {
  start();
  ASSERT_TRUE(changed()) << daemon->log();
  ASSERT_TRUE(listed_row()) << call_list() << daemon->log();
  const std::string id = pull().value("id", "");
  json::Value b = json::Value::object();
  b["project"] = project;
  b["pull"] = id;
  b["body"] = "Looks good to me";
  b["token"] = "0123456789abcdef0123456789abcdef";
  b["visibility"] = "local";
  auto first = w->ask("pull.comment", b);
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(first["ok"].value("body", ""), "Looks good to me");
  auto event = w->event("threads.changed", [&](const json::Value& e) { return e.at("project") == project; });
  ASSERT_TRUE(event) << [&] {
    std::string seen;
    for (const auto& e : w->events) seen += e.dump().substr(0, 200) + "\n";
    return seen;
  }() << daemon->log();
  // The same token finds the comment the first request made.
  auto again = w->ask("pull.comment", b);
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["id"], first["ok"]["id"]);
  EXPECT_EQ(sql(db(), "select kind, origin, count(*) from thread"), "pull|github|1");
  EXPECT_EQ(sql(db(), "select count(*) from comment"), "1");

  b["token"] = "short";
  EXPECT_FALSE(w->ask("pull.comment", b).contains("ok"));
  b["token"] = "fedcba9876543210fedcba9876543210";
  ASSERT_TRUE(ask_pull("pull.detach", id).contains("ok"));
  EXPECT_EQ(code_of(w->ask("pull.comment", b)), "read-only");
}

}  // namespace
}  // namespace brelk::e2e

namespace brelk::e2e {
namespace {

// Rows written into state.db beside the daemon, as an older run would have left them.
struct PullsSeeded : PullsResults {
  void seed(const std::string& values) { seed_pulls(db(), values); }
  // 50 closed rows octo/demo#100 to #149, added in that order.
  void seed_full(bool detached) {
    seed(std::string("added_at, detached_at, rev) with recursive n(i) as (select 100 union all select i + 1 from n where i < 149) "
                     "select c.project, c.id, 'octo/demo#' || i, 'https://github.com/octo/demo/pull/' || i, 'you', 'closed', i, ") +
         (detached ? "1000" : "null") + ", 1 from n, folder c");
  }
  // The project's checkout reads its branch again, and the daemon has applied the answer.
  void focus_and_read() {
    const int before = calls();
    json::Value on = json::Value::object();
    on["on"] = true;
    ASSERT_TRUE(w->ask("window.focus", on).contains("ok"));
    ASSERT_GE(wait_args(before, "pr", "list"), 0) << call_list() << daemon->log();
    std::this_thread::sleep_for(700ms);
  }
  void begin() {
    fake_gh();
    answer("pr list *--head=work *", "list", "[]");
    open(repo(), "branch");
    ASSERT_GE(wait_args(0, "pr", "list"), 0) << daemon->log();
    std::this_thread::sleep_for(500ms);
  }
};

TEST_F(PullsSeeded, AtTheRowLimitAnObservationReplacesTheOldestDetachedRow) {
  begin();
  seed_full(true);
  set("list", found("OPEN"));
  focus_and_read();
  EXPECT_EQ(sql(db(), "select count(*) from pull_request"), "50");
  EXPECT_EQ(sql(db(), "select count(*) from pull_request where key = 'octo/demo#7' and detached_at is null"), "1");
  EXPECT_EQ(sql(db(), "select count(*) from pull_request where key = 'octo/demo#100'"), "0");
}

TEST_F(PullsSeeded, AtTheRowLimitWithNoDetachedRowTheObservationAddsNone) {
  begin();
  seed_full(false);
  set("list", found("OPEN"));
  focus_and_read();
  EXPECT_TRUE(daemon->wait_log("a project holds the limit of pull request rows: the observation adds none", 10s))
      << daemon->log();
  EXPECT_EQ(sql(db(), "select count(*) from pull_request where key = 'octo/demo#7'"), "0");
}

TEST_F(PullsSeeded, ARowOfUnknownStateAndCountsOutOfRangeShowAsTheWindowCanRead) {
  begin();
  seed("title, head, base, checks_total, checks_failing, checks_pending, comments, seen_at, added_at, rev) "
       "select project, id, 'octo/demo#9', 'https://github.com/octo/demo/pull/9', 'call', 'unknown', 'T', 'work', "
       "'main', 4294967296, -1, 4294967295, 4294967296, 5, 3, 1 from folder");
  ASSERT_TRUE(listed_row()) << daemon->log();
  const auto p = pull();
  EXPECT_EQ(p.value("state", ""), "unknown");
  EXPECT_EQ(p.value("source", ""), "call");
  EXPECT_EQ(p.value("number", 0), 9);
  for (const char* gone : {"title", "head", "base", "seen_at"}) EXPECT_FALSE(p.contains(gone)) << gone << p.dump();
  ASSERT_TRUE(p.contains("checks")) << p.dump();
  EXPECT_EQ(p["checks"].value("total", 1), 0);
  EXPECT_EQ(p["checks"].value("failing", 1), 0);
  EXPECT_EQ(p["checks"].value("pending", 0), 4294967295u);
  EXPECT_EQ(p.value("comments", 1), 0);
  EXPECT_EQ(p.value("added_at", 0), 3);
}

}  // namespace
}  // namespace brelk::e2e
