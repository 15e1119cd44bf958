#pragma once
// A shell for the tests: its own main thread stands in for GTK's, and the work a real shell
// would do there is recorded. Every main_* call checks that it runs on that thread; a call from
// anywhere else is counted in off_main(), which a test expects to stay 0.
//
//   add_window(label)        a window (with a page) exists from now on; create_window makes
//                            one too, for a label of the shell's configuration, at its frame
//                            (or centred on the monitor when the frame has no position).
//   set_geometry(label, g)   where a window is now (at first 0,0 and 1280x800); window_frame
//                            moves and sizes it, and geometry(label) reads it.
//   set_monitor(m)           the monitor that holds every window (at first 1920x1080; none: the
//                            desktop names no monitor).
//   remove_window(label)     the window is gone (closed by the user).
//   reload(label)            the window's page starts again (channels of the old page go stale).
//   delivered()              what the pages got, in order: "label event name payload" and
//                            "label batch items" lines.
//   set_alert_answer(b)      the answer of the next dialogs; hold_dialogs() keeps them open
//                            unanswered instead (they are dropped when the loop stops).
//   set_fonts(families)      what the font source lists from now on (at first a monospace
//                            "Monospace" and a proportional "Sans").
//   calls()                  the main-thread calls by name ("show main", "menu save 0", ...).
//   stop()                   ends the main loop and its thread (posts fail from then on).
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/marshalled.hpp"

namespace brelk::app {

class FakeShell final : public MarshalledShell {
 public:
  explicit FakeShell(Effects* effects = nullptr, Answers* answers = nullptr);
  ~FakeShell() override;

  void add_window(const std::string& label);
  void remove_window(const std::string& label);
  void reload(const std::string& label);
  void set_alert_answer(bool answer);
  void hold_dialogs();
  void set_fonts(std::vector<FontFamily> families);
  void set_geometry(const std::string& label, const Geometry& geometry);
  std::optional<Geometry> geometry(const std::string& label);
  void set_monitor(std::optional<Monitor> monitor);
  void stop();

  std::vector<std::string> delivered() const;
  std::vector<std::string> calls() const;
  int off_main() const;
  // Runs on the fake main thread and waits: everything posted before has run.
  void settle();

 protected:
  void wake_main() override;
  bool main_has_window(std::string_view label) override;
  void main_event(const std::string& label, const std::string& name,
                  const std::string& payload) override;
  void main_batch(const std::string& label, const std::string& items) override;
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
  struct Window {
    bool visible = false;
    bool focused = false;
    Theme theme = Theme::none;
    Geometry geometry{std::pair<std::int32_t, std::int32_t>{0, 0}, 1280, 800};
  };
  void loop();
  void note(std::string call);
  Result<Window*> window(std::string_view label);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool stopping_ = false;
  std::map<std::string, Window, std::less<>> windows_;  // main thread only
  std::vector<std::string> delivered_;
  std::vector<std::string> calls_;
  std::vector<std::move_only_function<void(bool)>> held_;  // main thread only
  bool alert_answer_ = false;
  bool hold_ = false;
  int off_main_ = 0;
  Theme app_theme_ = Theme::none;
  std::vector<FontFamily> fonts_ = {{"Monospace", true}, {"Sans", false}};
  std::optional<Monitor> monitor_ = Monitor{0, 0, 1920, 1080};
  std::thread thread_;
};

}  // namespace brelk::app
