/*
 * Runs one terminal: shell output is numbered by stream offset, handed to the attached windows and
 * appended to the scrollback, while input goes back to the shell's master. Everything mutable sits
 * in Shared under one mutex, which the methods take briefly and release before they join a thread
 * or wait for a process. adopt puts a shell in, with its threads held at promises until all of
 * them exist. stop and end_shell take it out again, and end_steps finishes the close outside the
 * caller's lock. A generation number and two counters of unfinished work, ends and delete_pending,
 * keep an old shell's late steps from disturbing a newer one or a pending delete.
 */
#include "daemon/terminals/terminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>

#include <fmt/format.h>

#include <future>

#include "daemon/terminals/shared.hpp"
#include "platform/thread.hpp"

namespace brelk::daemon::terminals {

namespace tm = brelk::terminal;

namespace {
std::string sys_text(const SysError& e) { return e.text.empty() ? std::string(strerror(e.code)) : e.text; }

std::optional<std::string> signal_name(int sig) {
  // sigabbrev_np gives the name without its prefix and null for a signal it does not know, so 15
  // becomes "SIGTERM" and an unnamed 40 becomes "signal 40".
  if (const char* abbrev = sigabbrev_np(sig)) return std::string("SIG") + abbrev;
  return fmt::format("signal {}", sig);
}

// An unreadable size counts as different, so the caller then tries the resize.
bool size_is(int fd, std::uint16_t cols, std::uint16_t rows) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return false;
  return ws.ws_col == cols && ws.ws_row == rows;
}
}  // namespace

void Shared::publish(std::string_view bytes) {
  std::lock_guard lock(mutex);
  publish_locked(bytes);
}

// The caller holds the mutex. The offset of the piece is fixed before anything is sent, so the
// windows and the scrollback agree on it.
void Shared::publish_locked(std::string_view bytes) {
  State& s = state;
  std::uint64_t position = s.next_offset;
  // The windows get the piece before the scrollback file does: a write to disk can wait on a
  // busy file system, and an echo should not wait with it. Both happen under the lock, so a
  // window that attaches sees each byte once either way.
  auto data = std::make_shared<const std::string>(bytes);
  for (auto& sub : s.subs) {
    // A lagging window gets one Reset and then nothing more until attach replaces its entry. The
    // limit is checked before the push, so a window with one byte less than kLagLimit queued still
    // gets a whole piece.
    if (sub.lagging) continue;
    if (sub.sink->queued() >= kLagLimit) {
      sub.lagging = true;
      sub.sink->push(item::Reset{id, position});
    } else {
      sub.sink->push(item::Output{id, data, position});
    }
  }
  auto appended = s.scrollback.append(position, bytes);
  if (!appended) {
    // The flag turns a run of failed writes into one log line, and the first write that succeeds
    // afterwards logs the recovery.
    if (!s.write_failed) {
      s.write_failed = true;
      owner->log(fmt::format("terminal {}: a scrollback write failed at offset {}: {}", id.text(),
                             position, appended.error().message));
    }
  } else if (s.write_failed) {
    s.write_failed = false;
    owner->log(fmt::format("terminal {}: the scrollback takes writes again at offset {}",
                           id.text(), position));
  }
  // The position moves on even when the append failed, because the windows already have these
  // bytes. A piece of 20 bytes at 100 makes the next one start at 120 in either case.
  s.next_offset += bytes.size();
}

void Shared::winch() {
  std::lock_guard lock(mutex);
  if (!state.shell) return;
  // POSIX reads process group 0 as the caller's own group, so only a positive group is signalled.
  if (auto group = tm::pty::foreground_group(state.shell->master_fd()); group && *group > 0) {
    tm::pty::signal_group(*group, SIGWINCH);
  }
}

// The caller holds the mutex. Files that could not be removed are only logged, and the windows are
// dropped in any case; the stream position stays as it is.
void Shared::delete_now() {
  auto failed = state.scrollback.delete_all();
  if (!failed.empty()) {
    std::string joined;
    for (const auto& p : failed) {
      if (!joined.empty()) joined += ", ";
      joined += p.string();
    }
    owner->log(fmt::format("terminal {}: the delete could not remove the segment files {}",
                           id.text(), joined));
  }
  state.subs.clear();
}

Terminal Terminal::make(TerminalId id, tm::Scrollback scrollback, std::uint64_t next_offset,
                        std::shared_ptr<Owner> owner) {
  State state(std::move(scrollback));
  state.next_offset = next_offset;
  // The size history needs a first mark at the starting offset, so that output has a size before
  // the first resize.
  state.sizes.push_back(control::SizeMark{next_offset, state.cols, state.rows});
  return Terminal(std::make_shared<Shared>(std::move(owner), std::move(id), std::move(state)));
}

const TerminalId& Terminal::id() const { return shared_->id; }

// Every step that can fail comes before the state is changed. The threads start first and block on
// their futures; only when all three exist do they receive the descriptor, the child and the start
// signal. A failure therefore leaves the terminal as it was and gives the Spawned back to the
// caller.
std::expected<std::uint32_t, AdoptFailure> Terminal::adopt(tm::pty::Spawned spawned,
                                                           ShellFacts facts,
                                                           std::shared_ptr<tm::Leader> leader) {
  auto fail_with = [&](std::string message) {
    // Braced initializers run from left to right, so the shell name is copied before spawned is
    // moved away.
    return std::unexpected(AdoptFailure{
        tm::pty::StartError{spawned.shell, std::move(message), tm::pty::StartKind::SpawnFailed},
        std::move(spawned)});
  };
  auto pipe = tm::wake::pipe();
  if (!pipe) return fail_with(pipe.error().message);

  std::uint64_t generation;
  {
    std::lock_guard lock(shared_->mutex);
    // The number is only worked out here and stored at installation, so a failed adopt does not
    // use one up.
    generation = shared_->state.generation + 1;
  }
  const std::string name = id().text();
  auto queue = std::make_shared<tm::InputQueue>();
  auto master = std::make_shared<const tm::Fd>(std::move(spawned.master));
  auto input_done = std::make_shared<Flag>();
  auto drain_done = std::make_shared<Flag>();
  // These promises are the gates of the threads. Setting a value lets a thread go on; replacing an
  // unset promise breaks it, and the waiting get() throws future_error, which each thread takes as
  // the order to quit.
  std::promise<bool> start;
  std::promise<tm::Fd> input_fd;
  std::promise<tm::pty::Child> child;
  std::weak_ptr<Shared> weak = shared_;
  std::uint32_t pid = spawned.pid;

  DrainSetup setup{weak, shared_->owner, id(), generation, master, pid, std::move(pipe->read),
                   std::move(leader), facts.nonce};
  auto drain = thread::spawn(
      "drain-" + name,
      [setup = std::move(setup), started = start.get_future(), drain_done]() mutable {
        bool go = false;
        try {
          go = started.get();
        } catch (const std::future_error&) {
        }
        if (go) run_drain(std::move(setup));
        // Raised whether or not the drain ran; the wait thread uses it to let the last output out
        // before it reports the exit.
        drain_done->raise();
      });
  std::optional<std::thread> input;
  std::optional<std::thread> waiter;
  if (drain) {
    auto started = thread::spawn(
        "input-" + name,
        [fd = input_fd.get_future(), queue, weak, generation, input_done]() mutable {
          try {
            tm::Fd descriptor = fd.get();
            tm::run_input(std::move(descriptor), *queue, [&] {
              if (auto s = weak.lock()) {
                std::lock_guard lock(s->mutex);
                // Input of an earlier shell can finish late; without this check it would press the
                // wake of the shell that replaced it.
                if (s->state.generation == generation) s->state.wake.press(Clock::now());
              }
            });
          } catch (const std::future_error&) {
          }
          input_done->raise();
        });
    if (started) input = std::move(*started);
    if (input) {
      auto owner = shared_->owner;
      TerminalId tid = id();
      auto w = thread::spawn(
          "wait-" + name, [c = child.get_future(), drain_done, weak, owner, tid, pid]() mutable {
            tm::pty::Child process;
            try {
              process = c.get();
            } catch (const std::future_error&) {
              // The adopt failed, so there is no exit to report.
              return;
            }
            int error = 0;
            auto status = process.wait(&error);
            // Gives the drain up to half a second to publish the last output before the exit is
            // reported. The wait is bounded because the drain may still be busy after the shell is
            // gone.
            drain_done->wait_for(std::chrono::milliseconds(500));
            if (!weak.lock()) return;
            // Code 1 stands when the wait itself fails.
            ShellExit exit{pid, 1, std::nullopt};
            if (!status) {
              owner->log(fmt::format("terminal {}: the wait for the shell failed: {}", tid.text(),
                                     strerror(error)));
            } else if (status->signal) {
              // The shell convention for a death by signal: signal 9 gives code 137 and the name
              // "SIGKILL".
              exit.code = 128 + static_cast<std::uint32_t>(*status->signal);
              exit.signal = signal_name(*status->signal);
            } else {
              exit.code = static_cast<std::uint32_t>(status->code.value_or(1));
            }
            owner->shell_exited(tid, std::move(exit));
          });
      if (w) waiter = std::move(*w);
    }
  }
  if (!drain || !input || !waiter) {
    std::string why = !drain ? sys_text(drain.error()) : "a thread of the shell did not start";
    queue->close();
    // The promises must be broken before the joins, or the joins would wait for threads that still
    // block on them. The waiter needs no join: it is started last, so if it exists there was no
    // failure.
    start = std::promise<bool>();  // the drain ends without draining
    input_fd = std::promise<tm::Fd>();
    child = std::promise<tm::pty::Child>();
    if (drain) drain->join();
    if (input) input->join();
    // The master goes back into the Spawned: only this function holds it now.
    spawned.master = tm::Fd(const_cast<tm::Fd&>(*master).release());
    return fail_with(why);
  }
  // From here nothing joins these two threads. They hold the terminal weakly and pass their ends
  // on through input_done and the Owner.
  waiter->detach();
  input->detach();
  input_fd.set_value(std::move(spawned.fd));
  child.set_value(std::move(spawned.child));

  {
    std::lock_guard lock(shared_->mutex);
    State& s = shared_->state;
    // The size may have been changed while no shell ran, so the new shell is brought to the stored
    // one.
    if (!size_is(master->get(), s.cols, s.rows) && !tm::pty::resize(master->get(), s.cols, s.rows)) {
      shared_->owner->log(fmt::format("terminal {}: the resize of the new shell failed: {}", name,
                                      strerror(errno)));
    }
    // The stored number changes together with the wake, title and shell under one lock, so no
    // reader sees a mix of two shells.
    s.generation = generation;
    s.wake.reset(std::move(pipe->write));
    s.started = Clock::now();
    s.integrated = facts.nonce.has_value();
    s.title = tm::title::Title{};
    s.title.base = facts.name;
    s.osc_title.reset();
    Shell shell;
    shell.input_done = input_done;
    shell.tty = spawned.tty;
    shell.master = master;
    shell.queue = queue;
    shell.drain = std::move(*drain);
    shell.pid = pid;
    // Reads and writes of the master all wait in poll, so it can be non-blocking, which lets a
    // keystroke be written without a thread of its own.
    const int flags = ::fcntl(master->get(), F_GETFL);
    // If either fcntl fails, direct stays false and input always takes the way through the queue.
    shell.direct = flags >= 0 && ::fcntl(master->get(), F_SETFL, flags | O_NONBLOCK) == 0;
    // The previous shell must have been taken out by now: assigning over one would move onto a
    // joinable drain thread, and std::thread then terminates the process.
    s.shell = std::move(shell);
    // Comes last, so the drain does not start before the shell it serves is installed.
    start.set_value(true);
  }
  return pid;
}

// The replay is cut at next_offset and the window is added under the same lock, so live output
// continues exactly where the replay ends. With next_offset at 900 the first Output after it has
// position 900.
Result<Attached> Terminal::attach(std::uint64_t conn, std::shared_ptr<Sink> sink,
                                  std::optional<std::uint64_t> known) {
  std::lock_guard lock(shared_->mutex);
  State& s = shared_->state;
  std::uint64_t end = s.next_offset;
  auto replay = s.scrollback.replay(known, end);
  // Returns before the old entry is touched, so a failed attach leaves an earlier attachment of
  // the connection in place.
  if (!replay) return std::unexpected(replay.error());
  Attached at{replay->from, end, replay->whole};
  // A connection has one entry at most; attaching again replaces it and so clears its lagging
  // mark.
  std::erase_if(s.subs, [&](const Sub& sub) { return sub.conn == conn; });
  sink->push(item::StreamStart{id(), at.from, replay->end, at.whole});
  std::weak_ptr<Shared> weak = shared_;
  // The callback takes the terminal's lock, so the sink must not run it inside push, where that
  // lock is already held. The weak reference keeps a queued replay from holding the terminal
  // alive.
  sink->push(item::Replay{id(), std::move(*replay), [weak] {
                            if (auto shared = weak.lock()) shared->winch();
                          }});
  s.subs.push_back(Sub{std::move(sink), conn, false});
  if (s.shell) s.wake.want_attach();
  return at;
}

void Terminal::detach(std::uint64_t conn) {
  // Declared before the lock, so it is destroyed after the unlock and a sink's destructor does not
  // run with the lock held.
  std::vector<Sub> dropped;
  std::lock_guard lock(shared_->mutex);
  auto& subs = shared_->state.subs;
  for (auto it = subs.begin(); it != subs.end();) {
    if (it->conn == conn) {
      dropped.push_back(std::move(*it));
      it = subs.erase(it);
    } else {
      ++it;
    }
  }
}

InputOutcome Terminal::input(std::string bytes) {
  std::lock_guard lock(shared_->mutex);
  State& s = shared_->state;
  if (!s.shell) return InputOutcome::NoShell;
  // A keystroke while nothing waits goes to the terminal from here, which spares it the hand-off
  // to the input thread; the master is non-blocking, so this never waits.
  bool enter = false;
  // The descriptor -1 stands for no direct write.
  const int fd = s.shell->direct ? s.shell->master_fd() : -1;
  auto taken = s.shell->queue->push_or_write(std::move(bytes), fd, enter);
  if (enter) s.wake.press(Clock::now());
  // Bytes written directly also count as Queued; the caller learns only whether they were
  // accepted.
  return taken == tm::InputQueue::Taken::Refused ? InputOutcome::Refused : InputOutcome::Queued;
}

Result<void> Terminal::resize(std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(shared_->mutex);
  State& s = shared_->state;
  // The size is stored without a shell too, and the next adopt applies it.
  s.cols = cols;
  s.rows = rows;
  const auto& segments = s.scrollback.segments();
  // With no segments the oldest kept byte is the next one, so earlier marks go. Marks at 0 and 500
  // and a new size at 900 then leave only the mark at 900.
  note_size(s.sizes, s.next_offset, cols, rows,
            segments.empty() ? std::optional<std::uint64_t>(s.next_offset) : segments.front().start);
  if (s.shell && !tm::pty::resize(s.shell->master_fd(), cols, rows)) {
    return fail("io", strerror(errno));
  }
  return {};
}

bool Terminal::probe(std::uint64_t token) {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->state.shell) return false;
  shared_->state.wake.probe(token);
  return true;
}

bool Terminal::seen() {
  std::lock_guard lock(shared_->mutex);
  return shared_->state.title.apply(tm::title::Seen{}, Clock::now());
}

tm::title::Title Terminal::title() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state.title;
}

std::optional<std::string> Terminal::osc_title() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state.osc_title;
}

// Returns the files that could not be removed. The windows stay attached and the offsets go on
// from where they were.
std::vector<std::filesystem::path> Terminal::clear() {
  std::lock_guard lock(shared_->mutex);
  return shared_->state.scrollback.delete_all();
}

// The groups are collected under the lock but signalled without it, so output can still be
// published while the stop waits.
tm::pty::StopRecord Terminal::stop(const tm::pty::StopTiming& timing) {
  std::vector<pid_t> groups;
  {
    std::lock_guard lock(shared_->mutex);
    if (auto& shell = shared_->state.shell) {
      groups.push_back(static_cast<pid_t>(shell->pid));
      // A job in the foreground has a group of its own. With shell 500 and an editor in group 620
      // both are stopped; at the prompt the two are equal and the group is listed once.
      if (auto fg = tm::pty::foreground_group(shell->master_fd()); fg && *fg > 0 &&
                                                                 *fg != static_cast<pid_t>(shell->pid)) {
        groups.push_back(*fg);
      }
    }
  }
  auto record = groups.empty() ? tm::pty::StopRecord{}
                               : tm::pty::stop_groups(std::move(groups), timing, nullptr);
  // The end thread is left to itself, so the record returns without waiting for the last output.
  if (auto handle = end_shell(false); handle && handle->joinable()) handle->detach();
  return record;
}

namespace {
// Must be called without the lock: the drain takes it to publish, so a join under it would never
// finish. The drain is joined before the queue closes and the master is dropped, so it can still
// read the last output.
void end_steps(const std::shared_ptr<Shared>& shared, Shell shell) {
  if (shell.drain.joinable()) shell.drain.join();
  shell.queue->close();
  if (!shell.input_done->wait_for(std::chrono::milliseconds(200))) {
    shared->owner->log(
        fmt::format("terminal {}: the input thread still writes at the close", shared->id.text()));
  }
  shell.master.reset();
  std::lock_guard lock(shared->mutex);
  State& s = shared->state;
  if (s.ends > 0) --s.ends;
  // Several ends can overlap when a new shell was adopted meanwhile. With two under way the first
  // lowers the count to 1 and leaves the delete to the second.
  if (s.ends == 0 && s.delete_pending) {
    s.delete_pending = false;
    shared->delete_now();
  }
}
}  // namespace

std::optional<std::thread> Terminal::end_shell(bool remove) {
  std::optional<Shell> shell;
  {
    std::lock_guard lock(shared_->mutex);
    State& s = shared_->state;
    shell = std::move(s.shell);
    // A moved-from optional still holds a value, so without the reset running() would stay true.
    s.shell.reset();
    if (shell) {
      s.wake.end();
      ++s.ends;
      s.title.apply(tm::title::NoForeground{}, Clock::now());
    }
    if (remove) {
      // While a drain can still publish, a delete now would be followed by new segment files, so
      // it is left to the last end_steps.
      if (s.ends > 0) {
        s.delete_pending = true;
      } else {
        shared_->delete_now();
      }
    }
  }
  if (!shell) return std::nullopt;
  auto shared = shared_;
  // The shared box keeps the shell reachable if the thread does not start; moved into the lambda
  // itself, it would be lost with it.
  auto box = std::make_shared<Shell>(std::move(*shell));
  auto handle = thread::spawn("end-" + id().text(),
                              [shared, box]() mutable { end_steps(shared, std::move(*box)); });
  if (handle) return std::move(*handle);
  shared_->owner->log(fmt::format(
      "terminal {}: the end thread did not start: {}; the close waits for the drain", id().text(),
      sys_text(handle.error())));
  // Runs on the caller's thread, so the caller waits here. The nullopt that follows then means
  // there is nothing left to join, the same as with no shell.
  end_steps(shared_, std::move(*box));
  return std::nullopt;
}

bool Terminal::running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state.shell.has_value();
}
std::optional<std::uint32_t> Terminal::shell_pid() const {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->state.shell) return std::nullopt;
  return shared_->state.shell->pid;
}
std::optional<std::string> Terminal::tty() const {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->state.shell) return std::nullopt;
  return shared_->state.shell->tty;
}
std::uint64_t Terminal::generation() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state.generation;
}
std::uint64_t Terminal::next_offset() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state.next_offset;
}
std::optional<std::uint64_t> Terminal::oldest() const {
  std::lock_guard lock(shared_->mutex);
  const auto& segments = shared_->state.scrollback.segments();
  // Nothing kept gives nullopt here, while resize and sizes use the next offset in that case.
  if (segments.empty()) return std::nullopt;
  return segments.front().start;
}
Result<tm::Replay> Terminal::search_view() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state.scrollback.replay(std::nullopt, shared_->state.next_offset);
}
bool Terminal::first_prompt_passed(Clock::duration span) const {
  std::lock_guard lock(shared_->mutex);
  const State& s = shared_->state;
  // An integrated shell, one adopted with a nonce, is judged by its prompt alone. For others time
  // decides: with a span of 3 s, a shell started 2 s ago has not passed.
  if (s.integrated) return s.title.prompt_seen;
  if (!s.started) return false;
  return Clock::now() - *s.started >= span;
}
bool Terminal::integrated() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state.integrated;
}
std::pair<std::uint16_t, std::uint16_t> Terminal::size() const {
  std::lock_guard lock(shared_->mutex);
  return {shared_->state.cols, shared_->state.rows};
}
std::vector<control::SizeMark> Terminal::sizes() const {
  std::lock_guard lock(shared_->mutex);
  const State& s = shared_->state;
  const auto& segments = s.scrollback.segments();
  // Trims a copy only; the stored marks are trimmed when a new size is noted.
  return kept_sizes(s.sizes, segments.empty() ? std::optional<std::uint64_t>(s.next_offset)
                                              : segments.front().start);
}
std::size_t Terminal::subs() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state.subs.size();
}

}  // namespace brelk::daemon::terminals
