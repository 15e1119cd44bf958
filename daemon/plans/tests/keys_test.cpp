// Spec keys of repository paths, spec names, documents, pointers and their resolution, counts.
#include "daemon/plans/keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelk::plans {
namespace {

// Empty and "." components are dropped before a path is judged, so
// "openspec//changes/./add-login//tasks.md" still gives add-login. The id counts only when another
// component follows it, and "archive" is not taken as an id. A tasks.md elsewhere becomes a plain
// list, but not when "openspec/changes" or "openspec-initiative/changes" stands below another
// directory.
TEST(SpecOfPath, EachOutcome) {
  using K = SpecKey;
  const std::vector<std::pair<std::string, std::optional<SpecKey>>> cases = {
      {"openspec/changes/add-login/tasks.md", K::change("add-login")},
      {"openspec/changes/add-login/specs/auth/spec.md", K::change("add-login")},
      {"./openspec-initiative/changes/q3/proposal.md", K::initiative("q3")},
      {"openspec//changes/./add-login//tasks.md", K::change("add-login")},
      {"openspec/changes/archive/2024-01-01-x/tasks.md", {}},
      {"openspec/changes/add-login", {}},
      {"openspec/changes/add-login/", {}},
      {"openspec/changes", {}},
      {"openspec/changes/bad name/tasks.md", {}},
      {"openspec/changes/-x/tasks.md", {}},
      {"docs//plan/tasks.md", K::task_list("docs/plan/tasks.md")},
      {"tasks.md", K::task_list("tasks.md")},
      {"openspec/tasks.md", K::task_list("openspec/tasks.md")},
      {"vendor/openspec/changes/x/tasks.md", {}},
      {"vendor/openspec-initiative/changes/tasks.md", {}},
      {"openspecs/changes/x/tasks.md", K::task_list("openspecs/changes/x/tasks.md")},
      {"docs/my-tasks.md", {}},
      {"docs/tasks.md/notes.txt", {}},
      {"docs/Tasks.md", {}},
      {"", {}},
      {"/./", {}},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(spec_of_path(path), want) << path;
  // For a change or an initiative the text is its directory; for a plain list it is the path of
  // the file itself.
  EXPECT_EQ(K::change("add-login").text(), "openspec/changes/add-login");
  EXPECT_EQ(K::initiative("q3").text(), "openspec-initiative/changes/q3");
  EXPECT_EQ(K::task_list("docs/tasks.md").text(), "docs/tasks.md");
}

// The prefix must end where a component ends, so "a" does not hold "ab". Both sides are normalised
// first, trailing slash included. A path lies within itself, and the empty prefix holds "x".
TEST(Within, WholeComponents) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"openspec/changes/a/tasks.md", "openspec/changes/a", true},
      {"openspec/changes/ab/tasks.md", "openspec/changes/a", false},
      {"openspec/changes/a", "openspec/changes/a", true},
      {"openspec//changes/./a/x", "openspec/changes/a/", true},
      {"openspec/changes", "openspec/changes/a", false},
      {"x", "", true},
  };
  for (const auto& [path, prefix, want] : cases) EXPECT_EQ(within(path, prefix), want) << path << " " << prefix;
}

// An id has 1 to 100 bytes. The characters ".", "-" and "_" are accepted inside it but not at its
// start.
TEST(ValidId, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a", true},   {"0", true},    {"a.b-c_d", true}, {std::string(100, 'x'), true},
      {"", false},   {std::string(101, 'x'), false},    {"-x", false}, {".x", false},
      {"_x", false}, {"a/b", false}, {"a b", false},    {"a\xC3\xA9", false},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(valid_id(id), want) << id;
}

// The name is the directory that holds the file. With none above it, as in "/tasks.md", the file
// name without its extension serves instead.
TEST(PlainName, Table) {
  EXPECT_EQ(plain_name("docs/plan/tasks.md"), "plan");
  EXPECT_EQ(plain_name("docs//plan//tasks.md"), "plan");
  EXPECT_EQ(plain_name("/tasks.md"), "tasks");
  EXPECT_EQ(plain_name("tasks.md"), "tasks");
}

// Paths are matched as written, not normalised as in spec_of_path, so "./tasks.md" is refused. One
// to three directories may stand between "specs" and "spec.md". The NUL row passes the length 9,
// since otherwise the string would end at the NUL and test plain "tasks.md". The long row has a
// valid shape and is refused for its length, 6 + 1020 + 8 = 1,034 bytes.
TEST(IsDocument, Table) {
  const std::vector<std::tuple<SpecFormat, std::string, bool>> cases = {
      {SpecFormat::openspec, "specs/auth/spec.md", true},
      {SpecFormat::initiative, "specs/a/b/c/spec.md", true},
      {SpecFormat::openspec, "proposal.md", true},
      {SpecFormat::openspec, "design.md", true},
      {SpecFormat::openspec, "tasks.md", true},
      {SpecFormat::openspec, "specs/spec.md", false},
      {SpecFormat::openspec, "specs/a/b/c/d/spec.md", false},
      {SpecFormat::openspec, "/tasks.md", false},
      {SpecFormat::openspec, "./tasks.md", false},
      {SpecFormat::openspec, "proposal.md/", false},
      {SpecFormat::openspec, ".git/tasks.md", false},
      {SpecFormat::openspec, "specs/../spec.md", false},
      {SpecFormat::openspec, "notes.md", false},
      {SpecFormat::openspec, std::string("tasks.md\0", 9), false},
      {SpecFormat::openspec, "specs/" + std::string(1020, 'a') + "/spec.md", false},
      {SpecFormat::plain, "tasks.md", true},
      {SpecFormat::plain, "proposal.md", false},
  };
  for (const auto& [format, path, want] : cases) EXPECT_EQ(is_document(format, path), want) << path;
}

// Outer blanks go first, then one pair of backticks; an unpaired backtick gives none. The rest is
// a name, or a home and a name split by a single slash with neither side empty.
TEST(PointerOf, Table) {
  using P = Pointer;
  const auto spec = PointerKind::spec;
  const std::vector<std::pair<std::string, std::optional<Pointer>>> cases = {
      {"add-login", P{"add-login", {}, spec}},
      {"  `add-login`  ", P{"add-login", {}, spec}},
      {"`add-login", {}},
      {"`", {}},
      {"``", {}},
      {"team/add-login", P{"add-login", "team", spec}},
      {"`team/add-login`", P{"add-login", "team", spec}},
      {"a/b/c", {}},
      {"/x", {}},
      {"x/", {}},
      {std::string(101, 'a'), {}},
      {"bad name", {}},
      {"", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(pointer_of(spec, text), want) << text;
  EXPECT_EQ(pointer_of(PointerKind::initiative, "q3")->kind, PointerKind::initiative);
}

TEST(Resolve, PrimaryThenSecondary) {
  // The first field is compared with `here`, the second with the home a pointer names; the primary
  // and secondary names follow. "old" stands in two homes, which shows that a pointer without a
  // home searches `here` alone.
  const std::vector<Home> homes = {
      {"main", "app", {"login", "both"}, {"old"}},
      {"side", "lib", {"both", "twin"}, {"old", "late"}},
      {"other", "svc", {"twin"}, {"solo"}},
  };
  using R = Resolution;
  struct Case {
    Pointer pointer;
    std::string here;
    std::optional<Resolution> want;
  };
  const std::vector<Case> cases = {
      {{"login", {}, PointerKind::spec}, "main", R{R::Match::primary, "main", "login"}},
      {{"login", {}, PointerKind::spec}, "side", {}},
      {{"old", {}, PointerKind::spec}, "main", R{R::Match::secondary, "main", "old"}},
      {{"late", "lib", PointerKind::spec}, "main", R{R::Match::secondary, "side", "late"}},
      {{"twin", "svc", PointerKind::spec}, "main", R{R::Match::primary, "other", "twin"}},
      {{"login", "nowhere", PointerKind::spec}, "main", {}},
      {{"login", "main", PointerKind::spec}, "main", {}},  // a home is named by its id
      {{"missing", {}, PointerKind::spec}, "main", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.pointer, c.here, homes), c.want) << c.pointer.name;

  // Two candidates whose primary lists both hold the name: none, though a secondary would match.
  const std::vector<Home> twins = {{"main", "a", {"x"}, {}}, {"main", "b", {"x"}, {}},
                                   {"main", "c", {}, {"x"}}};
  EXPECT_EQ(resolve({"x", {}, PointerKind::spec}, "main", twins), std::nullopt);
  // The same holds one round later: no primary list has "x" and two secondary lists do, so neither
  // is picked.
  const std::vector<Home> seconds = {{"main", "a", {}, {"x"}}, {"main", "b", {}, {"x"}}};
  EXPECT_EQ(resolve({"x", {}, PointerKind::spec}, "main", seconds), std::nullopt);
}

// Counts holds the done tasks, then all counted ones. Dropped, deferred and fog tasks are left
// out, and when nothing remains the result is nullopt, not 0 of 0. In the third text the done
// parent has subtasks, so its own mark is skipped and its four leaves give 1 of 4.
TEST(Count, LeafTasksOnly) {
  EXPECT_EQ(count(parse("- [?] a\n- [-] b\n- [>] c\n")), std::nullopt);
  EXPECT_EQ(count(parse("## 1. G\n- [x] a\n- [ ] b\n")), (Counts{1, 2}));
  EXPECT_EQ(count(parse("- [x] parent\n  - [h] a\n  - [r] b\n  - [/] c\n  - [X] d\n")), (Counts{1, 4}));
  EXPECT_EQ(count(parse("")), std::nullopt);
}

}  // namespace
}  // namespace brelk::plans
