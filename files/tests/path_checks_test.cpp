// Links resolved by names under a folder: the table of outcomes and the chain limit.
#include "files/path_checks.hpp"

#include <gtest/gtest.h>

#include <map>

namespace brelk::filesvc {
namespace {

namespace fs = std::filesystem;
using K = link::Outcome::Kind;

// A folder tree by absolute path: a type, and a link text for links.
class FakeTree final : public link::Calls {
 public:
  std::map<fs::path, std::pair<files::EntryType, std::string>> nodes;
  // Reports the entry itself, so a link comes back as Link and following it is left to the
  // resolver. Lookup is by exact path, so the resolver has to ask with the dots already worked
  // out.
  SysResult<files::EntryType> stat(const fs::path& p) override {
    auto it = nodes.find(p);
    if (it == nodes.end()) return sys_fail(ENOENT);
    return it->second.first;
  }
  // Gives the same EINVAL for a path that is no link and for one that does not exist.
  SysResult<std::string> readlink(const fs::path& p) override {
    auto it = nodes.find(p);
    if (it == nodes.end() || it->second.first != files::EntryType::Link) return sys_fail(EINVAL);
    return it->second.second;
  }
};

TEST(LinkResolve, OutcomesByName) {
  FakeTree t;
  t.nodes["/r/f"] = {files::EntryType::Dir, ""};
  t.nodes["/r/f/a.txt"] = {files::EntryType::File, ""};
  t.nodes["/r/f/sock"] = {files::EntryType::Socket, ""};
  t.nodes["/r/f/to_a"] = {files::EntryType::Link, "a.txt"};
  // One row gives the folder that holds the link, the link's text and the expected outcome; an
  // empty path means that the path is not checked. The text ../f/a.txt climbs to /r and comes back
  // into /r/f, so it counts as inside, while .. ends outside. A path through the plain file a.txt
  // stays unresolved.
  struct Case {
    std::string holder, target;
    K kind;
    std::string path;
  } cases[] = {
      {"/r/f", "..", K::Outside, ""},
      {"/r/f", ".", K::Folder, "/r/f"},
      {"/r/f", "/r/f/a.txt", K::File, "/r/f/a.txt"},
      {"/r/f", "/etc/passwd", K::Outside, ""},
      {"/r/f", "../f/a.txt", K::File, "/r/f/a.txt"},
      {"/r/f", "a.txt/x", K::Unresolved, ""},
      {"/r/f", "nothing", K::Unresolved, ""},
      {"/r/f", "sock", K::Special, "/r/f/sock"},
      {"/r/f", "to_a", K::File, "/r/f/a.txt"},
      {"/r/f", "", K::Unresolved, ""},
  };
  for (const auto& c : cases) {
    auto out = link::resolve("/r/f", c.holder, c.target, t);
    EXPECT_EQ(out.kind, c.kind) << c.target;
    if (!c.path.empty()) EXPECT_EQ(out.path, fs::path(c.path)) << c.target;
  }
}

// A chain of n links counting the first: l1 (found by the caller) -> l2 -> ... -> ln -> a.txt.
link::Outcome chain(int n) {
  FakeTree t;
  t.nodes["/r/a.txt"] = {files::EntryType::File, ""};
  // For n = 3 this makes l2 -> l3 and l3 -> a.txt; with l1, which the caller has already read,
  // that is three links. For n = 1 no link is stored and the target is a.txt itself.
  for (int i = 2; i <= n; ++i)
    t.nodes["/r/l" + std::to_string(i)] = {files::EntryType::Link, i == n ? "a.txt" : "l" + std::to_string(i + 1)};
  return link::resolve("/r", "/r", n == 1 ? "a.txt" : "l2", t);
}

TEST(LinkResolve, ChainLimitCountsTheFirstLink) {
  EXPECT_EQ(chain(1).kind, K::File);
  EXPECT_EQ(chain(31).kind, K::File);
  // With n = 32 the tree holds 31 links, and the first one brings the count to 32, one more than
  // is followed.
  EXPECT_EQ(chain(32).kind, K::Unresolved);
  FakeTree loop;
  loop.nodes["/r/x"] = {files::EntryType::Link, "y"};
  loop.nodes["/r/y"] = {files::EntryType::Link, "x"};
  // A loop has no end to reach, so it must come back as unresolved instead of running on.
  EXPECT_EQ(link::resolve("/r", "/r", "x", loop).kind, K::Unresolved);
}

}  // namespace
}  // namespace brelk::filesvc

namespace brelk::filesvc {
namespace {

TEST(CheckCoded, OrderOfTests) {
  folders::Repaired r;
  const ProjectId p1{1}, p2{2};
  const auto f1 = *FolderId::from_str("11111111111111111111111111111111");
  const auto f2 = *FolderId::from_str("22222222222222222222222222222222");
  r.projects[p1] = folders::ProjectBody{"one", 0, {}, {}};
  r.projects[p2] = folders::ProjectBody{"two", 0, {}, {}};
  r.folders[f1] = folders::FolderBody{"/tmp/one", std::nullopt, p1, 0, {}, false};
  r.folders[f2] = folders::FolderBody{"/tmp/two", std::nullopt, p2, 0, {}, false};
  auto table = folders::Folders::from_records(std::move(r));
  // The result is the path of the folder alone; the relative path is checked but not joined to it.
  EXPECT_EQ(*path::check_coded(table, p1, f1, "a/b", false), "/tmp/one");
  // Folder f1 does not belong to project 9 either, so this message shows that the project is
  // tested before the folder.
  EXPECT_EQ(path::check_coded(table, ProjectId{9}, f1, "a", false).error().message, "the daemon has no project 9");
  // f2 exists but belongs to project 2, so a known folder id is not enough.
  EXPECT_EQ(path::check_coded(table, p1, f2, "a", false).error().message,
            "the folder 22222222222222222222222222222222 is not a folder of the project 1");
  auto empty = path::check_coded(table, p1, f1, "", false);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, control::ErrorCode::bad_path);
  // The last argument permits the empty path, which stands for the folder itself; without it the
  // same path is a bad path.
  EXPECT_TRUE(path::check_coded(table, p1, f1, "", true));
  EXPECT_EQ(path::check_coded(table, p1, f1, "../x", false).error().code, control::ErrorCode::bad_path);
}

}  // namespace
}  // namespace brelk::filesvc
