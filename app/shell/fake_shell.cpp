/*
 * Plays a desktop shell without a desktop: windows are entries in a map, and calls on them change
 * flags and leave a line of text for a test to read. A thread started by the constructor acts as
 * the main thread and runs the work posted to it. The window map, the app theme and the held
 * dialogs have no lock, so they belong to that thread; methods that a test calls from outside post
 * a closure and wait for it. The recorded lines, the prepared answers and the wake flags are
 * guarded by mutex_ instead.
 */
#include "app/shell/fake_shell.hpp"

#include <future>

#include <fmt/format.h>

#include "app/shell/config.hpp"

namespace brelk::app {

FakeShell::FakeShell(Effects* effects, Answers* answers) : MarshalledShell(effects, answers) {
  std::promise<void> started;
  auto ready = started.get_future();
  thread_ = std::thread([this, &started] {
    // The thread registers itself before it reports ready, so work posted after the constructor
    // finds its main thread in place.
    become_main_thread();
    started.set_value();
    loop();
  });
  ready.wait();
}

FakeShell::~FakeShell() { stop(); }

void FakeShell::loop() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // The flags are part of the condition, so a wake that comes before the wait is not lost.
      wake_.wait(lock, [&] { return woken_ || stopping_; });
      if (stopping_) break;
      // Cleared before the work runs, so work posted meanwhile sets it again and causes another
      // round. The lock ends with this block because the work itself takes mutex_, for example in
      // note.
      woken_ = false;
    }
    run_pending();
  }
  end_loop();
  held_.clear();  // open dialogs go away unanswered with the loop
}

void FakeShell::wake_main() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  wake_.notify_one();
}

// May be called before the destructor calls it again, since a joined thread is no longer joinable.
// The join stays outside the lock: the loop needs mutex_ to see stopping_, and waiting with it
// held would never end.
void FakeShell::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void FakeShell::settle() {
  std::promise<void> done;
  auto future = done.get_future();
  // When the post is refused, the closure will not run and the promise would stay unset, so there
  // is no wait.
  if (post_main([&done] { done.set_value(); })) future.wait();
}

// Puts a visible, unfocused window into the map without the checks of main_create, so its label
// need not be in the configuration and an entry of the same label is replaced. The closure refers
// to the local promise, which is why the method must wait for it before it returns.
void FakeShell::add_window(const std::string& label) {
  std::promise<void> done;
  auto future = done.get_future();
  if (!post_main([this, label, &done] {
        windows_[label] = Window{true, false, Theme::none};
        window_added(label);
        page_started(label);
        done.set_value();
      })) {
    return;
  }
  future.wait();
}

void FakeShell::remove_window(const std::string& label) {
  std::promise<void> done;
  auto future = done.get_future();
  if (post_main([this, label, &done] {
        // The entry goes before window_removed is called, in the same order as when a window is
        // closed.
        windows_.erase(label);
        window_removed(label);
        done.set_value();
      })) {
    future.wait();
  }
}

void FakeShell::reload(const std::string& label) {
  std::promise<void> done;
  auto future = done.get_future();
  if (post_main([this, label, &done] {
        page_started(label);
        done.set_value();
      })) {
    future.wait();
  }
}

void FakeShell::set_alert_answer(bool answer) {
  std::lock_guard lock(mutex_);
  alert_answer_ = answer;
}

void FakeShell::hold_dialogs() {
  std::lock_guard lock(mutex_);
  hold_ = true;
}

std::vector<std::string> FakeShell::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakeShell::off_main() const {
  std::lock_guard lock(mutex_);
  return off_main_;
}

void FakeShell::note(std::string call) {
  // Counts calls that reach the shell from a thread other than its main one, so a test can check
  // for zero. Callers note a call before they look up the window, so calls that fail are recorded
  // as well.
  const bool off = !on_main_thread();
  std::lock_guard lock(mutex_);
  if (off) ++off_main_;
  calls_.push_back(std::move(call));
}

// The pointer leads into the map and is good only until that entry is erased.
Result<FakeShell::Window*> FakeShell::window(std::string_view label) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return fail("missing", fmt::format("the window {} does not exist", label));
  return &found->second;
}

bool FakeShell::main_has_window(std::string_view label) {
  note(fmt::format("has {}", label));
  return windows_.contains(label);
}

void FakeShell::main_event(const std::string& label, const std::string& name,
                           const std::string& payload) {
  // note takes mutex_ itself, so it has to finish before the lock below is taken.
  note(fmt::format("event {}", label));
  std::lock_guard lock(mutex_);
  delivered_.push_back(fmt::format("{} event {} {}", label, name, payload));
}

void FakeShell::main_batch(const std::string& label, const std::string& items) {
  note(fmt::format("batch {}", label));
  std::lock_guard lock(mutex_);
  delivered_.push_back(fmt::format("{} batch {}", label, items));
}

void FakeShell::set_geometry(const std::string& label, const Geometry& geometry) {
  std::promise<void> done;
  auto future = done.get_future();
  if (post_main([this, label, geometry, &done] {
        // A missing window changes nothing, but the promise is still set, so the caller does not
        // hang.
        if (auto w = window(label)) (*w)->geometry = geometry;
        done.set_value();
      })) {
    future.wait();
  }
}

// Reads for a test and leaves no line in the calls, unlike main_geometry. A missing window and a
// failed post both give none.
std::optional<Geometry> FakeShell::geometry(const std::string& label) {
  auto read = on_main<std::optional<Geometry>>(*this, [this, label]() -> Result<std::optional<Geometry>> {
    auto w = window(label);
    if (!w) return std::optional<Geometry>();
    return std::optional<Geometry>((*w)->geometry);
  });
  return read ? *read : std::nullopt;
}

void FakeShell::set_monitor(std::optional<Monitor> monitor) {
  std::lock_guard lock(mutex_);
  monitor_ = monitor;
}

Result<void> FakeShell::main_create(std::string_view label, const Frame& frame, Theme theme, bool show) {
  note(fmt::format("create {} {}x{}{} {}{}", label, frame.width, frame.height,
                   frame.position ? fmt::format(" at {},{}", frame.position->first, frame.position->second) : "",
                   theme_word(theme), show ? " shown" : ""));
  // Only labels of the configuration can be created here, and its size fills in a width or height
  // of zero, each by itself.
  const config::Window* conf = config::window(label);
  if (!conf) return fail("missing", fmt::format("the shell configuration has no window {}", label));
  if (windows_.contains(label)) return fail("exists", fmt::format("the window {} exists already", label));
  // A shown window starts both visible and focused. It gets no theme of its own, so it follows the
  // app theme.
  Window made{show, show, Theme::none};
  made.geometry.width = frame.width ? frame.width : conf->width;
  made.geometry.height = frame.height ? frame.height : conf->height;
  std::optional<Monitor> monitor;
  {
    std::lock_guard lock(mutex_);
    monitor = monitor_;
  }
  if (frame.position) {
    made.geometry.position = frame.position;
  } else if (monitor) {
    // A window of 880x720 on a 1920x1080 monitor at 0,0 goes to 520,180. The casts to signed let a
    // window larger than the monitor get a negative offset: 1280 on a width of 1000 gives -140.
    // Without a frame position or a monitor the place stays unknown.
    made.geometry.position = std::pair<std::int32_t, std::int32_t>{
        monitor->x + (static_cast<std::int32_t>(monitor->width) - static_cast<std::int32_t>(made.geometry.width)) / 2,
        monitor->y + (static_cast<std::int32_t>(monitor->height) - static_cast<std::int32_t>(made.geometry.height)) / 2};
  }
  // The theme asked for becomes that of the app, so it also shows in other windows without a theme
  // of their own.
  if (theme != Theme::none) app_theme_ = theme;
  // The page of a new window takes the focus from the others.
  if (show) {
    for (auto& [other, w] : windows_) w.focused = false;
  }
  windows_[std::string(label)] = made;
  window_added(std::string(label));
  page_started(std::string(label));
  return {};
}

Result<void> FakeShell::main_window(std::string_view label, WindowOp op) {
  note(fmt::format("{} {}", op_word(op), label));
  auto w = window(label);
  if (!w) return std::unexpected(w.error());
  if (op == WindowOp::hide) (*w)->visible = false;
  // Erasing the entry makes w invalid, so this branch returns without touching it again. An
  // operation with no branch in this method just checks that the window exists.
  if (op == WindowOp::close) {
    // Every window closes here (the real shell hides the main window instead).
    windows_.erase(std::string(label));
    window_removed(std::string(label));
    return {};
  }
  if (op == WindowOp::show) (*w)->visible = true;
  if (op == WindowOp::focus) {
    // Focus is taken from all windows first, so at most one holds it.
    for (auto& [other, o] : windows_) o.focused = false;
    (*w)->focused = true;
  }
  return {};
}

Result<void> FakeShell::main_theme(std::string_view label, Theme theme) {
  note(fmt::format("theme {} {}", label, theme_word(theme)));
  auto w = window(label);
  if (!w) return std::unexpected(w.error());
  (*w)->theme = theme;
  return {};
}

Result<void> FakeShell::main_frame(std::string_view label, const Frame& frame) {
  note(fmt::format("frame {} {}x{}{}", label, frame.width, frame.height,
                   frame.position ? fmt::format(" at {},{}", frame.position->first, frame.position->second) : ""));
  auto w = window(label);
  if (!w) return std::unexpected(w.error());
  // The size changes only when both numbers are given, so a frame with just a position moves the
  // window and leaves its size.
  if (frame.width && frame.height) {
    (*w)->geometry.width = frame.width;
    (*w)->geometry.height = frame.height;
  }
  if (frame.position) (*w)->geometry.position = frame.position;
  return {};
}

Result<bool> FakeShell::main_focused(std::string_view label) {
  note(fmt::format("focused {}", label));
  auto w = window(label);
  if (!w) return std::unexpected(w.error());
  return (*w)->focused;
}

Result<bool> FakeShell::main_visible(std::string_view label) {
  note(fmt::format("visible {}", label));
  auto w = window(label);
  if (!w) return std::unexpected(w.error());
  return (*w)->visible;
}

Result<bool> FakeShell::main_dark(std::string_view label) {
  note(fmt::format("dark {}", label));
  auto w = window(label);
  if (!w) return std::unexpected(w.error());
  // The window's own theme wins over that of the app: a light window in a dark app is not dark,
  // while one with no theme is.
  const Theme theme = (*w)->theme == Theme::none ? app_theme_ : (*w)->theme;
  return theme == Theme::dark;
}

Result<Geometry> FakeShell::main_geometry(std::string_view label) {
  note(fmt::format("geometry {}", label));
  auto w = window(label);
  if (!w) return std::unexpected(w.error());
  return (*w)->geometry;
}

Result<std::optional<Monitor>> FakeShell::main_monitor(std::string_view label) {
  note(fmt::format("monitor {}", label));
  auto w = window(label);
  if (!w) return std::unexpected(w.error());
  // One monitor stands for all windows; the label only decides whether the call fails.
  std::lock_guard lock(mutex_);
  return monitor_;
}

void FakeShell::main_menu_enabled(const std::string& id, bool enabled) {
  note(fmt::format("menu {} enabled {}", id, enabled ? 1 : 0));
}

void FakeShell::main_menu_checked(const std::string& id, bool checked) {
  note(fmt::format("menu {} checked {}", id, checked ? 1 : 0));
}

// The settings are copied under the lock and the answer is called after it is released, since the
// answer may call back into the shell. With dialogs on hold, the answer is kept uncalled until the
// loop ends and drops it.
void FakeShell::main_alert(const Alert& alert, std::move_only_function<void(bool)> answer) {
  note("alert " + alert.title);
  bool hold = false;
  bool yes = false;
  {
    std::lock_guard lock(mutex_);
    hold = hold_;
    yes = alert_answer_;
  }
  if (hold) {
    held_.push_back(std::move(answer));
    return;
  }
  answer(yes);
}

void FakeShell::main_pick(const std::optional<std::string>& start,
                          std::move_only_function<void(std::optional<std::string>)> answer) {
  // The line shows "-" when no start folder is given, and the picker is answered at once as if the
  // user had cancelled.
  note("pick " + start.value_or("-"));
  answer(std::nullopt);
}

// Nothing is opened: the line is the whole effect and the call succeeds. Revealing a path, the
// clipboard and the badge work the same way.
Result<void> FakeShell::main_open_uri(const std::string& uri) {
  note("open " + uri);
  return {};
}

Result<void> FakeShell::main_reveal(const std::string& path) {
  note("reveal " + path);
  return {};
}

Result<void> FakeShell::main_clipboard(const std::string& text) {
  note("clipboard " + text);
  return {};
}

Result<void> FakeShell::main_badge(std::optional<std::uint64_t> count) {
  note(count ? fmt::format("badge {}", *count) : std::string("badge none"));
  return {};
}

Result<void> FakeShell::main_app_theme(Theme theme) {
  note(fmt::format("app theme {}", theme_word(theme)));
  app_theme_ = theme;
  return {};
}

Result<std::vector<Display>> FakeShell::main_displays() {
  note("displays");
  // A fixed list with a single display, which does not follow set_monitor.
  return std::vector<Display>{Display{0, 0, 1920, 1080, 1, true}};
}

void FakeShell::set_fonts(std::vector<FontFamily> families) {
  std::lock_guard lock(mutex_);
  fonts_ = std::move(families);
}

Result<std::vector<FontFamily>> FakeShell::main_fonts() {
  // Noted before the lock is taken, since note locks the same mutex.
  note("fonts");
  std::lock_guard lock(mutex_);
  return fonts_;
}

}  // namespace brelk::app
