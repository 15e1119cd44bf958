// Carrying merge plans out and retiring GitHub threads on a real store.
#include <gtest/gtest.h>

#include <map>

#include "daemon/pulls/hub/tests/merge_fixture.hpp"
#include "daemon/review/words.hpp"

namespace brelk::pulls::detail {
namespace {

using namespace store::testing;

// Adds a GitHub thread and its published comments to the shared tables. The pull request is
// committed in SetUp, and the tests then open transactions of their own.
struct Apply : PullTables {
  void SetUp() override {
    store::TableTx tx(t.store());
    add_pull(tx);
    // A failed ASSERT inside add_pull only leaves that function, so SetUp has to ask for it before
    // it commits.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(tx.commit());
  }
  store::ThreadRow gh_thread(store::TableTx& tx, const std::string& state = "open") {
    auto n = new_thread(project, 1);
    n.state = state;
    n.gh.origin = "github";
    n.gh.pull = pull.id;
    n.gh.remote_id = "T1";
    return add_thread(tx, n);
  }
  store::CommentRow published(store::TableTx& tx, std::int64_t thread, const std::string& rid) {
    auto c = public_comment(thread, remote(rid, "rev", "seen", 5000), viewer);
    auto r = store::insert_comment(tx, c);
    // EXPECT, because ASSERT needs a function that returns void. An empty row goes back on
    // failure.
    EXPECT_TRUE(r);
    return r ? *r : store::CommentRow{};
  }
};

TEST_F(Apply, InsertsRefreshesPublishesAndDeletesThePlansComments) {
  store::TableTx tx(t.store());
  auto th = gh_thread(tx);
  auto old = published(tx, th.id, "C1");
  auto gone = published(tx, th.id, "C2");
  auto draft = add_comment(tx, th.id, "my reply", true);
  const std::vector<RemoteComment> rem{remote("C1", "rev", "edited text", 5000, 9000),
                                       remote("C3", "ME", "my reply", 7000), remote("C4", "rev", "new", 8000)};
  Plan plan;
  // The plan names remote comments by their index in rem: 2 is C4, 0 is C1 and 1 is C3. Index 7
  // here and 9 in refresh lie past the end and must be skipped without an error.
  plan.insert = {2, 7};  // 7 lies past the remote comments
  plan.refresh = {{old.id, 0}, {old.id, 9}};
  plan.publish = {{draft.id, 1}};
  plan.deletes = {gone.id};
  plan.state = review::State::open;
  plan.turn = review::Turn::reviewer;
  plan.outdated = true;
  // Read after the set-up comments were added, so apply sees C1, C2 and the draft as stored.
  auto stored = store::comments_of(tx, th.id);
  ASSERT_TRUE(stored);
  Change change;
  auto out = apply(tx, th, *stored, plan, rem, viewer, change);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->state, "open");
  // The thread was open before, so it is the plan's open state that raises the generation, not a
  // change of state.
  EXPECT_EQ(out->gen, th.gen + 1);
  EXPECT_EQ(out->turn, "reviewer");
  EXPECT_TRUE(out->outdated);
  EXPECT_TRUE(change.changed);
  EXPECT_EQ(change.touched, std::set<std::int64_t>{th.id});
  EXPECT_EQ(change.deleted_comments, std::vector<std::int64_t>{gone.id});

  auto after = store::comments_of(tx, th.id);
  ASSERT_TRUE(after);
  // Three were stored, C2 is deleted and C4 inserted. The draft becomes C3 in its own row, so
  // publishing adds none.
  ASSERT_EQ(after->size(), 3u);
  std::map<std::string, store::CommentRow> by;
  for (const auto& c : *after) by[c.gh.remote_id.value_or("")] = c;
  EXPECT_EQ(by["C1"].body, "edited text");
  // Remote times are in milliseconds and stored ones in whole seconds: 9000 becomes 9.
  EXPECT_EQ(by["C1"].edited_at, 9);
  EXPECT_EQ(by["C1"].author, "reviewer");
  // The published draft keeps its own id, body and author and takes GitHub's marks.
  EXPECT_EQ(by["C3"].id, draft.id);
  EXPECT_FALSE(by["C3"].pending);
  EXPECT_EQ(by["C3"].gh.visibility, "github");
  EXPECT_EQ(by["C3"].published_at, 7);
  EXPECT_EQ(by["C3"].body, "my reply");
  EXPECT_EQ(by["C4"].created_at, 8);
  EXPECT_EQ(by["C4"].gh.remote_author, "rev");
  EXPECT_EQ(by["C4"].author, "reviewer");
}

TEST_F(Apply, OnlyOpenRaisesTheGeneration) {
  for (auto s : {review::State::pending, review::State::fixed, review::State::resolved}) {
    store::TableTx tx(t.store());
    auto th = gh_thread(tx);
    Plan plan;
    plan.state = s;
    Change change;
    auto out = apply(tx, th, {}, plan, {}, viewer, change);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->gen, th.gen);
    EXPECT_EQ(out->state, review::state_word(s));
    // The returned row carries the new state, yet the change is not marked, because the plan
    // touched no comment.
    EXPECT_FALSE(change.changed);
  }
}

TEST_F(Apply, RetireDeletesGitHubOnlyThreadsAndKeepsTheUsersText) {
  struct Case {
    std::string state;
    bool pending_reply;
    bool local_note;
    std::optional<std::string> sync_error;  // none: deleted
  };
  // All kept threads end as resolved, so the mark records what they were before: "read-only" for
  // an open one, "read-only-resolved" for one already resolved. A local note keeps a thread just
  // as an unsent reply does.
  const std::vector<Case> cases{{"open", false, false, std::nullopt},
                                {"open", true, false, "read-only"},
                                {"resolved", true, false, "read-only-resolved"},
                                {"open", false, true, "read-only"}};
  for (const auto& k : cases) {
    store::TableTx tx(t.store());
    auto th = gh_thread(tx, k.state);
    auto c1 = published(tx, th.id, "C1");
    if (k.pending_reply) add_comment(tx, th.id, "draft", true);
    if (k.local_note) add_comment(tx, th.id, "note", false);
    Change change;
    ASSERT_TRUE(retire(tx, th, change));
    EXPECT_TRUE(change.changed);
    auto row = store::thread(tx, th.id);
    ASSERT_TRUE(row);
    if (!k.sync_error) {
      EXPECT_FALSE(*row);
      EXPECT_EQ(change.deleted_threads, std::vector<std::int64_t>{th.id});
      EXPECT_EQ(change.deleted_comments, std::vector<std::int64_t>{c1.id});
    } else {
      ASSERT_TRUE(*row);
      EXPECT_EQ((*row)->state, "resolved");
      EXPECT_EQ((*row)->gh.sync_error, k.sync_error);
      // C1 and the user's own text: GitHub's comments stay as long as the thread is kept.
      EXPECT_EQ(store::comments_of(tx, th.id)->size(), 2u);
      EXPECT_TRUE(change.deleted_threads.empty());
      EXPECT_TRUE(change.touched.contains(th.id));
    }
  }
}


// A detail of one review thread on "src/a.txt" (a two-line range whose snippet is "b" and "c")
// and a conversation of one comment and one review.
struct MergeTx : Apply {
  Detail detail;
  std::map<std::string, review::Lines> files;
  void SetUp() override {
    // The base makes the project and pull request that the merges below need.
    Apply::SetUp();
    RemoteThread rt;
    rt.id = "T1";
    rt.path = "a.txt";
    rt.line = 3;
    rt.start_line = 2;
    rt.hunk = "@@ -1,2 +1,3 @@\n a\n+b\n c";
    // Equal to the number of comments given, so the thread counts as read in full. A higher total
    // keeps stored comments from being taken as gone.
    rt.total = 2;
    rt.comments = {remote("C1", "rev", "please fix", 5000), remote("C2", "me", "will do", 6000)};
    detail.threads = {rt};
    auto review = remote("R1", "rev", "looks fine", 4000);
    review.verdict = Verdict::approved;
    detail.comments = {remote("P1", "rev", "thanks", 9000)};
    detail.reviews = {review};
    // These marks let a merge treat what the lists lack as gone; a test clears one to show the
    // opposite.
    detail.threads_complete = detail.comments_complete = detail.reviews_complete = true;
    files.emplace("src/a.txt", review::Lines("x\ny\nz\nb\nc\n"));
  }
  // The reader hands out pointers into files, so an entry must stay in the map while a merge runs.
  // A path that is not there gives null.
  Reader reader() {
    return [this](const std::string& path) -> const review::Lines* {
      auto it = files.find(path);
      return it == files.end() ? nullptr : &it->second;
    };
  }
  store::PullRow pull_row(store::TableTx& tx) { return **store::pull(tx, pull.id); }
  Change merge(const std::optional<Reader>& with = std::nullopt) {
    store::TableTx tx(t.store());
    // Each call is one read in a committed transaction, so calls in a row act like reads that
    // follow each other. The pull request row is loaded again each time, since an earlier merge
    // may have changed it.
    auto c = merge_tx(tx, pull_row(tx), detail, viewer, "src/", with ? *with : reader(), 1000);
    EXPECT_TRUE(c) << (c ? "" : c.error().text());
    EXPECT_TRUE(tx.commit());
    return c ? *c : Change{};
  }
  std::vector<store::ThreadRow> rows() {
    store::TableTx tx(t.store());
    return *store::threads_of_pull(tx, pull.id);
  }
  std::vector<store::CommentRow> comments(std::int64_t thread) {
    store::TableTx tx(t.store());
    return *store::comments_of(tx, thread);
  }
  static std::optional<store::ThreadRow> kind(const std::vector<store::ThreadRow>& all, const std::string& k) {
    for (const auto& r : all) {
      // Returns a copy, so callers can pass the temporary result of rows() and still use the row
      // afterwards.
      if (r.gh.kind == k) return r;
    }
    return std::nullopt;
  }
};

TEST_F(MergeTx, FirstReadMakesThreadsPlacedOnTheCheckoutAndAgainWritesNothing) {
  auto first = merge();
  EXPECT_TRUE(first.changed);
  auto all = rows();
  ASSERT_EQ(all.size(), 2u);
  const auto line = kind(all, "line");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->path, "src/a.txt");
  EXPECT_EQ(line->line, 4u);  // the snippet moved down two lines in the checkout
  EXPECT_EQ(line->span, 1u);
  EXPECT_EQ(line->state, "open");
  EXPECT_EQ(line->gh.remote_id, "T1");
  EXPECT_EQ(line->created_at, 5);
  auto lc = comments(line->id);
  ASSERT_EQ(lc.size(), 2u);
  EXPECT_EQ(lc[0].gh.remote_id, "C1");
  // The thread's revision follows its comments', so that the change feed sends them with it.
  EXPECT_LT(lc[0].rev, lc[1].rev);
  EXPECT_GT(line->rev, lc[1].rev);
  EXPECT_EQ(lc[1].author, "you");  // the viewer's own comment
  const auto talk = kind(all, "pull");
  ASSERT_TRUE(talk);
  // The conversation takes the oldest time of its comments and reviews: 4000 from the review
  // against 9000 from the comment gives 4.
  EXPECT_EQ(talk->created_at, 4);  // the review came first
  auto tc = comments(talk->id);
  ASSERT_EQ(tc.size(), 2u);
  EXPECT_EQ(tc[0].gh.verdict, "approved");
  EXPECT_EQ(tc[1].gh.verdict, std::nullopt);

  auto second = merge();
  EXPECT_FALSE(second.changed);
  // Whole rows are compared, so a second read of the same detail must leave the stored threads as
  // they were.
  EXPECT_EQ(rows(), all);
  EXPECT_EQ(comments(line->id), lc);
  // A complete read confirms every stored comment.
  EXPECT_TRUE(second.covered.contains(lc[0].id));
}

TEST_F(MergeTx, PlacesMadeAheadReadEachFileOnceAndMergeAsTheReaderDoes) {
  RemoteThread same = detail.threads[0];
  same.id = "T2";
  RemoteThread missing = detail.threads[0];
  missing.id = "T3";
  missing.path = "gone.txt";
  detail.threads.push_back(same);
  detail.threads.push_back(missing);
  std::map<std::string, int> reads;
  // Places are worked out before the transaction opens, and the merge below gets them in place of
  // a reader. An empty result stands for a file that cannot be read.
  const Places places = place_all(place_items(detail, "src/"), [&](const std::string& path) -> std::optional<review::Lines> {
    ++reads[path];
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  });
  // Three threads name two files; T1 and T2 share one read.
  EXPECT_EQ(reads, (std::map<std::string, int>{{"src/a.txt", 1}, {"src/gone.txt", 1}}));
  {
    store::TableTx tx(t.store());
    auto c = merge_tx(tx, pull_row(tx), detail, viewer, "src/", places, 1000);
    ASSERT_TRUE(c);
    ASSERT_TRUE(tx.commit());
  }
  std::map<std::string, std::uint32_t> line_of;
  for (const auto& r : rows()) line_of[r.gh.remote_id.value_or("")] = r.line;
  // Two threads moved with their text; the unreadable file keeps GitHub's line.
  EXPECT_EQ(line_of, (std::map<std::string, std::uint32_t>{{"", 1}, {"T1", 4}, {"T2", 4}, {"T3", 2}}));
  // The reader's merge of the same read finds nothing to change.
  EXPECT_FALSE(merge().changed);
}

TEST_F(MergeTx, SnippetFoundTwiceOrUnreadableFileGoesToLineOne) {
  files.clear();
  files.emplace("src/a.txt", review::Lines("b\nc\nb\nc\n"));
  merge();
  const auto line = kind(rows(), "line");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->line, 1u);
  EXPECT_EQ(line->span, 0u);
}

TEST_F(MergeTx, LaterReadEditsAddsAndResolves) {
  merge();
  auto& rt = detail.threads[0];
  rt.comments[0].body = "please fix this";
  rt.comments[0].edited = 7000;
  rt.comments.push_back(remote("C3", "rev", "thanks", 8000));
  // Raised together with the added comment, so the thread still counts as read in full.
  rt.total = 3;
  rt.resolved = true;
  EXPECT_TRUE(merge().changed);
  const auto line = kind(rows(), "line");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->state, "resolved");
  auto lc = comments(line->id);
  ASSERT_EQ(lc.size(), 3u);
  EXPECT_EQ(lc[0].body, "please fix this");
  EXPECT_EQ(lc[0].edited_at, 7);
  EXPECT_EQ(lc[2].gh.remote_id, "C3");
}

TEST_F(MergeTx, IncompleteReadsDeleteNothingAndGoneThreadsKeepTheUsersText) {
  merge();
  auto line_id = kind(rows(), "line")->id;
  auto talk_id = kind(rows(), "pull")->id;
  // Fewer comments than GitHub's total: nothing is taken as gone.
  detail.threads[0].comments.pop_back();
  EXPECT_FALSE(merge().changed);
  EXPECT_EQ(comments(line_id).size(), 2u);
  // The thread is gone, but the read is partial or not complete: it stays.
  detail.threads.clear();
  // The two marks are tried one at a time, so each must be enough alone: first a partial read with
  // a complete thread list, then a read that is not partial but whose thread list is incomplete.
  detail.partial = true;
  merge();
  detail.partial = false;
  detail.threads_complete = false;
  merge();
  ASSERT_TRUE(kind(rows(), "line"));
  {
    store::TableTx tx(t.store());
    // The draft is committed before the next merge, which opens a transaction of its own and must
    // find it.
    add_comment(tx, line_id, "my unsent reply", true);
    ASSERT_TRUE(tx.commit());
  }
  // A complete read without it: resolved and read-only, the draft kept.
  detail.threads_complete = true;
  auto c = merge();
  EXPECT_TRUE(c.touched.contains(line_id));
  const auto line = kind(rows(), "line");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->gh.sync_error, "read-only");
  EXPECT_EQ(line->state, "resolved");
  // C1, C2 and the draft: a retired thread loses none of its comments when it is kept.
  EXPECT_EQ(comments(line_id).size(), 3u);
  EXPECT_TRUE(kind(rows(), "pull"));
  // The conversation's comments are still in the detail, so it keeps its row while the line thread
  // is retired.
  EXPECT_EQ(kind(rows(), "pull")->id, talk_id);
}

TEST_F(MergeTx, GoneThreadOfGitHubCommentsOnlyIsDeletedAndReturnClearsReadOnly) {
  merge();
  auto saved = detail.threads;
  auto line_id = kind(rows(), "line")->id;
  detail.threads.clear();
  auto c = merge();
  // With no text of the user's in it, the thread is deleted together with C1 and C2 and is not
  // kept as read-only.
  EXPECT_EQ(c.deleted_threads, std::vector<std::int64_t>{line_id});
  EXPECT_EQ(c.deleted_comments.size(), 2u);
  EXPECT_FALSE(kind(rows(), "line"));
  // A conversation that only the read-only mark resolved opens again when it comes back.
  {
    auto talk = *kind(rows(), "pull");
    store::TableTx tx(t.store());
    talk.state = "resolved";
    // Set by hand to what retire leaves on a thread that was open. The next merge finds the
    // conversation in the detail, clears the mark and opens it again.
    talk.gh.sync_error = "read-only";
    ASSERT_TRUE(store::update_thread(tx, talk));
    ASSERT_TRUE(tx.commit());
  }
  detail.threads = saved;
  merge();
  const auto talk = kind(rows(), "pull");
  ASSERT_TRUE(talk);
  EXPECT_EQ(talk->state, "open");
  EXPECT_EQ(talk->gh.sync_error, std::nullopt);
  // The line thread's row was deleted above, so the restored detail has to make a new one.
  ASSERT_TRUE(kind(rows(), "line"));
}

TEST(OldestOf, SmallestWholeSecondOrNothing) {
  EXPECT_EQ(oldest_of({}), std::nullopt);
  // 3999 is cut to 3, not rounded to 4.
  EXPECT_EQ(oldest_of({remote("a", "x", "", 5000), remote("b", "x", "", 3999)}), 3);
  // One comment without a time makes the whole answer empty; it is neither skipped nor taken as
  // the smallest.
  EXPECT_EQ(oldest_of({remote("a", "x", "", 5000), remote("b", "x", "", 0)}), std::nullopt);
}

}  // namespace
}  // namespace brelk::pulls::detail
