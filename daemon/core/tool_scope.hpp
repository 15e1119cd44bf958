#pragma once
// The scope of one tool call and the hand-over of a checked call to the domain that owns its
// tool. The agents' tool road (daemon/agents/hub/calls.cpp) finds the caller, the project and the
// scope, then calls the route a domain plugged for the tool:
//
//   plugs.tools[tool_index("attach_folder")] = [](Hub& hub, ToolUse& use) { ... };
//
// The route answers through `use.reply` exactly once, now or later (it may move the sender into
// its own parked state). A tool without a route answers isError "Brelk does not do this yet.".
//
// By the time a route runs the call is checked, the caller's claimed terminal is kept only when
// its shell is an ancestor of the calling process, the agent is found, and the scope holds the
// caller's open project with its folder rows (an unknown project was answered E3 already). The
// pure rules that routes use on paths (scope::normalize, relative_candidates, map_absolute) are
// in daemon/agents/hub/scope.hpp.
//
// The six thread tools (list_threads, get_threads, create_threads, update_threads,
// create_comments, merge_threads) are parked first: the hub reads the files that create_threads
// items name (through `tools.read_item`, on the folders' file workers, at most 4 seconds), then
// calls the tool's route with `use.items` decided, one per item in order. A parked call found
// ready more than 5 seconds after the connection read it is answered E2 and its route is not
// called; a store that is not open answers E5 first. The route of a parked tool answers before
// it returns (it runs on the hub inside the finishing step); a list_threads or get_threads answer
// then marks the calling agent's "sent" threads it shows as "read". publish_threads and the other
// tools are routed at once, without parking.
#include <any>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/channel.hpp"
#include "daemon/tools/checked.hpp"
#include "daemon/tools/tool_error.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/ids.hpp"

namespace brelk::daemon {

class Hub;

// One folder of the hub's folder table.
struct FolderRow {
  std::string path;                 // as the project holds it
  std::optional<std::string> real;  // the folder's other path, when it has one
  FolderId id;
  ProjectId project;
  bool operator==(const FolderRow&) const = default;
};

// Where the agent started.
struct StartFolder {
  std::string real;   // the path that paths are compared against
  std::string shown;  // the same folder as the project writes it
  std::uint8_t flag = 0;  // carried, read by no rule
  bool operator==(const StartFolder&) const = default;
};

// A path mapped into the project.
struct Mapped {
  std::string rel;   // relative to the folder, no leading "/"
  std::string path;  // normalised, absolute
  FolderId folder;
  bool operator==(const Mapped&) const = default;
};

// The scope of one call: the caller's project, its folder rows, the start folder, the agent.
struct OwnedScope {
  std::optional<std::int64_t> agent;  // the calling agent, when known
  std::string project_name;
  std::vector<FolderRow> rows;  // of this project only
  StartFolder start;
  std::vector<std::string> repositories;  // unique texts
  ProjectId project;
  bool agent_flag = false;  // a known agent that has not ended: its thread writes are held
};

// What a tool's file read gave on the folder's file worker: `absent` when no file is at the
// path; else `value` holds the reader's own result (a read, or its failure).
struct ItemRead {
  bool absent = false;
  std::any value;
};

// One path item of a parked call, decided once its reads came back: the file it names (`at`,
// with what the read gave), or the refusal the item is answered with (I1, I2, I17).
struct DecidedItem {
  std::optional<Mapped> at;
  std::any read;
  std::optional<tools::ToolError> refusal;
};

// A checked tool call handed to its domain.
struct ToolUse {
  OwnedScope scope;
  Caller caller;             // with a foreign terminal dropped and the agent's terminal filled
  tools::Checked checked;    // the variant's index is the tool's index in tools::kToolNames
  ReplySender<ToolAnswer> reply;
  std::chrono::steady_clock::time_point read_at;  // when the connection read the call
  // attach_spec with a relative path: the paths it may name, the start folder's first (empty
  // for an absolute path and for every other tool).
  std::vector<std::string> candidates;
  // The thread tools: one decided item per input item that names a path (create_threads).
  std::vector<DecidedItem> items;
};

using ToolRoute = std::function<void(Hub&, ToolUse&)>;
// Reads the file of one create_threads item on the folder's file worker thread: `root` is the
// folder's path, `rel` the file's path inside it. It must touch no hub state.
using ItemReader = std::function<ItemRead(const tools::NewThread& item, const std::filesystem::path& root,
                                          const std::string& rel)>;

// The domains' tool handlers by the tool's index, and the reader of the plan items' files.
struct ToolRoutes {
  std::array<ToolRoute, tools::kToolNames.size()> routes{};
  ItemReader read_item;

  ToolRoute& operator[](std::size_t i) { return routes[i]; }
  const ToolRoute& operator[](std::size_t i) const { return routes[i]; }
};

// The index of a tool name in tools::kToolNames; a name not there is a programming fault.
constexpr std::size_t tool_index(std::string_view name) {
  for (std::size_t i = 0; i < tools::kToolNames.size(); ++i) {
    if (tools::kToolNames[i] == name) return i;
  }
  throw "unknown tool name";
}

}  // namespace brelk::daemon
