/*
 * Turns public shell calls into jobs for the main thread: requests with a result go through
 * on_main to a main_* method of the derived shell, while menu changes and dialogs are posted
 * without one. Page traffic takes another path: emit and the channel calls fill an outbox per
 * window, and drain, posted by push, hands its items to main_event and main_batch. Labels, page
 * generations, chunk numbers and outboxes are shared under mutex_, which is released before a job
 * is posted or a main_* method runs. With an effect sink, events, dialogs and requested changes
 * are also written there as lines.
 */
#include "app/shell/marshalled.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace brelk::app {

namespace {

void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

// The payload as the mirror shows it: the JSON value, or the text when it does not parse.
json::Ordered payload_value(const std::string& payload) {
  auto parsed = json::parse(payload);
  if (!parsed) return json::Ordered(payload);
  return json::Ordered::parse(json::dump(*parsed));
}

json::Ordered effect(std::string_view key, json::Ordered value) {
  json::Ordered out = json::Ordered::object();
  out[std::string(key)] = std::move(value);
  return out;
}

// A callback that is called at most once, held where both a job and its refusal can reach it.
template <class Arg>
class Once {
 public:
  // Copies of a Once share one callback. The lambdas in alert and pick are copied, which a
  // move-only function captured directly would not allow, and a refused job can be destroyed
  // without taking the callback with it.
  explicit Once(std::move_only_function<void(Arg)> f)
      : f_(std::make_shared<std::move_only_function<void(Arg)>>(std::move(f))) {}
  void operator()(Arg arg) const {
    // Empties the shared slot before the call, so a second call, even one made from inside the
    // callback, finds nothing to run.
    auto f = std::move(*f_);
    *f_ = nullptr;
    if (f) f(std::move(arg));
  }

 private:
  std::shared_ptr<std::move_only_function<void(Arg)>> f_;
};

}  // namespace

std::string_view op_word(WindowOp op) {
  switch (op) {
    case WindowOp::show: return "show";
    case WindowOp::restore: return "restore";
    case WindowOp::focus: return "focus";
    case WindowOp::hide: return "hide";
    case WindowOp::close: return "close";
  }
  // Reached only by a value that is none of the enumerators.
  return "show";
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the casts, a byte from 0x80 up would be negative where char is signed, and its sign
    // bits would overwrite its neighbours. "Man" packs to 0x4D616E, whose 6-bit parts 19, 22, 5
    // and 46 give "TWFu".
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes are left over; the missing ones count as zero bits and show as padding: "M"
  // gives "TQ==" and "Ma" gives "TWE=".
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The wake goes to a virtual that is pure in this class, so nothing may be posted before the
// derived shell is constructed or after its destructor has run.
MarshalledShell::MarshalledShell(Effects* effects, Answers* answers)
    : effects_(effects), answers_(answers), queue_([this] { wake_main(); }) {}

MarshalledShell::~MarshalledShell() = default;

void MarshalledShell::record(const json::Ordered& line) const {
  if (effects_) effects_->line(line);
}

void MarshalledShell::become_main_thread() { main_id_ = std::this_thread::get_id(); }

bool MarshalledShell::on_main_thread() const { return main_id_.load() == std::this_thread::get_id(); }

void MarshalledShell::end_loop() { queue_.close(); }

Result<void> MarshalledShell::post_main(Job job) { return queue_.post(std::move(job)); }

void MarshalledShell::window_added(const std::string& label) {
  std::lock_guard lock(mutex_);
  labels_.insert(label);
  // Keeps the count of a label that was used before. Starting again at 0 would let channels from
  // its earliest page pass the generation check in drain.
  generations_.try_emplace(label, 0);
}

void MarshalledShell::window_removed(const std::string& label) {
  std::lock_guard lock(mutex_);
  // Only the label goes: its generation stays for a later window of that name, and items still in
  // its outbox are dropped by drain.
  labels_.erase(label);
}

void MarshalledShell::page_started(const std::string& label) {
  std::lock_guard lock(mutex_);
  // Channels carry the generation they were made under. One made at 0 no longer matches once this
  // makes it 1, so drain drops its chunks, including those already queued.
  ++generations_[label];
}

// ---- events and channels --------------------------------------------------------------------

void MarshalledShell::emit(std::string_view label, std::string name, std::string payload) {
  if (effects_) {
    json::Ordered line = effect("emit", name);
    line["to"] = std::string(label);
    line["payload"] = payload_value(payload);
    record(line);
  }
  // A broadcast has been recorded as one line above, however many windows receive it.
  if (label != kAllWindows) {
    push(std::string(label), EventItem{std::move(name), std::move(payload)});
    return;
  }
  std::vector<std::string> labels;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the lock is gone before push, which takes the same non-recursive mutex. A
    // window added after this copy does not get the event.
    labels.assign(labels_.begin(), labels_.end());
  }
  for (const auto& one : labels) push(one, EventItem{name, payload});
}

Result<Channel> MarshalledShell::channel(std::string_view label, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (!labels_.contains(label)) {
    return fail("missing", fmt::format("the window {} does not exist", label));
  }
  // The lookup finds an entry for any label in labels_: window_added fills both under one lock,
  // and generations are not erased.
  return Channel{std::string(label), id, generations_.find(label)->second};
}

void MarshalledShell::channel_send(const Channel& channel, std::string bytes) {
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(mutex_);
    // A pair not seen before starts at 0, so the first chunk is number 0 and the next is 1.
    seq = next_seq_[{channel.label, channel.id}]++;
  }
  push(channel.label, ChunkItem{channel, seq, std::move(bytes)});
}

void MarshalledShell::channel_end(const Channel& channel) {
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(mutex_);
    auto found = next_seq_.find({channel.label, channel.id});
    if (found != next_seq_.end()) {
      // The marker takes the next free number: after chunks 0, 1 and 2 it is 3, and for a channel
      // that sent nothing it is 0.
      seq = found->second;
      next_seq_.erase(found);  // a later channel of the same id numbers from 0 again
    }
  }
  push(channel.label, ChunkItem{channel, seq, {}, true});
}

void MarshalledShell::push(const std::string& label, Item item) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    auto& box = outboxes_[label];
    box.items.push_back(std::move(item));
    // Only the push that finds no drain pending posts one; later items ride along with it. This
    // keeps a burst of output from queueing a job per chunk.
    schedule = !box.scheduled;
    box.scheduled = true;
  }
  if (!schedule) return;
  // Posted without mutex_ held. A refusal means the loop has ended and no drain will come, so the
  // items are thrown away instead of piling up.
  if (!post_main([this, label] { drain(label); })) {
    std::lock_guard lock(mutex_);
    auto& box = outboxes_[label];
    box.items.clear();
    box.scheduled = false;
  }
}

void MarshalledShell::drain(const std::string& label) {
  std::deque<Item> items;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    auto& box = outboxes_[label];
    items.swap(box.items);
    // Cleared under the same lock as the swap. An item pushed after this posts its own drain; if
    // the flag were cleared later, an item arriving in between would be left with no drain to
    // deliver it.
    box.scheduled = false;
    generation = generations_[label];
  }
  if (!main_has_window(label)) return;  // a missing window drops what was sent to it
  json::Value batch = json::Value::array();
  auto flush = [&] {
    if (batch.empty()) return;
    main_batch(label, json::dump(batch));
    batch = json::Value::array();
  };
  for (auto& item : items) {
    if (auto* event = std::get_if<EventItem>(&item)) {
      // Chunks gathered so far go out before the event, or it would overtake them. Chunk, chunk,
      // event, chunk becomes a batch of two, the event, then a batch of one.
      flush();
      main_event(label, event->name, event->payload);
      continue;
    }
    auto& chunk = std::get<ChunkItem>(item);
    if (chunk.channel.generation != generation) {
      bool told = false;
      {
        std::lock_guard lock(mutex_);
        // After a reload from 0 to 1, the first stale chunk adds an entry and prints; the next
        // finds 1 and stays silent. A further reload to 2 differs from the stored 1, so it prints
        // once more.
        auto [at, added] = stale_told_.try_emplace(label, generation);
        told = !added && at->second == generation;
        at->second = generation;
      }
      if (!told) {
        print(fmt::format("brelk: cannot send to the terminal channel: the page of the window {} "
                          "was loaded again\n", label));
      }
      continue;
    }
    // Null sets the end marker apart from an empty chunk, whose base64 is an empty string.
    if (chunk.end) batch.push_back(json::Value::array({chunk.channel.id, chunk.seq, nullptr}));
    else batch.push_back(json::Value::array({chunk.channel.id, chunk.seq, base64(chunk.bytes)}));
  }
  flush();
}

// ---- windows --------------------------------------------------------------------------------

Result<void> MarshalledShell::window_op(std::string_view label, WindowOp op) {
  // Written before the work is attempted, so the line shows what was asked for, even when
  // main_window then fails.
  if (effects_) {
    json::Ordered line = effect("window", std::string(label));
    line["op"] = std::string(op_word(op));
    record(line);
  }
  // The job gets its own string, since a view would depend on the caller's storage. The other
  // methods that take a label do the same.
  std::string owned(label);
  return on_main<void>(*this, [this, owned, op] { return main_window(owned, op); });
}

Result<void> MarshalledShell::create_window(std::string_view label, const Frame& frame, Theme theme, bool show) {
  if (effects_) {
    json::Ordered line = effect("window", std::string(label));
    line["op"] = "create";
    // Without a position the line has no x and y at all, which keeps it apart from a window placed
    // at 0,0.
    if (frame.position) {
      line["x"] = frame.position->first;
      line["y"] = frame.position->second;
    }
    line["width"] = frame.width;
    line["height"] = frame.height;
    line["theme"] = std::string(theme_word(theme));
    line["show"] = show;
    record(line);
  }
  std::string owned(label);
  return on_main<void>(*this, [this, owned, frame, theme, show] { return main_create(owned, frame, theme, show); });
}

Result<void> MarshalledShell::window_show(std::string_view label) { return window_op(label, WindowOp::show); }
Result<void> MarshalledShell::window_restore(std::string_view label) { return window_op(label, WindowOp::restore); }
Result<void> MarshalledShell::window_focus(std::string_view label) { return window_op(label, WindowOp::focus); }
Result<void> MarshalledShell::window_hide(std::string_view label) { return window_op(label, WindowOp::hide); }
Result<void> MarshalledShell::window_close(std::string_view label) { return window_op(label, WindowOp::close); }

Result<void> MarshalledShell::window_theme(std::string_view label, Theme theme) {
  if (effects_) {
    json::Ordered line = effect("window", std::string(label));
    line["op"] = "theme";
    line["theme"] = std::string(theme_word(theme));
    record(line);
  }
  std::string owned(label);
  return on_main<void>(*this, [this, owned, theme] { return main_theme(owned, theme); });
}

Result<void> MarshalledShell::window_frame(std::string_view label, const Frame& frame) {
  if (effects_) {
    json::Ordered line = effect("window", std::string(label));
    line["op"] = "frame";
    if (frame.position) {
      line["x"] = frame.position->first;
      line["y"] = frame.position->second;
    }
    line["width"] = frame.width;
    line["height"] = frame.height;
    record(line);
  }
  std::string owned(label);
  return on_main<void>(*this, [this, owned, frame] { return main_frame(owned, frame); });
}

// Read from the windows noted as they are made and destroyed, without waiting for the main
// thread: the link's reader asks this for each event it passes on, and a reader that waited here
// while the main thread waits for the link (the kept layout at the start) would hold back that
// very reply until the wait ran out.
Result<bool> MarshalledShell::window_exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  return labels_.contains(label);
}

// This and the queries below change nothing, so they write no effect line.
Result<bool> MarshalledShell::window_focused(std::string_view label) {
  std::string owned(label);
  return on_main<bool>(*this, [this, owned] { return main_focused(owned); });
}

Result<bool> MarshalledShell::window_visible(std::string_view label) {
  std::string owned(label);
  return on_main<bool>(*this, [this, owned] { return main_visible(owned); });
}

Result<bool> MarshalledShell::window_dark(std::string_view label) {
  std::string owned(label);
  return on_main<bool>(*this, [this, owned] { return main_dark(owned); });
}

Result<Geometry> MarshalledShell::window_geometry(std::string_view label) {
  std::string owned(label);
  return on_main<Geometry>(*this, [this, owned] { return main_geometry(owned); });
}

Result<std::optional<Monitor>> MarshalledShell::window_monitor(std::string_view label) {
  std::string owned(label);
  return on_main<std::optional<Monitor>>(*this, [this, owned] { return main_monitor(owned); });
}

// ---- menu -----------------------------------------------------------------------------------

void MarshalledShell::menu_set_enabled(std::string_view id, bool enabled) {
  // Stored on the calling thread and ahead of the post, whose result is ignored: the state is
  // remembered even when the queue refuses the job.
  if (menu_states_) menu_states_->store_enabled(id, enabled);
  if (effects_) {
    json::Ordered line = effect("menu", std::string(id));
    line["enabled"] = enabled;
    record(line);
  }
  (void)post_main([this, owned = std::string(id), enabled] { main_menu_enabled(owned, enabled); });
}

void MarshalledShell::menu_set_checks(std::vector<std::pair<std::string, bool>> checks) {
  if (menu_states_) menu_states_->store_checks(checks);
  if (effects_) {
    for (const auto& [id, checked] : checks) {
      json::Ordered line = effect("menu", id);
      line["checked"] = checked;
      record(line);
    }
  }
  (void)post_main([this, checks = std::move(checks)] {
    // One job sets all the checks, so no other queued job can run between two of them and see a
    // half-changed menu.
    for (const auto& [id, checked] : checks) main_menu_checked(id, checked);
  });
}

// ---- dialogs --------------------------------------------------------------------------------

void MarshalledShell::alert(Alert alert, std::move_only_function<void(bool)> answer) {
  Once<bool> once(std::move(answer));
  auto answered = [this, alert, once](bool yes) {
    // Recorded when the answer arrives rather than when the alert is requested, because the line
    // holds both.
    if (effects_) {
      json::Ordered shown = json::Ordered::object();
      shown["title"] = alert.title;
      shown["text"] = alert.text;
      shown["button"] = alert.button;
      json::Ordered line = effect("alert", std::move(shown));
      line["answer"] = yes;
      record(line);
    }
    once(yes);
  };
  auto posted = post_main([this, alert, answered]() mutable {
    // Scripted answers are also taken on the main thread, in turn with other jobs, so callbacks
    // run there as they would after a post to a real dialog.
    if (answers_) {
      answered(answers_->alert());
      return;
    }
    main_alert(alert, answered);
  });
  if (!posted) {
    print(fmt::format("brelk: cannot show the alert: {}\n", posted.error().message));
    // Calls the callback directly, past the effect line, since no dialog was shown. It runs on the
    // calling thread before alert returns, so the caller must not hold a lock that the callback
    // takes.
    once(false);
  }
}

void MarshalledShell::pick(std::optional<std::string> start,
                           std::move_only_function<void(std::optional<std::string>)> answer) {
  Once<std::optional<std::string>> once(std::move(answer));
  auto answered = [this, start, once](std::optional<std::string> folder) {
    if (effects_) {
      json::Ordered shown = json::Ordered::object();
      shown["start"] = start ? json::Ordered(*start) : json::Ordered(nullptr);
      json::Ordered line = effect("pick", std::move(shown));
      line["answer"] = folder ? json::Ordered(*folder) : json::Ordered(nullptr);
      record(line);
    }
    once(std::move(folder));
  };
  auto posted = post_main([this, start, answered]() mutable {
    if (answers_) {
      answered(answers_->pick());
      return;
    }
    main_pick(start, answered);
  });
  // As with a refused alert, the callback runs here on the calling thread; it gets no folder and
  // no effect line is written.
  if (!posted) once(std::nullopt);
}

// ---- desktop services -----------------------------------------------------------------------

Result<void> MarshalledShell::open_uri(std::string uri) {
  // No check for a sink is needed here, as record does nothing without one. The string is copied
  // into the line because the job still needs it.
  record(effect("open", uri));
  return on_main<void>(*this, [this, uri] { return main_open_uri(uri); });
}

Result<void> MarshalledShell::reveal(std::string path) {
  record(effect("reveal", path));
  return on_main<void>(*this, [this, path] { return main_reveal(path); });
}

Result<void> MarshalledShell::clipboard(std::string text) {
  record(effect("clipboard", text));
  return on_main<void>(*this, [this, text] { return main_clipboard(text); });
}

Result<void> MarshalledShell::badge(std::optional<std::uint64_t> count) {
  // No count is written as null, distinct from a count of 0.
  record(effect("badge", count ? json::Ordered(*count) : json::Ordered(nullptr)));
  return on_main<void>(*this, [this, count] { return main_badge(count); });
}

Result<void> MarshalledShell::app_theme(Theme theme) {
  if (effects_) {
    // Uses the same op as window_theme, with "*" where that one names a single window.
    json::Ordered line = effect("window", "*");
    line["op"] = "theme";
    line["theme"] = std::string(theme_word(theme));
    record(line);
  }
  return on_main<void>(*this, [this, theme] { return main_app_theme(theme); });
}

Result<std::vector<Display>> MarshalledShell::displays() {
  return on_main<std::vector<Display>>(*this, [this] { return main_displays(); });
}

Result<std::vector<FontFamily>> MarshalledShell::fonts() {
  return on_main<std::vector<FontFamily>>(*this, [this] { return main_fonts(); });
}

}  // namespace brelk::app
