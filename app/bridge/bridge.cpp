/*
 * Carries the daemon's events to the web pages and takes commands from them. ShellEvents turns
 * most events into JSON text and sends it to the main or settings window. Menu items depend on
 * flags that come separately from the connection, the daemon and the page, so these are kept in
 * shared gates under a mutex; after a change, a job posted to the main thread works out the items
 * again. The commands read their arguments into records first, then update a gate or call the
 * link, which may not exist yet.
 */
#include "app/bridge/bridge.hpp"
// The readers before the shell's own names.
#include "app/codec/arguments.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "app/actions/actions.hpp"
#include "app/codec/shown.hpp"
#include "protocol/control_install.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::bridge {

namespace {

// The small payloads this bridge writes itself.
struct OfTerminal {
  // The text given to record::field is the JSON key the page sees, so renaming a key here changes
  // the contract with the page, while renaming the member does not.
  TerminalId terminal;
  static constexpr std::string_view record_name = "OfTerminal";
  static auto fields() { return std::tuple{record::field("terminal", &OfTerminal::terminal)}; }
};
// Shared by the events that say only which project is concerned: removed, files indexed, pulls and
// brief changed. They carry none of the new content.
struct OfProject {
  ProjectId project;
  static constexpr std::string_view record_name = "OfProject";
  static auto fields() { return std::tuple{record::field("project", &OfProject::project)}; }
};
struct PanesPayload {
  bool panes = false;
  static constexpr std::string_view record_name = "PanesPayload";
  static auto fields() { return std::tuple{record::field("panes", &PanesPayload::panes)}; }
};
struct StagesPayload {
  bool stages = false;
  static constexpr std::string_view record_name = "StagesPayload";
  static auto fields() { return std::tuple{record::field("stages", &StagesPayload::stages)}; }
};
struct WaitingPayload {
  bool waiting = false;
  static constexpr std::string_view record_name = "WaitingPayload";
  static auto fields() { return std::tuple{record::field("waiting", &WaitingPayload::waiting)}; }
};
// The main window's short form of an install change; the settings window gets the whole event.
struct InstallStatePayload {
  std::string harness;
  control::SetupStatus status = control::SetupStatus::not_configured;
  static constexpr std::string_view record_name = "InstallStatePayload";
  static auto fields() {
    return std::tuple{record::field("harness", &InstallStatePayload::harness),
                      record::field("status", &InstallStatePayload::status)};
  }
};
struct ChangesPayload {
  ProjectId project;
  FolderId folder;
  changes::SessionChanges changes;
  std::optional<std::string> repo;
  static constexpr std::string_view record_name = "ChangesPayload";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ChangesPayload::project), field("folder", &ChangesPayload::folder),
                      field("changes", &ChangesPayload::changes), field("repo", &ChangesPayload::repo, opt_omit)};
  }
};
// Typed text, or the emulator's raw bytes one per character: exactly one of the two.
struct TerminalInput {
  TerminalId terminal;
  // Both fields are optional to the record reader, so terminal_input has to enforce the choice
  // between them itself.
  std::optional<std::string> data;
  std::optional<std::string> binary;
  static constexpr std::string_view record_name = "TerminalInput";
  static auto fields() {
    using namespace record;
    return std::tuple{field("terminal", &TerminalInput::terminal), field("data", &TerminalInput::data, opt_null),
                      field("binary", &TerminalInput::binary, opt_null)};
  }
};
// The record name differs from the type name: EditorState in this namespace is the shared, locked
// state that the editor_state command copies these values into.
struct EditorArgs {
  bool can_save = false;
  std::uint32_t dirty = 0;
  static constexpr std::string_view record_name = "EditorState";
  static auto fields() {
    return std::tuple{record::field("canSave", &EditorArgs::can_save), record::field("dirty", &EditorArgs::dirty)};
  }
};
// What the page would allow. An item is enabled only when the gate's connection and panes flags
// agree.
struct TerminalMenu {
  bool new_terminal = false;
  bool close_terminal = false;
  static constexpr std::string_view record_name = "TerminalMenu";
  static auto fields() {
    return std::tuple{record::field("newTerminal", &TerminalMenu::new_terminal),
                      record::field("closeTerminal", &TerminalMenu::close_terminal)};
  }
};
struct Enabled {
  bool enabled = false;
  static constexpr std::string_view record_name = "RemoveProjectMenu";
  static auto fields() { return std::tuple{record::field("enabled", &Enabled::enabled)}; }
};
// The page's channel for the output; its id is also the token that terminal_detach gives back.
struct AttachArgs {
  TerminalId terminal;
  std::optional<std::uint64_t> offset;
  std::uint32_t channel = 0;
  static constexpr std::string_view record_name = "TerminalAttach";
  static auto fields() {
    using namespace record;
    return std::tuple{field("terminal", &AttachArgs::terminal), field("offset", &AttachArgs::offset, opt_null),
                      field("channel", &AttachArgs::channel)};
  }
};

template <class T>
std::string text_of(const T& value) {
  return record::to_text(value);
}

// The parse result is used without a test, so pass only text known to be valid JSON, such as the
// output of text_of.
json::Value value_of(const std::string& text) { return *json::parse(text); }

// The error is a JSON string, not an object, so the page receives the bare text.
Answer failed(std::string text) { return std::unexpected(json::Value(std::move(text))); }


// Runs `job` on the main thread later; a job that cannot be posted is dropped.
void on_main_later(Shell& shell, Job job) { (void)shell.post_main(std::move(job)); }

// The flags are read when the job runs, not when it is posted, so several quick changes all end in
// the latest state. The job owns a share of the gate but holds the shell by reference, so the
// shell must outlive posted jobs.
void refresh_terminals(Shell& shell, const std::shared_ptr<TerminalGate>& gate) {
  if (!gate) return;
  on_main_later(shell, [&shell, gate] {
    bool make = false, close = false, remove = false;
    {
      std::lock_guard lock(gate->mutex);
      // The terminal items need the connection, the panes flag and the page's wish together:
      // connected with a wish but without panes leaves them off. Removing a project does not
      // depend on panes.
      make = gate->connected && gate->panes && gate->new_terminal;
      close = gate->connected && gate->panes && gate->close_terminal;
      remove = gate->connected && gate->remove_project;
    }
    // The menu is changed after the lock is released, so no shell call runs while other threads
    // wait for the gate.
    shell.menu_set_enabled("new-terminal", make);
    shell.menu_set_enabled("close-terminal", close);
    shell.menu_set_enabled("remove-project", remove);
  });
}

// A terminal's output as raw messages on a channel of the page that attached it.
class ChannelSink final : public link::Sink {
 public:
  ChannelSink(Shell& shell, Channel channel) : shell_(shell), channel_(std::move(channel)) {}
  // A copy would end the same channel a second time when it is destroyed, so copying is ruled out.
  ChannelSink(const ChannelSink&) = delete;
  ChannelSink& operator=(const ChannelSink&) = delete;
  // The link lets go of a sink when the terminal is detached or attached again: nothing more
  // comes on the channel, so the page may release it.
  ~ChannelSink() override { shell_.channel_end(channel_); }
  void message(std::string bytes) override { shell_.channel_send(channel_, std::move(bytes)); }

 private:
  // Held by reference and used by the destructor too, so the shell must outlive every sink the
  // link still keeps.
  Shell& shell_;
  Channel channel_;
};

}  // namespace

// Shared ownership decides when the channel ends: the destructor runs when the last holder lets
// go.
std::shared_ptr<link::Sink> channel_sink(Shell& shell, Channel channel) {
  return std::make_shared<ChannelSink>(shell, std::move(channel));
}

// ---- payloads -------------------------------------------------------------------------------

payload::Notice payload::Notice::of(const control::Notice& notice) {
  return std::visit(
      [](const auto& n) -> Notice {
        using N = std::remove_cvref_t<decltype(n)>;
        // The last branch takes whatever is neither of the first two, and needs a path and a
        // reason. A new kind of notice without those members stops the build here and needs its
        // own branch.
        if constexpr (std::is_same_v<N, control::notice::StoreCorrupt>) return {StoreCorrupt{n.name}};
        else if constexpr (std::is_same_v<N, control::notice::DiskFull>) return {DiskFull{}};
        else return {CannotSave{n.path, n.reason}};
      },
      notice.value);
}

std::string payload::terminal(const control::TerminalInfo& info) { return text_of(info); }

std::string payload::notices(const std::vector<control::Notice>& list) {
  std::vector<Notice> out;
  for (const auto& n : list) out.push_back(Notice::of(n));
  return text_of(out);
}

std::string payload::projects(const ProjectList& list, std::string_view home) {
  // Goes through an ordered tree instead of text_of, because the shown paths have to be inserted
  // before the text is written.
  json::Ordered value = record::to_ordered(list);
  shown::add_shown(value, home);
  return json::dump(value);
}

std::string payload::folder_state(const control::ev::FolderState& state, std::string_view home) {
  json::Ordered value = record::to_ordered(state);
  shown::add_shown(value, home);
  return json::dump(value);
}

std::string payload::start_failed(const StartFailed& failed) { return text_of(failed); }

std::string payload::project_changes(const control::ev::ProjectChanges& c) {
  return text_of(ChangesPayload{c.project, c.folder, c.changes, c.repo});
}

// ---- emission -------------------------------------------------------------------------------

void emit_to(Shell& shell, std::string_view label, std::string name, std::string payload) {
  // The check itself can fail, and that is treated like a missing window: the event is dropped
  // without a report. An event for a settings window that is not open therefore ends here.
  auto exists = shell.window_exists(label);
  if (!exists || !*exists) return;
  shell.emit(label, std::move(name), std::move(payload));
}

void report(Shell& shell, const kept::Report& report) {
  if (const auto* waiting = std::get_if<kept::Waiting>(&report)) {
    // The sense is turned round: may_go_on false is sent as waiting true.
    emit_to(shell, "main", "brelk:waiting", text_of(WaitingPayload{!waiting->may_go_on}));
  } else {
    // std::get throws on any other alternative, so a third kind of report would need a branch
    // before this one.
    emit_to(shell, "main", "brelk:notice", text_of(std::get<kept::Notice>(report)));
  }
}

void terminal_gate(Shell& shell, const std::shared_ptr<TerminalGate>& gate,
                   const std::function<void(TerminalGate&)>& update) {
  if (!gate) return;
  {
    // `update` runs with the mutex held, so it should only set flags and must not enter
    // terminal_gate again. The lock ends before the refresh, whose job takes the same mutex.
    std::lock_guard lock(gate->mutex);
    update(*gate);
  }
  refresh_terminals(shell, gate);
}

// ---- ShellEvents ----------------------------------------------------------------------------

ShellEvents::ShellEvents(Shell& shell, std::shared_ptr<TerminalGate> terminals, std::shared_ptr<kept::Kept> kept)
    : shell_(shell),
      terminals_(std::move(terminals)),
      kept_(std::move(kept)),
      badge_(std::make_shared<look::ShellBadge>(shell)) {}

void ShellEvents::to_main(std::string name, std::string payload) {
  emit_to(shell_, "main", std::move(name), std::move(payload));
}

void ShellEvents::refresh_open_folder() {
  Shell& shell = shell_;
  // The gate is captured by itself instead of through `this`, so the job does not touch the
  // ShellEvents object when it runs.
  on_main_later(shell, [&shell, gate = open_folder_] {
    bool on = false;
    {
      std::lock_guard lock(gate->mutex);
      // A list that has arrived but is marked failed still keeps the item off, as does a lost
      // connection with an older list.
      on = gate->connected && gate->listed && !gate->list_failed;
    }
    shell.menu_set_enabled("open-folder", on);
  });
}

void ShellEvents::state(const link::State& state) {
  // A stop that timed out counts as stopping, so "quit-and-stop" stays disabled then too; every
  // other state enables it again.
  const bool stopping = state.is<link::st::Stopping>() || state.is<link::st::StopTimeout>();
  const bool connected = state.is<link::st::Connected>();
  Shell& shell = shell_;
  on_main_later(shell, [&shell, stopping] { shell.menu_set_enabled("quit-and-stop", !stopping); });
  {
    // The connection flag is kept in two gates, this one for "open-folder" and the terminal gate
    // below. Both must be updated, or one group of items keeps the old state.
    std::lock_guard lock(open_folder_->mutex);
    open_folder_->connected = connected;
  }
  refresh_open_folder();
  terminal_gate(shell_, terminals_, [connected](TerminalGate& g) { g.connected = connected; });
  // Sent to all windows, unlike the events that go through to_main, and without emit_to's test
  // that a window exists.
  shell_.emit(kAllWindows, "brelk:connection", state.to_json());
}

void ShellEvents::notices(const std::vector<control::Notice>& list) {
  to_main("brelk:notices", payload::notices(list));
  // The same list also goes to the kept state, when there is one, beside the page's copy.
  if (kept_) kept_->daemon_notices(list);
}

void ShellEvents::show_window() {
  // Without a handler the request is ignored. The handler is copied into the job, so it stays
  // usable whatever happens to the member before the job runs.
  if (!forward_) return;
  on_main_later(shell_, [f = forward_] { f(); });
}

void ShellEvents::quit() {
  // Handled like show_window: ignored without a handler, otherwise run later on the main thread
  // from a copy.
  if (!quit_) return;
  on_main_later(shell_, [q = quit_] { q(); });
}

void ShellEvents::projects(const ProjectList& list) {
  // A count of 0 is passed as none, the same value projects_unknown uses, so the badge never
  // receives a zero.
  badge_.put(list.count ? std::optional<std::uint32_t>(list.count) : std::nullopt);
  to_main("brelk:projects", payload::projects(list, shown::home()));
}

// Withdraws the count so that an old number does not stay on the badge. The page gets no event
// from here.
void ShellEvents::projects_unknown() { badge_.put(std::nullopt); }

void ShellEvents::project_removed(const ProjectId& project) {
  to_main("brelk:project-removed", text_of(OfProject{project}));
}

void ShellEvents::folder_state(const control::ev::FolderState& state) {
  to_main("brelk:folder-state", payload::folder_state(state, shown::home()));
}

void ShellEvents::list_flags(bool listed, bool failed) {
  {
    // Both flags change under one lock, so the menu job cannot see a new `listed` with an old
    // `list_failed`.
    std::lock_guard lock(open_folder_->mutex);
    open_folder_->listed = listed;
    open_folder_->list_failed = failed;
  }
  refresh_open_folder();
}

void ShellEvents::terminal(const control::TerminalInfo& info) { to_main("brelk:terminal", payload::terminal(info)); }

void ShellEvents::terminal_ended(const control::ev::TerminalEnded& ended) {
  to_main("brelk:terminal-ended", text_of(ended));
}

void ShellEvents::terminal_closed(const TerminalId& terminal) {
  to_main("brelk:terminal-closed", text_of(OfTerminal{terminal}));
}

void ShellEvents::panes_flag(bool value) {
  // The flag has two readers: the gate for the terminal menu items, and the page through its own
  // event. stages_flag has no menu item and goes to the page alone.
  terminal_gate(shell_, terminals_, [value](TerminalGate& g) { g.panes = value; });
  to_main("brelk:panes-flag", text_of(PanesPayload{value}));
}

void ShellEvents::stages_flag(bool value) { to_main("brelk:stages-flag", text_of(StagesPayload{value})); }

void ShellEvents::files_changed(const control::ev::FilesChanged& changed) {
  to_main("brelk:files-changed", text_of(changed));
}

void ShellEvents::files_indexed(const ProjectId& project) {
  to_main("brelk:files-indexed", text_of(OfProject{project}));
}

void ShellEvents::viewed_changed(const control::ev::ViewedChanged& changed) {
  to_main("brelk:viewed-changed", text_of(changed));
}

void ShellEvents::git_status(const control::ev::GitStatus& status) { to_main("brelk:git-status", text_of(status)); }

void ShellEvents::threads_changed(const control::ev::ThreadsChanged& threads) {
  // Uses the codec's own payload for threads instead of writing the event record directly, as most
  // of the neighbouring events do.
  to_main("brelk:threads", codec::threads_payload(threads));
}

void ShellEvents::start_failed(const StartFailed& failed) {
  to_main("brelk:project-start-failed", payload::start_failed(failed));
}

void ShellEvents::pulls_changed(const ProjectId& project) { to_main("brelk:pulls", text_of(OfProject{project})); }

void ShellEvents::pull_detail_changed(const control::ev::PullDetailChanged& detail) {
  to_main("brelk:pull-detail", text_of(detail));
}

void ShellEvents::avatars_changed(const control::ev::AvatarsChanged& avatars) {
  to_main("brelk:avatars", text_of(avatars));
}

void ShellEvents::brief_changed(const ProjectId& project) {
  to_main("brelk:brief-changed", text_of(OfProject{project}));
}

void ShellEvents::agents_changed(const control::ev::AgentsChanged& agents) { to_main("brelk:agents", text_of(agents)); }

void ShellEvents::project_changes(const control::ev::ProjectChanges& changes) {
  to_main("brelk:project-changes", payload::project_changes(changes));
}

void ShellEvents::install_changed(const control::ev::InstallChanged& change) {
  // Two windows get different forms: the settings window the full event, the main window just the
  // harness and its status.
  emit_to(shell_, "settings", "brelk:install", text_of(change));
  to_main("brelk:install-state", text_of(InstallStatePayload{change.harness, change.status}));
}

void ShellEvents::spec_event(const control::Event& event) {
  auto mapped = actions::spec_window_event(event);
  // The task mapping is tried only when the spec mapping has no answer. An event neither knows is
  // dropped.
  if (!mapped) mapped = actions::task_window_event(event);
  if (mapped) to_main(std::move(mapped->first), std::move(mapped->second));
}

void ShellEvents::lsp_diagnostics(const control::ev::LspDiagnostics& diagnostics) {
  to_main("brelk:lsp-diagnostics", text_of(diagnostics));
}

void ShellEvents::lsp_status(const control::ev::LspStatus& status) { to_main("brelk:lsp-status", text_of(status)); }

// ---- commands -------------------------------------------------------------------------------

void add_bridge_commands(Router& router, Shell& shell, const LinkHolder& link,
                         const std::shared_ptr<TerminalGate>& terminals, const std::shared_ptr<EditorState>& editor) {
  // Without a link the command still succeeds and returns the default ConnectionNow, so a page
  // that asks early gets an answer instead of an error.
  router.add("connection_get", Body{[link](const Invocation&) -> Answer {
                                  payload::ConnectionNow now;
                                  if (*link) {
                                    now.state = (*link)->state();
                                    for (const auto& n : (*link)->notices()) now.notices.push_back(payload::Notice::of(n));
                                    now.log = (*link)->log_path();
                                  }
                                  return value_of(text_of(now));
                                }});
  router.add("editor_state", Body{[&shell, editor](const Invocation& call) -> Answer {
                                auto args = codec::command_args<EditorArgs>(call.command, call.args);
                                if (!args) return std::unexpected(json::Value(std::move(args.error())));
                                if (editor) {
                                  // One lock covers the whole update, so a reader that takes the
                                  // mutex sees `can_save`, `dirty` and the quit answer from the
                                  // same report. A `dirty` of 0 leaves quit_confirmed as it was.
                                  std::lock_guard lock(editor->mutex);
                                  editor->can_save = args->can_save;
                                  editor->dirty = args->dirty;
                                  // Edits made after the user answered the quit question are
                                  // not covered by that answer: a later quit asks again.
                                  if (args->dirty != 0) editor->quit_confirmed = false;
                                }
                                // The "save" item follows the page even when no editor state was
                                // given.
                                on_main_later(shell, [&shell, on = args->can_save] { shell.menu_set_enabled("save", on); });
                                return nullptr;
                              }});
  router.add("terminal_input", Body{[link](const Invocation& call) -> Answer {
                                  auto args = codec::command_args<TerminalInput>(call.command, call.args);
                                  if (!args) return std::unexpected(json::Value(std::move(args.error())));
                                  // Both fields present is an error on "binary", and neither is an
                                  // error on "data", so the page learns which argument to correct.
                                  // An empty `data` is still present and passes.
                                  if (args->data && args->binary) {
                                    return failed(invalid_args(call.command, "binary",
                                                               "command " + call.command + " takes data or binary, not both"));
                                  }
                                  std::string bytes;
                                  if (args->data) {
                                    bytes = std::move(*args->data);
                                  } else if (args->binary) {
                                    // Turns one character back into one byte: U+00FF stands for
                                    // the byte FF here, while in `data` the same character would
                                    // be the two UTF-8 bytes C3 BF. Text that cannot be read this
                                    // way is refused before anything is sent.
                                    auto raw = codec::binary_input(*args->binary);
                                    if (!raw) return failed(invalid_args(call.command, "binary", raw.error()));
                                    bytes = std::move(*raw);
                                  } else {
                                    return failed(invalid_args(call.command, "data", missing_key(call.command, "data")));
                                  }
                                  // Without a link the input is dropped and the command still
                                  // answers null.
                                  if (*link) (*link)->input(args->terminal, bytes);
                                  return nullptr;
                                }});
  router.add("terminal_menu", Body{[&shell, terminals](const Invocation& call) -> Answer {
                                 auto args = codec::command_args<TerminalMenu>(call.command, call.args);
                                 if (!args) return std::unexpected(json::Value(std::move(args.error())));
                                 // Capturing by reference is sound because terminal_gate calls the
                                 // update before it returns; the job it posts reads the gate, not
                                 // `args`.
                                 terminal_gate(shell, terminals, [&](TerminalGate& g) {
                                   g.new_terminal = args->new_terminal;
                                   g.close_terminal = args->close_terminal;
                                 });
                                 return nullptr;
                               }});
  router.add("remove_project_menu", Body{[&shell, terminals](const Invocation& call) -> Answer {
                                       auto args = codec::command_args<Enabled>(call.command, call.args);
                                       if (!args) return std::unexpected(json::Value(std::move(args.error())));
                                       // Sets its own flag in the same gate, so the flags set by
                                       // terminal_menu stay as they are.
                                       terminal_gate(shell, terminals, [&](TerminalGate& g) { g.remove_project = args->enabled; });
                                       return nullptr;
                                     }});
  router.add("terminal_attach", Body{[&shell, link](const Invocation& call) -> Answer {
                                   // Its failures are texts; the channel's id is the stream's token.
                                   auto read = codec::command_args<AttachArgs>(call.command, call.args);
                                   if (!read) return failed(std::move(read.error()));
                                   // The channel is looked up with the calling window as well as
                                   // the id, so an id is read as one of that window's channels.
                                   auto channel = shell.channel(call.window, read->channel);
                                   if (!channel) return failed(channel.error().message);
                                   // Tested before the sink is made, because destroying a sink
                                   // ends its channel. With no connection, none is created and the
                                   // channel gets no end from here.
                                   if (!*link) return failed(std::string(link::kNoConnection));
                                   // The sink is passed as a temporary: if the link does not keep
                                   // it, its destructor ends the channel at once.
                                   auto attached = (*link)->attach(read->terminal, read->offset, read->channel,
                                                                   channel_sink(shell, *channel));
                                   if (!attached) return failed(std::move(attached.error().reason));
                                   return nullptr;
                                 }});
}

}  // namespace brelk::app::bridge
