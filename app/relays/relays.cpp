/*
 * Joins native menu items, run events and page commands to the main window and the link. An item
 * id enters through `on_menu` or `menu_item`, and a relay then checks the window, and often its
 * focus, before it emits an event to the page. Quits pass `quit_gate`, which holds them while the
 * shared editor state counts unsaved documents and no confirmation is set; `quit_confirmed` sets
 * that flag and starts the quit again. Appearance changes run from the choice to the window theme,
 * the menu checks, the kept record and an event to both windows. Each use of the editor state
 * takes its mutex.
 */
#include "app/relays/relays.hpp"
// The readers before the shell's own names.
#include "app/codec/arguments.hpp"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "app/link/confirm.hpp"
#include "protocol/record_impl.hpp"
#include "protocol/text.hpp"

namespace brelk::app::relays {

namespace {

// Writes the text as it stands, so each caller brings its own newline.
void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

// `stop` travels to the page with the question, so that the answer can name the same kind of quit.
struct QuitAsked {
  bool stop = false;
  static constexpr std::string_view record_name = "QuitAsked";
  static auto fields() { return std::tuple{record::field("stop", &QuitAsked::stop)}; }
};
// `stop` has a default of false here, unlike in QuitAsked, so an answer without it stands for a
// plain quit.
struct StopArg {
  bool stop = false;
  static constexpr std::string_view record_name = "QuitConfirmed";
  static auto fields() { return std::tuple{record::field("stop", &StopArg::stop, record::def(false))}; }
};
struct IdArg {
  std::string id;
  static constexpr std::string_view record_name = "MenuItem";
  static auto fields() { return std::tuple{record::field("id", &IdArg::id)}; }
};
struct ChoiceArg {
  look::Choice choice = look::Choice::system;
  static constexpr std::string_view record_name = "AppearanceSet";
  static auto fields() { return std::tuple{record::field("choice", &ChoiceArg::choice)}; }
};

// `payload` must already be JSON text. A missing window and a failed lookup both end here without
// a printed line.
void send_main(Shell& shell, std::string name, std::string payload) {
  auto exists = shell.window_exists("main");
  if (!exists || !*exists) return;
  shell.emit("main", std::move(name), std::move(payload));
}

// A failed lookup counts as a missing window, so callers have one case to handle instead of two.
bool exists(Shell& shell, std::string_view label) {
  auto e = shell.window_exists(label);
  return e && *e;
}

// The main window's focus: true, false, or the failure's text.
std::expected<bool, std::string> main_focus(Shell& shell) {
  auto f = shell.window_focused("main");
  if (!f) return std::unexpected(f.error().message);
  return *f;
}

// Sets `held` when there are unsaved documents and no confirmation. A plain quit uses the
// confirmation up; a quit with `stop` leaves it for the plain quit that can follow. With dirty = 2
// and the flag set, a stop passes and keeps the flag, the next plain quit passes and clears it,
// and a third quit is held. Without an editor `held` is not written, so the caller must start it
// at false.
bool take_confirmation(App& app, bool stop, bool& held) {
  if (!app.editor) return false;
  std::lock_guard lock(app.editor->mutex);
  // Copied before the next line may clear the flag; `held` needs the value from before.
  const bool confirmed = app.editor->quit_confirmed;
  if (!stop) app.editor->quit_confirmed = false;
  held = app.editor->dirty != 0 && !confirmed;
  return held;
}

// For a quit that does not go ahead: without this, an old answer would let a later quit pass over
// documents still unsaved.
void clear_confirmation(App& app) {
  if (!app.editor) return;
  std::lock_guard lock(app.editor->mutex);
  app.editor->quit_confirmed = false;
}

// A relay that acts only when the main window has the focus; the texts of its two failures.
void focused_relay(App& app, const std::string& event, const std::string& missing, const std::string& unreadable) {
  // An empty text silences its failure. `missing` is printed as given, newline included, while
  // `unreadable` gets the shell's message and a newline added. A window that is there without the
  // focus is no failure, so nothing is printed or emitted.
  if (!exists(app.shell, "main")) {
    if (!missing.empty()) print(missing);
    return;
  }
  auto focus = main_focus(app.shell);
  if (!focus) {
    if (!unreadable.empty()) print(fmt::format("{}: {}\n", unreadable, focus.error()));
    return;
  }
  if (*focus) app.shell.emit("main", event, "null");
}

// Whether the main window is dark now; light when that cannot be known.
bool main_dark(App& app) {
  if (!exists(app.shell, "main")) {
    print("brelk: the appearance of the main window is unknown, so Brelk takes Light\n");
    return false;
  }
  auto dark = app.shell.window_dark("main");
  if (!dark) {
    print(fmt::format("brelk: cannot read the appearance of the main window: {}\n", dark.error().message));
    print("brelk: the appearance of the main window is unknown, so Brelk takes Light\n");
    return false;
  }
  return *dark;
}

// Sets first and reads after, so the answer is what the window shows and not what was asked for. A
// failed set is only printed and the read still runs; the result is empty only when the read
// fails.
std::optional<bool> set_main_theme(App& app, Theme theme) {
  if (auto set = app.shell.window_theme("main", theme); !set) {
    print(fmt::format("brelk: cannot set the theme of the main window: {}\n", set.error().message));
  }
  auto dark = app.shell.window_dark("main");
  if (!dark) {
    print(fmt::format("brelk: cannot read the appearance of the main window: {}\n", dark.error().message));
    return std::nullopt;
  }
  return *dark;
}

}  // namespace

// A failed read gives an empty list, which callers cannot tell from a shell that reports no
// displays.
std::vector<look::DisplayArea> displays(Shell& shell) {
  auto all = shell.displays();
  if (!all) {
    print(fmt::format("brelk: cannot read the displays, so the window opens at its default frame: {}\n",
                      all.error().message));
    return {};
  }
  return *all;
}

// All three calls run before any result is looked at, so a failed show does not keep the window
// from being restored and focused.
void bring_forward(Shell& shell) {
  auto shown = shell.window_show("main");
  auto restored = shell.window_restore("main");
  auto focused = shell.window_focus("main");
  if (!shown) print(fmt::format("brelk: cannot show the main window: {}\n", shown.error().message));
  if (!restored) print(fmt::format("brelk: cannot restore the main window: {}\n", restored.error().message));
  if (!focused) print(fmt::format("brelk: cannot focus the main window: {}\n", focused.error().message));
}

// ---- quit -----------------------------------------------------------------------------------

bool quit_gate(const std::shared_ptr<App>& app, bool stop) {
  // A true result means the quit is held and the caller must not go on to exit. Only a held quit
  // touches the session hold, the window and the page.
  bool held = false;
  // The answer is taken from `held`, which stays false when there is no editor.
  take_confirmation(*app, stop, held);
  if (!held) return false;
  if (app->hold_session) app->hold_session(true);
  bring_forward(app->shell);
  // Sent after the window has come forward, so the page asks its question in a window the user can
  // see.
  send_main(app->shell, "brelk:quit-asked", record::to_text(QuitAsked{stop}));
  return true;
}

void quit_confirmed(const std::shared_ptr<App>& app, bool stop) {
  if (app->editor) {
    // The lock ends with this block. `quit_and_stop_menu` below locks the same mutex again through
    // the gate, so it must not be held across that call.
    std::lock_guard lock(app->editor->mutex);
    app->editor->quit_confirmed = true;
  }
  // Lets go of the session that `quit_gate` held back, before either way of quitting starts.
  if (app->hold_session) app->hold_session(false);
  if (stop) {
    quit_and_stop_menu(app);
  } else {
    app->exit();
  }
}

// The gate runs on the caller's thread, and only a quit that passes it starts the detached one.
// The question to the user waits on that thread, so the caller returns at once. The thread's own
// copy of `app` keeps the App alive until it is done.
void quit_and_stop_menu(const std::shared_ptr<App>& app) {
  if (quit_gate(app, true)) return;
  try {
    std::thread([app] {
      const auto& holder = *app->link;
      if (!holder) return app->exit();  // no link, no daemon to stop
      const link::Link& link = *holder;
      auto state = link.state();
      // Only these two states count as a daemon worth asking about. In any other state, or when
      // none can be read, the command below goes out without a question.
      const bool live = state && (state->is<link::st::Connected>() || state->is<link::st::OtherProtocol>());
      // A refusal drops the confirmation, because the app stays open and the documents may still
      // be unsaved.
      if (live && !ask(app->shell, link::quit_and_stop_alert())) {
        clear_confirmation(*app);
        return;
      }
      // The confirmation stays set on this path, so a plain quit that comes after the stop is not
      // held a second time.
      link.command(link::Command::quit_and_stop);
    }).detach();
  } catch (const std::system_error& e) {
    print(fmt::format("brelk: cannot start the menu item: {}\n", e.what()));
    clear_confirmation(*app);
  }
}

void stop_stayed(const std::shared_ptr<App>& app) {
  clear_confirmation(*app);
  bring_forward(app->shell);
}

// Without kept records this returns at once, flush included. Both `exit_requested` and `exit` call
// it, so it may run twice in one quit and then writes the frame and flushes again.
void end(const std::shared_ptr<App>& app) {
  if (!app->kept) return;
  if (app->kept_frame || (app->moved && app->moved())) {
    std::optional<look::WindowRecord> frame = app->main_frame ? app->main_frame() : std::nullopt;
    // The frame now is none for a minimized or full-screen window; the last one seen takes its
    // place, and with neither, no frame is written.
    if (!frame && app->last_frame) frame = app->last_frame();
    if (frame) app->kept->write_window(*frame);
  }
  if (!*app->link) return;
  if (!(*app->link)->flush(kEndFlush)) print("brelk: the background process did not answer each write before the quit\n");
}

// ---- relays ---------------------------------------------------------------------------------

void close_item(App& app) {
  // Settings gets the first say: with the focus there, its window closes and the page hears
  // nothing. Otherwise the item goes on to the main window's relay.
  if (exists(app.shell, "settings")) {
    auto focus = app.shell.window_focused("settings");
    if (!focus) {
      print(fmt::format("brelk: cannot read the focus of the main window, so ⌘W closes no item: {}\n",
                        focus.error().message));
    } else if (*focus) {
      if (auto closed = app.shell.window_close("settings"); !closed) {
        print(fmt::format("brelk: cannot close the Settings window: {}\n", closed.error().message));
      }
      // Returns even when the close failed, since the item was meant for Settings and must not
      // close something in the main window instead.
      return;
    }
  }
  focused_relay(app, "brelk:close-item", "", "brelk: cannot read the focus of the main window, so ⌘W closes no item");
}

void save_menu(App& app) {
  if (!exists(app.shell, "main")) {
    print("brelk: the main window is missing, so ⌘S saves nothing\n");
    return;
  }
  auto focus = main_focus(app.shell);
  if (!focus || !*focus) return;
  bool can_save = false;
  // `can_save` is copied out under the lock and the event is sent after it, so the mutex is not
  // held during a call into the shell. Without an editor nothing is saved.
  if (app.editor) {
    std::lock_guard lock(app.editor->mutex);
    can_save = app.editor->can_save;
  }
  if (can_save) app.shell.emit("main", "brelk:save", "null");
}

void start_idea_menu(App& app) {
  focused_relay(app, "brelk:start-idea", "brelk: the main window is missing, so ⌘N starts no idea\n",
                "brelk: cannot read the focus of the main window, so ⌘N starts no idea");
}

void open_folder_menu(App& app) {
  focused_relay(app, "brelk:open-folder", "brelk: the main window is missing, so ⇧⌘O opens no folder\n",
                "brelk: cannot read the focus of the main window, so ⇧⌘O opens no folder");
}

void shell_menu(App& app, std::string_view id) {
  if (!exists(app.shell, "main")) {
    print(fmt::format("brelk: the main window is missing, so the View item {} does nothing\n", id));
    return;
  }
  auto focus = main_focus(app.shell);
  if (!focus) {
    print(fmt::format("brelk: cannot read the focus of the main window, so the View item {} does nothing: {}\n", id,
                      focus.error()));
    return;
  }
  // The id becomes a JSON string, quotes included: toggle-main is sent as "toggle-main" under the
  // one event name that View items share.
  if (*focus) app.shell.emit("main", "brelk:shell-command", json::dump(json::Value(std::string(id))));
}

// The result tells whether the id belongs here, not whether anything was done. A missing window
// still gives true, so `on_menu` does not also report an item without a handler.
bool terminal_item(App& app, std::string_view id) {
  if (id != "new-terminal" && id != "close-terminal" && id != "remove-project") return false;
  if (!exists(app.shell, "main")) {
    print(fmt::format("brelk: the main window is missing, so the menu item {} does nothing\n", id));
    return true;
  }
  auto focus = main_focus(app.shell);
  if (!focus) {
    print(fmt::format("brelk: cannot read the focus of the main window, so the menu item {} does nothing: {}\n", id,
                      focus.error()));
    return true;
  }
  // Here the id is part of the event's name and the payload is null: new-terminal becomes
  // brelk:new-terminal.
  if (*focus) app.shell.emit("main", fmt::format("brelk:{}", id), "null");
  return true;
}

void open_whats_new(App& app) {
  if (!exists(app.shell, "main")) {
    print("brelk: the main window is missing, so What's New does not open\n");
    return;
  }
  // Needs no focus, unlike the other relays: it brings the window forward itself before the page
  // hears the command.
  bring_forward(app.shell);
  app.shell.emit("main", "brelk:shell-command", "\"whats-new\"");
}

// `dark` is the look already worked out, sent beside the choice, because the choice `system` alone
// does not say light or dark.
void emit_appearance(App& app, bool dark, look::Choice choice) {
  const std::string payload =
      record::to_text(look::Payload{choice, dark ? look::Appearance::dark : look::Appearance::light});
  for (std::string_view label : {"main", "settings"}) {
    if (exists(app.shell, label)) app.shell.emit(label, "brelk:appearance", payload);
  }
}

// False means the id is no appearance item, or `look::handle` gave no outcome. Choosing the
// current appearance again still gives true.
bool appearance_menu(App& app, std::string_view id) {
  if (id != look::kSystemItem && id != look::kLightItem && id != look::kDarkItem) return false;
  bool dark = main_dark(app);
  std::optional<look::Outcome> outcome;
  if (app.kept) {
    // The compare and the replacement happen inside one `with_choice` call, so `handle` judges the
    // same kept choice that is then overwritten. Without kept records each call starts from
    // `system`.
    outcome = app.kept->with_choice([&](look::Choice& kept) {
      auto out = look::handle(id, kept, dark);
      if (out) kept = out->choice;
      return out;
    });
  } else {
    outcome = look::handle(id, look::Choice::system, dark);
  }
  if (!outcome) return false;
  dark = outcome->dark;
  if (outcome->changed) {
    // A missing main window stops only the theme; the checks, the record and the event to Settings
    // still follow. When the theme is set but the look cannot be read, `dark` keeps the outcome's
    // own value.
    if (!exists(app.shell, "main")) {
      print("brelk: the main window is missing, so the theme does not change\n");
    } else if (auto read = set_main_theme(app, outcome->theme)) {
      dark = *read;
    }
  }
  // The same choice again changes nothing: no checks, no record, no event.
  if (!outcome->changed) return true;
  app.shell.menu_set_checks(outcome->checks);
  if (app.kept) (void)app.kept->send("appearance", outcome->body);
  emit_appearance(app, dark, outcome->choice);
  return true;
}

// Puts a choice into effect without writing it to the kept records, which is how it differs from
// `appearance_menu`.
void apply_choice(App& app, look::Choice choice) {
  std::optional<bool> dark;
  if (exists(app.shell, "main")) {
    dark = set_main_theme(app, look::theme_of(choice));
  } else {
    (void)app.shell.app_theme(look::theme_of(choice));
  }
  app.shell.menu_set_checks(look::checks_of(choice));
  // Empty when the main window is missing or its look cannot be read. A fixed choice answers for
  // itself, so `dark` gives true and `light` false; `system` cannot, and takes light.
  if (!dark) {
    if (choice == look::Choice::system) {
      print("brelk: the appearance of the main window is unknown, so Brelk takes Light\n");
      dark = false;
    } else {
      dark = choice == look::Choice::dark;
    }
  }
  emit_appearance(app, *dark, choice);
}

// Sets the theme for the whole app and emits no event, so it does not depend on a window being
// there.
void start_appearance(App& app) {
  const look::Choice choice = app.kept ? app.kept->choice() : look::Choice::system;
  (void)app.shell.app_theme(look::theme_of(choice));
  app.shell.menu_set_checks(look::checks_of(choice));
}

// ---- menus and run events -------------------------------------------------------------------

void menu_item(const std::shared_ptr<App>& app, std::string_view id) {
  if (id == "quit-and-stop") return quit_and_stop_menu(app);
  if (id == "close-item") return close_item(*app);
  if (id == "save") return save_menu(*app);
  if (id == "quit") {
    if (!quit_gate(app, false)) app->exit();
    return;
  }
  // Tried last, because its false result is what marks the id as unknown.
  if (!appearance_menu(*app, id)) {
    print(fmt::format("brelk: the box of commands asked for the menu item {}, which it cannot run\n", text::quoted(id)));
  }
}

void on_menu(const std::shared_ptr<App>& app, std::string_view id) {
  if (id == "quit") {
    if (!quit_gate(app, false)) {
      // `end` comes before the exit, since it needs the link to flush the kept writes.
      end(app);
      app->exit();
    }
    return;
  }
  if (id == "quit-and-stop") return quit_and_stop_menu(app);
  if (id == "close-item") return close_item(*app);
  if (id == "save") return save_menu(*app);
  if (id == "start-idea") return start_idea_menu(*app);
  if (id == "open-folder") return open_folder_menu(*app);
  if (id == "whats-new") return open_whats_new(*app);
  if (id == "settings" && app->settings_open) return app->settings_open();
  if (id == "toggle-main" || id == "focus-stage" || id == "toggle-sidebar" || id == "toggle-comments" ||
      id == "toggle-inspector") {
    return shell_menu(*app, id);
  }
  // The order matters little for the ids, but the line below is reached only when both helpers
  // turn the id down.
  if (terminal_item(*app, id) || appearance_menu(*app, id)) return;
  print(fmt::format("brelk: the menu event {} has no handler\n", text::quoted(id)));
}

void on_run_event(const std::shared_ptr<App>& app, Run event) {
  switch (event) {
    case Run::exit_requested:
      if (quit_gate(app, false)) return;
      end(app);
      app->exit();
      return;
    // Too late to hold the quit, so the gate is not asked and only the closing writes are made.
    case Run::exit:
      end(app);
      return;
    case Run::reopen:
      if (!exists(app->shell, "main")) {
        print("brelk: the main window is missing, so a second start of Brelk shows no window\n");
        return;
      }
      bring_forward(app->shell);
      return;
  }
}

// ---- commands -------------------------------------------------------------------------------

void add_relay_commands(Router& router, const std::shared_ptr<App>& app) {
  // Each body holds its own copy of `app`, so the App lives as long as the router's commands.
  // Arguments that cannot be read become the error answer; a null answer says the command was
  // taken, not that a relay acted.
  router.add("menu_item", Body{[app](const Invocation& call) -> Answer {
                             auto args = codec::command_args<IdArg>(call.command, call.args);
                             if (!args) return std::unexpected(json::Value(std::move(args.error())));
                             menu_item(app, args->id);
                             return nullptr;
                           }});
  router.add("appearance_set", Body{[app](const Invocation& call) -> Answer {
                                  auto args = codec::command_args<ChoiceArg>(call.command, call.args);
                                  if (!args) return std::unexpected(json::Value(std::move(args.error())));
                                  // The choice is turned back into its menu id, so the page and
                                  // the native menu share one path for checks, record and events.
                                  appearance_menu(*app, look::item_of(args->choice));
                                  return nullptr;
                                }});
  // The Settings window's own Escape and Ctrl+W: it closes whatever the focus reads.
  router.add("settings_close", Body{[app](const Invocation&) -> Answer {
                                  if (!exists(app->shell, "settings")) return nullptr;
                                  if (auto closed = app->shell.window_close("settings"); !closed) {
                                    print(fmt::format("brelk: cannot close the Settings window: {}\n",
                                                      closed.error().message));
                                  }
                                  return nullptr;
                                }});
  router.add("open_whats_new", Body{[app](const Invocation&) -> Answer {
                                  open_whats_new(*app);
                                  return nullptr;
                                }});
  router.add("quit_confirmed", Body{[app](const Invocation& call) -> Answer {
                                  auto args = codec::command_args<StopArg>(call.command, call.args);
                                  if (!args) return std::unexpected(json::Value(std::move(args.error())));
                                  quit_confirmed(app, args->stop);
                                  return nullptr;
                                }});
  auto post = [app](link::Command command) {
    return [app, command](const Invocation&) -> Answer {
      // The holder is looked at on each call and not when the command is added, so a link put in
      // later is found. Without a link the command does nothing.
      if (*app->link) (*app->link)->command(command);
      return nullptr;
    };
  };
  router.add("crash_retry", Body{post(link::Command::retry)});
  router.add("stop_try_again", Body{post(link::Command::try_again)});
  // Posts `quit_anyway` straight to the link, past both the quit gate and the alert that the menu
  // item quit-and-stop goes through.
  router.add("quit_and_stop", Body{post(link::Command::quit_anyway)});
}

}  // namespace brelk::app::relays
