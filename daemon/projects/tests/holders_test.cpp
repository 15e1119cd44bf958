// The holder index, path mapping, write classes and plain paths of the write boundary.
#include <gtest/gtest.h>

#include "daemon/projects/holders.hpp"

namespace brelk::daemon::projects {
namespace {

using namespace write_class;
using Ids = std::vector<std::int64_t>;

// build folds every entry to a bare key before it stores it: "src/", "src", "src" and "src//" from
// both lists end as one key with the ids 3 and 5, each once and in ascending order. The root "/"
// loses its slash too and becomes the empty key, so asking for "/" or "" gives the same holder.
TEST(Holders, KeysDropTrailingSlashesAndEntriesRepeatOnce) {
  auto index = HolderIndex::build({{5, "src/"}, {3, "src"}, {5, "src"}, {9, "/"}}, {{3, "src//"}, {4, "lib"}}, {});
  EXPECT_EQ(index.holders("src"), (Ids{3, 5}));
  EXPECT_EQ(index.holders("src/"), (Ids{3, 5}));
  EXPECT_EQ(index.holders("/"), (Ids{9}));
  EXPECT_EQ(index.holders(""), (Ids{9}));
  EXPECT_EQ(index.holders("lib"), (Ids{4}));
  // A lookup matches the key exactly and does not climb to folders above, so a caller that wants
  // the holders of "src" must ask for "src" itself.
  EXPECT_TRUE(index.holders("src/a").empty()) << "a holder of a folder is found by the folder's key";
}

// below gives the rest of the path under the root, "" when both are the same folder, and nothing
// when the path lies outside. It compares whole parts: "a/bc" begins with the text "a/b" but is no
// child of it.
TEST(Holders, Below) {
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
      {"a/b/", "a/b", ""},     {"a/b", "a/b/c/d", "c/d"}, {"a/b", "a/bc", std::nullopt},
      {"a/b", "a", std::nullopt}, {"/", "/x", "x"}, {"a/b//", "a/b/c", "c"},
  };
  for (const auto& [root, path, want] : cases) EXPECT_EQ(below(root, path), want) << root << " " << path;
}

// The result pairs the mapped path with the root that holds it. "/w/x/f" matches both pairs; the
// longer "/w/x" turns it into "/k/f", and of the roots "/k" and "/k/f" the longer one is named,
// without its trailing slash.
TEST(Holders, MapPath) {
  const std::vector<PathPair> pairs = {{"/w", "/h"}, {"/w/x/", "/k"}};
  const std::vector<std::string> roots = {"/h", "/k", "/k/f/", "/plain"};
  struct Case {
    std::string path;
    std::optional<Mapped> want;
  };
  const std::vector<Case> cases = {
      {"/w/x/f", Mapped{"/k/f", "/k/f"}},     // the longest pair, then the longest root
      {"/w/x/g/h", Mapped{"/k/g/h", "/k"}},
      {"/w/y", Mapped{"/h/y", "/h"}},
      {"/w", Mapped{"/h", "/h"}},              // the path is the pair's from
      {"/wx/y", std::nullopt},                 // /w is no folder above /wx
      {"/plain/a", Mapped{"/plain/a", "/plain"}},  // outside every pair it stays
      {"/elsewhere/a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(map_path(c.path, pairs, roots), c.want) << c.path;
  // Equal lengths: the later pair and the later root win.
  EXPECT_EQ(map_path("/a/b", {{"/a", "/one"}, {"/a/", "/two"}}, {"/two", "/two/"}), (Mapped{"/two/b", "/two"}));
}

// When the writer is among the holders, the third argument decides whom the write touches: with
// {3, 5} as holders and no others it is still Own. When the writer is not among them, each holder
// gets its own AgentWrite. Ids come out ascending, once each, without the writer: {7, 5, 7, 3} for
// writer 3 gives 5 and 7.
TEST(Holders, ClassifyWrite) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> writer;
    Ids holders, others;
    std::vector<WriteClass> want;
  };
  const std::vector<Case> cases = {
      {"held by the writer and another", 3, {3, 5}, {3, 5}, {AgentWrite{3, 5}}},
      {"held by the writer alone", 3, {3, 5}, {}, {Own{}}},
      {"others repeat", 3, {3}, {7, 5, 7, 3}, {AgentWrite{3, 5}, AgentWrite{3, 7}}},
      {"held by two others", 3, {7, 5}, {}, {AgentWrite{3, 5}, AgentWrite{3, 7}}},
      {"held by nobody", 3, {}, {}, {AgentWrite{3, std::nullopt}}},
      {"no writer", std::nullopt, {5}, {}, {Unnamed{{5}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_write(c.writer, c.holders, c.others), c.want) << c.what;
  // The flag replaces the whole classification by one SpecSave; the same ids with the flag off
  // give the ordinary AgentWrite.
  EXPECT_EQ(classify_write_with(true, 3, {5}, {5}), (std::vector<WriteClass>{SpecSave{}}));
  EXPECT_EQ(classify_write_with(false, 3, {5}, {5}), (std::vector<WriteClass>{AgentWrite{3, 5}}));
  EXPECT_EQ(dedup({4, 1, 4, -2}), (Ids{-2, 1, 4}));
}

// Control characters are judged after decoding, so c2 85 fails while the two bytes of "é" pass.
// Empty, "." and ".." parts are refused, but a leading "/" is fine and "..." is an ordinary name.
TEST(Holders, PlainPath) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"src/a.c", true},         {"/abs/a.c", true},          {"", false},
      {"a\tb", false},           {"a\x7f", false},            {"a\xc2\x85z", false},  // NEL, a C1 character
      {"caf\xc3\xa9", true},     {"a/./b", false},            {"a/../b", false},
      {"..", false},             {"a//b", false},             {"a/", false},
      {"/", false},              {"...", true},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(plain_path(path), want) << "'" << path << "'";
}

}  // namespace
}  // namespace brelk::daemon::projects
