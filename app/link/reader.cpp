/*
 * Reads one connection of the daemon and turns its frames into changes of the shared link state
 * and calls to the UI. A hello with the same protocol hands the stream to a FrameReader; a refusal
 * or another protocol is posted to the driver and the rest is drained. Output goes to its
 * terminal's sink under byte counts, and control frames are replies, matched to waiters by id, or
 * events. Shared state changes under the mutex while this connection is still the current one, and
 * calls to sinks and event handlers wait until the unlock. The end is posted last, with its cause.
 */
#include "app/link/reader.hpp"

#include "app/link/channel.hpp"

#include <cstdio>
#include <functional>

#include <fmt/format.h>

#include "protocol/control_events.hpp"
#include "protocol/control_project.hpp"

namespace brelk::app::link {

namespace {

using Later = std::vector<std::function<void()>>;

// One line on standard error. Its parts can hold the daemon's own text (a reply's reason, the
// name a frame gave): a control character there is written escaped, so a line feed cannot forge
// a line of its own, nor an escape sequence change the terminal that shows the log. The line's
// own last line feed stays.
void print(const std::string& line) {
  // Only one last line feed is taken off and put back at the end, so the text a, line feed, b,
  // line feed prints as the single line a\nb with the inner one escaped.
  std::string_view body = line;
  if (body.ends_with('\n')) body.remove_suffix(1);
  std::string out;
  out.reserve(line.size() + 1);
  for (std::size_t i = 0; i < body.size(); ++i) {
    // The comparisons below need the unsigned value: as a signed char, bytes from 0x80 up would be
    // negative, pass as smaller than 0x20, and turn UTF-8 text into escapes.
    const auto c = static_cast<unsigned char>(body[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && i + 1 < body.size() && static_cast<unsigned char>(body[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(body[i + 1]) <= 0x9f) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(body[++i]));  // a C1 control
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '\n';
  // A zero byte was written as \x00 above, so c_str() cannot end the line early.
  std::fputs(out.c_str(), stderr);
}

// Reads and drops frames until the stream ends.
void discard(Source& source) {
  // A peer that stays connected keeps the reader here, so the end of the connection is posted only
  // once no further frame can be read.
  while (read_frame_limited(source, kMaxBody)) {
  }
}

// The layout as it is after a kept record's write (and its drop) was saved.
void apply_write(control::LayoutBodies& layout, const std::string& name, const std::string& body,
                 const std::optional<std::string>& drop) {
  using Map = std::optional<std::map<std::string, std::string>>;
  // Gives the optional that holds the map, not the map, so that the caller can create it or reset
  // it to none. Null means the layout keeps nothing under that prefix.
  auto keyed = [&](std::string_view prefix) -> Map* {
    if (prefix == "panes:") return &layout.panes;
    if (prefix == "stage:") return &layout.stages;
    if (prefix == "stack:") return &layout.stacks;
    if (prefix == "recent-items:") return &layout.recents;
    return nullptr;
  };
  const auto written = control::writable_name(name);
  if (!written) return;
  if (written->project) {
    if (Map* map = keyed(written->prefix)) {
      // A body with the prefix "panes:" for project P becomes panes[P] and replaces the one before
      // it; the first body under a prefix creates its map.
      if (!*map) map->emplace();
      (**map)[written->project->text()] = body;
    }
  } else {
    // A record without a project is found by its whole name. For a name not in this list the field
    // stays null and the body is not mirrored, but the drop below is still applied.
    std::optional<std::string>* field = nullptr;
    if (name == "layout") field = &layout.layout;
    else if (name == "open_items") field = &layout.open_items;
    else if (name == "window") field = &layout.window;
    else if (name == "appearance") field = &layout.appearance;
    else if (name == "view") field = &layout.view;
    else if (name == "settings") field = &layout.settings;
    else if (name == "keymaps") field = &layout.keymaps;
    else if (name == "walkthrough") field = &layout.walkthrough;
    if (field) *field = body;
  }
  // The drop comes after the write, so if both name the same record it ends up absent. Only
  // records of a project can be dropped.
  if (!drop) return;
  const auto dropped = control::writable_name(*drop);
  if (!dropped || !dropped->project) return;
  if (Map* map = keyed(dropped->prefix); map && *map) {
    (*map)->erase(dropped->project->text());
    if ((*map)->empty()) map->reset();  // a map is never empty: none
  }
}

// Handles the frames after the hello, on the reader's own thread. It keeps a plain reference to
// Shared, so the caller's shared_ptr must outlive it.
class FrameReader {
 public:
  FrameReader(const std::shared_ptr<Shared>& shared, std::uint64_t generation)
      : shared_(*shared), generation_(generation) {}

  // Handles one frame completely before it reads the next, so the UI hears things in the daemon's
  // order. Frames of other kinds are ignored. The cause is what a Stopping event left behind, or
  // none if the stream ended without one.
  EndCause run(Source& source) {
    for (;;) {
      auto frame = read_frame_limited(source, kMaxBody);
      if (!frame) return cause_;
      if (frame->kind == Kind::Output) output(frame->body);
      else if (frame->kind == Kind::Control) control(frame->body);
    }
  }

 private:
  // With the lock: whether this reader's connection is still the driver's.
  bool current() const { return shared_.inner.generation == generation_; }

  // Decides under the lock whether the chunk may pass and counts it, then hands it to the sink
  // without the lock. A chunk for a terminal with no attach is dropped silently.
  void output(std::string_view body) {
    auto chunk = term::Output::from_body(body);
    if (!chunk) {
      print(fmt::format("brelk: an output frame does not read: {}\n", chunk.error().message));
      return;
    }
    std::shared_ptr<Sink> sink;
    {
      std::lock_guard lock(shared_.mutex);
      if (!current()) return;
      auto it = shared_.inner.attaches.find(chunk->terminal);
      if (it == shared_.inner.attaches.end()) return;
      Attach& a = it->second;
      // Both flags stay until a StreamStart event clears them, because only that gives a new
      // offset to count from.
      if (a.stalled || a.waiting_start) return;
      const std::uint64_t offset = chunk->offset;
      const std::uint64_t length = chunk->data.size();
      const std::string id = chunk->terminal.text();
      // A chunk that starts below `received` is dropped whole: with 100 received, one at 80..100
      // changes nothing.
      if (offset < a.received) {
        print(fmt::format("brelk: terminal {}: the link drops the output {}..{}, because the UI has the bytes to {}\n",
                          id, offset, offset + length, a.received));
        return;
      }
      // A gap is logged but accepted: with 100 received, a chunk at 150..170 passes and `received`
      // becomes 170. Before the first StreamStart there is no offset to compare with, so nothing
      // is logged.
      if (offset > a.received && a.started) {
        print(fmt::format("brelk: terminal {}: the output jumps from {} to {}: the background process has no bytes "
                          "in between\n",
                          id, a.received, offset));
      }
      // The counts are unsigned, so an acknowledgement ahead of `received` must give 0 and not
      // wrap to a huge number. With 500 received and 200 acknowledged, 300 bytes are in flight.
      const std::uint64_t in_flight = a.acked > a.received ? 0 : a.received - a.acked;
      // A chunk that reaches the bound exactly still passes.
      if (in_flight + length > kInFlightBound) {
        print(fmt::format("brelk: terminal {}: {} bytes in flight pass the bound, so the link drops the output from "
                          "{} until the UI catches up\n",
                          id, in_flight, offset));
        // `received` is left alone, so it still says how far the sink was served. Later chunks are
        // dropped at the check above.
        a.stalled = true;
        return;
      }
      a.received = offset + length;
      // The copied pointer keeps the sink alive after the unlock, even if the attach is erased
      // meanwhile.
      sink = a.sink;
    }
    if (sink) sink->message(channel::output(chunk->offset, chunk->data));
  }

  // Parses without the lock, changes state with it, then wakes those who wait on `changed` and
  // runs the queued jobs. A frame of a connection that is no longer current changes nothing and
  // wakes nobody.
  void control(std::string_view body) {
    auto read = codec::from_daemon(body);
    if (!read) {
      print(fmt::format("brelk: a control frame does not read: {}\n", read.error().message));
      // Without the id of a request there is no waiter to fail, so the log line is all that is
      // left of the frame.
      if (!read.error().reply_to) return;
    }
    Later later;
    {
      std::lock_guard lock(shared_.mutex);
      if (!current()) return;
      if (!read) {
        // A reply that names its request but does not read: that request fails now with the
        // reader's text, rather than waiting out its time limit.
        this->reply(control::Reply::err(*read.error().reply_to, read.error().message), later, true);
      } else if (auto* reply = std::get_if<control::Reply>(&*read)) {
        this->reply(*reply, later);
      } else {
        event(std::get<control::Event>(*read), later);
      }
    }
    shared_.changed.notify_all();
    // The jobs run in the order they were queued, without the lock, so a handler may call back
    // into code that takes the mutex.
    for (auto& job : later) job();
  }

  // With the lock; what must run without it goes to `later`. `unread`: the daemon's reply did
  // not read, and `reply` is the failure that stands for it.
  void reply(const control::Reply& reply, Later& later, bool unread = false) {
    // Turns a reply into a value or a ThreadError. An unread reply gets its own kind of error, so
    // the asker can tell it from a refusal by the daemon.
    const auto result_of = [unread](const control::Reply& r) -> std::expected<json::Value, ThreadError> {
      if (const auto* error = r.error()) {
        return std::unexpected(unread ? ThreadError::unread(error->message) : ThreadError::of(*error));
      }
      return *r.value();
    };
    Inner& inner = shared_.inner;
    auto found = inner.waiters.find(reply.id);
    if (found == inner.waiters.end()) return;  // nobody waits (any more)
    // The waiter is taken out before it is answered, so a second reply with the same id finds
    // nobody and no request is answered twice.
    Waiter waiter = std::move(found->second);
    inner.waiters.erase(found);
    Events& events = *shared_.events;
    std::visit(
        [&](auto& w) {
          using W = std::remove_cvref_t<decltype(w)>;
          if constexpr (std::is_same_v<W, wait::Ask>) {
            w.answer->put(result_of(reply));
          } else if constexpr (std::is_same_v<W, wait::Terminals>) {
            auto value = result_of(reply);
            if (!value) {
              w.answer->put(std::unexpected(value.error()));
              return;
            }
            auto list = record::from_value<std::vector<control::TerminalInfo>>(*value, codec::kReplyValue);
            if (!list) {
              w.answer->put(std::unexpected(ThreadError::own("the list of the terminals does not read: " +
                                                             list.error().message)));
              return;
            }
            inner.terminals_listed = true;
            // The panes are ready only when both the layout and the terminals are known. The
            // layout branch below raises no flag, so its reply has to be handled before this one
            // for the flags to go up here.
            if (inner.layout) {
              inner.panes_ready = true;
              later.push_back([&events] { events.panes_flag(true); });
              // Stages count as ready only if the layout holds at least one; an absent or empty
              // map leaves the flag as it was.
              if (inner.layout->stages && !inner.layout->stages->empty()) {
                inner.stages_ready = true;
                later.push_back([&events] { events.stages_flag(true); });
              }
            }
            w.answer->put(std::move(*list));
          } else if constexpr (std::is_same_v<W, wait::List>) {
            auto value = result_of(reply);
            if (!value) {
              // An older daemon is told by the reason alone, whatever code comes with it.
              if (value.error().reason == control::kUnknownRequest) {
                // This is put as a value and not as an error, so the caller can tell a daemon that
                // does not know the request from a list that failed.
                w.answer->put(Listed::older);
              } else {
                w.answer->put(std::unexpected(value.error()));
              }
              return;
            }
            auto list = record::from_value<ProjectList>(*value, codec::kReplyValue);
            if (!list) {
              w.answer->put(std::unexpected(ThreadError::own("the list of the projects does not read: " +
                                                             list.error().message)));
              return;
            }
            inner.projects_listed = true;
            later.push_back([&events, list = std::move(*list)] { events.projects(list); });
            later.push_back([&events] { events.list_flags(true, false); });
            w.answer->put(Listed::ok);
          } else if constexpr (std::is_same_v<W, wait::Write>) {
            // The waiter holds only the record's name; the body and those who wait for it are in
            // `inner.writes`.
            settle(w.name, reply);
          } else if constexpr (std::is_same_v<W, wait::Layout>) {
            auto value = result_of(reply);
            if (!value) {
              print(fmt::format("brelk: layout.get failed: {}\n", value.error().reason));
              return;
            }
            auto layout = record::from_value<control::LayoutBodies>(*value, codec::kReplyValue);
            if (!layout) {
              print(fmt::format("brelk: layout.get failed: {}\n", layout.error().message));
              return;
            }
            // This copy is what apply_write later keeps up to date. A failed reply leaves an
            // earlier layout in place and is only logged.
            inner.layout = std::move(*layout);
          } else if constexpr (std::is_same_v<W, wait::Projects>) {
            // The list of a new connection: the projects as for Link::list, and the flags of
            // the menu item that opens a folder (listed, or the list failed).
            auto value = result_of(reply);
            // A refused request and a list that does not read become the same failed Result, so
            // both raise the "failed" flag through one branch.
            auto list = value ? record::from_value<ProjectList>(*value, codec::kReplyValue)
                              : Result<ProjectList>(fail("error", value.error().reason));
            if (!list) {
              later.push_back([&events] { events.list_flags(false, true); });
              return;
            }
            inner.projects_listed = true;
            later.push_back([&events, list = std::move(*list)] { events.projects(list); });
            later.push_back([&events] { events.list_flags(true, false); });
          } else if constexpr (std::is_same_v<W, wait::Reattach>) {
            // A success needs no work here: the StreamStart event is what resets the counts and
            // lets output through again.
            if (const auto* error = reply.error()) {
              print(fmt::format("brelk: the attach of the terminal {} again failed: {}\n", w.terminal.text(),
                                error->message));
            }
          }
        },
        waiter);
  }

  // A record write's answer settles its pending write only when it answers the newest body.
  void settle(const std::string& name, const control::Reply& reply) {
    Inner& inner = shared_.inner;
    auto it = inner.writes.find(name);
    // If a body went out as request 7 and a newer one as request 9, the reply to 7 stops here and
    // the reply to 9 settles the entry for all its waiters.
    if (it == inner.writes.end() || it->second.sent != reply.id) return;  // a newer body is in flight
    // The empty error is only a starting value; each of the three branches below replaces it.
    WriteAnswer answer = std::unexpected(std::string());
    if (const auto* error = reply.error()) {
      // A body refused for its size is told apart from the other refusals by its first word.
      const bool size = error->code == control::ErrorCode::too_large;
      answer = std::unexpected(size ? "too-large: " + error->message : error->message);
    } else if (auto result = codec::write_result(*reply.value()); result) {
      answer = *result;
      // The kept layout changes only after a successful answer, and before the erase below,
      // because the body and the drop live in the entry.
      if (inner.layout) apply_write(*inner.layout, name, it->second.body, it->second.drop);
    } else {
      answer = std::unexpected(result.error().message);
    }
    // The waiters are moved out first because the erase destroys the entry that holds them. All of
    // them get the same answer.
    auto waiters = std::move(it->second.waiters);
    inner.writes.erase(it);
    for (auto& waiter : waiters) waiter->put(answer);
  }

  // Runs with the lock, like reply(): state changes here and the handlers are queued. Jobs may
  // hold `events` by reference because control() runs them before it returns.
  void event(control::Event& event, Later& later) {
    Inner& inner = shared_.inner;
    Events& events = *shared_.events;
    std::visit(
        [&](auto& e) {
          using E = std::remove_cvref_t<decltype(e)>;
          namespace ev = control::ev;
          if constexpr (std::is_same_v<E, ev::Stopping>) {
            // Only records the cause. Reading goes on until the stream ends, and run() then
            // returns it.
            cause_ = e.cause == control::StopCause::sigterm ? EndCause::sigterm : EndCause::request;
          } else if constexpr (std::is_same_v<E, ev::Notices>) {
            // The shared copy must be made before the next line moves the list into the job.
            inner.notices = e.list;
            later.push_back([&events, list = std::move(e.list)] { events.notices(list); });
          } else if constexpr (std::is_same_v<E, ev::StreamStart>) {
            auto it = inner.attaches.find(e.terminal);
            if (it == inner.attaches.end()) return;
            Attach& a = it->second;
            // Both counts start at the stream's offset, so nothing is in flight: after a start at
            // 4096 the chunk expected next begins at 4096.
            a.received = a.acked = e.offset;
            a.stalled = a.waiting_start = false;
            a.started = true;
            later.push_back([sink = a.sink, message = channel::start(e.offset, e.reset, e.end)]() mutable {
              if (sink) sink->message(std::move(message));
            });
          } else if constexpr (std::is_same_v<E, ev::Skip>) {
            auto it = inner.attaches.find(e.terminal);
            if (it == inner.attaches.end()) return;
            print(fmt::format("brelk: terminal {}: the background process skipped the output from {}\n",
                              e.terminal.text(), e.offset));
            // The skipped bytes leave a hole, so later output is held back until a new StreamStart
            // gives a fresh offset.
            it->second.stalled = true;
            // The view may have drawn all it was sent already, and then no acknowledgement
            // comes that would attach again: check now.
            shared_.attach_again(e.terminal);
          } else if constexpr (std::is_same_v<E, ev::InputDropped>) {
            // The daemon could not take input it was sent; the view's record stays as it is.
          } else if constexpr (std::is_same_v<E, ev::TerminalEnded>) {
            // The attached view hears it on its stream; the window's list hears it in any case.
            if (auto it = inner.attaches.find(e.terminal); it != inner.attaches.end()) {
              // The message is built now, while `e` is whole; the push after this block moves `e`
              // away.
              later.push_back([sink = it->second.sink, message = channel::ended(e)]() mutable {
                if (sink) sink->message(std::move(message));
              });
            }
            later.push_back([&events, x = std::move(e)] { events.terminal_ended(x); });
          } else if constexpr (std::is_same_v<E, ev::TerminalOpened> || std::is_same_v<E, ev::TerminalChanged>) {
            later.push_back([&events, t = std::move(e.terminal)] { events.terminal(t); });
          } else if constexpr (std::is_same_v<E, ev::TerminalClosed>) {
            later.push_back([&events, t = e.terminal] { events.terminal_closed(t); });
          } else if constexpr (std::is_same_v<E, ev::ProjectChanged>) {
            later.push_back([&events, list = std::move(e)] { events.projects(list); });
          } else if constexpr (std::is_same_v<E, ev::ProjectRemoved>) {
            later.push_back([&events, p = e.project] { events.project_removed(p); });
          } else if constexpr (std::is_same_v<E, ev::ProjectStartFailed>) {
            later.push_back([&events, f = std::move(e)] { events.start_failed(f); });
          } else if constexpr (std::is_same_v<E, ev::FolderState>) {
            later.push_back([&events, x = std::move(e)] { events.folder_state(x); });
          } else if constexpr (std::is_same_v<E, ev::FilesChanged>) {
            later.push_back([&events, x = std::move(e)] { events.files_changed(x); });
          } else if constexpr (std::is_same_v<E, ev::FilesIndexed>) {
            later.push_back([&events, p = e.project] { events.files_indexed(p); });
          } else if constexpr (std::is_same_v<E, ev::ViewedChanged>) {
            later.push_back([&events, x = std::move(e)] { events.viewed_changed(x); });
          } else if constexpr (std::is_same_v<E, ev::GitStatus>) {
            later.push_back([&events, x = std::move(e)] { events.git_status(x); });
          } else if constexpr (std::is_same_v<E, ev::ProjectChanges>) {
            later.push_back([&events, x = std::move(e)] { events.project_changes(x); });
          } else if constexpr (std::is_same_v<E, ev::ThreadsChanged>) {
            later.push_back([&events, x = std::move(e)] { events.threads_changed(x); });
          } else if constexpr (std::is_same_v<E, ev::BriefChanged>) {
            later.push_back([&events, p = e.project] { events.brief_changed(p); });
          } else if constexpr (std::is_same_v<E, ev::AgentsChanged>) {
            later.push_back([&events, x = std::move(e)] { events.agents_changed(x); });
          } else if constexpr (std::is_same_v<E, ev::SpecsChanged> || std::is_same_v<E, ev::SpecsWaits> ||
                               std::is_same_v<E, ev::SpecFileChanged> || std::is_same_v<E, ev::HoldsChanged>) {
            // These four kinds share one handler, so they are wrapped in an Event again and the
            // handler picks the kind itself.
            later.push_back([&events, x = control::Event{std::move(e)}] { events.spec_event(x); });
          } else if constexpr (std::is_same_v<E, ev::PullChanged>) {
            later.push_back([&events, p = e.project] { events.pulls_changed(p); });
          } else if constexpr (std::is_same_v<E, ev::PullDetailChanged>) {
            later.push_back([&events, x = std::move(e)] { events.pull_detail_changed(x); });
          } else if constexpr (std::is_same_v<E, ev::AvatarsChanged>) {
            later.push_back([&events, x = std::move(e)] { events.avatars_changed(x); });
          } else if constexpr (std::is_same_v<E, ev::InstallChanged>) {
            later.push_back([&events, x = std::move(e)] { events.install_changed(x); });
          } else if constexpr (std::is_same_v<E, ev::LspDiagnostics>) {
            later.push_back([&events, x = std::move(e)] { events.lsp_diagnostics(x); });
          } else if constexpr (std::is_same_v<E, ev::LspStatus>) {
            later.push_back([&events, x = std::move(e)] { events.lsp_status(x); });
          }
        },
        event.value);
  }

  Shared& shared_;
  // Compared with the shared generation under the lock for each frame. Once the two differ, this
  // reader still reads its stream to the end but no longer touches the state.
  std::uint64_t generation_;
  EndCause cause_ = EndCause::none;
};

}  // namespace

// Owns the socket for as long as it reads; both sources only borrow it. If no first frame comes,
// it goes straight to the end report.
void read_loop(const std::shared_ptr<Shared>& shared, Fd socket, std::uint64_t generation) {
  FdSource raw(socket.get());
  BufferedSource source(raw);
  EndCause cause = EndCause::none;
  auto first = read_frame_limited(source, kHelloLimit);
  if (first) {
    switch (first->kind) {
      case Kind::Hello: {
        auto hello = Hello::from_body(first->body);
        if (!hello) {
          print(fmt::format("brelk: the hello of the background process does not read: {}\n", hello.error().message));
          break;
        }
        const bool same = hello->protocol == kProtocolVersion;
        // Posted for another protocol too, so the driver learns of the mismatch, and before any
        // later frame is read.
        shared->post(ReadMsg{generation, read::Hello{*hello}});
        if (same) cause = FrameReader(shared, generation).run(source);
        else discard(source);
        break;
      }
      case Kind::Refusal: {
        auto refusal = hello::Refusal::from_body(first->body);
        if (!refusal) {
          print(fmt::format("brelk: the refusal frame does not read: {}\n", refusal.error().message));
        } else {
          shared->post(ReadMsg{generation, read::Refusal{*refusal}});
        }
        discard(source);
        break;
      }
      default:
        print(fmt::format("brelk: the first frame of the background process is {}\n", kind_name(first->kind)));
        break;
    }
  }
  // Every path through the switch comes here, also an unreadable or unexpected first frame, so the
  // driver gets one Ended message after all the others.
  shared->connection_ended(generation);
  shared->post(ReadMsg{generation, read::Ended{cause}});
}

}  // namespace brelk::app::link
