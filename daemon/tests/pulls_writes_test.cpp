// GitHub writes through the real daemon and the fake gh: resolving and reopening a GitHub review
// thread, GitHub's refusals, a failure that ends every queued write, and a reply whose outcome
// is unknown until a later read of its thread settles it.
#include <time.h>

#include "daemon/pulls/threads.hpp"
#include "daemon/pulls/write.hpp"
#include "daemon/tests/pulls_fixture.hpp"

namespace brelk::e2e {
namespace {

// The head is "work" because start() gives this answer to the pr list call with --head=work, and
// detail_with() renames the branch of the recorded detail to the same name, so both answers
// describe one pull request.
std::string list_answer() {
  return R"([{"number":7,"title":"Add the demo","state":"OPEN","head":"work","base":"main","mergeable":"MERGEABLE",)"
         R"("merge_state":"CLEAN","comments":0,"checks":[],"created":"2030-01-01T00:00:00Z",)"
         R"("updated":"2030-01-02T00:00:00Z","reviews":[]}])";
}

// Writes a time in the form GitHub's createdAt has here, such as 2030-01-01T00:00:05Z. It lets a
// test date a comment relative to the clock instead of with a fixed text.
std::string utc(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // The result takes 20 characters and a terminating zero for a four-digit year, so 32 is enough.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The arguments go into the JSON as they are, without escaping, so a body with a quote or a
// backslash would break the answer. The id must have at least five characters: substr(5) drops the
// prefix, so PRRC_kwDOAAAAC1 gives a URL ending in discussion_rkwDOAAAAC1, and a shorter id would
// throw.
std::string comment_node(const std::string& id, const std::string& login, const std::string& body,
                         const std::string& at) {
  return R"({"id":")" + id + R"(","author":{"__typename":"User","login":")" + login + R"("},"body":")" + body +
         R"(","createdAt":")" + at + R"(","url":"https://github.com/octo/demo/pull/7#discussion_r)" + id.substr(5) +
         "\"}";
}

// A review thread of src/loader.cpp with its comments.
std::string thread_node(const std::string& id, bool resolved, const std::vector<std::string>& comments) {
  std::string nodes;
  // The comma is chosen before the append, so the first comment gets none and the list has no
  // trailing comma, which JSON would refuse.
  for (const auto& c : comments) nodes += (nodes.empty() ? "" : ",") + c;
  // totalCount is the number of comments passed in, so a thread built here always claims to be
  // complete. The \n in the raw string stays a backslash and an n, which JSON then reads as a line
  // break in the diff hunk.
  return R"({"id":")" + id + R"(","isResolved":)" + (resolved ? "true" : "false") +
         R"(,"isOutdated":false,"path":"src/loader.cpp","line":2,"originalLine":2,"startLine":null,)"
         R"("originalStartLine":null,"diffSide":"RIGHT","subjectType":"LINE","comments":{"totalCount":)" +
         std::to_string(comments.size()) + R"(,"nodes":[)" + nodes + R"(]},"root":{"nodes":[{"diffHunk":"@@ -1,1 +1,2 @@\n a\n+b\n"}]}})";
}

// The recorded detail of octo/demo#7 with these review threads; `total` is GitHub's count of them.
std::string detail_with(const std::vector<std::string>& threads, std::size_t total) {
  // `total` is passed apart from the list so that a test can make the two disagree. A count of 1
  // with one thread is a complete read, where a missing thread is really gone; a count of 500 with
  // one thread leaves open what became of the missing one.
  std::string text = read_file(fs::path(BRELK_SOURCE_DIR) / "daemon/pulls/tests/fixtures/detail_full.json");
  // The 9 is the length of "feature/w". The loop ends because "work" does not contain the searched
  // text, so each pass leaves one occurrence fewer.
  for (auto at = text.find("feature/w"); at != std::string::npos; at = text.find("feature/w")) text.replace(at, 9, "work");
  std::string nodes;
  for (const auto& t : threads) nodes += (nodes.empty() ? "" : ",") + t;
  // The recorded text is cut at its reviewThreads key and everything after that is dropped. The
  // added tail closes the node list, reviewThreads itself and the four objects around it, so the
  // fixture must keep that key at this depth and behind whatever else the daemon needs.
  return text.substr(0, text.find("\"reviewThreads\"")) + R"("reviewThreads":{"totalCount":)" + std::to_string(total) +
         R"(,"nodes":[)" + nodes + "]}}}}}";
}

// These are GitHub's ids for the threads. The daemon's requests and events use its own row ids
// instead, and thread_of() translates from one to the other.
const std::string kT1 = "PRRT_kwDOAAAAT1";
const std::string kT2 = "PRRT_kwDOAAAAT2";

// Each test begins with start(), directly or through unsure_reply(), since the helpers need the
// project, the pull request and the thread rows it brings in. Tests then change an answer by its
// name with set() and check the daemon's replies, its database and the recorded gh calls.
struct PullsWrites : PullsTest {
  // The daemon's row id of octo/demo#7 as text, empty until start() has found the row.
  std::string pull_id;

  // A project on the checkout of octo/demo#7, whose detail brought the review threads T1 and T2.
  // The writes and the one-thread reads are told apart by what gh reads on its standard input.
  void start() {
    fake_gh();
    // "unresolveReviewThread" contains "resolveReviewThread", so the pattern of the next answer
    // matches a reopening too. The narrower pattern is therefore registered first, and the broad
    // "api graphql *" comes after all those on standard input.
    answer("STDIN:*unresolveReviewThread*", "unresolve", R"({"data":{"unresolveReviewThread":{"thread":{"isResolved":false}}}})");
    answer("STDIN:*resolveReviewThread*", "resolve", R"({"data":{"resolveReviewThread":{"thread":{"isResolved":true}}}})");
    // An empty object names no posted comment. A test that leaves this answer in place, as
    // unsure_reply() does, gets a write whose outcome cannot be read.
    answer("STDIN:*addPullRequestReviewThreadReply*", "reply", "{}");
    answer("STDIN:*node(id: $id)*", "thread", "{}");
    answer("pr list *--head=work *", "list", list_answer());
    const std::string at = "2024-03-01T16:00:00Z";
    answer("api graphql *", "detail",
           detail_with({thread_node(kT1, false, {comment_node("PRRC_kwDOAAAAC1", "rev", "nit", at)}),
                        thread_node(kT2, false, {comment_node("PRRC_kwDOAAAAC2", "rev", "and here", at)})},
                       2));
    const fs::path r = repo();
    fs::create_directories(r / "src");
    std::ofstream(r / "src/loader.cpp") << "a\nb\n";
    open(r, "branch");
    // The daemon finds the pull request in its own time after the project is opened, so its row is
    // polled for up to 30 seconds.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (pull_id.empty() && std::chrono::steady_clock::now() < end) {
      pull_id = sql(db(), "select id from pull_request where key = 'octo/demo#7'");
      if (pull_id.empty()) std::this_thread::sleep_for(200ms);
    }
    ASSERT_FALSE(pull_id.empty()) << call_list() << daemon->log();
    json::Value b = json::Value::object();
    b["project"] = project;
    b["pull"] = pull_id;
    ASSERT_TRUE(w->ask("pull.refresh", b).contains("ok"));
    // The answer to the refresh does not mean that the detail has been stored. T2 is the last
    // thread in that detail, so its row is what the wait looks for.
    ASSERT_TRUE(until([&] { return !thread_of(kT2).empty(); })) << call_list() << daemon->log();
  }
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(100ms);
    }
    // One last look after the deadline, so that a condition which came true during the final sleep
    // still counts. With a limit of zero this is the only look.
    return done();
  }
  // Gives an empty string when the daemon holds no such thread, which the tests use to see that a
  // thread has come or gone.
  std::string thread_of(const std::string& remote) {
    return sql(db(), "select id from thread where remote_id = '" + remote + "'");
  }
  // The thread must already be stored: std::stoull throws on the empty string that thread_of()
  // gives for an unknown one.
  json::Value on_thread(const std::string& remote) {
    json::Value b = json::Value::object();
    b["project"] = project;
    b["thread"] = std::stoull(thread_of(remote));
    return b;
  }
  // The calls that ran a write or a one-thread read (their body on standard input).
  std::vector<int> input_calls() const {
    // The indexes keep the order of the calls, so the tests can take the first as the earliest
    // write and the last as the latest call with a body.
    std::vector<int> out;
    for (int n = 0; n < calls(); ++n) {
      const auto args = argv_of(n);
      if (std::find(args.begin(), args.end(), "--input") != args.end()) out.push_back(n);
    }
    return out;
  }
  std::string unsure_reply();
  // Folds a reply into one word to compare: "ok" without an "err", else its code, or "error" when
  // a refusal carries no code.
  static std::string code_of(const json::Value& reply) {
    if (!reply.contains("err")) return "ok";
    return reply.value("code", "error");
  }
};

TEST_F(PullsWrites, ResolveAndReopenEachRunOneWriteWithTheLibrarysBodyThenMoveTheThread) {
  start();
  const std::string t1 = thread_of(kT1);
  // The reads that follow each write see what GitHub then holds.
  auto detail_of = [&](bool resolved) {
    const std::string at = "2024-03-01T16:00:00Z";
    set("detail", detail_with({thread_node(kT1, resolved, {comment_node("PRRC_kwDOAAAAC1", "rev", "nit", at)}),
                               thread_node(kT2, false, {comment_node("PRRC_kwDOAAAAC2", "rev", "and here", at)})},
                              2));
  };
  // Set before the write is asked for. With the old detail in place, a read following the write
  // would report the thread as still open and could undo the state checked below.
  detail_of(true);
  // Drops the events of start(), so that those matched below belong to this write.
  w->events.clear();
  auto resolved = w->ask("thread.resolve", on_thread(kT1), 30s);
  ASSERT_EQ(code_of(resolved), "ok") << resolved.dump() << daemon->log();
  EXPECT_EQ(sql(db(), "select state from thread where id = " + t1), "resolved");
  auto writes = input_calls();
  ASSERT_EQ(writes.size(), 1u) << call_list();
  // The expected body comes from the library's own write_input(), so the test holds the daemon to
  // sending exactly that body and does not repeat the query text here.
  EXPECT_EQ(read_file(call(writes[0]) / "stdin"), *pulls::write::write_input(pulls::write::Resolve{kT1}));
  EXPECT_EQ(argv_of(writes[0]), pulls::write::write_argv());
  // The window saw the thread writing while GitHub had it, then resolved and no longer writing.
  const auto writing = [&](const json::Value& e) {
    for (const auto& t : e.at("threads"))
      if (std::to_string(t.value("id", 0)) == t1 && t.value("writing", false)) return true;
    return false;
  };
  EXPECT_TRUE(w->event("threads.changed", writing, 1s)) << daemon->log();
  EXPECT_TRUE(w->event("threads.changed", [&](const json::Value& e) {
    for (const auto& t : e.at("threads"))
      if (std::to_string(t.value("id", 0)) == t1 && t.value("state", "") == "resolved" && !t.value("writing", false))
        return true;
    return false;
  })) << daemon->log();

  detail_of(false);
  auto reopened = w->ask("thread.reopen", on_thread(kT1), 30s);
  ASSERT_EQ(code_of(reopened), "ok") << reopened.dump() << daemon->log();
  EXPECT_TRUE(w->event("threads.changed", writing, 1s)) << daemon->log();
  // Reopening gives the turn back to "you", as the only comment of the thread is the reviewer's.
  EXPECT_EQ(sql(db(), "select state || ',' || turn from thread where id = " + t1), "open,you");
  writes = input_calls();
  ASSERT_EQ(writes.size(), 2u) << call_list();
  EXPECT_EQ(read_file(call(writes[1]) / "stdin"), *pulls::write::write_input(pulls::write::Unresolve{kT1}));
}

// A complete read that no longer holds T2 deletes it with its comment, and the window is told
// which thread and comment went.
TEST_F(PullsWrites, AThreadGitHubNoLongerHoldsIsGoneForTheWindowToo) {
  start();
  const std::string t2 = thread_of(kT2);
  // Both ids are read before the refresh, because the rows they come from are deleted by it.
  const std::string c2 = sql(db(), "select id from comment where thread = " + t2);
  ASSERT_FALSE(c2.empty());
  set("detail", detail_with({thread_node(kT1, false, {comment_node("PRRC_kwDOAAAAC1", "rev", "nit", "2024-03-01T16:00:00Z")})},
                            1));
  w->events.clear();
  json::Value b = json::Value::object();
  b["project"] = project;
  b["pull"] = pull_id;
  ASSERT_TRUE(w->ask("pull.refresh", b).contains("ok"));
  // The refresh waits out the spacing of reads of one pull request (15 s after the last).
  auto gone = w->event("threads.changed", [&](const json::Value& e) { return !e["gone"]["threads"].empty(); }, 40s);
  ASSERT_TRUE(gone) << call_list() << daemon->log();
  // The whole array is compared, so the event must name T2 alone and T1 must not be reported as
  // gone.
  EXPECT_EQ((*gone)["gone"]["threads"], json::Value::array({std::stoll(t2)}));
  EXPECT_EQ((*gone)["gone"]["comments"], json::Value::array({std::stoll(c2)}));
  EXPECT_EQ(thread_of(kT2), "");
  EXPECT_FALSE(thread_of(kT1).empty());
}

TEST_F(PullsWrites, RefusalsOfGitHubAnswerWithTheirCodeAndMarkTheThread) {
  start();
  // What the fake gh prints on standard output and on standard error, and the code the daemon must
  // make of it. The first case has an error type and a message on standard error; the second has
  // neither, so "locked" can only come from the message in the JSON.
  struct Case {
    std::string out;
    std::string err;
    std::string code;
  };
  const std::vector<Case> cases = {
      {R"({"data":null,"errors":[{"type":"FORBIDDEN","message":"Resource not accessible by integration"}]})",
       "GraphQL: Resource not accessible by integration\n", "forbidden"},
      {R"({"data":null,"errors":[{"message":"Pull request is locked and cannot be changed"}]})", "", "locked"},
  };
  const std::string t1 = thread_of(kT1);
  // The cases run on the same thread one after the other, so a refused write must leave it open
  // and ready to take the next one.
  for (const auto& c : cases) {
    set("resolve", c.out, 1, c.err);
    auto r = w->ask("thread.resolve", on_thread(kT1), 30s);
    EXPECT_EQ(r.value("err", ""), "GitHub did not take the write") << r.dump();
    EXPECT_EQ(code_of(r), c.code) << r.dump();
    // The second round expects "open,locked", so a new refusal replaces the "forbidden" that the
    // first one left in sync_error.
    EXPECT_EQ(sql(db(), "select state || ',' || sync_error from thread where id = " + t1), "open," + c.code);
  }
}

TEST_F(PullsWrites, AnOfflineWriteEndsEveryQueuedWriteInOrderWithoutRunningThem) {
  start();
  set("resolve", "", 1, "error connecting to api.github.com\n");
  // Slows the failing answer down, so that the second request is queued while the first is still
  // with gh.
  std::ofstream(fake() / "answers/resolve.sleep") << "2";
  const int before = static_cast<int>(input_calls().size());
  // The requests are sent as raw messages with ids of their own, because ask() waits for its reply
  // and the second would then start only after the first had ended.
  json::Value one = on_thread(kT1);
  one["req"] = "thread.resolve";
  one["id"] = 901;
  json::Value two = on_thread(kT2);
  two["req"] = "thread.resolve";
  two["id"] = 902;
  ASSERT_TRUE(w->app->send(control(json::dump(one))));
  ASSERT_TRUE(w->app->send(control(json::dump(two))));
  std::vector<json::Value> replies;
  // Events may arrive between the replies, so only messages with "re" are kept. The loop gives up
  // after 40 messages, or when nothing comes for 20 seconds.
  for (int k = 0; k < 40 && replies.size() < 2; ++k) {
    auto v = w->read_one(20s);
    if (!v) break;
    if (v->contains("re")) replies.push_back(*v);
  }
  ASSERT_EQ(replies.size(), 2u) << daemon->log();
  EXPECT_EQ(replies[0].at("re"), 901);
  EXPECT_EQ(replies[1].at("re"), 902);
  for (const auto& r : replies) {
    EXPECT_EQ(r.value("err", ""), "GitHub did not take the write") << r.dump();
    EXPECT_EQ(code_of(r), "offline") << r.dump();
  }
  // Only the first ran gh.
  EXPECT_EQ(static_cast<int>(input_calls().size()), before + 1) << call_list();
  // T2 carries the error too, although its write never reached gh.
  EXPECT_EQ(sql(db(), "select group_concat(sync_error, ',') from thread where remote_id in ('" + kT1 + "', '" + kT2 +
                          "') order by id"),
            "offline,offline");
}

TEST_F(PullsWrites, ASentGitHubDraftIsPostedAndTheThreadWaitsForTheReviewer) {
  start();
  const std::string t1 = thread_of(kT1);
  EXPECT_EQ(sql(db(), "select turn from thread where id = " + t1), "you");
  set("reply", R"({"data":{"addPullRequestReviewThreadReply":{"comment":{"id":"PRRC_kwDOAAAAC5",)"
               R"("author":{"__typename":"User","login":"me"},"url":"https://github.com/octo/demo/pull/7#discussion_r5",)"
               R"("createdAt":"2030-01-01T00:00:05Z"}}}})");
  // The reads after the write find the reply on GitHub.
  const std::string at = "2024-03-01T16:00:00Z";
  set("detail", detail_with({thread_node(kT1, false, {comment_node("PRRC_kwDOAAAAC1", "rev", "nit", at),
                                                      comment_node("PRRC_kwDOAAAAC5", "me", "fixed as asked",
                                                                   "2030-01-01T00:00:05Z")}),
                             thread_node(kT2, false, {comment_node("PRRC_kwDOAAAAC2", "rev", "and here", at)})},
                            2));
  json::Value c = json::Value::object();
  c["project"] = project;
  c["thread"] = std::stoull(t1);
  c["body"] = "fixed as asked";
  c["token"] = "0123456789abcdef0123456789abcdee";
  c["visibility"] = "github";
  ASSERT_EQ(code_of(w->ask("comment.create", c)), "ok");
  const std::string draft = sql(db(), "select id from comment where thread = " + t1 + " and pending = 1");
  ASSERT_FALSE(draft.empty());
  auto sent = w->ask("thread.send", json::Value{{"project", project}});
  ASSERT_EQ(code_of(sent), "ok") << sent.dump();
  EXPECT_EQ(sent["ok"].value("github", 0), 1) << sent.dump();
  // The "ok" of thread.send only says that one reply was taken for GitHub. The posting happens
  // afterwards, and the draft stops being pending once it is done.
  ASSERT_TRUE(until([&] { return sql(db(), "select pending from comment where id = " + draft) == "0"; }))
      << call_list() << daemon->log();
  // 1893456005 is 2030-01-01T00:00:05Z, the createdAt in GitHub's answer, so the draft takes over
  // GitHub's time. Without coalesce a null sync_error would make the whole joined text null.
  EXPECT_EQ(sql(db(), "select remote_id || ',' || remote_author || ',' || created_at || ',' || coalesce(sync_error, '-') "
                      "from comment where id = " + draft),
            "PRRC_kwDOAAAAC5,me,1893456005,-");
  // The newest comment is now our own, so the turn passes from "you" to the reviewer.
  EXPECT_EQ(sql(db(), "select turn from thread where id = " + t1), "reviewer");
  const auto inputs = input_calls();
  ASSERT_EQ(inputs.size(), 1u) << call_list();
  EXPECT_EQ(read_file(call(inputs[0]) / "stdin"),
            *pulls::write::write_input(pulls::write::Reply{kT1, "fixed as asked"}));
}

// A reply to T1 sent while the next detail no longer returns T1 among more threads than it
// reads: only a read of the thread itself can tell whether the reply reached GitHub. The reply's
// answer cannot be read. Gives the draft's id once the write ended "unknown".
std::string PullsWrites::unsure_reply() {
  start();
  // A failed ASSERT in start() returns from start() only, so this stops the helper from going on
  // without a project or threads.
  if (HasFatalFailure()) return "";
  json::Value c = json::Value::object();
  c["project"] = project;
  c["thread"] = std::stoull(thread_of(kT1));
  c["body"] = "done in the next commit";
  c["token"] = "0123456789abcdef0123456789abcdef";
  c["visibility"] = "github";
  auto made = w->ask("comment.create", c);
  EXPECT_EQ(code_of(made), "ok") << made.dump();
  const std::string draft = sql(db(), "select id from comment where body = 'done in the next commit'");
  set("detail", detail_with({thread_node(kT2, false, {comment_node("PRRC_kwDOAAAAC2", "rev", "and here",
                                                                    "2024-03-01T16:00:00Z")})},
                            500));
  set("thread", R"({"data":{"node":{"__typename":"PullRequestReviewThread","id":")" + kT1 +
                    R"(","isResolved":false,"isOutdated":false,"comments":{"totalCount":2,"nodes":[)" +
                    comment_node("PRRC_kwDOAAAAC1", "rev", "nit", "2024-03-01T16:00:00Z") + "," +
                    comment_node("PRRC_kwDOAAAAC9", "me", "done in the next commit", utc(std::time(nullptr) + 1)) +
                    "]}}}}");

  // Both read answers are set before the send, because the daemon may read as soon as the write
  // has ended. The thread answer holds the reply under the id ending in C9, dated by the present
  // clock.
  auto sent = w->ask("thread.send", json::Value{{"project", project}});
  EXPECT_EQ(code_of(sent), "ok") << sent.dump();
  EXPECT_EQ(sent["ok"].value("github", 0), 1) << sent.dump();
  // The reply's answer cannot be read: GitHub may or may not have it.
  if (!until([&] { return sql(db(), "select sync_error from comment where id = " + draft) == "unknown"; })) {
    // ASSERT macros need a function that returns void, so the failure is added by hand and the
    // empty id tells the caller to stop.
    ADD_FAILURE() << call_list() << daemon->log();
    return "";
  }
  // An unsure reply stays pending: it is neither published nor dropped until a read shows what
  // GitHub holds.
  EXPECT_EQ(sql(db(), "select pending from comment where id = " + draft), "1");
  return draft;
}

TEST_F(PullsWrites, ASentReplyWhoseAnswerCannotBeReadIsSettledByAReadOfItsThread) {
  const std::string draft = unsure_reply();
  ASSERT_FALSE(draft.empty());
  // A detail read follows at once (within its spacing), then the read of the thread, whose
  // merge finds the reply on GitHub and publishes the draft.
  ASSERT_TRUE(until([&] { return sql(db(), "select pending from comment where id = " + draft) == "0"; }, 45s))
      << call_list() << daemon->log();
  // This id appears only in the answer to the thread read, so the draft can have got it from
  // nowhere else.
  EXPECT_EQ(sql(db(), "select remote_id from comment where id = " + draft), "PRRC_kwDOAAAAC9");
  // The comment found on GitHub must be merged into the draft's row; a second row with the same
  // remote id would show the reply twice.
  EXPECT_EQ(sql(db(), "select count(*) from comment where remote_id = 'PRRC_kwDOAAAAC9'"), "1");
  const auto inputs = input_calls();
  // At least two, not exactly two, as the thread may be read more than once. The first call must
  // be the reply and the last a read of the thread.
  ASSERT_GE(inputs.size(), 2u) << call_list();
  EXPECT_EQ(read_file(call(inputs.back()) / "stdin"), *pulls::detail::thread_input(kT1));
  EXPECT_EQ(read_file(call(inputs.front()) / "stdin"),
            *pulls::write::write_input(pulls::write::Reply{kT1, "done in the next commit"}));
}

TEST_F(PullsWrites, AThreadReadRefusedForTheRateLimitPausesTheReadsAndLeavesTheReplyUnsure) {
  // The write has already ended as unknown here, and the refusal set below has to be in place
  // before the daemon reads the thread.
  const std::string draft = unsure_reply();
  ASSERT_FALSE(draft.empty());
  set("thread", "", 1, "HTTP 403: API rate limit exceeded for user ID 1\n");
  ASSERT_TRUE(daemon->wait_log("a thread read failed with the class rate-limit", 45s)) << call_list() << daemon->log();
  // The failed read proves nothing about the reply, so the draft keeps "unknown" and does not take
  // over the error of the read.
  EXPECT_EQ(sql(db(), "select pending || ',' || sync_error from comment where id = " + draft), "1,unknown");
  // Every read of GitHub waits now, a refresh the window asks for too.
  const int before = calls();
  json::Value b = json::Value::object();
  b["project"] = project;
  b["pull"] = pull_id;
  // The request itself is still accepted with "ok"; the pause shows only in the absence of new gh
  // calls.
  ASSERT_TRUE(w->ask("pull.refresh", b).contains("ok"));
  std::this_thread::sleep_for(2s);
  // Compares the count of all gh calls, not only those with a body on standard input, so a list or
  // detail read would be noticed too.
  EXPECT_EQ(calls(), before) << call_list();
}

}  // namespace
}  // namespace brelk::e2e
