// The job queue's numbers, deadlines and single take, and the shared bound on checks in flight.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "daemon/projects/queue.hpp"
#include "platform/thread.hpp"

namespace brelk::daemon::projects {
namespace {

using namespace std::chrono_literals;

Entry entry(std::uint64_t request, Clock::time_point deadline) {
  return Entry{7, request, deadline, job::Idea{"x"}};
}

TEST(Projects, NumbersFromOneTakenOnceAndDeadlines) {
  Projects q;
  const auto t = Clock::time_point{} + 100h;
  EXPECT_FALSE(q.wait(t));
  EXPECT_EQ(q.push(entry(10, t + 8s)), 1u);
  EXPECT_EQ(q.push(entry(11, t + 4s)), 2u);
  EXPECT_EQ(q.wait(t), 4s);
  const auto sink = q.push_sink(t + 2s);
  EXPECT_EQ(sink, Projects::kFirstSink);
  EXPECT_EQ(q.wait(t), 2s);

  auto first = q.take(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->request, 10u);
  EXPECT_FALSE(q.take(1)) << "a second result of job 1 finds nothing to answer";

  // Job 2 passes its deadline: gone from the queue, so its late result is dropped too.
  auto expired = q.expired(t + 4s);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].request, 11u);
  EXPECT_FALSE(q.take(2));
  EXPECT_EQ(q.push(entry(12, t + 8s)), 3u) << "numbers are never reused";

  EXPECT_EQ(q.expired_sinks(t + 2s), std::vector<std::uint64_t>{sink});
  EXPECT_FALSE(q.take_sink(sink));
  EXPECT_EQ(q.wait(t + 9s), Clock::duration::zero());
}

TEST(Checks, AtMostFourAcrossThreadsAndAFailedCheckFreesItsPlace) {
  Checks checks;
  constexpr int kThreads = 16;
  std::atomic<int> got{0};
  std::vector<std::optional<CheckSlot>> slots(kThreads);
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      start.arrive_and_wait();
      slots[static_cast<std::size_t>(k)] = checks.take();
      if (slots[static_cast<std::size_t>(k)]) ++got;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(got.load(), Checks::kLimit);
  EXPECT_EQ(checks.in_flight(), Checks::kLimit);
  EXPECT_FALSE(checks.take()) << "one past the bound is refused";

  // A check whose thread cannot start: the slot moved into the thread's body goes with it.
  std::optional<CheckSlot> one;
  for (auto& s : slots) {
    if (s && !one) one = std::move(s);
  }
  ASSERT_TRUE(one);
  {
    std::move_only_function<void()> body = [slot = std::move(*one)] {};
    one.reset();
    EXPECT_EQ(checks.in_flight(), Checks::kLimit);
  }  // the body is dropped unrun
  EXPECT_EQ(checks.in_flight(), Checks::kLimit - 1);

  // A check that throws on its thread frees its place too.
  auto slot = checks.take();
  ASSERT_TRUE(slot);
  auto t = thread::spawn("check", [s = std::move(*slot)] { throw std::runtime_error("failed"); });
  ASSERT_TRUE(t);
  t->join();
  EXPECT_EQ(checks.in_flight(), Checks::kLimit - 1);
  slots.clear();
  EXPECT_EQ(checks.in_flight(), 0);
}

}  // namespace
}  // namespace brelk::daemon::projects
