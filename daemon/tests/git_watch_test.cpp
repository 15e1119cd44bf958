// Git status through the real daemon on real repositories: "git.watch" with its reply and first
// "git.status" events, new statuses after changes on disk and after the daemon's own writes,
// staging and unstaging as the status and git itself show them, folders without a repository,
// repositories found inside a folder, and the refusal of an unknown project.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"

namespace brelk::e2e {
namespace {

// The files of the first commit of each repository here.
const std::vector<std::string> kFiles{"a.txt", "b.txt", "gone.txt"};

// One entry of a "files" status, by path; none when the status does not list it.
std::optional<json::Value> entry_of(const json::Value& status, const std::string& path) {
  if (status.value("kind", "") != "files") return std::nullopt;
  for (const auto& f : status.at("files"))
    if (f.value("path", "") == path) return f;
  return std::nullopt;
}

// What the status says of one path: its staged and unstaged badges ("" when that side is
// unchanged); "clean" when the path is not listed.
std::string sides(const json::Value& status, const std::string& path) {
  auto e = entry_of(status, path);
  if (!e) return "clean";
  return e->value("staged", "") + "|" + e->value("unstaged", "");
}

struct GitWatch : ProjectTest {
  json::Value watch(Window& win, const json::Value& p) {
    json::Value b = json::Value::object();
    b["project"] = p;
    return win.ask("git.watch", b);
  }
  // The next status of the folder (or of the repository `repo` found in it) that `match` takes.
  std::optional<json::Value> status(const std::function<bool(const json::Value&)>& match,
                                    const std::optional<std::string>& repo = std::nullopt, Window* win = nullptr,
                                    std::chrono::milliseconds limit = 10s) {
    auto e = (win ? *win : *w).event("git.status", [&](const json::Value& e) {
      if (e.value("folder", "") != folder) return false;
      if (repo ? e.value("repo", "") != *repo : e.contains("repo")) return false;
      return match(e.at("status"));
    }, limit);
    if (!e) return std::nullopt;
    EXPECT_EQ((*e)["project"], project);
    return (*e)["status"];
  }
  std::optional<json::Value> status_where(const std::string& path, const std::string& want) {
    return status([&](const json::Value& s) { return sides(s, path) == want; });
  }
  json::Value paths(std::initializer_list<const char*> list) {
    json::Value b = json::Value::object();
    b["project"] = project;
    b["folder"] = folder;
    b["paths"] = json::Value::array();
    for (const char* p : list) b["paths"].push_back(p);
    return b;
  }
};

bool is_files(const json::Value& s) { return s.value("kind", "") == "files"; }

TEST_F(GitWatch, WatchAnswersThenSendsTheStatusAndFollowsChangesOnDisk) {
  make_repo(work.path / "repo", kFiles);
  open(work.path / "repo", "branch");

  auto reply = watch(*w, project);
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_TRUE(reply["ok"].is_null()) << reply.dump();
  // The reply comes before any status event of the watch.
  for (const auto& e : w->events) EXPECT_NE(e.value("ev", ""), "git.status") << e.dump();

  // Nothing was read while no window followed the project: "reading" first, then the status. A
  // status still waiting in the window's queue gives way to a newer one of its folder, so on a
  // busy machine the read can end before "reading" left, and the status comes alone.
  auto first = status([](const json::Value&) { return true; });
  ASSERT_TRUE(first);
  if (*first == json::parse(R"({"kind":"reading"})").value()) {
    first = status([](const json::Value&) { return true; });
    ASSERT_TRUE(first);
  }
  EXPECT_EQ(*first, json::parse(R"({"kind":"files","files":[],"total":0})").value()) << first->dump();

  // A tracked file changed, a new file and a new folder with a file in it, a tracked file gone.
  std::ofstream(root / "a.txt") << "changed\n";
  auto changed = status_where("a.txt", "|M");
  ASSERT_TRUE(changed) << "no status shows a.txt changed";
  fs::create_directories(root / "sub");
  std::ofstream(root / "sub/new.txt") << "n\n";
  fs::remove(root / "gone.txt");
  auto later = status([](const json::Value& s) {
    return sides(s, "gone.txt") == "|D" && (entry_of(s, "sub/new.txt") || entry_of(s, "sub/"));
  });
  ASSERT_TRUE(later) << "no status shows the new folder and the deleted file";
  EXPECT_EQ(sides(*later, "a.txt"), "|M");
  EXPECT_EQ((*later)["total"], (*later)["files"].size()) << later->dump();

  // A second window that follows the project gets the last status at once, not "reading".
  Window other(install, daemon->ui_sock());
  ASSERT_TRUE(watch(other, project).contains("ok"));
  auto cached = status([](const json::Value&) { return true; }, std::nullopt, &other);
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, *later) << cached->dump();

  // A window that stops following gets no more statuses; the other one still does, and the
  // fan-out reaches both at once, so a short wait on the stopped one suffices.
  auto stop = other.ask("git.watch", json::Value::object());
  ASSERT_TRUE(stop.contains("ok")) << stop.dump();
  EXPECT_TRUE(stop["ok"].is_null()) << stop.dump();
  std::ofstream(root / "b.txt") << "changed\n";
  ASSERT_TRUE(status_where("b.txt", "|M"));
  EXPECT_FALSE(status([](const json::Value&) { return true; }, std::nullopt, &other, 500ms));
}

TEST_F(GitWatch, TheDaemonsOwnWriteBringsANewStatus) {
  make_repo(work.path / "repo", kFiles);
  open(work.path / "repo", "branch");
  ASSERT_TRUE(watch(*w, project).contains("ok"));
  ASSERT_TRUE(status(is_files));

  json::Value b = json::Value::object();
  b["project"] = project;
  b["folder"] = folder;
  b["path"] = "b.txt";
  auto read = w->ask("file.read", b);
  ASSERT_TRUE(read.contains("ok")) << read.dump();
  b["text"] = "written by the window\n";
  b["stamp"] = read["ok"]["stamp"];
  auto saved = w->ask("files.write", b);
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  // The refresh after the daemon's own write and the watcher's event of the file moved into
  // place both lead here; which one came first is not visible from the window (the refresh
  // itself is pinned in the hub's own test).
  EXPECT_TRUE(status_where("b.txt", "|M"));
}

TEST_F(GitWatch, StagingAndUnstagingChangeTheStatus) {
  make_repo(work.path / "repo", kFiles);
  open(work.path / "repo", "branch");
  ASSERT_TRUE(watch(*w, project).contains("ok"));
  std::ofstream(root / "a.txt") << "changed\n";
  std::ofstream(root / "new.txt") << "n\n";
  fs::remove(root / "gone.txt");
  ASSERT_TRUE(status([](const json::Value& s) {
    return sides(s, "a.txt") == "|M" && sides(s, "new.txt") == "|?" && sides(s, "gone.txt") == "|D";
  }));

  struct Case {
    const char* path;
    const char* before;
    const char* staged;
    const char* cached;  // the line of `git diff --cached --name-status`
  } cases[] = {
      {"a.txt", "|M", "M|", "M\ta.txt\n"},
      {"new.txt", "|?", "A|", "A\tnew.txt\n"},
      {"gone.txt", "|D", "D|", "D\tgone.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto staged = w->ask("git.stage", paths({c.path}));
    ASSERT_TRUE(staged.contains("ok")) << staged.dump();
    EXPECT_TRUE(staged["ok"].value("refused", json::Value::array()).empty()) << staged.dump();
    EXPECT_TRUE(status_where(c.path, c.staged));
    EXPECT_EQ(git_out(root, "diff --cached --name-status"), c.cached);

    auto unstaged = w->ask("git.unstage", paths({c.path}));
    ASSERT_TRUE(unstaged.contains("ok")) << unstaged.dump();
    EXPECT_TRUE(status_where(c.path, c.before));
    EXPECT_EQ(git_out(root, "diff --cached --name-status"), "");
  }

  // Staged by git itself, outside the daemon: the index change is seen too.
  sh("git -C '" + root.string() + "' add a.txt");
  EXPECT_TRUE(status_where("a.txt", "M|"));
}

TEST_F(GitWatch, AFolderWithoutARepositorySettles) {
  fs::create_directories(work.path / "plain");
  std::ofstream(work.path / "plain/x.txt") << "x\n";
  open(work.path / "plain", "no-git");
  ASSERT_TRUE(watch(*w, project).contains("ok"));
  // Never left on "reading": the status is a final empty list.
  auto settled = status(is_files);
  ASSERT_TRUE(settled);
  EXPECT_EQ(*settled, json::parse(R"({"kind":"files","files":[],"total":0})").value()) << settled->dump();
}

TEST_F(GitWatch, ARepositoryThatVanishesSettles) {
  make_repo(work.path / "repo", kFiles);
  open(work.path / "repo", "branch");
  ASSERT_TRUE(watch(*w, project).contains("ok"));
  std::ofstream(root / "a.txt") << "changed\n";
  ASSERT_TRUE(status_where("a.txt", "|M"));

  fs::remove_all(root / ".git");
  // The final status and the folder state may come in either order.
  auto empty = [&](const json::Value& e) {
    return e.value("ev", "") == "git.status" && e.value("folder", "") == folder && !e.contains("repo") &&
           is_files(e.at("status")) && e.at("status")["files"].empty();
  };
  bool settled = false;
  ASSERT_TRUE(w->wait_event([&](const json::Value& e) {
    settled = settled || empty(e);
    return e.value("ev", "") == "folder.state" && e.value("folder", "") == folder &&
           e.at("state").value("kind", "") == "no-git";
  }));
  if (!settled) settled = w->wait_event(empty).has_value();
  EXPECT_TRUE(settled) << "the status of a folder whose repository went stays as it was";
}

TEST_F(GitWatch, ARepositoryFoundInsideAFolder) {
  fs::create_directories(work.path / "outer");
  make_repo(work.path / "outer/inner", kFiles);
  open(work.path / "outer", "no-git");
  ASSERT_TRUE(watch(*w, project).contains("ok"));
  // The folder's own status and the found repository's come in either order: each is read on
  // its own, so the repository's may be out before the folder's has left "reading".
  bool outer = false, inner = false;
  ASSERT_TRUE(w->event("git.status", [&](const json::Value& e) {
    if (e.value("folder", "") != folder || !is_files(e.at("status"))) return false;
    if (!e.contains("repo")) outer = true;
    else if (e.value("repo", "") == "inner") inner = true;
    return outer && inner;
  })) << "outer status seen: " << outer << ", inner status seen: " << inner;

  std::ofstream(work.path / "outer/inner/a.txt") << "changed\n";
  EXPECT_TRUE(status([](const json::Value& s) { return sides(s, "a.txt") == "|M"; }, "inner"));
}

TEST_F(GitWatch, AnUnknownProjectIsRefused) {
  make_repo(work.path / "repo", kFiles);
  open(work.path / "repo", "branch");
  auto refused = watch(*w, 999);
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_EQ(refused["err"], "the daemon has no project 999");
  // Nothing is followed: a window that does follow the project sees the change of a file, the
  // refused one gets no status.
  Window other(install, daemon->ui_sock());
  ASSERT_TRUE(watch(other, project).contains("ok"));
  std::ofstream(root / "a.txt") << "changed\n";
  ASSERT_TRUE(status([](const json::Value& s) { return sides(s, "a.txt") == "|M"; }, std::nullopt, &other));
  EXPECT_FALSE(w->event("git.status", [](const json::Value&) { return true; }, 500ms));

  auto bad = w->ask("git.watch", json::parse(R"({"project":"x"})").value());
  EXPECT_TRUE(bad.contains("err")) << bad.dump();
}

}  // namespace
}  // namespace brelk::e2e
