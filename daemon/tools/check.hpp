#pragma once
// The argument check of a tool call: the arguments' form against the tool's fields, turned into
// the tool's typed request. The first fault refuses the whole call with one ToolError; whether a
// thread, file, plan or folder exists is decided later, item by item.
#include <expected>
#include <string_view>

#include "daemon/tools/checked.hpp"
#include "daemon/tools/tool_error.hpp"
#include "protocol/json.hpp"

namespace brelk::daemon::tools {

// `arguments` null counts as an empty object. A repeated key has already kept its last value.
std::expected<Checked, ToolError> check(std::string_view tool, const json::Value& arguments);

}  // namespace brelk::daemon::tools
