/*
 * Drives the file watcher and its helpers, largely against real temporary folders, and checks the
 * batches that its thread hands to a callback. A route is a path with a number and a mode; the
 * watcher opens only the watches needed to cover its routes, and a change arrives with the route's
 * path as its root. Paths held through Held keep the program's own writes from being reported.
 * Delivery happens on another thread, so the cases wait on an Inbox after a write instead of
 * reading it at once.
 */
#include "git/watcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "git/tests/fixture.hpp"
#include "tests/received.hpp"

namespace brelk::watcher {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace test = brelk::git::test;
using test::TempDir;
using M = WatchMode;

// What the watcher delivered; its thread may still deliver its last batch after the watcher is
// dropped, and after the test's inbox is gone.
struct Inbox : brelk::testing::Received<Watched> {
  Watcher::Callback callback() { return sink(); }
  // Every changed path delivered for `root` so far.
  std::set<fs::path> changed(const fs::path& root) {
    std::lock_guard l(m);
    std::set<fs::path> out;
    for (auto& w : got)
      if (w.kind == Watched::Kind::Changed && w.root == root) out.insert(w.paths.begin(), w.paths.end());
    return out;
  }
  // Runs f with m held, so f must read the list it is given; calling changed() from it would lock
  // m a second time. Returns false if f is still false when the limit runs out.
  template <class F>
  bool wait(F f, std::chrono::milliseconds limit = 5s) {
    std::unique_lock l(m);
    return cv.wait_for(l, limit, [&] { return f(got); });
  }
};

bool has_rescan(const std::vector<Watched>& g, std::optional<fs::path> p) {
  for (auto& w : g)
    if (w.kind == Watched::Kind::Rescan && w.path == p) return true;
  return false;
}

TEST(Watcher, KeepsTheSmallestSetOfWatches) {
  TempDir tmp;
  fs::path a = tmp / "a", b = tmp / "a/b", c = tmp / "c";
  fs::create_directories(b);
  fs::create_directories(c);
  Inbox inbox;
  auto w = Watcher::create(inbox.callback());
  ASSERT_TRUE(w) << w.error().message();
  auto& W = **w;
  // The result tells whether the call opened a watch. The recursive one on a already covers b, so
  // b is merely recorded; removing a takes that cover away and b's own one-level watch opens.
  EXPECT_EQ(W.watch(a, 1, M::Recursive), true);
  EXPECT_EQ(W.watch(b, 2, M::OneLevel), false);
  EXPECT_EQ(W.watched(), (std::map<fs::path, M>{{a, M::Recursive}}));
  EXPECT_TRUE(W.unwatch(a, 1));
  EXPECT_EQ(W.watched(), (std::map<fs::path, M>{{b, M::OneLevel}}));

  // Two routes at one path: one recursive watch; without the recursive route it reopens one level.
  W.watch(c, 3, M::Recursive);
  W.watch(c, 4, M::OneLevel);
  EXPECT_EQ(W.watched().at(c), M::Recursive);
  EXPECT_TRUE(W.unwatch(c, 3));
  EXPECT_EQ(W.watched().at(c), M::OneLevel);
  // Route 3 is already gone, and a second removal reports that without touching route 4 at the
  // same path.
  EXPECT_FALSE(W.unwatch(c, 3));
  EXPECT_FALSE(W.unwatch(tmp / "never", 1));

  // A covered route opens nothing and stays covered when watched again.
  fs::path d = tmp / "d";
  fs::create_directories(d / "e");
  EXPECT_EQ(W.watch_covered(d / "e", 5, M::Recursive), false);
  EXPECT_EQ(W.watch(d / "e", 5, M::Recursive), false);
  EXPECT_FALSE(W.watched().count(d / "e"));
  // ... yet it receives what an ancestor's watch delivers.
  W.watch(d, 6, M::Recursive);
  test::write(d / "e/f", "f");
  EXPECT_TRUE(inbox.wait([&](auto& g) {
    for (auto& x : g)
      if (x.kind == Watched::Kind::Changed && x.root == d / "e") return true;
    return false;
  }));

  // A missing path fails and leaves the table and the watches as they were.
  auto before = W.watched();
  auto r = W.watch(tmp / "missing", 7, M::Recursive);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), WatchError::does_not_exist());
  EXPECT_EQ(W.watched(), before);
  EXPECT_FALSE(W.set_quiet(tmp / "missing", 7, {}));
  // This path doesn't exist either, yet the error names the encoding, so that check has to come
  // before the lookup.
  auto bad = W.watch(fs::path(std::string("/tmp/\xff")), 8, M::Recursive);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "the path is not UTF-8");
  EXPECT_EQ(kind_of(bad.error()), "InvalidInput");
}

TEST(Watcher, QuietPrefixesAndErrorTexts) {
  // A quiet prefix must be a plain relative path, so empty, absolute, dotted and parent paths are
  // refused. So are the places where git keeps its refs and index, including folders below refs.
  std::vector<std::pair<fs::path, bool>> cases = {{"objects", true}, {"logs/x", true},   {"refs/heads", false},
                                                  {"refs", false},   {"HEAD", false},     {"index", false},
                                                  {"packed-refs", false}, {"../x", false}, {"/abs", false},
                                                  {"", false},       {"a/./b", false}};
  for (auto& [p, ok] : cases) EXPECT_EQ(quiet_prefix(p), ok) << p;
  EXPECT_EQ(kind_of(WatchError::does_not_exist()), "the path does not exist");
  EXPECT_EQ(kind_of(WatchError::from_io(ENOSPC)), "errno 28");
  // ENOTDIR means that a parent in the path is a file, so it is treated like a missing path and
  // not shown as an errno number.
  EXPECT_EQ(WatchError::from_io(ENOTDIR), WatchError::does_not_exist());
  EXPECT_EQ(WatchError::from_stream_error({watch::StreamError::Kind::Generic, 0, "x"}).text, "Generic");
}

TEST(Held, ReleasedEntriesAreForgottenAfterAWholeSecond) {
  auto table = std::make_shared<SharedTable>();
  Held held(table);
  auto t0 = Clock::now();
  held.release_at("/a", t0 + 500ms);
  // Explicit times replace sleeping. When /b is released, /a is 1500 ms old and still listed; when
  // /c is released, /a is 2000 ms old and gone.
  held.release_at("/b", t0 + 2000ms);
  EXPECT_TRUE(table->table.held.count("/a"));
  held.release_at("/c", t0 + 2500ms);
  EXPECT_FALSE(table->table.held.count("/a"));
  {
    auto g = held.guard("/w");
    EXPECT_TRUE(table->table.held.at("/w").writing);
  }
  // Ending the guard clears the writing flag but leaves the entry in the table. It takes a later
  // release, here one dated an hour ahead, to drop it.
  EXPECT_FALSE(table->table.held.at("/w").writing);
  held.release_at("/z", Clock::now() + 1h);
  EXPECT_FALSE(table->table.held.count("/w"));
  Held none;
  none.hold("/x");  // no watcher: nothing happens
  auto g = none.guard("/x");
}

TEST(Watcher, ChangesOfARealTreeArriveAsBatches) {
  TempDir tmp;
  fs::path root = tmp / "proj";
  fs::create_directories(root / "src");
  test::write(root / "src/old.txt", "o");
  test::write(root / "gone.txt", "g");
  Inbox inbox;
  auto w = Watcher::create(inbox.callback());
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->watch(root, 1, M::Recursive));
  ASSERT_TRUE(inbox.wait([](auto& g) { return has_rescan(g, std::nullopt); }));  // the set of watches changed

  auto t0 = Clock::now();
  test::write(root / "new.txt", "n");
  test::write(root / "src/old.txt", "changed");
  fs::rename(root / "src/old.txt", root / "src/renamed.txt");
  fs::remove(root / "gone.txt");
  fs::create_directories(root / "fresh/deeper");
  test::write(root / "fresh/deeper/file", "f");
  // Both names of the rename are expected, and so is each level of the newly made folders. The
  // check below asks for at least these paths, so extra ones such as src do no harm.
  std::set<fs::path> want = {root / "new.txt",         root / "src/old.txt", root / "src/renamed.txt",
                             root / "gone.txt",        root / "fresh",       root / "fresh/deeper",
                             root / "fresh/deeper/file"};
  ASSERT_TRUE(inbox.wait([&](auto&) {
    auto c = std::set<fs::path>();
    for (auto& x : inbox.got)
      if (x.kind == Watched::Kind::Changed && x.root == root) c.insert(x.paths.begin(), x.paths.end());
    return std::includes(c.begin(), c.end(), want.begin(), want.end());
  }));
  // Not before the quiet time, well within the ceiling of the last write.
  EXPECT_GE(Clock::now() - t0, 100ms);
  std::lock_guard l(inbox.m);
  for (auto& x : inbox.got) {
    if (x.kind != Watched::Kind::Changed) continue;
    std::set<fs::path> unique(x.paths.begin(), x.paths.end());
    // A path may come back in a later batch, but within one batch it must appear once.
    EXPECT_EQ(unique.size(), x.paths.size());
    for (auto& p : x.paths) EXPECT_TRUE(below(p, root)) << p;
  }
}

TEST(Watcher, OwnWritesAreSilentAndOverflowBecomesRescan) {
  TempDir tmp;
  fs::path root = tmp / "proj";
  fs::create_directories(root);
  Inbox inbox;
  auto w = Watcher::create(inbox.callback());
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->watch(root, 1, M::Recursive));
  {
    auto hold = (*w)->held().guard(root / "mine");
    test::write(root / "mine", "m");
  }
  // Written after the held file, so its arrival shows that the watcher is reporting this folder.
  // Without it, the silence about mine could just mean that nothing had been delivered yet.
  test::write(root / "theirs", "t");
  ASSERT_TRUE(inbox.wait([&](auto& g) {
    for (auto& x : g)
      if (x.kind == Watched::Kind::Changed) return true;
    return false;
  }));
  EXPECT_FALSE(inbox.changed(root).count(root / "mine"));
  EXPECT_TRUE(inbox.changed(root).count(root / "theirs"));

  (*w)->inject_overflow(root / "sub");
  (*w)->inject_overflow(std::nullopt);
  // The overflow without a path is injected second and must not swallow the one for sub, which has
  // to arrive with its own path.
  EXPECT_TRUE(inbox.wait([&](auto& g) { return has_rescan(g, root / "sub"); }));
}

TEST(Watcher, DroppingTheWatcherDeliversTheWaitingBatch) {
  TempDir tmp;
  fs::path root = tmp / "proj";
  fs::create_directories(root);
  auto inbox = std::make_shared<Inbox>();
  auto w = Watcher::create(inbox->callback());
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->watch(root, 1, M::Recursive));
  test::write(root / "late", "l");
  std::this_thread::sleep_for(20ms);  // let the stream read the event before it stops
  // Destroys the watcher about 20 ms after the write, well inside the 100 ms quiet time, so the
  // batch is still waiting. It may be delivered after reset returns, hence the wait that follows.
  w->reset();
  EXPECT_TRUE(inbox->wait([&](auto& g) {
    for (auto& x : g)
      if (x.kind == Watched::Kind::Changed && std::count(x.paths.begin(), x.paths.end(), root / "late")) return true;
    return false;
  }));
}

}  // namespace
}  // namespace brelk::watcher
