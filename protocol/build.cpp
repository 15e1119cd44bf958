/*
 * Forwards build_info's values, so users of build.hpp need not include build_info.hpp.
 */
#include "protocol/build.hpp"

#include "build_info.hpp"

namespace brelk::build {
std::string_view commit_text() { return build_info::commit; }
std::string_view time_text() { return build_info::time; }
}  // namespace brelk::build
