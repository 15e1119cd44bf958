#pragma once
// The main window, the menu's relays to the page, the run events and the quit gate.
//
// Relays act only when their window has the focus (a View item, ⌘W, ⌘S...) and print a line
// when the main window is missing or its focus cannot be read. The quit gate holds a quit while
// the page's editors have unsaved documents that the user was not asked about: the main window
// comes forward and the page hears "brelk:quit-asked"; its answer (quit_confirmed) quits, or
// quits and stops. Quit-and-stop asks the user on its own thread ("brelk-quit-and-stop") when a
// daemon is there to stop, then gives the link the quit_and_stop command. `end` saves the main
// window's frame and gives the kept writes half a second to be answered.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge/bridge.hpp"
#include "app/kept/kept.hpp"
#include "app/look/look.hpp"
#include "app/shell/router.hpp"
#include "app/shell/shell.hpp"

namespace brelk::app::relays {

using LinkHolder = std::shared_ptr<std::optional<link::Link>>;

inline constexpr auto kEndFlush = std::chrono::milliseconds(500);

enum class Run { exit_requested, exit, reopen };

struct App {
  Shell& shell;
  LinkHolder link;
  std::shared_ptr<bridge::EditorState> editor;  // may be null
  std::shared_ptr<kept::Kept> kept;             // may be null
  // Ends the app with status 0 (from any thread).
  std::function<void()> exit;
  // Holds back (true) or lets go (false) the end of the session while the quit gate holds.
  std::function<void(bool)> hold_session;
  // The main window's frame now: none when it cannot be read, is minimized or full screen.
  std::function<std::optional<look::WindowRecord>()> main_frame;
  // The frame last seen of the main window, when the window timers know one.
  std::function<std::optional<look::WindowRecord>()> last_frame;
  // Whether the kept records gave a frame of the main window at start, and whether the main
  // window was moved or resized since: without either, the end keeps no frame, so that a
  // default frame never takes the place of the user's kept one.
  bool kept_frame = false;
  std::function<bool()> moved;
  // The Settings window's hooks, filled by the Settings window: the menu item "settings", its
  // moves, its loss of the focus (the key recording ends) and its end. Empty: the item has no
  // handler and the events do nothing.
  std::function<void()> settings_open;
  std::function<void()> settings_moved;
  std::function<void()> settings_left;
  std::function<void()> settings_closed;
};

// The display list, and the main window made at the frame of the kept record (or the default).
std::vector<look::DisplayArea> displays(Shell& shell);
void bring_forward(Shell& shell);

bool quit_gate(const std::shared_ptr<App>& app, bool stop);
void quit_confirmed(const std::shared_ptr<App>& app, bool stop);
void quit_and_stop_menu(const std::shared_ptr<App>& app);
// The link shows the main window because a stop did not end in time: the app stays, so the
// user's answer to the quit question no longer holds.
void stop_stayed(const std::shared_ptr<App>& app);
void end(const std::shared_ptr<App>& app);

void close_item(App& app);
void save_menu(App& app);
void start_idea_menu(App& app);
void open_folder_menu(App& app);
void shell_menu(App& app, std::string_view id);
bool terminal_item(App& app, std::string_view id);
void open_whats_new(App& app);
bool appearance_menu(App& app, std::string_view id);
void apply_choice(App& app, look::Choice choice);
void start_appearance(App& app);
void emit_appearance(App& app, bool dark, look::Choice choice);

// The box of commands of the page.
void menu_item(const std::shared_ptr<App>& app, std::string_view id);
// A native menu item by id; an id no relay takes prints "brelk: the menu event "<id>" has no
// handler" (the id quoted as in failure texts).
void on_menu(const std::shared_ptr<App>& app, std::string_view id);
void on_run_event(const std::shared_ptr<App>& app, Run event);

// menu_item, appearance_set, open_whats_new, settings_close, the UI's answer quit_confirmed, and the link's
// commands crash_retry, stop_try_again and quit_and_stop.
void add_relay_commands(Router& router, const std::shared_ptr<App>& app);

}  // namespace brelk::app::relays
