// Spec paths on one fixture tree: what a path classifies as, the claim checks of task lists, and
// the home a chosen folder shows.
#include "daemon/specs/paths.hpp"

#include <gtest/gtest.h>

#include "daemon/specs/tests/tree.hpp"

namespace brelk::specs::paths {
namespace {

// GoogleTest builds a new fixture for each test, so a test may add files to its tree, as the claim
// test does, without changing what the others see.
struct Paths : ::testing::Test {
  test::Tree t;
  fs::path data;
  void SetUp() override {
    // This folder goes to classify and check_path as an argument. A task list inside it classifies
    // as nothing and checks as Outside, even though the file exists.
    data = t.dir("data");
    t.put("repo/openspec/changes/add-x/tasks.md", "- [ ] 1.1 one\n");
    t.put("repo/openspec/changes/add-x/proposal.md", "# x\n");
    // These four files probe the depth rule for spec.md under specs: one level down and three
    // levels down count, while four levels down and directly in specs do not.
    t.put("repo/openspec/changes/add-x/specs/auth/spec.md");
    t.put("repo/openspec/changes/add-x/specs/a/b/c/spec.md");
    t.put("repo/openspec/changes/add-x/specs/a/b/c/d/spec.md");
    t.put("repo/openspec/changes/add-x/specs/spec.md");
    t.put("repo/openspec/changes/add-x/notes.txt");
    // No live folder old-y is made, so the archive entry and the path the change would have had
    // while live must both lead to the same spec.
    t.put("repo/openspec/changes/archive/2024-01-02-old-y/tasks.md", "- [x] 1.1 done\n");
    t.put("repo/openspec-initiative/changes/big/tasks.md");
    t.put("repo/openspec/changes/tasks.md");
    t.put("repo/notes/tasks.md", "- [ ] a\n");
    t.put("repo/openspec/changes/add-x/a/b/c/d/e/f/g/tasks.md");
    t.put("repo/.git/tasks.md");
    t.put("data/tasks.md");
    t.dir("elsewhere/notes");
    t.put("elsewhere/notes/tasks.md");
    // The link's target holds a real task list, so a refusal of repo/linked comes from the link
    // itself and not from a missing file.
    t.link("repo/linked", t / "elsewhere/notes");
  }
  std::string p(const std::string& rel) const { return (t / rel).string(); }
};

// Equality covers both the format and the path. A file inside a change yields the change folder,
// while a plain list yields the tasks.md file, even when the path given was its folder.
TEST_F(Paths, ClassifyFindsTheSpecAPathBelongsTo) {
  struct Case {
    std::string path;
    std::optional<Spec> want;
  };
  const auto change = t / "repo/openspec/changes/add-x";
  // The archive entry maps to a live path with the date taken off: 2024-01-02-old-y becomes
  // changes/old-y. The name "never" has neither a live folder nor an archive entry, so it gives
  // nothing. A relative path gives nothing either, because classify has no candidates to resolve
  // it against.
  const std::vector<Case> cases = {
      {p("repo/openspec/changes/add-x/tasks.md"), Spec{SpecFormat::openspec, change}},
      {p("repo/openspec/changes/add-x/proposal.md"), Spec{SpecFormat::openspec, change}},
      {p("repo/openspec/changes/add-x"), Spec{SpecFormat::openspec, change}},
      {p("repo/openspec/changes/add-x/specs/auth/spec.md"), Spec{SpecFormat::openspec, change}},
      {p("repo/openspec/changes/add-x/specs/a/b/c/spec.md"), Spec{SpecFormat::openspec, change}},
      {p("repo/openspec/changes/add-x/specs/a/b/c/d/spec.md"), std::nullopt},  // four levels below
      {p("repo/openspec/changes/add-x/specs/spec.md"), std::nullopt},          // directly in specs
      {p("repo/openspec/changes/add-x/notes.txt"), std::nullopt},
      {p("repo/openspec/changes/archive/2024-01-02-old-y"),
       Spec{SpecFormat::openspec, t / "repo/openspec/changes/old-y"}},
      {p("repo/openspec/changes/old-y"), Spec{SpecFormat::openspec, t / "repo/openspec/changes/old-y"}},
      {p("repo/openspec/changes/never"), std::nullopt},
      {p("repo/openspec-initiative/changes/big/tasks.md"),
       Spec{SpecFormat::initiative, t / "repo/openspec-initiative/changes/big"}},
      {p("repo/notes/tasks.md"), Spec{SpecFormat::plain, t / "repo/notes/tasks.md"}},
      {p("repo/notes"), Spec{SpecFormat::plain, t / "repo/notes/tasks.md"}},
      {p("repo/openspec/changes/tasks.md"), std::nullopt},  // a task list directly under changes
      {p("repo/linked"), std::nullopt},
      {p("repo/./notes//tasks.md"), Spec{SpecFormat::plain, t / "repo/notes/tasks.md"}},
      {p("data/tasks.md"), std::nullopt},
      {"notes/tasks.md", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(classify(c.path, data), c.want);
  }
}

// The last argument of check_path is true here. In this mode several existing candidates are an
// ambiguity to report, and an archived list is refused although classify accepts its folder.
TEST_F(Paths, ClaimModeWantsALiveTaskList) {
  // A second change with the same relative path lets one relative text match two existing files.
  t.put("other/openspec/changes/add-x/tasks.md", "- [ ] 1.1 one\n");
  struct Case {
    std::string text;
    std::vector<fs::path> candidates;
    Checked want;
  };
  // Absolute texts come with no candidates and are checked as they stand. Relative texts are
  // judged by their candidates: of repo/notes and none/notes only the first exists, so the result
  // is Found and not Several. When no candidate exists, NothingFound lists the paths that were
  // tried.
  const std::vector<Case> cases = {
      {p("repo/.git/tasks.md"), {}, checked::Outside{}},
      {p("data/tasks.md"), {}, checked::Outside{}},
      {p("repo/linked/tasks.md"), {}, checked::Link{}},
      {p("repo/notes"), {}, checked::Folder{}},
      {p("repo/notes") + "/", {}, checked::Folder{}},
      {p("repo/openspec/changes/add-x/proposal.md"), {}, checked::NotTaskList{}},
      {p("repo/missing/tasks.md"), {}, checked::NothingFound{{p("repo/missing/tasks.md")}}},
      {p("repo/openspec/changes/archive/2024-01-02-old-y/tasks.md"), {}, checked::Archived{}},
      {p("repo/openspec/changes/add-x/tasks.md"), {},
       checked::Found{Spec{SpecFormat::openspec, t / "repo/openspec/changes/add-x"}}},
      // Seven levels below its change, a task list is a plain one.
      {p("repo/openspec/changes/add-x/a/b/c/d/e/f/g/tasks.md"), {},
       checked::Found{Spec{SpecFormat::plain, t / "repo/openspec/changes/add-x/a/b/c/d/e/f/g/tasks.md"}}},
      {"notes/tasks.md", {t / "repo/notes/tasks.md", t / "elsewhere/notes/tasks.md"},
       checked::Several{{p("repo/notes/tasks.md"), p("elsewhere/notes/tasks.md")}}},
      // Two changes' task lists: the files are named, not their change folders.
      {"openspec/changes/add-x/tasks.md",
       {t / "repo/openspec/changes/add-x/tasks.md", t / "other/openspec/changes/add-x/tasks.md"},
       checked::Several{{p("repo/openspec/changes/add-x/tasks.md"), p("other/openspec/changes/add-x/tasks.md")}}},
      {"notes/tasks.md", {t / "repo/notes/tasks.md", t / "none/notes/tasks.md"},
       checked::Found{Spec{SpecFormat::plain, t / "repo/notes/tasks.md"}}},
      {"x/tasks.md", {t / "none/x/tasks.md"}, checked::NothingFound{{p("none/x/tasks.md")}}},
      {"tasks.md", {data / "tasks.md"}, checked::Outside{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(check_path(c.text, c.candidates, data, true), c.want);
  }
}

// With false as the last argument, the order of candidates matters: an existing first one wins
// alone.
TEST_F(Paths, ToolModePrefersTheFirstFolder) {
  const auto first = t / "repo/notes/tasks.md";
  const auto second = t / "elsewhere/notes/tasks.md";
  // Both files exist, yet the second is not reported, where claim mode answers Several for the
  // same pair of files.
  EXPECT_EQ(check_path("notes/tasks.md", {first, second}, data, false),
            Checked(checked::Found{Spec{SpecFormat::plain, first}}));
  // The first candidate is missing, so nothing is preferred, and the two that exist are reported
  // without the missing one.
  EXPECT_EQ(check_path("notes/tasks.md", {t / "none/notes/tasks.md", first, second}, data, false),
            Checked(checked::Several{{p("repo/notes/tasks.md"), p("elsewhere/notes/tasks.md")}}));
  // A file that exists but belongs to no spec gives NoSpec, which stays distinct from the
  // NothingFound of a missing file below.
  EXPECT_EQ(check_path(p("repo/openspec/changes/add-x/notes.txt"), {}, data, false), Checked(checked::NoSpec{}));
  EXPECT_EQ(check_path("n/x.md", {t / "n/x.md"}, data, false), Checked(checked::NothingFound{{p("n/x.md")}}));
}

TEST_F(Paths, ChosenHomes) {
  auto plain = chosen_home(t / "repo");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->folder, t / "repo");
  // Only the presence of entries is checked for the whole repository; the exact list and its order
  // are tested with home_entries.
  ASSERT_FALSE(plain->entries.empty());

  // A folder inside a change leads up to the repository, but shows just the change it lies in and
  // not the repository's other entries.
  auto change = chosen_home(t / "repo/openspec/changes/add-x/specs");
  ASSERT_TRUE(change);
  EXPECT_EQ(change->folder, t / "repo");
  ASSERT_EQ(change->entries.size(), 1u);
  EXPECT_EQ(change->entries[0].name, "add-x");

  // An archive entry shows the change it was, counted from the archived task list.
  auto archived = chosen_home(t / "repo/openspec/changes/archive/2024-01-02-old-y");
  ASSERT_TRUE(archived);
  EXPECT_EQ(archived->folder, t / "repo");
  ASSERT_EQ(archived->entries.size(), 1u);
  EXPECT_EQ(archived->entries[0].name, "old-y");
  // The first number counts ticked tasks and the second counts all of them, so the single "[x]"
  // line gives one of one.
  EXPECT_EQ(archived->entries[0].counts, (Counts{1, 1}));

  // The changes folder names no single change, so it yields no home, although the repository above
  // it and a change below it both do.
  EXPECT_FALSE(chosen_home(t / "repo/openspec/changes"));
}

}  // namespace
}  // namespace brelk::specs::paths
