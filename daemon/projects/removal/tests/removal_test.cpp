// Folder unlinks and project removals on a hub with a real state.db and no shells: the
// questions are complete at once and decided on the next due step.
#include "daemon/projects/removal/removal.hpp"

#include <gtest/gtest.h>

#include "daemon/core/tests/hub_rig.hpp"
#include "daemon/filesvc/file_hub.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/projects/projects_hub.hpp"
#include "daemon/review/hub/checks.hpp"
#include "store/table_tx.hpp"
#include "store/tables_projects.hpp"
#include "store/tables_threads.hpp"
#include "store/tests/fixture.hpp"

namespace brelk::daemon::projects {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds the state a removal has to clean up as plain members, so a test can compare memory with
// the rows in state.db. Requests come from connection 1, and its replies and events land in `box`.
struct Rig : rig::HubRig {
  std::shared_ptr<folders_hub::FolderHub> fh = std::make_shared<folders_hub::FolderHub>();
  State st;
  // The review threads' files that are checked; filled from the stored threads by `anchor()`.
  threads::State threads;
  filesvc_hub::FileHub files;
  // Counts up from 1 within a test, so the "re" of an expected reply is the position of the call:
  // the first `unlink` or `remove` is answered with 1, the second with 2.
  std::uint64_t next_request = 1;
  // Without a store the table is built from rows made here.
  std::vector<store::ProjectRow> project_rows;
  std::vector<store::FolderRow> folder_rows;

  // With `with_store` false the hub has no store, and `make` then builds the folder table from
  // rows alone.
  explicit Rig(bool with_store = true) : rig::HubRig("brelk-removal") {
    HubInit i = init(with_store);
    // The plugs must be in the init before it is moved into the hub on the next line.
    terminals::plug_terminals(i.plugs);
    hub = std::make_unique<Hub>(std::move(i));
    hub->domains().folders = fh;
    // The deleter does nothing because the rig owns `st` as a member; the hub must not free it
    // when its shared pointer goes.
    hub->domains().projects = std::shared_ptr<State>(&st, [](State*) {});
    st.seams = standard_seams();
    hub->handle(msg::Connected{1, box});
    // Takes out what the connect left in the box, so that a test's first read holds only frames of
    // its own request.
    rig::frames(*box);
    // The removals are handed only `threads`; through this pointer they reach the marks and page
    // copies of `files` that `viewed` plants.
    threads.files = &files;
  }
  // The hub reaches the projects' state and the checked files: it ends before they do.
  ~Rig() { stop(); }

  // A project with its home folder "<name>" and the attached folders at the given places.
  std::pair<ProjectId, std::vector<FolderId>> make(const std::string& name, const std::vector<std::string>& attached) {
    store::NewProject p{name, store::ProjectKind::InPlace, store::ProjectState::Active, 1, {}};
    std::vector<FolderId> ids;
    auto add = [&](const fs::path& path, store::FolderRole role) {
      // The folders really exist on disk. Missing parents are made too, so a place such as "p/sub"
      // may lie inside the home folder.
      fs::create_directories(path);
      store::NewFolder f;
      f.id = *folders::random_id();
      f.role = role;
      f.path = path.string();
      p.folders.push_back(f);
      ids.push_back(f.id);
    };
    // The home folder is added first: `ids[0]` is the home folder, and `ids[1]`, `ids[2]` follow
    // the order of `attached`.
    add(dir / name, store::FolderRole::Home);
    for (const auto& a : attached) add(dir / a, store::FolderRole::Attached);
    // No store can hand out an id, so the rows are numbered here from 1. The table is rebuilt from
    // the rows of all calls so far, which keeps the projects made earlier.
    if (!hub->store()) {
      const auto id = static_cast<std::int64_t>(project_rows.size() + 1);
      project_rows.push_back(store::ProjectRow{id, name});
      for (const auto& f : p.folders) folder_rows.push_back(store::FolderRow{f.id, id, f.role, f.path});
      fh->table = folders::Folders::from_records(folders::Repaired::of(project_rows, folder_rows));
      return {ProjectId{id}, ids};
    }
    // With a store the project goes through `make_project`, after which the tests find it both in
    // state.db and in the folder table.
    auto made = make_project(*hub, st, p, std::nullopt, {});
    EXPECT_TRUE(made) << made.error().message;
    return {made->id, ids};
  }
  // Writes the row straight to the store in a transaction of its own. The anchors in memory do not
  // learn of it until `anchor` runs.
  std::int64_t thread(ProjectId p, const FolderId& folder, const std::string& path, const std::string& state) {
    store::TableTx tx(*hub->store());
    store::NewThread n;
    n.project = p.value;
    n.folder = folder;
    n.path = path;
    n.state = state;
    auto row = store::insert_thread(tx, n);
    EXPECT_TRUE(row);
    EXPECT_TRUE(tx.commit());
    return row->id;
  }
  // Empty both when the row is missing and when the read fails. The transaction only reads, so it
  // is dropped without a commit.
  std::optional<store::ThreadRow> thread_row(std::int64_t id) {
    store::TableTx tx(*hub->store());
    auto row = store::thread(tx, id);
    return row ? *row : std::nullopt;
  }
  bool folder_row(const FolderId& folder) {
    store::TableTx tx(*hub->store());
    auto row = store::folder(tx, folder);
    return row && row->has_value();
  }
  // Call it after the last `thread` and before the removal; `checked` sees only what was loaded
  // here.
  void anchor() { threads::rebuild_anchors(*hub, threads); }
  // A viewed mark and a kept listing page of the folder, as the file requests leave them.
  void viewed(const FolderId& folder) {
    files.marks[folder]["a.txt"] = Stamp{};
    files.page_copies[{1, folder, ""}] = filesvc::LevelCopy{{"a.txt"}, 1, false};
    files.late_copies[{1, folder, "sub"}] = filesvc::LevelCopy{{"b.txt"}, 2, false};
  }
  // True while any one of the three entries is left, so a false result proves that the mark and
  // both page copies went.
  bool kept(const FolderId& folder) const {
    return files.marks.contains(folder) || files.page_copies.contains({1, folder, ""}) ||
           files.late_copies.contains({1, folder, "sub"});
  }
  bool checked(const FolderId& folder, const std::string& path) const {
    return threads.anchors.contains({folder, path});
  }
  // One request decided: the frames it gave.
  std::vector<json::Value> unlink(ProjectId p, const FolderId& folder, bool confirm) {
    folder_unlink(*hub, 1, next_request++, p, folder, confirm, &threads);
    // A request refused at once has its reply in the box already; one that went on to ask the
    // shells is answered only by this step. Running it each time serves both.
    hub->run_due();
    return rig::frames(*box);
  }
  std::vector<json::Value> remove(ProjectId p, bool confirm) {
    project_remove(*hub, st, 1, next_request++, p, confirm, &threads);
    hub->run_due();
    return rig::frames(*box);
  }
};

// Skips events, which carry no "re", and gives the first reply. The order matters when one step
// answers several requests, as in the project removal below.
json::Value reply_in(const std::vector<json::Value>& frames) {
  for (const auto& f : frames) {
    if (f.contains("re")) return f;
  }
  ADD_FAILURE() << "no reply";
  return {};
}

TEST(FolderUnlink, RefusesTheHomeFolderAndUnknownOnes) {
  Rig rig;
  auto [p, ids] = rig.make("p", {"q"});
  struct Case {
    ProjectId project;
    FolderId folder;
    std::string err;
    std::optional<std::string> code;
  };
  FolderId stranger = *folders::random_id();
  // Each case is sent with confirm set, so a refusal cannot be mistaken for the question. The
  // second names a real folder under a project that does not exist; the third a real project with
  // a folder it does not have.
  std::vector<Case> cases = {
      {p, ids[0], "the home folder of a project does not unlink", "refused"},
      {ProjectId{99}, ids[1], "", "not-found"},
      {p, stranger, "", "not-found"},
  };
  for (const auto& c : cases) {
    auto r = reply_in(rig.unlink(c.project, c.folder, true));
    // An empty `err` leaves the wording open; the code alone is compared then.
    if (!c.err.empty()) {
      EXPECT_EQ(r["err"], c.err) << r.dump();
    }
    EXPECT_TRUE(r.contains("err")) << r.dump();
    if (c.code) {
      EXPECT_EQ(r.value("code", ""), *c.code) << r.dump();
    }
  }
  EXPECT_TRUE(rig.folder_row(ids[1]));
}

TEST(FolderUnlink, AsksForOpenThreadsThatWouldBeLostThenUnlinksWhenConfirmed) {
  Rig rig;
  // "q" lies beside "p" and not inside it, so no other folder can take over its threads.
  auto [p, ids] = rig.make("p", {"q"});
  auto open = rig.thread(p, ids[1], "a.txt", "open");
  rig.thread(p, ids[1], "b.txt", "resolved");  // not counted: nothing of it is lost
  auto asked = reply_in(rig.unlink(p, ids[1], false));
  EXPECT_EQ(asked.dump(), R"({"ok":{"asks":[],"threads":1},"re":1})");
  EXPECT_TRUE(rig.folder_row(ids[1]));
  EXPECT_TRUE(rig.fh->table.folder_bodies().contains(ids[1]));

  auto done = reply_in(rig.unlink(p, ids[1], true));
  EXPECT_EQ(done.dump(), R"({"ok":null,"re":2})");
  EXPECT_FALSE(rig.folder_row(ids[1]));
  EXPECT_FALSE(rig.fh->table.folder_bodies().contains(ids[1]));
  // The lost thread is not deleted with its folder: the row stays and is flagged as unlinked.
  auto row = rig.thread_row(open);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->unlinked);
}

TEST(FolderUnlink, MovesThreadsThatAnotherFolderCoversWithoutAsking) {
  Rig rig;
  // The attached folder lies inside the home folder: its threads stay reachable from there.
  auto [p, ids] = rig.make("p", {"p/sub", "q"});
  auto id = rig.thread(p, ids[1], "x.txt", "open");
  rig.thread(p, ids[2], "y.txt", "open");
  rig.anchor();
  rig.viewed(ids[1]);
  // "q" is the control: it stays linked, so its mark, copies and checked file must outlive the
  // unlink of "p/sub".
  rig.viewed(ids[2]);
  ASSERT_TRUE(rig.checked(ids[1], "x.txt"));
  // A check of the unlinked folder's file is out when the folder goes: its answer must count
  // for nothing.
  auto job = rig.threads.anchors.send({ids[1], "x.txt"}, 0, rig.hub->now());
  ASSERT_TRUE(job);

  // The unconfirmed request goes through at once: the one open thread of "p/sub" moves, which
  // leaves zero lost and nothing to ask.
  auto done = reply_in(rig.unlink(p, ids[1], false));
  EXPECT_EQ(done.dump(), R"({"ok":null,"re":1})");
  auto row = rig.thread_row(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->folder, ids[0]);
  // The path is rewritten against the new folder: "x.txt" in "p/sub" is "sub/x.txt" seen from "p".
  EXPECT_EQ(row->path, "sub/x.txt");
  EXPECT_FALSE(row->unlinked);
  // The thread is checked in its new file only; the other folder's file stays.
  EXPECT_FALSE(rig.checked(ids[1], "x.txt"));
  EXPECT_FALSE(rig.threads.anchors.is_job(*job));
  EXPECT_TRUE(rig.checked(ids[0], "sub/x.txt"));
  EXPECT_TRUE(rig.checked(ids[2], "y.txt"));
  EXPECT_FALSE(rig.kept(ids[1]));
  EXPECT_TRUE(rig.kept(ids[2]));
}

TEST(FolderUnlink, AMoveReadThatFailsWritesNothing) {
  Rig rig;
  auto [p, ids] = rig.make("p", {"p/sub"});
  auto id = rig.thread(p, ids[1], "x.txt", "open");
  rig.anchor();
  {
    // The revision cursor cannot be read, while the unlink's own writes could still go through.
    auto raw = store::testing::raw(rig.dir);
    auto changed = raw.run("DROP TABLE thread_gone");
    ASSERT_TRUE(changed) << changed.error().message;
  }
  // Confirmed, so only the failed read can stop it. Row, table, thread and anchor are all checked
  // below, because a half-done unlink could show in any one of them.
  auto r = reply_in(rig.unlink(p, ids[1], true));
  EXPECT_TRUE(r.contains("err")) << r.dump();
  EXPECT_TRUE(rig.folder_row(ids[1]));
  EXPECT_TRUE(rig.fh->table.folder_bodies().contains(ids[1]));
  EXPECT_NE(rig.log().find("folder.unlink"), std::string::npos) << rig.log();
  auto row = rig.thread_row(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->folder, ids[1]);
  EXPECT_FALSE(row->unlinked);
  EXPECT_TRUE(rig.checked(ids[1], "x.txt"));
}

TEST(FolderUnlink, AClosedStoreChangesNothing) {
  Rig rig(false);
  auto [p, ids] = rig.make("p", {"q"});
  auto r = reply_in(rig.unlink(p, ids[1], true));
  EXPECT_EQ(r["err"], "the store is closed") << r.dump();
  EXPECT_TRUE(rig.fh->table.folder_bodies().contains(ids[1]));
}

TEST(ProjectRemove, AsksForPendingWorkThenRemovesRowsRecordsAndMemory) {
  Rig rig;
  auto [p, ids] = rig.make("p", {"q"});
  auto [other, other_ids] = rig.make("o", {});
  // One open and one pending thread, in different folders of "p", make the expected count of 2.
  // The open thread of "o" must not be counted.
  rig.thread(p, ids[1], "a.txt", "open");
  rig.thread(p, ids[0], "b.txt", "pending");
  rig.thread(other, other_ids[0], "c.txt", "open");
  rig.anchor();
  rig.viewed(ids[0]);
  rig.viewed(other_ids[0]);
  // The session changes read for each project's home folder.
  rig.st.feed.results[feed::UnitKey{ids[0], std::nullopt}] = feed::Cached{"p", p, {}};
  rig.st.feed.results[feed::UnitKey{other_ids[0], std::nullopt}] = feed::Cached{"o", other, {}};
  ASSERT_TRUE(rig.checked(ids[1], "a.txt"));
  ASSERT_TRUE(rig.checked(ids[0], "b.txt"));
  // The snooze lives in a record and not in a table row, so it shows that records go in the
  // removal as well. The next line sets its counterpart in memory.
  ASSERT_TRUE(rig.hub->store()->write(store::Record::of_project(store::Record::Kind::Snooze, p.value), "{}"));
  rig.st.snoozed[p] = std::nullopt;

  auto asked = reply_in(rig.remove(p, false));
  EXPECT_EQ(asked.dump(), R"({"ok":{"asks":[],"comments":0,"threads":2},"re":1})");
  EXPECT_TRUE(rig.fh->table.projects().contains(p));
  EXPECT_TRUE(rig.checked(ids[1], "a.txt"));

  // A "project.files" ask still waiting for its reads.
  feed::Ask pending;
  pending.id = 77;
  pending.conn = 1;
  pending.project = p;
  // The deadline lies ahead of the rig's clock, so the answer this ask gets comes from the removal
  // and not from a timeout.
  pending.deadline = rig.t + 10s;
  rig.st.feed.asks.push_back(pending);
  auto frames = rig.remove(p, true);
  // The waiting ask is answered before the removal's own reply, so `reply_in` finds 77 first and
  // the reply to request 2 is searched for below.
  EXPECT_EQ(reply_in(frames).dump(), R"({"code":"not-found","err":"the project went","re":77})");
  bool answered = false;
  for (const auto& f : frames) {
    if (f.dump() == R"({"ok":null,"re":2})") answered = true;
  }
  EXPECT_TRUE(answered);
  EXPECT_TRUE(rig.st.feed.asks.empty());
  bool event = false;
  for (const auto& f : frames) {
    if (f.value("ev", "") == "project.removed") event = true;
  }
  EXPECT_TRUE(event);
  EXPECT_FALSE(rig.fh->table.projects().contains(p));
  EXPECT_TRUE(rig.fh->table.projects().contains(other));
  EXPECT_FALSE(rig.fh->table.folder_bodies().contains(ids[1]));
  EXPECT_FALSE(rig.folder_row(ids[0]));
  EXPECT_TRUE(rig.folder_row(other_ids[0]));
  // `value()` opens the result of the read; the false inside it means the read worked and found no
  // record.
  EXPECT_FALSE(rig.hub->store()->read(store::Record::of_project(store::Record::Kind::Snooze, p.value)).value());
  EXPECT_FALSE(rig.st.snoozed.contains(p));
  EXPECT_FALSE(rig.checked(ids[1], "a.txt"));
  EXPECT_FALSE(rig.checked(ids[0], "b.txt"));
  EXPECT_TRUE(rig.checked(other_ids[0], "c.txt"));
  EXPECT_FALSE(rig.kept(ids[0]));
  EXPECT_TRUE(rig.kept(other_ids[0]));
  EXPECT_FALSE(rig.st.feed.results.contains(feed::UnitKey{ids[0], std::nullopt}));
  EXPECT_TRUE(rig.st.feed.results.contains(feed::UnitKey{other_ids[0], std::nullopt}));
  EXPECT_NE(rig.log().find(fmt::format("project {} removed", p.text())), std::string::npos);

  auto again = reply_in(rig.remove(p, true));
  EXPECT_EQ(again.value("code", ""), "not-found") << again.dump();
}

TEST(ProjectRemove, RefusesAProjectInTheMaking) {
  Rig rig;
  auto [p, ids] = rig.make("p", {});
  // Marks a start as running for the project, which is what the confirmed removal is refused for.
  rig.st.jobs.begin_start(p);
  auto making = reply_in(rig.remove(p, true));
  EXPECT_EQ(making.dump(), R"({"code":"making","err":"the project is in the making","re":1})");
  rig.st.jobs.end_start(p);
  EXPECT_TRUE(rig.fh->table.projects().contains(p));
}

TEST(ProjectRemove, AClosedStoreKeepsTheProject) {
  Rig rig(false);
  auto [p, ids] = rig.make("p", {});
  auto closed = reply_in(rig.remove(p, true));
  EXPECT_EQ(closed["err"], "the store is closed") << closed.dump();
  EXPECT_TRUE(rig.fh->table.projects().contains(p));
  EXPECT_NE(rig.log().find("a project remove was not written: the store is closed"), std::string::npos);
}

TEST(Removals, ABrokenStoreRefusesBothWithItsReasonAndChangesNothing) {
  Rig rig;
  auto [p, ids] = rig.make("p", {"q"});
  // The store could not move a corrupt state.db aside: the hub takes it as broken.
  rig.hub->after_commit(std::unexpected(store::StoreError::move(store::FsError::other("no room"))));
  rig::frames(*rig.box);
  // Both requests run, unlink first, before the loop body checks either; the unlink's refusal must
  // therefore leave the project there for the removal to be refused in turn.
  for (auto frames : {rig.unlink(p, ids[1], true), rig.remove(p, true)}) {
    auto r = reply_in(frames);
    EXPECT_EQ(r.value("code", ""), "cannot-save") << r.dump();
    const auto err = r.value("err", "");
    // Finding the text at position 0 makes this a prefix test; the store's own reason is looked
    // for separately after it.
    EXPECT_EQ(err.rfind("the daemon cannot save: ", 0), 0u) << r.dump();
    EXPECT_NE(err.find("no room"), std::string::npos) << r.dump();
  }
  EXPECT_TRUE(rig.fh->table.projects().contains(p));
  EXPECT_TRUE(rig.fh->table.folder_bodies().contains(ids[1]));
  EXPECT_TRUE(rig.folder_row(ids[1]));
}

}  // namespace
}  // namespace brelk::daemon::projects
