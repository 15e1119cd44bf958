// The text scan pool with latched units: turns between searches, a key's units one at a time,
// stuck units reaped and replaced, cancelled searches, and on-done exactly once under load.
//
// Also run once under ThreadSanitizer, outside the sanitizer build:
//   g++ -std=c++23 -fsanitize=thread -g -O1 -I. daemon/search/pool.cpp
//     daemon/search/tests/pool_test.cpp platform/thread.cpp platform/log.cpp
//     platform/sys_error.cpp platform/utf8.cpp -lfmt -lgtest -lgtest_main -o /tmp/pool_tsan
//   /tmp/pool_tsan
#include "daemon/search/pool.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace brelk::search {
namespace {

using namespace std::chrono_literals;

// A door that units wait behind until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard l(m);
      open = true;
    }
    cv.notify_all();
  }
};

// Waits (at most 20 s) until `ready` holds; false when it never did.
template <class F>
bool eventually(F ready) {
  for (int k = 0; k < 4'000; ++k) {
    if (ready()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return ready();
}

// The number of this process's threads named "text-scan".
std::size_t scan_threads() {
  std::size_t n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "text-scan") ++n;
  }
  closedir(d);
  return n;
}

template <class... W>
std::vector<Work> works(W... w) {
  std::vector<Work> v;
  (v.push_back(std::move(w)), ...);
  return v;
}

// A cursor over a fixed list of units.
Cursor list(std::vector<Work> units) {
  auto shared = std::make_shared<std::vector<Work>>(std::move(units));
  auto next = std::make_shared<std::size_t>(0);
  return [shared, next]() -> std::optional<Work> {
    if (*next >= shared->size()) return std::nullopt;
    return std::move((*shared)[(*next)++]);
  };
}

struct Log {
  std::mutex m;
  std::vector<std::string> order;
  void add(std::string s) {
    std::lock_guard l(m);
    order.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard l(m);
    return order;
  }
};

Token live_token() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

TEST(ScanPool, WorkerCount) {
  EXPECT_EQ(Pool::with_release(16, 1s, {}).workers(), 4u);
  EXPECT_EQ(Pool::with_release(2, 1s, {}).workers(), 1u);
  EXPECT_EQ(Pool::with_release(0, 1s, {}).workers(), 1u);
  EXPECT_EQ(Pool::with_release(6, 1s, {}).workers(), 3u);
  EXPECT_GE(Pool::processors(), 1u);
}

TEST(ScanPool, SearchesTakeTurns) {
  auto pool = Pool::with_release(2, 1h, {});
  Log log;
  Gate gate;
  auto a = pool.start_with(live_token(), 0, {});
  ASSERT_TRUE(a);
  std::atomic<bool> in_gate{false};
  a->push(list(works(Work{"g", [&] { in_gate = true; gate.wait(); log.add("gate"); }})));
  ASSERT_TRUE(eventually([&] { return in_gate.load(); }));
  std::vector<Work> as, bs;
  for (int k = 1; k <= 3; ++k) {
    as.push_back(Work{"a" + std::to_string(k), [&log, k] { log.add("a" + std::to_string(k)); }});
    bs.push_back(Work{"b" + std::to_string(k), [&log, k] { log.add("b" + std::to_string(k)); }});
  }
  a->push(list(std::move(as)));
  auto b = pool.start_with(live_token(), 0, {});
  b->push(list(std::move(bs)));
  gate.release();
  ASSERT_TRUE(eventually([&] { return log.get().size() == 7; }));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"gate", "a1", "b1", "a2", "b2", "a3", "b3"}));
}

TEST(ScanPool, SecondUnitOfAKeyWaitsForTheFirst) {
  auto pool = Pool::with_release(8, 1h, {});
  Log log;
  Gate first;
  auto s = pool.start_with(live_token(), 0, {});
  s->push(list(works(Work{"K", [&] { log.add("1 starts"); first.wait(); log.add("1 ends"); }},
                     Work{"K", [&] { log.add("2"); }})));
  auto other = pool.start_with(live_token(), 0, {});
  other->push(list(works(Work{"L", [&] { log.add("other key"); }})));
  ASSERT_TRUE(eventually([&] { return log.get().size() == 2; }));
  std::this_thread::sleep_for(100ms);  // idle workers had their chance to start the second
  EXPECT_EQ(log.get(), (std::vector<std::string>{"1 starts", "other key"}));
  first.release();
  ASSERT_TRUE(eventually([&] { return log.get().size() == 4; }));
  EXPECT_EQ(log.get()[3], "2");
}

TEST(ScanPool, StuckUnitIsReapedReplacedAndReleasedOnce) {
  std::mutex m;
  std::vector<std::string> released;
  auto pool = Pool::with_release(2, 50ms, [&](const std::string& key) {
    std::lock_guard l(m);
    released.push_back(key);
  });
  Gate hang;
  std::atomic<bool> running{false};
  std::atomic<int> others{0};
  auto s = pool.start_with(live_token(), 0, {});
  s->push(list(works(Work{"slow", [&] { running = true; hang.wait(); }})));
  ASSERT_TRUE(eventually([&] { return running.load(); }));
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(pool.reap(), (std::vector<std::string>{"slow"}));
  EXPECT_TRUE(pool.reap().empty());  // reported once
  ASSERT_TRUE(eventually([&] { return scan_threads() == 2; }));
  // The replacement takes other keys; units of the stuck key wait.
  auto t = pool.start_with(live_token(), 0, {});
  t->push(list(works(Work{"fast", [&] { ++others; }}, Work{"slow", [&] { others += 10; }})));
  ASSERT_TRUE(eventually([&] { return others.load() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(others.load(), 1);
  hang.release();
  ASSERT_TRUE(eventually([&] { return others.load() == 11; }));
  ASSERT_TRUE(eventually([&] { return scan_threads() == 1; }));  // the surplus thread ended
  std::lock_guard l(m);
  EXPECT_EQ(released, (std::vector<std::string>{"slow"}));
}

TEST(ScanPool, MoreThanFourStuckRefusesNewSearches) {
  auto pool = Pool::with_release(8, 20ms, {});
  Gate hang;
  std::atomic<int> started{0};
  auto s = pool.start_with(live_token(), 0, {});
  std::vector<Work> units;
  for (int k = 0; k < 5; ++k) units.push_back(Work{"k" + std::to_string(k), [&] { ++started; hang.wait(); }});
  s->push(list(std::move(units)));
  ASSERT_TRUE(eventually([&] { return started.load() == 4; }));
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(pool.reap().size(), 4u);  // four replacements; the fifth unit runs on one
  ASSERT_TRUE(eventually([&] { return started.load() == 5; }));
  EXPECT_TRUE(pool.start_with(live_token(), 0, {}).has_value());
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(pool.reap().size(), 1u);
  EXPECT_LE(scan_threads(), 8u);
  bool dropped = false;
  struct Flag {
    bool* f;
    ~Flag() { *f = true; }
  };
  auto flag = std::make_shared<Flag>(Flag{&dropped});
  EXPECT_FALSE(pool.start_with(live_token(), 0, [flag] {}).has_value());
  flag.reset();
  EXPECT_TRUE(dropped);  // the refused search's on-done was dropped unrun
  hang.release();
  ASSERT_TRUE(eventually([&] { return scan_threads() == 4; }));
  EXPECT_TRUE(pool.start_with(live_token(), 0, {}).has_value());
}

TEST(ScanPool, CancelledSearchStartsNoMoreUnits) {
  auto pool = Pool::with_release(2, 1h, {});
  Gate first;
  std::atomic<int> ran{0};
  std::atomic<bool> done{false};
  auto token = live_token();
  auto s = pool.start_with(token, 0, [&] { done = true; });
  int made = 0;
  s->push([&]() -> std::optional<Work> {
    ++made;
    return Work{"k" + std::to_string(made), [&] {
                  if (++ran == 1) first.wait();
                }};
  });
  ASSERT_TRUE(eventually([&] { return ran.load() == 1; }));
  token->fetch_add(1);
  s->close();
  first.release();
  // A later search runs to its end, so the worker has passed the cancelled one.
  std::atomic<bool> later{false};
  auto t = pool.start_with(live_token(), 0, [&] { later = true; });
  t->close();
  ASSERT_TRUE(eventually([&] { return later.load(); }));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(done.load());
}

TEST(ScanPool, IdleWorkersEndAndTheNextSearchStartsThemAgain) {
  auto pool = Pool::with_release(4, 1h, {}, 50ms);
  for (int round = 0; round < 2; ++round) {
    std::atomic<int> ran{0};
    std::atomic<bool> done{false};
    auto s = pool.start_with(live_token(), 0, [&] { done = true; });
    ASSERT_TRUE(s);
    s->push(list(works(Work{"a", [&] { ++ran; }}, Work{"b", [&] { ++ran; }})));
    s->close();
    ASSERT_TRUE(eventually([&] { return done.load(); })) << round;
    EXPECT_EQ(ran.load(), 2);
    ASSERT_TRUE(eventually([&] { return pool.threads() == 0 && scan_threads() == 0; })) << round;
  }
  // A search still open keeps its workers past the idle span: what it pushes later still runs.
  std::atomic<int> late{0};
  auto open = pool.start_with(live_token(), 0, {});
  std::this_thread::sleep_for(300ms);
  open->push(list(works(Work{"c", [&] { ++late; }})));
  EXPECT_TRUE(eventually([&] { return late.load() == 1; }));
}

TEST(ScanPool, NoSearchIsLostWhileWorkersEndIdle) {
  auto pool = Pool::with_release(4, 1h, {}, 1ms);
  std::mt19937 rng(9);
  constexpr int kSearches = 300;
  std::vector<std::atomic<int>> done(kSearches);
  // Searches start just before, at and after each idle end.
  for (int n = 0; n < kSearches; ++n) {
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    auto s = pool.start_with(live_token(), 0, [&done, n] { ++done[n]; });
    ASSERT_TRUE(s);
    s->push(list(works(Work{"k", [] {}})));
    s->close();
  }
  ASSERT_TRUE(eventually([&] {
    for (auto& d : done)
      if (d.load() == 0) return false;
    return true;
  }));
  for (int n = 0; n < kSearches; ++n) EXPECT_EQ(done[n].load(), 1) << n;
}

TEST(ScanPool, OnDoneRunsExactlyOnceUnderLoad) {
  auto pool = Pool::with_release(8, 1h, {});
  constexpr int kSearches = 300;
  constexpr int kUnits = 40;
  std::vector<std::atomic<int>> done(kSearches);
  std::vector<std::atomic<int>> units(kSearches);
  for (int n = 0; n < kSearches; ++n) {
    auto s = pool.start_with(live_token(), 0, [&done, n] { ++done[n]; });
    ASSERT_TRUE(s);
    for (int c = 0; c < 2; ++c) {
      std::vector<Work> work;
      for (int k = 0; k < kUnits / 2; ++k) {
        work.push_back(Work{"f" + std::to_string(k % 3), [&units, n] { ++units[n]; }});
      }
      s->push(list(std::move(work)));
      if (n % 7 == 0) std::this_thread::yield();
    }
    s->close();
  }
  ASSERT_TRUE(eventually([&] {
    for (auto& d : done)
      if (d.load() == 0) return false;
    return true;
  }));
  std::this_thread::sleep_for(50ms);
  for (int n = 0; n < kSearches; ++n) {
    EXPECT_EQ(done[n].load(), 1) << n;
    EXPECT_EQ(units[n].load(), kUnits) << n;
  }
}

// A unit may use what its cursor holds: the cursor outlives it even when another worker finds the
// cursor run out while the unit still runs (a freed cursor shows under the address sanitizer).
TEST(ScanPool, AUnitOutlivesNoneOfWhatItsCursorHolds) {
  auto pool = Pool::with_release(4, 1h, {});
  ASSERT_EQ(pool.workers(), 2u);
  Gate gate;
  std::atomic<bool> in_unit{false}, ran_out{false};
  std::atomic<int> done{0};
  std::string seen;
  auto s = pool.start_with(live_token(), 0, [&] { ++done; });
  ASSERT_TRUE(s);
  s->push([held = std::string("a path long enough to live on the heap"), given = false,
           &gate, &in_unit, &ran_out, &seen]() mutable -> std::optional<Work> {
    if (given) {
      ran_out = true;
      return std::nullopt;
    }
    given = true;
    return Work{"k", [path = &held, &gate, &in_unit, &seen] {
                  in_unit = true;
                  gate.wait();
                  seen = *path;
                }};
  });
  ASSERT_TRUE(eventually([&] { return in_unit.load(); }));
  // The other worker asks the cursor again and finds it run out.
  ASSERT_TRUE(eventually([&] { return ran_out.load(); }));
  s->close();
  gate.release();
  ASSERT_TRUE(eventually([&] { return done.load() == 1; }));
  EXPECT_EQ(seen, "a path long enough to live on the heap");
}

}  // namespace
}  // namespace brelk::search
