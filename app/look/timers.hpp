#pragma once
// The window's timers, on the thread "brelk-timers": the main window is shown 2 s after start
// when the page has not shown it, and its frame is kept as the record "window" 500 ms after the
// last move or resize (never while full screen or minimized).
//
//   MainWindow              what the timers read and do on the main window.
//   ShellWindow             the shell's window "main"; its frame comes from `frame_of`, which
//                           reads on the main thread.
//   Timers::start(window, write)   the thread; `write` keeps a frame.
//   main_moved()            a move or resize: the frame is kept 500 ms after the last one.
//   cancel_show()           the user closed the main window before the page showed it.
//   last()                  the frame the timers kept last, if any.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/look/look.hpp"
#include "app/shell/shell.hpp"

namespace brelk::app {

using namespace std::chrono_literals;
inline constexpr auto kShowFallback = 2000ms;
inline constexpr auto kMoveSettle = 500ms;

struct FrameState {
  look::WindowRecord record;
  bool full_screen = false;
  bool minimized = false;
  // False where the desktop tells no window positions (Wayland): the timers then keep the
  // position they wrote last.
  bool position_known = true;
  bool operator==(const FrameState&) const = default;
};

class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual bool is_visible() = 0;
  virtual void show() = 0;
  virtual std::optional<FrameState> state() = 0;
};

class ShellWindow final : public MainWindow {
 public:
  // The frame as the shell reads it on the main thread: none when the window is missing.
  using FrameOf = std::function<Result<std::optional<FrameState>>()>;
  ShellWindow(Shell& shell, FrameOf frame_of) : shell_(shell), frame_of_(std::move(frame_of)) {}
  bool is_visible() override;
  void show() override;
  std::optional<FrameState> state() override;

 private:
  Shell& shell_;
  FrameOf frame_of_;
};

class Timers {
 public:
  using Write = std::function<void(const look::WindowRecord&)>;
  Timers();
  ~Timers();

  // Starts the thread; the failure of the start.
  Result<void> start(std::shared_ptr<MainWindow> window, Write write);
  void main_moved();
  void cancel_show();
  std::optional<look::WindowRecord> last() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> show_;
  std::optional<std::chrono::steady_clock::time_point> moved_;
  std::optional<look::WindowRecord> last_;
  bool stopping_ = false;
  std::shared_ptr<MainWindow> window_;
  Write write_;
  std::thread thread_;
};

}  // namespace brelk::app
