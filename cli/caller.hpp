#pragma once
// Who makes a tool call, read afresh at every call of `brelk mcp`.
//
//   mcp::Named          the harness and the --env names of the server's command line.
//   mcp::start()        the folder where the agent started: CLAUDE_PROJECT_DIR when it is set,
//                       valid UTF-8 and not empty ("project_dir"); otherwise the working folder
//                       ("cwd"), spelled as PWD when PWD names that same folder (device and
//                       inode), so that the path keeps the links the shell shows. `real` is
//                       the canonical path of `given`, or a copy of it when that fails.
//   mcp::caller(named, params)  the caller: BRELK_TERMINAL_ID, the start, the harness, the
//                       call's "_meta" when it is an object of at most 4,096 bytes of compact
//                       JSON, and every forwarded variable.
//   mcp::tool_call(name, params, named)  the call: "arguments" as given (missing or null is
//                       an empty object) and the caller.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/agent_request.hpp"
#include "protocol/json.hpp"

namespace brelk::mcp {

inline constexpr std::size_t kMaxMeta = 4'096;

struct Named {
  std::optional<std::string> harness;
  std::vector<std::string> env;
  bool operator==(const Named&) const = default;
};

std::pair<StartWire, StartFrom> start();
Caller caller(const Named& named, const json::Value& params);
ToolCall tool_call(std::string name, const json::Value& params, const Named& named);

}  // namespace brelk::mcp
