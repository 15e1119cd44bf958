/*
 * Checks which folders eviction_list offers for eviction, with which stamps and counts, on a table
 * of four folders of which three have an index.
 */
#include "files/eviction.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace brelk::folders {
namespace {

FolderId id_of(int n) {
  FolderId id;
  id.bytes[15] = static_cast<std::uint8_t>(n);
  return id;
}

TEST(EvictionTest, ListsUnkeptIndexesInPathOrderWithStampsAndCounts) {
  Folders t;
  // The paths are joined out of order, so the order expected below cannot come from the order of
  // joining.
  for (auto [n, p] : {std::pair{1, "/c"}, {2, "/a"}, {3, "/b"}, {4, "/d"}}) t.join(id_of(n), p, std::nullopt);
  t.entry("/a")->index = std::make_shared<int>(30);
  t.entry("/b")->index = std::make_shared<int>(20);
  t.entry("/c")->index = std::make_shared<int>(10);
  // "/d" has no index, "/b" is kept.
  auto count = [](const std::shared_ptr<void>& i) { return static_cast<std::uint64_t>(*static_cast<int*>(i.get())); };
  auto list = eviction_list(t, {"/b"}, {{"/c", 5}, {"/d", 1}}, count);
  // "/a" has no stamp and gets 0; "/d" has one but no index, so it is missing.
  EXPECT_EQ(list, (std::vector<Evictable>{{0, "/a", 30}, {5, "/c", 10}}));
  // Sorted ascending, the least recently used goes first.
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list.front().path, "/a");
}

}  // namespace
}  // namespace brelk::folders
