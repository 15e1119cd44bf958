// GitHub writes of the review threads on a real hub with a real state.db: resolve and reopen
// answered by the write's end, a posted reply moving the turn, a global failure answering every
// queued write in order, unsure comments and the writes an earlier run left, and the drafts
// that a send turns into writes.
#include <gtest/gtest.h>

#include "daemon/review/hub/tests/project_rig.hpp"
#include "daemon/review/hub/writes.hpp"
#include "store/tables_pulls.hpp"
#include "store/tables_threads.hpp"

namespace brelk::daemon::threads {
namespace {

namespace fs = std::filesystem;
namespace write = pulls::write;
using namespace std::chrono_literals;

// Fixed, so that the tests can compare the times stored for tried and published comments exactly.
// It counts seconds.
constexpr std::int64_t kNow = 1'700'000'000;

// A hub with its real store, but with the outgoing GitHub calls replaced by stubs. A write that is
// queued stays in st->writes; the test takes it out itself and reports its end through
// gh_write_done, so it decides when a write ends and with what result. Requests for detail reads
// and lifted back-offs are only recorded, in the order they come.
struct Rig : ProjectRig {
  std::vector<std::pair<std::string, bool>> wanted;  // detail wants: key, urgent
  std::vector<std::string> lifted;
  // Row id of the open pull request o/r#1, on which gh_thread puts a thread unless told otherwise.
  std::int64_t pull = 0;

  Rig() : ProjectRig("brelk-writes") {
    HubInit init = begin();
    st->wall = [] { return kNow; };
    // Does nothing, so that the queue can be examined and each write is ended by hand.
    st->gh.pump = [](Hub&) {};
    st->gh.detail_want = [this](Hub&, const std::string& key, bool urgent) { wanted.emplace_back(key, urgent); };
    st->gh.lift_back_off = [this](Hub&, const std::string& key) { lifted.push_back(key); };
    // The plugs must be filled before start, which takes init over.
    plug(init.plugs, nullptr, st);
    start(std::move(init));
    pull = add_pull("o/r#1", "open");
  }
  // The hub reaches `wanted` and `lifted`: it ends before they do.
  ~Rig() { stop(); }

  // Keeps only the messages with "re", the id of the request that they answer; whatever else
  // take() returned is dropped, so notices to the windows do not disturb the counts.
  std::vector<json::Value> replies() {
    std::vector<json::Value> out;
    for (auto& f : take())
      if (f.contains("re")) out.push_back(f);
    return out;
  }
  // Every request names the project.
  std::uint64_t send(const std::string& req, json::Value body) {
    body["project"] = project.value;
    return ProjectRig::send(req, std::move(body));
  }

  // Runs f in a transaction of its own and commits it, for plain reads too. The result is returned
  // by value, because the transaction is gone when the caller looks at it.
  template <class F>
  auto in_tx(F&& f) {
    store::TableTx tx(*hub->store());
    auto out = f(tx);
    EXPECT_TRUE(tx.commit());
    return out;
  }
  // Attaches the row first and then sets its state with a second write in the same transaction.
  // Each pull request gets the same url whatever its key, so tests tell them apart by key or row
  // id.
  std::int64_t add_pull(const std::string& key, const std::string& state) {
    return in_tx([&](store::TableTx& tx) {
      store::NewPull p;
      p.project = project.value;
      p.folder = folder;
      p.key = key;
      p.url = "https://github.com/o/r/pull/1";
      p.source = "you";
      auto a = store::attach_checked(tx, p, 100);
      EXPECT_TRUE(a);
      const auto id = a->row->id;
      store::PullStatus s;
      s.state = state;
      EXPECT_TRUE(store::set_pull_status(tx, id, s, 1));
      return id;
    });
  }
  // A GitHub thread of the pull request; `remote` none: not on GitHub yet.
  std::int64_t gh_thread(std::optional<std::string> remote, const std::string& state = "open",
                         const std::string& turn = "you", std::optional<std::int64_t> on = std::nullopt,
                         const std::string& origin = "github", const std::string& kind = "line") {
    return in_tx([&](store::TableTx& tx) {
      store::NewThread n;
      n.project = project.value;
      n.folder = folder;
      n.path = "a.txt";
      n.state = state;
      n.turn = turn;
      n.gh.origin = origin;
      n.gh.kind = kind;
      // Without `on` the thread lies on the rig's own pull request.
      n.gh.pull = on.value_or(pull);
      n.gh.remote_id = remote;
      auto made = store::insert_thread(tx, n);
      EXPECT_TRUE(made) << made.error().text();
      return made->id;
    });
  }
  // A pending comment meant for GitHub. Without `tried` no write was ever started for it, so a
  // send may queue it; with `tried` it looks like a comment whose write was started at that time
  // and has not ended.
  std::int64_t draft(std::int64_t thread, const std::string& body, std::optional<std::int64_t> tried = std::nullopt) {
    return in_tx([&](store::TableTx& tx) {
      store::NewComment c;
      c.thread = thread;
      c.body = body;
      c.pending = true;
      c.gh.visibility = "github";
      c.gh.tried_at = tried;
      auto made = store::insert_comment(tx, c);
      EXPECT_TRUE(made);
      return made->id;
    });
  }
  // The id must exist: the outer dereference takes the read's result, the inner one the row in it.
  store::ThreadRow thread(std::int64_t id) {
    return in_tx([&](store::TableTx& tx) { return **store::thread(tx, id); });
  }
  // Keeps the optional, so that a test can assert that the row is there.
  std::optional<store::CommentRow> comment(std::int64_t id) {
    return in_tx([&](store::TableTx& tx) { return *store::comment(tx, id); });
  }
  // Builds the job by hand and leaves the queueing to the caller. The target T_1 and the key o/r#1
  // are fixed; a test that uses another pull request sets the key itself. Without `request` the
  // job has no one to answer when it ends.
  WriteJob reply_job(std::int64_t thread, std::int64_t comment, std::optional<std::uint64_t> request = std::nullopt) {
    WriteJob j;
    if (request) j.reply_to = std::pair<std::uint64_t, std::uint64_t>{1, *request};
    j.kind = WriteJob::Kind::comment;
    j.comment = comment;
    j.write = write::Reply{"T_1", "hi"};
    j.key = "o/r#1";
    j.project = project;
    j.thread = thread;
    return j;
  }
};

write::Posted posted() {
  write::Posted p;
  p.id = "C_9";
  p.author.login = "me";
  p.url = "https://github.com/o/r/pull/1#c9";
  // Milliseconds, while the store keeps seconds: 1'600'000'000'123 must arrive as created_at
  // 1'600'000'000.
  p.created = 1'600'000'000'123;
  return p;
}

// The answer to a resolve or reopen is held back until gh_write_done, and the thread's state
// changes only there. Until then the thread stands in threads_writing, which is what turns a
// second request away.
TEST(Writes, ResolveAndReopenAnswerWhenTheirWriteEnds) {
  Rig rig;
  const auto t = rig.gh_thread("T_1");
  const auto asked = rig.send("thread.resolve", json::Value{{"thread", t}});
  EXPECT_TRUE(rig.replies().empty()) << "answered before GitHub did";
  ASSERT_EQ(rig.st->writes.size(), 1u);
  EXPECT_TRUE(rig.st->threads_writing.contains(t));
  auto job = rig.st->writes.front();
  // Stands in for the pump, which would take the job off the queue before running it.
  // threads_writing still holds the thread after this, so the next request meets a running write
  // and not just a queued one.
  rig.st->writes.pop_front();
  ASSERT_TRUE(std::holds_alternative<write::Resolve>(job.write));
  EXPECT_EQ(std::get<write::Resolve>(job.write).thread, "T_1");
  EXPECT_EQ(job.key, "o/r#1");

  // A second resolve while the first runs is refused.
  const auto twice = rig.send("thread.resolve", json::Value{{"thread", t}});
  auto busy = rig.replies();
  ASSERT_EQ(busy.size(), 1u);
  // The refusal carries the id of the second request; the first one is still unanswered.
  EXPECT_EQ(busy[0]["re"], twice);
  EXPECT_EQ(busy[0]["code"], "busy");

  gh_write_done(*rig.hub, *rig.st, job, write::Resolved{true});
  auto done = rig.replies();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["re"], asked);
  EXPECT_TRUE(done[0].contains("ok"));
  EXPECT_EQ(rig.thread(t).state, "resolved");
  EXPECT_FALSE(rig.st->threads_writing.contains(t));
  // The end of the write asks for an urgent read of the pull request's detail, exactly once.
  EXPECT_EQ(rig.wanted, (std::vector<std::pair<std::string, bool>>{{"o/r#1", true}}));

  // Reopen: a refusal leaves the thread resolved and says why.
  const auto again = rig.send("thread.reopen", json::Value{{"thread", t}});
  ASSERT_EQ(rig.st->writes.size(), 1u);
  job = rig.st->writes.front();
  rig.st->writes.pop_front();
  ASSERT_TRUE(std::holds_alternative<write::Unresolve>(job.write));
  // A refusal that concerns this write alone: the stored state stays, and the reason is kept in
  // sync_error under the same word that the answer gives as its code.
  gh_write_done(*rig.hub, *rig.st, job, write::WriteClass::locked);
  auto refused = rig.replies();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["re"], again);
  EXPECT_EQ(refused[0]["err"], "GitHub did not take the write");
  EXPECT_EQ(refused[0]["code"], "locked");
  EXPECT_EQ(rig.thread(t).state, "resolved");
  EXPECT_EQ(rig.thread(t).gh.sync_error, "locked");

  // An unresolve that succeeds reopens the thread, gives the turn back and makes checks stale.
  const auto gen = rig.thread(t).gen;
  // Ends the same job a second time, now with success, instead of sending a new request. That is
  // enough here, since only the effect on the row is examined: success also has to clear the
  // sync_error that the refusal left.
  gh_write_done(*rig.hub, *rig.st, job, write::Resolved{true});
  const auto row = rig.thread(t);
  EXPECT_EQ(row.state, "open");
  EXPECT_EQ(row.turn, "you");
  EXPECT_EQ(row.gen, gen + 1);
  EXPECT_FALSE(row.gh.sync_error);
}

// Each case starts with the turn at "you". Only an open thread whose job does not keep the turn
// passes it to the reviewer; a resolved thread keeps its turn even though keep_turn is false.
TEST(Writes, APostedReplyMovesTheTurnUnlessItKeepsItOrTheThreadIsResolved) {
  struct Case {
    std::string state;
    bool keep_turn;
    std::string turn_after;
  };
  for (const auto& c : std::vector<Case>{{"open", false, "reviewer"}, {"open", true, "you"}, {"resolved", false, "you"}}) {
    // A new rig for each case, so that no thread, queue entry or turn carries over from the one
    // before.
    Rig rig;
    const auto t = rig.gh_thread("T_1", c.state);
    const auto k = rig.draft(t, "hi", kNow);
    auto job = rig.reply_job(t, k);
    job.keep_turn = c.keep_turn;
    write_queue(*rig.hub, *rig.st, job);
    // write_queue itself marks the comment as being sent, and the end of the write takes the mark
    // away.
    EXPECT_TRUE(rig.st->comments_sending.contains(k));
    rig.st->writes.pop_front();
    gh_write_done(*rig.hub, *rig.st, job, posted());
    EXPECT_FALSE(rig.st->comments_sending.contains(k));
    const auto row = rig.comment(k);
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->pending);
    // Published at the hub's own clock, whereas created_at below comes from GitHub's time, cut
    // from milliseconds to seconds.
    EXPECT_EQ(row->published_at, kNow);
    EXPECT_EQ(row->gh.remote_id, "C_9");
    EXPECT_EQ(row->gh.remote_author, "me");
    // posted() sets nothing but the login of the author, and such an author is stored as a person.
    EXPECT_EQ(row->gh.remote_kind, "person");
    EXPECT_EQ(row->created_at, 1'600'000'000);
    EXPECT_EQ(rig.thread(t).turn, c.turn_after) << c.state << " keep " << c.keep_turn;
  }
}

// Being offline concerns every write, not just the one that met it. So the end of one job has to
// fail the three that still wait as well, and leave neither queue entries nor sending marks
// behind.
TEST(Writes, AnOfflineFailureAnswersEveryQueuedWriteInOrderAndWantsEachKeyOnce) {
  Rig rig;
  const auto other = rig.add_pull("o/r#2", "open");
  const auto t1 = rig.gh_thread("T_1");
  const auto t2 = rig.gh_thread("T_2", "open", "you", other);
  std::vector<WriteJob> jobs;
  for (int i = 0; i < 4; ++i) {
    // The jobs alternate between the two pull requests: requests 100 and 102 are for o/r#1, 101
    // and 103 for o/r#2. An order by key instead of by queue would therefore show in the answers.
    const auto t = i % 2 ? t2 : t1;
    auto j = rig.reply_job(t, rig.draft(t, "hi"), 100 + i);
    if (i % 2) j.key = "o/r#2";
    jobs.push_back(j);
    write_queue(*rig.hub, *rig.st, j);
  }
  // Only the first job is taken out; the other three are still queued when it fails.
  auto running = rig.st->writes.front();
  rig.st->writes.pop_front();
  gh_write_done(*rig.hub, *rig.st, running, write::WriteClass::offline);
  auto answers = rig.replies();
  ASSERT_EQ(answers.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(answers[i]["re"], 100 + i);
    EXPECT_EQ(answers[i]["err"], "GitHub did not take the write");
    EXPECT_EQ(answers[i]["code"], "offline");
    EXPECT_EQ(rig.comment(jobs[i].comment)->gh.sync_error, "offline");
  }
  EXPECT_TRUE(rig.st->writes.empty());
  EXPECT_TRUE(rig.st->comments_sending.empty());
  // Four failed writes on two keys give two wants, in the order in which the keys first came up.
  EXPECT_EQ(rig.wanted, (std::vector<std::pair<std::string, bool>>{{"o/r#1", true}, {"o/r#2", true}}));
}

// An unknown end means that GitHub may or may not have the comment, so it must be neither sent
// again nor dropped. It waits in unsure_comments, under the key of its pull request, until a
// detail read can tell.
TEST(Writes, UnsureCommentsAreKeptUntilAReadTellsAndLeftOverWritesAreMarkedOnce) {
  Rig rig;
  const auto t = rig.gh_thread("T_1");
  const auto k = rig.draft(t, "hi", kNow);
  const auto job = rig.reply_job(t, k, 7);
  write_queue(*rig.hub, *rig.st, job);
  rig.st->writes.pop_front();
  gh_write_done(*rig.hub, *rig.st, job, write::WriteClass::unknown);
  EXPECT_EQ(rig.st->unsure_comments, (std::map<std::int64_t, std::string>{{k, "o/r#1"}}));
  // The back-off of the key is lifted too, as only a read can settle the comment.
  EXPECT_EQ(rig.lifted, std::vector<std::string>{"o/r#1"});
  auto unsure = detail_unsure_of(*rig.hub, *rig.st, "o/r#1");
  ASSERT_TRUE(unsure);
  ASSERT_EQ(unsure->size(), 1u);
  // Each entry pairs the comment's id with the row of its thread.
  EXPECT_EQ((*unsure)[0].first, k);
  EXPECT_EQ((*unsure)[0].second.id, t);
  // A key without unsure comments gives an empty list, not a failure.
  EXPECT_TRUE(detail_unsure_of(*rig.hub, *rig.st, "o/r#2")->empty());

  // A comment that a read found on GitHub no longer waits for it.
  rig.in_tx([&](store::TableTx& tx) {
    auto row = **store::comment(tx, k);
    row.gh.remote_id = "C_1";
    row.pending = false;
    return store::update_comment(tx, row).has_value();
  });
  // The call does more than read: it also drops the entries that are settled, as the next line
  // shows.
  EXPECT_TRUE(detail_unsure_of(*rig.hub, *rig.st, "o/r#1")->empty());
  EXPECT_TRUE(rig.st->unsure_comments.empty());

  // A write an earlier run left unfinished: marked unsure once, its detail wanted, not urgently.
  const auto left = rig.draft(t, "left", kNow - 60);
  rig.wanted.clear();
  // Finds the comment by its row alone: still pending, with a tried_at.
  detail_mark_once(*rig.hub, *rig.st);
  EXPECT_EQ(rig.st->unsure_comments, (std::map<std::int64_t, std::string>{{left, "o/r#1"}}));
  EXPECT_EQ(rig.comment(left)->gh.sync_error, "unknown");
  EXPECT_EQ(rig.wanted, (std::vector<std::pair<std::string, bool>>{{"o/r#1", false}}));
  rig.draft(t, "later", kNow);
  // The draft made just before has a tried_at as well, but the marking runs once per hub. A later
  // pass would otherwise take a write of this very run for a left-over one.
  detail_mark_once(*rig.hub, *rig.st);
  EXPECT_EQ(rig.st->unsure_comments.size(), 1u);
}

// One send meets three drafts. The reply to the thread on GitHub is queued, the one on the merged
// pull request is refused as read-only, and the one on the pull request itself fails for want of
// its detail. A draft that cannot go must not hold up the one that can.
TEST(Writes, ASendQueuesGitHubDraftsAndLeavesThemPending) {
  Rig rig;
  const auto merged = rig.add_pull("o/r#3", "merged");
  const auto on_github = rig.gh_thread("T_1");
  const auto closed = rig.gh_thread("T_3", "open", "you", merged);
  const auto conversation = rig.gh_thread(std::nullopt, "open", "you", std::nullopt, "github", "pull");
  const auto a = rig.draft(on_github, "reply");
  const auto c = rig.draft(closed, "too late");
  // A comment on the pull request itself needs its stored detail, which was never read.
  const auto d = rig.draft(conversation, "overall");
  const auto id = rig.send("thread.send", json::Value::object());
  auto answer = rig.replies();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0]["re"], id);
  EXPECT_EQ(answer[0]["ok"]["sent"], 0);
  EXPECT_EQ(answer[0]["ok"]["github"], 1);
  ASSERT_EQ(rig.st->writes.size(), 1u);
  const auto& job = rig.st->writes.front();
  EXPECT_EQ(job.comment, a);
  // The send was answered at once with its counts, so the end of this write has no request to
  // answer, unlike a resolve.
  EXPECT_FALSE(job.reply_to);
  ASSERT_TRUE(std::holds_alternative<write::Reply>(job.write));
  EXPECT_EQ(std::get<write::Reply>(job.write).thread, "T_1");
  EXPECT_EQ(std::get<write::Reply>(job.write).body, "reply");
  EXPECT_TRUE(rig.st->comments_sending.contains(a));

  const auto sent = rig.comment(a);
  EXPECT_TRUE(sent->pending) << "published before GitHub took it";
  // Stored when the write is queued, before GitHub answers. This is the trace by which a later run
  // recognises a write that never ended.
  EXPECT_EQ(sent->gh.tried_at, kNow);
  EXPECT_EQ(rig.comment(c)->gh.sync_error, "read-only");
  EXPECT_EQ(rig.comment(d)->gh.sync_error, "error");
  EXPECT_TRUE(rig.comment(d)->pending);

  // A second send while the write runs queues nothing more.
  rig.send("thread.send", json::Value::object());
  auto second = rig.replies();
  ASSERT_EQ(second.size(), 1u);
  // The count is left out when nothing was queued, instead of being 0. The comment's sending mark
  // keeps the running write from being queued twice.
  EXPECT_FALSE(second[0]["ok"].contains("github"));
  EXPECT_EQ(rig.st->writes.size(), 1u);
}

// The ids that a detail read has confirmed are handed in as the last argument, and they count only
// for the key of that read.
TEST(Writes, CommentsADetailReadConfirmedLeaveTheUnsureCommentsOfTheirKeyOnly) {
  Rig rig;
  const auto t = rig.gh_thread("T_1");
  const auto confirmed = rig.draft(t, "seen", kNow);
  const auto waiting = rig.draft(t, "not seen", kNow);
  // 99 is only an entry in the map, under the other key; no comment with that id was made.
  rig.st->unsure_comments = {{confirmed, "o/r#1"}, {waiting, "o/r#1"}, {99, "o/r#2"}};
  auto left = detail_unsure_of(*rig.hub, *rig.st, "o/r#1", {confirmed, 99});
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].first, waiting);
  // Another key's entry stays even when its id is among those confirmed.
  EXPECT_EQ(rig.st->unsure_comments, (std::map<std::int64_t, std::string>{{waiting, "o/r#1"}, {99, "o/r#2"}}));
}

}  // namespace
}  // namespace brelk::daemon::threads
