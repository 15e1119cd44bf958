// Threads, comments, groups and held drafts on a real store file, with the revisions they take
// and what the change feed shows after each change.
#include "store/tables_feed.hpp"
#include "store/tests/tables_fixture.hpp"

namespace brelk::store {
namespace {

using namespace testing;

// The ids keep the order of the feed, so the comparisons in the tests check the order as well as
// the members.
std::vector<std::int64_t> thread_ids(const Since& s) {
  std::vector<std::int64_t> out;
  for (const auto& t : s.threads) out.push_back(t.id);
  return out;
}
std::vector<std::int64_t> comment_ids(const Since& s) {
  std::vector<std::int64_t> out;
  for (const auto& c : s.comments) out.push_back(c.id);
  return out;
}

// The members are initialised in this order and each needs the ones before it: the store, then the
// transaction on it, then the projects made in that transaction. The transaction sits in an
// optional so that a test can end it and open another.
struct Feed : ::testing::Test {
  Tables t;
  std::optional<TableTx> tx{std::in_place, t.store()};
  std::int64_t p = make_project(*tx, "one", 1);
  std::int64_t q = make_project(*tx, "two", 2);
  // What changed in project p since the last look, and the look moved on.
  std::int64_t seen = 0;
  // The feed is read before the cursor is moved on; the other way round, the changes would be
  // passed over. If the cursor can't be read, seen stays and the next look repeats the same
  // changes.
  Since next() {
    auto s = since(*tx, p, seen);
    EXPECT_TRUE(s) << (s ? "" : s.error().text());
    auto c = tx->cursor(p);
    seen = c ? *c : seen;
    return s ? *s : Since{};
  }
  // Commits what was done and starts a new transaction.
  void save() {
    // The assertion leaves only this helper when the commit fails, and then the old transaction is
    // still in place.
    auto c = tx->commit();
    ASSERT_TRUE(c) << c.error().text();
    tx.reset();
    tx.emplace(t.store());
  }
  // Drops a failed transaction and starts a new one.
  void again() {
    // Work done since the last save() is lost here, so tests call save() before a step that is
    // meant to fail, or repeat the work afterwards.
    tx.reset();
    tx.emplace(t.store());
  }
};

TEST_F(Feed, EachChangeShowsExactlyOnce) {
  auto a = add_thread(*tx, new_thread(p, 1));
  add_thread(*tx, new_thread(q, 2));  // another project's thread never shows
  // The insert in project q came after this one and took a single revision, which puts the counter
  // one above a.rev. Both projects draw on the same counter.
  EXPECT_EQ(a.rev, counter(*tx) - 1);
  auto s = next();
  EXPECT_EQ(thread_ids(s), std::vector<std::int64_t>{a.id});
  EXPECT_EQ(s.threads[0], a) << "the returned row is the stored row";
  EXPECT_TRUE(next().threads.empty());

  // A published comment: the comment and its thread, the thread's revision above the comment's.
  auto c = add_comment(*tx, a.id, "first");
  EXPECT_EQ(c.published_at, 200);
  s = next();
  EXPECT_EQ(comment_ids(s), std::vector<std::int64_t>{c.id});
  ASSERT_EQ(thread_ids(s), std::vector<std::int64_t>{a.id});
  EXPECT_GT(s.threads[0].rev, c.rev);

  // A draft: the comment only; editing it as a draft again leaves the thread alone.
  auto d = add_comment(*tx, a.id, "draft", true);
  EXPECT_FALSE(d.published_at);
  s = next();
  EXPECT_EQ(comment_ids(s), std::vector<std::int64_t>{d.id});
  EXPECT_TRUE(s.threads.empty());
  d.body = "draft 2";
  ASSERT_TRUE(update_comment(*tx, d));
  s = next();
  EXPECT_EQ(comment_ids(s), std::vector<std::int64_t>{d.id});
  EXPECT_TRUE(s.threads.empty());

  // Deleting the draft stamps the thread, so a follower reads it again without the draft.
  ASSERT_TRUE(delete_comment(*tx, d.id));
  s = next();
  EXPECT_TRUE(s.comments.empty());
  EXPECT_EQ(thread_ids(s), std::vector<std::int64_t>{a.id});
  EXPECT_EQ(comments_of(*tx, a.id)->size(), 1u);

  // Update, agent, delete.
  auto agent = make_agent(*tx, p);
  // This copy of the row dates from the insert, and the published comment has stamped the thread
  // since. The update still goes through: it takes the state and time from the copy, gives the row
  // a fresh revision and ignores the changed author.
  a.state = "fixed";
  a.fixed_at = 300;
  a.author = "agent";  // kept as stored
  auto rev = update_thread(*tx, a);
  ASSERT_TRUE(rev);
  auto stored = **thread(*tx, a.id);
  EXPECT_EQ(stored.rev, *rev);
  EXPECT_EQ(stored.state, "fixed");
  EXPECT_EQ(stored.author, "you");
  ASSERT_TRUE(set_thread_agent(*tx, a.id, agent));
  EXPECT_TRUE(*thread_agent_by_hand(*tx, a.id));
  // The update and the agent change are two writes, but the feed shows the row as it now stands,
  // so the thread appears once.
  EXPECT_EQ(thread_ids(next()), std::vector<std::int64_t>{a.id});
  ASSERT_TRUE(delete_thread(*tx, a.id));
  s = next();
  // The comments go with their thread without being reported one by one. A follower has to drop
  // them when it sees the thread's id in gone.
  EXPECT_TRUE(s.threads.empty());
  EXPECT_TRUE(s.comments.empty());
  EXPECT_EQ(s.gone, std::vector<std::int64_t>{a.id});
  EXPECT_FALSE(*thread(*tx, a.id));
  EXPECT_EQ(count(*tx, "SELECT count(*) FROM comment WHERE thread = ?1", a.id), 0);
  // An assignment to a missing thread is no failure but uses a revision.
  auto before = counter(*tx);
  EXPECT_TRUE(set_thread_agent(*tx, 999, std::nullopt));
  EXPECT_EQ(counter(*tx), before + 1);
  ASSERT_TRUE(tx->commit());
}

TEST_F(Feed, TableChecksRefuseBadThreads) {
  // The projects must be committed and this transaction ended first, because each case below opens
  // its own on the same store.
  ASSERT_TRUE(tx->commit());
  tx.reset();
  auto pull_thread = [&](std::string kind, std::string origin, std::optional<std::int64_t> pull) {
    auto n = new_thread(p, 1);
    n.gh.kind = std::move(kind);
    n.gh.origin = std::move(origin);
    n.gh.pull = pull;
    return n;
  };
  std::vector<std::pair<const char*, NewThread>> cases = {
      {"local file thread", pull_thread("file", "local", std::nullopt)},
      {"github thread without a pull", pull_thread("line", "github", std::nullopt)},
      {"line below 1", [&] { auto n = new_thread(p, 1); n.line = 0; return n; }()},
      {"unknown state", [&] { auto n = new_thread(p, 1); n.state = "later"; return n; }()},
      {"unknown project", new_thread(77, 1)},
  };
  for (auto& [what, n] : cases) {
    TableTx t2(t.store());
    // A valid thread goes in before the bad one. The count of 0 after the loop then shows that a
    // refused insert also takes back the good work done earlier in its transaction.
    add_thread(t2, new_thread(p, 1));
    auto r = insert_thread(t2, n);
    EXPECT_FALSE(r) << what;
  }
  TableTx t3(t.store());
  EXPECT_EQ(count(t3, "SELECT count(*) FROM thread"), 0) << "each failure rolled its transaction back";
  // No thread 5 exists. Updating a missing thread is an error, unlike assigning an agent to one,
  // which succeeds.
  auto r = update_thread(t3, ThreadRow{.id = 5, .project = p, .folder = fid(1), .path = "x", .state = "open",
                                       .turn = "you"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "state.db: Query returned no rows");
}

TEST_F(Feed, BadStoredRowsFailReads) {
  auto a = add_thread(*tx, new_thread(p, 1));
  // With the table's CHECK constraints off, the 15-byte anchor can be stored, and it is left to
  // the read to refuse the row.
  exec(*tx, "PRAGMA ignore_check_constraints = ON");
  exec(*tx, "UPDATE thread SET anchor = zeroblob(15) WHERE id = ?1", a.id);
  auto r = thread(*tx, a.id);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("column 6 (blob)"), std::string::npos) << r.error().text();
}

TEST_F(Feed, PagesFollowTheBudgetAndLeaveHeldOut) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(add_thread(*tx, new_thread(p, 1, "p")).id);  // 3 + 512 each
  add_comment(*tx, ids[1], "x");  // 3 + 256
  auto agent = make_agent(*tx, p);
  NewHeld h;
  h.project = p;
  h.folder = fid(1);
  h.path = "held";
  h.agent = agent;
  auto held = insert_held(*tx, h);
  ASSERT_TRUE(held);
  // A thread costs 512 plus its path as quoted text, here 3, so 515; the comment costs 256 + 3 =
  // 259. The budget of 1289 is met exactly by the first two threads and the one comment, and next
  // names the first thread left out.
  auto pg = page(*tx, p, std::nullopt, 515 + 515 + 259);
  ASSERT_TRUE(pg);
  ASSERT_EQ(pg->threads.size(), 2u);
  EXPECT_EQ(pg->threads[1].comments.size(), 1u);
  EXPECT_EQ(pg->next, ids[2]);
  // The start id is part of the page. One thread enters although it costs 515 against a budget of
  // 1; without that rule a costly thread would stop the paging for good.
  pg = page(*tx, p, ids[2], 1);
  ASSERT_EQ(pg->threads.size(), 1u) << "the first thread always enters";
  EXPECT_EQ(pg->next, ids[3]);
  pg = page(*tx, p, ids[3], kPageBudget);
  EXPECT_EQ(pg->threads.size(), 1u);
  EXPECT_FALSE(pg->next) << "held threads stay out of pages";
  ASSERT_TRUE(delete_thread(*tx, ids[0]));
  // The start id need not exist any more: paging goes on from the next higher id, so a deletion
  // between two pages does no harm.
  EXPECT_EQ(page(*tx, p, ids[0], kPageBudget)->threads[0].thread.id, ids[1]);
  EXPECT_TRUE(page(*tx, q, std::nullopt, kPageBudget)->threads.empty());
  auto s = since(*tx, p, 0);
  EXPECT_EQ(s->threads.back().id, held->id) << "the feed includes held threads";
  // The size is that of a JSON string in bytes, quotes included. A quote inside takes one byte
  // more for its escape, the control byte becomes six characters plus two quotes, and é is two
  // bytes in UTF-8 plus two quotes.
  EXPECT_EQ(text_size(""), 2u);
  EXPECT_EQ(text_size("a\"b"), 6u);
  EXPECT_EQ(text_size("\x01"), 8u);
  EXPECT_EQ(text_size("é"), 4u);
}

TEST_F(Feed, GroupsCarryStateAndDeletionReleasesMembers) {
  auto head = add_thread(*tx, new_thread(p, 1));
  auto m1 = add_thread(*tx, new_thread(p, 1));
  auto m2 = add_thread(*tx, new_thread(p, 1));
  auto other = add_thread(*tx, new_thread(q, 2));
  // This look passes the four inserts, so the one after the merge shows just the head and its two
  // members.
  next();
  save();
  auto merged = merge_threads_group(*tx, p, head.id, {m2.id, m1.id}, std::string("Group"));
  ASSERT_TRUE(merged) << merged.error().text();
  EXPECT_EQ(merged->head.title, "Group");
  ASSERT_EQ(merged->members.size(), 2u);
  EXPECT_EQ(merged->members[0].id, m2.id);
  EXPECT_EQ(merged->members[0].merged_into, head.id);
  EXPECT_EQ(next().threads.size(), 3u);

  // Refusals leave nothing merged.
  {
    // Thread m1 could be merged but other belongs to project q, and one unfit member refuses the
    // whole call.
    auto r = merge_threads_group(*tx, p, head.id, {m1.id, other.id}, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "state.db: Query returned no rows");
  }
  again();
  EXPECT_EQ(merged_children(*tx, head.id)->size(), 0u) << "the whole transaction was rolled back";
  // The first merge was never saved and went with the refused one, so the group is built again.
  ASSERT_TRUE(merge_threads_group(*tx, p, head.id, {m1.id, m2.id}, std::string("Group")));

  // A head's update reaches members that differ, each with its own revision.
  auto h = **thread(*tx, head.id);
  h.state = "fixed";
  h.fixed_at = 9;
  auto before = counter(*tx);
  ASSERT_TRUE(update_thread(*tx, h));
  // Three revisions: one for the head and one for each of the two members that took over its state
  // and time.
  EXPECT_EQ(counter(*tx), before + 3);
  auto children = *merged_children(*tx, head.id);
  for (const auto& m : children) {
    EXPECT_EQ(m.state, "fixed");
    EXPECT_EQ(m.fixed_at, 9);
  }
  before = counter(*tx);
  ASSERT_TRUE(update_thread(*tx, **thread(*tx, head.id)));
  EXPECT_EQ(counter(*tx), before + 1) << "members that match keep their revision";

  // Ungroup one: reopened, the title stays while one member is left.
  auto un = ungroup_thread(*tx, p, m1.id);
  ASSERT_TRUE(un);
  EXPECT_EQ(un->first.state, "open");
  EXPECT_TRUE(un->first.reanchor);
  EXPECT_TRUE(un->first.ungrouped_by_user);
  EXPECT_EQ(un->second.title, "Group");

  // Deleting a non-held head releases its members.
  seen = *tx->cursor(p);
  // Only m2 is still a member at this point, so it alone is reopened and shown in the feed beside
  // the head's gone mark.
  ASSERT_TRUE(delete_thread(*tx, head.id));
  auto m = **thread(*tx, m2.id);
  EXPECT_FALSE(m.merged_into);
  EXPECT_EQ(m.state, "open");
  EXPECT_EQ(m.turn, "you");
  auto s = next();
  EXPECT_EQ(thread_ids(s), std::vector<std::int64_t>{m2.id});
  EXPECT_EQ(s.gone, std::vector<std::int64_t>{head.id});
}

TEST_F(Feed, HeldDraftsPublishAndGoAsAGroup) {
  auto agent = make_agent(*tx, p);
  // The same values serve for several drafts; each insert makes a separate thread, even with an
  // equal path and agent.
  NewHeld h;
  h.project = p;
  h.folder = fid(1);
  h.path = "x";
  h.agent = agent;
  auto head = *insert_held(*tx, h);
  auto member = *insert_held(*tx, h);
  EXPECT_EQ(head.state, "held");
  EXPECT_TRUE(*thread_agent_by_hand(*tx, head.id));
  auto open = add_thread(*tx, new_thread(p, 1));
  save();
  EXPECT_FALSE(merge_threads_group(*tx, p, open.id, {member.id}, std::nullopt)) << "held into open";
  again();
  ASSERT_TRUE(merge_threads_group(*tx, p, head.id, {member.id}, std::nullopt));
  ASSERT_TRUE(set_held_fixed(*tx, head.id, true));
  auto held = *held_of_agent(*tx, agent);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_TRUE(held[1].second.held_fixed) << "members follow the head";
  save();
  EXPECT_FALSE(set_held_fixed(*tx, open.id, true)) << "only held threads";
  again();
  // The merge and the mark were already saved above, so this also shows that repeating both calls
  // on a finished group is accepted.
  ASSERT_TRUE(merge_threads_group(*tx, p, head.id, {member.id}, std::nullopt));
  ASSERT_TRUE(set_held_fixed(*tx, head.id, true));
  // The fixed mark decides the state on publishing: the draft becomes "fixed" at the given time 77
  // instead of staying held. The member takes the same state, and its mark is cleared.
  auto pub = publish_held(*tx, head.id, 77);
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->state, "fixed");
  EXPECT_EQ(pub->fixed_at, 77);
  EXPECT_EQ(pub->turn, "you");
  auto m = **thread(*tx, member.id);
  EXPECT_EQ(m.state, "fixed");
  EXPECT_EQ(count(*tx, "SELECT held_fixed FROM thread WHERE id = ?1", member.id), 0);
  auto before = counter(*tx);
  EXPECT_EQ(publish_held(*tx, head.id, 80)->fixed_at, 77) << "publishing again changes nothing";
  EXPECT_EQ(counter(*tx), before);

  // A held group is deleted whole, each thread with its gone mark.
  auto h2 = *insert_held(*tx, h);
  auto h3 = *insert_held(*tx, h);
  ASSERT_TRUE(merge_threads_group(*tx, p, h2.id, {h3.id}, std::nullopt));
  // The look starts after the merge, so only the deletion shows. The member's gone mark comes
  // before the head's.
  seen = *tx->cursor(p);
  ASSERT_TRUE(delete_thread(*tx, h2.id));
  EXPECT_EQ(next().gone, (std::vector<std::int64_t>{h3.id, h2.id}));
}

TEST_F(Feed, ResolveAllAndClear) {
  auto a = add_thread(*tx, new_thread(p, 1));
  auto b = add_thread(*tx, new_thread(p, 1));
  auto c = add_thread(*tx, new_thread(p, 1));
  add_comment(*tx, c.id, "draft", true);
  ASSERT_TRUE(merge_threads_group(*tx, p, a.id, {b.id}, std::nullopt));
  // Fixing the head a fixes its member b too, so all three threads are fixed before resolve_all
  // runs.
  for (auto id : {a.id, c.id}) {
    auto row = **thread(*tx, id);
    row.state = "fixed";
    ASSERT_TRUE(update_thread(*tx, row));
  }
  auto resolved = resolve_all(*tx, p, {"fixed"});
  ASSERT_TRUE(resolved);
  // Only the head is reported. Its member b is resolved along with it, as the next check shows, so
  // a caller must not take this list for every thread changed.
  EXPECT_EQ(*resolved, std::vector<std::int64_t>{a.id}) << "a thread with a draft is skipped";
  EXPECT_EQ((**thread(*tx, b.id)).state, "resolved");
  auto counts = *remove_counts(*tx, p);
  EXPECT_EQ(counts.first, 1u);
  EXPECT_EQ(counts.second, 1u);
  seen = *tx->cursor(p);
  auto cleared = clear(*tx, p);
  ASSERT_TRUE(cleared);
  // The returned ids name the head first, while the gone marks below have the member first. Thread
  // c kept its fixed state because of the draft and is not cleared.
  EXPECT_EQ(*cleared, (std::vector<std::int64_t>{a.id, b.id}));
  EXPECT_EQ(next().gone, (std::vector<std::int64_t>{b.id, a.id}));
  EXPECT_TRUE(*thread(*tx, c.id));
}

TEST_F(Feed, UnlinkStepMovesOrUnlinks) {
  auto a = add_thread(*tx, new_thread(p, 1, "src/a"));
  auto b = add_thread(*tx, new_thread(p, 1, "src/b"));
  auto c = add_thread(*tx, new_thread(p, 1, "src/c"));
  auto rc = **thread(*tx, c.id);
  rc.state = "resolved";
  ASSERT_TRUE(update_thread(*tx, rc));
  ASSERT_TRUE(tx->commit());
  tx.reset();
  std::vector<Apply> batch;
  // Only a has a move, so it gets the new folder and path. The others are unlinked, with the root
  // joined to their path: the trailing slashes of /root// are dropped, which gives /root/src/b.
  // The open thread b becomes outdated and the resolved c does not.
  batch.push_back(Apply::table(unlink_folder_threads_step(fid(1), "/root//", {ThreadMove{"moved/a", a.id, fid(3)}})));
  ASSERT_TRUE(t.store().apply(std::move(batch)));
  tx.emplace(t.store());
  auto ra = **thread(*tx, a.id), rb = **thread(*tx, b.id);
  rc = **thread(*tx, c.id);
  EXPECT_EQ(ra.folder, fid(3));
  EXPECT_EQ(ra.path, "moved/a");
  EXPECT_EQ(ra.gen, 1);
  EXPECT_EQ(rb.unlinked, "/root/src/b");
  EXPECT_TRUE(rb.outdated);
  EXPECT_EQ(rc.unlinked, "/root/src/c");
  EXPECT_FALSE(rc.outdated);
  // Thread b is still open but no longer belongs to a file in a folder, so the moved file is the
  // only one listed.
  auto files = *files_with_threads(*tx);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].second, "moved/a");
}

TEST_F(Feed, ViewedMarksAndAuthors) {
  ASSERT_TRUE(set_viewed(*tx, fid(1), "b", {"m1", 5}, 1));
  // SQLite integers are signed 64-bit, so this value can't be stored as given. It is capped at
  // 9223372036854775807, which is what the read returns.
  ASSERT_TRUE(set_viewed(*tx, fid(1), "a", {"m2", UINT64_MAX}, 2));
  ASSERT_TRUE(set_viewed(*tx, fid(1), "b", {"m3", 6}, 3));
  ASSERT_TRUE(set_viewed(*tx, fid(9), "z", {"m", 1}, 4));
  auto rows = *list_viewed(*tx, fid(1), UINT64_MAX);
  // Marking b a second time replaced its first mark, and the rows come back by path, with a before
  // b. A limit beyond the signed range is accepted.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (ViewedRow{"a", "m2", 9223372036854775807ull, 2}));
  EXPECT_EQ(rows[1], (ViewedRow{"b", "m3", 6, 3}));
  EXPECT_EQ(list_viewed(*tx, fid(1), 1)->size(), 1u);
  EXPECT_EQ(count(*tx, "SELECT project FROM file_viewed WHERE folder = ?1", fid(9).text()), 0);
  ASSERT_TRUE(clear_viewed(*tx, fid(1), "a"));
  EXPECT_EQ(list_viewed(*tx, fid(1), 10)->size(), 1u);

  auto agent = make_agent(*tx, p);
  // An agent is stored as the author at rev 4. Setting the author to "you" must clear the agent
  // and raise the row's rev to 5; the query finds the row only if the agent is gone.
  exec(*tx, "INSERT INTO file_author (folder, path, project, author, agent, at, rev) VALUES (?1, 'f', ?2, 'agent', "
            "?3, 1, 4)", fid(1).text(), p, agent);
  ASSERT_TRUE(set_author(*tx, fid(1), "f", "you", 9));
  EXPECT_EQ(count(*tx, "SELECT rev FROM file_author WHERE path = 'f' AND agent IS NULL AND author = 'you'"), 5);
  ASSERT_TRUE(tx->commit());
  // The overload used below takes the store instead of a transaction, so the fixture's own is
  // committed and ended first.
  tx.reset();
  auto listed = list_viewed(t.store(), fid(1), 10);
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(listed->size(), 1u);
}

}  // namespace
}  // namespace brelk::store
