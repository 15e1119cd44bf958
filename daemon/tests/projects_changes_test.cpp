// The changed files of watched projects through the real daemon: one "project.changes" per
// unit of a git folder and of a plain folder holding two repositories, only differences sent,
// and "project.files" with its scopes (the branch's changes against its base) and refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"

namespace brelk::e2e {
namespace {

struct Changes : ProjectTest {
  std::string plain;  // the folder id of the plain folder

  void SetUp() override {
    ProjectTest::SetUp();
    make_repo(work.path / "app", {"a.txt"});
    fs::create_directories(work.path / "plain");
    make_repo(work.path / "plain/one");
    make_repo(work.path / "plain/two");
    std::ofstream(work.path / "app/a.txt") << "changed\n";
    open(work.path / "app", "branch");
    json::Value attach = json::Value::object();
    attach["project"] = project;
    attach["path"] = fs::canonical(work.path / "plain").string();
    auto linked = w->ask("project.attach-folder", attach);
    ASSERT_TRUE(linked.contains("ok") && linked["ok"].contains("linked")) << linked.dump();
    plain = linked["ok"]["linked"]["id"];
    // The plain folder shows both repositories with their branches.
    ASSERT_TRUE(w->event("folder.state", [&](const json::Value& e) {
      if (e.value("folder", "") != plain) return false;
      const auto& s = e.at("state");
      if (s.value("kind", "") != "no-git" || !s.contains("found")) return false;
      const auto& repos = s["found"]["repositories"];
      if (repos.size() != 2) return false;
      for (const auto& r : repos) {
        if (r["state"].value("kind", "") != "branch") return false;
      }
      return true;
    }));
  }

  json::Value on_project() const {
    json::Value b = json::Value::object();
    b["project"] = project;
    return b;
  }

  // The next "project.changes" of a unit.
  std::optional<json::Value> changes_of(const std::string& of, const std::optional<std::string>& repo,
                                        std::chrono::milliseconds limit = 10s) {
    return w->event("project.changes", [&](const json::Value& e) {
      if (e.value("folder", "") != of) return false;
      if (repo) return e.value("repo", "") == *repo;
      return !e.contains("repo");
    }, limit);
  }

  static std::vector<std::string> paths(const json::Value& changes) {
    std::vector<std::string> out;
    for (const auto& f : changes["files"]) out.push_back(f["path"]);
    return out;
  }
};

TEST_F(Changes, AWatchSendsEachUnitOnceAndThenOnlyWhatChanged) {
  auto watched = w->ask("project.watch", on_project());
  ASSERT_EQ(watched["ok"], nullptr) << watched.dump();

  // One event per unit: gathered as they come, since the plain folder's is sent at once.
  std::map<std::string, std::vector<json::Value>> seen;
  w->event("project.changes", [&](const json::Value& e) {
    seen[e.value("folder", "") + "/" + e.value("repo", "")].push_back(e);
    return seen.size() == 4;
  });
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& [unit, events] : seen) EXPECT_EQ(events.size(), 1u) << unit;
  const auto& app = seen[folder + "/"][0];
  EXPECT_EQ(app["project"], project);
  EXPECT_EQ(app["changes"]["kind"], "ok");
  EXPECT_EQ(paths(app["changes"]), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(app["changes"]["files"][0]["badge"], "M");
  EXPECT_EQ(app["changes"]["files"][0]["author"], "unattributed");
  const auto& no_git = seen[plain + "/"][0];
  EXPECT_EQ(no_git["changes"]["kind"], "unavailable");
  EXPECT_EQ(no_git["changes"]["reason"], "no-git");
  for (std::string repo : {"one", "two"}) {
    const auto& found = seen[plain + "/" + repo][0];
    EXPECT_EQ(found["changes"]["kind"], "ok") << repo;
    EXPECT_TRUE(found["changes"]["files"].empty()) << repo;
  }

  // Writing the file that is already changed gives the same list: nothing is sent.
  std::ofstream(work.path / "app/a.txt") << "changed again\n";
  EXPECT_FALSE(changes_of(folder, std::nullopt, 2500ms));
  // A new file does.
  std::ofstream(work.path / "app/b.txt") << "new\n";
  auto next = changes_of(folder, std::nullopt);
  ASSERT_TRUE(next);
  EXPECT_EQ(paths((*next)["changes"]), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ((*next)["changes"]["files"][1]["badge"], "?");

  // A watch of no project ends it: later changes are not sent.
  EXPECT_EQ(w->ask("project.watch", json::Value{{"project", nullptr}})["ok"], nullptr);
  std::ofstream(work.path / "app/c.txt") << "new\n";
  EXPECT_FALSE(changes_of(folder, std::nullopt, 2500ms));
}

TEST_F(Changes, FilesAnswersEveryUnitInItsScope) {
  auto body = on_project();
  auto r = w->ask("project.files", body);
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  std::map<std::string, json::Value> by_unit;
  for (const auto& u : r["ok"]) by_unit[u["folder"].get<std::string>() + "/" + u.value("repo", "")] = u;
  ASSERT_EQ(by_unit.size(), 4u) << r.dump();
  EXPECT_EQ(by_unit[folder + "/"]["image"], "app");
  EXPECT_EQ(paths(by_unit[folder + "/"]["changes"]), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(by_unit[plain + "/"]["changes"]["reason"], "no-git");
  EXPECT_EQ(by_unit[plain + "/one"]["image"], "one");
  EXPECT_EQ(by_unit[plain + "/two"]["changes"]["kind"], "ok");

  // Now that the units are known, the same request answers the same.
  auto again = w->ask("project.files", body);
  EXPECT_EQ(again["ok"], r["ok"]);

  body["scope"] = "everything";
  EXPECT_EQ(w->ask("project.files", body)["err"], "the scope is not known");
  auto unknown = json::Value{{"project", 9999}};
  EXPECT_EQ(w->ask("project.files", unknown)["err"], "the daemon has no project 9999");
  auto watch_unknown = w->ask("project.watch", unknown);
  EXPECT_EQ(watch_unknown["code"], "not-found") << watch_unknown.dump();
}

// The branch scope: what the branch changed against its base, committed or not, with its commits;
// a repository without a default branch and one whose branch shares no history say so.
TEST_F(Changes, TheBranchScopeGivesTheChangesAgainstTheBranchsBase) {
  const fs::path app = work.path / "app";
  git_in(app, "checkout -q -b feature");
  git_in(app, "commit -q -am one");  // a.txt, changed before the project opened
  std::ofstream(app / "b.txt") << "b\n";
  git_in(app, "add b.txt");
  git_in(app, "commit -q -m two");
  std::ofstream(app / "c.txt") << "c\n";  // not committed
  git_in(work.path / "plain/one", "branch -q -m main trunk");
  git_in(work.path / "plain/two", "checkout -q --orphan lone");
  git_in(work.path / "plain/two", "commit -q -m lone");

  auto body = on_project();
  body["scope"] = "branch";
  auto r = w->ask("project.files", body);
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  std::map<std::string, json::Value> by_unit;
  for (const auto& u : r["ok"]) by_unit[u["folder"].get<std::string>() + "/" + u.value("repo", "")] = u["changes"];
  ASSERT_EQ(by_unit.size(), 4u) << r.dump();

  const auto& ch = by_unit[folder + "/"];
  ASSERT_EQ(ch["kind"], "ok") << ch.dump();
  EXPECT_EQ(ch["default"], "main");
  EXPECT_EQ(paths(ch), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  struct Want {
    std::string badge;
    bool uncommitted;
  } want[] = {{"M", false}, {"A", false}, {"?", true}};
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(ch["files"][i]["badge"], want[i].badge) << ch["files"][i].dump();
    EXPECT_EQ(ch["files"][i]["uncommitted"], want[i].uncommitted) << ch["files"][i].dump();
  }
  const auto& branch = ch["branch"];
  EXPECT_EQ(branch["state"], "list");
  EXPECT_EQ(branch["current"], "feature");
  EXPECT_EQ(branch["default"], "main");
  ASSERT_EQ(branch["commits"].size(), 2u) << branch.dump();
  EXPECT_EQ(branch["commits"][0]["subject"], "two");
  EXPECT_EQ(branch["commits"][1]["subject"], "one");

  EXPECT_EQ(by_unit[plain + "/"], (json::Value{{"kind", "unavailable"}, {"reason", "no-git"}}));
  EXPECT_EQ(by_unit[plain + "/one"], (json::Value{{"kind", "unavailable"}, {"reason", "no-default-branch"}}));
  EXPECT_EQ(by_unit[plain + "/two"],
            (json::Value{{"default", "main"}, {"kind", "unavailable"}, {"reason", "no-merge-base"}}));

  // The uncommitted scope still lists only what is not committed.
  auto uncommitted = w->ask("project.files", on_project());
  for (const auto& u : uncommitted["ok"]) {
    if (u["folder"] == folder) EXPECT_EQ(paths(u["changes"]), std::vector<std::string>{"c.txt"}) << u.dump();
  }
}

}  // namespace
}  // namespace brelk::e2e
