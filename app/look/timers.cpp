/*
 * Runs one thread that sleeps until the nearer of two deadlines, showing the window or keeping its
 * frame. Other threads set or clear a deadline under the mutex and wake it through the condition
 * variable. The thread takes due deadlines under the lock but calls the window and the writer
 * without it. start must be given both before the thread exists, and the destructor stops and
 * joins it.
 */
#include "app/look/timers.hpp"

#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "platform/thread.hpp"

namespace brelk::app {

namespace {

void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

constexpr std::string_view kMain = "main";

bool missing(const Failure& failure) { return failure.kind == "missing"; }

}  // namespace

bool ShellWindow::is_visible() {
  auto visible = shell_.window_visible(kMain);
  if (visible) return *visible;
  if (missing(visible.error())) {
    print("brelk: the main window is missing\n");
    // Counting a missing window as visible keeps run() from trying to show it.
    return true;
  }
  print(fmt::format("brelk: cannot read if the main window shows: {}\n", visible.error().message));
  // A failed read counts as hidden, so the fallback still tries to show the window.
  return false;
}

void ShellWindow::show() {
  auto shown = shell_.window_show(kMain);
  if (shown) return;
  if (missing(shown.error())) print("brelk: the main window is missing\n");
  else print(fmt::format("brelk: cannot show the main window: {}\n", shown.error().message));
}

std::optional<FrameState> ShellWindow::state() {
  auto read = frame_of_();
  if (!read) {
    print(fmt::format("brelk: cannot read the frame of the main window: {}\n", read.error().message));
    return std::nullopt;
  }
  if (!*read) print("brelk: the main window is missing\n");
  return *read;
}

// The time runs from construction, not from start().
Timers::Timers() : show_(std::chrono::steady_clock::now() + kShowFallback) {}

Timers::~Timers() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the thread cannot miss it between testing the flag and starting
    // to wait.
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Result<void> Timers::start(std::shared_ptr<MainWindow> window, Write write) {
  // run() reads window_ and write_ without a lock, so both must be in place before the spawn.
  window_ = std::move(window);
  write_ = std::move(write);
  auto started = thread::spawn("brelk-timers", [this] { run(); });
  if (!started) return fail("error", started.error().message());
  thread_ = std::move(*started);
  return {};
}

void Timers::main_moved() {
  {
    std::lock_guard lock(mutex_);
    // Each move replaces the deadline: moves at 0, 300 and 400 ms lead to one write at about 900
    // ms.
    moved_ = std::chrono::steady_clock::now() + kMoveSettle;
  }
  changed_.notify_all();
}

void Timers::cancel_show() {
  {
    std::lock_guard lock(mutex_);
    show_.reset();
  }
  changed_.notify_all();
}

std::optional<look::WindowRecord> Timers::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

void Timers::run() {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    bool show_fired = false;
    bool move_fired = false;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stopping_) return;
        const auto now = Clock::now();
        // Tested again after every wake-up, so a spurious one or a postponed deadline just leads
        // to another wait.
        if ((show_ && *show_ <= now) || (moved_ && *moved_ <= now)) break;
        if (!show_ && !moved_) {
          changed_.wait(lock);
        } else {
          auto next = show_ && moved_ ? std::min(*show_, *moved_) : (show_ ? *show_ : *moved_);
          changed_.wait_until(lock, next);
        }
      }
      // Both deadlines may be due in the same round; each is cleared here so that it fires once.
      const auto now = Clock::now();
      if (show_ && *show_ <= now) {
        show_.reset();
        show_fired = true;
      }
      if (moved_ && *moved_ <= now) {
        moved_.reset();
        move_fired = true;
      }
    }
    // The lock is released by now because window calls can wait for the main thread, which may
    // itself be waiting for this mutex in main_moved() or cancel_show().
    if (show_fired && !window_->is_visible()) {
      print("brelk: the UI did not show the window, so the window app shows it\n");
      window_->show();
    }
    if (move_fired) {
      auto state = window_->state();
      if (state && !state->full_screen && !state->minimized) {
        look::WindowRecord record = state->record;
        // Without a known position the last kept x and y are reused with the new size; before any
        // frame was kept, the record's own values stay.
        if (!state->position_known) {
          std::lock_guard lock(mutex_);
          if (last_) {
            record.x = last_->x;
            record.y = last_->y;
          }
        }
        write_(record);
        std::lock_guard lock(mutex_);
        last_ = record;
      }
    }
  }
}

}  // namespace brelk::app
