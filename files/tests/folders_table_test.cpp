/*
 * Checks the folders table without a database, a disk or a running reader: rows are built by hand,
 * and what the table wants done comes back as values to inspect. A request such as open, link,
 * relink or unlink_with answers with a variant, either a reply or refusal that ends the matter or
 * a plan. The plan takes effect when apply receives it together with the result of the write, and
 * apply then returns the reply and the effects. Effects name the paths to start and the readers to
 * stop; the tests store reader handles themselves, since nothing here starts one.
 */
#include "files/folders_table.hpp"

#include <gtest/gtest.h>

namespace brelk::folders {
namespace {

// Only the last byte carries n, so ids stay distinct for 0 to 255; 256 would wrap to the same id
// as 0.
FolderId id_of(int n) {
  FolderId id;
  id.bytes[15] = static_cast<std::uint8_t>(n);
  return id;
}

// The number sits behind a shared_ptr so that copies of the returned source continue one sequence,
// where a number held by value would advance separately in each copy. counter(50) gives id_of(50),
// then id_of(51).
RandomSource counter(int start) {
  auto n = std::make_shared<int>(start);
  return [n]() -> std::expected<FolderId, std::string> { return id_of((*n)++); };
}

store::ProjectRow prow(std::int64_t id, std::string name, store::ProjectState s = store::ProjectState::Active) {
  return {id, std::move(name), store::ProjectKind::InPlace, s, 10, 1};
}
store::FolderRow frow(int id, std::int64_t project, std::string path, store::FolderRole role = store::FolderRole::Home,
                      std::int64_t at = 5) {
  return {id_of(id), project, role, std::move(path), false, at, false, std::nullopt, std::nullopt};
}

// Raw rows go through Repaired::of first, because from_records takes the repaired form.
Folders table_of(std::vector<store::ProjectRow> ps, std::vector<store::FolderRow> fs) {
  return Folders::from_records(Repaired::of(ps, fs));
}

TEST(FoldersTableTest, OpenHeldListsHoldersHomeFirstThenByNameAndSkipsArchived) {
  // Four projects hold /x. Zed has it as its home folder and so leads, although its name sorts
  // last; alpha and beta have it attached and follow by name. Project 4 also has it as home but is
  // archived, so it is left out.
  auto t = table_of({prow(1, "Zed"), prow(2, "beta"), prow(3, "alpha"), prow(4, "old", store::ProjectState::Archived)},
                    {frow(1, 1, "/x"), frow(2, 2, "/y"), frow(3, 2, "/x", store::FolderRole::Attached),
                     frow(4, 3, "/x", store::FolderRole::Attached), frow(5, 4, "/x")});
  auto out = t.open(Resolved{std::nullopt, "/x", std::nullopt}, false, 100, counter(50));
  auto* reply = std::get_if<Reply>(&out);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(json::dump(reply->value),
            R"({"held":{"path":"/x","projects":[{"id":1,"name":"Zed"},{"id":3,"name":"alpha"},{"id":2,"name":"beta"}]}})");
  // With force it plans a new project named after the last component.
  auto forced = t.open(Resolved{std::nullopt, "/x", std::nullopt}, true, 100, counter(50));
  auto* p = std::get_if<Plan>(&forced);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::get<plan::Open>(*p).project.name, "x");
}

TEST(FoldersTableTest, OpenHeldBySameIdentityUnderAnotherSpelling) {
  auto t = Folders();
  Effects e;
  t.join(id_of(1), "/a", Identity{7, 9});
  auto t2 = table_of({prow(1, "p")}, {frow(1, 1, "/a")});
  // The entry made at restart has no identity, so only the text matches.
  EXPECT_TRUE(std::holds_alternative<Plan>(t2.open(Resolved{Identity{7, 9}, "/b", {}}, false, 1, counter(9))));
  // Apply a real open with an identity, then a second spelling is held.
  auto plan = std::get<Plan>(t2.open(Resolved{Identity{7, 9}, "/b", {}}, false, 1, counter(9)));
  // Stands for what the store reports after the write. Folder id 9 agrees with the plan, whose
  // source counter(9) draws 9 first, and that id is free because the table only uses 1.
  store::InsertedProject ins{prow(2, "b"), {frow(9, 2, "/b")}};
  auto applied = t2.apply(plan, wrote::Project{ins});
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->effects.start, std::vector<std::string>{"/b"});
  // No folder has the text /c, so this reply can only come from the identity {7, 9} that apply
  // recorded for /b.
  EXPECT_TRUE(std::holds_alternative<Reply>(t2.open(Resolved{Identity{7, 9}, "/c", {}}, false, 1, counter(20))));
}

TEST(FoldersTableTest, RandomFailureAndCollisionsRedraw) {
  auto t = table_of({prow(1, "p")}, {frow(1, 1, "/a")});
  auto failing = []() -> std::expected<FolderId, std::string> { return std::unexpected(std::string("no entropy")); };
  auto out = t.open(Resolved{{}, "/new", {}}, false, 1, failing);
  EXPECT_EQ(std::get<Refusal>(out).message, "no random id: no entropy");
  // The source first draws id 1, which folder /a already has, so open draws again and plans with
  // id 2.
  auto plan = std::get<Plan>(t.open(Resolved{{}, "/new", {}}, false, 1, counter(1)));
  EXPECT_EQ(std::get<plan::Open>(plan).project.folders.at(0).id, id_of(2));  // 1 is taken
}

TEST(FoldersTableTest, LinkRelinkUnlinkOutcomes) {
  auto t = table_of({prow(1, "p")}, {frow(1, 1, "/a"), frow(2, 1, "/a/b", store::FolderRole::Attached, 6)});
  // Resolved paths made here carry no identity, so the outcomes below rest on the path text alone.
  auto r = [](std::string p) { return Resolved{{}, std::move(p), {}}; };
  // /a/b/c lies below both /a (folder 1) and /a/b (folder 2); the reply names the deeper one.
  EXPECT_EQ(json::dump(std::get<Reply>(t.link(ProjectId{1}, r("/a/b/c"), 1, counter(9))).value),
            R"({"already":")" + id_of(2).text() + "\"}");
  EXPECT_EQ(std::get<Refusal>(t.link(ProjectId{5}, r("/q"), 1, counter(9))).message, "the daemon has no project 5");
  // /ab begins with the letters of /a but is not below it, so containment must compare whole
  // components and this link is planned.
  EXPECT_TRUE(std::holds_alternative<Plan>(t.link(ProjectId{1}, r("/ab"), 1, counter(9))));
  // Relink to its own path answers at once with a refresh.
  EXPECT_TRUE(std::holds_alternative<ReplyRefresh>(t.relink(ProjectId{1}, id_of(2), r("/a/b"), 1)));
  // Moving folder 2 onto /a meets folder 1 of the same project, so the reply names folder 1 and no
  // plan is made.
  EXPECT_EQ(json::dump(std::get<Reply>(t.relink(ProjectId{1}, id_of(2), r("/a"), 1)).value),
            R"({"already":")" + id_of(1).text() + "\"}");
  EXPECT_EQ(std::get<Refusal>(t.unlink_with(ProjectId{1}, id_of(1), {})).message,
            "the home folder of a project does not unlink");
  EXPECT_EQ(std::get<Refusal>(t.unlink_with(ProjectId{1}, id_of(7), {})).message,
            "the project 1 has no folder " + id_of(7).text());
}

TEST(FoldersTableTest, UnlinkStopsTheReaderOnlyWhenTheLastFolderOfAPathGoes) {
  auto t = table_of({prow(1, "p"), prow(2, "q")},
                    {frow(1, 1, "/a"), frow(2, 1, "/s", store::FolderRole::Attached),
                     frow(3, 2, "/s", store::FolderRole::Attached), frow(4, 2, "/q")});
  Effects e;
  t.resync("/s", true, e);
  ASSERT_EQ(e.start, std::vector<std::string>{"/s"});
  // Puts a running reader on the entry by hand, so that the last unlink has something to stop.
  t.entry("/s")->reader = ReaderHandle{{}, std::nullopt, 1};
  // Project 2 still holds /s through folder 3, so losing folder 2 must leave the shared reader
  // alone.
  auto one = t.apply(std::get<Plan>(t.unlink_with(ProjectId{1}, id_of(2), {})), wrote::Nothing{});
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->effects.stop.empty());
  EXPECT_TRUE(one->reply.is_null());
  // Folder 3 was the last holder of /s: its reader stops, the path leaves the index, and the entry
  // itself is erased, so entry() gives null afterwards.
  auto two = t.apply(std::get<Plan>(t.unlink_with(ProjectId{2}, id_of(3), {})), wrote::Nothing{});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->effects.stop.size(), 1u);
  EXPECT_EQ(two->effects.unindex, std::vector<std::string>{"/s"});
  EXPECT_EQ(t.entry("/s"), nullptr);
  // A plan that does not match the write is an internal fault.
  auto plan = std::get<Plan>(t.open(Resolved{{}, "/z", {}}, false, 1, counter(30)));
  EXPECT_FALSE(t.apply(plan, wrote::Nothing{}));
}

TEST(FoldersTableTest, FoundRepositoriesGetReadersAndShowInTheFindersState) {
  auto t = table_of({prow(1, "p")}, {frow(1, 1, "/top")});
  Effects e;
  t.resync("/top", true, e);
  t.set_read("/top", FolderState{folder_state::NoGit{}});
  EXPECT_TRUE(t.refresh("/top") == false);  // no found view: still reading
  EXPECT_EQ(t.state_of("/top"), FolderState{});
  Effects f;
  // Found paths are relative to the folder searched and are joined to it to make entry keys: x/r2
  // under /top becomes /top/x/r2.
  EXPECT_TRUE(t.set_found("/top", View{{"r1", "x/r2"}, 3, false}, f));
  EXPECT_EQ(f.start, (std::vector<std::string>{"/top/r1", "/top/x/r2"}));
  // wanted() names the finder for an entry that exists only because a search found it; a reader
  // handle is compared in the same terms.
  EXPECT_EQ(t.entry("/top/r1")->wanted(), std::optional<std::string>("/top"));
  t.set_read("/top/r1", FolderState{folder_state::Branch{"main", false, "/top/r1/.git", "/top/r1", "abc1234"}});
  // The repository is refreshed before /top because the state of /top embeds the state of each
  // found repository.
  t.refresh("/top/r1");
  EXPECT_TRUE(t.refresh("/top"));
  auto shown = t.state_of("/top");
  const auto& ng = std::get<folder_state::NoGit>(shown.value);
  ASSERT_TRUE(ng.found);
  EXPECT_EQ(ng.found->more, 3u);
  ASSERT_EQ(ng.found->repositories.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<folder_state::Branch>(ng.found->repositories[0].state.value));
  // A found repository is shown through the folder that found it: the id and project belong to
  // /top, and the third value is the path relative to it.
  EXPECT_EQ(t.shown("/top/x/r2"), (std::vector<Shown>{{id_of(1), ProjectId{1}, "x/r2"}}));
  // An empty, uncapped view shows no-git without a found record; the found readers stop.
  Effects g;
  t.entry("/top/r1")->reader = ReaderHandle{{}, "/top", 5};
  EXPECT_TRUE(t.set_found("/top", View{}, g));
  // Both repositories leave the view, but only /top/r1 was given a reader handle, so one stop is
  // expected and not two.
  EXPECT_EQ(g.stop.size(), 1u);
  EXPECT_EQ(t.entry("/top/r1"), nullptr);
  t.refresh("/top");
  EXPECT_EQ(t.state_of("/top"), FolderState{folder_state::NoGit{}});
}

// shown_in reads in place what shown() lists: for every key (a folder held by two projects, a
// repository found in it, an unknown path) and every project, the two agree.
TEST(FoldersTableTest, ShownInAgreesWithShownForFoldersAndFoundRepositories) {
  auto t = table_of({prow(1, "p"), prow(2, "q"), prow(3, "r")},
                    {frow(1, 1, "/top"), frow(2, 2, "/top", store::FolderRole::Attached), frow(3, 3, "/other")});
  Effects e;
  t.resync("/top", true, e);
  t.set_read("/top", FolderState{folder_state::NoGit{}});
  Effects f;
  ASSERT_TRUE(t.set_found("/top", View{{"r1", "x/r2"}, 0, false}, f));
  // /top/r is a mere text prefix of /top/r1 and /nowhere is unknown, so neither may be listed for
  // a project. Project 4 does not exist and must match no key.
  for (const std::string key : {"/top", "/top/r1", "/top/x/r2", "/other", "/nowhere", "/top/r"}) {
    for (std::int64_t p : {1, 2, 3, 4}) {
      bool listed = false;
      for (const auto& s : t.shown(key)) listed = listed || s.project == ProjectId{p};
      EXPECT_EQ(t.shown_in(key, [&](ProjectId shown) { return shown == ProjectId{p}; }), listed)
          << key << " in project " << p;
    }
  }
  EXPECT_TRUE(t.shown_in("/top/x/r2", [](ProjectId shown) { return shown == ProjectId{2}; }));
  EXPECT_FALSE(t.shown_in("/top/x/r2", [](ProjectId shown) { return shown == ProjectId{3}; }));
}

TEST(FoldersTableTest, AFoundRepositoryThatIsAlsoAProjectFolderKeepsItsOwnReader) {
  auto t = table_of({prow(1, "p"), prow(2, "q")}, {frow(1, 1, "/top"), frow(2, 2, "/top/r")});
  Effects e;
  t.resync("/top/r", true, e);
  // The handle names no finder, which marks a reader started for a folder that a project holds
  // itself.
  t.entry("/top/r")->reader = ReaderHandle{{}, std::nullopt, 1};
  Effects f;
  t.set_found("/top", View{{"r"}, 0, false}, f);
  EXPECT_TRUE(f.stop.empty());
  // Once project 2 goes, /top/r remains only as a find of /top. The running reader was started
  // without a finder, so it is stopped and a new one is started for /top.
  auto gone = t.remove_project(ProjectId{2});
  EXPECT_EQ(gone.stop.size(), 1u);
  EXPECT_EQ(gone.start, std::vector<std::string>{"/top/r"});  // restarts for the finder
}

TEST(FoldersTableTest, NameOrderIgnoresCaseAndFallsBackToTheKey) {
  // The keys 9 and 1 would give the opposite order, so this shows that the name decides first; the
  // key counts only when the names are equal apart from case.
  EXPECT_TRUE(name_order({"alpha", 9}, {"Beta", 1}));
  EXPECT_TRUE(name_order({"Same", 1}, {"same", 2}));
  EXPECT_FALSE(name_order({"same", 2}, {"Same", 1}));
  // The first literal is split because a hex escape takes every hex digit that follows, so "\x89a"
  // would be read as one escape. The z of the second literal is no hex digit and needs no split.
  EXPECT_TRUE(name_order({"\xC3\x89" "a", 1}, {"\xC3\xA9zz", 2}));  // Éa < ézz: É lower-cases to é
}

TEST(FoldersTableTest, PendingQueueKeysAndDeadlines) {
  pending::Queue q;
  auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::seconds(100);
  EXPECT_EQ(q.push(1, 10, {}, t0), 1u);
  EXPECT_EQ(q.push(1, 11, {}, t0 + std::chrono::seconds(1)), 2u);
  // Each entry lives four seconds from its own push, and the end is inclusive: at 3999 ms nothing
  // has expired, at 4 s the first has. The second, pushed a second later, is still there for
  // take(2), which removes it and so succeeds once.
  EXPECT_TRUE(q.take_expired(t0 + std::chrono::milliseconds(3999)).empty());
  auto gone = q.take_expired(t0 + std::chrono::seconds(4));
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].request, 10u);
  EXPECT_TRUE(q.take(2));
  EXPECT_FALSE(q.take(2));
}

}  // namespace
}  // namespace brelk::folders
