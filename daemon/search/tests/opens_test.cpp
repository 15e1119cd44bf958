// The open searches of the hub on a made-up clock: replacing, finishing with an old serial,
// deadlines per kind, a connection leaving.
#include "daemon/search/opens.hpp"

#include <gtest/gtest.h>

namespace brelk::search {
namespace {

using namespace std::chrono_literals;

TEST(Opens, ReplaceCancelsTheOldSearchAndIgnoresItsSerial) {
  Opens opens;
  const auto t0 = OpenClock::time_point{} + 1h;
  auto first = opens.open(7, Kind::files, 100, t0, std::any(std::string("first")));
  EXPECT_EQ(first.serial, 1u);
  EXPECT_FALSE(first.replaced);
  auto second = opens.open(7, Kind::files, 101, t0, std::any(std::string("second")));
  EXPECT_EQ(second.serial, 2u);
  ASSERT_TRUE(second.replaced);
  EXPECT_EQ(second.replaced->re, 100u);
  EXPECT_EQ(std::any_cast<std::string>(second.replaced->payload), "first");
  EXPECT_NE(first.token->load(), 0u);  // its workers stop
  EXPECT_EQ(second.token->load(), 0u);
  // A late result of the first search finds nothing and changes nothing.
  EXPECT_FALSE(opens.locate(1));
  EXPECT_FALSE(opens.finish(7, Kind::files, 1));
  EXPECT_EQ(opens.entry(7, Kind::files, 1), nullptr);
  ASSERT_NE(opens.entry(7, Kind::files, 2), nullptr);
  // Other kinds and connections run beside it.
  auto terminals = opens.open(7, Kind::terminals, 102, t0, {});
  EXPECT_FALSE(terminals.replaced);
  EXPECT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens.locate(3), (std::optional<std::pair<std::uint64_t, Kind>>{{7, Kind::terminals}}));
  auto done = opens.finish(7, Kind::files, 2);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->re, 101u);
  EXPECT_NE(second.token->load(), 0u);
  EXPECT_EQ(opens.size(), 1u);
}

TEST(Opens, DeadlinesPerKind) {
  Opens opens;
  const auto t0 = OpenClock::time_point{} + 1h;
  EXPECT_FALSE(opens.wait(t0));  // nothing open: the hub waits only for its other timers
  auto files = opens.open(1, Kind::files, 10, t0, {});
  auto symbols = opens.open(2, Kind::symbols, 11, t0, {});
  EXPECT_EQ(opens.wait(t0), OpenClock::duration(1500ms));
  EXPECT_TRUE(opens.expired(t0 + 1499ms).empty());
  auto first = opens.expired(t0 + 1500ms);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].conn, 2u);
  EXPECT_EQ(first[0].kind, Kind::symbols);
  EXPECT_NE(symbols.token->load(), 0u);
  EXPECT_EQ(opens.wait(t0 + 1500ms), OpenClock::duration(2500ms));
  EXPECT_EQ(opens.wait(t0 + 5s), OpenClock::duration::zero());
  auto second = opens.expired(t0 + 4s);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].entry.re, 10u);
  EXPECT_NE(files.token->load(), 0u);
  EXPECT_FALSE(opens.wait(t0 + 4s));
}

TEST(Opens, LeftDropsEveryKindOfTheConnectionOnly) {
  Opens opens;
  const auto t0 = OpenClock::time_point{} + 1h;
  auto a = opens.open(3, Kind::files, 1, t0, {});
  auto b = opens.open(3, Kind::symbols, 2, t0, {});
  auto c = opens.open(4, Kind::files, 3, t0, {});
  opens.left(3);
  EXPECT_NE(a.token->load(), 0u);
  EXPECT_NE(b.token->load(), 0u);
  EXPECT_EQ(c.token->load(), 0u);
  EXPECT_EQ(opens.size(), 1u);
  EXPECT_TRUE(opens.entry(4, Kind::files, c.serial));
  EXPECT_FALSE(opens.cancel(3, Kind::files));
}

}  // namespace
}  // namespace brelk::search
