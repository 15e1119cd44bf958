// One review thread read on its own, merged into its stored row on a real store.
#include <gtest/gtest.h>

#include "daemon/pulls/hub/tests/merge_fixture.hpp"

namespace brelk::pulls::detail {
namespace {

using namespace store::testing;

// A pull request with one stored GitHub thread "T1" on line 4 of src/a.txt (two comments) and
// the user's reply to it, sent at 7 s and not yet confirmed.
struct MergeThread : PullTables {
  store::ThreadRow thread;
  std::int64_t draft = 0;

  void SetUp() override {
    store::TableTx tx(t.store());
    add_pull(tx);
    ASSERT_FALSE(HasFatalFailure());
    auto nt = new_thread(project, 1, "src/a.txt");
    nt.line = 4;
    nt.span = 1;
    nt.state = "open";
    nt.turn = "you";
    nt.gh.origin = "github";
    nt.gh.pull = pull.id;
    nt.gh.remote_id = "T1";
    thread = add_thread(tx, nt);
    for (const auto& c : {remote("C1", "rev", "please fix", 5000), remote("C2", "rev", "and this", 6000)}) {
      ASSERT_TRUE(store::insert_comment(tx, public_comment(thread.id, c, viewer)));
    }
    auto d = add_comment(tx, thread.id, "done", true);
    d.gh.visibility = "github";
    d.gh.tried_at = 7;
    ASSERT_TRUE(store::update_comment(tx, d));
    draft = d.id;
    ASSERT_TRUE(tx.commit());
  }
  Present read(bool resolved, bool with_reply) {
    Present p;
    p.id = "T1";
    p.comments = {remote("C1", "rev", "please fix", 5000), remote("C2", "rev", "and this", 6000)};
    if (with_reply) p.comments.push_back(remote("C3", "me", "done", 7000));
    p.total = p.comments.size();
    p.resolved = resolved;
    return p;
  }
  Change merge(std::string_view id, const std::optional<Present>& r) {
    store::TableTx tx(t.store());
    auto c = merge_thread_tx(tx, pull, id, r, viewer);
    EXPECT_TRUE(c) << (c ? "" : c.error().text());
    EXPECT_TRUE(tx.commit());
    return c ? *c : Change{};
  }
  store::ThreadRow row() {
    store::TableTx tx(t.store());
    return **store::thread(tx, thread.id);
  }
  std::vector<store::CommentRow> comments() {
    store::TableTx tx(t.store());
    return *store::comments_of(tx, thread.id);
  }
};

TEST_F(MergeThread, AReadShowingTheReplyPublishesItResolvesAndKeepsThePlace) {
  auto c = merge("T1", read(true, true));
  EXPECT_TRUE(c.changed);
  EXPECT_TRUE(c.touched.contains(thread.id));
  const auto after = row();
  EXPECT_EQ(after.state, "resolved");
  EXPECT_EQ(after.line, 4u);
  EXPECT_EQ(after.span, 1u);
  EXPECT_EQ(after.path, "src/a.txt");
  const auto all = comments();
  ASSERT_EQ(all.size(), 3u);  // the reply is the user's draft, now published, not a copy
  const auto& mine = all[2];
  EXPECT_EQ(mine.id, draft);
  EXPECT_FALSE(mine.pending);
  EXPECT_EQ(mine.gh.remote_id, "C3");
  // A complete read confirms every stored comment, the unsure reply among them.
  EXPECT_TRUE(c.covered.contains(draft));
  // The same read again writes nothing.
  EXPECT_FALSE(merge("T1", read(true, true)).changed);
}

TEST_F(MergeThread, AThreadGitHubNoLongerHasSettlesItsCommentsAndWritesNothing) {
  const auto before = comments();
  auto c = merge("T1", std::nullopt);
  EXPECT_FALSE(c.changed);
  EXPECT_EQ(c.covered.size(), before.size());
  EXPECT_TRUE(c.covered.contains(draft));
  EXPECT_EQ(comments(), before);
  EXPECT_EQ(row().state, "open");
}

TEST_F(MergeThread, UnknownReadOnlyAndPartialReadsTouchNothingTheyCannotVouchFor) {
  // No stored thread of this id.
  auto none = merge("T9", read(true, true));
  EXPECT_FALSE(none.changed);
  EXPECT_TRUE(none.covered.empty());
  // A partial read merges what it shows but confirms nothing.
  auto partial = read(false, false);
  partial.partial = true;
  auto p = merge("T1", partial);
  EXPECT_TRUE(p.covered.empty());
  EXPECT_EQ(comments().size(), 3u);
  EXPECT_TRUE(comments()[2].pending);
  // A read-only thread waits for a detail read that shows it again.
  {
    auto r = row();
    store::TableTx tx(t.store());
    r.gh.sync_error = "read-only";
    r.state = "resolved";
    ASSERT_TRUE(store::update_thread(tx, r));
    ASSERT_TRUE(tx.commit());
  }
  auto ro = merge("T1", read(false, true));
  EXPECT_FALSE(ro.changed);
  EXPECT_TRUE(ro.covered.empty());
  EXPECT_EQ(row().state, "resolved");
  EXPECT_TRUE(comments()[2].pending);
}

}  // namespace
}  // namespace brelk::pulls::detail
