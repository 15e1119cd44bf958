// The spec context of files in real spec trees: contracts with their budget, deltas, prose
// targets, and containment after the path is made canonical.
#include "daemon/specs/context.hpp"

#include <gtest/gtest.h>

#include "daemon/specs/tests/tree.hpp"

namespace brelk::specs {
namespace {

using test::Tree;
namespace sc = spec_context;

// Each test lays out spec files in a Tree, asks for the context of one path and checks which
// alternative of the reply's variant comes back. This helper passes the tree root as both second
// and third argument, so containment holds; the one test of that rule calls context_of_file itself
// with a narrower third argument. The last test runs the path helpers on plain strings, without a
// tree.
SpecContextReply context(const Tree& t, const std::string& rel) {
  return context::context_of_file(t / rel, t.root, t.root);
}

TEST(Context, KindsByPlace) {
  Tree t;
  t.put("openspec/specs/auth/spec.md", "main auth");
  t.put("openspec/specs/auth/tokens/spec.md", "tokens");
  t.put("openspec/specs/spec.md", "top");
  t.put("openspec/changes/add-login/specs/auth/spec.md", "delta");
  t.put("openspec/changes/archive/2024-01-05-add-login/specs/auth/spec.md", "old delta");
  t.put("openspec/changes/add-login/specs/nomain/spec.md", "delta without main");
  t.put("openspec-initiative/changes/q3/specs/auth/spec.md", "not a delta");
  t.put("openspec/changes/add-login/notes.md", "other");

  const auto main = context(t, "openspec/specs/auth/spec.md");
  auto contract = std::get_if<sc::Contract>(&main.value);
  ASSERT_TRUE(contract);
  EXPECT_EQ(contract->capability, "auth");
  ASSERT_EQ(contract->history.size(), 1u);
  EXPECT_EQ(contract->history[0], (HistoryLanding{"2024-01-05", "add-login",
                                                  "openspec/changes/archive/2024-01-05-add-login/specs/auth/spec.md", "old delta"}));
  // Only the live delta of auth counts: the nomain delta in the same change belongs to another
  // capability, and the openspec-initiative file is no delta.
  ASSERT_EQ(contract->touches.size(), 1u);
  EXPECT_EQ(contract->touches[0].change, "add-login");
  EXPECT_EQ(std::get<sc::Contract>(context(t, "openspec/specs/auth/tokens/spec.md").value).capability, "auth/tokens");

  auto live = std::get<sc::Delta>(context(t, "openspec/changes/add-login/specs/auth/spec.md").value);
  EXPECT_EQ(live, (sc::Delta{"add-login", "auth", false, "openspec/specs/auth/spec.md", "main auth"}));
  auto archived = std::get<sc::Delta>(context(t, "openspec/changes/archive/2024-01-05-add-login/specs/auth/spec.md").value);
  EXPECT_EQ(archived.change, "add-login");
  EXPECT_TRUE(archived.archived);
  auto bare = std::get<sc::Delta>(context(t, "openspec/changes/add-login/specs/nomain/spec.md").value);
  EXPECT_FALSE(bare.main_path);
  EXPECT_FALSE(bare.main_text);

  // A spec.md directly in specs has no folder to name its capability, notes.md is neither a delta
  // nor a proposal, and the last path lies in neither specs nor changes.
  for (const char* none : {"openspec/specs/spec.md", "openspec-initiative/changes/q3/specs/auth/spec.md",
                           "openspec/changes/add-login/notes.md", "openspec/missing/spec.md"})
    EXPECT_TRUE(std::holds_alternative<sc::None>(context(t, none).value)) << none;
}

TEST(Context, HistoryAndTouchesShareTheBudget) {
  Tree t;
  t.put("openspec/specs/auth/spec.md", "main");
  const std::string big(500'000, 'h');
  for (int i = 1; i <= 5; ++i) t.put("openspec/changes/archive/2024-01-0" + std::to_string(i) + "-c/specs/auth/spec.md", big);
  t.put("openspec/changes/archive/2023-01-01-huge/specs/auth/spec.md", std::string(600'000, 'x'));  // over 512 KiB: skipped
  t.put("openspec/changes/archive/2022-01-01-bad/specs/auth/spec.md", "\xff\xfe");                   // not UTF-8: skipped
  t.put("openspec/changes/a-small/specs/auth/spec.md", std::string(40'000, 's'));
  t.put("openspec/changes/b-large/specs/auth/spec.md", std::string(60'000, 'l'));
  auto c = std::get<sc::Contract>(context(t, "openspec/specs/auth/spec.md").value);
  // Landings are taken from the oldest date on, so the huge one of 2023 comes before these. Had it
  // been charged, 1,497,152 bytes would be left, enough for only two of the five.
  ASSERT_EQ(c.history.size(), 4u);  // 4 × 500,000 fit in 2 MiB, the fifth does not
  EXPECT_EQ(c.history[0].date, "2024-01-01");
  ASSERT_EQ(c.touches.size(), 1u);  // 97,152 bytes left: the small one, then the large stops the list
  // The order matters: 40,000 taken first leaves 57,152, too few for 60,000. The other way round,
  // 60,000 would leave 37,152 and b-large would be the one listed.
  EXPECT_EQ(c.touches[0].change, "a-small");
}

TEST(Context, ProseTargets) {
  Tree t;
  t.put("openspec/changes/add-login/proposal.md", "p");
  t.put("openspec/changes/only-design/design.md", "d");
  t.dir("openspec/changes/empty");
  t.put("openspec/changes/archive/2024-01-01-add-login/tasks.md", "- [ ] a");
  t.put("openspec/changes/archive/misc/tasks.md", "- [ ] a");
  t.put("openspec/changes/archive/2024-02-02-shipped/proposal.md", "p");
  t.put("openspec-initiative/changes/q3/tasks.md", "- [ ] a");
  t.put("openspec/specs/auth/spec.md", "s");
  t.dir("openspec/specs/nospec");
  // Sorted by id, each id once: add-login is both live and archived, and the live change wins. An
  // archive date is cut from the id, while misc has none and keeps its name. The folders empty and
  // nospec hold no file to point to, so they give no target.
  const std::vector<SpecIdTarget> want = {
      {"add-login", "change", "openspec/changes/add-login/proposal.md"},
      {"auth", "spec", "openspec/specs/auth/spec.md"},
      {"misc", "archive", "openspec/changes/archive/misc/tasks.md"},
      {"only-design", "change", "openspec/changes/only-design/design.md"},
      {"q3", "initiative", "openspec-initiative/changes/q3/tasks.md"},
      {"shipped", "archive", "openspec/changes/archive/2024-02-02-shipped/proposal.md"},
  };
  EXPECT_EQ(std::get<sc::Prose>(context(t, "openspec/changes/add-login/proposal.md").value).targets, want);
  EXPECT_EQ(std::get<sc::Prose>(context(t, "openspec/changes/only-design/design.md").value).targets, want);
  // q3 now has both files and the expected list still names tasks.md, so the tasks file is
  // preferred to the proposal.
  t.put("openspec-initiative/changes/q3/proposal.md", "p");
  EXPECT_EQ(std::get<sc::Prose>(context(t, "openspec-initiative/changes/q3/proposal.md").value).targets, want);
}

TEST(Context, TheHomeMustLieInsideTheContainingFolderAfterCanonicalising) {
  Tree t;
  t.put("other/openspec/specs/auth/spec.md", "main");
  t.dir("proj");
  t.dir("project2");
  t.link("proj/alias", t / "other");
  auto in = [&](const std::string& rel, const std::string& containing) {
    return context::context_of_file(t / rel, t.root, t / containing).value;
  };
  EXPECT_TRUE(std::holds_alternative<sc::Contract>(in("other/openspec/specs/auth/spec.md", "other")));
  // As text this path starts with proj, but it resolves into other; a comparison made before
  // resolving would accept it. The next case does the same through a symlink.
  EXPECT_TRUE(std::holds_alternative<sc::None>(in("proj/../other/openspec/specs/auth/spec.md", "proj")));
  EXPECT_TRUE(std::holds_alternative<sc::None>(in("proj/alias/openspec/specs/auth/spec.md", "proj")));
  // As text oth is a prefix of other, but it is no folder above it: a match has to end at a path
  // separator.
  EXPECT_TRUE(std::holds_alternative<sc::None>(in("other/openspec/specs/auth/spec.md", "oth")));
  EXPECT_TRUE(context::inside("/a/b/c", "/a/b"));
  EXPECT_FALSE(context::inside("/a/bc", "/a/b"));
}

TEST(Context, Helpers) {
  EXPECT_EQ(context::parse_archive_dir("2024-01-05-add-login"), (std::pair<std::string, std::string>{"2024-01-05", "add-login"}));
  EXPECT_EQ(context::parse_archive_dir("2024-01-05-"), (std::pair<std::string, std::string>{"", "2024-01-05-"}));
  EXPECT_EQ(context::parse_archive_dir("misc"), (std::pair<std::string, std::string>{"", "misc"}));
  // Segments that are empty, "." or ".." are dropped, not resolved: a/../b becomes a/b, so the
  // result cannot climb out of the specs folder.
  EXPECT_EQ(context::cap_spec_path("/h/openspec/specs", "a/../b/./c//d"), "/h/openspec/specs/a/b/c/d/spec.md");
  EXPECT_EQ(context::rel_string("/a/b/c.md", "/a"), "b/c.md");
  EXPECT_EQ(context::rel_string("/x/c.md", "/a"), std::nullopt);
}

}  // namespace
}  // namespace brelk::specs
