#pragma once
// The window app's one copy of the records that the daemon keeps for it: the settings, the
// keymaps, the window frame, the appearance choice and the bodies the page starts from. Every
// command finds it in the app; it holds the daemon link, through which each record write goes.
//
//   start()                  the first take of the records (0.3 s for the layout), on the main
//                            thread before the main window: the choice, the settings, the
//                            keymaps, and the kept frame of the main window (none without it).
//   settings() / set_settings(s)   a copy of the kept settings; the UI's own settings, which
//                            from then on the daemon's body never replaces.
//   take_settings(body), take_keymaps(body)   the daemon's body read and kept (unless the UI
//                            has set its own): a stored settings body with a fault is written
//                            back repaired, without waiting; settings that differ from those
//                            the windows hold are announced (set_settings_announcer, once).
//   loaded_settings()        the kept settings, or the daemon's body taken now (10 s) while
//                            none has been taken nor set by the UI: the defaults are never
//                            the base of a change, for they would be written over the stored
//                            settings.
//   keymaps()                the kept keymaps, or the daemon's body taken now (10 s).
//   change_settings(...), change_keymaps(...)   read-modify-write under their own lock: keep,
//                            announce to the windows, queue the record write; the Reply to wait
//                            for, or the refusal text. Keymaps from a newer build are never
//                            written.
//   write_keymaps(body, announce)   change_keymaps and its wait; a write that fails or is not
//                            answered puts the former keymaps back, announced again.
//   queue_named(name, body, drop)   the body as compact text with sorted keys, refused over
//                            65,536 bytes; else handed to the link.
//   send(name, body)         a write nobody waits for; write_window(record) is one.
//   write_dropping_within(name, body, drop)   a write of the page, under the names and drops
//                            the page may use, waited for (30 s).
//   read_state()             the page's start answer, and the changed choice to apply.
//   daemon_notices(list)     the daemon's notices: new ones and changes of the full-disk state
//                            go to the reporter (set once), each list reported once.
//
// Locks: settings_lock before the inner lock, keymaps_lock before the inner lock; the inner
// lock is never held while the link is asked or waited on. The reporter runs under the inner
// lock: it must post its work and never wait, nor call back in here.
//
// The page's own choice of appearance, layout and open items wins over the link's cached
// bodies for the rest of the connection on which the page made it: those bodies can be older
// than the page's write.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/link/link.hpp"
#include "app/look/look.hpp"
#include "app/settings/settings.hpp"
#include "protocol/control_events.hpp"
#include "protocol/control_layout.hpp"

namespace brelk::app::kept {

inline constexpr std::string_view kNotYet = "the settings of the window are not supported yet";
inline constexpr std::string_view kNoLayout = "the background process sent no layout";
inline constexpr std::string_view kEnds = "the window app ends";
inline constexpr std::string_view kTwoReporters = "brelk: the reporter of the kept layout is already set\n";
inline constexpr std::size_t kMaxBody = 65'536;
inline constexpr std::chrono::milliseconds kStartWait{300};
inline constexpr std::chrono::milliseconds kLayoutWait{10'000};
inline constexpr std::chrono::milliseconds kWriteWait{30'000};

using LinkHolder = std::shared_ptr<std::optional<link::Link>>;
// The handle of a queued write: its one answer is the daemon's result or an error text.
using Reply = std::shared_ptr<link::Answer<link::WriteAnswer>>;

// What the kept records need of the daemon link, and the clock of their waits.
class Port {
 public:
  virtual ~Port() = default;
  virtual std::optional<control::LayoutBodies> layout(std::chrono::milliseconds limit) = 0;
  virtual std::vector<control::Notice> notices() = 0;
  // Never null: without a link the answer is closed at once.
  virtual Reply write_dropping(const std::string& name, std::string body, std::optional<std::string> drop) = 0;
  virtual std::string data_folder() = 0;
  // Changes whenever a connection ends or a new one starts.
  virtual std::uint64_t connection() = 0;
  // The answer within the limit; none when it closed (`closed` set) or the limit passed.
  virtual std::optional<link::WriteAnswer> wait(link::Answer<link::WriteAnswer>& answer,
                                                std::chrono::milliseconds limit, bool& closed) = 0;
};

// The port of the app's link slot (filled once the link has started).
std::shared_ptr<Port> link_port(LinkHolder link);

namespace notice {
struct CannotOpen {
  std::string path;
  std::string reason;
  static constexpr std::string_view record_name = "CannotOpen";
  static auto fields() {
    return std::tuple{record::field("path", &CannotOpen::path), record::field("reason", &CannotOpen::reason)};
  }
  bool operator==(const CannotOpen&) const = default;
};
struct MovedAside {
  std::string name;
  static constexpr std::string_view record_name = "MovedAside";
  static auto fields() { return std::tuple{record::field("name", &MovedAside::name)}; }
  bool operator==(const MovedAside&) const = default;
};
}  // namespace notice

// A notice as the main window shows it.
struct Notice {
  std::variant<notice::CannotOpen, notice::MovedAside> value;
  static constexpr std::string_view record_name = "Notice";
  static auto variants() { return record::tags(&Notice::value, "kind", {"cannotOpen", "movedAside"}); }
  bool operator==(const Notice&) const = default;
};

// A corrupt store moved aside, or a store that cannot be opened (its path shown with "~"); a
// full disk is no notice of its own.
std::optional<Notice> saved_notice(const control::Notice& notice, std::string_view home);

// Writes may go on (saved again: true) or wait for a full disk (false).
struct Waiting {
  bool may_go_on = true;
  bool operator==(const Waiting&) const = default;
};

using Report = std::variant<Waiting, Notice>;
using Reporter = std::function<void(const Report&)>;

// The failure of a record write as the page receives it: {"code":"too-large","message"} for a
// body over the limit, the text alone for any other.
struct WriteError {
  bool too_large = false;
  std::string message;
  json::Value to_json() const;
  bool operator==(const WriteError&) const = default;
};
using Written = std::expected<codec::WriteResult, WriteError>;

// A write that did not reach the link: over the size limit, or not writable as JSON.
struct Refused {
  bool too_large = false;
  std::string text;
  bool operator==(const Refused&) const = default;
};
using Queued = std::expected<Reply, Refused>;

// "panes:7:3": the prefix, a project id and a number, both in canonical decimal.
bool session_owned(std::string_view name, std::string_view prefix);
// Whether the page may write the record `name` with `drop`; the refusal text otherwise.
std::expected<void, std::string> ui_may_write(std::string_view name, const std::optional<std::string>& drop);

// The page's start answer from the layout bodies, without "dataFolder" and "notice"; its
// settings and keymaps are the bodies as read.
json::Ordered state_answer(const control::LayoutBodies& bodies);

using Changed = std::expected<Reply, std::string>;

class Kept {
 public:
  // The app's link slot and the home folder of HOME.
  explicit Kept(LinkHolder link);
  Kept(std::shared_ptr<Port> port, std::string home);

  const LinkHolder& link() const { return link_; }

  std::optional<look::WindowRecord> start();

  settings::Settings settings() const;
  void set_settings(const settings::Settings& s);
  settings::Settings take_settings(std::optional<std::string_view> body);
  std::expected<settings::Settings, std::string> loaded_settings();
  // Tells the windows of settings taken from the daemon that differ from the ones they hold.
  // It runs under the settings lock (not the inner one), as a change's announcement does.
  void set_settings_announcer(std::function<void(const settings::Settings&)> announce);
  std::expected<json::Value, std::string> keymaps();
  json::Value take_keymaps(std::optional<std::string_view> body);

  // The settings changed by the Settings window: `body` checked against the kept settings (and
  // the installed monospace `families`), then kept, announced and queued. Stored settings taken
  // by the change itself were not in the window, which showed the defaults: only the members
  // the body changes from those are its own.
  Changed change_settings(const json::Value& body, const std::vector<std::string>& families,
                          const std::function<void(const settings::Settings&)>& announce);
  // One setting changed by a chooser.
  Changed change_settings(const std::function<void(settings::Settings&)>& set,
                          const std::function<void(const settings::Settings&)>& announce);
  // The outer error: the kept keymaps could not be loaded; the inner one: the write's refusal.
  std::expected<Changed, std::string> change_keymaps(const json::Value& body,
                                                     const std::function<void(const json::Value&)>& announce);
  // change_keymaps, then the wait for the daemon's answer (30 s). When the write fails or the
  // wait passes, the keymaps the daemon holds are kept again and announced, unless a later
  // change has taken their place meanwhile: the windows never show keys that were not saved.
  std::expected<codec::WriteResult, std::string> write_keymaps(
      const json::Value& body, const std::function<void(const json::Value&)>& announce);

  Queued queue_named(const std::string& name, const json::Value& body, const std::optional<std::string>& drop);
  void send(const std::string& name, const json::Value& body);
  // A body already written as JSON text.
  void send(const std::string& name, std::string text);
  void write_window(const look::WindowRecord& record);
  Written write_dropping_within(const std::string& name, const json::Value& body,
                                const std::optional<std::string>& drop);
  Written wait_coded(const std::string& name, const Reply& reply) const;

  std::expected<std::pair<json::Ordered, std::optional<look::Choice>>, std::string> read_state();
  void daemon_notices(const std::vector<control::Notice>& notices);
  void set_reporter(Reporter reporter);

  look::Choice choice() const;
  void set_choice(look::Choice choice);
  // Runs `job` with the choice under the inner lock; a choice it changes is the page's own for
  // the rest of this connection.
  template <class F>
  auto with_choice(F&& job) {
    const std::uint64_t now = port_->connection();
    std::lock_guard lock(mutex_);
    const look::Choice before = inner_.choice;
    struct Mark {
      Inner& inner;
      look::Choice before;
      std::uint64_t now;
      ~Mark() {
        if (inner.choice != before) inner.choice_from_ui = now;
      }
    } mark{inner_, before, now};
    return job(inner_.choice);
  }

 private:
  struct Keymaps {
    std::vector<std::string> problems;
    json::Value value;
    bool newer = false;
  };
  struct Inner {
    settings::Settings settings = settings::Settings::defaults();
    std::vector<control::Notice> last_notices;
    std::optional<Keymaps> keymaps;
    // The keymaps the daemon holds: its own body, or the last write of the page it answered.
    // A failed write goes back to these, whatever other writes failed meanwhile.
    std::optional<Keymaps> keymaps_held;
    bool settings_from_ui = false;
    // The daemon's settings body has been taken once: the kept settings are no longer the
    // defaults that stand in until then.
    bool settings_taken = false;
    std::function<void(const settings::Settings&)> settings_announcer;
    bool keymaps_from_ui = false;
    bool keymaps_held_from_ui = false;
    bool disk_full = false;
    look::Choice choice = look::Choice::system;
    Reporter reporter;
    // The connection on which the page chose the appearance.
    std::optional<std::uint64_t> choice_from_ui;
    // "layout" and "open_items" as the page wrote them, by the connection it wrote them on.
    std::map<std::string, std::pair<std::uint64_t, std::string>> ui_bodies;
  };

  Queued queue_text(const std::string& name, std::string text, const std::optional<std::string>& drop);
  // The daemon's settings body taken now (true) while none was taken nor set by the UI.
  std::expected<bool, std::string> take_stored_settings();
  // The kept keymaps before a change, noted once the change has kept its body.
  struct Former {
    bool taken = false;
    std::optional<Keymaps> keymaps;
    bool from_ui = false;
  };
  std::expected<Changed, std::string> change_keymaps(const json::Value& body,
                                                     const std::function<void(const json::Value&)>& announce,
                                                     Former* former);

  LinkHolder link_;
  std::shared_ptr<Port> port_;
  std::string home_;
  std::mutex settings_lock_;
  std::mutex keymaps_lock_;
  mutable std::mutex mutex_;
  Inner inner_;
};

}  // namespace brelk::app::kept
