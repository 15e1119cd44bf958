// A folder's file worker ends by itself once it had no job for its idle span, and no job sent
// around that moment is lost: each send is either answered or handed back as Gone.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "files/file_worker.hpp"
#include "files/tests/support.hpp"
#include "tests/threads.hpp"

namespace brelk::filesvc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using folders::test::TempDir;

using brelk::testing::threads_named;

struct Answers {
  std::mutex m;
  std::condition_variable cv;
  std::set<std::uint64_t> got;

  Sink sink() {
    return [this](std::uint64_t, std::uint64_t job, worker::Done) {
      std::lock_guard g(m);
      got.insert(job);
      cv.notify_all();
      return true;
    };
  }
  bool wait_for(std::uint64_t job) {
    std::unique_lock g(m);
    return cv.wait_for(g, 10s, [&] { return got.contains(job); });
  }
};

worker::Job stamp_job(std::uint64_t n) {
  return {worker::StampOf{"a"}, std::chrono::steady_clock::now() + 10s, {}, n, 0, 0, {}, {}};
}

TEST(FileWorkerIdle, EndsAfterItsIdleSpanAndHandsTheNextJobBack) {
  TempDir d;
  Answers answers;
  auto w = FileWorker::spawn(41, d.path, answers.sink(), nullptr, nullptr, 200ms);
  ASSERT_TRUE(w);
  auto job = stamp_job(1);
  ASSERT_EQ((*w)->send(job), FileWorker::Sent::Sent);
  ASSERT_TRUE(answers.wait_for(1));
  EXPECT_EQ(threads_named("files-41"), 1);
  EXPECT_FALSE((*w)->idled());

  // Polled, not timed: the thread goes some time after its idle span.
  for (int i = 0; i < 500 && threads_named("files-41") > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threads_named("files-41"), 0);
  EXPECT_TRUE((*w)->idled());
  auto late = stamp_job(2);
  EXPECT_EQ((*w)->send(late), FileWorker::Sent::Gone);
  EXPECT_EQ(late.number, 2u);  // handed back whole, for the next worker
}

TEST(FileWorkerIdle, NoJobIsLostWhileTheWorkerEndsIdle) {
  TempDir d;
  Answers answers;
  std::mt19937 rng(3);
  std::vector<std::uint64_t> sent;
  std::uint64_t n = 0;
  int gone = 0;
  // Sends land just before, at and after each idle end; a Gone starts a new worker as the hub does.
  auto w = FileWorker::spawn(42, d.path, answers.sink(), nullptr, nullptr, 1ms);
  ASSERT_TRUE(w);
  for (int i = 0; i < 400; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    auto job = stamp_job(++n);
    auto result = (*w)->send(job);
    // A worker slow to drain (a loaded machine) says Full: the same job goes again.
    while (result == FileWorker::Sent::Full) {
      std::this_thread::sleep_for(1ms);
      result = (*w)->send(job);
    }
    if (result == FileWorker::Sent::Sent) {
      sent.push_back(n);
      continue;
    }
    ASSERT_TRUE((*w)->idled());
    ++gone;
    // On a loaded machine a new worker can end idle before the job reaches it: another one starts.
    do {
      w = FileWorker::spawn(42, d.path, answers.sink(), nullptr, nullptr, 1ms);
      ASSERT_TRUE(w);
      result = (*w)->send(job);
      while (result == FileWorker::Sent::Full) {
        std::this_thread::sleep_for(1ms);
        result = (*w)->send(job);
      }
    } while (result == FileWorker::Sent::Gone);
    sent.push_back(job.number);
  }
  for (auto job : sent) ASSERT_TRUE(answers.wait_for(job)) << "job " << job << " was lost";
  EXPECT_GT(gone, 0);
}

}  // namespace
}  // namespace brelk::filesvc
