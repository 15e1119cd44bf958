#pragma once
// The shell's thread rule in one place: every public method of Shell is taken here, from any
// thread, and carried to the main thread, where the derived shell (GTK, or the tests' fake)
// does the work in its main_* methods. Those run only on the main thread.
//
// Events and channel chunks of one window share one FIFO, drained on the main thread: each
// event is delivered alone, consecutive chunks as one batch ([[id, seq, base64], ...] as JSON
// text, a channel's end marker with null for its bytes), so the page sees them in the order they were sent. A chunk for an older page of its
// window is dropped with "brelk: cannot send to the terminal channel: ...".
//
// Test mode: with an Effects sink every effect is written as one line; with Answers the
// dialogs take their answers from there and the derived shell never shows one.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "app/shell/effects.hpp"
#include "app/shell/main_queue.hpp"
#include "app/shell/shell.hpp"

namespace brelk::app {

enum class WindowOp { show, restore, focus, hide, close };

// Where the states of the menu's items are remembered, so that a menu made again shows them:
// the shell stores each state here before it touches the menu.
class MenuStates {
 public:
  virtual ~MenuStates() = default;
  virtual void store_enabled(std::string_view id, bool enabled) = 0;
  virtual void store_checks(const std::vector<std::pair<std::string, bool>>& checks) = 0;
};
std::string_view op_word(WindowOp op);

class MarshalledShell : public Shell {
 public:
  MarshalledShell(Effects* effects, Answers* answers);
  ~MarshalledShell() override;

  void emit(std::string_view label, std::string name, std::string payload) final;
  Result<Channel> channel(std::string_view label, std::uint64_t id) final;
  void channel_send(const Channel& channel, std::string bytes) final;
  void channel_end(const Channel& channel) final;

  Result<void> post_main(Job job) final;
  bool on_main_thread() const final;

  Result<void> create_window(std::string_view label, const Frame& frame, Theme theme, bool show) final;
  Result<void> window_show(std::string_view label) final;
  Result<void> window_restore(std::string_view label) final;
  Result<void> window_focus(std::string_view label) final;
  Result<void> window_hide(std::string_view label) final;
  Result<void> window_close(std::string_view label) final;
  Result<void> window_theme(std::string_view label, Theme theme) final;
  Result<void> window_frame(std::string_view label, const Frame& frame) final;
  Result<bool> window_exists(std::string_view label) final;
  Result<bool> window_focused(std::string_view label) final;
  Result<bool> window_visible(std::string_view label) final;
  Result<bool> window_dark(std::string_view label) final;
  Result<Geometry> window_geometry(std::string_view label) final;
  Result<std::optional<Monitor>> window_monitor(std::string_view label) final;

  void menu_set_enabled(std::string_view id, bool enabled) final;
  void menu_set_checks(std::vector<std::pair<std::string, bool>> checks) final;

  void alert(Alert alert, std::move_only_function<void(bool)> answer) final;
  void pick(std::optional<std::string> start,
            std::move_only_function<void(std::optional<std::string>)> answer) final;

  Result<void> open_uri(std::string uri) final;
  Result<void> reveal(std::string path) final;
  Result<void> clipboard(std::string text) final;
  Result<void> badge(std::optional<std::uint64_t> count) final;
  Result<void> app_theme(Theme theme) final;

  Result<std::vector<Display>> displays() final;
  Result<std::vector<FontFamily>> fonts() final;

  // At start, before any menu call: where the menu's states are remembered.
  void remember_menu(std::shared_ptr<MenuStates> states) { menu_states_ = std::move(states); }

  // The test mode's effect sink (none outside it), for effects that the app writes itself.
  Effects* effects() const { return effects_; }

 protected:
  // The calling thread becomes the main thread.
  void become_main_thread();
  // Asks the main thread to call run_pending soon; callable from any thread.
  virtual void wake_main() = 0;
  void run_pending() { queue_.run_pending(); }
  // The main loop has ended: posts fail from now on, queued jobs are dropped.
  void end_loop();

  // Main thread only: the windows that exist, and a new page in one of them.
  void window_added(const std::string& label);
  void window_removed(const std::string& label);
  void page_started(const std::string& label);

  // Main thread only: the work itself.
  virtual bool main_has_window(std::string_view label) = 0;
  virtual void main_event(const std::string& label, const std::string& name,
                          const std::string& payload) = 0;
  virtual void main_batch(const std::string& label, const std::string& items) = 0;
  virtual Result<void> main_create(std::string_view label, const Frame& frame, Theme theme, bool show) = 0;
  virtual Result<void> main_window(std::string_view label, WindowOp op) = 0;
  virtual Result<void> main_theme(std::string_view label, Theme theme) = 0;
  virtual Result<void> main_frame(std::string_view label, const Frame& frame) = 0;
  virtual Result<bool> main_focused(std::string_view label) = 0;
  virtual Result<bool> main_visible(std::string_view label) = 0;
  virtual Result<bool> main_dark(std::string_view label) = 0;
  virtual Result<Geometry> main_geometry(std::string_view label) = 0;
  virtual Result<std::optional<Monitor>> main_monitor(std::string_view label) = 0;
  virtual void main_menu_enabled(const std::string& id, bool enabled) = 0;
  virtual void main_menu_checked(const std::string& id, bool checked) = 0;
  virtual void main_alert(const Alert& alert, std::move_only_function<void(bool)> answer) = 0;
  virtual void main_pick(const std::optional<std::string>& start,
                         std::move_only_function<void(std::optional<std::string>)> answer) = 0;
  virtual Result<void> main_open_uri(const std::string& uri) = 0;
  virtual Result<void> main_reveal(const std::string& path) = 0;
  virtual Result<void> main_clipboard(const std::string& text) = 0;
  virtual Result<void> main_badge(std::optional<std::uint64_t> count) = 0;
  virtual Result<void> main_app_theme(Theme theme) = 0;
  virtual Result<std::vector<Display>> main_displays() = 0;
  virtual Result<std::vector<FontFamily>> main_fonts() = 0;

 private:
  struct EventItem {
    std::string name;
    std::string payload;
  };
  struct ChunkItem {
    Channel channel;
    std::uint64_t seq = 0;
    std::string bytes;
    bool end = false;  // the end marker, sent as [id, seq, null]
  };
  using Item = std::variant<EventItem, ChunkItem>;
  struct Outbox {
    std::deque<Item> items;
    bool scheduled = false;
  };

  void record(const json::Ordered& effect) const;
  void push(const std::string& label, Item item);
  void drain(const std::string& label);
  Result<void> window_op(std::string_view label, WindowOp op);

  Effects* effects_;
  Answers* answers_;
  std::shared_ptr<MenuStates> menu_states_;
  MainQueue queue_;
  std::atomic<std::thread::id> main_id_{};

  mutable std::mutex mutex_;  // guards the members below
  std::set<std::string, std::less<>> labels_;
  std::map<std::string, std::uint64_t, std::less<>> generations_;
  // Per window, the page generation whose stale channel output was last told on standard error:
  // a page loaded again is told once, not for every chunk that was still on its way.
  std::map<std::string, std::uint64_t, std::less<>> stale_told_;
  std::map<std::pair<std::string, std::uint64_t>, std::uint64_t> next_seq_;
  std::map<std::string, Outbox, std::less<>> outboxes_;
};

// Standard base64 (with padding) of bytes.
std::string base64(std::string_view bytes);

}  // namespace brelk::app
