// Worktree starts through the real daemon on repositories made with git: previews, a start that
// makes an active project on a new branch, a start whose second add fails and rolls back, and the
// refusals of the request's fields.
#include <gtest/gtest.h>

#include <fstream>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"
#include "protocol/project.hpp"
#include "protocol/project_start.hpp"
#include "protocol/record.hpp"

namespace brelk::e2e {
namespace {

struct Starts : WindowTest {
  // A repository on main with a bare remote whose HEAD names main, as a clone has it.
  void repo_with_remote(const fs::path& at) {
    // The order matters: the bare copy needs the commits of the repository, the fetch needs the
    // remote, and set-head needs the origin/main that the fetch brings, since it points
    // origin/HEAD at it.
    make_repo(at);
    sh("git clone -q --bare '" + at.string() + "' '" + at.string() + ".git'");
    git_in(at, "remote add origin '" + at.string() + ".git'");
    git_in(at, "fetch -q origin");
    git_in(at, "remote set-head origin -a");
  }
  // Opens a folder and waits for its state of `kind` (accepted by `also`); the project's id.
  json::Value open(const fs::path& path, const std::string& kind,
                   const std::function<bool(const json::Value&)>& also = nullptr) {
    json::Value b = json::Value::object();
    b["path"] = path.string();
    auto opened = w->ask("project.open", b);
    EXPECT_TRUE(opened.contains("ok")) << opened.dump();
    const std::string folder = opened["ok"]["opened"]["folders"][0]["id"];
    // The reply to the open does not carry the state waited for here, so the helper watches the
    // events of this folder. States of another kind, or ones that `also` turns down, are passed
    // over.
    EXPECT_TRUE(w->event("folder.state", [&](const json::Value& e) {
      return e.value("folder", "") == folder && e.at("state").value("kind", "") == kind &&
             (!also || also(e.at("state")));
    }));
    return opened["ok"]["opened"]["id"];
  }
  // Opens a folder that is no repository itself and waits until `count` repositories below it are
  // found and each one's state has been read as a branch. Previews and starts on several
  // repositories build on this.
  json::Value found(const fs::path& path, std::size_t count) {
    return open(path, "no-git", [&](const json::Value& s) {
      // The test for the key comes first because `s` is const, and indexing a const JSON object
      // needs a key that exists.
      if (!s.contains("found") || s["found"]["repositories"].size() != count) return false;
      for (const auto& r : s["found"]["repositories"]) {
        if (r["state"].value("kind", "") != "branch") return false;
      }
      return true;
    });
  }
  StartPreview preview(const json::Value& keys) {
    auto r = w->ask("project.worktree-preview", keys);
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    auto read = record::from_value<StartPreview>(r["ok"]);
    EXPECT_TRUE(read) << r.dump();
    // An unreadable reply is already recorded as a failure, and the empty preview lets the helper
    // still return a value. Callers therefore assert the number of candidates before they index
    // them.
    return read ? *read : StartPreview{};
  }
  // The smallest body a preview or start takes. Tests add keys such as "name", "branch" or
  // "parent" to it, and what they leave out falls to the daemon's defaults.
  static json::Value on(const json::Value& project) {
    json::Value b = json::Value::object();
    b["project"] = project;
    return b;
  }
};

std::string head_of(const fs::path& repo, const std::string& rev) {
  // `rev` goes into the command as it stands, so it may carry options: "HEAD" gives a commit id,
  // while "--abbrev-ref HEAD" gives the branch name.
  auto out = git_out(repo, "rev-parse " + rev);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(Starts, Previews) {
  repo_with_remote(root / "app");
  const auto app = open(root / "app", "branch");
  const auto tip = head_of(root / "app", "origin/main");

  // With neither name nor branch given, the branch is "worktree" and the directory is the project
  // folder's name with "-worktree" added, beside that folder.
  auto one = preview(on(app));
  EXPECT_EQ(one.branch, "worktree");
  EXPECT_EQ(one.directory, (root / "app-worktree").string());
  ASSERT_EQ(one.candidates.size(), 1u);
  const auto& c = one.candidates[0];
  EXPECT_EQ(c.image, "app");
  EXPECT_EQ(c.name, "app-worktree") << "one repository at the home folder: the directory itself";
  EXPECT_EQ(c.kind, "repository");
  EXPECT_TRUE(c.checked);
  EXPECT_FALSE(c.refusal);
  // The remote's default branch comes before the local head, and the first choice is the one
  // preselected. Both show the same commit here, since nothing was committed after the remote was
  // cloned.
  ASSERT_EQ(c.start.size(), 2u);
  EXPECT_EQ(c.start[0], (StartChoice{StartKind::default_, "origin/main", tip}));
  EXPECT_EQ(c.start[1], (StartChoice{StartKind::head, "HEAD", tip}));
  EXPECT_EQ(c.start_from, c.start[0]);
  EXPECT_FALSE(c.fallback);

  // A name of two words gives the branch; the folder it names exists already.
  fs::create_directories(root / "app-two-words");
  auto named = on(app);
  // The outer spaces are trimmed and the inner one becomes a hyphen: "  two words " gives the
  // branch "two-words" and so the folder app-two-words, which was just created.
  named["name"] = "  two words ";
  auto taken = preview(named);
  EXPECT_EQ(taken.branch, "two-words");
  ASSERT_EQ(taken.candidates.size(), 1u);
  EXPECT_EQ(taken.candidates[0].refusal, "The folder of the worktree exists.");
  EXPECT_FALSE(taken.candidates[0].checked);

  // No remote default: the head, marked as a fall-back. No commit at all: refused.
  make_repo(root / "local");
  // This repository has no origin, so the head is the only place left to start from.
  const auto local = open(root / "local", "branch");
  auto fallback = preview(on(local));
  ASSERT_EQ(fallback.candidates.size(), 1u);
  EXPECT_TRUE(fallback.candidates[0].fallback);
  ASSERT_TRUE(fallback.candidates[0].start_from);
  EXPECT_EQ(fallback.candidates[0].start_from->kind, StartKind::head);
  fs::create_directories(root / "empty");
  // A fresh init leaves HEAD naming a main that has no commit yet. The folder still reports the
  // kind "branch", so the refusal appears only in the preview.
  git_in(root / "empty", "init -q -b main");
  const auto empty = open(root / "empty", "branch");
  auto none = preview(on(empty));
  ASSERT_EQ(none.candidates.size(), 1u);
  EXPECT_EQ(none.candidates[0].refusal, "The repository has no commit.");
  EXPECT_TRUE(none.candidates[0].start.empty());

  // Several repositories found below a folder: one folder each inside the directory, all refused
  // once the directory exists.
  make_repo(root / "multi/x");
  make_repo(root / "multi/y");
  const auto multi = found(root / "multi", 2);
  auto both = preview(on(multi));
  EXPECT_EQ(both.directory, (root / "multi-worktree").string());
  ASSERT_EQ(both.candidates.size(), 2u);
  EXPECT_EQ(both.candidates[0].image, "x");
  EXPECT_EQ(both.candidates[1].image, "y");
  // With several repositories the name is just the folder inside the shared directory, so y would
  // land in multi-worktree/y. The single repository above had the directory itself as its name.
  EXPECT_EQ(both.candidates[1].name, "y");
  EXPECT_TRUE(both.candidates[0].checked);
  fs::create_directories(root / "multi-worktree");
  auto refused = preview(on(multi));
  for (const auto& cand : refused.candidates) EXPECT_EQ(cand.refusal, "The folder of the project exists.");
}

TEST_F(Starts, RefusalsOfTheRequestsFields) {
  make_repo(root / "app");
  const auto app = open(root / "app", "branch");
  struct Case {
    std::string key;
    json::Value value;
    std::string err;
  };
  // Each row spoils one field. The long name is one byte over the limit of 512, and the tab comes
  // back escaped in the message as a backslash and a t.
  const Case cases[] = {
      {"branch", "HEAD", "\"HEAD\" is not a valid branch name"},
      {"branch", "a..b", "\"a..b\" is not a valid branch name"},
      {"branch", "tab\there", "\"tab\\there\" is not a valid branch name"},
      {"name", "", "the name is empty"},
      {"name", std::string(513, 'n'), "the name has more than 512 bytes"},
      {"parent", "relative/folder", "the parent folder is not an absolute path"},
      {"parent", "/tmp/../etc", "the parent folder holds a dot part"},
  };
  for (const auto& c : cases) {
    // A fresh body for each row keeps the bad value of one case out of the next.
    auto body = on(app);
    body[c.key] = c.value;
    auto r = w->ask("project.worktree-start", body);
    EXPECT_EQ(r["err"], c.err) << c.key;
    EXPECT_EQ(r["code"], "invalid") << c.key;
  }
  auto launch = on(app);
  launch["launch"] = json::Value::object();
  // The line ends in a control character, the bell.
  launch["launch"]["line"] = "echo \x07";
  EXPECT_EQ(w->ask("project.worktree-start", launch)["err"], "the launch line is not valid");
  EXPECT_EQ(w->ask("project.worktree-start", on(999))["err"], "the daemon has no project 999");
  auto unknown = on(app);
  unknown["checkouts"] = json::Value::array({"nope"});
  EXPECT_EQ(w->ask("project.worktree-start", unknown)["err"], "the project has no repository nope");
  auto bad_parent = on(app);
  // The preview checks the parent folder as the start does, with the same message.
  bad_parent["parent"] = "rel";
  EXPECT_EQ(w->ask("project.worktree-preview", bad_parent)["err"], "the parent folder is not an absolute path");
  // A start on this project without a branch or name would use this folder, so its absence shows
  // that the refused requests created nothing there.
  EXPECT_FALSE(fs::exists(root / "app-worktree"));
}

TEST_F(Starts, AStartMakesAnActiveProjectOnTheNewBranch) {
  repo_with_remote(root / "app");
  git_in(root / "app", "commit -q --allow-empty -m local");  // HEAD moves past origin/main
  const auto app = open(root / "app", "branch");
  // Read after the local commit, this is now a different commit from HEAD, which lets the check
  // further down tell the two starting points apart.
  const auto tip = head_of(root / "app", "origin/main");
  auto body = on(app);
  body["branch"] = "feat/x";
  body["launch"] = json::Value::object();
  body["launch"]["line"] = "pwd > '" + (root / "launched").string() + "'";
  auto r = w->ask("project.worktree-start", body);
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  auto made = record::from_value<Project>(r["ok"]);
  ASSERT_TRUE(made) << r.dump();
  EXPECT_EQ(made->name, "app-feat/x") << "the default name keeps the slash";
  EXPECT_EQ(made->kind, ProjectKind::worktree);
  ASSERT_EQ(made->folders.size(), 1u);
  // The slash of the branch becomes a hyphen in the folder name, so feat/x gives app-feat-x and
  // not a folder x inside app-feat.
  const auto wt = root / "app-feat-x";
  EXPECT_EQ(made->folders[0].path, wt.string());
  EXPECT_TRUE(made->folders[0].made);

  const json::Value id = made->id.value;
  std::optional<Project> now;
  // The project is returned before its worktree is ready, so the list is read for up to ten
  // seconds until the state turns active.
  for (int k = 0; k < 100; ++k) {
    now = listed(id);
    if (now && now->state == ProjectState::active) break;
    ::usleep(100'000);
  }
  ASSERT_TRUE(now);
  EXPECT_EQ(now->state, ProjectState::active);
  EXPECT_EQ(head_of(wt, "--abbrev-ref HEAD"), "feat/x");
  EXPECT_EQ(head_of(wt, "HEAD"), tip) << "started at the remote's default branch, not the local head";
  EXPECT_TRUE(w->event("folder.state", [&](const json::Value& e) {
    return e.value("folder", "") == made->folders[0].id.text() && e.at("state").value("kind", "") == "branch";
  }));
  // The launch line runs in a terminal of the new home folder once its shell shows a prompt.
  for (int k = 0; k < 150 && !fs::exists(root / "launched"); ++k) ::usleep(100'000);
  ASSERT_TRUE(fs::exists(root / "launched"));
  ::usleep(200'000);
  // The shell's redirection creates the file before pwd writes to it, so existence alone does not
  // mean there is a line to read. The short pause above gives it time to arrive.
  std::ifstream launched(root / "launched");
  std::string where;
  std::getline(launched, where);
  EXPECT_EQ(where, wt.string());
  auto terminals = w->ask("terminal.list");
  EXPECT_NE(terminals.dump().find(made->folders[0].id.text()), std::string::npos) << terminals.dump();
  // Resolving a start that has already succeeded with "keep" is answered normally and leaves the
  // project active.
  EXPECT_EQ(w->ask("project.resolve-start", [&] {
              auto b = on(id);
              b["action"] = "keep";
              return b;
            }())["ok"]["state"],
            "active");
}

TEST_F(Starts, AFailedAddRollsBackTheOthers) {
  make_repo(root / "multi/x");
  make_repo(root / "multi/y");
  make_repo(root / "multi/z");
  git_in(root / "multi/y", "branch work");  // the start's branch exists here: its add fails
  const auto multi = found(root / "multi", 3);
  auto body = on(multi);
  body["branch"] = "work";
  auto r = w->ask("project.worktree-start", body);
  // The start is accepted although y must fail: the adds run after the reply, and their failure is
  // told only through events.
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const json::Value id = r["ok"]["id"];
  EXPECT_EQ(r["ok"]["state"], "making");
  // All three folders are listed while the project is being made, including the one whose add will
  // fail.
  EXPECT_EQ(r["ok"]["folders"].size(), 3u);

  // The rollback has to finish before this event, hence the longer wait of 20 seconds.
  auto removed = w->event("project.removed", [&](const json::Value& e) { return e["project"] == id; }, 20s);
  ASSERT_TRUE(removed);
  auto failed = w->event("project.start-failed", [&](const json::Value& e) { return e["project"] == id; });
  ASSERT_TRUE(failed) << "project.start-failed follows project.removed";
  auto event = record::from_value<StartFailed>(*failed);
  ASSERT_TRUE(event) << failed->dump();
  EXPECT_EQ(event->image, "y");
  EXPECT_EQ(event->reason, "the branch exists");
  EXPECT_EQ(event->made_by, "you");
  EXPECT_TRUE(event->kept.empty()) << failed->dump();
  // The adds run side by side: one that had not begun when y failed is skipped, so which of x
  // and z were made (and so removed) is up to the threads; never y, whose add failed.
  for (const auto& name : event->removed) EXPECT_TRUE(name == "x" || name == "z") << failed->dump();

  EXPECT_FALSE(fs::exists(root / "multi-work/x"));
  EXPECT_FALSE(fs::exists(root / "multi-work")) << "the emptied folder of the project goes";
  // Git prints nothing for a branch that does not exist. This holds whether x was made and rolled
  // back or skipped, so the check does not depend on how the threads ran.
  EXPECT_EQ(git_out(root / "multi/x", "branch --list work"), "") << "the made branch is deleted";
  EXPECT_EQ(git_out(root / "multi/z", "branch --list work"), "");
  EXPECT_NE(git_out(root / "multi/y", "branch --list work"), "") << "the branch that was there stays";
  EXPECT_FALSE(listed(id));
  // Git keeps its own record of worktrees and would still list one whose folder was merely
  // deleted, so this shows that the record went too.
  EXPECT_EQ(git_out(root / "multi/x", "worktree list").find("multi-work"), std::string::npos);
}

}  // namespace
}  // namespace brelk::e2e
