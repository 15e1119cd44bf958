#pragma once
// The two texts that the build records: the commit and the build time (empty for a dev build).
#include <string_view>

namespace brelk::build {
std::string_view commit_text();
std::string_view time_text();
}  // namespace brelk::build
