/*
 * Opens a store in a temporary folder and fills it inside a caller's TableTx, so that table tests
 * work on real rows. The make_ and add_ helpers go through the store's own insert functions and
 * return an id or row, while exec and count run plain SQL for whatever else a test needs. A failed
 * call is recorded as a test failure and the helper returns a default value, so the test goes on.
 * Nothing here commits: a test that wants its rows in a later transaction must commit first.
 */
#pragma once
// Helpers for the table family tests: a store on a fresh folder, folder ids, a project with a
// home folder, agents, threads and raw statements inside a transaction.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "store/tables_agents.hpp"
#include "store/tables_projects.hpp"
#include "store/tables_threads.hpp"
#include "store/tests/fixture.hpp"

namespace brelk::store::testing {

// Pads to 32 hex digits, so fid(26) is thirty zeros and "1a". For the small positive numbers used
// here, text order follows n, which the tests of tie-breaking rely on.
inline FolderId fid(int n) { return *FolderId::from_str(fmt::format("{:032x}", n)); }
inline TerminalId tid(int n) { return *TerminalId::from_str(fmt::format("{:032x}", n)); }

struct Tables {
  TempFolder dir;
  // Must stay below dir: members are built in order and destroyed in reverse, so the store goes
  // away before its folder object does.
  std::optional<Opened> opened = open_store(dir.path);
  Store& store() { return opened->store; }
};

// Runs a statement (no results wanted) in the transaction.
template <class... A>
void exec(TableTx& tx, const std::string& sql, const A&... args) {
  auto r = tx.write([&](sql::Db& db) { return db.run(sql, args...); });
  // A failed ASSERT returns from this helper only; the calling test runs on.
  ASSERT_TRUE(r) << r.error().text();
}

template <class... A>
std::int64_t count(TableTx& tx, const std::string& sql, const A&... args) {
  auto r = tx.read([&](sql::Db& db) -> sql::Result<std::int64_t> {
    auto v = db.one_int(sql, args...);
    if (!v) return std::unexpected(v.error());
    // An empty result reads as -1, the same value as a failed query, but only the failure is
    // recorded.
    return v->value_or(-1);
  });
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return r ? *r : -1;
}

inline NewFolder new_folder(int n, FolderRole role, std::string path, std::int64_t at = 1) {
  NewFolder f;
  f.id = fid(n);
  f.role = role;
  f.path = std::move(path);
  f.linked_at = at;
  return f;
}

// A project with one home folder, fid(home).
inline std::int64_t make_project(TableTx& tx, const std::string& name, int home) {
  NewProject p;
  p.name = name;
  p.made_at = 10;
  // The path comes from the name, so "one" lives at /work/one; tests that attach a clashing path
  // depend on this.
  p.folders.push_back(new_folder(home, FolderRole::Home, "/work/" + name));
  auto r = insert_project(tx, p);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return r ? r->project.id : 0;
}

inline std::int64_t make_agent(TableTx& tx, std::int64_t project, const std::string& name = "agent") {
  NewAgent a;
  a.harness = "claude";
  a.name = name;
  a.project = project;
  a.started_at = 1;
  auto r = agent_insert(tx, a);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return r ? r->id : 0;
}

inline NewThread new_thread(std::int64_t project, int folder, std::string path = "a.txt") {
  NewThread n;
  n.project = project;
  n.folder = fid(folder);
  n.path = std::move(path);
  n.line = 3;
  n.anchor.fill(1);
  n.context.fill(2);
  n.created_at = 100;
  return n;
}

inline ThreadRow add_thread(TableTx& tx, const NewThread& n) {
  auto r = insert_thread(tx, n);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return r ? *r : ThreadRow{};
}

inline CommentRow add_comment(TableTx& tx, std::int64_t thread, std::string body, bool pending = false) {
  NewComment c;
  c.thread = thread;
  c.body = std::move(body);
  c.pending = pending;
  c.created_at = 200;
  auto r = insert_comment(tx, c);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return r ? *r : CommentRow{};
}

// The latest revision handed out. Tests compare it before and after a call to see whether the call
// took one.
inline std::int64_t counter(TableTx& tx) {
  return count(tx, "SELECT value FROM review_meta WHERE key = 'rev'");
}

}  // namespace brelk::store::testing
