// Worktree offers below the daemon: derive_offers as a table, the ids, the dismissed keys at their
// limit, the answers of failed writes, and on the test hub the folding of listings, a listing
// thread that does not start, and a dismissed-offer record that does not read.
#include <gtest/gtest.h>

#include "daemon/projects/offers.hpp"
#include "daemon/projects/tests/rig.hpp"
#include "store/sqlite.hpp"

namespace brelk::daemon::projects {
namespace {

using offers::Tree;

// The hashed text is the offer's key, the path and the branch with a newline between them. Ten
// bytes are 80 bits, and at 5 bits a character that makes 16 characters with nothing left to pad.
// A change to the key's form changes the ids that clients send back.
TEST(Offers, Ids) {
  // Known vectors: SHA-256, first 10 bytes, RFC 4648 base32 in lower case without padding.
  EXPECT_EQ(offers::offer_id("/tmp/wt\nfeature/x"), "ly7vqfmsb7zy7zp2");
  EXPECT_EQ(offers::offer_id("/tmp/wt\nmain"), "qbmcdztylgf7565z");
}

// A Tree holds the path as listed, the real path, the branch and the lock. Of the six entries four
// drop out: two whose real path is a project's folder, the locked one and the dismissed one. The
// other two keep their order.
TEST(Offers, DeriveAsATable) {
  // Without the two control characters 101 characters remain, "b" and 100 times "x"; the cut at 80
  // leaves "b" and 79 of them.
  const std::string long_branch = "b\x01" + std::string(100, 'x') + "\xc2\x85";
  const std::vector<Tree> entries = {
      {"/w/main", "/w/main", "main", false},                 // a folder of some project
      {"/w/link", "/p/other", "dev", false},                 // its real path is another project's folder
      {"/w/locked", "/w/locked", "l", true},                 // locked
      {"/w/detached/", "/w/detached", std::nullopt, false},  // detached, trailing "/"
      {"/w/gone", "/w/gone", "gone", false},                 // dismissed
      {"/w/long", "/w/long", long_branch, false},
  };
  const std::vector<std::string> folders = {"/w/main", "/p/other"};
  const std::vector<std::string> dismissed = {"/w/gone\ngone"};
  auto got = offers::derive_offers(entries, folders, dismissed);
  ASSERT_EQ(got.size(), 2u);
  // The key keeps the path as it was listed, with its trailing slash, and the word "detached"
  // takes the place of the missing branch. A dismissed key must have this very form to match.
  EXPECT_EQ(got[0].key, "/w/detached/\ndetached");
  EXPECT_EQ(got[0].name, "detached");
  EXPECT_EQ(got[0].offer, (::brelk::Offer{offers::offer_id("/w/detached/\ndetached"), "/w/detached/", std::nullopt}));
  EXPECT_EQ(got[1].key, "/w/long\n" + long_branch);
  EXPECT_EQ(got[1].name, "b" + std::string(79, 'x')) << "control characters out, then 80 characters";
  // Cleaning and cutting touch the name for display alone; the offer keeps the branch as it is,
  // since git knows it by its full name.
  EXPECT_EQ(got[1].offer.branch, long_branch);
  // The name of a detached tree is the last part of its path and not the word from the key, so the
  // root gives an empty name.
  EXPECT_EQ(offers::derive_offers({{"/", "/", std::nullopt, false}}, {}, {})[0].name, "");

  struct Inside {
    std::string path, folder;
    bool in;
  };
  // A folder is inside itself, trailing slashes do not count, and "/a/bc" is not inside "/a/b"
  // although the text begins the same.
  const Inside inside[] = {
      {"/a/b", "/a/b", true}, {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
      {"/a/b/", "/a/b", true}, {"/a", "/", true},       {"/a/b", "/a/b/", true},
  };
  for (const auto& c : inside) EXPECT_EQ(offers::inside(c.path, c.folder), c.in) << c.path << " in " << c.folder;
}

TEST(Offers, DismissedKeysAtTheLimit) {
  std::vector<std::string> keys;
  offers::push_dismissed(keys, "a");
  offers::push_dismissed(keys, "b");
  // Dismissing a key again moves it to the end, so it is among the last to be dropped at the
  // limit.
  offers::push_dismissed(keys, "a");
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a"})) << "each key once, the latest last";
  keys.clear();
  // 257 keys, k0 to k256, are one more than the list holds, so k0 goes out and 256 stay.
  for (int k = 0; k < 257; ++k) offers::push_dismissed(keys, "k" + std::to_string(k));
  ASSERT_EQ(keys.size(), offers::kMostDismissed);
  EXPECT_EQ(keys.front(), "k1") << "the oldest went";
  EXPECT_EQ(keys.back(), "k256");
  auto back = offers::parse_body(offers::body(keys));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, keys);
  // The body must be a list of strings. A list with a number in it is refused as a whole and not
  // read in part.
  EXPECT_FALSE(offers::parse_body("[1]"));
  EXPECT_FALSE(offers::parse_body("{}"));
}

// A failed write becomes an error for the client: the message is the failure's own text, and the
// code is set for a store that cannot save or a full disk. A closed store and a plain SQL error
// carry no code.
TEST(Offers, CommitFailurePerKind) {
  struct Case {
    CommitError error;
    std::string text;
    std::optional<control::ErrorCode> code;
  };
  const Case cases[] = {
      {CommitError::cannot_save("state.db did not move aside"), "the daemon cannot save: state.db did not move aside",
       control::ErrorCode::cannot_save},
      {CommitError::closed(), "the store is closed", std::nullopt},
      {CommitError::of(store::StoreError::io(store::FsError::of_errno(ENOSPC, "write"))), "", control::ErrorCode::disk_full},
      {CommitError::of(store::StoreError::of(store::sql::Error::of(1, "no such table: record"))), "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = offers::commit_failure(c.error);
    EXPECT_EQ(e.message, c.error.text());
    // An empty text in the table means that the wording comes from the system or from SQLite, so
    // it is compared with the error's own text and not with a fixed one.
    if (!c.text.empty()) {
      EXPECT_EQ(e.message, c.text);
    }
    EXPECT_EQ(e.code, c.code) << e.message;
  }
}

// The rig with one project whose folder is on a branch of repository "/r/.git".
struct OfferRig : Rig {
  ProjectId p;
  // The repository and the folder of each listing, in the order in which the listings ran.
  std::vector<std::pair<std::string, std::optional<std::string>>> listed;
  // The answer of the fake listing. It is read when the job runs, so a test may set it after it
  // has asked for the refresh.
  std::vector<Tree> trees;
  OfferRig() {
    p = make("one");
    const auto path = (dir / "one").string();
    // Puts in the result of a folder read, and the refresh brings it into the table. This ties the
    // project to "/r/.git"; offers_of finds its lists through that repository.
    fh->table.set_read(path, FolderState{folder_state::Branch{"main", false, "/r/.git", path, std::nullopt}});
    fh->table.refresh(path);
    // Takes the place of the real git call. The function holds the address of this rig, so the rig
    // must stay where it was made.
    st.seams.read_list = [this](const std::string& repo, const std::optional<std::string>& workdir,
                                const std::shared_ptr<const git::Protected>&) {
      listed.emplace_back(repo, workdir);
      return offers::Listed{trees, 0};
    };
  }
};

// While a listing of a repository runs, further refreshes only note that one more is wanted, and a
// later folder replaces an earlier one. "/w/a" runs, "/w/b" is overwritten by "/w/c", and so
// "/r/.git" is listed twice and not three times.
TEST(OffersHub, TwoRefreshesDuringAListingGiveOneMore) {
  OfferRig rig;
  refresh_worktrees(*rig.hub, rig.st, "/r/.git", "/w/a");
  refresh_worktrees(*rig.hub, rig.st, "/r/.git", "/w/b");
  refresh_worktrees(*rig.hub, rig.st, "/r/.git", "/w/c");
  refresh_worktrees(*rig.hub, rig.st, "/s/.git", std::nullopt);
  // The two threads are those of "/r/.git" and "/s/.git"; different repositories do not wait for
  // each other.
  EXPECT_EQ(rig.bodies.size(), 2u) << "one listing per repository at a time";
  rig.trees = {{"/w/x", "/w/x", "x", false}};
  rig.run_jobs();  // both lists arrive; /r starts its one further listing with the latest folder
  ASSERT_EQ(rig.bodies.size(), 1u);
  rig.run_jobs();
  EXPECT_TRUE(rig.bodies.empty());
  EXPECT_EQ(rig.listed, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                            {"/r/.git", "/w/a"}, {"/s/.git", std::nullopt}, {"/r/.git", "/w/c"}}));
  // An entry left here would make the next refresh of that repository wait for a listing that no
  // longer runs.
  EXPECT_TRUE(rig.st.listings.empty());
  EXPECT_TRUE(rig.st.list_changed) << "a new list of a repository that a project uses";
  auto offered = offers_of(*rig.hub, rig.st, rig.p);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].offer.path, "/w/x");

  // A thread that does not start takes only its own listing out.
  refresh_worktrees(*rig.hub, rig.st, "/r/.git", std::nullopt);
  // The thread for "/r/.git" is already held by the rig, so the failure meets "/t/.git" alone. Its
  // entry must go, or that repository could not be listed again.
  rig.threads_fail = true;
  refresh_worktrees(*rig.hub, rig.st, "/t/.git", std::nullopt);
  EXPECT_TRUE(rig.st.listings.contains("/r/.git"));
  EXPECT_FALSE(rig.st.listings.contains("/t/.git"));
  EXPECT_NE(rig.log().find("the thread of a worktree list does not start"), std::string::npos);
}

// The lists are filled by hand, without a listing. The project's own folder and the tree nested in
// it drop out, and so does "/w/link", whose path is outside but whose real path is inside. Of the
// two entries for "/w/x" one is left.
TEST(OffersHub, OffersInsideTheProjectsFoldersAreNotOffered) {
  OfferRig rig;
  const auto own = (rig.dir / "one").string();
  rig.st.worktree_lists["/r/.git"] = {{own, own, "main", false},
                                      {own + "/nested", own + "/nested", "n", false},
                                      {"/w/link", own + "/real", "l", false},
                                      {"/w/x", "/w/x", "x", false},
                                      {"/w/x", "/w/x", "again", false}};
  auto offered = offers_of(*rig.hub, rig.st, rig.p);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].key, "/w/x\nx") << "the first entry of a path wins";
}

// Dismissing reads the old keys, adds one and writes the list back. If a failed read counted as an
// empty list, the write would lose the earlier keys, so the request must fail and leave the cache
// without an entry.
TEST(OffersHub, ADismissedRecordThatDoesNotReadIsNeitherCachedNorOverwritten) {
  OfferRig rig;
  rig.st.worktree_lists["/r/.git"] = {{"/w/x", "/w/x", "x", false}, {"/w/y", "/w/y", "y", false}};
  const auto record = store::Record::of_project(store::Record::Kind::DismissedOffers, rig.p.value);
  ASSERT_TRUE(rig.hub->store()->apply({store::Apply::write(record, "[\"/old\\nkept\"]")}));
  auto* db = *rig.hub->store()->connection();
  // With its table renamed, the record cannot be read although the connection works. Renaming it
  // back later brings the same row again.
  ASSERT_TRUE(db->exec("ALTER TABLE record RENAME TO record_away"));
  const auto x = offers::offer_id("/w/x\nx");
  auto refused = rig.ask(control::Name::ProjectDismissOffer, control::req::OnOffer{rig.p, x});
  EXPECT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_FALSE(rig.st.dismissed.contains(rig.p)) << "a failed read is not cached";
  EXPECT_NE(rig.log().find("the record of the dismissed offers of " + rig.p.text() + " does not read"),
            std::string::npos);
  ASSERT_TRUE(db->exec("ALTER TABLE record_away RENAME TO record"));
  EXPECT_EQ(rig.ask(control::Name::ProjectDismissOffer, control::req::OnOffer{rig.p, x})["ok"], nullptr);
  EXPECT_EQ(**rig.hub->store()->read(record), "[\"/old\\nkept\",\"/w/x\\nx\"]") << "the earlier keys stay";
  auto left = offers_of(*rig.hub, rig.st, rig.p);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].key, "/w/y\ny");

  // An unparsable record counts as empty and may be overwritten.
  rig.st.dismissed.clear();
  ASSERT_TRUE(rig.hub->store()->apply({store::Apply::write(record, "\"not a list\"")}));
  // The body is valid JSON but no list, so no key counts as dismissed and x is offered again
  // beside y.
  EXPECT_EQ(offers_of(*rig.hub, rig.st, rig.p).size(), 2u);
  EXPECT_NE(rig.log().find("does not parse"), std::string::npos);
}

// The list still names a tree whose folder is not on disk. The job finds this out when it reads
// the folder, and it must then make no project and dismiss no offer, so the offer is not lost
// through a failed try.
TEST(OffersHub, OpeningAnOfferWhoseFolderIsGoneMakesNothing) {
  OfferRig rig;
  const auto gone = (rig.dir / "gone").string();
  rig.st.worktree_lists["/r/.git"] = {{gone, gone, "g", false}};
  // The delay serves one job: opening the offer moves it out of the state, so a later job does not
  // inherit it.
  rig.st.resolve_delay = 1ms;
  auto sent = rig.send(control::Name::ProjectOpenWorktree,
                       control::req::OnOffer{rig.p, offers::offer_id(gone + "\ng")});
  EXPECT_TRUE(sent.empty()) << "answered by its job";
  EXPECT_FALSE(rig.st.resolve_delay) << "the delay is taken by the job";
  rig.run_jobs();
  auto replies = rig.take();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["err"], "the read gave no folder");
  EXPECT_EQ(rig.fh->table.projects().size(), 1u);
  // The read itself must succeed, which value() demands, and it must find no record.
  EXPECT_FALSE(rig.hub->store()->read(store::Record::of_project(store::Record::Kind::DismissedOffers, rig.p.value))
                   .value())
      << "nothing is dismissed";
}

}  // namespace
}  // namespace brelk::daemon::projects
