/*
 * Checks how file events are sorted to watched folders, gathered into batches and handed to a
 * callback. Most tests drive the router by hand: handle takes an item with its time and
 * deliver_due hands over what is due at a given time, so quiet periods pass without sleeping.
 * Routes, open files and held paths live in a table shared with the router, and tests change it
 * directly between calls. The last test runs the real loop on a thread, fed through a channel that
 * closes when its sender goes.
 */
#include "git/router.hpp"

#include <gtest/gtest.h>

namespace brelk::watcher {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using K = watch::EventKind;

Item ev(fs::path p, K kind = K::ModifyData) { return Item{Item::Kind::Event, watch::Event{kind, {std::move(p)}, false}, {}}; }

// The callback keeps a pointer to this object, so a Fixture has to stay where it was made. The
// table comes before the router because members are initialised in order of declaration.
struct Fixture {
  std::shared_ptr<SharedTable> table = std::make_shared<SharedTable>();
  std::vector<Watched> got;
  Router router{table, [this](Watched w) { got.push_back(std::move(w)); }};
  Instant t0 = Clock::now();
  // The number tells apart several routes on one folder. The reference lets a test set quiet
  // prefixes afterwards.
  Route& route(const fs::path& p, std::uint64_t n, WatchMode m = WatchMode::Recursive) {
    return table->table.keys[p][n] = Route{{}, m, false};
  }
};

TEST(Router, BatchesCloseAfterQuietTimeOrCeiling) {
  Fixture f;
  f.route("/w", 1);
  // One event every 50 ms for 3 s: deliveries at the 1 s ceiling, not one at the end.
  int deliveries = 0;
  // Each event moves the 100 ms quiet deadline on, so only the ceiling closes a batch. The first
  // one opens at 0 and goes out at 1000, before that moment's own event opens the next; the others
  // go at 2000 and 3000. The event at 3000 is left waiting and falls due at 3100.
  for (int ms = 0; ms <= 3000; ms += 50) {
    f.router.deliver_due(f.t0 + std::chrono::milliseconds(ms));
    deliveries = static_cast<int>(f.got.size());
    f.router.handle(ev("/w/a"), f.t0 + std::chrono::milliseconds(ms));
  }
  EXPECT_EQ(deliveries, 3);
  f.got.clear();
  f.router.deliver_due(f.t0 + 3099ms);
  EXPECT_TRUE(f.got.empty());
  f.router.deliver_due(f.t0 + 3100ms);
  ASSERT_EQ(f.got.size(), 1u);

  // Two events 200 ms apart: two deliveries; ten changes of one file: one path.
  Fixture g;
  g.route("/w", 1);
  for (int i = 0; i < 10; ++i) g.router.handle(ev("/w/x"), g.t0);
  // With no later event, the deadline is the last event plus the quiet time of 100 ms.
  EXPECT_EQ(g.router.deadline(), g.t0 + 100ms);
  g.router.deliver_due(g.t0 + 100ms);
  g.router.handle(ev("/w/y"), g.t0 + 200ms);
  g.router.deliver_due(g.t0 + 300ms);
  EXPECT_EQ(g.got, (std::vector{Watched::changed("/w", {"/w/x"}), Watched::changed("/w", {"/w/y"})}));
}

TEST(Router, MoreThan1024PathsGiveTheFirst1024AndARescan) {
  Fixture f;
  f.route("/w", 1);
  for (int i = 0; i < 1500; ++i) f.router.handle(ev("/w/f" + std::to_string(i)), f.t0);
  f.router.deliver_due(f.t0 + 1s);
  ASSERT_EQ(f.got.size(), 2u);
  EXPECT_EQ(f.got[0].paths.size(), 1024u);
  EXPECT_EQ(f.got[0].paths.front(), "/w/f0");
  EXPECT_EQ(f.got[0].paths.back(), "/w/f1023");
  // The 476 paths beyond the limit are not listed; the rescan of the whole folder stands in for
  // them and comes after the batch.
  EXPECT_EQ(f.got[1], Watched::rescan(fs::path("/w")));
}

TEST(Router, WhatEachRouteWants) {
  struct Case {
    const char* name;
    std::vector<fs::path> quiet;
    WatchMode mode;
    bool also_recursive;
    fs::path path;
    bool open;
    bool delivered;
  };
  // A quiet prefix silences what lies below it but not the prefix itself, and an open file gets
  // through regardless. Below worktrees, an entry and its locked file are still reported while its
  // index is not.
  std::vector<Case> cases = {
      {"one level: direct entry", {}, WatchMode::OneLevel, false, "/w/a", false, true},
      {"one level: two down", {}, WatchMode::OneLevel, false, "/w/a/b", false, false},
      {"one level plus recursive", {}, WatchMode::OneLevel, true, "/w/a/b", false, true},
      {"quiet below prefix", {"node_modules"}, WatchMode::Recursive, false, "/w/node_modules/x/y", false, false},
      {"quiet prefix itself", {"node_modules"}, WatchMode::Recursive, false, "/w/node_modules", false, true},
      {".git right below prefix", {"node_modules"}, WatchMode::Recursive, false, "/w/node_modules/.git", false, true},
      {"open file below prefix", {"node_modules"}, WatchMode::Recursive, false, "/w/node_modules/x/y", true, true},
      {"worktree made", {"worktrees"}, WatchMode::Recursive, false, "/w/worktrees/wt", false, true},
      {"worktree locked", {"worktrees"}, WatchMode::Recursive, false, "/w/worktrees/wt/locked", false, true},
      {"worktree index", {"worktrees"}, WatchMode::Recursive, false, "/w/worktrees/wt/index", false, false},
      {"bytes are no component", {}, WatchMode::Recursive, false, "/wx/a", false, false},
  };
  for (auto& c : cases) {
    Fixture f;
    f.route("/w", 1, c.mode).quiet = c.quiet;
    // A second route on the same folder: one route that wants the path is enough for a delivery.
    if (c.also_recursive) f.route("/w", 2);
    if (c.open) f.table->table.open.insert(c.path);
    f.router.handle(ev(c.path), f.t0);
    f.router.deliver_due(f.t0 + 1s);
    EXPECT_EQ(!f.got.empty(), c.delivered) << c.name;
  }
}

TEST(Router, ARenameAcrossTwoWatchedFoldersSplitsByFolder) {
  Fixture f;
  f.route("/a", 1);
  f.route("/b", 2);
  // One event carries both paths, and each goes only to the folder it lies in.
  Item move{Item::Kind::Event, watch::Event{K::ModifyName, {"/a/x", "/b/x"}, false}, {}};
  f.router.handle(move, f.t0);
  f.router.deliver_due(f.t0 + 1s);
  EXPECT_EQ(f.got, (std::vector{Watched::changed("/a", {"/a/x"}), Watched::changed("/b", {"/b/x"})}));
}

TEST(Router, HeldPathsAreSilentWhileWrittenAndTwoSecondsAfter) {
  Fixture f;
  f.route("/w", 1);
  // A hold set to true has no end yet, so it silences the path at any time. Once it is false, the
  // stored time starts the two seconds: 1500 ms is still silent, 2500 ms is not.
  f.table->table.held["/w/h"] = HoldState{true, {}};
  f.router.handle(ev("/w/h"), f.t0);
  // An empty router means the event was dropped on arrival and not merely held back until
  // delivery.
  EXPECT_TRUE(f.router.empty());
  f.table->table.held["/w/h"] = HoldState{false, f.t0};
  f.router.handle(ev("/w/h"), f.t0 + 1500ms);
  EXPECT_TRUE(f.router.empty());
  f.router.handle(ev("/w/h"), f.t0 + 2500ms);
  EXPECT_FALSE(f.router.empty());
}

TEST(Router, RescansAndDroppedKinds) {
  Fixture f;
  f.route("/w", 1);
  f.router.handle(ev("/w/a", K::ModifyMetadata), f.t0);
  f.router.handle(ev("/w/a", K::Access), f.t0);
  EXPECT_TRUE(f.router.empty());
  // The flag in the event asks for a rescan, of the named path or of everything when no path is
  // given. An event without paths, a rewatch and an error also lead to a full rescan. None of them
  // waits for a batch, so deliver_due is not called here.
  f.router.handle(Item{Item::Kind::Event, watch::Event{K::Other, {"/w/sub"}, true}, {}}, f.t0);
  f.router.handle(Item{Item::Kind::Event, watch::Event{K::Other, {}, true}, {}}, f.t0);
  f.router.handle(Item{Item::Kind::Event, watch::Event{K::Create, {}, false}, {}}, f.t0);
  f.router.handle(Item{Item::Kind::Rewatched, {}, {}}, f.t0);
  f.router.handle(Item{Item::Kind::Error, {}, "errno 28"}, f.t0);
  EXPECT_EQ(f.got, (std::vector{Watched::rescan(fs::path("/w/sub")), Watched::rescan(), Watched::rescan(),
                                Watched::rescan(), Watched::rescan()}));
}

TEST(RouterThread, EndsAfterDeliveringWhatWaitsAndFlagsAFullChannel) {
  auto table = std::make_shared<SharedTable>();
  table->table.keys["/w"][1] = Route{};
  auto channel = std::make_shared<Channel>(2);
  auto overflow = std::make_shared<std::atomic<bool>>(false);
  std::mutex m;
  std::vector<Watched> got;
  bool ended = false;
  std::condition_variable cv;
  // Its destructor reports the end. The callback holds a shared pointer to it, so the report comes
  // when the last copy of the callback is destroyed.
  struct Done {
    std::function<void()> f;
    explicit Done(std::function<void()> g) : f(std::move(g)) {}
    ~Done() { f(); }
  };
  auto done = std::make_shared<Done>([&] {
    std::lock_guard l(m);
    ended = true;
    cv.notify_all();
  });
  {
    Sender sender(channel);
    Router::Callback cb = [&m, &got, done](Watched w) {
      std::lock_guard l(m);
      got.push_back(std::move(w));
    };
    // The test gives up its own reference, otherwise the end would never be reported.
    done.reset();
    std::thread t([channel, overflow, table, cb = std::move(cb)]() mutable {
      run(channel, overflow, table, std::move(cb));
    });
    // The thread is not joined, so a loop that fails to end shows up as a timeout after 5 s
    // instead of a hanging test.
    t.detach();
    // The sender is destroyed at the end of this block, directly after the send. The loop has to
    // deliver the waiting event before it ends.
    send_or_flag(sender, *overflow, ev("/w/a"));
  }
  std::unique_lock l(m);
  ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return ended; }));
  EXPECT_EQ(got, std::vector{Watched::changed("/w", {"/w/a"})});

  Sender small(std::make_shared<Channel>(1));
  std::atomic<bool> flag{false};
  send_or_flag(small, flag, ev("/w/a"));
  EXPECT_FALSE(flag.load());
  // Nothing reads this channel, so its single place is taken and the second event sets the flag
  // instead of waiting.
  send_or_flag(small, flag, ev("/w/b"));
  EXPECT_TRUE(flag.load());
}

}  // namespace
}  // namespace brelk::watcher
