/*
 * Exercises FolderWatch on real folders and a real tmpfs mount. Each test adds its watches and
 * causes the change first, then starts a Waiter, so events must stay pending until someone waits
 * for them. The Waiter's thread gathers events under a mutex while the test polls for the kind and
 * watch it expects.
 */
#include "platform/mount_watch.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <mutex>
#include <thread>

#include "platform/tests/temp_dir.hpp"

namespace brelk::watch {
namespace {
namespace fs = std::filesystem;
using K = RawEvent::Kind;

// Runs wait() on a thread of its own, keeping every raw event, until stopped.
struct Waiter {
  FolderWatch& w;
  std::mutex m;
  std::vector<RawEvent> all;
  std::thread t;
  explicit Waiter(FolderWatch& watch) : w(watch) {
    // Started in the body, once the mutex and the vector it uses exist.
    t = std::thread([this] {
      for (;;) {
        std::vector<RawEvent> got;
        auto r = w.wait(got);
        // Taken only after wait() returns, so has() is not blocked while the thread sleeps.
        std::lock_guard lock(m);
        all.insert(all.end(), got.begin(), got.end());
        if (!r || *r == FolderWatch::Woke::Stop) return;
      }
    });
  }
  ~Waiter() {
    // stop() has to come before the join, because it is what ends a wait() with nothing to report.
    w.stop();
    t.join();
  }
  bool has(K kind, int wd) {
    std::lock_guard lock(m);
    for (auto& e : all)
      if (e.kind == kind && (kind == K::Volumes || e.wd == wd)) return true;
    return false;
  }
  bool eventually(K kind, int wd) {
    // Up to 300 rounds of 10 ms, about three seconds, before the event counts as missing.
    for (int i = 0; i < 300; ++i) {
      if (has(kind, wd)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST(FolderWatch, DeletedFolderIsGoneAndEntriesOnlyWhenAsked) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "plain");
  fs::create_directories(tmp / "entries");
  auto w = FolderWatch::create();
  ASSERT_TRUE(w) << w.error().message();
  auto plain = (*w)->add(tmp / "plain", false);
  auto entries = (*w)->add(tmp / "entries", true);
  ASSERT_TRUE(plain && entries);
  testing::write_file(tmp / "plain/x", "x");
  testing::write_file(tmp / "entries/x", "x");
  Waiter waiter(**w);
  EXPECT_TRUE(waiter.eventually(K::Written, *entries));
  // plain/x was written before entries/x, so its event would have been due no later than the one
  // just seen.
  EXPECT_FALSE(waiter.has(K::Written, *plain));
  fs::remove_all(tmp / "plain");
  EXPECT_TRUE(waiter.eventually(K::Gone, *plain));
  EXPECT_TRUE(waiter.eventually(K::Ignored, *plain));
}

TEST(FolderWatch, RefusesFilesMissingPathsAndNul) {
  testing::TempDir tmp;
  testing::write_file(tmp / "file", "f");
  auto w = FolderWatch::create();
  ASSERT_TRUE(w);
  EXPECT_EQ((*w)->add(tmp / "file", false).error().code, ENOTDIR);
  EXPECT_EQ((*w)->add(tmp / "none", false).error().code, ENOENT);
  // The explicit length keeps the NUL inside the path; a plain literal would end at "a".
  EXPECT_EQ((*w)->add(std::string("a\0b", 3), false).error().code, EINVAL);
}

TEST(FolderWatch, MountingAVolumeIsReported) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "m");
  auto w = FolderWatch::create();
  ASSERT_TRUE(w);
  if (::mount("none", (tmp / "m").c_str(), "tmpfs", 0, nullptr) != 0) GTEST_SKIP() << "cannot mount here";
  bool seen = false;
  {
    Waiter waiter(**w);
    seen = waiter.eventually(K::Volumes, -1);
  }
  ::umount((tmp / "m").c_str());
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace brelk::watch
