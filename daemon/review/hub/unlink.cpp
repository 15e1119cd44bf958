/*
 * Finds the folder that takes a path over in a single pass, comparing texts alone and never
 * touching the disk.
 */
#include "daemon/review/hub/unlink.hpp"

namespace brelk::daemon::threads::unlink {

std::optional<std::pair<FolderId, std::string>> move_of(std::string_view path,
                                                        const std::vector<std::pair<FolderId, std::string>>& folders) {
  std::optional<std::pair<FolderId, std::string>> best;
  std::size_t best_len = 0;
  for (const auto& [id, root] : folders) {
    // With the roots /a and /a/b, /a/b/c.txt goes to /a/b as c.txt, but /a/bc.txt goes to /a as
    // bc.txt.
    if (root.empty() || path.size() <= root.size() || !path.starts_with(root)) continue;
    std::size_t rest = root.size();
    // A root that ends in a slash already stops at a boundary.
    if (root.back() != '/') {
      if (path[root.size()] != '/') continue;
      rest += 1;
    }
    if (rest >= path.size()) continue;
    if (!best || root.size() >= best_len) {
      best = std::make_pair(id, std::string(path.substr(rest)));
      best_len = root.size();
    }
  }
  return best;
}

}  // namespace brelk::daemon::threads::unlink
