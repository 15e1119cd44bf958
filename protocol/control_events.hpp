#pragma once
// Events of ui.sock: the messages the daemon sends the window unasked. `Event` is a tagged union
// of 31 variants tagged by "ev"; each event is one JSON object, "ev" first, then its keys in
// declared order (record::to_ordered). Seven events carry one record whose keys follow "ev"
// flat: "project.changed" (ProjectList), "project.start-failed" (StartFailed), "specs.changed",
// "specs.waits", "spec.file.changed", "lsp.diagnostics" (LspDiagnostics) and "lsp.status"
// (LspServerStatus). Records inside events keep their declared key order too.
//
//   Event::to_text()    the compact text of the event.
//   Event::to_frame()   a Control frame with that text; none, and one log line naming the event
//                       and its size, when the text would pass the frame limit (the event is
//                       dropped rather than end the connection).
//   Event::from_value(v, policy) / from_body(text)   the window's reader: "ev" chooses the
//                       variant by its exact name, the keys read by the record kit's rules.
//   Event::from_text(text, policy)   the same, refusing a key given twice.
//   Event::name()       the event's "ev" word.
//
// StopCause is written "request" or "sigterm" (stop_cause_log gives Request or Sigterm for the
// log). A Notice is tagged by "kind": "store-corrupt" {name}, "disk-full" {}, "cannot-save"
// {path, reason}; "notices" always carries the whole current list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/agent.hpp"
#include "protocol/changes.hpp"
#include "protocol/control.hpp"
#include "protocol/control_install.hpp"
#include "protocol/control_terminal.hpp"
#include "protocol/control_thread.hpp"
#include "protocol/files.hpp"
#include "protocol/folder.hpp"
#include "protocol/frame.hpp"
#include "protocol/ids.hpp"
#include "protocol/lsp.hpp"
#include "protocol/project.hpp"
#include "protocol/project_start.hpp"
#include "protocol/record.hpp"
#include "protocol/spec_requests.hpp"

namespace brelk::control {

enum class StopCause { request, sigterm };
inline auto describe(StopCause) {
  return record::words<StopCause>("StopCause",
                                  {{StopCause::request, "request"}, {StopCause::sigterm, "sigterm"}});
}
// "Request" or "Sigterm".
std::string_view stop_cause_log(StopCause cause);

namespace notice {
struct StoreCorrupt {
  std::string name;  // where the corrupt state file was moved
  static constexpr std::string_view record_name = "StoreCorrupt";
  static auto fields() { return std::tuple{record::field("name", &StoreCorrupt::name)}; }
  bool operator==(const StoreCorrupt&) const = default;
};
struct DiskFull {
  static constexpr std::string_view record_name = "DiskFull";
  static auto fields() { return std::tuple{}; }
  bool operator==(const DiskFull&) const = default;
};
struct CannotSave {
  std::string path;
  std::string reason;
  static constexpr std::string_view record_name = "CannotSave";
  static auto fields() {
    using namespace record;
    return std::tuple{field("path", &CannotSave::path), field("reason", &CannotSave::reason)};
  }
  bool operator==(const CannotSave&) const = default;
};
}  // namespace notice

struct Notice {
  std::variant<notice::StoreCorrupt, notice::DiskFull, notice::CannotSave> value;

  static Notice store_corrupt(std::string name) { return {notice::StoreCorrupt{std::move(name)}}; }
  static Notice disk_full() { return {notice::DiskFull{}}; }
  static Notice cannot_save(std::string path, std::string reason) {
    return {notice::CannotSave{std::move(path), std::move(reason)}};
  }
  // The "kind" word: "store-corrupt", "disk-full" or "cannot-save".
  std::string_view kind() const;

  static constexpr std::string_view record_name = "Notice";
  static constexpr bool no_array_form = true;  // an object tagged by "kind", in every reading
  static auto variants() {
    return record::tags(&Notice::value, "kind", {"store-corrupt", "disk-full", "cannot-save"});
  }
  bool operator==(const Notice&) const = default;
};

namespace ev {

// An event whose only key is "project".
template <int Tag>
struct OfProject {
  ProjectId project;
  static constexpr std::string_view record_name = "Event";
  static auto fields() { return std::tuple{record::field("project", &OfProject::project)}; }
};

struct Stopping {
  StopCause cause = StopCause::request;
  static constexpr std::string_view record_name = "Stopping";
  static auto fields() { return std::tuple{record::field("cause", &Stopping::cause)}; }
};

struct Notices {
  std::vector<Notice> list;
  static constexpr std::string_view record_name = "Notices";
  static auto fields() { return std::tuple{record::field("list", &Notices::list)}; }
};

struct StreamStart {
  TerminalId terminal;
  std::uint64_t offset = 0;
  bool reset = false;
  std::optional<std::uint64_t> end;  // null when none
  static constexpr std::string_view record_name = "StreamStart";
  static auto fields() {
    using namespace record;
    return std::tuple{field("terminal", &StreamStart::terminal), field("offset", &StreamStart::offset),
                      field("reset", &StreamStart::reset), field("end", &StreamStart::end, opt_null)};
  }
};

struct Skip {
  TerminalId terminal;
  std::uint64_t offset = 0;
  static constexpr std::string_view record_name = "Skip";
  static auto fields() {
    using namespace record;
    return std::tuple{field("terminal", &Skip::terminal), field("offset", &Skip::offset)};
  }
};

// "input.dropped" and "terminal.closed" name a terminal only.
template <int Tag>
struct OfTerminal {
  TerminalId terminal;
  static constexpr std::string_view record_name = "Event";
  static auto fields() { return std::tuple{record::field("terminal", &OfTerminal::terminal)}; }
};
using InputDropped = OfTerminal<0>;
using TerminalClosed = OfTerminal<1>;

// "terminal.opened" and "terminal.changed".
template <int Tag>
struct WithTerminal {
  TerminalInfo terminal;
  static constexpr std::string_view record_name = "Event";
  static auto fields() { return std::tuple{record::field("terminal", &WithTerminal::terminal)}; }
};
using TerminalOpened = WithTerminal<0>;
using TerminalChanged = WithTerminal<1>;

struct TerminalEnded {
  TerminalId terminal;
  EndCause cause = EndCause::shell_exited;
  std::optional<StartFailure> reason;  // null when none
  std::optional<std::string> path;     // null when none
  static constexpr std::string_view record_name = "TerminalEnded";
  static auto fields() {
    using namespace record;
    return std::tuple{field("terminal", &TerminalEnded::terminal),
                      field("cause", &TerminalEnded::cause),
                      field("reason", &TerminalEnded::reason, opt_null),
                      field("path", &TerminalEnded::path, opt_null)};
  }
};

using ProjectChanged = brelk::ProjectList;
using ProjectRemoved = OfProject<0>;
using ProjectStartFailed = brelk::StartFailed;

struct FolderState {
  ProjectId project;
  FolderId folder;
  brelk::FolderState state;
  static constexpr std::string_view record_name = "FolderState";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &FolderState::project), field("folder", &FolderState::folder),
                      field("state", &FolderState::state)};
  }
};

// "files.changed" and "viewed.changed".
template <int Tag>
struct PathsChanged {
  ProjectId project;
  FolderId folder;
  std::vector<std::string> paths;
  static constexpr std::string_view record_name = "Event";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &PathsChanged::project),
                      field("folder", &PathsChanged::folder), field("paths", &PathsChanged::paths)};
  }
};
using FilesChanged = PathsChanged<0>;
using FilesIndexed = OfProject<1>;
using ViewedChanged = PathsChanged<1>;

struct GitStatus {
  ProjectId project;
  FolderId folder;
  std::optional<std::string> repo;  // left out when none
  files::Status status;
  static constexpr std::string_view record_name = "GitStatus";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &GitStatus::project), field("folder", &GitStatus::folder),
                      field("repo", &GitStatus::repo, opt_omit), field("status", &GitStatus::status)};
  }
};

struct ProjectChanges {
  ProjectId project;
  FolderId folder;
  std::optional<std::string> repo;  // left out when none
  changes::SessionChanges changes;
  static constexpr std::string_view record_name = "ProjectChanges";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ProjectChanges::project),
                      field("folder", &ProjectChanges::folder),
                      field("repo", &ProjectChanges::repo, opt_omit),
                      field("changes", &ProjectChanges::changes)};
  }
};

struct ThreadsChanged {
  ProjectId project;
  std::uint64_t epoch = 0;
  std::uint64_t cursor = 0;
  std::vector<Thread> threads;
  Gone gone;
  static constexpr std::string_view record_name = "ThreadsChanged";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ThreadsChanged::project),
                      field("epoch", &ThreadsChanged::epoch), field("cursor", &ThreadsChanged::cursor),
                      field("threads", &ThreadsChanged::threads), field("gone", &ThreadsChanged::gone)};
  }
};

using BriefChanged = OfProject<2>;

struct AgentsChanged {
  ProjectId project;
  std::vector<brelk::Agent> agents;
  static constexpr std::string_view record_name = "AgentsChanged";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &AgentsChanged::project),
                      field("agents", &AgentsChanged::agents)};
  }
};

using SpecsChanged = brelk::SpecsChanged;
using SpecsWaits = brelk::SpecsWaits;
using SpecFileChanged = brelk::SpecFileChanged;
using PullChanged = OfProject<3>;

struct PullDetailChanged {
  ProjectId project;
  std::string pull;  // the store id of the pull request
  static constexpr std::string_view record_name = "PullDetailChanged";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &PullDetailChanged::project),
                      field("pull", &PullDetailChanged::pull)};
  }
};

struct AvatarsChanged {
  std::vector<std::string> logins;
  static constexpr std::string_view record_name = "AvatarsChanged";
  static auto fields() { return std::tuple{record::field("logins", &AvatarsChanged::logins)}; }
};

using HoldsChanged = OfProject<4>;

struct InstallChanged {
  std::string harness;
  SetupStatus status = SetupStatus::not_configured;
  std::optional<std::string> reason;  // left out when none
  static constexpr std::string_view record_name = "InstallChanged";
  static auto fields() {
    using namespace record;
    return std::tuple{field("harness", &InstallChanged::harness),
                      field("status", &InstallChanged::status),
                      field("reason", &InstallChanged::reason, opt_omit)};
  }
};

using LspDiagnostics = lsp::LspDiagnostics;
using LspStatus = lsp::LspServerStatus;

}  // namespace ev

struct Event {
  std::variant<ev::Stopping, ev::Notices, ev::StreamStart, ev::Skip, ev::InputDropped,
               ev::TerminalOpened, ev::TerminalEnded, ev::TerminalChanged, ev::TerminalClosed,
               ev::ProjectChanged, ev::ProjectRemoved, ev::ProjectStartFailed, ev::FolderState,
               ev::FilesChanged, ev::FilesIndexed, ev::ViewedChanged, ev::GitStatus,
               ev::ProjectChanges, ev::ThreadsChanged, ev::BriefChanged, ev::AgentsChanged,
               ev::SpecsChanged, ev::SpecsWaits, ev::SpecFileChanged, ev::PullChanged,
               ev::PullDetailChanged, ev::AvatarsChanged, ev::HoldsChanged, ev::InstallChanged,
               ev::LspDiagnostics, ev::LspStatus>
      value;

  static constexpr std::string_view record_name = "Event";
  static constexpr bool no_array_form = true;  // "ev" is always a name
  static auto variants() {
    return record::tags(
        &Event::value, "ev",
        {"stopping",        "notices",          "stream-start",      "skip",
         "input.dropped",   "terminal.opened",  "terminal.ended",    "terminal.changed",
         "terminal.closed", "project.changed",  "project.removed",   "project.start-failed",
         "folder.state",    "files.changed",    "files.indexed",     "viewed.changed",
         "git.status",      "project.changes",  "threads.changed",   "brief.changed",
         "agents.changed",  "specs.changed",    "specs.waits",       "spec.file.changed",
         "pull.changed",    "pull.detail.changed", "avatars.changed", "holds.changed",
         "install.changed", "lsp.diagnostics",  "lsp.status"});
  }

  std::string_view name() const;
  std::string to_text() const;
  std::optional<Frame> to_frame() const;

  static Result<Event> from_value(const json::Value& value, record::Policy policy = {});
  static Result<Event> from_body(std::string_view body, record::Policy policy = {});
  // The text regime: a key given twice in any record of the event fails.
  static Result<Event> from_text(std::string_view body, record::Policy policy = {});
};

inline constexpr std::size_t kEventCount = 31;

// The frame of an event body, or none (with a log line) when it would pass the frame limit.
std::optional<Frame> event_frame(std::string_view name, std::string body);

// The text of a "git.status" event around a status that is already written as text (the git
// status service writes its statuses straight to bytes): byte for byte what
// Event{ev::GitStatus{...}}.to_text() writes for that status.
std::string git_status_text(ProjectId project, const FolderId& folder,
                            const std::optional<std::string>& repo, std::string_view status_text);

}  // namespace brelk::control
