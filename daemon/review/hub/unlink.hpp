#pragma once
// unlink::move_of(path, folders): the folder of a project that takes over a thread whose folder
// leaves it: the folder whose root is the longest proper ancestor of the absolute path, at a
// component boundary (the later one of equal roots), with the rest of the path after the root.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/ids.hpp"

namespace brelk::daemon::threads::unlink {

std::optional<std::pair<FolderId, std::string>> move_of(std::string_view path,
                                                        const std::vector<std::pair<FolderId, std::string>>& folders);

}  // namespace brelk::daemon::threads::unlink
