// Pull requests on a real store file: attach outcomes, the limit and its eviction (never of a
// row with review threads), detach and undo, rehome, status changes, key numbers and details.
#include "store/tables_pulls.hpp"
#include "store/tests/tables_fixture.hpp"

namespace brelk::store {
namespace {

using namespace testing;
using Kind = PullAttach::Kind;

// Projects p and q both have a folder at /work/one, while /work/two and /work/extra belong to one
// project each. The attach rules compare paths, and this layout covers both the same and a
// different path.
struct Pulls : ::testing::Test {
  Tables t;
  std::int64_t p = 0, q = 0;
  void SetUp() override {
    TableTx tx(t.store());
    p = make_project(tx, "one", 1);  // home fid(1) at /work/one
    q = make_project(tx, "two", 2);  // home fid(2) at /work/two, fid(3) at /work/one
    ASSERT_TRUE(add_folder(tx, q, new_folder(3, FolderRole::Attached, "/work/one")));
    ASSERT_TRUE(add_folder(tx, p, new_folder(4, FolderRole::Attached, "/work/extra")));
    ASSERT_TRUE(tx.commit());
  }
  static NewPull pr(std::int64_t project, int folder, std::string key, std::string source = "you") {
    NewPull n;
    n.project = project;
    n.folder = fid(folder);
    n.key = std::move(key);
    n.url = "https://example.test/" + n.key;
    n.source = std::move(source);
    n.added_at = 10;
    return n;
  }
  // Attaches and expects a new row. On any other outcome the failure is recorded and an empty row
  // returned, so the test goes on. The default limit of 100 is far above what the tests add.
  static PullRow inserted(TableTx& tx, const NewPull& n, std::uint64_t limit = 100) {
    auto r = attach_checked(tx, n, limit);
    EXPECT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r && r->kind == Kind::Inserted) << n.key;
    return r && r->row ? *r->row : PullRow{};
  }
  // A review conversation thread on the pull request.
  void talk(TableTx& tx, std::int64_t pull) {
    // The thread sits in p's home folder and is then turned into a pull conversation by plain SQL.
    auto th = add_thread(tx, new_thread(p, 1));
    exec(tx, "UPDATE thread SET origin = 'github', kind = 'pull', pull = ?1 WHERE id = ?2", pull, th.id);
  }
};

TEST_F(Pulls, AttachOutcomes) {
  TableTx tx(t.store());
  const auto before = counter(tx);
  auto a = inserted(tx, pr(p, 1, "o/r#1"));
  EXPECT_EQ(a.state, "unknown");
  // An attach takes exactly one revision and the new row carries it.
  EXPECT_EQ(a.rev, before + 1);
  EXPECT_EQ(a.folder, fid(1));
  EXPECT_FALSE(a.detached_at);

  auto again = attach_checked(tx, pr(p, 1, "o/r#1", "call"), 100);
  EXPECT_EQ(again->kind, Kind::AlreadyAttached);
  // The second attach names another source, yet the row comes back unchanged and no revision is
  // taken.
  EXPECT_EQ(again->row, a);
  EXPECT_EQ(counter(tx), a.rev);

  // The key live in p on /work/one: q attaching it on /work/two is held elsewhere, on its own
  // folder with the same path it is not.
  auto other = attach_checked(tx, pr(q, 2, "o/r#1"), 100);
  EXPECT_EQ(other->kind, Kind::HeldElsewhere);
  EXPECT_EQ(other->elsewhere, p);
  // The separate lookup gives the same answer as the attach above.
  EXPECT_EQ(*held_elsewhere(tx, q, fid(2), "o/r#1"), p);
  auto same_path = inserted(tx, pr(q, 3, "o/r#1"));
  EXPECT_EQ(live_pulls_of_key(tx, "o/r#1")->size(), 2u);
  // Both rows are live, and the one attached first is returned.
  EXPECT_EQ((*live_pull_of_key(tx, "o/r#1"))->id, a.id);

  // Once p is archived its row is no longer live.
  ASSERT_TRUE(set_project_state(tx, p, ProjectState::Archived));
  EXPECT_FALSE(*held_elsewhere(tx, q, fid(2), "o/r#1"));
  // With p archived only q's row is left to choose.
  EXPECT_EQ((*live_pull_of_key(tx, "o/r#1"))->id, same_path.id);
  EXPECT_EQ(open_pulls(tx)->size(), 1u);
  // This list still counts the archived project's row, while the list of open ones leaves it out.
  EXPECT_EQ(pulls_attached_all(tx)->size(), 2u);
  ASSERT_TRUE(set_project_state(tx, p, ProjectState::Active));

  ASSERT_TRUE(*detach_pull(tx, a.id, 20));
  // Merely seeing the pull request again doesn't bring back a row that was detached; its detach
  // time stays at 20.
  auto seen = attach_checked(tx, pr(p, 1, "o/r#1", "observed"), 100);
  EXPECT_EQ(seen->kind, Kind::DetachedBefore);
  EXPECT_EQ((*pull(tx, a.id))->detached_at, 20);

  // Back on another path of p: first q must stop following the key there.
  auto blocked = attach_checked(tx, pr(p, 4, "o/r#1", "call"), 100);
  EXPECT_EQ(blocked->kind, Kind::HeldElsewhere);
  EXPECT_EQ(blocked->elsewhere, q);
  // The detached row of p was never in the way: it is q's live row at /work/one that conflicts
  // with /work/extra.
  ASSERT_TRUE(*detach_pull(tx, same_path.id, 25));
  // A call, unlike an observation, may bring the row back. It keeps its id and takes over the new
  // time, source and folder.
  auto call = pr(p, 4, "o/r#1", "call");
  call.added_at = 30;
  call.folder_given = true;
  const auto rev = counter(tx);
  auto back = attach_checked(tx, call, 100);
  ASSERT_EQ(back->kind, Kind::Reattached);
  EXPECT_EQ(back->row->id, a.id);
  EXPECT_FALSE(back->row->detached_at);
  EXPECT_EQ(back->row->added_at, 30);
  EXPECT_EQ(back->row->source, "call");
  EXPECT_EQ(back->row->folder, fid(4));
  EXPECT_TRUE(back->row->folder_given);
  // All the changed fields are written under a single revision.
  EXPECT_EQ(back->row->rev, rev + 1);

  EXPECT_FALSE(attach_checked(tx, pr(p, 1, "o/r"), 100)) << "a key under 5 bytes fails its check";
}

// The limit is 4 and the project is full with three detached rows and one attached. Detached rows
// count towards the limit until they are evicted.
TEST_F(Pulls, ObservedAttachAtTheLimitEvictsOnlyRowsWithoutThreads) {
  TableTx tx(t.store());
  auto a = inserted(tx, pr(p, 1, "o/r#1"));
  auto b = inserted(tx, pr(p, 1, "o/r#2"));
  auto c = inserted(tx, pr(p, 1, "o/r#3"));
  inserted(tx, pr(p, 1, "o/r#4"));
  ASSERT_TRUE(*detach_pull(tx, a.id, 5));
  // b and c get the same detach time, so that the id has to decide between them.
  ASSERT_TRUE(*detach_pull(tx, b.id, 10));
  ASSERT_TRUE(*detach_pull(tx, c.id, 10));
  talk(tx, a.id);  // the oldest detached row has a review thread

  // These two sources are told that the project is full, even though b and c could be evicted.
  // Eviction happens only for observed ones.
  for (const char* source : {"you", "call"}) {
    auto r = attach_checked(tx, pr(p, 1, "o/r#9", source), 4);
    EXPECT_EQ(r->kind, Kind::Full) << source;
  }
  auto first_seen = attach_checked(tx, pr(p, 1, "o/r#5", "observed"), 4);
  ASSERT_TRUE(first_seen) << first_seen.error().text();
  EXPECT_EQ(first_seen->kind, Kind::Inserted);
  // The order would be a (5), b (10), c (10). The conversation thread protects a, so b is the
  // first that may go.
  EXPECT_FALSE(*pull(tx, b.id)) << "equal detach times: the smaller id goes";
  EXPECT_TRUE(*pull(tx, a.id));
  EXPECT_TRUE(*pull(tx, c.id));

  // The same again: a is skipped and c, the last detached row without a thread, makes room.
  EXPECT_EQ(attach_checked(tx, pr(p, 1, "o/r#6", "observed"), 4)->kind, Kind::Inserted);
  EXPECT_FALSE(*pull(tx, c.id));

  // Only the row with threads is detached now: nothing is evicted and the attach is skipped.
  auto skipped = attach_checked(tx, pr(p, 1, "o/r#7", "observed"), 4);
  ASSERT_TRUE(skipped) << skipped.error().text();
  EXPECT_EQ(skipped->kind, Kind::Full);
  EXPECT_TRUE(*pull(tx, a.id));
  EXPECT_EQ(count(tx, "SELECT count(*) FROM thread WHERE pull = ?1", a.id), 1);
  // The rows are now a, #4, #5 and #6; a still takes a place although it is detached.
  EXPECT_EQ(pulls_of(tx, p)->size(), 4u);
  ASSERT_TRUE(tx.commit()) << "the transaction is still usable";
}

// Detach and undo each need an active project and a row in the matching state. Otherwise they
// succeed as calls but report that nothing changed.
TEST_F(Pulls, DetachAndUndoOnlyOnActiveProjects) {
  TableTx tx(t.store());
  auto a = inserted(tx, pr(p, 1, "o/r#1"));
  auto rev = counter(tx);
  ASSERT_TRUE(*detach_pull(tx, a.id, 20));
  EXPECT_EQ((*pull(tx, a.id))->rev, rev + 1);
  // The row is already detached, so the answer is false and the first detach time is kept.
  EXPECT_FALSE(*detach_pull(tx, a.id, 21));
  EXPECT_EQ(counter(tx), rev + 2) << "a detach takes a revision even when it changes nothing";
  auto undone = *undo_detach(tx, a.id);
  ASSERT_TRUE(undone);
  EXPECT_FALSE(undone->detached_at);
  // Nothing is detached any more, so there is nothing to undo.
  EXPECT_FALSE(*undo_detach(tx, a.id));

  ASSERT_TRUE(set_project_state(tx, p, ProjectState::Archived));
  EXPECT_FALSE(*detach_pull(tx, a.id, 30));
  EXPECT_FALSE((*pull(tx, a.id))->detached_at);
  ASSERT_TRUE(set_project_state(tx, p, ProjectState::Active));
  // The detach has to happen while the project is active; only then can the undo be tried on an
  // archived one.
  ASSERT_TRUE(*detach_pull(tx, a.id, 30));
  ASSERT_TRUE(set_project_state(tx, p, ProjectState::Archived));
  EXPECT_FALSE(*undo_detach(tx, a.id));
}

// A row moves only if a call placed it, no folder was given, its head is unknown, it is attached,
// and the target is another folder of the same project.
TEST_F(Pulls, RehomeMovesOnlyRowsAnAgentPlacedBlindly) {
  struct Case {
    const char* what;
    std::string source;
    bool given;
    bool head;
    bool detached;
    int to;
    bool moved;
  };
  // The first case meets every condition. Each later one differs from it in a single point, so a
  // failure names the condition that broke.
  const std::vector<Case> cases = {
      {"an agent's call", "call", false, false, false, 4, true},
      {"placed by the user", "call", true, false, false, 4, false},
      {"head known", "call", false, true, false, 4, false},
      {"observed", "observed", false, false, false, 4, false},
      {"from the user", "you", false, false, false, 4, false},
      {"detached", "call", false, false, true, 4, false},
      {"same folder", "call", false, false, false, 1, false},
      {"another project's folder", "call", false, false, false, 2, false},
  };
  TableTx tx(t.store());
  int n = 0;
  for (const auto& c : cases) {
    // A key of its own for each case, o/r#1 to o/r#8, since a repeated key would be reported as
    // attached already.
    auto np = pr(p, 1, fmt::format("o/r#{}", ++n), c.source);
    np.folder_given = c.given;
    auto row = inserted(tx, np);
    // Storing a status with a head branch is what makes the head known.
    if (c.head) ASSERT_TRUE(set_pull_status(tx, row.id, PullStatus{"open", {}, "feature"}, 1));
    if (c.detached) ASSERT_TRUE(*detach_pull(tx, row.id, 2));
    const auto rev = counter(tx);
    EXPECT_EQ(*rehome_pull(tx, row.id, fid(c.to)), c.moved) << c.what;
    EXPECT_EQ((*pull(tx, row.id))->folder, c.moved ? fid(c.to) : fid(1)) << c.what;
    if (c.to == 2) EXPECT_EQ(counter(tx), rev) << "no revision for a folder of another project";
  }
  EXPECT_FALSE(*rehome_pull(tx, 999, fid(1)));
}

// A status is written only if it differs from the stored one, so polling an unchanged pull request
// creates no revisions and no feed entries.
TEST_F(Pulls, StatusWritesOnlyOnChangeAndKnownHead) {
  TableTx tx(t.store());
  auto a = inserted(tx, pr(p, 1, "o/r#1"));
  PullStatus s{"open", "Title", "feature", "main", "approved", 3, 1, 0, 2};
  auto changed = *set_pull_status(tx, a.id, s, 40);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->seen_at, 40);
  EXPECT_EQ(changed->review, "approved");
  EXPECT_EQ(changed->checks_failing, 1);
  const auto rev = counter(tx);
  // The same status at a later time: seen_at stays at 40, so it tells when the status last changed
  // and not when it was last looked at.
  EXPECT_FALSE(*set_pull_status(tx, a.id, s, 50));
  EXPECT_EQ((*pull(tx, a.id))->seen_at, 40);
  EXPECT_EQ(counter(tx), rev);
  // Taking a value away is a difference too, so this is written and the column becomes NULL.
  s.comments.reset();
  auto again = *set_pull_status(tx, a.id, s, 60);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->comments) << "absent counts as NULL";
  // An unknown id gives an empty result, not an error.
  EXPECT_FALSE(*set_pull_status(tx, 999, s, 1));
  // The lookup goes by key, so it needs no row id; a key without a row has no known head.
  EXPECT_EQ(*known_head(tx, "o/r#1"), "feature");
  EXPECT_FALSE(*known_head(tx, "o/r#2"));
  s.state = "weird";
  EXPECT_FALSE(set_pull_status(tx, a.id, s, 70)) << "an unknown state fails its check";
}

TEST(PullNumber, ParsesTheTextAfterTheLastHash) {
  struct Case {
    const char* key;
    std::optional<std::uint32_t> number;
  };
  // Only the digits after the last # count, with at most one plus sign and any leading zeros.
  // 4294967295 is the largest 32-bit value; one more gives no number instead of wrapping round to
  // 0.
  const std::vector<Case> cases = {
      {"o/r#42", 42},          {"o/r#1#7", 7},          {"o/r#+5", 5},     {"o/r#007", 7},
      {"o/r#4294967295", 4294967295u}, {"o/r#4294967296", std::nullopt}, {"o/r#", std::nullopt},
      {"o/r#-1", std::nullopt}, {"o/r#+", std::nullopt}, {"o/r#++1", std::nullopt}, {"o/r#1a", std::nullopt},
      {"o/r", std::nullopt},   {"o/r#99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    PullRow row;
    row.key = c.key;
    EXPECT_EQ(row.number(), c.number) << c.key;
  }
}

TEST_F(Pulls, DetailsAndProjectRemoval) {
  {
    TableTx tx(t.store());
    // Only o/r#1 has a pull request row. The detail stored for o/r#2 below belongs to no row at
    // all.
    inserted(tx, pr(q, 2, "o/r#1"));
    ASSERT_TRUE(detail_put(tx, DetailRow{"o/r#1", "N1", "me", R"({"a":1})", 5, 2, 1, 9}));
    ASSERT_TRUE(
        detail_put(tx, DetailRow{"o/r#2", "N2", std::nullopt, "[]", std::nullopt, std::nullopt, std::nullopt, 9}));
    // A second put for the same key replaces the row completely: "me" becomes empty and isn't
    // carried over.
    ASSERT_TRUE(detail_put(tx, DetailRow{"o/r#1", "N1b", std::nullopt, R"({"a":2})", 6, 3, 0, 10}));
    EXPECT_EQ(**detail(tx, "o/r#1"), (DetailRow{"o/r#1", "N1b", std::nullopt, R"({"a":2})", 6, 3, 0, 10}));
    EXPECT_FALSE(*detail(tx, "o/r#3"));
    EXPECT_EQ(*detail_bodies(tx), (std::vector<std::string>{R"({"a":2})", "[]"}));
    ASSERT_TRUE(tx.commit());
  }
  {
    TableTx tx(t.store());
    // The body must be valid JSON. This runs in a transaction of its own, so the failure can't
    // affect the rows committed above.
    EXPECT_FALSE(detail_put(tx, DetailRow{"o/r#3", "N3", std::nullopt, "{not json", {}, {}, {}, 1}));
  }
  std::vector<Apply> batch;
  batch.push_back(Apply::table(project_remove_step(q)));
  ASSERT_TRUE(t.store().apply(std::move(batch)));
  TableTx tx(t.store());
  EXPECT_TRUE(pulls_of(tx, q)->empty());
  // The detail of o/r#1 goes because its only row went with q, and that of o/r#2 because it never
  // had one.
  EXPECT_TRUE(detail_bodies(tx)->empty()) << "details of keys no row carries go with the project";
}

}  // namespace
}  // namespace brelk::store
