// The search domain on a real hub with a made-up clock: deadlines met through the wait source
// and due step, a connection leaving, and a stuck scan unit marking its folder slow until the
// pool's release reaches the hub as a message.
#include "daemon/search/search_hub.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace brelk::daemon::search_hub {
namespace {

using namespace std::chrono_literals;

// The hub's clock is the field t, captured through this, so a test moves time by adding to t and a
// Rig must stay where it was built.
struct Rig {
  Clock::time_point t = Clock::time_point{} + 1000h;
  std::pair<HubSender, HubReceiver> ch = channel<ToHub>();
  std::shared_ptr<SearchHub> sh = std::make_shared<SearchHub>();
  std::shared_ptr<Outbox> box = std::make_shared<Outbox>();
  std::unique_ptr<Hub> hub;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> answered;  // (conn, re) at deadlines

  Rig() {
    Plugs plugs = Plugs::core();
    plug(plugs, sh);
    HubInit init;
    init.data_dir = "/nonexistent";
    init.tx = ch.first;
    init.plugs = std::move(plugs);
    init.clock = [this] { return t; };
    hub = std::make_unique<Hub>(std::move(init));
    hub->handle(msg::Connected{1, box});
    // These handlers are put in after plug, so a deadline is only recorded here and no reply is
    // built.
    for (auto kind : {search::Kind::files, search::Kind::symbols}) {
      sh->on_deadline[static_cast<std::size_t>(kind)] = [this](Hub&, SearchHub&, search::Expired x) {
        answered.emplace_back(x.conn, x.entry.re);
      };
    }
  }
  // Empty while no search is open; otherwise the time from t to the nearest deadline.
  std::optional<Clock::duration> wait() {
    return hub->waits(t)[static_cast<std::size_t>(WaitSource::TextSearches)];
  }
};

// Both searches open at the same t: symbols is due after 1500 ms and files after 4000 ms. The
// first wait is therefore 1500 ms, and once symbols is answered 4000 - 1500 = 2500 ms remain.
TEST(SearchHub, DeadlinesAreMetThroughTheHubsWait) {
  Rig rig;
  EXPECT_FALSE(rig.wait());
  auto files = rig.sh->opens.open(1, search::Kind::files, 5, rig.t, {});
  auto symbols = rig.sh->opens.open(1, search::Kind::symbols, 6, rig.t, {});
  EXPECT_EQ(rig.wait(), Clock::duration(1500ms));
  rig.t += 1500ms;
  rig.hub->run_due();
  EXPECT_EQ(rig.answered, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 6}}));
  EXPECT_EQ(rig.wait(), Clock::duration(2500ms));
  rig.t += 2500ms;
  rig.hub->run_due();
  EXPECT_EQ(rig.answered.size(), 2u);
  EXPECT_EQ(rig.answered[1].second, 5u);
  // A nonzero token is the sign to stop that a running scan sees.
  EXPECT_NE(files.token->load(), 0u);
  EXPECT_FALSE(rig.wait());
}

TEST(SearchHub, LeavingConnectionDropsItsSearchesWithoutReply) {
  Rig rig;
  auto files = rig.sh->opens.open(1, search::Kind::files, 5, rig.t, {});
  rig.hub->handle(msg::Disconnected{1});
  EXPECT_EQ(rig.sh->opens.size(), 0u);
  EXPECT_NE(files.token->load(), 0u);
  // Ten seconds is past both kinds' deadlines, so an entry still open would be answered here.
  rig.t += 10s;
  rig.hub->run_due();
  EXPECT_TRUE(rig.answered.empty());
}

TEST(SearchHub, StuckUnitMarksItsFolderSlowUntilReleased) {
  Rig rig;
  auto& pool = scan_pool(*rig.hub, *rig.sh);
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<bool> running{false};
  auto scan = pool.start_with(std::make_shared<std::atomic<std::uint64_t>>(0), 0, {});
  ASSERT_TRUE(scan);
  // The flag lets the cursor hand out one unit: exchange gives false on the first call and true
  // afterwards, which ends it.
  auto once = std::make_shared<bool>(false);
  scan->push([&, once]() -> std::optional<search::Work> {
    if (std::exchange(*once, true)) return std::nullopt;
    // The unit holds a pool thread until open is set, and uses the test's locals by reference, so
    // it has to be released before they go.
    return search::Work{"/stalled/volume", [&] {
                          running = true;
                          std::unique_lock l(m);
                          cv.wait(l, [&] { return open; });
                        }};
  });
  scan->close();
  for (int k = 0; k < 400 && !running; ++k) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(running);
  // The stall passes in real time; rig.t is not moved.
  std::this_thread::sleep_for(kStall + 100ms);
  rig.hub->handle(msg::Disconnected{1});  // a connection going away reaps the pool
  EXPECT_EQ(rig.sh->scan_slow, (std::set<std::string>{"/stalled/volume"}));
  {
    std::lock_guard l(m);
    open = true;
  }
  cv.notify_all();
  // No hub loop runs here, so the test takes the pool's message off the channel and hands it to
  // the hub itself.
  auto released = rig.ch.second.recv_for(20s);
  ASSERT_TRUE(released);
  ASSERT_TRUE(std::holds_alternative<msg::ScanEnded>(*released));
  rig.hub->handle(std::move(*released));
  EXPECT_TRUE(rig.sh->scan_slow.empty());
}

}  // namespace
}  // namespace brelk::daemon::search_hub
