#pragma once
// The `lsp` tool: a language-server question about a file of the caller's project, answered on
// one of a few "lsp-mcp" threads so that a slow server never holds the hub, and so that calls
// that never end cannot take up threads without bound.
//
//   lsp_target(project, folders, start, path)   the folder and the path relative to it that the
//                   call asks about. The path is normalised first and its relative part must be
//                   a plain relative path; a relative path is taken from the caller's start
//                   folder when that lies in the project, else from the project's first folder.
//                   Without a path the question is about the project's first folder.
//   lsp_private(folders, target, given, home)   E59 when the folder that holds the target is a
//                   private folder (a system tree, a hidden folder below the home folder `home`)
//                   that was attached and lies in no home folder of the project: a folder an
//                   agent attached before such attaches were refused. The folder's path is taken
//                   as its real path.
//   lsp_tool_call(hub, use, query)   answers "No folder is attached to this project." when the
//                   project has none, a refusal for a path outside it, E57 when the hub's pool
//                   holds as many calls as it takes; otherwise the pool's thread refuses a
//                   private folder's file (lsp_private, with HOME) or asks `query`
//                   and answers: its error text with the error flag, or its value as compact
//                   JSON (an object gains "project": the project name).
//   LspPool(threads, waiting, idle)   at most `threads` threads, started as calls come, and at
//                   most `waiting` calls that wait for one; a thread that finds no call for
//                   `idle` (a minute) ends. take(call) is false when the pool is full or no
//                   thread starts. When the pool goes, the calls still waiting go with it (their
//                   replies close) and each thread ends after its current call.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/tool_scope.hpp"
#include "protocol/json.hpp"

namespace brelk::daemon::agents {

inline constexpr std::string_view kNoFolder = "No folder is attached to this project.";

// One folder of the project: its id and path, in the project's order (home first).
struct LspFolder {
  FolderId id;
  std::string path;
  bool home = true;  // the folder's role is "home": the developer opened it
};

struct LspTarget {
  FolderId folder;
  std::string root;
  std::optional<std::string> rel;
  bool operator==(const LspTarget&) const = default;
};

// The failure is the text the agent reads.
std::expected<LspTarget, std::string> lsp_target(std::string_view project, const std::vector<LspFolder>& folders,
                                                 const StartFolder& start, const std::optional<std::string>& path);

std::optional<std::string> lsp_private(const std::vector<LspFolder>& folders, const LspTarget& target,
                                       std::string_view given, const std::string& home);

// Stands for LspManager::agent_query: (project, folder, root, action, path, line, column, query).
using LspQuery = std::function<std::expected<json::Value, std::string>(
    ProjectId, const FolderId&, const std::filesystem::path&, const std::string&, const std::optional<std::string>&,
    std::optional<std::uint64_t>, std::optional<std::uint64_t>, const std::optional<std::string>&)>;

class LspPool {
 public:
  LspPool(std::size_t threads, std::size_t waiting,
          std::chrono::steady_clock::duration idle = std::chrono::minutes(1));
  ~LspPool();
  LspPool(const LspPool&) = delete;
  LspPool& operator=(const LspPool&) = delete;
  bool take(std::move_only_function<void()> call);

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

inline constexpr std::size_t kLspThreads = 4;
inline constexpr std::size_t kLspWaiting = 16;

void lsp_tool_call(Hub& hub, ToolUse& use, LspQuery query);

}  // namespace brelk::daemon::agents
