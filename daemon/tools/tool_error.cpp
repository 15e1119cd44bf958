/*
 * Renders an error from its code and stored fields; a lookup by name ends at the first match, even
 * when that holds no text.
 */
#include "daemon/tools/tool_error.hpp"

#include <variant>

namespace brelk::daemon::tools {

std::string ToolError::render() const { return agent_text::fill(code_, fields_); }

std::optional<std::string_view> ToolError::get_text(std::string_view name) const {
  for (const agent_text::Arg& a : fields_) {
    if (a.name != name) continue;
    if (const auto* t = std::get_if<std::string>(&a.value)) return *t;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace brelk::daemon::tools
