// The spec read pool with jobs that block on a gate: each bound refused when passed, keyed lanes
// and Overflow, order within a lane, idle request threads ending, and deferred operations on a
// hub.
#include "daemon/specs/pool.hpp"

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/core/hub.hpp"
#include "daemon/specs/tests/tree.hpp"
#include "tests/threads.hpp"

namespace brelk::specs {
namespace {

using namespace std::chrono_literals;

// A gate the jobs wait on, and counts the test waits for.
struct Gate {
  // This mutex guards the counters, the flag and the order. The tests read the order without it
  // only after wait has seen the expected jobs finish.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int started = 0;
  int finished = 0;
  std::vector<int> order;

  // The job captures this gate by address, so the gate must outlive it. The operation sits behind
  // a shared pointer, so copies of the closure share one operation, which the run moves out.
  PoolJob job(int n = 0, std::optional<Deferred> op = std::nullopt) {
    auto shared = std::make_shared<std::optional<Deferred>>(std::move(op));
    return [this, n, shared]() -> std::optional<Deferred> {
      std::unique_lock g(m);
      // Counted before the job blocks, so a wait on started proves that a thread has taken the
      // job, not that the job is done.
      ++started;
      cv.notify_all();
      cv.wait(g, [&] { return open; });
      order.push_back(n);
      ++finished;
      cv.notify_all();
      return std::move(*shared);
    };
  }
  // The gate stays open once released, so jobs submitted later pass straight through.
  void release() {
    std::lock_guard g(m);
    open = true;
    cv.notify_all();
  }
  // The condition runs with the mutex held and may read the counters directly, but must not lock
  // it again. After 20 seconds the result is false, so a lost job fails the test instead of
  // hanging it.
  bool wait(const std::function<bool()>& done) {
    std::unique_lock g(m);
    return cv.wait_for(g, 20s, done);
  }
};

// The tests declare the rig before the pool, so the channel and this gate outlive the pool.
struct Rig {
  std::pair<daemon::HubSender, daemon::HubReceiver> ch = daemon::channel<daemon::ToHub>();
  Gate gate;
  ~Rig() { gate.release(); }
};

TEST(Pool, ASerialLaneHoldsSixtyFourAndKeepsItsOrder) {
  Rig r;
  Pool pool(r.ch.first);
  ASSERT_TRUE(pool.submit(Lane::shared(), r.gate.job(0)));
  // Job 0 must be running before the lane is filled, since a running job takes no queue place. One
  // running and 64 queued make 65 accepted jobs, and number 65, the 66th, is refused. Without this
  // wait job 0 could still be queued and an earlier submit would fail.
  ASSERT_TRUE(r.gate.wait([&] { return r.gate.started == 1; }));
  for (int i = 1; i <= 64; ++i) ASSERT_TRUE(pool.submit(Lane::shared(), r.gate.job(i))) << i;
  EXPECT_FALSE(pool.submit(Lane::shared(), r.gate.job(65)));
  EXPECT_TRUE(pool.submit(Lane::keyed("other"), r.gate.job(100)));  // another lane runs beside it
  ASSERT_TRUE(r.gate.wait([&] { return r.gate.started == 2; }));
  r.gate.release();
  // The 66 jobs are 0 to 64 on the shared lane and job 100 on the other.
  ASSERT_TRUE(r.gate.wait([&] { return r.gate.finished == 66; }));
  // Job 100 is dropped because nothing fixes its place among the shared lane's jobs.
  std::vector<int> shared;
  for (int n : r.gate.order)
    if (n != 100) shared.push_back(n);
  std::vector<int> want(65);
  for (int i = 0; i <= 64; ++i) want[i] = i;
  EXPECT_EQ(shared, want);
}

TEST(Pool, RequestsAreBoundedAtEight) {
  Rig r;
  Pool pool(r.ch.first);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(pool.submit(Lane::request(), r.gate.job(i)));
  // No wait is needed before this refusal: accepted requests count toward the eight whether or not
  // they have started.
  EXPECT_FALSE(pool.submit(Lane::request(), r.gate.job(8)));
  ASSERT_TRUE(r.gate.wait([&] { return r.gate.started == 8; }));  // side by side
  r.gate.release();
  ASSERT_TRUE(r.gate.wait([&] { return r.gate.finished == 8; }));
  bool taken = false;
  // A job counts itself finished before it has returned to the pool, so its place may be free only
  // a moment later. The loop retries for about two seconds. A refused submit never runs, so job 9
  // runs once and the total is nine.
  for (int tries = 0; tries < 2000 && !taken; ++tries) {
    taken = pool.submit(Lane::request(), r.gate.job(9));
    if (!taken) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(taken);
  ASSERT_TRUE(r.gate.wait([&] { return r.gate.finished == 9; }));
}

TEST(Pool, CountedJobsTwoPerKeyEightInAll) {
  Rig r;
  Pool pool(r.ch.first);
  EXPECT_TRUE(pool.submit(Lane::counted("a"), r.gate.job()));
  EXPECT_TRUE(pool.submit(Lane::counted("a"), r.gate.job()));
  // Only two jobs are in the pool here, so this refusal comes from the key's own bound.
  EXPECT_FALSE(pool.submit(Lane::counted("a"), r.gate.job()));
  for (const char* key : {"b", "b", "c", "c", "d", "d"}) EXPECT_TRUE(pool.submit(Lane::counted(key), r.gate.job())) << key;
  // Key e has no jobs yet, so this refusal comes from the total: two each for a, b, c and d make
  // eight.
  EXPECT_FALSE(pool.submit(Lane::counted("e"), r.gate.job()));
  ASSERT_TRUE(r.gate.wait([&] { return r.gate.started == 8; }));
  r.gate.release();
  ASSERT_TRUE(r.gate.wait([&] { return r.gate.finished == 8; }));
  bool taken = false;
  for (int tries = 0; tries < 2000 && !taken; ++tries) {
    taken = pool.submit(Lane::counted("a"), r.gate.job());
    if (!taken) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(taken);
  ASSERT_TRUE(r.gate.wait([&] { return r.gate.finished == 9; }));
}

TEST(Pool, KeysPastSixteenShareOverflowUntilALaneIsReleased) {
  Rig r;
  std::atomic<int> readers{0};
  PoolLimits limits;
  // The hook counts lane threads by name. The count is read straight after submit, so the hook
  // must have run by the time submit returns.
  limits.started = [&](std::string_view name) { readers += name == "spec-reader" ? 1 : 0; };
  Pool pool(r.ch.first, limits);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(pool.submit(Lane::keyed("k" + std::to_string(i)), r.gate.job(i)));
  EXPECT_EQ(pool.lanes(), 16u);
  ASSERT_TRUE(pool.submit(Lane::keyed("k16"), r.gate.job(16)));
  ASSERT_TRUE(pool.submit(Lane::keyed("k17"), r.gate.job(17)));
  EXPECT_EQ(pool.lanes(), 17u);  // both on Overflow, one after the other
  EXPECT_EQ(readers.load(), 17);
  // Seventeen jobs can start: sixteen on their own lanes and job 16 on Overflow. Job 17 waits
  // behind job 16.
  ASSERT_TRUE(r.gate.wait([&] { return r.gate.started == 17; }));
  // A job queued behind k0's running one still runs after the release.
  ASSERT_TRUE(pool.submit(Lane::keyed("k0"), r.gate.job(50)));
  // The lane leaves the count at once, from 17 to 16, although its thread is still blocked in job
  // 0 with job 50 queued behind it.
  pool.release("k0");
  EXPECT_EQ(pool.lanes(), 16u);
  ASSERT_TRUE(pool.submit(Lane::keyed("k0"), r.gate.job(51)));  // a new lane and thread for the key
  EXPECT_EQ(readers.load(), 18);
  EXPECT_EQ(pool.lanes(), 17u);
  ASSERT_TRUE(pool.submit(Lane::keyed("k18"), r.gate.job(18)));  // 16 keyed lanes again: Overflow
  EXPECT_EQ(readers.load(), 18);
  r.gate.release();
  // The 21 jobs are 0 to 17, then 50, 51 and 18.
  ASSERT_TRUE(r.gate.wait([&] { return r.gate.finished == 21; }));
  const auto& o = r.gate.order;
  // Gives a job's position in the finishing order. Only pairs on one lane are compared; jobs 50
  // and 51 share a key but run on different lanes, so their order is open.
  auto at = [&](int n) { return std::find(o.begin(), o.end(), n) - o.begin(); };
  EXPECT_LT(at(16), at(17));
  EXPECT_LT(at(0), at(50));
  EXPECT_LT(at(17), at(18));
}

TEST(Pool, AnIdleRequestThreadEnds) {
  Rig r;
  std::mutex m;
  std::condition_variable cv;
  int started = 0, idled = 0;
  PoolLimits limits;
  limits.idle = 50ms;
  limits.started = [&](std::string_view) {
    std::lock_guard g(m);
    ++started;
  };
  limits.idled = [&] {
    std::lock_guard g(m);
    ++idled;
    cv.notify_all();
  };
  // Opening the gate first lets each job return at once, so the idle span begins right away.
  r.gate.release();
  Pool pool(r.ch.first, limits);
  ASSERT_TRUE(pool.submit(Lane::request(), r.gate.job()));
  {
    std::unique_lock g(m);
    ASSERT_TRUE(cv.wait_for(g, 20s, [&] { return idled == 1; }));
    EXPECT_EQ(started, 1);
  }
  ASSERT_TRUE(pool.submit(Lane::request(), r.gate.job()));
  // The lock is taken only after submit returns, because the started hook locks the same mutex and
  // could block if it were held across the call.
  std::unique_lock g(m);
  // A second start shows that the first thread really ended; a thread that was still there could
  // have taken the job.
  EXPECT_EQ(started, 2);
  ASSERT_TRUE(cv.wait_for(g, 20s, [&] { return idled == 2; }));
}

TEST(Pool, AnIdleLaneThreadEndsAndTheLanesNextJobStartsAnother) {
  Rig r;
  std::atomic<int> readers{0};
  PoolLimits limits;
  limits.lane_idle = 50ms;
  limits.started = [&](std::string_view name) { readers += name == "spec-reader" ? 1 : 0; };
  Pool pool(r.ch.first, limits);
  r.gate.release();
  ASSERT_TRUE(pool.submit(Lane::shared(), r.gate.job(1)));
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(pool.submit(Lane::keyed("k" + std::to_string(i)), r.gate.job(10 + i)));
  ASSERT_TRUE(r.gate.wait([&] { return r.gate.finished == 17; }));
  // Polled with a generous bound: the threads go some time after their idle span.
  for (int i = 0; i < 2000 && (pool.lanes() > 0 || testing::threads_named("spec-reader") > 0); ++i)
    std::this_thread::sleep_for(10ms);
  // Two views must agree: the pool counts no lanes, and the process has no thread of that name
  // left.
  EXPECT_EQ(pool.lanes(), 0u);
  EXPECT_EQ(testing::threads_named("spec-reader"), 0);
  EXPECT_EQ(readers.load(), 17);

  ASSERT_TRUE(pool.submit(Lane::shared(), r.gate.job(2)));
  ASSERT_TRUE(r.gate.wait([&] { return r.gate.finished == 18; }));
  EXPECT_EQ(readers.load(), 18);
  // Lanes that ended idle hold no key's place: two new keys get lanes of their own, not Overflow.
  Gate shut;
  // The closed gate tells the cases apart. On Overflow the second job would wait behind the first
  // and started would stay at one; two starts prove two lanes.
  ASSERT_TRUE(pool.submit(Lane::keyed("k16"), shut.job(16)));
  ASSERT_TRUE(pool.submit(Lane::keyed("k17"), shut.job(17)));
  EXPECT_TRUE(shut.wait([&] { return shut.started == 2; }));
  shut.release();
  ASSERT_TRUE(shut.wait([&] { return shut.finished == 2; }));
}

TEST(Pool, NoJobIsLostWhileALaneThreadEndsIdle) {
  Rig r;
  std::atomic<int> readers{0};
  PoolLimits limits;
  limits.lane_idle = 1ms;
  limits.started = [&](std::string_view name) { readers += name == "spec-reader" ? 1 : 0; };
  Pool pool(r.ch.first, limits);
  r.gate.release();
  // The fixed seed repeats the same waits in each run. They range from 0 to 1999 microseconds, on
  // both sides of the 1 ms idle span.
  std::mt19937 rng(5);
  // Submits land just before, at and after each idle end.
  for (int i = 0; i < 400; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    ASSERT_TRUE(pool.submit(Lane::shared(), r.gate.job(i))) << i;
  }
  ASSERT_TRUE(r.gate.wait([&] { return r.gate.finished == 400; })) << r.gate.finished << " of 400 ran";
  EXPECT_GT(readers.load(), 1);  // the lane's thread did end and come back
}

TEST(Pool, DeferredOperationsRunOnTheHubOnceAndNeverAfterThePool) {
  Rig r;
  test::Tree data;
  daemon::HubInit init;
  init.data_dir = data.root;
  init.tx = r.ch.first;
  daemon::Hub hub(std::move(init));
  int ran = 0;
  // Held by pointer so that the pool can be destroyed in the middle of the test.
  auto pool = std::make_unique<Pool>(r.ch.first);
  r.gate.release();
  ASSERT_TRUE(pool->submit(Lane::shared(), r.gate.job(1, Deferred([&](daemon::Hub&) { ++ran; }))));
  // The pool only sends the operation. The test takes the hub's place, receiving the message and
  // running it, which is why ran changes at a known moment.
  auto message = r.ch.second.recv_for(20s);
  ASSERT_TRUE(message);
  auto* run = std::get_if<daemon::msg::RunOnHub>(&*message);
  ASSERT_TRUE(run);
  run->job->run(hub);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(r.ch.second.try_recv());

  // A job still running when the pool goes hands back an operation that never runs.
  Gate late;
  // Adding ten makes a wrongly run operation visible as 11, apart from a second run of the first
  // one.
  ASSERT_TRUE(pool->submit(Lane::request(), late.job(2, Deferred([&](daemon::Hub&) { ran += 10; }))));
  ASSERT_TRUE(late.wait([&] { return late.started == 1; }));
  // The job is still blocked and is released only afterwards, so this returns only if destroying
  // the pool does not wait for running jobs.
  pool.reset();
  late.release();
  ASSERT_TRUE(late.wait([&] { return late.finished == 1; }));
  // A message may or may not arrive. If one does, running it must leave the count alone, so both
  // outcomes meet the check below.
  if (auto after = r.ch.second.recv_for(200ms)) {
    if (auto* op = std::get_if<daemon::msg::RunOnHub>(&*after)) op->job->run(hub);
  }
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace brelk::specs
