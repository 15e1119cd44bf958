// The scrollback side of terminals.search: the collector's distinct recent hits and count, the
// bound on hits older than the scrollback keeps, and a real scrollback read back through the
// terminal output reader (its first partial line skipped when the oldest bytes went).
#include "daemon/search/terminals_search.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "terminal/scrollback.hpp"

namespace brelk::daemon::search_hub {
namespace {

namespace fs = std::filesystem;

search::Pattern pattern(const std::string& q) { return *search::Pattern::compile(q, false, false, false); }

std::vector<std::string> texts(const Collect& c) {
  std::vector<std::string> out;
  for (const auto& h : c.recent) out.push_back(h.text);
  return out;
}

TEST(TerminalCollect, RepeatedLinesCountOnceAtTheirNewestLine) {
  const auto p = pattern("make");
  Collect c{&p};
  c.line(0, "make all");
  c.line(10, "nothing here");
  c.line(20, "make test");
  c.line(30, "make all");
  EXPECT_EQ(c.count, 2u);
  EXPECT_EQ(texts(c), (std::vector<std::string>{"make test", "make all"}));
  EXPECT_EQ(c.recent.back().offset, 30u);
  EXPECT_EQ(c.recent.back().line, 4u);
  EXPECT_EQ(c.recent.back().ranges, (std::vector<search::Range>{{0, 4}}));

  Collect many{&p};
  for (int i = 0; i < 80; ++i) many.line(static_cast<std::uint64_t>(i) * 10, "make " + std::to_string(i));
  EXPECT_EQ(many.count, 80u);
  ASSERT_EQ(many.recent.size(), kRecentPerTerminal);
  EXPECT_EQ(many.recent.front().text, "make 30");
  EXPECT_EQ(many.recent.back().text, "make 79");
}

TEST(TerminalCollect, LiveHitsDropWhatTheScrollbackNoLongerHolds) {
  std::vector<search::TerminalHit> hits{{300, 3, "c", 0, {}}, {200, 2, "b", 0, {}}, {100, 1, "a", 0, {}}};
  EXPECT_EQ(live_hits(hits, 150).size(), 2u);
  EXPECT_EQ(live_hits(hits, 0).size(), 3u);
  EXPECT_TRUE(live_hits(hits, std::nullopt).empty());
}

TEST(TerminalCollect, AScrollbackReadBackIntoLines) {
  char tmpl[] = "/tmp/brelk-tsearch-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  {
    // Segments of 24 bytes, two kept: the view starts at 24, inside "last", so the tail of that
    // line ("ast match") is not searched and "first match" is gone.
    terminal::Scrollback sb(dir, "0123456789abcdef0123456789abcdef", terminal::Fault{}, 24);
    ASSERT_TRUE(sb.append(0, "first match\r\nabc\r\n\x1b[31mlast\x1b[0m match\r\ntail match\r\n"));
    auto whole = sb.replay(std::nullopt, sb.end());
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->from, 24u);
    const auto p = pattern("match");
    Collect c{&p};
    ASSERT_TRUE(read_view(*whole, c, [] { return false; }));
    EXPECT_EQ(texts(c), (std::vector<std::string>{"tail match"}));
    EXPECT_EQ(c.recent.front().offset, 39u);
    EXPECT_EQ(c.recent.front().line, 1u);
    EXPECT_EQ(c.count, 1u);
    // A stop before the first piece gives no result.
    auto again = sb.replay(std::nullopt, sb.end());
    Collect stopped{&p};
    EXPECT_FALSE(read_view(*again, stopped, [] { return true; }));
    EXPECT_TRUE(stopped.recent.empty());
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brelk::daemon::search_hub
