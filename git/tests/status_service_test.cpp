/*
 * Tests the scheduler that decides when each folder's git status is read, then the pump that
 * carries its steps out. A key reported by `changed` gets a numbered lease from `steps`, and
 * `done` hands the bytes back under that lease. The scheduler tests pass in all times themselves
 * and never sleep, so spans of up to 30 seconds are checked at once and exactly. The last test
 * runs real status threads against a hub that records what it is told.
 */
#include "git/status_service.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "git/tests/fixture.hpp"

namespace brelk::git::statuses {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using S = Step::Kind;

Bytes b(std::string s) { return std::make_shared<const std::string>(std::move(s)); }
const Wanted all = [](const std::string&) { return true; };

// Keeps the keys of the Start steps in their order and drops lapses and lease numbers.
std::vector<std::string> started(const std::vector<Step>& steps) {
  std::vector<std::string> out;
  for (auto& s : steps)
    if (s.kind == S::Start) out.push_back(s.key);
  return out;
}

TEST(Statuses, TwoReadsAtMostOldestChangeFirst) {
  Statuses st;
  auto t0 = Clock::now();
  // Reported out of order on purpose: the time of the change decides, so `/b` (0 ms) and `/a` (1
  // ms) start, and `/c` (2 ms) waits for a permit.
  st.changed("/c", 1, t0 + 2ms);
  st.changed("/b", 1, t0);
  st.changed("/a", 1, t0 + 1ms);
  auto first = st.steps(t0 + 5ms, all);
  EXPECT_EQ(first, (std::vector<Step>{{S::Start, "/b", 0}, {S::Start, "/a", 1}}));
  EXPECT_TRUE(st.steps(t0 + 6ms, all).empty());
  // The answer is 1 for news, 0 for the same bytes as last time, and 2 when the lease is no longer
  // the key's and the result is dropped.
  EXPECT_EQ(st.done("/b", 0, t0 + 10ms, b("x")), 1);
  EXPECT_EQ(started(st.steps(t0 + 10ms, all)), std::vector<std::string>{"/c"});
  // Not wanted: never started.
  st.changed("/d", 1, t0);
  EXPECT_TRUE(st.steps(t0 + 20ms, [](const std::string& k) { return k != "/d"; }).empty());
}

TEST(Statuses, ChangesDuringAReadGiveOneMoreReadPacedByTheLastOne) {
  Statuses st;
  auto t0 = Clock::now();
  st.changed("/k", 1, t0);
  ASSERT_EQ(started(st.steps(t0, all)).size(), 1u);
  st.changed("/k", 1, t0 + 1s);
  st.changed("/k", 1, t0 + 1500ms);
  EXPECT_TRUE(st.steps(t0 + 1600ms, all).empty());  // still leased
  EXPECT_EQ(st.done("/k", 0, t0 + 2s, b("x")), 1);  // the read took 2 s
  // The pause is as long as the read was: it ran from 0 to 2 s, so the next may start at 4 s, 2 s
  // from now.
  EXPECT_EQ(st.wait(t0 + 2s, all), std::optional<Clock::duration>(2s));
  EXPECT_TRUE(st.steps(t0 + 3999ms, all).empty());
  EXPECT_EQ(st.steps(t0 + 4s, all), (std::vector<Step>{{S::Start, "/k", 1}}));
  // The same bytes again: no news, but the pace still moves; a stale lease changes nothing.
  EXPECT_EQ(st.done("/k", 1, t0 + 4100ms, b("x")), 0);
  // This read took only 100 ms, yet the pause is 300 ms: 4100 + 300 = 4400. A short read is
  // followed by a pause longer than itself.
  EXPECT_EQ(*st.slot("/k")->not_before, t0 + 4400ms);
  EXPECT_EQ(st.done("/k", 1, t0 + 5s, b("y")), 2);
  EXPECT_EQ(st.wait(t0 + 5s, all), std::nullopt);
}

TEST(Statuses, LapsedLeasesFreeTheirPermitAndLateResultsCount) {
  Statuses st;
  auto t0 = Clock::now();
  st.changed("/a", 1, t0);
  st.changed("/b", 1, t0);
  st.steps(t0, all);
  st.changed("/c", 1, t0);
  // Both permits are taken, so `/c` cannot start, and the next event is the lapse of the two
  // leases 30 s after their start.
  EXPECT_EQ(st.wait(t0, all), std::optional<Clock::duration>(30s));
  auto lapse = st.steps(t0 + 30s, all);
  // Lapses come first, and the permits they free are used in the same call. Two are free but only
  // `/c` starts: a lapsed key is not read again here.
  EXPECT_EQ(lapse, (std::vector<Step>{{S::Lapsed, "/a", 0}, {S::Lapsed, "/b", 1}, {S::Start, "/c", 2}}));
  EXPECT_EQ(st.done("/a", 0, t0 + 31s, b("late")), 1);
}

TEST(Statuses, AnIdentityResetKeepsCountingTheRunningRead) {
  Statuses st;
  auto t0 = Clock::now();
  st.changed("/a", 1, t0);
  st.changed("/b", 1, t0);
  st.steps(t0, all);
  st.changed("/a", 2, t0 + 1ms);  // /a now names another folder; its old read still runs
  st.changed("/c", 1, t0 + 1ms);
  EXPECT_EQ(st.in_use(), 2);
  EXPECT_TRUE(st.steps(t0 + 2ms, all).empty());
  EXPECT_EQ(st.done("/a", 0, t0 + 3ms, b("old")), 2);  // the old folder's status is never kept
  EXPECT_EQ(st.slot("/a")->last, nullptr);
  // The old read gave back one permit. `/a` takes it for its new folder, and `/c` has to wait.
  EXPECT_EQ(started(st.steps(t0 + 4ms, all)), (std::vector<std::string>{"/a"}));
  // A forgotten key's running read counts too, until it answers.
  st.retain({"/a", "/c"});
  // The two are the new read of `/a` and the one still running for the dropped `/b`.
  EXPECT_EQ(st.in_use(), 2);
  EXPECT_TRUE(st.steps(t0 + 5ms, all).empty());
  EXPECT_EQ(st.done("/b", 1, t0 + 6ms, b("x")), 2);
  EXPECT_EQ(started(st.steps(t0 + 7ms, all)), (std::vector<std::string>{"/c"}));
}

// A hub that records what the pump and settle do, over real status threads.
struct FakeHub : StatusHub {
  std::set<std::string> paths;
  // Guards `results`, which the status threads fill while the test thread takes from it. `sent`
  // and `lines` are written without it.
  std::mutex m;
  std::condition_variable cv;
  std::vector<StatusDone> results;
  std::vector<std::pair<std::string, std::string>> sent;
  std::vector<std::string> lines;
  const std::set<std::string>& folder_paths() override { return paths; }
  bool status_wanted(const std::string&) override { return true; }
  std::optional<std::uint64_t> identity_of(const std::string&) override { return 1; }
  StatusJob job_for(const std::string&, std::uint64_t) override { return StatusJob{{}, {"f1"}, {}, 0, false, {}}; }
  SysResult<StatusThread> spawn_thread(const std::string& key) override {
    return StatusThread::spawn(key, [this](StatusMessage msg) {
      std::lock_guard l(m);
      if (auto* d = std::get_if<StatusDone>(&msg)) results.push_back(*d);
      cv.notify_all();
      return true;
    }, nullptr);
  }
  void lapsed(const std::string&) override {}
  void changes_read_lost(const std::string&) override {}
  void send_status(const std::string& key, const Bytes& bytes) override { sent.emplace_back(key, *bytes); }
  void facts_changed() override {}
  void log(const std::string& line) override { lines.push_back(line); }
  StatusDone next() {
    std::unique_lock l(m);
    EXPECT_TRUE(cv.wait_for(l, 10s, [&] { return !results.empty(); }));
    // After a timeout the vector is empty and `front` would be undefined, so an empty result is
    // returned; the EXPECT has already failed the test.
    if (results.empty()) return {};
    auto r = results.front();
    results.erase(results.begin());
    return r;
  }
};

TEST(StatusPump, ReadsARealRepositoryAndSettlesAFolderWithoutOne) {
  test::TempDir tmp;
  fs::path repo = tmp / "repo", plain = tmp / "plain";
  test::repo_with_commit(repo);
  fs::create_directories(plain);
  test::sh(repo, "echo more >> a.txt && echo n > new.txt");
  // Stands before `state` so that it is destroyed after it: the threads kept in `state` call back
  // into this hub.
  FakeHub hub;
  hub.paths = {repo.string(), plain.string()};
  StatusState state;
  auto t0 = Clock::now();
  // There is no status yet, so the caller is told that one is being read. The call also marks the
  // key as due, which is why only `plain` needs `changed` below.
  EXPECT_EQ(*watch_status(state, repo.string(), 1, t0), kReading);
  state.statuses.changed(plain.string(), 1, t0);
  pump(state, hub, t0);
  // The two threads may answer in either order, so what was sent is looked up by key.
  for (int i = 0; i < 2; ++i) settle(state, hub, hub.next(), Clock::now());
  std::map<std::string, std::string> by_key(hub.sent.begin(), hub.sent.end());
  EXPECT_EQ(by_key[repo.string()],
            R"({"kind":"files","files":[{"path":"a.txt","badge":"M","unstaged":"M"},)"
            R"({"path":"new.txt","badge":"?","unstaged":"?"}],"total":2})");
  EXPECT_EQ(by_key[plain.string()], kNoRepository);
  EXPECT_EQ(state.counts[repo.string()], 2u);
  EXPECT_EQ(state.facts.count(plain.string()), 0u);
  // The window asks again: the last status is current, no read is needed.
  EXPECT_EQ(*watch_status(state, repo.string(), 1, Clock::now()), by_key[repo.string()]);
  // A key that left the folder table drops its slot and thread.
  hub.paths = {repo.string()};
  pump(state, hub, Clock::now());
  EXPECT_EQ(state.threads.count(plain.string()), 0u);
  EXPECT_EQ(state.statuses.slot(plain.string()), nullptr);
}

}  // namespace
}  // namespace brelk::git::statuses
