// Projects and folders on a real store file: inserts, constraints, stamps, repair and the two
// removal steps.
#include "store/tables_feed.hpp"
#include "store/tests/tables_fixture.hpp"

namespace brelk::store {
namespace {

using namespace testing;

// Folders are added out of order on purpose: the home one comes second and has the latest
// linked_at, so only its role can put it first.
TEST(TablesProjects, InsertReadsBackWithFoldersHomeFirst) {
  Tables t;
  TableTx tx(t.store());
  NewProject p;
  p.name = "app";
  p.kind = ProjectKind::Worktree;
  p.state = ProjectState::Making;
  p.made_at = 5;
  p.folders.push_back(new_folder(2, FolderRole::Attached, "/b", 1));
  p.folders.push_back(new_folder(1, FolderRole::Home, "/a", 9));
  // linked_at 0 is earlier than the 1 of fid(2), so this folder, added last, is read back second.
  auto extra = new_folder(3, FolderRole::Attached, "/c", 0);
  extra.start = "ignored without made";
  p.folders.push_back(extra);
  auto made = insert_project(tx, p);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->project.name, "app");
  EXPECT_EQ(made->project.kind, ProjectKind::Worktree);
  EXPECT_EQ(made->project.state, ProjectState::Making);
  // The first revision in a fresh store. The insert takes one for the project, and the rename and
  // the state change below bring it to 3.
  EXPECT_EQ(made->project.rev, 1);
  ASSERT_EQ(made->folders.size(), 3u);
  EXPECT_EQ(made->folders[0].id, fid(1));  // home first, then by linked_at
  EXPECT_EQ(made->folders[1].id, fid(3));
  EXPECT_EQ(made->folders[2].id, fid(2));
  // This is fid(3): its start was given without made, so it isn't kept.
  EXPECT_FALSE(made->folders[1].start);
  EXPECT_TRUE(tx.wrote());

  ASSERT_TRUE(rename_project(tx, made->project.id, "renamed"));
  ASSERT_TRUE(set_project_state(tx, made->project.id, ProjectState::Archived));
  auto again = project(tx, made->project.id);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->name, "renamed");
  EXPECT_EQ((*again)->state, ProjectState::Archived);
  EXPECT_EQ((*again)->rev, 3);
  // An unknown id is not an error here: the call succeeds and holds an empty value. Renaming an
  // unknown id does fail.
  EXPECT_FALSE(*project(tx, 99));
  ASSERT_TRUE(tx.commit());
}

// Each case commits a project, then renames it and adds a bad folder in a second transaction. The
// failed add must undo the rename too.
TEST(TablesProjects, ConstraintsFailTheTransaction) {
  struct Case {
    const char* what;
    NewFolder folder;
  };
  // make_project already gave the project a home at /work/one, so the first case clashes on the
  // role and the second on the path.
  std::vector<Case> cases = {
      {"second home", new_folder(5, FolderRole::Home, "/other")},
      {"same path twice", new_folder(5, FolderRole::Attached, "/work/one")},
      {"empty path", new_folder(5, FolderRole::Attached, "")},
  };
  for (const auto& c : cases) {
    // Every case gets its own store, so no case sees rows of another.
    Tables t;
    std::int64_t id;
    {
      TableTx tx(t.store());
      id = make_project(tx, "one", 1);
      // The committed name "one" is what the rollback has to return to.
      ASSERT_TRUE(tx.commit());
    }
    {
      TableTx tx(t.store());
      // A write that succeeds before the failing one; without it there would be nothing to show
      // that the rollback covers the whole transaction.
      ASSERT_TRUE(rename_project(tx, id, "changed"));
      auto r = add_folder(tx, id, c.folder);
      ASSERT_FALSE(r) << c.what;
      EXPECT_TRUE(r.error().text().starts_with("state.db: ")) << r.error().text();
      // Even a plain read fails now, so code that ignores the first error can't go on with half of
      // its work.
      EXPECT_FALSE(projects(tx)) << "the transaction refuses later calls";
    }
    // The failed transaction ended with its block, so this one sees only what was committed.
    TableTx after(t.store());
    auto row = project(after, id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->name, "one") << c.what << ": the rename was rolled back";
  }
  // The same path in two projects is fine.
  Tables t;
  TableTx tx(t.store());
  auto a = make_project(tx, "one", 1);
  auto b = make_project(tx, "two", 2);
  // "two" gets the path that is the home of "one". Paths have to be unique within a project, not
  // across the store.
  EXPECT_TRUE(add_folder(tx, b, new_folder(3, FolderRole::Attached, "/work/one")));
  EXPECT_NE(a, b);
}

TEST(TablesProjects, UnknownIdsFailWithTheirTexts) {
  Tables t;
  {
    TableTx tx(t.store());
    // An update that matches no row counts as a failure, so a mistyped id can't pass as a rename
    // that worked.
    auto r = rename_project(tx, 42, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "state.db: the statement changed 0 rows where one was expected");
  }
  // Needs a new transaction because the failed rename made the first one unusable.
  TableTx tx(t.store());
  // The error differs from the rename's because here a query that has to give a row found none.
  auto r = relink_folder(tx, fid(9), "/x", std::nullopt, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "state.db: Query returned no rows");
}

TEST(TablesProjects, RelinkAndAddStampTheProject) {
  Tables t;
  TableTx tx(t.store());
  auto id = make_project(tx, "one", 1);
  // Marks the folder as missing by plain SQL, so that the relink has a state to clear.
  exec(tx, "UPDATE folder SET state = 'missing' WHERE id = ?1", fid(1).text());
  EXPECT_TRUE((*folder(tx, fid(1)))->missing);
  auto before = (*project(tx, id))->rev;
  // One call replaces the path, the given text and the link time, and clears the missing state.
  ASSERT_TRUE(relink_folder(tx, fid(1), "/moved", std::string("~/moved"), 50));
  auto f = *folder(tx, fid(1));
  EXPECT_FALSE(f->missing);
  EXPECT_EQ(f->path, "/moved");
  EXPECT_EQ(f->given, "~/moved");
  EXPECT_EQ(f->linked_at, 50);
  auto mid = (*project(tx, id))->rev;
  // Folder changes move the project's own revision, so readers that follow the project learn of
  // them. Only the growth is checked, not the step.
  EXPECT_GT(mid, before);
  auto nf = new_folder(2, FolderRole::Attached, "/made", 3);
  // With made set, start is kept; the insert test above shows it dropped without made.
  nf.made = true;
  nf.start = "main";
  auto added = add_folder(tx, id, nf);
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->made);
  EXPECT_EQ(added->start, "main");
  EXPECT_GT((*project(tx, id))->rev, mid);
}

TEST(TablesProjects, BadStoredWordsFailTheRead) {
  Tables t;
  TableTx tx(t.store());
  auto id = make_project(tx, "one", 1);
  // The table's own check would refuse the odd word, so it is switched off to get the word stored.
  // The test is about reading it back.
  exec(tx, "PRAGMA ignore_check_constraints = ON");
  // The word contains a double quote, which the error text must show escaped: odd"one is printed
  // as odd\"one between quotes.
  exec(tx, "UPDATE project SET kind = 'odd\"one' WHERE id = ?1", id);
  auto r = project(tx, id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "state.db: conversion failure of column 2 (text): an unknown value \"odd\\\"one\"");
}

// Project a loses its home and a folder points at a project that isn't there. Repair has to settle
// both in one call.
TEST(TablesProjects, RepairGivesHomesAndDropsStrayFolders) {
  Tables t;
  TableTx tx(t.store());
  auto a = make_project(tx, "a", 1);
  // fid(3) goes in before fid(2) with the same linked_at of 7, so insertion order can't be what
  // makes fid(2) the home. fid(4) is linked later and isn't considered first.
  ASSERT_TRUE(add_folder(tx, a, new_folder(3, FolderRole::Attached, "/a3", 7)));
  ASSERT_TRUE(add_folder(tx, a, new_folder(2, FolderRole::Attached, "/a2", 7)));
  ASSERT_TRUE(add_folder(tx, a, new_folder(4, FolderRole::Attached, "/a4", 9)));
  // Deleted by plain SQL to leave the project without a home.
  exec(tx, "DELETE FROM folder WHERE id = ?1", fid(1).text());
  // A folder row of a project that no longer exists (left by an older build): checks are deferred
  // so that the stray row can be made inside the transaction, and repair removes it before commit.
  exec(tx, "PRAGMA defer_foreign_keys = ON");
  exec(tx, "INSERT INTO folder (id, project, role, path, linked_at) VALUES (?1, 77, 'home', '/gone', 1)",
       fid(8).text());
  auto n = repair_projects(tx);
  ASSERT_TRUE(n) << n.error().text();
  // One for the home given to a and one for the stray folder removed.
  EXPECT_EQ(*n, 2);
  auto fs = *folders_of(tx, a);
  ASSERT_EQ(fs.size(), 3u);
  EXPECT_EQ(fs[0].id, fid(2));  // equal linked_at: the smaller id
  EXPECT_EQ(fs[0].role, FolderRole::Home);
  // A second run finds nothing to do, so repair may be repeated freely.
  EXPECT_EQ(*repair_projects(tx), 0);
  ASSERT_TRUE(tx.commit());
}

// A link inside a removed folder becomes an outside link with a full path. If the project already
// has an outside link at that path, the holds move to it and the folder's link goes.
TEST(TablesProjects, FolderRemovalTurnsLinksOutsideOrMovesHolds) {
  Tables t;
  std::int64_t p, agent, kept_link, moved_link, outside;
  {
    TableTx tx(t.store());
    p = make_project(tx, "app", 1);
    // The slash at the end is deliberate: joined with "plans/a" the path must become
    // /work/app/plans/a, with a single slash between.
    ASSERT_TRUE(add_folder(tx, p, new_folder(2, FolderRole::Attached, "/work/app/", 2)));
    agent = make_agent(tx, p);
    // Without a folder the path is a full one, outside all folders. The highest id is that of the
    // link just inserted.
    auto link = [&](std::optional<FolderId> f, std::string path) {
      exec(tx,
           "INSERT INTO spec_link (project, folder, format, path, how, state, attached_at, rev) VALUES (?1, ?2, "
           "'md', ?3, 'you', 'held', 1, 0)",
           p, f ? std::optional<std::string>(f->text()) : std::nullopt, path);
      return count(tx, "SELECT max(id) FROM spec_link");
    };
    kept_link = link(fid(2), "plans/a");
    moved_link = link(fid(2), "plans/b");
    // The very path that "plans/b" gets when fid(2) goes, so moved_link can't simply be turned
    // into an outside link.
    outside = link(std::nullopt, "/work/app/plans/b");
    // A hold on the link that will vanish, to see that it ends up on outside.
    exec(tx, "INSERT INTO task_hold (project, spec, text, agent, how, at, rev) VALUES (?1, ?2, 'task', ?3, 'claim', 1, 0)",
         p, moved_link, agent);
    exec(tx,
         "INSERT INTO pull_request (project, folder, key, url, source, state, added_at, rev) VALUES (?1, ?2, "
         "'o/r#1', 'u', 'you', 'open', 1, 0)",
         p, fid(2).text());
    ASSERT_TRUE(tx.commit());
  }
  std::vector<Apply> batch;
  batch.push_back(Apply::table(folder_remove_step(fid(2))));
  auto out = t.store().apply(std::move(batch));
  ASSERT_TRUE(out) << out.error().text();
  TableTx tx(t.store());
  EXPECT_EQ(count(tx, "SELECT count(*) FROM folder WHERE id = ?1", fid(2).text()), 0);
  // The row keeps its id and only loses its folder, so whatever refers to the link stays valid.
  EXPECT_EQ(count(tx, "SELECT count(*) FROM spec_link WHERE id = ?1 AND folder IS NULL AND path = "
                      "'/work/app/plans/a'", kept_link), 1);
  EXPECT_EQ(count(tx, "SELECT count(*) FROM spec_link WHERE id = ?1", moved_link), 0);
  EXPECT_EQ(count(tx, "SELECT count(*) FROM task_hold WHERE spec = ?1", outside), 1);
  // The pull request of the removed folder now belongs to the project's home folder.
  EXPECT_EQ(count(tx, "SELECT count(*) FROM pull_request WHERE folder = ?1", fid(1).text()), 1);

  // A home folder or an unknown one is refused, and the batch with it.
  std::vector<Apply> home;
  // A harmless write ahead of the refused step. Reading it back at the end shows whether the batch
  // was undone as a whole.
  home.push_back(Apply::write(Record::of(Record::Kind::Layout), "{}"));
  home.push_back(Apply::table(folder_remove_step(fid(1))));
  // Ends the transaction used for the checks before the store applies the next batch.
  tx.commit();
  auto refused = t.store().apply(std::move(home));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "state.db: the statement changed 0 rows where one was expected");
  EXPECT_FALSE(*t.store().read(Record::of(Record::Kind::Layout)));
}

// The agent belongs to the project that goes, but has left traces in the one that stays. Some of
// those rows are deleted and others only lose the agent.
TEST(TablesProjects, ProjectRemovalTakesItsRowsAndClearsItsAgentsElsewhere) {
  Tables t;
  std::int64_t gone, stays, agent, other_thread, held_elsewhere;
  {
    TableTx tx(t.store());
    gone = make_project(tx, "gone", 1);
    stays = make_project(tx, "stays", 2);
    agent = make_agent(tx, gone);
    auto other_agent = make_agent(tx, stays);
    auto th = add_thread(tx, new_thread(gone, 1));
    add_comment(tx, th.id, "hello");
    auto n = new_thread(stays, 2);
    // A thread in the staying project, started by the agent of the other one: it must survive with
    // its agent cleared.
    n.agent = agent;
    other_thread = add_thread(tx, n).id;
    // A held draft of the same agent is treated differently: it is deleted, even though its
    // project stays.
    NewHeld h;
    h.project = stays;
    h.folder = fid(2);
    h.path = "x";
    h.agent = agent;
    held_elsewhere = insert_held(tx, h)->id;
    auto spec = [&](std::int64_t p) {
      // Uses the project id in the path, so project 1 gets /s1 and the two links differ.
      exec(tx, "INSERT INTO spec_link (project, format, path, how, state, attached_at, rev) VALUES (?1, 'md', "
               "'/s' || ?1, 'you', 'held', 1, 0)", p);
      return count(tx, "SELECT max(id) FROM spec_link");
    };
    auto s_gone = spec(gone), s_stays = spec(stays);
    // A hold of the leaving agent in the staying project, expected to be deleted.
    exec(tx, "INSERT INTO task_hold (project, spec, text, agent, how, at, rev) VALUES (?1, ?2, 't', ?3, 'claim', 1, 0)",
         stays, s_stays, agent);
    exec(tx, "INSERT INTO task_wait (project, spec, number, text, first_seen, since) VALUES (?1, ?2, '1', 't', 1, 1)",
         gone, s_gone);
    // A record of finished work stays as history, with the agent set to NULL.
    exec(tx, "INSERT INTO task_record (project, path, text, agent, name, harness, held_at, done_at, rev) VALUES "
             "(?1, '/t', 't', ?2, 'n', 'h', 1, 1, 0)", stays, agent);
    // The agent sits in two columns here, and both have to be cleared.
    exec(tx, "INSERT INTO file_author (folder, path, project, author, agent, last_agent, at, rev) VALUES (?1, 'f', "
             "?2, 'agent', ?3, ?3, 1, 0)", fid(2).text(), stays, agent);
    // Two collisions of the staying project's own agent. This one involves only that project and
    // remains; the next names the leaving project as other and goes.
    exec(tx, "INSERT INTO collision (project, other, agent, root, path, at, rev) VALUES (?1, ?2, ?3, '/r', 'p', 1, 0)",
         stays, stays, other_agent);
    exec(tx, "INSERT INTO collision (project, other, agent, root, path, at, rev) VALUES (?1, ?2, ?3, '/r', 'q', 1, 0)",
         stays, gone, other_agent);
    // Both projects have o/r#1 and only the leaving one has o/r#2. The folder number matches the
    // project, so each row sits in its own home.
    for (auto [p, key, f] : {std::tuple{gone, "o/r#1", 1}, std::tuple{stays, "o/r#1", 2}, std::tuple{gone, "o/r#2", 1}}) {
      exec(tx, "INSERT INTO pull_request (project, folder, key, url, source, state, added_at, steward, rev) VALUES "
               "(?1, ?2, ?3, 'u', 'you', 'open', 1, ?4, 0)", p, fid(f).text(), std::string(key), agent);
    }
    // Details are stored by key and not by project, so they may go only when no pull request uses
    // the key any longer.
    for (auto key : {"o/r#1", "o/r#2"})
      exec(tx, "INSERT INTO pull_detail (key, node, body, fetched_at) VALUES (?1, 'n', '{}', 1)", std::string(key));
    exec(tx, "INSERT INTO brief_mark (project, interacted_at) VALUES (?1, 1)", gone);
    ASSERT_TRUE(tx.commit());
  }
  std::int64_t before;
  {
    TableTx tx(t.store());
    // The staying project's position before the removal; the feed is read from here, so it holds
    // just what the removal changed.
    before = *tx.cursor(stays);
  }
  std::vector<Apply> batch;
  batch.push_back(Apply::table(project_remove_step(gone)));
  auto out = t.store().apply(std::move(batch));
  ASSERT_TRUE(out) << out.error().text();

  TableTx tx(t.store());
  for (const char* table : {"project", "folder", "agent", "thread", "spec_link", "task_wait", "brief_mark",
                            "pull_request", "thread_gone"}) {
    // The project table is matched on id, the other tables on their project column.
    EXPECT_EQ(count(tx, fmt::format("SELECT count(*) FROM {} WHERE {} = ?1", table,
                                    std::string(table) == "project" ? "id" : "project"),
                    gone),
              0)
        << table;
  }
  // The only hold belonged to the removed agent.
  EXPECT_EQ(count(tx, "SELECT count(*) FROM task_hold"), 0);
  EXPECT_EQ(count(tx, "SELECT count(*) FROM task_record WHERE agent IS NULL"), 1);
  EXPECT_EQ(count(tx, "SELECT count(*) FROM file_author WHERE agent IS NULL AND last_agent IS NULL"), 1);
  // The row left is the staying project's o/r#1, which had the removed agent as steward.
  EXPECT_EQ(count(tx, "SELECT count(*) FROM pull_request WHERE steward IS NULL"), 1);
  EXPECT_EQ(count(tx, "SELECT count(*) FROM collision"), 1);
  EXPECT_EQ(count(tx, "SELECT count(*) FROM pull_detail WHERE key = 'o/r#1'"), 1);
  EXPECT_EQ(count(tx, "SELECT count(*) FROM pull_detail WHERE key = 'o/r#2'"), 0);
  // The other project's feed tells of both changes: the agent cleared and the held draft gone.
  auto s = since(tx, stays, before);
  ASSERT_TRUE(s) << s.error().text();
  // Clearing the agent counts as a change to the thread, so the thread is sent again.
  ASSERT_EQ(s->threads.size(), 1u);
  EXPECT_EQ(s->threads[0].id, other_thread);
  EXPECT_FALSE(s->threads[0].agent);
  // A deleted draft can't be sent as a row, so the feed gives its id instead. Without that a
  // reader would keep showing it.
  EXPECT_EQ(s->gone, std::vector<std::int64_t>{held_elsewhere});
  // Removing it again fails on the project row.
  tx.commit();
  std::vector<Apply> again;
  again.push_back(Apply::table(project_remove_step(gone)));
  EXPECT_FALSE(t.store().apply(std::move(again)));
}

}  // namespace
}  // namespace brelk::store
