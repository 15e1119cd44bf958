#pragma once
// The bridge from the link to the pages: every report of the link becomes one page event
// (almost always to the main window alone), and a few refresh menu items or the launcher count.
//
// Emission to the main window: a missing main window drops the event silently. The state of the
// link goes to every window as "brelk:connection". Menu items are changed only by jobs posted to
// the main thread, which read their gate when they run (so they apply the latest values):
//   "open-folder"    connected, listed and the list did not fail
//   "new-terminal"   connected, panes and the page's new-terminal flag
//   "close-terminal" connected, panes and the page's close-terminal flag
//   "remove-project" connected and the page's remove-project flag
//   "quit-and-stop"  any state but stopping and stopTimeout
//
// Commands: connection_get (the state, the daemon's notices and the log path), editor_state
// (what the page's editors can save: the "save" item follows canSave), terminal_input,
// terminal_menu and remove_project_menu (the page's flags of the terminal gate), and
// terminal_attach (a terminal's output to a channel of the calling page, as raw messages).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/kept/kept.hpp"
#include "app/link/events.hpp"
#include "app/link/link.hpp"
#include "app/look/look.hpp"
#include "app/shell/router.hpp"
#include "app/shell/shell.hpp"

namespace brelk::app::bridge {

using LinkHolder = std::shared_ptr<std::optional<link::Link>>;

struct OpenFolderGate {
  std::mutex mutex;
  bool connected = false;
  bool listed = false;
  bool list_failed = false;
};

struct TerminalGate {
  std::mutex mutex;
  bool connected = false;
  bool panes = false;
  bool new_terminal = false;
  bool close_terminal = false;
  bool remove_project = false;
};

// What the page's editors report, and whether the user answered the question of this quit.
struct EditorState {
  std::mutex mutex;
  bool can_save = false;
  std::uint32_t dirty = 0;
  bool quit_confirmed = false;
};

namespace payload {
// A daemon notice as the page reads it.
struct StoreCorrupt {
  std::string name;
  static constexpr std::string_view record_name = "StoreCorrupt";
  static auto fields() { return std::tuple{record::field("name", &StoreCorrupt::name)}; }
};
struct DiskFull {
  static constexpr std::string_view record_name = "DiskFull";
  static auto fields() { return std::tuple{}; }
};
struct CannotSave {
  std::string path;
  std::string reason;
  static constexpr std::string_view record_name = "CannotSave";
  static auto fields() {
    return std::tuple{record::field("path", &CannotSave::path), record::field("reason", &CannotSave::reason)};
  }
};
struct Notice {
  std::variant<StoreCorrupt, DiskFull, CannotSave> value;
  static constexpr std::string_view record_name = "NoticePayload";
  static auto variants() { return record::tags(&Notice::value, "kind", {"storeCorrupt", "diskFull", "cannotSave"}); }
  static Notice of(const control::Notice& notice);
};

struct ConnectionNow {
  std::optional<link::State> state;
  std::vector<Notice> notices;
  std::string log;
  static constexpr std::string_view record_name = "ConnectionNow";
  static auto fields() {
    using namespace record;
    return std::tuple{field("state", &ConnectionNow::state, opt_null), field("notices", &ConnectionNow::notices),
                      field("log", &ConnectionNow::log)};
  }
};

// The "brelk:terminal" payload: the terminal's record field for field (absent "last_command"
// and "at" left out, the other absent fields null).
std::string terminal(const control::TerminalInfo& info);
std::string notices(const std::vector<control::Notice>& list);
// The project payloads with the shown paths of HOME.
std::string projects(const ProjectList& list, std::string_view home);
std::string folder_state(const control::ev::FolderState& state, std::string_view home);
// "brelk:project-start-failed": the record as the daemon's event carries it, without "ev".
std::string start_failed(const StartFailed& failed);
std::string project_changes(const control::ev::ProjectChanges& changes);
}  // namespace payload

class ShellEvents final : public link::Events {
 public:
  // `terminals` and `kept` may be null (not registered).
  ShellEvents(Shell& shell, std::shared_ptr<TerminalGate> terminals, std::shared_ptr<kept::Kept> kept);

  void state(const link::State& state) override;
  void notices(const std::vector<control::Notice>& list) override;
  void show_window() override;
  void quit() override;
  void projects(const ProjectList& list) override;
  void projects_unknown() override;
  void project_removed(const ProjectId& project) override;
  void folder_state(const control::ev::FolderState& state) override;
  void list_flags(bool listed, bool failed) override;
  void terminal(const control::TerminalInfo& info) override;
  void terminal_ended(const control::ev::TerminalEnded& ended) override;
  void terminal_closed(const TerminalId& terminal) override;
  void panes_flag(bool value) override;
  void stages_flag(bool value) override;
  void files_changed(const control::ev::FilesChanged& changed) override;
  void files_indexed(const ProjectId& project) override;
  void viewed_changed(const control::ev::ViewedChanged& changed) override;
  void git_status(const control::ev::GitStatus& status) override;
  void threads_changed(const control::ev::ThreadsChanged& threads) override;
  void start_failed(const StartFailed& failed) override;
  void pulls_changed(const ProjectId& project) override;
  void pull_detail_changed(const control::ev::PullDetailChanged& detail) override;
  void avatars_changed(const control::ev::AvatarsChanged& avatars) override;
  void brief_changed(const ProjectId& project) override;
  void agents_changed(const control::ev::AgentsChanged& agents) override;
  void project_changes(const control::ev::ProjectChanges& changes) override;
  void install_changed(const control::ev::InstallChanged& change) override;
  void spec_event(const control::Event& event) override;
  void lsp_diagnostics(const control::ev::LspDiagnostics& diagnostics) override;
  void lsp_status(const control::ev::LspStatus& status) override;

  // What show_window and quit do on the main thread (the main window's issue sets them).
  void set_forward(std::function<void()> forward) { forward_ = std::move(forward); }
  void set_quit(std::function<void()> quit) { quit_ = std::move(quit); }

  const std::shared_ptr<OpenFolderGate>& open_folder_gate() const { return open_folder_; }

 private:
  void to_main(std::string name, std::string payload);
  void refresh_open_folder();

  Shell& shell_;
  std::shared_ptr<OpenFolderGate> open_folder_ = std::make_shared<OpenFolderGate>();
  std::shared_ptr<TerminalGate> terminals_;
  std::shared_ptr<kept::Kept> kept_;
  look::Badge badge_;
  std::function<void()> forward_;
  std::function<void()> quit_;
};

// Sends an event to the window of `label` when it exists (a missing window drops it silently).
void emit_to(Shell& shell, std::string_view label, std::string name, std::string payload);

// The kept records' reports to the main window: "brelk:waiting" and "brelk:notice".
void report(Shell& shell, const kept::Report& report);

// Applies `update` to the terminal gate (when there is one) and refreshes the terminal items.
void terminal_gate(Shell& shell, const std::shared_ptr<TerminalGate>& gate,
                   const std::function<void(TerminalGate&)>& update);

// A terminal's output as raw messages on `channel`; once the link lets go of it (a detach, or
// an attach again) the channel gets its end marker.
std::shared_ptr<link::Sink> channel_sink(Shell& shell, Channel channel);

void add_bridge_commands(Router& router, Shell& shell, const LinkHolder& link,
                         const std::shared_ptr<TerminalGate>& terminals, const std::shared_ptr<EditorState>& editor);

}  // namespace brelk::app::bridge
