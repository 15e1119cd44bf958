// Projects opened on real folders through the real daemon: the open, held and new answers, folder
// states as "folder.state" events, attach and relink, path refusals, and a restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"

namespace brelk::e2e {
namespace {

// A window that also waits for folder states.
struct Window : ::brelk::e2e::Window {
  using ::brelk::e2e::Window::Window;

  // The first "folder.state" event of `folder` whose state has `kind` and passes `also`.
  std::optional<json::Value> state_event(
      const std::string& folder, const std::string& kind, std::chrono::milliseconds limit = 10s,
      const std::function<bool(const json::Value&)>& also = nullptr) {
    // The wait drops the events ahead of the match, so a test must ask for states in the order
    // they happen: waiting for "detached" and then "branch" works, while the reverse could discard
    // the "detached" event unseen.
    return wait_event(
        [&](const json::Value& e) {
          // The tests run left to right, so `at("state")` is reached only for a "folder.state"
          // event of the wanted folder. Other events, even ones without those keys, fall out at
          // the defaulted `value` calls. A null `also` accepts every state of the right kind.
          return e.value("ev", "") == "folder.state" && e.value("folder", "") == folder &&
                 e.at("state").value("kind", "") == kind && (!also || also(e.at("state")));
        },
        limit);
  }
};

// The found repositories of a "no-git" state: (path, state kind) in the listed order.
std::vector<std::pair<std::string, std::string>> found_of(const json::Value& state) {
  // Pairs keep the daemon's order, so comparing two lists checks the names, the states and the
  // sorting at once. A state without "found" gives an empty list, which no non-empty expectation
  // equals.
  std::vector<std::pair<std::string, std::string>> out;
  if (!state.contains("found")) return out;
  for (const auto& r : state.at("found").at("repositories")) {
    out.emplace_back(r.at("path").get<std::string>(), r.at("state").value("kind", ""));
  }
  return out;
}

// Leaving `fresh` out leaves the "new" key out too, which differs from sending false. Without the
// key, a folder that a project already has is answered with "held"; with true, a second project is
// made on it.
json::Value open_body(const fs::path& path, std::optional<bool> fresh = std::nullopt) {
  json::Value b = json::Value::object();
  b["path"] = path.string();
  if (fresh) b["new"] = *fresh;
  return b;
}

// Each call starts another relay client on the running daemon, so `daemon` must hold a value. The
// window can be neither copied nor moved, because its base owns a unique_ptr and declares a
// destructor; returning the temporary directly builds it in place in the caller's variable.
struct Folders : DaemonTest {
  Window window() { return Window(install, daemon->ui_sock()); }
};

// Walks one folder through the three answers in turn: first open, held on the repeat, then a
// forced second project. The later steps compare against the ids saved from the first answer, so
// their order matters.
TEST_F(Folders, OpenHeldAndNew) {
  make_repo(work.path / "repo");
  // The daemon answers with the resolved path, so the expectations compare against the canonical
  // form in case the temp folder is reached through a symlink.
  const auto path = fs::canonical(work.path / "repo");
  auto w = window();

  auto opened = w.ask("project.open", open_body(path));
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  // A reference into `opened`, as is `folder` below; both stay usable because `opened` lives to
  // the end of the test. The ids are copied out instead.
  const auto& project = opened["ok"]["opened"];
  ASSERT_TRUE(project.is_object()) << opened.dump();
  EXPECT_EQ(project["name"], "repo");
  EXPECT_EQ(project["kind"], "in-place");
  ASSERT_EQ(project["folders"].size(), 1u);
  const auto& folder = project["folders"][0];
  EXPECT_EQ(folder["path"], path.string());
  EXPECT_EQ(folder["role"], "home");
  const auto id = project["id"];
  const std::string folder_id = folder["id"];
  // The branch is not taken from the reply to the open: it comes as an event, matched by the
  // folder's id.
  auto branch = w.state_event(folder_id, "branch");
  ASSERT_TRUE(branch);
  EXPECT_EQ((*branch)["project"], id);
  EXPECT_EQ((*branch)["state"]["name"], "main") << branch->dump();

  // The same folder again, given with a trailing slash: held by the first project.
  auto held = w.ask("project.open", open_body(path.string() + "/"));
  ASSERT_TRUE(held.contains("ok")) << held.dump();
  ASSERT_TRUE(held["ok"].contains("held")) << held.dump();
  EXPECT_EQ(held["ok"]["held"]["path"], path.string());
  ASSERT_EQ(held["ok"]["held"]["projects"].size(), 1u);
  EXPECT_EQ(held["ok"]["held"]["projects"][0]["id"], id);
  EXPECT_EQ(held["ok"]["held"]["projects"][0]["name"], "repo");

  // The same path gets new ids for both the project and its folder, so a folder id belongs to one
  // project's link to a path and not to the path itself.
  auto second = w.ask("project.open", open_body(path, true));
  ASSERT_TRUE(second["ok"].contains("opened")) << second.dump();
  EXPECT_NE(second["ok"]["opened"]["id"], id);
  EXPECT_NE(second["ok"]["opened"]["folders"][0]["id"], folder_id);

  // Both projects are held now.
  auto both = w.ask("project.open", open_body(path));
  EXPECT_EQ(both["ok"]["held"]["projects"].size(), 2u) << both.dump();
}

// Changes the folder from outside the daemon and expects each change as an event on the same
// folder id, with no request from the window in between.
TEST_F(Folders, StatesFollowTheFolder) {
  make_repo(work.path / "repo");
  fs::create_directories(work.path / "plain");
  auto w = window();
  auto opened = w.ask("project.open", open_body(work.path / "repo"));
  const std::string repo = opened["ok"]["opened"]["folders"][0]["id"];
  ASSERT_TRUE(w.state_event(repo, "branch"));

  sh("git -C '" + (work.path / "repo").string() + "' checkout -q --detach");
  ASSERT_TRUE(w.state_event(repo, "detached"));
  sh("git -C '" + (work.path / "repo").string() + "' checkout -q main");
  ASSERT_TRUE(w.state_event(repo, "branch"));

  // Moved away and back: missing, then the branch again.
  fs::rename(work.path / "repo", work.path / "away");
  // "near" is expected to be the work folder: with `repo` renamed to `away`, it is the parent that
  // still exists on the old path.
  auto missing = w.state_event(repo, "missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["state"]["cause"], "gone") << missing->dump();
  EXPECT_EQ((*missing)["state"]["near"], fs::canonical(work.path).string()) << missing->dump();
  fs::rename(work.path / "away", work.path / "repo");
  // Putting the folder back is enough for it to recover under its old id; no relink is needed.
  ASSERT_TRUE(w.state_event(repo, "branch"));

  auto plain = w.ask("project.open", open_body(work.path / "plain"));
  const std::string plain_id = plain["ok"]["opened"]["folders"][0]["id"];
  ASSERT_TRUE(w.state_event(plain_id, "no-git"));

  if (::geteuid() != 0) {
    // A folder this user may not enter cannot be read (root enters every folder).
    fs::permissions(work.path / "plain", fs::perms::none);
    auto gone = w.state_event(plain_id, "not-readable");
    // The rights come back before the result is checked. An assertion that returned early in
    // between would leave a folder that cannot be entered, and the temp folder's removal has to go
    // through it.
    fs::permissions(work.path / "plain", fs::perms::owner_all);
    EXPECT_TRUE(gone);
  }
}

// Attaching links a further folder to a project, while relinking points an existing link at
// another path. The saved id `other` ties the steps together.
TEST_F(Folders, AttachAndRelink) {
  make_repo(work.path / "repo");
  make_repo(work.path / "other");
  make_repo(work.path / "moved");
  auto w = window();
  auto opened = w.ask("project.open", open_body(work.path / "repo"));
  const auto project = opened["ok"]["opened"]["id"];

  json::Value attach = json::Value::object();
  attach["project"] = project;
  attach["path"] = (work.path / "other").string();
  auto linked = w.ask("project.attach-folder", attach);
  ASSERT_TRUE(linked["ok"].contains("linked")) << linked.dump();
  EXPECT_EQ(linked["ok"]["linked"]["role"], "attached");
  const std::string other = linked["ok"]["linked"]["id"];
  ASSERT_TRUE(w.state_event(other, "branch"));
  // Sending the identical body again makes no second link: the answer is "already" with the id of
  // the existing folder.
  auto again = w.ask("project.attach-folder", attach);
  EXPECT_EQ(again["ok"]["already"], other) << again.dump();

  json::Value relink = json::Value::object();
  relink["project"] = project;
  relink["folder"] = other;
  relink["path"] = (work.path / "moved").string();
  auto moved = w.ask("project.relink-folder", relink);
  ASSERT_TRUE(moved["ok"].contains("relinked")) << moved.dump();
  EXPECT_EQ(moved["ok"]["relinked"]["path"], fs::canonical(work.path / "moved").string());
  // Only the path changes in a relink. The id stays, so whatever refers to the folder by id keeps
  // working.
  EXPECT_EQ(moved["ok"]["relinked"]["id"], other);

  json::Value unknown = json::Value::object();
  unknown["project"] = 999;
  unknown["path"] = (work.path / "other").string();
  auto refused = w.ask("project.attach-folder", unknown);
  EXPECT_TRUE(refused.contains("err")) << refused.dump();
}

TEST_F(Folders, PathsThatDoNotResolveAreRefused) {
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the daemon looks at it.
  std::ofstream(work.path / "file.txt") << "x";
  auto w = window();
  // An empty `err` means the text is not compared, as for the path that does not exist. An empty
  // `code` is stricter: the reply must then carry no "code" key at all, as for the relative path.
  struct Case {
    std::string path;
    std::string err;
    std::optional<std::string> code;
  } cases[] = {
      {"relative/path", "the path relative/path is not absolute", std::nullopt},
      {(work.path / "file.txt").string(),
       "the path " + fs::canonical(work.path / "file.txt").string() + " is not a folder",
       "not-found"},
      {(work.path / "none").string(), "", "not-found"},
  };
  for (const auto& c : cases) {
    auto r = w.ask("project.open", open_body(c.path));
    ASSERT_TRUE(r.contains("err")) << c.path << ": " << r.dump();
    if (!c.err.empty()) {
      EXPECT_EQ(r["err"], c.err) << c.path;
    }
    if (c.code) {
      EXPECT_EQ(r.value("code", ""), *c.code) << c.path << ": " << r.dump();
    } else {
      EXPECT_FALSE(r.contains("code")) << c.path << ": " << r.dump();
    }
  }
  // Nothing was made: the first real open makes project 1.
  fs::create_directories(work.path / "real");
  // Expecting id 1 relies on the fresh HOME of each test. Had one of the three refused opens
  // stored a project, this one would get a higher number.
  auto opened = w.ask("project.open", open_body(work.path / "real"));
  EXPECT_EQ(opened["ok"]["opened"]["id"], 1) << opened.dump();
}

TEST_F(Folders, ProjectsAndFoldersSurviveARestart) {
  make_repo(work.path / "repo");
  make_repo(work.path / "other");
  // Declared outside the block because both must outlive the first window; they are compared with
  // what the restarted daemon reports.
  json::Value id;
  std::string folder;
  {
    // The inner scope ends this window, and with it its relay, before the daemon is told to stop.
    auto w = window();
    auto opened = w.ask("project.open", open_body(work.path / "repo"));
    id = opened["ok"]["opened"]["id"];
    folder = opened["ok"]["opened"]["folders"][0]["id"];
    json::Value attach = json::Value::object();
    attach["project"] = id;
    attach["path"] = (work.path / "other").string();
    ASSERT_TRUE(w.ask("project.attach-folder", attach)["ok"].contains("linked"));
  }
  daemon->terminate();
  // An empty result, meaning the process still runs after the limit, does not equal 0 either, so
  // this checks both that the daemon ended and that it ended cleanly.
  ASSERT_EQ(daemon->wait_exit(), 0);
  daemon.reset();
  // The new daemon gets the same HOME and so the same data folder. The old object is reset first,
  // so two daemons never share it.
  daemon.emplace(install, home.path);
  EXPECT_TRUE(daemon->wait_log("restored 1 projects and 2 folders, with 2 readers"));

  auto w = window();
  auto held = w.ask("project.open", open_body(work.path / "repo"));
  ASSERT_TRUE(held["ok"].contains("held")) << held.dump();
  EXPECT_EQ(held["ok"]["held"]["projects"][0]["id"], id);
  // The restored reader follows the folder: a change of its state reaches the window.
  sh("git -C '" + (work.path / "repo").string() + "' checkout -q --detach");
  EXPECT_TRUE(w.state_event(folder, "detached"));
}

// Of the repositories made here only `a` and `x/b` are expected. Each of the others stands for one
// reason to be passed over: depth, a folder name, a hidden folder, nesting in a found repository,
// or a symlink.
TEST_F(Folders, RepositoriesFoundBelowAPlainFolder) {
  const auto plain = work.path / "plain";
  make_repo(plain / "a");
  make_repo(plain / "x" / "b");
  make_repo(plain / "one" / "two" / "three" / "deep");  // four components: beyond the search
  make_repo(plain / "node_modules" / "n");
  make_repo(plain / ".hidden" / "h");
  make_repo(plain / "a" / "inner");  // inside a found repository
  fs::create_directory_symlink(plain / "a", plain / "link");
  auto w = window();
  auto opened = w.ask("project.open", open_body(plain));
  const std::string id = opened["ok"]["opened"]["folders"][0]["id"];

  using Found = std::vector<std::pair<std::string, std::string>>;
  // Waits for a state whose list matches exactly, with nothing counted beyond it and no cut.
  // Partial lists sent on the way are skipped, not failed. The list is compared first, so "found"
  // is read only from a state that has it.
  auto shows = [&](const Found& want) {
    return w.state_event(id, "no-git", 10s, [&](const json::Value& st) {
      return found_of(st) == want && st["found"]["more"] == 0 && st["found"]["cut"] == false;
    });
  };
  // Each found repository gets its own reader, whose state joins the folder's.
  ASSERT_TRUE(shows({{"a", "branch"}, {"x/b", "branch"}})) << daemon->log();

  // A repository made later is found from the change; one removed leaves the list.
  make_repo(plain / "c");
  ASSERT_TRUE(shows({{"a", "branch"}, {"c", "branch"}, {"x/b", "branch"}})) << daemon->log();
  // Removing `a` also leaves `link` dangling and takes `a/inner` with it, so neither may turn up
  // in the list in its place.
  fs::remove_all(plain / "a");
  ASSERT_TRUE(shows({{"c", "branch"}, {"x/b", "branch"}})) << daemon->log();
  // A found repository's own change reaches the folder's state.
  sh("git -C '" + (plain / "c").string() + "' checkout -q --detach");
  ASSERT_TRUE(shows({{"c", "detached"}, {"x/b", "branch"}})) << daemon->log();
}

TEST_F(Folders, FoundRepositoriesStopAtTheLimits) {
  // 103 repositories: the first 100 in name order are listed, 3 more are counted.
  const auto many = work.path / "many";
  fs::create_directories(many);
  // All the numbers have three digits, so name order equals number order: r100 to r199 fill the
  // 100 places, and r200 to r202 are the 3 left over. The repositories have no commit, and are
  // listed all the same.
  sh("cd '" + many.string() +
     "' && for i in $(seq 100 202); do git -c init.defaultBranch=main init -q r$i; done");
  // 2100 folders: the search reads 2000 at most and says it was cut.
  const auto wide = work.path / "wide";
  fs::create_directories(wide);
  sh("cd '" + wide.string() + "' && mkdir $(seq -f 'f%04g' 1 2100)");
  auto w = window();
  const std::string many_id = w.ask("project.open", open_body(many))["ok"]["opened"]["folders"][0]["id"];
  const std::string wide_id = w.ask("project.open", open_body(wide))["ok"]["opened"]["folders"][0]["id"];

  // Waits for the full list of 100, as an earlier state may hold none or fewer. The count left
  // over and the cut flag are checked afterwards, so a wrong value shows as itself and not as a
  // timeout.
  auto listed = w.state_event(many_id, "no-git", 20s, [](const json::Value& st) {
    return st.contains("found") && st["found"]["repositories"].size() == 100;
  });
  ASSERT_TRUE(listed) << daemon->log();
  const auto& found = (*listed)["state"]["found"];
  EXPECT_EQ(found["more"], 3);
  EXPECT_EQ(found["cut"], false);
  EXPECT_EQ(found["repositories"][0]["path"], "r100");
  EXPECT_EQ(found["repositories"][99]["path"], "r199");

  auto cut = w.state_event(wide_id, "no-git", 20s,
                           [](const json::Value& st) { return st.contains("found"); });
  ASSERT_TRUE(cut) << daemon->log();
  // The two limits are separate: here the search is cut with no repository listed, while above 3
  // are left over and the search is not cut.
  EXPECT_EQ((*cut)["state"]["found"]["cut"], true);
  EXPECT_EQ((*cut)["state"]["found"]["repositories"].size(), 0u);
}

TEST_F(Folders, ProjectRequestsAnswerTheirErrors) {
  make_repo(work.path / "repo");
  make_repo(work.path / "other");
  fs::create_directories(work.path / "repo" / "sub");
  auto w = window();
  auto opened = w.ask("project.open", open_body(work.path / "repo"));
  const auto project = opened["ok"]["opened"]["id"];
  const std::string home = opened["ok"]["opened"]["folders"][0]["id"];
  json::Value attach = json::Value::object();
  attach["project"] = project;
  attach["path"] = (work.path / "other").string();
  const std::string other = w.ask("project.attach-folder", attach)["ok"]["linked"]["id"];
  const std::string nobody(32, 'a');

  // The parameter `project` hides the outer variable, which lets a case pass 999 instead. Attach
  // requests leave out `folder`, and the key is then not sent.
  auto body = [](json::Value project, std::optional<std::string> folder, const fs::path& path) {
    json::Value b = json::Value::object();
    b["project"] = project;
    if (folder) b["folder"] = *folder;
    b["path"] = path.string();
    return b;
  };
  struct Case {
    std::string req;
    json::Value keys;
    std::string answer;  // "err: <text>" with `code`, or the key and value of "ok"
    std::optional<std::string> code;
  };
  // Each refused case has one thing wrong and the rest valid, so the expected text can come only
  // from that part. The "already" cases are answered under "ok" and change nothing.
  const Case cases[] = {
      {"project.attach-folder", body(999, std::nullopt, work.path / "other"),
       "err: the daemon has no project 999", "not-found"},
      {"project.relink-folder", body(999, home, work.path / "other"),
       "err: the daemon has no project 999", "not-found"},
      {"project.relink-folder", body(project, nobody, work.path / "other"),
       "err: the project " + project.dump() + " has no folder " + nobody, "not-found"},
      // A folder inside one of the project's folders is that folder.
      {"project.attach-folder", body(project, std::nullopt, work.path / "repo" / "sub"),
       "already " + home, std::nullopt},
      // Relinked onto another folder of the project: that folder already is there.
      {"project.relink-folder", body(project, home, work.path / "other"), "already " + other,
       std::nullopt},
      {"project.relink-folder", body(project, other, work.path / "none"),
       "err: No such file or directory", "not-found"},
  };
  for (const auto& c : cases) {
    auto r = w.ask(c.req, c.keys);
    if (c.answer.starts_with("err: ")) {
      EXPECT_EQ(r.value("err", ""), c.answer.substr(5)) << c.req << ": " << r.dump();
      // A missing code reads as "" on both sides, so a case without a code would also pass only
      // when the reply has none.
      EXPECT_EQ(r.value("code", ""), c.code.value_or("")) << c.req << ": " << r.dump();
    } else {
      // Splits at the first space: "already <id>" gives the key "already" and the id as its value,
      // which is then looked up under "ok".
      const auto space = c.answer.find(' ');
      EXPECT_EQ(r["ok"][c.answer.substr(0, space)], c.answer.substr(space + 1))
          << c.req << ": " << r.dump();
    }
  }
  // Relinked onto its own path: answered with the folder as it is, nothing planned.
  auto same = w.ask("project.relink-folder", body(project, other, work.path / "other"));
  EXPECT_EQ(same["ok"]["relinked"]["id"], other) << same.dump();
  EXPECT_EQ(same["ok"]["relinked"]["path"], fs::canonical(work.path / "other").string());

  // Nothing of the refused requests stayed: the project holds its two folders.
  auto held = w.ask("project.open", open_body(work.path / "other"));
  // Finding the project through the path of `other` also shows that the failed relink to `none`
  // left that folder's path as it was.
  EXPECT_EQ(held["ok"]["held"]["projects"].size(), 1u) << held.dump();

  // With no shell running there, the attached folder unlinks without asking.
  json::Value unlink = json::Value::object();
  unlink["project"] = project;
  unlink["folder"] = other;
  auto unlinked = w.ask("project.unlink-folder", unlink);
  // Success is an "ok" key holding null, so the key's presence is tested first; a reply without it
  // must not pass.
  EXPECT_TRUE(unlinked.contains("ok") && unlinked["ok"].is_null()) << unlinked.dump();
}

}  // namespace
}  // namespace brelk::e2e
