#pragma once
// The shell on GTK 3 and WebKitGTK 4.1.
//
// One GtkApplication ("com.quenor.brelk", unique on the session bus: a second start activates
// the first, which brings its main window forward). Without a session bus the app runs alone
// and says so in one line. Windows are made by label from the compiled configuration; each has
// a web view whose pages come from the brelk: scheme (assets compiled into the program), with
// the bridge script put in before the page's own. The page calls commands through a script
// message handler with a reply; the router runs them.
//
// run() owns the main loop. The hooks are called on the main thread:
//   started()            once, when the application has started (before the first activate).
//   menu(id)             a menu item was chosen.
//   run(event)           exit requested (quit item, SIGTERM, SIGINT, SIGHUP, session end),
//                        exit (the application shuts down), reopen (a second start of Brelk).
//   window(label, ev)    close request, moved or resized, focus gained or lost, destroyed (the
//                        window is gone: its label no longer names a window).
#include <array>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/menu/menu.hpp"
#include "app/gtk/gtk_menu.hpp"
#include "app/shell/marshalled.hpp"
#include "app/shell/router.hpp"
#include "app/look/timers.hpp"

namespace brelk::app {

enum class RunEvent { exit_requested, exit, reopen };
enum class WindowEvent { close, moved, focus, blur, destroyed };

struct ShellHooks {
  std::function<void()> started;
  std::function<void(const std::string& id)> menu;
  std::function<void(RunEvent)> run;
  std::function<void(const std::string& label, WindowEvent)> window;
};

class GtkShell final : public MarshalledShell {
 public:
  GtkShell(Effects* effects, Answers* answers);
  ~GtkShell() override;

  void set_router(const Router* router) { router_ = router; }
  void set_hooks(ShellHooks hooks) { hooks_ = std::move(hooks); }
  // The app menu's GTK side, and the menu whose items the shell's menu calls set (main thread,
  // before the first of them).
  GtkMenuBuilder& menu_builder();
  void set_menu(menu::Menu* menu) { menu_ = menu; }
  // Main thread: opens the menu of this title of the window's menu bar (the test mode's
  // pictures of it).
  Result<void> open_menu(std::string_view label, std::string_view title);

  // Before run(), test builds only: the main window loads this page (a path that the brelk:
  // scheme serves) in place of its own.
  void set_main_page(std::string page) { main_page_ = std::move(page); }
  // Before run(), test builds only: a WebDriver may drive the main window's view.
  void allow_automation() { automation_ = true; }
  // Runs the application to its end; the exit status.
  int run(int argc, char** argv);
  // Main thread: ends the main loop.
  void quit();
  // Main thread: holds back the end of the session (true) until let go (false).
  void hold_session(bool hold);
  // Main thread: the outer position and inner size of a window, in logical pixels (of a hidden
  // window, those it had when it last showed); none when it does not exist, is minimized or full
  // screen.
  std::optional<std::array<int, 4>> frame_now(std::string_view label);
  // Main thread: the frame of a window with its full-screen and minimized flags; none when it
  // does not exist.
  std::optional<FrameState> frame_state(std::string_view label);
  // Main thread: whether the desktop prefers dark windows (the settings portal's color scheme,
  // else GNOME's); none when neither says.
  std::optional<bool> system_dark();

  // Answers an invocation as the bridge does (for the control socket): on the main thread.
  void invoke(Invocation call, std::move_only_function<void(Answer)> done);
  const ShellHooks& hooks() const { return hooks_; }

  struct Impl;

 protected:
  void wake_main() override;
  bool main_has_window(std::string_view label) override;
  void main_event(const std::string& label, const std::string& name,
                  const std::string& payload) override;
  void main_batch(const std::string& label, const std::string& items) override;
  // Makes the window of this label from the configuration (shown at once when `show`). Fails
  // when the configuration has no such window or it exists already.
  Result<void> main_create(std::string_view label, const Frame& frame, Theme theme, bool show) override;
  Result<void> main_window(std::string_view label, WindowOp op) override;
  Result<void> main_theme(std::string_view label, Theme theme) override;
  Result<void> main_frame(std::string_view label, const Frame& frame) override;
  Result<bool> main_focused(std::string_view label) override;
  Result<bool> main_visible(std::string_view label) override;
  Result<bool> main_dark(std::string_view label) override;
  Result<Geometry> main_geometry(std::string_view label) override;
  Result<std::optional<Monitor>> main_monitor(std::string_view label) override;
  void main_menu_enabled(const std::string& id, bool enabled) override;
  void main_menu_checked(const std::string& id, bool checked) override;
  void main_alert(const Alert& alert, std::move_only_function<void(bool)> answer) override;
  void main_pick(const std::optional<std::string>& start,
                 std::move_only_function<void(std::optional<std::string>)> answer) override;
  Result<void> main_open_uri(const std::string& uri) override;
  Result<void> main_reveal(const std::string& path) override;
  Result<void> main_clipboard(const std::string& text) override;
  Result<void> main_badge(std::optional<std::uint64_t> count) override;
  Result<void> main_app_theme(Theme theme) override;
  Result<std::vector<Display>> main_displays() override;
  Result<std::vector<FontFamily>> main_fonts() override;

 private:
  friend struct Impl;
  const Router* router_ = nullptr;
  ShellHooks hooks_;
  menu::Menu* menu_ = nullptr;
  std::string main_page_;
  bool automation_ = false;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brelk::app
