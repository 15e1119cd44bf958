/*
 * Keeps the app's copy of the settings, keymaps and appearance choice in step with the bodies the
 * daemon stores, and passes the UI's writes on to it. Reads come through a Port as one set of
 * layout bodies, which become a page's state answer and the values held in inner_. Changes go the
 * other way: the stored body is loaded first, then the new value is held, announced and queued,
 * and some calls wait for the reply. mutex_ guards inner_; settings_lock_ and keymaps_lock_ keep
 * whole changes in sequence and are taken before mutex_. Settings or keymaps that the UI has set
 * are not replaced by a stored body read later.
 */
#include "app/kept/kept.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "app/codec/shown.hpp"
#include "app/keymaps/record.hpp"
#include "protocol/record_impl.hpp"
#include "protocol/text.hpp"

namespace brelk::app::kept {

namespace {

void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

// The port of the app's link slot: before the link has started, nothing comes and every write
// is answered closed.
class LinkPort final : public Port {
 public:
  explicit LinkPort(LinkHolder link) : link_(std::move(link)) {}

  std::optional<control::LayoutBodies> layout(std::chrono::milliseconds limit) override {
    // The slot is tested on each call, so a link that starts later is used without making a new
    // port.
    if (!*link_) return std::nullopt;
    return (*link_)->layout(limit);
  }
  std::vector<control::Notice> notices() override {
    if (!*link_) return {};
    return (*link_)->notices();
  }
  Reply write_dropping(const std::string& name, std::string body, std::optional<std::string> drop) override {
    if (*link_) {
      if (auto reply = (*link_)->write_dropping(name, std::move(body), std::move(drop))) return reply;
    }
    // A null reply from the link also ends up here, so in both cases the caller gets an answer
    // object that is already closed.
    auto closed = std::make_shared<link::Answer<link::WriteAnswer>>();
    closed->close();
    return closed;
  }
  std::string data_folder() override {
    if (!*link_) return {};
    return (*link_)->shared()->config.data_dir.string();
  }
  std::uint64_t connection() override {
    // 0 stands for no link. read_state compares these numbers to tell whether a page's write
    // belongs to the connection now in use.
    if (!*link_) return 0;
    const auto& shared = (*link_)->shared();
    std::lock_guard lock(shared->mutex);
    return shared->inner.generation;
  }
  std::optional<link::WriteAnswer> wait(link::Answer<link::WriteAnswer>& answer, std::chrono::milliseconds limit,
                                        bool& closed) override {
    return answer.wait_for(limit, closed);
  }

 private:
  LinkHolder link_;
};

// Goes through text because the two JSON types treat key order differently: the dump sorts the
// members by key, and the parsed copy starts from that order.
json::Ordered ordered(const json::Value& value) { return json::Ordered::parse(json::dump(value)); }

// Each body of a map by key, parsed; one that does not parse is null, with a line.
json::Ordered parsed_bodies(std::string_view label, const std::map<std::string, std::string>& bodies) {
  json::Ordered out = json::Ordered::object();
  for (const auto& [key, body] : bodies) {
    auto value = json::parse(body);
    if (!value) {
      print(fmt::format("brelk: the {} {} does not parse: {}\n", label, key, value.error().message));
      out[key] = nullptr;
    } else {
      out[key] = ordered(*value);
    }
  }
  return out;
}

json::Ordered keymaps_read(const std::optional<std::string>& body) {
  auto read = keymaps::read(body ? std::optional<std::string_view>(*body) : std::nullopt);
  for (const auto& problem : read.problems) print(fmt::format("brelk: keymaps: {}\n", problem));
  return ordered(read.body);
}

json::Ordered settings_value(const settings::Settings& s) { return json::Ordered::parse(settings::payload(s)); }

std::optional<std::string_view> view(const std::optional<std::string>& body) {
  return body ? std::optional<std::string_view>(*body) : std::nullopt;
}

// A window's settings body, made over the settings it was given (`given`), moved over the
// kept ones: the members it changed are its own, the others are the kept ones. The body keeps
// its set of members, so that its check refuses what it refused before.
json::Value moved_over(const json::Value& body, const settings::Settings& given, const settings::Settings& kept) {
  if (!body.is_object()) return body;
  const json::Value from = *json::parse(settings::payload(given));
  const json::Value now = *json::parse(settings::payload(kept));
  json::Value out = json::Value::object();
  for (const auto& [key, value] : body.items()) {
    auto was = from.find(key);
    auto is = now.find(key);
    // Say a member was given as 12 and the kept value is 14. Sent back as 12 it was not touched,
    // so 14 is used; sent as 13 it is the window's own change and stays 13. A member that either
    // payload lacks stays as sent, for the later check to judge.
    out[key] = (was != from.end() && *was == value && is != now.end()) ? *is : value;
  }
  return out;
}

bool is_layout_body(std::string_view name) { return name == "layout" || name == "open_items"; }

// The answer in its order; settings and keymaps read from the bodies only when `records`.
json::Ordered answer_of(const control::LayoutBodies& bodies, look::Choice choice, bool records) {
  json::Ordered out = json::Ordered::object();
  json::Ordered unreadable = json::Ordered::array();
  auto record = [&](const std::optional<std::string>& body, const char* label) -> json::Ordered {
    // A missing body and one that does not parse both give null, but only the second puts its
    // label in "unreadable", which is how a reader of the answer can tell them apart.
    if (!body) return nullptr;
    auto value = json::parse(*body);
    if (value) return ordered(*value);
    print(fmt::format("brelk: cannot parse the record {}: {}\n", label, value.error().message));
    unreadable.push_back(label);
    return nullptr;
  };
  out["layout"] = record(bodies.layout, "layout");
  out["openItems"] = record(bodies.open_items, "openItems");
  // Moved only after both calls of record above; a label pushed after this line would not reach
  // the answer.
  out["unreadable"] = std::move(unreadable);
  out["choice"] = ordered(record::to_value(choice));
  // read_state asks without records, because it fills both members from the held values instead.
  // Reading the keymaps here as well would print their problems twice.
  out["settings"] = records ? settings_value(settings::read(view(bodies.settings)).settings) : json::Ordered(nullptr);
  out["keymaps"] = records ? keymaps_read(bodies.keymaps) : json::Ordered(nullptr);
  out["dataFolder"] = "";
  // "stages" and "recentItems" are left out when there are no such bodies, whereas "recent" and
  // "walkthrough" are present even then, as null.
  if (bodies.stages) out["stages"] = parsed_bodies("stage layout", *bodies.stages);
  json::Ordered recent = nullptr;
  if (bodies.recent) {
    auto value = json::parse(*bodies.recent);
    // Parsing is not enough: the body must be an object whose "at" is an object too, so [1] or
    // {"at": 3} counts as unusable and leaves null.
    if (value && value->is_object() && value->contains("at") && (*value)["at"].is_object()) {
      recent = ordered(*value);
    } else {
      print("brelk: the record session-recent does not parse, so the box sorts by the start times\n");
    }
  }
  out["recent"] = std::move(recent);
  json::Ordered walkthrough = nullptr;
  if (bodies.walkthrough) {
    auto value = json::parse(*bodies.walkthrough);
    if (value) {
      walkthrough = ordered(*value);
    } else {
      print(fmt::format("brelk: cannot parse the record walkthrough, so the walkthrough starts again: {}\n",
                        value.error().message));
    }
  }
  out["walkthrough"] = std::move(walkthrough);
  if (bodies.recents) out["recentItems"] = parsed_bodies("recent items record", *bodies.recents);
  out["notice"] = nullptr;
  return out;
}

look::Choice appearance_of(const control::LayoutBodies& bodies) {
  // No record is the ordinary case and gives System silently; only a body that cannot be used
  // prints a line.
  if (!bodies.appearance) return look::Choice::system;
  auto body = look::read_body(*bodies.appearance);
  if (body) return body->choice;
  print("brelk: the record appearance holds a body that Brelk cannot use, so the choice is System\n");
  return look::Choice::system;
}

// Digits only, without a leading zero (but "0"), within 64 bits.
bool canonical_u64(std::string_view text) {
  // One number has one spelling: were "07" let through beside "7", two record names would stand
  // for the same number.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps. At 1844674407370955161 a last digit of 5 gives
    // exactly UINT64_MAX and passes; with 6 the bound drops to 1844674407370955160 and the text is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

bool project_named(std::string_view name, std::string_view prefix) {
  return name.starts_with(prefix) && ProjectId::from_str(name.substr(prefix.size())).has_value();
}

}  // namespace

std::shared_ptr<Port> link_port(LinkHolder link) { return std::make_shared<LinkPort>(std::move(link)); }

// Decides which of the daemon's notices are shown, for both read_state and daemon_notices. A full
// disk gives none here, since daemon_notices reports it as a state that begins and ends.
std::optional<Notice> saved_notice(const control::Notice& notice, std::string_view home) {
  return std::visit(
      [&](const auto& n) -> std::optional<Notice> {
        using N = std::remove_cvref_t<decltype(n)>;
        if constexpr (std::is_same_v<N, control::notice::StoreCorrupt>) {
          return Notice{notice::MovedAside{n.name}};
        } else if constexpr (std::is_same_v<N, control::notice::CannotSave>) {
          return Notice{notice::CannotOpen{shown::shown_path(n.path, home), n.reason}};
        } else {
          // A new kind of notice compiles into this branch, and so stays unshown until it gets a
          // branch of its own.
          return std::nullopt;
        }
      },
      notice.value);
}

json::Value WriteError::to_json() const {
  // Two shapes leave here: a plain string for an ordinary failure, and an object with a code when
  // the body was too large. A reader has to accept both.
  if (!too_large) return json::Value(message);
  json::Value out = json::Value::object();
  out["code"] = "too-large";
  out["message"] = message;
  return out;
}

bool session_owned(std::string_view name, std::string_view prefix) {
  if (name.size() <= 6 || (prefix != "panes:" && prefix != "stage:") || !name.starts_with(prefix)) return false;
  const std::string_view rest = name.substr(prefix.size());
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  // The split is at the first colon. For a project id P, "panes:P:12" passes, while "panes:P:012"
  // and "panes:P:" fail on the number.
  return ProjectId::from_str(rest.substr(0, colon)).has_value() && canonical_u64(rest.substr(colon + 1));
}

// The gate for names that come from a page: write_dropping_within asks it before anything is
// queued. Settings, keymaps, window and appearance are not on the list; the first three have their
// own paths in Kept.
std::expected<void, std::string> ui_may_write(std::string_view name, const std::optional<std::string>& drop) {
  const bool fixed = name == "view" || name == "layout" || name == "open_items" || name == "walkthrough";
  const bool named = fixed || project_named(name, "panes:") || project_named(name, "stage:") ||
                     project_named(name, "recent-items:") || session_owned(name, "panes:") ||
                     session_owned(name, "stage:");
  if (!named) return std::unexpected("the UI writes no record " + text::quoted(name));
  if (drop) {
    // Only a project's stage record may drop another record, and only the stack of the same
    // project: "stage:P" may drop "stack:P" but not "stack:Q", and "panes:P" may drop nothing. The
    // 6 is the length of "stage:".
    const bool allowed = project_named(name, "stage:") && *drop == "stack:" + std::string(name.substr(6));
    if (!allowed) {
      return std::unexpected("the UI cannot drop Some(" + text::quoted(*drop) + ") with the record " +
                             text::quoted(name));
    }
  }
  return {};
}

// Works from the bodies alone, without a Kept: the data folder stays empty, the notice null, and
// nothing held is read or changed.
json::Ordered state_answer(const control::LayoutBodies& bodies) {
  return answer_of(bodies, appearance_of(bodies), true);
}

// ---- Kept -----------------------------------------------------------------------------------

Kept::Kept(LinkHolder link) : link_(link), port_(link_port(std::move(link))), home_(shown::home()) {}

// The methods below talk to the daemon through port_, so an empty link slot is enough here.
Kept::Kept(std::shared_ptr<Port> port, std::string home)
    : link_(std::make_shared<std::optional<link::Link>>()), port_(std::move(port)), home_(std::move(home)) {}

// Takes the choice, settings and keymaps, and returns the frame for the window. None means no
// answer in time, no record or one that does not parse. After no answer nothing is held as taken,
// so the settings and keymaps are asked for again when first needed.
std::optional<look::WindowRecord> Kept::start() {
  auto bodies = port_->layout(kStartWait);
  if (!bodies) return std::nullopt;
  const look::Choice choice = appearance_of(*bodies);
  {
    // The lock ends with this block because take_settings and take_keymaps lock mutex_ themselves.
    std::lock_guard lock(mutex_);
    inner_.choice = choice;
  }
  (void)take_settings(view(bodies->settings));
  (void)take_keymaps(view(bodies->keymaps));
  if (!bodies->window) return std::nullopt;
  auto record = look::read_window(*bodies->window);
  if (!record) {
    print(fmt::format("brelk: the record window does not parse, so the window opens at its default frame: {}\n",
                      record.error().message));
    return std::nullopt;
  }
  return *record;
}

settings::Settings Kept::settings() const {
  std::lock_guard lock(mutex_);
  return inner_.settings;
}

void Kept::set_settings(const settings::Settings& s) {
  std::lock_guard lock(mutex_);
  inner_.settings = s;
  // From here on take_settings returns the held value and ignores the stored body; nothing below
  // clears the flag.
  inner_.settings_from_ui = true;
}

settings::Settings Kept::take_settings(std::optional<std::string_view> body) {
  auto read = settings::read(body);
  // Held across the whole method, so that the new value, its repaired write and its announcement
  // cannot mix with those of a change made at the same time.
  std::lock_guard serial(settings_lock_);
  std::function<void(const settings::Settings&)> announce;
  {
    std::lock_guard lock(mutex_);
    // The UI's settings win: the stored body is then neither held, repaired nor announced.
    if (inner_.settings_from_ui) return inner_.settings;
    // The windows hold the kept settings: those taken before, or the defaults.
    if (inner_.settings != read.settings) announce = inner_.settings_announcer;
    inner_.settings = read.settings;
    inner_.settings_taken = true;
  }
  // The stored body held a value that is not usable: write it back repaired.
  if (read.rewrite) send("settings", settings::stored(read.settings));
  // Runs without mutex_ but with settings_lock_ held: an announcer may call settings(), but must
  // not start a change or take settings itself.
  if (announce) announce(read.settings);
  return read.settings;
}

// Returns true only when this call took the body from the daemon, and false when settings were
// held already. change_settings needs the difference to know whether the sending window had been
// given mere defaults.
std::expected<bool, std::string> Kept::take_stored_settings() {
  {
    // Let go before the daemon is asked, so that readers of the held values do not wait for the
    // layout as well.
    std::lock_guard lock(mutex_);
    if (inner_.settings_taken || inner_.settings_from_ui) return false;
  }
  auto bodies = port_->layout(kLayoutWait);
  if (!bodies) return std::unexpected(std::string(kNoLayout));
  (void)take_settings(view(bodies->settings));
  return true;
}

// Unlike settings(), which returns whatever is held, this fails when the daemon's settings were
// never taken and cannot be had now.
std::expected<settings::Settings, std::string> Kept::loaded_settings() {
  if (auto taken = take_stored_settings(); !taken) return std::unexpected(std::move(taken.error()));
  return settings();
}

void Kept::set_settings_announcer(std::function<void(const settings::Settings&)> announce) {
  // Waits for a take or change in progress, so the announcer is not swapped halfway through one.
  std::lock_guard serial(settings_lock_);
  std::lock_guard lock(mutex_);
  inner_.settings_announcer = std::move(announce);
}

json::Value Kept::take_keymaps(std::optional<std::string_view> body) {
  auto read = keymaps::read(body);
  for (const auto& problem : read.problems) print(fmt::format("brelk: keymaps: {}\n", problem));
  std::lock_guard serial(keymaps_lock_);
  std::lock_guard lock(mutex_);
  // The UI's keymaps win over the stored body, though that body's problems have been printed by
  // then.
  if (inner_.keymaps_from_ui && inner_.keymaps) return inner_.keymaps->value;
  inner_.keymaps = Keymaps{std::move(read.problems), read.body, read.newer};
  // keymaps_held is what the daemon is known to hold, as opposed to what is in use; write_keymaps
  // goes back to it when a write fails.
  inner_.keymaps_held = inner_.keymaps;
  inner_.keymaps_held_from_ui = false;
  return read.body;
}

std::expected<json::Value, std::string> Kept::keymaps() {
  {
    std::lock_guard lock(mutex_);
    if (inner_.keymaps) return inner_.keymaps->value;
  }
  auto bodies = port_->layout(kLayoutWait);
  if (!bodies) return std::unexpected(std::string(kNoLayout));
  return take_keymaps(view(bodies->keymaps));
}

Changed Kept::change_settings(const json::Value& body, const std::vector<std::string>& families,
                              const std::function<void(const settings::Settings&)>& announce) {
  // Loaded first: taking the daemon's body takes settings_lock itself.
  auto taken = take_stored_settings();
  if (!taken) return std::unexpected(std::move(taken.error()));
  std::lock_guard serial(settings_lock_);
  // Read under settings_lock_, so no other change can come between this copy and the value made
  // from it.
  const settings::Settings current = settings();
  // Taken just now: the window that sent the body was given the defaults.
  const json::Value own = *taken ? moved_over(body, settings::Settings::defaults(), current) : body;
  // mutex_ is not held here, because the first callback, set_settings, takes it.
  return settings::change(
      own, families, current, [&](const settings::Settings& next) { set_settings(next); },
      [&](const settings::Settings& next) {
        if (announce) announce(next);
      },
      [&](const settings::Settings& next) -> Changed {
        auto queued = queue_text("settings", settings::stored(next), std::nullopt);
        if (!queued) return std::unexpected(std::move(queued.error().text));
        return std::move(*queued);
      });
}

// Edits the current settings in place, for a caller that changes single members and has no body
// from a window. `set` runs with settings_lock_ held, so it must not call back into a change. The
// result is held and announced before its write is queued; an error therefore speaks of the write
// only.
Changed Kept::change_settings(const std::function<void(settings::Settings&)>& set,
                              const std::function<void(const settings::Settings&)>& announce) {
  if (auto taken = take_stored_settings(); !taken) return std::unexpected(std::move(taken.error()));
  std::lock_guard serial(settings_lock_);
  settings::Settings next = settings();
  set(next);
  set_settings(next);
  if (announce) announce(next);
  auto queued = queue_text("settings", settings::stored(next), std::nullopt);
  if (!queued) return std::unexpected(std::move(queued.error().text));
  return std::move(*queued);
}

std::expected<Changed, std::string> Kept::change_keymaps(const json::Value& body,
                                                         const std::function<void(const json::Value&)>& announce) {
  return change_keymaps(body, announce, nullptr);
}

std::expected<Changed, std::string> Kept::change_keymaps(const json::Value& body,
                                                         const std::function<void(const json::Value&)>& announce,
                                                         Former* former) {
  // Loaded first: taking the daemon's body takes keymaps_lock itself.
  if (auto loaded = keymaps(); !loaded) return std::unexpected(std::move(loaded.error()));
  std::lock_guard serial(keymaps_lock_);
  bool newer = false;
  {
    // Copied out in a block of its own, since the first callback below locks mutex_ again.
    std::lock_guard lock(mutex_);
    newer = inner_.keymaps && inner_.keymaps->newer;
  }
  return keymaps::change(
      body, newer,
      [&](const json::Value& next) {
        std::lock_guard lock(mutex_);
        // Saved under the same lock as the replacement, so it is exactly what this change
        // displaced. If the change is refused before this step, taken stays false and there is
        // nothing to put back.
        if (former) *former = Former{true, inner_.keymaps, inner_.keymaps_from_ui};
        inner_.keymaps = Keymaps{{}, next, false};
        inner_.keymaps_from_ui = true;
      },
      [&](const json::Value& next) {
        if (announce) announce(next);
      },
      [&](const json::Value& next) -> Changed {
        auto queued = queue_named("keymaps", next, std::nullopt);
        if (!queued) return std::unexpected(std::move(queued.error().text));
        return std::move(*queued);
      });
}

// Changes the keymaps and waits for the daemon's reply, undoing the change when it could not be
// queued or written. A change refused outright returns early, with no undo.
std::expected<codec::WriteResult, std::string> Kept::write_keymaps(
    const json::Value& body, const std::function<void(const json::Value&)>& announce) {
  Former former;
  auto changed = change_keymaps(body, announce, &former);
  if (!changed) return std::unexpected(std::move(changed.error()));
  std::string failure;
  if (*changed) {
    auto written = wait_coded("keymaps", **changed);
    if (written) {
      // Saved, or held by the daemon until it can save it.
      std::lock_guard lock(mutex_);
      // The daemon has accepted this body, so it becomes the one a later failed write returns to.
      inner_.keymaps_held = Keymaps{{}, body, false};
      inner_.keymaps_held_from_ui = true;
      return *written;
    }
    failure = std::move(written.error().message);
  } else {
    failure = std::move(changed->error());
  }
  if (former.taken) {
    // Back to the keys the daemon still holds (not to those before this change: an earlier
    // write may have failed as well), under the change lock, so that a later change that has
    // already taken the place of this one stays.
    std::lock_guard serial(keymaps_lock_);
    std::optional<json::Value> back;
    {
      std::lock_guard lock(mutex_);
      // Another change may have come in during the wait; its body then differs from this one and
      // is left alone.
      if (inner_.keymaps && inner_.keymaps->value == body) {
        const bool held = inner_.keymaps_held.has_value();
        // Say the daemon holds K and the changes A and B follow, both failing. A's failure leaves
        // B in place; B's failure returns to K, although the keys B displaced were A.
        inner_.keymaps = held ? inner_.keymaps_held : former.keymaps;
        inner_.keymaps_from_ui = held ? inner_.keymaps_held_from_ui : former.from_ui;
        if (inner_.keymaps) back = inner_.keymaps->value;
      }
    }
    // Called after mutex_ is released but still under keymaps_lock_, so the restored keys are
    // announced before those of any later change.
    if (back && announce) announce(*back);
  }
  return std::unexpected(std::move(failure));
}

Queued Kept::queue_text(const std::string& name, std::string text, const std::optional<std::string>& drop) {
  // Counts the bytes of the finished text; a body of exactly kMaxBody still passes. The true in
  // Refused is what later becomes the code "too-large".
  if (text.size() > kMaxBody) {
    return std::unexpected(
        Refused{true, fmt::format("the body is {} bytes, over the limit of {} bytes", text.size(), kMaxBody)});
  }
  return port_->write_dropping(name, std::move(text), drop);
}

Queued Kept::queue_named(const std::string& name, const json::Value& body, const std::optional<std::string>& drop) {
  std::string text;
  try {
    text = json::dump(body);  // object members come out sorted by key
  } catch (const std::exception& e) {
    // False, as the body failed to become text at all, which has nothing to do with its size.
    return std::unexpected(Refused{false, e.what()});
  }
  return queue_text(name, std::move(text), drop);
}

void Kept::send(const std::string& name, const json::Value& body) {
  try {
    send(name, json::dump(body));
  } catch (const std::exception& e) {
    print(fmt::format("brelk: cannot write the record {}: {}\n", name, e.what()));
  }
}

// The reply is let go, so the caller neither waits nor learns the outcome. The window's frame and
// the repaired settings are sent this way.
void Kept::send(const std::string& name, std::string text) {
  (void)port_->write_dropping(name, std::move(text), std::nullopt);
}

void Kept::write_window(const look::WindowRecord& record) {
  for (double v : {record.x, record.y, record.width, record.height}) {
    // JSON has no form for NaN or infinity. One such number drops the whole write, so the frame
    // stored before stays.
    if (!std::isfinite(v)) {
      print("brelk: cannot write the record window: the frame holds a number that is not finite\n");
      return;
    }
  }
  send("window", record::to_text(record));
}

Written Kept::write_dropping_within(const std::string& name, const json::Value& body,
                                    const std::optional<std::string>& drop) {
  if (auto allowed = ui_may_write(name, drop); !allowed) return std::unexpected(WriteError{false, allowed.error()});
  std::string text;
  try {
    text = json::dump(body);
  } catch (const std::exception& e) {
    return std::unexpected(WriteError{false, e.what()});
  }
  // Only these two records are remembered, because read_state lays just them over the link's
  // cached bodies.
  const bool own = is_layout_body(name);
  // Read before the write is queued: if the connection changes in between, the body is filed under
  // the old number and read_state passes it over.
  const std::uint64_t connection = own ? port_->connection() : 0;
  auto queued = queue_text(name, text, drop);
  if (!queued) return std::unexpected(WriteError{queued.error().too_large, std::move(queued.error().text)});
  if (own) {
    std::lock_guard lock(mutex_);
    // Remembered before the wait, so a page that reads its state meanwhile already sees what it
    // wrote.
    inner_.ui_bodies[name] = {connection, text};
  }
  auto written = wait_coded(name, *queued);
  if (own && !written) {
    // Refused: the daemon keeps the body it had.
    std::lock_guard lock(mutex_);
    auto it = inner_.ui_bodies.find(name);
    // The text is compared because a later write of the same name may have taken the entry: when
    // the first body fails while the second is remembered, the second stays.
    if (it != inner_.ui_bodies.end() && it->second.second == text) inner_.ui_bodies.erase(it);
  }
  return written;
}

Written Kept::wait_coded(const std::string& name, const Reply& reply) const {
  // Starts as true so that a null reply, which skips the wait, is reported as an ended link and
  // not as a wait that ran out.
  bool closed = true;
  std::optional<link::WriteAnswer> answer;
  if (reply) answer = port_->wait(*reply, kWriteWait, closed);
  if (answer) {
    if (*answer) return **answer;
    const std::string& text = answer->error();
    // The daemon's error begins with this word for an oversized body, which sets the same flag as
    // the size check in queue_text.
    const bool too_large = text.size() >= 9 && text.starts_with("too-large");
    return std::unexpected(WriteError{too_large, fmt::format("cannot write the record {}: {}", name, text)});
  }
  if (closed) return std::unexpected(WriteError{false, std::string(kEnds)});
  return std::unexpected(WriteError{
      false, fmt::format("the background process did not answer the write of the record {} in {} ms", name,
                         kWriteWait.count())});
}

// Builds a page's state from the daemon's bodies, overlaid with newer values held here. The second
// part of the result is the stored choice when it differs from the one held before, else none.
std::expected<std::pair<json::Ordered, std::optional<look::Choice>>, std::string> Kept::read_state() {
  json::Ordered notice = nullptr;
  for (const auto& n : port_->notices()) {
    if (auto shown = saved_notice(n, home_)) {
      notice = ordered(record::to_value(*shown));
      // The answer has room for one notice, so the first that can be shown is used.
      break;
    }
  }
  auto bodies = port_->layout(kLayoutWait);
  if (!bodies) return std::unexpected(std::string(kNoLayout));
  const std::uint64_t connection = port_->connection();
  {
    // What the page wrote on this connection is newer than the link's cached bodies.
    std::lock_guard lock(mutex_);
    // Names other than "layout" can only be "open_items" here, since is_layout_body lets no others
    // in.
    for (const auto& [name, written] : inner_.ui_bodies) {
      // A body written on connection 3 counts while 3 is in use; once the number is 4, the
      // daemon's own body is used again.
      if (written.first != connection) continue;
      (name == "layout" ? bodies->layout : bodies->open_items) = written.second;
    }
  }
  const look::Choice choice = appearance_of(*bodies);
  json::Ordered answer = answer_of(*bodies, choice, false);
  answer["notice"] = std::move(notice);
  answer["dataFolder"] = port_->data_folder();
  // The held value goes into the answer, not the body just read: when the UI has set settings,
  // take_settings returns those.
  answer["settings"] = settings_value(take_settings(view(bodies->settings)));
  answer["keymaps"] = ordered(take_keymaps(view(bodies->keymaps)));
  // Taken only now, because take_settings and take_keymaps above lock mutex_ themselves.
  std::lock_guard lock(mutex_);
  // When the number matches this connection, the held choice wins over the stored one and no
  // change is reported.
  if (inner_.choice_from_ui == connection) {
    answer["choice"] = ordered(record::to_value(inner_.choice));
    return std::pair{std::move(answer), std::optional<look::Choice>()};
  }
  const look::Choice before = inner_.choice;
  // Held at once, so a second read of the same body finds no difference and reports none.
  inner_.choice = choice;
  return std::pair{std::move(answer), choice != before ? std::optional(choice) : std::nullopt};
}

// Gets the whole list of current notices each time and reports only what is new against the list
// before.
void Kept::daemon_notices(const std::vector<control::Notice>& notices) {
  std::lock_guard lock(mutex_);
  const bool full = std::any_of(notices.begin(), notices.end(), [](const control::Notice& n) {
    return std::holds_alternative<control::notice::DiskFull>(n.value);
  });
  std::vector<Report> reports;
  // A full disk is reported only when it begins or ends: the list in which it appears gives
  // Waiting{false}, the next ones with it nothing, and the first without it Waiting{true}.
  if (full != inner_.disk_full) reports.emplace_back(Waiting{!full});
  for (const auto& n : notices) {
    // Compared with the last list only: a notice that stays is not repeated, one that goes and
    // later returns is reported again.
    if (std::find(inner_.last_notices.begin(), inner_.last_notices.end(), n) != inner_.last_notices.end()) continue;
    if (auto shown = saved_notice(n, home_)) reports.emplace_back(std::move(*shown));
  }
  inner_.disk_full = full;
  inner_.last_notices = notices;
  if (!inner_.reporter) return;  // lost: the notices still count as seen
  // Runs with mutex_ held, which keeps the reports of one list together and in order. A reporter
  // must not call a method here that locks mutex_, such as settings() or choice().
  for (const auto& report : reports) inner_.reporter(report);
}

void Kept::set_reporter(Reporter reporter) {
  std::lock_guard lock(mutex_);
  // The first reporter stays; a second is turned away with a line and does not replace it.
  if (inner_.reporter) {
    print(std::string(kTwoReporters));
    return;
  }
  inner_.reporter = std::move(reporter);
}

look::Choice Kept::choice() const {
  std::lock_guard lock(mutex_);
  return inner_.choice;
}

// Changes only the held copy and queues no write. The next read_state puts the stored choice in
// its place, unless choice_from_ui matches the connection.
void Kept::set_choice(look::Choice choice) {
  std::lock_guard lock(mutex_);
  inner_.choice = choice;
}

}  // namespace brelk::app::kept
