/*
 * Offers the window's threads calls to the daemon, over state they share with the link's own
 * threads under one mutex. A request stores its waiter and is written in one locked step; the
 * caller then waits unlocked for the reply, the connection's end or its limit. Terminal attaches,
 * and named writes other than those for panes and stages, outlive a connection and are sent again
 * on the next. Keyboard input takes a separate queue and thread, so a slow socket does not block
 * the caller. stop() closes both queues before it joins the two threads.
 */
#include "app/link/link.hpp"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "app/link/driver.hpp"
#include "app/link/threads.hpp"
#include "protocol/control_project.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "protocol/paths.hpp"
#include "protocol/pull.hpp"

namespace brelk::app::link {

namespace {

using namespace std::chrono_literals;
using control::Name;

constexpr auto kTerminalAsk = 5s;

void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

ThreadError own(std::string_view reason) { return ThreadError::own(std::string(reason)); }

// The request procedure: one request with a waiter that holds `answer`, then the wait.
template <class R, class W>
R asked(Shared& shared, const codec::Request& request, std::chrono::milliseconds limit) {
  // Shared with the waiter, so a reply can still be put into it when this caller has already given
  // up.
  auto answer = std::make_shared<Answer<R>>();
  std::uint64_t id = 0;
  {
    // Held from the check to the send, so the connection cannot be cleared in between.
    std::lock_guard lock(shared.mutex);
    if (!shared.inner.conn) return std::unexpected(own(kNoConnection));
    auto sent = shared.send_request(request, W{answer});
    if (!sent) return std::unexpected(sent.error());
    id = *sent;
  }
  bool closed = false;
  // Waits without the mutex, which connection_ended() needs in order to fail this answer.
  if (auto got = answer->wait_for(limit, closed)) return std::move(*got);
  if (closed) return std::unexpected(own(kClosed));
  {
    // No answer in time: the waiter goes, so that a late reply finds none.
    std::lock_guard lock(shared.mutex);
    shared.inner.waiters.erase(id);
  }
  if (auto got = answer->wait_for(0ms, closed)) return std::move(*got);  // it came meanwhile
  return std::unexpected(own(kNoAnswer));
}

}  // namespace

// The daemon is taken from the folder of the app's own executable, whatever the working directory
// or PATH.
Result<Config> Config::standard() {
  auto data = paths::data_dir();
  if (!data) return fail("error", data.error().message());
  auto self = process::path(static_cast<std::uint32_t>(::getpid()));
  if (!self) return fail("error", "the app does not know where it lies: " + self.error().message());
  Config config;
  config.data_dir = *data;
  config.daemon = self->parent_path() / "brelk-daemon";
  config.env = own_environment();
  config.build = BuildId::current();
  return config;
}

// ---- Shared ---------------------------------------------------------------------------------

std::expected<std::uint64_t, ThreadError> Shared::send_request(const codec::Request& request, Waiter waiter) {
  // The caller must hold the mutex, since inner is used here without locking.
  if (!inner.conn) return std::unexpected(own(kNoConnection));
  // Ids go on counting across connections, so a late reply cannot match a newer request. A request
  // that fails below just leaves a gap.
  const std::uint64_t id = next_id.fetch_add(1);
  // A text that is not UTF-8 fails this request alone: written, its bytes would be replaced, and
  // a path would reach the daemon as another path.
  auto frame = request.checked_frame(id);
  if (!frame) return std::unexpected(own(frame.error()));
  // Stored before the write, so a reply finds it however soon it comes, and removed if the write
  // fails, as no reply will follow.
  inner.waiters.emplace(id, std::move(waiter));
  if (auto sent = inner.conn->send(std::move(*frame)); !sent) {
    inner.waiters.erase(id);
    return std::unexpected(own(fmt::format("{}: {}", kClosed, sent.error().message)));
  }
  return id;
}

// Needs the mutex held. The write stays in inner.writes with its waiters after sending; sent holds
// the id of the request that carries its present body.
void Shared::send_write(const std::string& name) {
  auto it = inner.writes.find(name);
  if (it == inner.writes.end() || !inner.conn) return;
  control::req::RecordWrite body{name, it->second.body, it->second.drop};
  auto sent = send_request(codec::Request::of<Name::RecordWrite>(std::move(body)), wait::Write{name});
  if (sent) it->second.sent = *sent;  // else unsent: the connection is closing and it goes again
}

void Shared::attach_again(const TerminalId& terminal) {
  auto it = inner.attaches.find(terminal);
  if (it == inner.attaches.end()) return;
  Attach& a = it->second;
  // Attaches again only when the view has caught up. With 500 received and 300 acknowledged
  // nothing happens; at 500 the stream is asked for from 500.
  if (!a.stalled || a.acked < a.received) return;
  print(fmt::format("brelk: terminal {}: the link attaches again from {}\n", terminal.text(), a.acked));
  a.stalled = false;
  a.waiting_start = true;
  // Without a connection the flags change all the same, and welcome() sends the attach on the next
  // one.
  if (inner.conn) {
    (void)send_request(codec::Request::of<Name::TerminalAttach>(control::req::TerminalAttach{terminal, a.acked}),
                       wait::Reattach{terminal});
  }
}

// Needs the mutex held. Fails and removes the writes that hold for one connection only, keeps the
// others, and returns the flags that were set, so that the caller can tell the window once it has
// unlocked.
ClearedFlags Shared::clear_flags() {
  for (auto it = inner.writes.begin(); it != inner.writes.end();) {
    std::string_view failure;
    if (it->first.starts_with("panes:")) failure = kPanesFirst;
    else if (it->first.starts_with("stage:")) failure = kStagesFirst;
    if (failure.empty()) {
      ++it;
      continue;
    }
    for (auto& waiter : it->second.waiters) waiter->put(std::unexpected(std::string(failure)));
    // erase() gives the next position, so this path must not advance the iterator again.
    it = inner.writes.erase(it);
  }
  // Taken before the reset below. Projects and terminals are joined into one flag, because
  // list_flags() speaks for both.
  ClearedFlags set{inner.projects_listed || inner.terminals_listed, inner.panes_ready, inner.stages_ready};
  inner.projects_listed = inner.terminals_listed = inner.panes_ready = inner.stages_ready = false;
  return set;
}

// Call it without the lock. Flags that were already clear are not told again, so welcome() after
// connection_ended() repeats nothing.
void Shared::raise(const ClearedFlags& flags) {
  if (flags.lists) events->list_flags(false, false);
  if (flags.panes) events->panes_flag(false);
  if (flags.stages) events->stages_flag(false);
}

void Shared::connection_ended(std::uint64_t generation) {
  ClearedFlags flags;
  {
    std::lock_guard lock(mutex);
    // An empty conn passes on purpose: a connection that ended before its hello was never shared,
    // yet the window must still hear of the end.
    if (inner.conn && inner.conn->generation() != generation) return;  // a stale end
    inner.conn.reset();
    inner.layout.reset();
    flags = clear_flags();
    for (auto& [id, waiter] : inner.waiters) {
      std::visit(
          [](auto& w) {
            using W = std::remove_cvref_t<decltype(w)>;
            // These are the kinds asked() uses, with a thread blocked on each. Without this put,
            // it would wait out its full limit.
            if constexpr (std::is_same_v<W, wait::Ask> || std::is_same_v<W, wait::List> ||
                          std::is_same_v<W, wait::Terminals>) {
              w.answer->put(std::unexpected(own(kClosed)));
            }
          },
          waiter);
    }
    inner.waiters.clear();
    // Without an id they count as unsent, and welcome() sends them again.
    for (auto& [name, write] : inner.writes) write.sent.reset();
  }
  // clear_flags() may have removed the last pending write, which is what flush() waits for.
  changed.notify_all();
  events->projects_unknown();
  raise(flags);
}

// ---- Link -----------------------------------------------------------------------------------

Result<Link> Link::start(Config config, std::shared_ptr<Events> events) {
  Link link;
  link.shared_ = std::make_shared<Shared>(std::move(config), std::move(events));
  // The input thread owns the queue but holds Shared weakly, so waiting for input does not keep
  // the link's state alive.
  std::weak_ptr<Shared> weak = link.shared_;
  auto input = start_thread("brelk-input", "brelk-input", [weak, queue = link.shared_->input] {
    while (auto item = queue->recv()) {
      // Just the pointer is taken under the lock. A send may block until the write timeout of 2 s,
      // and other threads must not wait for it.
      std::shared_ptr<Conn> conn;
      {
        auto shared = weak.lock();
        if (!shared) return;
        std::lock_guard lock(shared->mutex);
        conn = shared->inner.conn;
      }
      if (!conn) continue;  // no connection: the input goes nowhere
      for (const auto& frame : codec::input_frames(item->first, item->second)) {
        // The rest of this input is dropped, so the terminal does not get later bytes without the
        // earlier ones.
        if (!conn->send(frame)) break;
      }
    }
  });
  if (!input) return fail("error", "the link's input thread does not start: " + input.error().message());
  link.input_ = std::make_shared<std::thread>(std::move(*input));
  auto driver = std::make_shared<Driver>(link.shared_);
  auto started = start_thread("brelk-link", "brelk-link", [driver] { driver->run(); });
  if (!started) {
    // Closing the queue ends the input loop, so the join returns. A thread object destroyed while
    // still joinable would end the program.
    link.shared_->input->close();
    link.input_->join();
    return fail("error", "the link's thread does not start: " + started.error().message());
  }
  link.driver_ = std::make_shared<std::thread>(std::move(*started));
  // The driver waits on its queue until this first input sets the machine going.
  link.shared_->post(in::Start{});
  return link;
}

AskResult Link::ask(const codec::Request& request, std::chrono::milliseconds limit) const {
  return asked<AskResult, wait::Ask>(*shared_, request, limit);
}

ListResult Link::list(std::chrono::milliseconds limit) const {
  return asked<ListResult, wait::List>(*shared_, codec::Request::of<Name::ProjectList>(control::req::ProjectList{}),
                                       limit);
}

TerminalsResult Link::terminal_list(std::chrono::milliseconds limit) const {
  return asked<TerminalsResult, wait::Terminals>(
      *shared_, codec::Request::of<Name::TerminalList>(control::req::TerminalList{}), limit);
}

std::expected<void, ThreadError> Link::attach(const TerminalId& terminal, std::optional<std::uint64_t> from,
                                              std::uint32_t token, std::shared_ptr<Sink> sink) const {
  {
    // Stored before the request, so the first bytes of the stream find their sink. The entry stays
    // if the request fails, and welcome() then attaches it on the next connection.
    std::lock_guard lock(shared_->mutex);
    Attach a;
    a.from = from;
    a.sink = std::move(sink);
    // Starting both at the asked offset makes the view count as caught up: from 100, nothing is
    // outstanding until more than 100 has been received.
    a.received = a.acked = from.value_or(0);
    a.token = token;
    shared_->inner.attaches[terminal] = std::move(a);
  }
  auto asked = ask(codec::Request::of<Name::TerminalAttach>(control::req::TerminalAttach{terminal, from}),
                   kTerminalAsk);
  if (!asked) return std::unexpected(asked.error());
  return {};
}

std::expected<void, ThreadError> Link::detach(const TerminalId& terminal, std::uint32_t token) const {
  {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->inner.attaches.find(terminal);
    if (it == shared_->inner.attaches.end() || it->second.token != token) return {};  // a newer view's
    // Removed before the daemon is asked, so a failed request or a new connection does not attach
    // the terminal again.
    shared_->inner.attaches.erase(it);
    if (!shared_->inner.conn) return {};
  }
  auto asked = ask(codec::Request::of<Name::TerminalDetach>(control::req::TerminalDetach{terminal}), kTerminalAsk);
  if (!asked) return std::unexpected(asked.error());
  return {};
}

void Link::ack(const TerminalId& terminal, std::uint64_t offset) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->inner.attaches.find(terminal);
  if (it == shared_->inner.attaches.end()) return;
  Attach& a = it->second;
  // Keeps acked from going back or past received. With 500 received and 300 acknowledged, an
  // offset of 700 gives 500, and 200 leaves 300.
  a.acked = std::max(a.acked, std::min(a.received, offset));
  shared_->attach_again(terminal);
}

// Copies the bytes, because the input thread uses them after this call has returned.
void Link::input(const TerminalId& terminal, std::string_view bytes) const {
  if (!shared_->input->send({terminal, std::string(bytes)})) {
    print("brelk: the input thread ended, so the input goes nowhere\n");
  }
}

// Keeps one pending write for each name. A failure known at once is already in the returned
// answer, so callers handle both kinds in one place.
std::shared_ptr<Answer<WriteAnswer>> Link::write_dropping(const std::string& name, std::string body,
                                                          std::optional<std::string> drop) const {
  auto answer = std::make_shared<Answer<WriteAnswer>>();
  std::lock_guard lock(shared_->mutex);
  Inner& inner = shared_->inner;
  // Not kept for later like other names: these need a ready connection now, and clear_flags()
  // fails them when it ends.
  if (name.starts_with("panes:") && !(inner.panes_ready && inner.conn)) {
    answer->put(std::unexpected(std::string(kPanesFirst)));
    return answer;
  }
  if (name.starts_with("stage:") && !(inner.stages_ready && inner.conn)) {
    answer->put(std::unexpected(std::string(kStagesFirst)));
    return answer;
  }
  // Checked before it is kept: a body that could never be sent must not stand for the record.
  const std::pair<std::string_view, std::string_view> texts[] = {
      {"name", name}, {"body", body}, {"drop", drop ? std::string_view(*drop) : std::string_view()}};
  for (const auto& [key, text] : texts) {
    if (utf8::valid(text)) continue;
    answer->put(std::unexpected(codec::not_utf8(key)));
    return answer;
  }
  // A second write to the same name before the first is confirmed replaces the body, and both
  // callers' answers wait on this one entry.
  PendingWrite& write = inner.writes[name];
  write.body = std::move(body);
  // The older request's id no longer stands for the body kept here.
  write.sent.reset();
  // A call without a drop keeps one given earlier, so it is not lost when a newer body replaces
  // the old.
  if (drop) write.drop = std::move(drop);
  write.waiters.push_back(answer);
  if (inner.conn) shared_->send_write(name);
  return answer;
}

// True at once when nothing is pending. Without a connection the kept writes cannot finish, so the
// call may use its whole limit and return false.
bool Link::flush(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit, [&] { return shared_->inner.writes.empty(); });
}

std::optional<control::LayoutBodies> Link::layout(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  // Ends with a layout, when a published state rules out waiting, or at the limit; the latter two
  // can return none.
  shared_->changed.wait_for(lock, limit, [&] { return shared_->inner.layout || shared_->inner.layout_gone; });
  return shared_->inner.layout;
}

void Link::focus(bool on) const {
  bool connected = false;
  {
    std::lock_guard lock(shared_->mutex);
    // Kept even without a connection, since welcome() reads it for the next one.
    shared_->inner.focused = on;
    connected = shared_->inner.conn != nullptr;
  }
  // Posted rather than sent here, so the caller does not wait on the socket.
  if (connected) shared_->post(FocusMsg{});
}

std::optional<State> Link::state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inner.state;
}

std::vector<control::Notice> Link::notices() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inner.notices;
}

// Returns before the command takes effect; the driver's thread feeds it to the machine.
void Link::command(Command code) const { shared_->post(Input{in::Command{code}}); }

std::string Link::log_path() const { return (shared_->config.data_dir / "logs" / "daemon.log").string(); }

// The queues close first, as both loops end only then and a join would otherwise not return. A
// second call finds nothing to join. It must not run in an event handler on the link's thread,
// which would then join itself.
void Link::stop() {
  shared_->input->close();
  shared_->driver.close();
  if (driver_ && driver_->joinable()) driver_->join();
  if (input_ && input_->joinable()) input_->join();
}

}  // namespace brelk::app::link
