#pragma once
// The file indexes that may end to make room: every followed path with a file index that is not
// kept, in path order, as (last use, path, paths the index holds). The caller sorts the list and
// ends indexes from its front, so the least recently used go first and, among equals, the
// smallest.
//
//   eviction_list(table, kept, stamps, held)   `stamps` maps paths to their index's last use (0
//                        when absent); `held` counts the paths an index holds (the index handle
//                        is the search side's own type, so it counts).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "files/folders_table.hpp"

namespace brelk::folders {

struct Evictable {
  std::uint64_t stamp = 0;
  std::string path;
  std::uint64_t held = 0;
  auto operator<=>(const Evictable&) const = default;
};

using IndexCount = std::function<std::uint64_t(const std::shared_ptr<void>& index)>;

std::vector<Evictable> eviction_list(const Folders& table, const std::set<std::string>& kept,
                                     const std::map<std::string, std::uint64_t>& stamps, const IndexCount& held);

}  // namespace brelk::folders
