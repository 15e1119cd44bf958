#include "daemon/specs/due.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace brelk::specs {
namespace {

using namespace std::chrono_literals;
const DueClock::time_point T0 = DueClock::time_point{} + 1000s;

// Steps a fake clock in 10 ms ticks until the link is taken; the moment it was, from T0.
DueClock::duration taken_after(Due& due, std::int64_t link, DueClock::time_point from,
                               DueClock::duration limit = 5s) {
  for (auto now = from; now <= from + limit; now += 10ms) {
    auto ready = due.take_ready(now);
    if (std::find(ready.begin(), ready.end(), link) != ready.end()) return now - T0;
  }
  return DueClock::duration::max();
}

TEST(Due, QuietTimeAndLongestDelay) {
  Due due;
  due.mark(1, T0);
  EXPECT_EQ(due.wait(T0), std::optional<DueClock::duration>(250ms));
  EXPECT_TRUE(due.take_ready(T0 + 240ms).empty());
  EXPECT_EQ(taken_after(due, 1, T0), 250ms);
  EXPECT_FALSE(due.wait(T0 + 1s));  // no marks left

  // A change every 100 ms: never quiet for 250 ms, so the first change's second decides.
  Due busy;
  for (auto at = T0; at < T0 + 3s; at += 100ms) {
    busy.mark(2, at);
    auto ready = busy.take_ready(at);
    if (!ready.empty()) {
      EXPECT_EQ(at - T0, 1s);
      return;
    }
  }
  FAIL() << "a burst delayed its reread past one second";
}

TEST(Due, AtMostFourReadsPerSecond) {
  Due due;
  // Four rereads within 600 ms (mark_now makes each ready at once).
  for (auto at : {0ms, 200ms, 400ms, 600ms}) {
    due.mark_now(7, T0 + at);
    EXPECT_EQ(due.take_ready(T0 + at), std::vector<std::int64_t>{7}) << at.count();
  }
  due.mark_now(7, T0 + 650ms);
  EXPECT_EQ(due.wait(T0 + 650ms), std::optional<DueClock::duration>(350ms));
  EXPECT_TRUE(due.take_ready(T0 + 990ms).empty());
  EXPECT_EQ(due.take_ready(T0 + 1s), std::vector<std::int64_t>{7});
  // Other links are not held back by this one's rate.
  due.mark_now(8, T0 + 1s);
  EXPECT_EQ(due.take_ready(T0 + 1s), std::vector<std::int64_t>{8});
}

TEST(Due, MarkNowRestoreTakeAndForget) {
  Due due;
  due.mark(1, T0);
  due.mark_now(1, T0 + 5s);  // the old first is gone: ready at once, not from T0's burst
  EXPECT_EQ(due.take_mark(1), (Mark{T0 + 4s, T0 + 5s - 250ms}));
  EXPECT_FALSE(due.take_mark(1));

  // A claim takes the mark for its own read and puts it back; a newer mark wins.
  due.mark(2, T0);
  auto taken = due.take_mark(2);
  ASSERT_TRUE(taken);
  due.mark(2, T0 + 2s);
  due.restore_mark(2, *taken);
  EXPECT_EQ(due.take_mark(2), (Mark{T0 + 2s, T0 + 2s}));
  due.restore_mark(2, *taken);
  EXPECT_EQ(due.take_mark(2), taken);

  // forget drops the rate history too: a link read four times is ready at once afterwards.
  for (auto at : {0ms, 10ms, 20ms, 30ms}) {
    due.mark_now(3, T0 + at);
    due.take_ready(T0 + at);
  }
  due.forget(3);
  due.mark_now(3, T0 + 40ms);
  EXPECT_EQ(due.take_ready(T0 + 40ms), std::vector<std::int64_t>{3});

  EXPECT_EQ(due.wait(T0), std::nullopt);
  due.mark_now(4, T0);
  EXPECT_EQ(due.wait(T0), std::optional<DueClock::duration>(0ms));
}

TEST(DuePaths, ChangesTopAndIndexPaths) {
  EXPECT_EQ(changes_top("openspec/changes/x"), std::optional<std::string_view>("openspec"));
  EXPECT_EQ(changes_top("openspec-initiative/changes/x"), std::optional<std::string_view>("openspec-initiative"));
  EXPECT_EQ(changes_top("openspec/changes"), std::nullopt);
  EXPECT_EQ(changes_top("sub/openspec/changes/x"), std::nullopt);
  EXPECT_EQ(changes_top("tasks.md"), std::nullopt);

  for (auto p : {".git/index", ".git/index.lock", "index.lock", "index", ".git/index.lock/", "a/b/index"})
    EXPECT_TRUE(is_index_path(p)) << p;
  for (auto p : {"", ".git/indexes", "index.md", ".git/index.lock.x", "index/x"})
    EXPECT_FALSE(is_index_path(p)) << p;
}

TEST(DuePaths, HeldPaths) {
  using V = std::vector<std::string>;
  EXPECT_EQ(held_paths("openspec/changes/add-x/"),
            (V{"openspec/changes/add-x", "openspec/changes", "openspec", "openspec/changes/archive"}));
  EXPECT_EQ(held_paths("openspec-initiative/changes/i"),
            (V{"openspec-initiative/changes/i", "openspec-initiative/changes", "openspec-initiative",
               "openspec-initiative/changes/archive"}));
  EXPECT_EQ(held_paths("notes/plan/tasks.md"), (V{"notes/plan/tasks.md", "notes/plan", "notes"}));
  EXPECT_EQ(held_paths("tasks.md"), (V{"tasks.md"}));
  EXPECT_EQ(held_paths("///"), V{});
}

TEST(DuePaths, IsDue) {
  struct Case {
    const char* spec;
    const char* changed;
    bool due;
  };
  const Case cases[] = {
      {"openspec/changes/add-x", ".git/index.lock", true},
      {"openspec/changes/add-x", ".git/index", true},
      {"openspec/changes/add-x", "", true},  // the whole root
      {"openspec/changes/add-x", "openspec/changes/add-x/", true},
      {"openspec/changes/add-x/", "openspec/changes/add-x/tasks.md", true},
      {"openspec/changes/add-x", "openspec/changes/add-x/specs/a/spec.md", true},
      {"openspec/changes/add-x", "openspec", true},  // a parent moved or went
      {"openspec/changes/add-x", "openspec/changes", true},
      {"openspec/changes/add-x", "openspec/changes/add-xy", false},
      {"openspec/changes/add-x", "openspec/changes/add", false},
      {"openspec/changes/add-x", "openspec/changes/other/tasks.md", false},
      {"openspec/changes/add-x", "openspec/changes/archive/2024-01-02-add-x", true},
      {"openspec/changes/add-x", "openspec/changes/archive/2024-01-02-add-x/tasks.md", true},
      {"openspec/changes/add-x", "openspec/changes/archive/add-x", false},
      {"openspec/changes/add-x", "openspec/changes/archive/-add-x", false},
      {"openspec/changes/add-x", "openspec/changes/archive/2024-01-02-add-xy", false},
      {"openspec/changes/add-x", "openspec-initiative/changes/archive/2024-01-02-add-x", false},
      {"openspec-initiative/changes/i", "openspec-initiative/changes/archive/d-i", true},
      {"tasks.md", "tasks.md", true},
      {"tasks.md", "tasks.mdx", false},
      {"notes/tasks.md", "notes", true},
      {"notes/tasks.md", "other/tasks.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_due(c.spec, c.changed), c.due) << c.spec << " / " << c.changed;
}

}  // namespace
}  // namespace brelk::specs
