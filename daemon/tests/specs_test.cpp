// Specs through the real daemon: spec links seeded in state.db over a real repository are read
// at start without any window action (the read stores the branch), an edit of a held change's
// tasks.md is announced to the window as "specs.changed", and the temporary of a spec write that
// a killed daemon left is gone after the next start.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"
#include "store/store.hpp"
#include "store/table_tx.hpp"
#include "store/tables_specs.hpp"

namespace brelk::e2e {
namespace {

// The stored branch and plan flag of one link, read beside the running daemon.
std::optional<std::pair<std::string, int>> link_read(const fs::path& db, std::int64_t id) {
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return std::nullopt;
  }
  std::optional<std::pair<std::string, int>> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, "SELECT branch, has_plan FROM spec_link WHERE id = ?", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(st, 1, id);
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
      out.emplace(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), sqlite3_column_int(st, 1));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

struct Specs : ProjectTest {};

fs::path daemon_data(const fs::path& home) { return home / ".local/share/com.quenor.brelk"; }

TEST_F(Specs, AHeldChangeIsReadAtStartAndItsEditsAnnounced) {
  const fs::path repo = work.path / "repo";
  make_repo(repo);
  fs::create_directories(repo / "openspec/changes/add-x");
  std::ofstream(repo / "openspec/changes/add-x/tasks.md") << "## 1. Work\n- [ ] 1.1 first\n";
  git_in(repo, "add .");
  git_in(repo, "commit -q -m spec");
  open(repo, "branch");
  const std::int64_t project_id = project.get<std::int64_t>();
  const auto folder_id = FolderId::from_str(folder);
  ASSERT_TRUE(folder_id);

  // Seed the link while the daemon is down, as an earlier run would have left it; that run was
  // killed in the middle of a spec write, whose journal line and temporary are left.
  w.reset();
  daemon.reset();
  const fs::path change = fs::canonical(repo / "openspec/changes/add-x");
  const std::string temp = ".brelk-write-00000000000000aa";
  std::ofstream(change / temp) << "half a write";
  std::ofstream(daemon_data(home.path) / "write-pending", std::ios::app) << change.string() << "\t" << temp << "\n";
  std::int64_t link = 0;
  {
    auto opened = store::Store::open(store::HeldLock::folder_only(daemon_data(home.path)));
    ASSERT_TRUE(opened);
    store::TableTx tx(opened->store);
    store::NewSpecLink l{project_id, *folder_id, "openspec", "openspec/changes/add-x", "work", {}, false, 1};
    auto attached = store::spec_attach(tx, l, 20);
    ASSERT_TRUE(attached && attached->link);
    ASSERT_TRUE(tx.commit());
    link = attached->link->id;
  }
  ASSERT_FALSE(link_read(daemon_data(home.path) / "state.db", link));

  daemon.emplace(install, home.path);
  std::optional<std::pair<std::string, int>> stored;
  for (int i = 0; i < 200 && !stored; ++i) {
    std::this_thread::sleep_for(50ms);
    stored = link_read(daemon->data() / "state.db", link);
  }
  ASSERT_TRUE(stored) << "the held change was not read at start";
  EXPECT_TRUE(daemon->wait_log("a temporary file of an interrupted write went"));
  EXPECT_FALSE(fs::exists(change / temp));
  EXPECT_EQ(stored->first, "main");
  EXPECT_EQ(stored->second, 1);

  w.emplace(install, daemon->ui_sock());
  std::ofstream(repo / "openspec/changes/add-x/tasks.md", std::ios::app) << "- [ ] 1.2 second\n";
  auto changed = w->event("specs.changed", [&](const json::Value& e) {
    return e.value("project", std::int64_t{0}) == project_id;
  });
  ASSERT_TRUE(changed) << "no specs.changed after the edit";
  EXPECT_EQ((*changed)["specs"], json::Value::array({std::to_string(link)}));
}

}  // namespace
}  // namespace brelk::e2e
