#pragma once
// What the link tells the window (the shell's side implements it). Calls come from the link's
// threads, never with the link's lock held. The daemon's events are handed on one operation
// each; the operations the window does not take yet do nothing.
#include <vector>

#include "app/link/state.hpp"
#include "protocol/control_events.hpp"

namespace brelk::app::link {

class Events {
 public:
  virtual ~Events() = default;
  // The link's state changed.
  virtual void state(const State& state) = 0;
  // A stop did not end in time: bring the main window forward.
  virtual void show_window() = 0;
  // The daemon was stopped for quitting: end the app.
  virtual void quit() = 0;
  // The projects of this connection were listed, or their list failed (both false when a
  // connection closed or a new one began).
  virtual void list_flags(bool listed, bool failed) = 0;
  virtual void panes_flag(bool writable) = 0;
  virtual void stages_flag(bool writable) = 0;
  // The projects of the daemon are no longer known (the connection ended).
  virtual void projects_unknown() = 0;

  // The daemon's notices (the whole current list).
  virtual void notices(const std::vector<control::Notice>&) {}
  // A project list: the answer of Link::list, and "project.changed".
  virtual void projects(const ProjectList&) {}
  // "terminal.opened" and "terminal.changed".
  virtual void terminal(const control::TerminalInfo&) {}
  virtual void terminal_closed(const TerminalId&) {}
  // A terminal's shell ended (its view also hears it on its stream).
  virtual void terminal_ended(const control::ev::TerminalEnded&) {}
  virtual void project_removed(const ProjectId&) {}
  virtual void start_failed(const StartFailed&) {}
  virtual void folder_state(const control::ev::FolderState&) {}
  virtual void files_changed(const control::ev::FilesChanged&) {}
  virtual void files_indexed(const ProjectId&) {}
  virtual void viewed_changed(const control::ev::ViewedChanged&) {}
  virtual void git_status(const control::ev::GitStatus&) {}
  virtual void project_changes(const control::ev::ProjectChanges&) {}
  virtual void threads_changed(const control::ev::ThreadsChanged&) {}
  virtual void brief_changed(const ProjectId&) {}
  virtual void agents_changed(const control::ev::AgentsChanged&) {}
  // "specs.changed", "specs.waits", "spec.file.changed" and "holds.changed".
  virtual void spec_event(const control::Event&) {}
  virtual void pulls_changed(const ProjectId&) {}
  virtual void pull_detail_changed(const control::ev::PullDetailChanged&) {}
  virtual void avatars_changed(const control::ev::AvatarsChanged&) {}
  virtual void install_changed(const control::ev::InstallChanged&) {}
  virtual void lsp_diagnostics(const control::ev::LspDiagnostics&) {}
  virtual void lsp_status(const control::ev::LspStatus&) {}
};

}  // namespace brelk::app::link
