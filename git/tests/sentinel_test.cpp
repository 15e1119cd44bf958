/*
 * Checks that a sentinel reports armed folders that vanish, entries that change and volumes that
 * get mounted, and that paths are classified correctly. The sentinel tests act on a real file
 * system while reports arrive on another thread, which Reports records under a mutex for the test
 * to wait on. An arming lasts as long as its Entry, so tests drop entries to disarm folders. To
 * prove that nothing was reported, a test first calls settle, which waits until earlier events
 * have been handled. The path check at the end needs no sentinel.
 */
#include "git/sentinel.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "git/tests/fixture.hpp"

namespace brelk::watcher {
namespace {
namespace fs = std::filesystem;
namespace test = brelk::git::test;
using namespace std::chrono_literals;
using SK = SentinelKind;

struct Reports {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<fs::path, SK>> got;
  std::function<void(const fs::path&, SK)> also;
  // The returned callback points at this object, so the Reports must outlive the sentinel. The
  // tests declare it first for that reason.
  SentinelCallback callback() {
    return [this](const fs::path& p, SK k) {
      // The hook runs before the report is recorded and without the lock, so whoever sees the
      // report knows the hook has finished.
      if (also) also(p, k);
      std::lock_guard l(m);
      got.emplace_back(p, k);
      cv.notify_all();
    };
  }
  // A report from earlier in the test satisfies this at once. To wait for a further one of the
  // same kind, compare with a count taken beforehand.
  bool wait_for(const fs::path& p, SK k, std::chrono::milliseconds limit = 5s) {
    std::unique_lock l(m);
    return cv.wait_for(l, limit, [&] { return count_locked(p, k) > 0; });
  }
  int count(const fs::path& p, SK k) {
    std::lock_guard l(m);
    return count_locked(p, k);
  }
  // The caller must hold m. The wait conditions use this form because count would lock the same
  // mutex a second time.
  int count_locked(const fs::path& p, SK k) {
    int n = 0;
    for (auto& [q, j] : got) n += q == p && j == k;
    return n;
  }
};

// Waits until the sentinel has handled everything before this point: a marker folder armed
// with entries gets a file, and its Written report comes after all earlier ones.
void settle(Sentinel& s, Reports& r, const fs::path& marker) {
  fs::create_directories(marker);
  auto e = s.arm_entries(marker);
  ASSERT_TRUE(e);
  // Taken before the write, so only a newer report ends the wait. It also gives a new file name on
  // each call, as the count has grown since the last one.
  int before = r.count(marker, SK::Written);
  test::write(marker / ("m" + std::to_string(before)), "m");
  std::unique_lock l(r.m);
  ASSERT_TRUE(r.cv.wait_for(l, 5s, [&] { return r.count_locked(marker, SK::Written) > before; }));
}

TEST(Sentinel, DeletedAndRecreatedFoldersAreSeen) {
  test::TempDir tmp;
  fs::path w = tmp / "watched";
  fs::create_directories(w);
  Reports r;
  auto s = Sentinel::create(r.callback());
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_TRUE((*s)->running());
  auto one = (*s)->arm(w);
  auto two = (*s)->arm(w);
  ASSERT_TRUE(one && two);
  // Arming a folder twice shares one arming, hence equal tokens.
  EXPECT_EQ(one->token(), two->token());
  auto parent = (*s)->arm_entries(tmp.path);
  ASSERT_TRUE(parent);
  { auto gone = std::move(*one); }  // one entry dropped: the folder stays watched
  fs::remove(w);
  EXPECT_TRUE(r.wait_for(w, SK::Gone));
  EXPECT_TRUE(r.wait_for(tmp.path, SK::Written));
  // The folder comes back: the parent's entries tell, and it can be armed anew.
  int written = r.count(tmp.path, SK::Written);
  fs::create_directories(w);
  {
    std::unique_lock l(r.m);
    ASSERT_TRUE(r.cv.wait_for(l, 5s, [&] { return r.count_locked(tmp.path, SK::Written) > written; }));
  }
  auto again = (*s)->arm(w);
  ASSERT_TRUE(again);
  // Deleting the folder ended the old arming even though the second entry still exists, so arming
  // again gives a new token.
  EXPECT_NE(again->token(), two->token());
  { auto stale = std::move(*two); }  // the stale entry's drop leaves the new arming alone
  fs::remove(w);
  std::unique_lock l(r.m);
  // Exactly two: the first deletion was reported once although two entries were held, and this is
  // the second.
  EXPECT_TRUE(r.cv.wait_for(l, 5s, [&] { return r.count_locked(w, SK::Gone) == 2; }));
}

TEST(Sentinel, EntriesOnlyWhenAskedAndDisarmedFoldersAreSilent) {
  test::TempDir tmp;
  for (auto n : {"plain", "entries", "dropped"}) fs::create_directories(tmp / n);
  Reports r;
  auto s = Sentinel::create(r.callback());
  ASSERT_TRUE(s);
  auto plain = (*s)->arm(tmp / "plain");
  auto entries = (*s)->arm_entries(tmp / "entries");
  auto narrowed = (*s)->arm(tmp / "dropped");
  ASSERT_TRUE(plain && entries && narrowed);
  {
    // While this entry lives, the folder also reports its entries. Dropping it must bring back the
    // narrower arming and not end it, so the write to dropped/x below stays silent.
    auto wide = (*s)->arm_entries(tmp / "dropped");  // widened, then narrowed again
    ASSERT_TRUE(wide);
  }
  test::write(tmp / "plain/x", "x");
  test::write(tmp / "entries/x", "x");
  test::write(tmp / "dropped/x", "x");
  EXPECT_TRUE(r.wait_for(tmp / "entries", SK::Written));
  // Without this wait, a count of 0 could just mean that the report had not come yet.
  settle(**s, r, tmp / "marker");
  EXPECT_EQ(r.count(tmp / "plain", SK::Written), 0);
  EXPECT_EQ(r.count(tmp / "dropped", SK::Written), 0);
  { auto gone = std::move(*plain); }
  fs::remove_all(tmp / "plain");
  settle(**s, r, tmp / "marker");
  EXPECT_EQ(r.count(tmp / "plain", SK::Gone), 0);
}

TEST(Sentinel, ACallbackMayArmAgain) {
  test::TempDir tmp;
  fs::path w = tmp / "w";
  fs::create_directories(w);
  Reports r;
  // The hook needs the sentinel, but the callback has to exist before the sentinel is created. The
  // pointer is filled in before w is armed, so no Gone report for w can find it null.
  Sentinel* self = nullptr;
  std::vector<Entry> rearmed;
  r.also = [&](const fs::path& p, SK k) {
    if (k == SK::Gone && p == w) {
      // The folder must exist again before it can be armed.
      fs::create_directories(w);
      if (auto e = self->arm(w)) rearmed.push_back(std::move(*e));
    }
  };
  auto s = Sentinel::create(r.callback());
  ASSERT_TRUE(s);
  self = s->get();
  auto e = (*s)->arm(w);
  ASSERT_TRUE(e);
  fs::remove(w);
  ASSERT_TRUE(r.wait_for(w, SK::Gone));
  std::unique_lock l(r.m);
  EXPECT_EQ(rearmed.size(), 1u);
}

TEST(Sentinel, ChainsArmEveryAncestorBelowTheRoot) {
  test::TempDir tmp;
  fs::path c = tmp / "a/b/c";
  fs::create_directories(c);
  Reports r;
  auto s = Sentinel::create(r.callback());
  ASSERT_TRUE(s);
  auto chain = (*s)->arm_chain(c);
  ASSERT_TRUE(chain);
  // For /tmp/x/a/b/c the path has six components including the root, so five folders are armed,
  // from c up to /tmp.
  std::size_t depth = std::distance(c.begin(), c.end()) - 1;  // every component but "/"
  EXPECT_EQ(chain->entries.size(), depth);
  EXPECT_EQ(chain->entries.front().path(), c);
  EXPECT_EQ(chain->entries.back().path(), fs::path("/") / *std::next(c.begin()));
  EXPECT_TRUE(chain->failed.empty());
  auto missing = (*s)->arm_chain(tmp / "a/none");
  // A missing folder is an error for the whole chain, even though its ancestors exist.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), WatchError::does_not_exist());
  fs::remove_all(tmp / "a/b");
  EXPECT_TRUE(r.wait_for(c, SK::Gone));
  EXPECT_TRUE(r.wait_for(tmp / "a/b", SK::Gone));
}

TEST(Sentinel, VolumesMountedAreReported) {
  test::TempDir tmp;
  fs::create_directories(tmp / "m");
  Reports r;
  auto s = Sentinel::create(r.callback());
  ASSERT_TRUE(s);
  // Mounting needs rights that the test may not have, and it is then skipped.
  if (::mount("none", (tmp / "m").c_str(), "tmpfs", 0, nullptr) != 0) GTEST_SKIP() << "cannot mount here";
  // No folder was armed: mounts are reported without asking, under "/" and not under the mount
  // point. The result is kept until after the unmount so that tmp can be removed.
  bool seen = r.wait_for("/", SK::Volumes);
  ::umount((tmp / "m").c_str());
  EXPECT_TRUE(seen);
}

TEST(CheckPath, ClassifiesPaths) {
  using namespace check;
  test::TempDir tmp;
  fs::create_directories(tmp / "dir");
  test::write(tmp / "file", "f");
  fs::create_directory_symlink(tmp / "dir", tmp / "link");
  fs::create_directories(tmp / "Volumes/Present");
  struct stat st{};
  ASSERT_EQ(::lstat((tmp / "dir").c_str(), &st), 0);
  EXPECT_EQ(check_path(tmp / "dir"), PathCheck(Folder{st.st_dev, st.st_ino}));
  std::vector<fs::path> roots = {tmp / "Volumes"};
  struct Case {
    fs::path path;
    Missing want;
  };
  // Each answer names the nearest real folder that still exists. A link is not followed, so
  // link/below stops at tmp. The flag is true when a volume below one of the roots is absent: Disk
  // does not exist, so Volumes is the nearest.
  std::vector<Case> cases = {
      {tmp / "file", {false, tmp.path}},
      {tmp / "link", {false, tmp.path}},
      {tmp / "link/below", {false, tmp.path}},
      {tmp / "dir/none/deeper", {false, tmp / "dir"}},
      {tmp / "Volumes/Disk/x", {true, tmp / "Volumes"}},
      // A folder that is no mount point (the volume went away, its folder stayed).
      {tmp / "Volumes/Present/x", {true, tmp / "Volumes/Present"}},
  };
  for (auto& c : cases) EXPECT_EQ(check_path(c.path, roots), PathCheck(c.want)) << c.path;
  // A mounted volume's folder: missing, but not unmounted.
  struct stat dev{}, shm{};
  // Different device numbers show that /dev/shm is a mount of its own; without that the check does
  // not apply.
  if (::lstat("/dev", &dev) == 0 && ::lstat("/dev/shm", &shm) == 0 && dev.st_dev != shm.st_dev)
    EXPECT_EQ(check_path("/dev/shm/brelk-none/x", {"/dev"}), PathCheck(Missing{false, "/dev/shm"}));
}

}  // namespace
}  // namespace brelk::watcher
