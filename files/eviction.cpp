/*
 * Gathers the indexes that may be ended: a path without a stamp gets 0 and so sorts before stamped
 * ones, and without a counter the held count is 0.
 */
#include "files/eviction.hpp"

namespace brelk::folders {

std::vector<Evictable> eviction_list(const Folders& table, const std::set<std::string>& kept,
                                     const std::map<std::string, std::uint64_t>& stamps, const IndexCount& held) {
  std::vector<Evictable> out;
  for (const auto& [path, entry] : table.paths()) {
    if (!entry.index || kept.contains(path)) continue;
    auto s = stamps.find(path);
    out.push_back({s == stamps.end() ? 0 : s->second, path, held ? held(entry.index) : 0});
  }
  return out;
}

}  // namespace brelk::folders
