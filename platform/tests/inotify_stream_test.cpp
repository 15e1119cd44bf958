/*
 * Runs the inotify stream on real folders and checks which changes reach its handler. Seen
 * collects events and errors under a mutex, and the tests poll it, because reports arrive some
 * time after the change that caused them. To show that something was not reported, a test makes a
 * later change on the same stream and waits for that one first. The last test holds the reader
 * back until the kernel's queue overflows.
 */
#include "platform/inotify_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/tests/temp_dir.hpp"

namespace brelk::watch {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects what the stream reports and waits for it with short polls.
struct Seen {
  // Guards both vectors, since the handler can add to them while the test looks.
  std::mutex m;
  std::vector<Event> events;
  std::vector<StreamError> errors;

  // The handler keeps a pointer to this object, so Seen must outlive the stream. The tests declare
  // it first, which makes it end last.
  Handler handler() {
    return [this](std::expected<Event, StreamError> r) {
      std::lock_guard lock(m);
      if (r) events.push_back(std::move(*r));
      else errors.push_back(r.error());
    };
  }
  bool has(EventKind kind, const fs::path& p) {
    std::lock_guard lock(m);
    for (auto& e : events)
      if (e.kind == kind && e.paths.size() == 1 && e.paths[0] == p) return true;
    return false;
  }
  // Accepts a report of whatever kind, for cases where the kind depends on timing or where no
  // report may exist.
  bool any_path(const fs::path& p) {
    std::lock_guard lock(m);
    for (auto& e : events)
      if (!e.paths.empty() && e.paths[0] == p) return true;
    return false;
  }
  // A rescan without paths concerns everything watched, not one folder.
  bool has_rescan() {
    std::lock_guard lock(m);
    for (auto& e : events)
      if (e.rescan && e.paths.empty()) return true;
    return false;
  }
  template <class F>
  bool eventually(F f) {
    // 500 tries with 10 ms between them give up after about 5 seconds. The condition takes the
    // mutex itself, so the caller must not hold it.
    for (int i = 0; i < 500; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Waits until the stream is quiet, by watching a marker file of a folder it sees.
  void settle(const fs::path& marker) {
    // One inotify instance delivers its events in order, so once the marker's write is seen,
    // earlier changes have been handled. The marker must lie in a folder watched by the same
    // stream.
    testing::write_file(marker, "m");
    ASSERT_TRUE(eventually([&] { return has(EventKind::ModifyData, marker); }));
  }
};

TEST(InotifyStream, RecursiveTreeReportsEveryChangeWithOnePathEach) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "old/deep");
  Seen seen;
  auto s = InotifyStream::create(seen.handler());
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_TRUE((*s)->watch(tmp.path(), Depth::Recursive));

  testing::write_file(tmp / "a.txt", "1");
  EXPECT_TRUE(seen.eventually([&] { return seen.has(EventKind::Create, tmp / "a.txt"); }));
  EXPECT_TRUE(seen.eventually([&] { return seen.has(EventKind::ModifyData, tmp / "a.txt"); }));
  fs::rename(tmp / "a.txt", tmp / "b.txt");
  // A rename within the tree arrives as two reports, one for the old path and one for the new.
  EXPECT_TRUE(seen.eventually([&] { return seen.has(EventKind::ModifyName, tmp / "a.txt"); }));
  EXPECT_TRUE(seen.eventually([&] { return seen.has(EventKind::ModifyName, tmp / "b.txt"); }));
  fs::remove(tmp / "b.txt");
  EXPECT_TRUE(seen.eventually([&] { return seen.has(EventKind::Remove, tmp / "b.txt"); }));
  // A folder that existed before the watch, two levels down.
  testing::write_file(tmp / "old/deep/x", "x");
  EXPECT_TRUE(seen.eventually([&] { return seen.has(EventKind::Create, tmp / "old/deep/x"); }));
  // A new folder tree made at once: its files are reported even if made before its watch.
  fs::create_directories(tmp / "new/sub");
  // This file may come before or after the watch on its folder is set, so the check below accepts
  // a report of either origin.
  testing::write_file(tmp / "new/sub/f", "f");
  EXPECT_TRUE(seen.eventually([&] { return seen.any_path(tmp / "new/sub/f"); }));
  // ... and later changes inside it are seen too.
  testing::write_file(tmp / "new/sub/g", "g");
  EXPECT_TRUE(seen.eventually([&] { return seen.has(EventKind::Create, tmp / "new/sub/g"); }));
  // A folder moved in from outside the tree is watched; one moved out is not any more.
  testing::TempDir other;
  fs::create_directories(other / "moved");
  fs::rename(other / "moved", tmp / "moved");
  EXPECT_TRUE(seen.eventually([&] { return seen.has(EventKind::ModifyName, tmp / "moved"); }));
  testing::write_file(tmp / "moved/in", "i");
  EXPECT_TRUE(seen.eventually([&] { return seen.has(EventKind::Create, tmp / "moved/in"); }));
  fs::rename(tmp / "old", other / "old");
  EXPECT_TRUE(seen.eventually([&] { return seen.has(EventKind::ModifyName, tmp / "old"); }));
  // An inotify watch follows the folder itself, not its path. Unless the watches below "old" are
  // dropped on the move, this write would still be reported, under a path that no longer exists.
  testing::write_file(other / "old/deep/after", "a");
  seen.settle(tmp / "marker");
  EXPECT_FALSE(seen.any_path(tmp / "old/deep/after"));
  EXPECT_FALSE(seen.any_path(other / "old/deep/after"));
  // The mutex is held from here to the end of the test, so the vectors are read directly: calling
  // has() now would deadlock.
  std::lock_guard lock(seen.m);
  for (auto& e : seen.events) EXPECT_EQ(e.paths.size(), 1u);
  EXPECT_TRUE(seen.errors.empty());
}

TEST(InotifyStream, OneLevelSeesOnlyDirectEntriesAndUnwatchStops) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "sub");
  Seen seen;
  auto s = InotifyStream::create(seen.handler());
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->watch(tmp.path(), Depth::OneLevel));
  // Written before "top", so once the report for "top" is in, one for this file would be in as
  // well.
  testing::write_file(tmp / "sub/deep", "d");
  testing::write_file(tmp / "top", "t");
  EXPECT_TRUE(seen.eventually([&] { return seen.has(EventKind::ModifyData, tmp / "top"); }));
  EXPECT_FALSE(seen.any_path(tmp / "sub/deep"));

  ASSERT_TRUE((*s)->unwatch(tmp.path()));
  auto again = (*s)->unwatch(tmp.path());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, StreamError::Kind::WatchNotFound);
  testing::write_file(tmp / "late", "l");
  testing::TempDir other;
  // A second folder on the same stream supplies the marker, since the first one is no longer
  // watched.
  ASSERT_TRUE((*s)->watch(other.path(), Depth::OneLevel));
  seen.settle(other / "marker");
  EXPECT_FALSE(seen.any_path(tmp / "late"));
}

TEST(InotifyStream, MissingPathsAndFilesAreRefused) {
  testing::TempDir tmp;
  testing::write_file(tmp / "file", "f");
  Seen seen;
  auto s = InotifyStream::create(seen.handler());
  ASSERT_TRUE(s);
  // A missing path, a plain file and a path below a file get the same error kind: a watch needs an
  // existing folder.
  for (auto p : {tmp / "nothing", tmp / "file", tmp / "file/below"}) {
    auto r = (*s)->watch(p, Depth::Recursive);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().kind, StreamError::Kind::PathNotFound) << p;
  }
}

TEST(InotifyStream, DeletedRootIsReportedRemoved) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "root/inner");
  Seen seen;
  auto s = InotifyStream::create(seen.handler());
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->watch(tmp / "root", Depth::Recursive));
  fs::remove_all(tmp / "root");
  EXPECT_TRUE(seen.eventually([&] { return seen.has(EventKind::Remove, tmp / "root"); }));
  // Needs no waiting: the inner folder is deleted before its root, so its report is already there
  // when the root's has come.
  EXPECT_TRUE(seen.has(EventKind::Remove, tmp / "root/inner"));
}

TEST(InotifyStream, KernelQueueOverflowBecomesOneRescanOfEverything) {
  testing::TempDir tmp;
  Seen seen;
  std::mutex gate_m;
  std::condition_variable gate_cv;
  // Guarded by gate_m, while the flag below is atomic because the test polls it without that
  // mutex.
  bool open = false;
  std::atomic<bool> waiting{false};
  StreamOptions options;
  // Stalls the reader before it reads. Once `open` is set, the wait returns at once on later calls
  // too.
  options.before_read = [&] {
    std::unique_lock lock(gate_m);
    waiting = true;
    gate_cv.wait(lock, [&] { return open; });
  };
  auto s = InotifyStream::create(seen.handler(), std::move(options));
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->watch(tmp.path(), Depth::OneLevel));
  // Each new file gives at least create, modify and close-write: more than the kernel queue's
  // 16384 events while the reader is stalled.
  for (int i = 0; i < 6000; ++i) testing::write_file(tmp / ("f" + std::to_string(i)), "x");
  // 6000 files with three events each make 18,000, above the limit of 16,384. The gate opens after
  // the reader has been seen waiting at it.
  ASSERT_TRUE(seen.eventually([&] { return waiting.load(); }));
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the reader's check
    // and its wait.
    std::lock_guard lock(gate_m);
    open = true;
  }
  gate_cv.notify_all();
  EXPECT_TRUE(seen.eventually([&] { return seen.has_rescan(); }));
}

}  // namespace
}  // namespace brelk::watch
