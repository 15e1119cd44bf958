// The hook side of the write boundary: windows of tool calls, reports of written paths, and
// collision rows when an agent writes what another agent holds.
#include "daemon/holds/boundary.hpp"
#include "daemon/holds/tests/rig.hpp"

namespace brelk::daemon::holds::test {
namespace {

struct Boundary : HeldByBea {
  Signal write(std::vector<std::string> paths) {
    Signal s;
    signal::Write w;
    w.tool_use_id = "t1";
    w.path = paths.front();
    w.more.assign(paths.begin() + 1, paths.end());
    s.body = w;
    return s;
  }
  std::vector<store::CollisionRow> collisions() {
    store::TableTx tx(*rig.hub->store());
    auto rows = store::collisions_of(tx, project);
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<store::CollisionRow>{};
  }
  std::vector<store::AuthorEntry> author_rows() {
    store::TableTx tx(*rig.hub->store());
    auto rows = store::project_author_rows(tx, project, 100);
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<store::AuthorEntry>{};
  }
};

TEST_F(Boundary, AWriteIntoAHeldSpecWritesACollisionRow) {
  const auto file = root() + "/openspec/changes/x/tasks.md";
  boundary_event(*rig.hub, ada, write({file}));
  auto rows = collisions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].agent, ada);
  EXPECT_EQ(rows[0].other, project) << "the other holder's project";
  EXPECT_EQ(rows[0].path, "openspec/changes/x/tasks.md");
  EXPECT_EQ(rows[0].root, root());
  const auto& reports = agents::state(*rig.hub).windows.all_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].path, "openspec/changes/x/tasks.md");
  // The holder writing its own spec collides with nobody.
  boundary_event(*rig.hub, bea, write({file}));
  EXPECT_EQ(collisions().size(), 1u);
}

TEST_F(Boundary, PathsThatAreNotPlainOrOutsideEveryFolderWriteNothing) {
  for (const auto& path : {root() + "/openspec/changes/x/../x/tasks.md", root() + "/openspec/changes/x/t\x01.md",
                           root() + "/./openspec/changes/x/tasks.md", (rig.tree / "elsewhere/f").string()}) {
    boundary_event(*rig.hub, ada, write({path}));
  }
  EXPECT_TRUE(collisions().empty());
  EXPECT_TRUE(agents::state(*rig.hub).windows.all_reports().empty());
  // A writer that is no agent of the table is reported but named in no row.
  boundary_event(*rig.hub, 4242, write({root() + "/openspec/changes/x/tasks.md"}));
  EXPECT_TRUE(collisions().empty());
  // A hook of no known agent is one outside writer of its folder: reported, in no row.
  auto outside = write({root() + "/openspec/changes/x/tasks.md"});
  outside.cwd = root();
  boundary_event(*rig.hub, std::nullopt, outside);
  boundary_event(*rig.hub, std::nullopt, outside);
  const auto& reports = agents::state(*rig.hub).windows.all_reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_GE(reports[1].agent, tools::kOutsideKeys);
  EXPECT_GE(reports[2].agent, tools::kOutsideKeys);
  EXPECT_TRUE(collisions().empty());
  for (const auto& r : author_rows()) {
    EXPECT_NE(r.author, "agent") << r.path;
    EXPECT_EQ(r.agent, std::nullopt) << "an author row names no outside writer";
  }
}

TEST_F(Boundary, ToolWindowsOpenCloseAndStop) {
  auto& windows = agents::state(*rig.hub).windows;
  Signal start;
  start.cwd = root();
  signal::ToolStart ts;
  ts.tool_use_id = "t0";
  ts.tool = "MCP";
  start.body = ts;
  boundary_event(*rig.hub, ada, start);
  EXPECT_TRUE(windows.all_windows().empty()) << "a tool that cannot write opens no window";
  ts.tool_use_id = "t1";
  ts.tool = "File";
  start.body = ts;
  boundary_event(*rig.hub, ada, start);
  ASSERT_EQ(windows.all_windows().size(), 1u);
  EXPECT_EQ(windows.all_windows()[0].folder, root());
  EXPECT_FALSE(windows.all_windows()[0].end);
  ns += 5;
  Signal end;
  end.body = signal::ToolEnd{"t1", std::nullopt, false};
  boundary_event(*rig.hub, ada, end);
  EXPECT_EQ(windows.all_windows()[0].end, ns);
  // "compact" closes only the foreground window; a plain end stops them all.
  ts.tool_use_id = "t2";
  start.body = ts;
  boundary_event(*rig.hub, ada, start);
  ts.tool_use_id = "t3";
  ts.background = true;
  start.body = ts;
  boundary_event(*rig.hub, ada, start);
  Signal compact;
  compact.body = signal::End{"compact"};
  boundary_event(*rig.hub, ada, compact);
  std::size_t open = 0;
  for (const auto& w : windows.all_windows()) open += !w.end;
  EXPECT_EQ(open, 1u) << "the background window stays open";
  Signal stop;
  stop.body = signal::End{"exit"};
  boundary_event(*rig.hub, ada, stop);
  for (const auto& w : windows.all_windows()) EXPECT_TRUE(w.end);
}

}  // namespace
}  // namespace brelk::daemon::holds::test
