#include "files/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "files/tests/support.hpp"

namespace brelk::folders {
namespace {

struct Reports {
  std::mutex m;
  std::condition_variable cv;
  std::vector<ReaderReport> got;
  Sink sink() {
    return [this](ReaderReport r) {
      std::lock_guard g(m);
      got.push_back(std::move(r));
      cv.notify_all();
      return true;
    };
  }
  // Waits for a State report that passes `want`.
  std::optional<report::State> state(const std::function<bool(const FolderState&)>& want) {
    std::unique_lock g(m);
    std::optional<report::State> out;
    cv.wait_for(g, std::chrono::seconds(10), [&] {
      for (const auto& r : got)
        if (auto* s = std::get_if<report::State>(&r); s && want(s->state)) out = *s;
      return out.has_value();
    });
    return out;
  }
  // Waits for a Changes report that holds `path` (or the everything flag when `path` is empty)
  // and gives every changed path reported up to it.
  std::optional<std::vector<std::string>> changes_until(const std::string& path) {
    std::unique_lock g(m);
    std::optional<std::vector<std::string>> out;
    cv.wait_for(g, std::chrono::seconds(10), [&] {
      std::vector<std::string> all;
      for (const auto& r : got)
        if (auto* c = std::get_if<report::Changes>(&r)) {
          all.insert(all.end(), c->paths.begin(), c->paths.end());
          bool hit = path.empty() ? c->everything : std::find(c->paths.begin(), c->paths.end(), path) != c->paths.end();
          if (hit) {
            out = all;
            return true;
          }
        }
      return false;
    });
    return out;
  }
  // Whether a FoundNotice came, waiting for it up to `limit`.
  bool notice(std::chrono::milliseconds limit) {
    std::unique_lock g(m);
    return cv.wait_for(g, limit, [&] {
      return std::any_of(got.begin(), got.end(),
                         [](const ReaderReport& r) { return std::holds_alternative<report::FoundNotice>(r); });
    });
  }
  void clear() {
    std::lock_guard g(m);
    got.clear();
  }
  std::optional<report::Found> found() {
    std::unique_lock g(m);
    std::optional<report::Found> out;
    cv.wait_for(g, std::chrono::seconds(10), [&] {
      for (const auto& r : got)
        if (auto* s = std::get_if<report::Found>(&r)) {
          out = *s;  // the first one: a later search may run for another trigger
          break;
        }
      return out.has_value();
    });
    return out;
  }
};

struct Running {
  std::shared_ptr<Live> live;
  Sender<ToReader> tx;
  std::thread thread;
  Reports reports;
  Running(const fs::path& path, std::uint64_t n = 1, std::optional<std::string> found_root = std::nullopt) {
    live = Live::start(Hooks{});
    auto [s, r] = make_inbox<ToReader>();
    {
      std::lock_guard g(live->routes->lock);
      live->routes->table.add_reader(n, path, s);
    }
    tx = s;
    thread = std::move(*spawn_reader(n, path.string(), found_root, live, std::move(r), reports.sink()));
  }
  ~Running() {
    {
      std::lock_guard g(live->routes->lock);
      live->routes->table.remove_reader(1);
    }
    tx.reset();
    thread.join();
  }
};

template <class T>
bool is(const FolderState& s) {
  return std::holds_alternative<T>(s.value);
}

TEST(ReaderTest, ARepositoryShowsItsBranchAndFollowsACheckout) {
  test::TempDir d;
  test::make_repo(d.path / "r");
  Running run(d.path / "r");
  auto s = run.reports.state(is<folder_state::Branch>);
  ASSERT_TRUE(s);
  EXPECT_EQ(std::get<folder_state::Branch>(s->state.value).name, "main");
  EXPECT_TRUE(s->identity);
  test::run("git -C '" + (d.path / "r").string() + "' checkout -q --detach");
  EXPECT_TRUE(run.reports.state(is<folder_state::Detached>));
}

TEST(ReaderTest, APlainFolderReportsTheRepositoriesBelowIt) {
  test::TempDir d;
  test::make_repo(d.path / "one");
  test::make_repo(d.path / "two/deep");
  Running run(d.path);
  auto f = run.reports.found();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->view.shown, (std::vector<std::string>{"one", "two/deep"}));
  EXPECT_EQ(f->trigger, "link");
  EXPECT_TRUE(run.reports.state(is<folder_state::NoGit>));
}

// A found reader that cannot open its path as a repository asks the hub to have the finders
// look at it again; one that opens it shows its branch and asks nothing.
TEST(ReaderTest, AFoundReaderAsksForALookWhenItsPathIsNoRepository) {
  test::TempDir d;
  test::make_repo(d.path / "repo");
  fs::create_directories(d.path / "gone");
  {
    Running run(d.path / "gone", 1, d.path.string());
    ASSERT_TRUE(run.reports.state(is<folder_state::Reading>));
    EXPECT_TRUE(run.reports.notice(std::chrono::seconds(10)));
  }
  Running run(d.path / "repo", 1, d.path.string());
  ASSERT_TRUE(run.reports.state(is<folder_state::Branch>));
  EXPECT_FALSE(run.reports.notice(std::chrono::milliseconds(0)));
}

TEST(ReaderTest, ADeletedFolderIsMissingAndComesBack) {
  test::TempDir d;
  fs::create_directories(d.path / "w");
  Running run(d.path / "w");
  ASSERT_TRUE(run.reports.state(is<folder_state::NoGit>));
  fs::remove_all(d.path / "w");
  auto m = run.reports.state(is<folder_state::Missing>);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<folder_state::Missing>(m->state.value).near, d.path.string());
  {
    std::lock_guard g(run.reports.m);
    run.reports.got.clear();
  }
  test::make_repo(d.path / "w");
  EXPECT_TRUE(run.reports.state(is<folder_state::Branch>));
}


bool any_below(const std::vector<std::string>& paths, const std::string& folder) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return p.starts_with(folder + "/"); });
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A repository that ignores build/ and out/, with build/ already there.
void make_ignoring_repo(const fs::path& r) {
  test::make_repo(r);
  write(r / ".gitignore", "build/\nout/\ndocs/\n");
  fs::create_directories(r / "build");
  fs::create_directories(r / "docs/specs");
}

TEST(ReaderRulesTest, AnIgnoredFolderIsQuietWhileATrackedFileIsHeard) {
  test::TempDir d;
  make_ignoring_repo(d.path / "r");
  Running run(d.path / "r");
  ASSERT_TRUE(run.reports.state(is<folder_state::Branch>));
  write(d.path / "r/build/x.o", "object");
  write(d.path / "r/a.txt", "changed\n");
  auto seen = run.reports.changes_until("a.txt");
  ASSERT_TRUE(seen);
  EXPECT_FALSE(any_below(*seen, "build"));
  EXPECT_TRUE(std::find(seen->begin(), seen->end(), "build") == seen->end());
}

TEST(ReaderRulesTest, AnIgnoredFolderWithTrackedFilesIsHeldBack) {
  test::TempDir d;
  make_ignoring_repo(d.path / "r");
  auto r = (d.path / "r").string();
  write(d.path / "r/build/keep.txt", "kept\n");
  test::run("git -C '" + r + "' -c user.name=t -c user.email=t@t add -f build/keep.txt");
  test::run("git -C '" + r + "' -c user.name=t -c user.email=t@t commit -q -m keep");
  Running run(d.path / "r");
  ASSERT_TRUE(run.reports.state(is<folder_state::Branch>));
  write(d.path / "r/build/keep.txt", "changed\n");
  EXPECT_TRUE(run.reports.changes_until("build/keep.txt"));
}

TEST(ReaderRulesTest, ANewIgnoredFolderIsLearnedAndMadeQuiet) {
  test::TempDir d;
  make_ignoring_repo(d.path / "r");
  Running run(d.path / "r");
  ASSERT_TRUE(run.reports.state(is<folder_state::Branch>));
  fs::create_directories(d.path / "r/out");
  ASSERT_TRUE(run.reports.changes_until("out"));
  run.reports.clear();
  write(d.path / "r/out/y.o", "object");
  write(d.path / "r/a.txt", "changed\n");
  auto seen = run.reports.changes_until("a.txt");
  ASSERT_TRUE(seen);
  EXPECT_FALSE(any_below(*seen, "out"));
}

TEST(ReaderRulesTest, ANewIgnoreRuleRereadsTheRulesAndQuietsTheFolder) {
  test::TempDir d;
  make_ignoring_repo(d.path / "r");
  fs::create_directories(d.path / "r/gen");
  Running run(d.path / "r");
  ASSERT_TRUE(run.reports.state(is<folder_state::Branch>));
  write(d.path / "r/gen/before.txt", "heard");
  ASSERT_TRUE(run.reports.changes_until("gen/before.txt"));
  run.reports.clear();  // the watcher's own rescan at the start reported everything already
  // Renamed into place, so that one event names the rule file and none trails the re-read.
  write(d.path / "rules.tmp", "build/\nout/\ndocs/\ngen/\n");
  fs::rename(d.path / "rules.tmp", d.path / "r/.gitignore");
  ASSERT_TRUE(run.reports.changes_until(""));  // every file's state may have changed
  run.reports.clear();
  write(d.path / "r/gen/after.txt", "quiet");
  write(d.path / "r/a.txt", "changed\n");
  auto seen = run.reports.changes_until("a.txt");
  ASSERT_TRUE(seen);
  EXPECT_FALSE(any_below(*seen, "gen"));
}

TEST(ReaderRulesTest, AnIgnoredFolderHoldingASpecFolderIsHeard) {
  test::TempDir d;
  make_ignoring_repo(d.path / "r");
  Running run(d.path / "r");
  ASSERT_TRUE(run.reports.state(is<folder_state::Branch>));
  write(d.path / "r/docs/specs/before.md", "quiet\n");
  write(d.path / "r/a.txt", "one\n");
  auto before = run.reports.changes_until("a.txt");
  ASSERT_TRUE(before);
  EXPECT_FALSE(any_below(*before, "docs"));
  run.reports.clear();
  run.tx.send(to_reader::SpecFolders{{d.path / "r/docs/specs"}});
  run.tx.send(to_reader::Check{});
  ASSERT_TRUE(run.reports.state(is<folder_state::Branch>));  // the spec set is applied by now
  write(d.path / "r/docs/specs/one.md", "spec\n");
  EXPECT_TRUE(run.reports.changes_until("docs/specs/one.md"));
}

}  // namespace
}  // namespace brelk::folders
