#pragma once
// The window shell as the rest of the app sees it: windows by label, events and channels to
// their pages, the menu, dialogs and the desktop's services.
//
// Every method may be called from any thread. The GTK shell marshals each one to the main
// thread itself (GTK and WebKit are not thread-safe), so no GTK pointer ever leaves it; the
// fake shell of the tests does the same with its own main thread.
//
//   emit(label, name, payload)  an event to the page of one window, or of every window for
//                          label "*"; `payload` is JSON text. A missing window drops it.
//   channel(label, id)     a channel of the window's current page; channel_send(ch, bytes)
//                          queues bytes on it in the same order as the window's events;
//                          channel_end(ch) queues its end marker, after which the page
//                          releases the channel.
//   post_main(job)         runs `job` on the main thread later; fails once the main loop has
//                          ended (the job is then dropped unrun).
//   on_main_thread()       whether the caller is the main thread.
//   create_window(label, frame, theme, show)   makes the window of this label from the
//                          shell's configuration; fails when there is none or it exists.
//   window ops             show, restore (un-minimize), focus, hide, close (as its close
//                          button does), theme, frame; reads of
//                          focus, visibility, darkness, geometry and the monitor that holds the
//                          window. Failures are texts.
//   menu_set_enabled / menu_set_checks   the native menu items by id.
//   alert(a, answer)       a modal question; `answer` gets true only for the confirming button
//                          (false for Cancel, Escape, or a loop that ended).
//   pick(start, answer)    a folder picker; `answer` gets the folder or none.
//   open_uri, reveal, clipboard, badge   the desktop's services.
//   displays(), fonts(), theme reads     read on the main thread; fonts() lists every
//                          installed family with whether it is monospace.
//
// The shell answers every call that waits on the main thread within kMainWait; a main thread
// that does not answer gives kMainSilent.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/failure.hpp"

namespace brelk::app {

using Job = std::move_only_function<void()>;

inline constexpr std::chrono::seconds kMainWait{5};
inline constexpr std::string_view kMainSilent = "the main thread of Brelk did not answer";
inline constexpr std::string_view kAllWindows = "*";
// The failure kind of a reveal whose path has no file URL.
inline constexpr std::string_view kNoFileUrl = "no-url";

struct Alert {
  std::string title;
  std::string text;
  std::string button;  // the confirming button's label
  bool operator==(const Alert&) const = default;
};

enum class Theme { none, light, dark };
std::string_view theme_word(Theme theme);  // "none", "light", "dark"

// A display's work area in physical pixels.
struct Display {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1;
  bool primary = false;
  bool operator==(const Display&) const = default;
};

// A window's frame: outer position (none: centred) and inner size, in logical pixels.
struct Frame {
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Frame&) const = default;
};

// A window's geometry now, in logical pixels: its outer position (none where the desktop does
// not tell where windows are, as on Wayland) and its inner size.
struct Geometry {
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Geometry&) const = default;
};

// A monitor's whole area in logical pixels.
struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Monitor&) const = default;
};

// An installed font family. A family is monospace when the font system says so of it; a family
// with no faces is not.
struct FontFamily {
  std::string name;
  bool monospace = false;
  bool operator==(const FontFamily&) const = default;
};

// An ordered byte channel to one page of a window: a reload starts a new page, and sends to
// a channel of an older page fail (with a printed line).
struct Channel {
  std::string label;
  std::uint64_t id = 0;
  std::uint64_t generation = 0;
  bool operator==(const Channel&) const = default;
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual void emit(std::string_view label, std::string name, std::string payload) = 0;
  virtual Result<Channel> channel(std::string_view label, std::uint64_t id) = 0;
  virtual void channel_send(const Channel& channel, std::string bytes) = 0;
  virtual void channel_end(const Channel& channel) = 0;

  virtual Result<void> post_main(Job job) = 0;
  virtual bool on_main_thread() const = 0;

  virtual Result<void> create_window(std::string_view label, const Frame& frame, Theme theme, bool show) = 0;
  virtual Result<void> window_show(std::string_view label) = 0;
  virtual Result<void> window_restore(std::string_view label) = 0;
  virtual Result<void> window_focus(std::string_view label) = 0;
  virtual Result<void> window_hide(std::string_view label) = 0;
  virtual Result<void> window_close(std::string_view label) = 0;
  virtual Result<void> window_theme(std::string_view label, Theme theme) = 0;
  virtual Result<void> window_frame(std::string_view label, const Frame& frame) = 0;
  virtual Result<bool> window_exists(std::string_view label) = 0;
  virtual Result<bool> window_focused(std::string_view label) = 0;
  virtual Result<bool> window_visible(std::string_view label) = 0;
  virtual Result<bool> window_dark(std::string_view label) = 0;
  virtual Result<Geometry> window_geometry(std::string_view label) = 0;
  // The monitor that holds most of the window; none when the desktop names none.
  virtual Result<std::optional<Monitor>> window_monitor(std::string_view label) = 0;

  virtual void menu_set_enabled(std::string_view id, bool enabled) = 0;
  virtual void menu_set_checks(std::vector<std::pair<std::string, bool>> checks) = 0;

  virtual void alert(Alert alert, std::move_only_function<void(bool)> answer) = 0;
  virtual void pick(std::optional<std::string> start,
                    std::move_only_function<void(std::optional<std::string>)> answer) = 0;

  virtual Result<void> open_uri(std::string uri) = 0;
  virtual Result<void> reveal(std::string path) = 0;
  virtual Result<void> clipboard(std::string text) = 0;
  virtual Result<void> badge(std::optional<std::uint64_t> count) = 0;
  virtual Result<void> app_theme(Theme theme) = 0;

  virtual Result<std::vector<Display>> displays() = 0;
  virtual Result<std::vector<FontFamily>> fonts() = 0;
};

// Runs `job` on the main thread and waits at most kMainWait for its result: on the main thread
// itself it runs at once; a dropped job or no answer in time gives kMainSilent (kind "error").
template <class T>
Result<T> on_main(Shell& shell, std::move_only_function<Result<T>()> job);

// Asks the user; blocks until the answer (false when the job or its answer was dropped). Must
// not be called on the main thread, which answers it; called there it answers false at once.
bool ask(Shell& shell, const Alert& alert);

}  // namespace brelk::app

#include "app/shell/on_main_impl.hpp"
