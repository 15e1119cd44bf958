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
  SysResult<files::EntryType> stat(const fs::path& p) override {
    auto it = nodes.find(p);
    if (it == nodes.end()) return sys_fail(ENOENT);
    return it->second.first;
  }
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
  for (int i = 2; i <= n; ++i)
    t.nodes["/r/l" + std::to_string(i)] = {files::EntryType::Link, i == n ? "a.txt" : "l" + std::to_string(i + 1)};
  return link::resolve("/r", "/r", n == 1 ? "a.txt" : "l2", t);
}

TEST(LinkResolve, ChainLimitCountsTheFirstLink) {
  EXPECT_EQ(chain(1).kind, K::File);
  EXPECT_EQ(chain(31).kind, K::File);
  EXPECT_EQ(chain(32).kind, K::Unresolved);
  FakeTree loop;
  loop.nodes["/r/x"] = {files::EntryType::Link, "y"};
  loop.nodes["/r/y"] = {files::EntryType::Link, "x"};
  EXPECT_EQ(link::resolve("/r", "/r", "x", loop).kind, K::Unresolved);
}

}  // namespace
}  // namespace brelk::filesvc
