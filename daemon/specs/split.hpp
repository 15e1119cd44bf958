#pragma once
// split_path(text): the pieces of a path text between "/", empty pieces left out
// ("a//b/" gives "a" and "b"). The views point into `text`.
#include <string_view>
#include <vector>

namespace brelk::specs {

inline std::vector<std::string_view> split_path(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto slash = text.find('/', at);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > at) out.push_back(text.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

}  // namespace brelk::specs
