// The hub's specs rules: admitted read numbers, sheet life and the per-owner bound, end states,
// HEAD moves and line-only differences; pointer worlds and leaf reads on real trees and a real
// repository.
#include "daemon/specs/sheets.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "daemon/specs/pointers.hpp"
#include "daemon/specs/tests/tree.hpp"

namespace brelk::specs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Tree;

// Read numbers are kept per owner and may repeat but not fall: after 7, a 6 is refused and another
// 7 passes. Owner 2 has a count of its own, so its first number may be 0. The last check shows
// that the refused 6 did not lower the stored 7.
TEST(Specs, Admit) {
  Specs s;
  EXPECT_TRUE(s.admit(1, 5));
  EXPECT_TRUE(s.admit(1, 7));
  EXPECT_FALSE(s.admit(1, 6));
  EXPECT_TRUE(s.admit(1, 7));
  EXPECT_TRUE(s.admit(2, 0));
  EXPECT_EQ(s.admitted.at(1), 7u);
}

TEST(Specs, SheetLifeAndOwnerBound) {
  Specs s;
  // Times are passed in, so the test moves the clock by adding to t0 and never waits.
  const auto t0 = SpecClock::time_point{} + 10'000s;
  s.remember("a", Sheet{1, t0, 0, {}}, t0);
  // A sheet lives for less than 600 s: it is still there at 599.999 s and gone at exactly 600 s.
  EXPECT_TRUE(s.sheet("a", t0 + 599s + 999ms));
  EXPECT_FALSE(s.sheet("a", t0 + 600s));
  EXPECT_FALSE(s.sheet_mut("missing", t0));

  // With "a" these make four sheets of owner 1, which is as many as one owner may keep.
  for (const char* name : {"b", "c", "d"}) s.remember(name, Sheet{1, t0, 0, {}}, t0);
  // A sheet of owner 2 does not count towards owner 1's bound, and it keeps its place in the order
  // when "a" is dropped.
  s.remember("other", Sheet{2, t0, 0, {}}, t0);
  s.remember("e", Sheet{1, t0 + 1s, 0, {}}, t0 + 1s);  // the fifth of owner 1 drops its oldest
  EXPECT_EQ(s.order, (std::vector<std::string>{"b", "c", "d", "other", "e"}));
  EXPECT_FALSE(s.sheets.contains("a"));

  s.remember("c", Sheet{1, t0 + 2s, 0, {}}, t0 + 2s);  // a name made again moves to the end, once
  EXPECT_EQ(s.order, (std::vector<std::string>{"b", "d", "other", "e", "c"}));
  EXPECT_EQ(s.sheets.size(), 5u);

  // At t0 + 600 s the sheets "b", "d" and "other", made at t0, are exactly 600 s old and go. "e"
  // is 599 s old and "c", made again at t0 + 2 s, is 598 s old, so both stay.
  s.remember("late", Sheet{3, t0 + 600s, 0, {}}, t0 + 600s);  // the old ones expire first
  EXPECT_EQ(s.order, (std::vector<std::string>{"e", "c", "late"}));
  EXPECT_EQ(s.sheets.size(), 3u);
}

TEST(Cached, End) {
  // Builds a Cached from just the three things these cases vary: the place, the cause of a failed
  // read and the elsewhere flag.
  auto with = [](Place p, std::optional<std::string> cause = {}, bool elsewhere = false) {
    Cached c;
    c.read.place = std::move(p);
    c.read.cause = std::move(cause);
    c.elsewhere = elsewhere;
    return c;
  };
  EXPECT_EQ(with(place::Live{"/x"}).end(false).text(), "open");
  // The argument of end() turns a live spec from open to done. The archived and elsewhere cases
  // below pass true as well and keep their own words.
  EXPECT_EQ(with(place::Live{"/x"}).end(true).text(), "done");
  EXPECT_EQ(with(place::Archived{"2024-05-02", "/a"}).end(true).text(), "archived:2024-05-02");
  // An absent place with a cause means the file could not be read, which is no proof that it went,
  // so the state stays open. Without a cause the same place is missing.
  EXPECT_EQ(with(place::Absent{}, "Brelk cannot read the file.").end(false).text(), "open");
  EXPECT_EQ(with(place::Absent{}).end(false).text(), "missing");
  // The elsewhere flag wins over both the live place and the true argument.
  EXPECT_EQ(with(place::Live{"/x"}, {}, true).end(true).text(), "elsewhere");
}

TEST(HeadMoved, Cases) {
  auto branch = [](std::string n) { return git::Head{false, std::move(n), "abcdef1", false}; };
  auto unborn = [](std::string n) { return git::Head{false, std::move(n), std::nullopt, true}; };
  auto detached = [](std::string id) { return git::Head{true, "", std::move(id), false}; };
  using H = std::optional<git::Head>;
  // A move needs a head on both sides, so a row with an empty one is false. Branches are compared
  // by name: the first commit on an unborn "main" gives it an id but is no move. Detached heads
  // are compared by id, and going from a branch to a detached head is a move.
  const std::vector<std::tuple<H, H, bool>> cases = {
      {branch("main"), branch("feature"), true},  {branch("main"), H{}, false},
      {H{}, branch("main"), false},               {detached("1234567"), detached("1234567"), false},
      {detached("1234567"), detached("7654321"), true}, {unborn("main"), branch("main"), false},
      {branch("main"), detached("1234567"), true},
  };
  for (const auto& [a, b, moved] : cases) EXPECT_EQ(head_moved(a, b), moved);
}

TEST(SameLines, OnlyLineNumbersDiffer) {
  const auto a = plans::parse("- [ ] 1 One\n- [x] 2 Two\n").tasks;
  // The two blank lines put each task two lines lower and change nothing else.
  const auto shifted = plans::parse("\n\n- [ ] 1 One\n- [x] 2 Two\n").tasks;
  const auto changed = plans::parse("- [ ] 1 One\n- [ ] 2 Two\n").tasks;
  EXPECT_TRUE(same_lines(a, shifted));
  EXPECT_FALSE(same_lines(a, changed));
  // A list against an empty one differs by length alone, while two empty lists are the same.
  EXPECT_FALSE(same_lines(a, {}));
  EXPECT_TRUE(same_lines({}, {}));
}

TEST(Pointers, WorldScopeAndBaseName) {
  // The pairs are a name and a key. "web" with "k1" stands twice on purpose, to show where doubles
  // count and where they do not.
  World w{{{"web", "k1"}, {"api", "k2"}, {"web", "k1"}, {"docs", "k1"}}};
  // With a key the name is not looked at: both "web" homes and "docs" have "k1", which makes
  // three.
  EXPECT_EQ(w.scope(std::string("k1"), "ignored").size(), 3u);
  // Without a key the name decides, and the two equal "web" homes come back as one, the first.
  ASSERT_EQ(w.scope(std::nullopt, "web").size(), 1u);
  // The result points into w.homes, so it is of use only while that vector stays unchanged.
  EXPECT_EQ(w.scope(std::nullopt, "web")[0], &w.homes[0]);
  EXPECT_TRUE(w.scope(std::nullopt, "none").empty());
  // A key that no home has gives nothing; there is no fall back to the name, although "web"
  // exists.
  EXPECT_TRUE(w.scope(std::string("k9"), "web").empty());

  // A slash at the end and a last ".git" part are passed over. The root and a name that is not
  // UTF-8 give an empty name.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"/p/web", "web"}, {"/p/web/", "web"}, {"/p/web/.git", "web"}, {"/", ""}, {"/p/\xff", ""}};
  for (const auto& [path, want] : names) EXPECT_EQ(pointers::base_name(path), want) << path;
  // The counts are done and total. The "[-]" task is in neither, so three lines give 1 of 2.
  EXPECT_EQ(pointers::counts_of(plans::parse("- [x] a\n- [ ] b\n- [-] c\n").tasks), (Counts{1, 2}));
  // No tasks give no counts at all, which keeps an empty list apart from 0 of 0.
  EXPECT_EQ(pointers::counts_of({}), std::nullopt);
}

TEST(Pointers, ReadLeafAcrossHomes) {
  using pointers::Leaf;
  Tree t;
  t.put("one/openspec/changes/archive/2024-01-01-x/tasks.md", "- [x] a\n");
  t.put("two/openspec/changes/x/tasks.md", "- [x] a\n- [ ] b\n");
  t.dir("three");
  const std::vector<fs::path> homes = {t / "one", t / "two"};
  // A live change wins over an archived one even when the archive is in an earlier home: the
  // counts 1 of 2 come from "two", not the 1 of 1 in "one".
  EXPECT_EQ(pointers::read_leaf(homes, true, SpecFormat::openspec, "x"), (Leaf{Counts{1, 2}, Leaf::kUnknown, Leaf::kLive}));
  // With no live change the archived folder answers. It is found by "x" although its name has the
  // date in front.
  EXPECT_EQ(pointers::read_leaf({t / "one", t / "three"}, true, SpecFormat::openspec, "x"),
            (Leaf{Counts{1, 1}, Leaf::kUnknown, Leaf::kArchived}));
  EXPECT_EQ(pointers::read_leaf({t / "three"}, true, SpecFormat::openspec, "x"), (Leaf{std::nullopt, Leaf::kUnknown, Leaf::kMissing}));
  // One home that is not there voids the whole answer, even with the live change in "two". A
  // caller can thus tell "missing" from "could not look everywhere".
  EXPECT_EQ(pointers::read_leaf({t / "missing", t / "two"}, true, SpecFormat::openspec, "x"), std::nullopt);
  EXPECT_EQ(pointers::read_leaf(homes, true, SpecFormat::plain, "x"), std::nullopt);
  // Not asked git: unknown; asked, but not a repository: unknown too.
  EXPECT_EQ(pointers::read_leaf(homes, false, SpecFormat::openspec, "x")->on_default, Leaf::kUnknown);
}

TEST(Pointers, ReadLeafAsksTheDefaultBranch) {
  using pointers::Leaf;
  Tree t;
  t.put("repo/openspec/changes/x/tasks.md", "- [ ] a\n");
  t.put("repo/openspec/changes/y/tasks.md", "- [ ] a\n");
  // The identity is given on the command line so that the commit does not need one in the user's
  // git configuration. The quotes keep the path one word for the shell.
  const std::string git = "git -C '" + (t / "repo").string() + "' -c user.name=t -c user.email=t@t ";
  // Only x is added and committed, while y stays an untracked file in the same work tree. The
  // steps are joined with "&&", so a failure in any of them makes the result non-zero and stops
  // the test.
  ASSERT_EQ(std::system((git + "init -q -b main && " + git + "add openspec/changes/x && " + git + "commit -qm x").c_str()), 0);
  EXPECT_EQ(pointers::read_leaf({t / "repo"}, false, SpecFormat::openspec, "x")->on_default, Leaf::kYes);
  EXPECT_EQ(pointers::read_leaf({t / "repo"}, false, SpecFormat::openspec, "y")->on_default, Leaf::kNo);
}

}  // namespace
}  // namespace brelk::specs
