#pragma once
// The daemon's one table of language servers: at most one server per folder and canonical
// language, started on the first `ensure`, with the last status of pairs that could not run,
// the diagnostics that servers published, and one cached environment per root.
//
// Every server's sink carries the generation it was started with; once another start or a
// restart took the pair, that sink's status events and diagnostics are dropped. A server whose
// reader ended counts as gone: the next `ensure` starts it again.
//
// Each map has its own lock and no code holds two; the event function runs with no lock held.
// `agent_query` serves the agents' `lsp` tool: it reads only files under the folder (and outside
// the daemon's data folder), opens each file once per server and sends the full new text with
// the next version when the text changed.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "daemon/lsp/env.hpp"
#include "daemon/lsp/process.hpp"
#include "protocol/ids.hpp"
#include "protocol/lsp.hpp"

namespace brelk::lsp {

using LspEvent = std::variant<LspServerStatus, LspDiagnostics>;
using EventFn = std::function<void(LspEvent)>;

// A running server of the projects that a symbol search asks.
struct Asked {
  ProjectId project;
  FolderId folder;
  std::string language;
  std::shared_ptr<LspProcess> process;
  std::vector<std::string> roots;  // the canonical root, then the root as given when different
};

struct ManagerOptions {
  std::chrono::milliseconds request_limit = kRequestLimit;
  std::chrono::milliseconds tool_limit = env::kToolLimit;
  std::filesystem::path data_dir;  // the agent query reads nothing below it
  // Resolves a root's environment (default: env::resolve_root_env with tool_limit).
  std::function<env::Env(const std::filesystem::path&)> resolve;
};

class LspManager {
 public:
  LspManager(EventFn events, ManagerOptions options = {});
  ~LspManager();

  // The folders the user trusts with their own environment (their flake.nix); a change drops
  // the environments resolved so far.
  void set_trusted(std::vector<std::string> folders);
  LspServerStatus ensure(ProjectId project, const FolderId& folder, const std::filesystem::path& root,
                         const std::string& language);
  Answer request(const FolderId& folder, const std::string& language, const std::string& method,
                 json::Value params);
  std::expected<void, std::string> notify(const FolderId& folder, const std::string& language,
                                          const std::string& method, json::Value params);
  std::uint64_t restart(ProjectId project, const std::optional<FolderId>& folder,
                        const std::optional<std::string>& language);
  std::vector<LspServerStatus> statuses(ProjectId project);
  std::vector<LspDiagnostics> diagnostics_of(ProjectId project, const std::optional<FolderId>& folder,
                                             const std::optional<std::string>& path);
  std::vector<Asked> running(const std::vector<ProjectId>& projects);
  void stop_all();

  std::expected<json::Value, std::string> agent_query(
      ProjectId project, const FolderId& folder, const std::filesystem::path& root,
      const std::string& action, const std::optional<std::string>& path,
      std::optional<std::uint64_t> line, std::optional<std::uint64_t> column,
      const std::optional<std::string>& query);

  struct State;

 private:
  env::Env environment(const std::filesystem::path& root);
  // The running server of the pair and its table of opened documents; false when none runs.
  bool open_docs(const FolderId& folder, const std::string& language, std::shared_ptr<LspProcess>& process,
                 std::shared_ptr<std::mutex>& docs_mutex,
                 std::shared_ptr<std::map<std::string, std::pair<std::int64_t, std::string>>>& docs);
  std::shared_ptr<State> state_;
  ManagerOptions options_;
};

// The compact forms of the agent tool's answers (keys in byte order).
json::Value compact_symbol(const json::Value& symbol, const std::filesystem::path& root);
json::Value compact_locations(const json::Value& result, const std::filesystem::path& root);
json::Value extract_hover_text(const json::Value& result);
json::Value compact_diagnostic(const json::Value& diagnostic, const std::string& path);

}  // namespace brelk::lsp
