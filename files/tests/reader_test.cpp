#include "files/reader.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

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
  Running(const fs::path& path, std::uint64_t n = 1, std::optional<std::string> found_root = std::nullopt,
          const Hooks& hooks = {}, std::optional<std::vector<fs::path>> volume_roots = std::nullopt) {
    live = Live::start(hooks);
    if (volume_roots) live->volume_roots = *volume_roots;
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

// Only the sentinel watches: the watcher is stopped.
Hooks no_watcher() {
  Hooks h;
  h.stop_watcher = true;
  return h;
}

std::uint64_t inode_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// How many inotify watches of this process sit on the folder with this inode.
int watches_on(std::uint64_t inode) {
  std::ostringstream want;
  want << "ino:" << std::hex << inode << " ";
  int n = 0;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    if (fs::read_symlink(fd.path(), lec) != "anon_inode:inotify") continue;
    std::ifstream info(fs::path("/proc/self/fdinfo") / fd.path().filename());
    for (std::string line; std::getline(info, line);)
      if (line.starts_with("inotify ") && line.find(want.str()) != std::string::npos) ++n;
  }
  return n;
}

const folder_state::Missing& missing_of(const report::State& s) { return std::get<folder_state::Missing>(s.state.value); }

// With no file watcher, the sentinel alone tells that the folder or an ancestor went and that
// it came back; its entries go with the reader.
TEST(ReaderSentinelTest, TheSentinelFollowsAFolderAwayAndBack) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> away, back;
    fs::path near;  // relative to the temporary folder
  };
  const Case cases[] = {
      {"the folder removed", [](const fs::path& d) { fs::remove_all(d / "p/w"); },
       [](const fs::path& d) { fs::create_directories(d / "p/w"); }, "p"},
      {"its parent moved away", [](const fs::path& d) { fs::rename(d / "p", d / "q"); },
       [](const fs::path& d) { fs::rename(d / "q", d / "p"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir d;
    fs::create_directories(d.path / "p/w");
    std::uint64_t folder = inode_of(d.path / "p/w"), parent = inode_of(d.path / "p");
    {
      Running run(d.path / "p/w", 1, std::nullopt, no_watcher());
      ASSERT_TRUE(run.reports.state(is<folder_state::NoGit>));
      EXPECT_EQ(watches_on(folder), 1);  // the chain: the folder and its ancestors
      EXPECT_EQ(watches_on(parent), 1);
      run.reports.clear();
      c.away(d.path);
      auto m = run.reports.state(is<folder_state::Missing>);
      ASSERT_TRUE(m);
      EXPECT_EQ(missing_of(*m).cause, MissingCause::gone);
      EXPECT_EQ(missing_of(*m).near, c.near.empty() ? d.path.string() : (d.path / c.near).string());
      run.reports.clear();
      c.back(d.path);
      auto back = run.reports.state(is<folder_state::NoGit>);
      ASSERT_TRUE(back);
      EXPECT_FALSE(back->problem);
      folder = inode_of(d.path / "p/w");
      parent = inode_of(d.path / "p");
      EXPECT_EQ(watches_on(folder), 1);
    }
    EXPECT_EQ(watches_on(folder), 0);  // the reader ended: its entries are disarmed
    EXPECT_EQ(watches_on(parent), 0);
  }
}

// A folder below a removable-volume root whose volume went is "unmounted"; one elsewhere is
// "gone". Both come back when the path is there again.
TEST(ReaderSentinelTest, AFolderOnAVolumeThatWentIsUnmounted) {
  struct Case {
    const char* name;
    fs::path folder;   // relative to the temporary folder
    fs::path removed;  // what goes
    fs::path near;
    MissingCause cause;
  };
  const Case cases[] = {
      {"the volume's mount point went", "vols/disk/proj", "vols/disk", "vols", MissingCause::unmounted},
      {"the mount point stays but is no mount", "vols/disk/proj", "vols/disk/proj", "vols/disk",
       MissingCause::unmounted},
      {"a folder outside every root", "other/proj", "other/proj", "other", MissingCause::gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir d;
    fs::create_directories(d.path / c.folder);
    Running run(d.path / c.folder, 1, std::nullopt, no_watcher(), std::vector<fs::path>{d.path / "vols"});
    ASSERT_TRUE(run.reports.state(is<folder_state::NoGit>));
    fs::remove_all(d.path / c.removed);
    // A removal of two levels may show the lower one as the nearest for a moment.
    const std::string near = (d.path / c.near).string();
    auto m = run.reports.state([&](const FolderState& s) {
      auto* x = std::get_if<folder_state::Missing>(&s.value);
      return x && x->near == near;
    });
    ASSERT_TRUE(m);
    EXPECT_EQ(missing_of(*m).cause, c.cause);
    run.reports.clear();
    fs::create_directories(d.path / c.folder);  // the parents first: the reader follows them down
    EXPECT_TRUE(run.reports.state(is<folder_state::NoGit>));
  }
}

// The sentinel's report that a volume went makes a missing folder "unmounted" until the folder
// is seen again.
TEST(ReaderSentinelTest, ARevokedVolumeHoldsUntilTheFolderIsBack) {
  test::TempDir d;
  fs::create_directories(d.path / "w");
  Running run(d.path / "w", 1, std::nullopt, no_watcher());
  ASSERT_TRUE(run.reports.state(is<folder_state::NoGit>));
  fs::remove_all(d.path / "w");
  auto gone = run.reports.state(is<folder_state::Missing>);
  ASSERT_TRUE(gone);
  EXPECT_EQ(missing_of(*gone).cause, MissingCause::gone);
  run.reports.clear();
  run.tx.send(to_reader::Check{0});  // as the router delivers the sentinel's Revoked
  auto unmounted = run.reports.state([](const FolderState& s) {
    auto* m = std::get_if<folder_state::Missing>(&s.value);
    return m && m->cause == MissingCause::unmounted;
  });
  ASSERT_TRUE(unmounted);
  run.reports.clear();
  fs::create_directories(d.path / "w");
  ASSERT_TRUE(run.reports.state(is<folder_state::NoGit>));
  run.reports.clear();
  fs::remove_all(d.path / "w");
  auto again = run.reports.state(is<folder_state::Missing>);
  ASSERT_TRUE(again);
  EXPECT_EQ(missing_of(*again).cause, MissingCause::gone);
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
  ASSERT_TRUE(run.reports.state(is<folder_state::Branch>));  // the folder set is applied by now
  write(d.path / "r/docs/specs/one.md", "spec\n");
  EXPECT_TRUE(run.reports.changes_until("docs/specs/one.md"));
}

}  // namespace
}  // namespace brelk::folders
