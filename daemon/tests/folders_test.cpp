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

void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// A repository with one commit on "main".
void make_repo(const fs::path& at) {
  fs::create_directories(at);
  sh("git -c init.defaultBranch=main init -q '" + at.string() + "'");
  std::ofstream(at / "a.txt") << "a\n";
  sh("git -C '" + at.string() + "' -c user.name=t -c user.email=t@t add a.txt");
  sh("git -C '" + at.string() + "' -c user.name=t -c user.email=t@t commit -q -m first");
}

// A window that keeps the events it reads while it waits for replies.
struct Window {
  std::unique_ptr<App> app;
  std::vector<json::Value> events;
  std::uint64_t next = 1;

  Window(const Install& install, const fs::path& socket)
      : app(std::make_unique<App>(install, socket)) {
    EXPECT_TRUE(app->send(hello_frame()));
    auto hello = app->read();
    EXPECT_TRUE(hello && hello->kind == Kind::Hello);
  }

  std::optional<json::Value> read_one(std::chrono::milliseconds limit) {
    auto frame = app->read(limit);
    if (!frame || frame->kind != Kind::Control) return std::nullopt;
    auto v = json::parse(frame->body);
    if (!v) return std::nullopt;
    return *v;
  }

  // Sends one request (its "id" added) and answers its reply.
  json::Value ask(const std::string& req, json::Value keys = json::Value::object()) {
    const auto id = next++;
    keys["id"] = id;
    keys["req"] = req;
    EXPECT_TRUE(app->send(control(json::dump(keys))));
    for (int i = 0; i < 200; ++i) {
      auto v = read_one(10s);
      if (!v) break;
      if (v->contains("re") && v->at("re") == id) return *v;
      if (v->contains("ev")) events.push_back(*v);
    }
    ADD_FAILURE() << "no reply to " << req;
    return json::Value::object();
  }

  // The first "folder.state" event of `folder` (kept or still to come) whose state has `kind`.
  std::optional<json::Value> state_event(const std::string& folder, const std::string& kind,
                                         std::chrono::milliseconds limit = 10s) {
    auto matches = [&](const json::Value& e) {
      return e.value("ev", "") == "folder.state" && e.value("folder", "") == folder &&
             e.at("state").value("kind", "") == kind;
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (matches(events[i])) {
        auto e = events[i];
        events.erase(events.begin(), events.begin() + static_cast<long>(i) + 1);
        return e;
      }
    }
    events.clear();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto v = read_one(std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now()));
      if (!v) continue;
      if (matches(*v)) return v;
    }
    return std::nullopt;
  }
};

json::Value open_body(const fs::path& path, std::optional<bool> fresh = std::nullopt) {
  json::Value b = json::Value::object();
  b["path"] = path.string();
  if (fresh) b["new"] = *fresh;
  return b;
}

struct Folders : ::testing::Test {
  Install install;
  TempDir home;
  TempDir work;
  std::optional<Daemon> daemon;

  void SetUp() override { daemon.emplace(install, home.path); }
  void TearDown() override {
    if (HasFailure() && daemon) std::fprintf(stderr, "daemon log:\n%s\n", daemon->log().c_str());
  }
  Window window() { return Window(install, daemon->ui_sock()); }
};

TEST_F(Folders, OpenHeldAndNew) {
  make_repo(work.path / "repo");
  const auto path = fs::canonical(work.path / "repo");
  auto w = window();

  auto opened = w.ask("project.open", open_body(path));
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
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

  auto second = w.ask("project.open", open_body(path, true));
  ASSERT_TRUE(second["ok"].contains("opened")) << second.dump();
  EXPECT_NE(second["ok"]["opened"]["id"], id);
  EXPECT_NE(second["ok"]["opened"]["folders"][0]["id"], folder_id);

  // Both projects are held now.
  auto both = w.ask("project.open", open_body(path));
  EXPECT_EQ(both["ok"]["held"]["projects"].size(), 2u) << both.dump();
}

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
  ASSERT_TRUE(w.state_event(repo, "missing"));
  fs::rename(work.path / "away", work.path / "repo");
  ASSERT_TRUE(w.state_event(repo, "branch"));

  auto plain = w.ask("project.open", open_body(work.path / "plain"));
  const std::string plain_id = plain["ok"]["opened"]["folders"][0]["id"];
  ASSERT_TRUE(w.state_event(plain_id, "no-git"));

  if (::geteuid() != 0) {
    // A folder this user may not enter cannot be read (root enters every folder).
    fs::permissions(work.path / "plain", fs::perms::none);
    auto gone = w.state_event(plain_id, "not-readable");
    fs::permissions(work.path / "plain", fs::perms::owner_all);
    EXPECT_TRUE(gone);
  }
}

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
  auto again = w.ask("project.attach-folder", attach);
  EXPECT_EQ(again["ok"]["already"], other) << again.dump();

  json::Value relink = json::Value::object();
  relink["project"] = project;
  relink["folder"] = other;
  relink["path"] = (work.path / "moved").string();
  auto moved = w.ask("project.relink-folder", relink);
  ASSERT_TRUE(moved["ok"].contains("relinked")) << moved.dump();
  EXPECT_EQ(moved["ok"]["relinked"]["path"], fs::canonical(work.path / "moved").string());
  EXPECT_EQ(moved["ok"]["relinked"]["id"], other);

  json::Value unknown = json::Value::object();
  unknown["project"] = 999;
  unknown["path"] = (work.path / "other").string();
  auto refused = w.ask("project.attach-folder", unknown);
  EXPECT_TRUE(refused.contains("err")) << refused.dump();
}

TEST_F(Folders, PathsThatDoNotResolveAreRefused) {
  std::ofstream(work.path / "file.txt") << "x";
  auto w = window();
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
  auto opened = w.ask("project.open", open_body(work.path / "real"));
  EXPECT_EQ(opened["ok"]["opened"]["id"], 1) << opened.dump();
}

TEST_F(Folders, ProjectsAndFoldersSurviveARestart) {
  make_repo(work.path / "repo");
  make_repo(work.path / "other");
  json::Value id;
  std::string folder;
  {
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
  ASSERT_EQ(daemon->wait_exit(), 0);
  daemon.reset();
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

}  // namespace
}  // namespace brelk::e2e
