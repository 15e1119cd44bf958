#pragma once
// The host of GitHub: the one host whose pull-request URLs Brelk accepts, and the host that the
// tool message about a wrong pull-request URL names.
#include <string_view>

namespace brelk::github {

inline constexpr std::string_view kHost = "github.com";

}  // namespace brelk::github
