// A status thread ends by itself once it had no job for its idle span, closing the repository it
// kept, and no job offered around that moment is lost: each offer is either read or handed back.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "git/status_worker.hpp"
#include "git/tests/fixture.hpp"
#include "tests/threads.hpp"

namespace brelk::git::statuses {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using brelk::testing::threads_named;

// Descriptors of this process open on a path under `dir`.
int open_under(const fs::path& dir) {
  int n = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(fd.path(), ec);
    n += !ec && target.native().starts_with(dir.native());
  }
  return n;
}

struct Done {
  std::mutex m;
  std::condition_variable cv;
  std::set<std::uint64_t> leases;

  SendToHub send() {
    return [this](StatusMessage msg) {
      if (auto* d = std::get_if<StatusDone>(&msg)) {
        std::lock_guard g(m);
        leases.insert(d->lease);
        cv.notify_all();
      }
      return true;
    };
  }
  bool wait_for(std::uint64_t lease) {
    std::unique_lock g(m);
    return cv.wait_for(g, 10s, [&] { return leases.contains(lease); });
  }
};

TEST(StatusIdle, EndsAfterItsIdleSpanAndHandsTheNextJobBack) {
  test::TempDir tmp;
  fs::path r = tmp / "r";
  test::repo_with_commit(r);
  Done done;
  auto t = StatusThread::spawn(r.string(), done.send(), nullptr, 200ms);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->offer(StatusJob{r.string(), {"f1"}, {}, 1, false, {}}).kind, StatusThread::Offer::Kind::Accepted);
  ASSERT_TRUE(done.wait_for(1));
  EXPECT_EQ(threads_named("status"), 1);

  for (int i = 0; i < 500 && threads_named("status") > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threads_named("status"), 0);
  // The repository it kept between reads is closed with it.
  EXPECT_EQ(open_under(fs::canonical(r)), 0);
  auto late = t->offer(StatusJob{r.string(), {"f1"}, {}, 2, false, {}});
  EXPECT_EQ(late.kind, StatusThread::Offer::Kind::Ended);
  EXPECT_EQ(late.job.lease, 2u);
}

TEST(StatusIdle, NoJobIsLostWhileTheThreadEndsIdle) {
  test::TempDir tmp;
  fs::path r = tmp / "r";
  test::repo_with_commit(r);
  Done done;
  std::mt19937 rng(5);
  std::vector<std::uint64_t> taken;
  int ended = 0;
  auto t = StatusThread::spawn(r.string(), done.send(), nullptr, 1ms);
  ASSERT_TRUE(t);
  for (std::uint64_t lease = 1; lease <= 300; ++lease) {
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    StatusJob job{r.string(), {"f1"}, {}, lease, false, {}};
    for (;;) {
      auto offered = t->offer(std::move(job));
      if (offered.kind == StatusThread::Offer::Kind::Accepted) break;
      if (offered.kind == StatusThread::Offer::Kind::Full) {
        // The last job is still read: wait for it, then offer again.
        ASSERT_TRUE(done.wait_for(taken.back()));
        job = StatusJob{r.string(), {"f1"}, {}, lease, false, {}};
        continue;
      }
      ++ended;
      job = std::move(offered.job);
      t = StatusThread::spawn(r.string(), done.send(), nullptr, 1ms);
      ASSERT_TRUE(t);
    }
    taken.push_back(lease);
  }
  for (auto lease : taken) ASSERT_TRUE(done.wait_for(lease)) << "the read of lease " << lease << " was lost";
  EXPECT_GT(ended, 0);
}

}  // namespace
}  // namespace brelk::git::statuses
