#pragma once
// How each language server stands and what diagnostics the servers reported, for the events
// "lsp.status" and "lsp.diagnostics" (record::to_ordered: table order after the event's tag) and
// for the replies of the lsp requests (record::to_value: keys sorted). "capabilities" and the
// diagnostics are passed on as the server wrote them, whatever JSON that is.
//
// The brief's words (namespace brief): Band, Tab, LineKind and PartKind, written as JSON strings
// wherever the brief record uses them.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/ids.hpp"
#include "protocol/json.hpp"
#include "protocol/record.hpp"

namespace brelk::lsp {

enum class LspState { starting, ready, missing, failed, stopped };
inline auto describe(LspState) {
  return record::words<LspState>("LspState", {{LspState::starting, "starting"},
                                              {LspState::ready, "ready"},
                                              {LspState::missing, "missing"},
                                              {LspState::failed, "failed"},
                                              {LspState::stopped, "stopped"}});
}

// The server of one language in one folder; the language-server code keeps the last one of
// each server and copies it into events and replies.
struct LspServerStatus {
  ProjectId project;
  FolderId folder;
  std::string language;  // as the registry of servers names it
  std::string server;
  LspState state = LspState::starting;
  std::optional<json::Value> capabilities;  // announced at initialization
  std::optional<std::string> reason;        // explains "missing" or "failed"

  static constexpr std::string_view record_name = "LspServerStatus";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &LspServerStatus::project),
                      field("folder", &LspServerStatus::folder),
                      field("language", &LspServerStatus::language),
                      field("server", &LspServerStatus::server),
                      field("state", &LspServerStatus::state),
                      field("capabilities", &LspServerStatus::capabilities, opt_omit),
                      field("reason", &LspServerStatus::reason, opt_omit)};
  }
  bool operator==(const LspServerStatus&) const = default;
};

// The diagnostics of the last report of one server for one file.
struct LspDiagnostics {
  ProjectId project;
  FolderId folder;
  std::string path;  // relative to the folder
  std::vector<json::Value> diagnostics;

  static constexpr std::string_view record_name = "LspDiagnostics";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &LspDiagnostics::project),
                      field("folder", &LspDiagnostics::folder),
                      field("path", &LspDiagnostics::path),
                      field("diagnostics", &LspDiagnostics::diagnostics)};
  }
  bool operator==(const LspDiagnostics&) const = default;
};

}  // namespace brelk::lsp

namespace brelk::brief {

// How fresh something is.
enum class Band { fresh, hours, days, weeks };
inline auto describe(Band) {
  return record::words<Band>(
      "Band", {{Band::fresh, "fresh"}, {Band::hours, "hours"}, {Band::days, "days"}, {Band::weeks, "weeks"}});
}

// The window's tab that a part of the brief leads to.
enum class Tab { tasks, files, threads, prs, agents };
inline auto describe(Tab) {
  return record::words<Tab>("Tab", {{Tab::tasks, "tasks"},
                                    {Tab::files, "files"},
                                    {Tab::threads, "threads"},
                                    {Tab::prs, "prs"},
                                    {Tab::agents, "agents"}});
}

enum class LineKind { item, asked, said, count, note, commit, broken, recap };
inline auto describe(LineKind) {
  return record::words<LineKind>("LineKind", {{LineKind::item, "item"},
                                              {LineKind::asked, "asked"},
                                              {LineKind::said, "said"},
                                              {LineKind::count, "count"},
                                              {LineKind::note, "note"},
                                              {LineKind::commit, "commit"},
                                              {LineKind::broken, "broken"},
                                              {LineKind::recap, "recap"}});
}

enum class PartKind { waits, broken, flight, code, plan, rest };
inline auto describe(PartKind) {
  return record::words<PartKind>("PartKind", {{PartKind::waits, "waits"},
                                              {PartKind::broken, "broken"},
                                              {PartKind::flight, "flight"},
                                              {PartKind::code, "code"},
                                              {PartKind::plan, "plan"},
                                              {PartKind::rest, "rest"}});
}

}  // namespace brelk::brief
