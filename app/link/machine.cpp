/*
 * Decides how the window app finds, starts, watches and stops its daemon. Each input goes through
 * feed, which runs step and returns orders for the driver; their outcomes come back as further
 * inputs, so a failed Connect returns as ConnectFailed and may lead to Spawn. Timers are plain
 * instants: deadline tells when the next is due and a later Tick fires it. A pending stop, the
 * live flag and the known process ids decide how a connection's end or a process exit is read,
 * since the two can arrive in either order. Losses share one crash count, which halts respawning.
 */
#include "app/link/machine.hpp"

#include <filesystem>

namespace brelk::app::link {

// ---- Crashes --------------------------------------------------------------------------------

bool Crashes::loss(std::optional<std::uint32_t> pid, Instant now) {
  // A loss without a pid cannot be matched to an earlier one, so it counts every time. Losses at
  // 0, 20 and 50 s reach the limit; at 0, 20 and 60 s the first has just expired and two remain.
  if (!pid || pids_.insert(*pid).second) times_.push_back(now);
  return recent(now) > 2;
}

// Times are appended in clock order, so dropping from the front until one is young enough removes
// all the expired ones.
std::size_t Crashes::recent(Instant now) {
  while (!times_.empty() && now - times_.front() >= kCrashWindow) times_.pop_front();
  return times_.size();
}

// The pids go too; otherwise a process counted before the clear would not count again.
void Crashes::clear() {
  times_.clear();
  pids_.clear();
}

// ---- Machine --------------------------------------------------------------------------------

namespace {

// The folder the window shows for a refusing program: the folder that holds it.
std::string bundle_of(const std::string& program) {
  const std::filesystem::path path(program);
  const auto folder = path.parent_path();
  // A bare program name has an empty parent and a root path is its own parent; both fall back to
  // the program string.
  if (!folder.empty() && folder != path) return folder.string();
  return program;
}

BuildAge build_age(const BuildId& daemon, const BuildId& app) {
  // This test comes before the release times are read, since they are compared only between two
  // release builds.
  if (daemon.is_dev() || app.is_dev()) return BuildAge::unknown;
  if (daemon.release->time < app.release->time) return BuildAge::older;
  if (daemon.release->time > app.release->time) return BuildAge::newer;
  return BuildAge::same;
}

Age protocol_age(const in::Hello& hello, const BuildId& app) {
  // Differing release times outrank the protocol number, which decides only for dev builds or
  // equal times. Equal protocols never get here: hello handles them first.
  if (!hello.build.is_dev() && !app.is_dev() && hello.build.release->time != app.release->time) {
    return hello.build.release->time < app.release->time ? Age::older : Age::newer;
  }
  return hello.protocol > kProtocolVersion ? Age::newer : Age::older;
}

}  // namespace

std::vector<Output> Machine::feed(const Input& input, Instant now) {
  const State before = state_;
  std::vector<Output> out;
  step(input, now, out);
  // One Publish covers the whole step and goes in front, so the driver learns the new state before
  // it acts on it. A lost connection, for example, gives Publish of Reconnecting, then Connect.
  if (!(state_ == before)) out.insert(out.begin(), out::Publish{state_});
  return out;
}

std::optional<Instant> Machine::deadline() const {
  std::optional<Instant> best;
  auto consider = [&](std::optional<Instant> at) {
    if (at && (!best || *at < *best)) best = at;
  };
  consider(start_timer_);
  consider(retry_timer_);
  consider(stop_timer_);
  // The field holds when the wait began, not when it is due, hence the addition. Once StateInUse
  // shows, the expired wait would otherwise remain the nearest deadline.
  if (lock_wait_ && !state_.is<st::StateInUse>()) consider(*lock_wait_ + kLockWait);
  return best;
}

bool Machine::settled() const {
  return state_.is<st::Refused>() || state_.is<st::CrashLimit>() || state_.is<st::CannotStart>() ||
         state_.is<st::Stopping>() || state_.is<st::StopTimeout>();
}

// On true the caller must return at once, or its next assignment would overwrite CrashLimit.
bool Machine::lost(Instant now, std::optional<std::uint32_t> pid) {
  if (!crashes_.loss(pid, now)) return false;
  state_ = State{st::CrashLimit{config_.log_path}};
  start_timer_.reset();
  retry_timer_.reset();
  return true;
}

void Machine::step(const Input& input, Instant now, std::vector<Output>& out) {
  std::visit(
      [&](const auto& i) {
        using I = std::remove_cvref_t<decltype(i)>;
        if constexpr (std::is_same_v<I, in::Start>) {
          out.push_back(out::Connect{});
        } else if constexpr (std::is_same_v<I, in::ConnectFailed>) {
          connect_failed(now, out);
        } else if constexpr (std::is_same_v<I, in::Connected>) {
          live_ = true;
          peer_pid_ = i.pid;
          // A start timer already running since the spawn is kept, so connecting does not extend
          // the time allowed for the hello.
          if (!start_timer_) start_timer_ = now + kStartWait;
        } else if constexpr (std::is_same_v<I, in::Hello>) {
          start_timer_.reset();
          retry_timer_.reset();
          lock_wait_.reset();
          hello_pid_ = i.pid;
          after_shutdown_ = false;
          after_shutdown_since_.reset();
          if (stop_) {
            // A hello calls off the stop of a hung daemon, because it has answered after all.
            // Under any other stop the stopping state stands.
            if (*stop_ != StopKind::hung) return;
            stop_.reset();
            stop_timer_.reset();
          }
          hello(i);
        } else if constexpr (std::is_same_v<I, in::Refused>) {
          start_timer_.reset();
          if (stop_) return;
          state_ = State{st::Refused{bundle_of(i.path)}};
        } else if constexpr (std::is_same_v<I, in::Ended>) {
          ended(i.cause, now, out);
        } else if constexpr (std::is_same_v<I, in::Spawned>) {
          child_alive_ = true;
          child_pid_ = i.pid;
          spawn_pending_ = true;
        } else if constexpr (std::is_same_v<I, in::SpawnFailed>) {
          spawn_pending_ = false;
          start_timer_.reset();
          // Without a pid each failed spawn counts. Failures at 0 and 1 s each set a retry, whose
          // failed connect spawns again; a third at 2 s gives CrashLimit.
          if (lost(now, std::nullopt)) return;
          if (!settled()) retry_timer_ = now + kRetryWait;
        } else if constexpr (std::is_same_v<I, in::Ready>) {
          // The child still counts as alive, so a connect that fails now does not spawn a second
          // daemon.
          spawn_pending_ = false;
          out.push_back(out::Connect{});
        } else if constexpr (std::is_same_v<I, in::Exited>) {
          exited(i, now, out);
        } else if constexpr (std::is_same_v<I, in::StopOtherDone>) {
          // An empty stop_ also differs from the kind, so a late completion of a stop that is no
          // longer pending is ignored.
          if (stop_ != StopKind::other) return;
          stop_.reset();
          stop_timer_.reset();
          state_ = State{st::Starting{}};
          out.push_back(out::Connect{});
        } else if constexpr (std::is_same_v<I, in::HungStopDone>) {
          if (stop_ != StopKind::hung) return;
          stop_.reset();
          stop_timer_.reset();
          state_ = State{st::Starting{}};
          start_timer_ = now + kStartWait;
          out.push_back(out::Spawn{});
        } else if constexpr (std::is_same_v<I, in::Tick>) {
          tick(i, now, out);
        } else if constexpr (std::is_same_v<I, in::Command>) {
          command(i.code, now, out);
        }
      },
      input);
}

void Machine::hello(const in::Hello& h) {
  if (h.protocol == kProtocolVersion) {
    state_ = State{st::Connected{build_age(h.build, config_.build)}};
  } else {
    state_ = State{st::OtherProtocol{protocol_age(h, config_.build)}};
  }
}

void Machine::connect_failed(Instant now, std::vector<Output>& out) {
  live_ = false;
  peer_pid_.reset();
  if (after_shutdown_) {
    // A daemon stopped by SIGTERM may come back by itself (a restart of the session): poll for a
    // while, then start one as after any failed connect.
    if (!after_shutdown_since_) after_shutdown_since_ = now;
    // With SIGTERM at 0 s, failed connects at 1 to 4 s only set the next retry; one at 5 s goes on
    // to the spawn below.
    if (now - *after_shutdown_since_ < kAfterShutdownPoll) {
      retry_timer_ = now + kRetryWait;
      return;
    }
    after_shutdown_ = false;
    after_shutdown_since_.reset();
  }
  // A child that is starting or still running must exit before another is spawned; its exit
  // handler then resumes connecting.
  if (settled() || spawn_pending_ || child_alive_) return;
  if (crashes_.recent(now) > 2) {
    state_ = State{st::CrashLimit{config_.log_path}};
    return;
  }
  // These three states stay visible during the new attempt, so the window does not flicker back to
  // Starting on each retry.
  if (!state_.is<st::Reconnecting>() && !state_.is<st::Hung>() && !state_.is<st::StateInUse>()) {
    state_ = State{st::Starting{}};
  }
  start_timer_ = now + kStartWait;
  out.push_back(out::Spawn{});
}

void Machine::ended(EndCause cause, Instant now, std::vector<Output>& out) {
  // Ignores an end already handled, or one that follows the deliberate disconnect of a hung
  // daemon, which must not count as a loss.
  if (!live_) return;
  live_ = false;
  start_timer_.reset();
  const auto pid = hello_pid_ ? hello_pid_ : peer_pid_;
  hello_pid_.reset();
  peer_pid_.reset();
  if (stop_) {
    switch (*stop_) {
      case StopKind::quit:
        out.push_back(out::Quit{});
        break;
      case StopKind::restart:
        stop_.reset();
        stop_timer_.reset();
        state_ = State{st::Starting{}};
        start_timer_ = now + kStartWait;
        out.push_back(out::Spawn{});
        break;
      // These stops finish with StopOtherDone or HungStopDone, not with the end of the connection.
      case StopKind::other:
      case StopKind::hung:
        break;
    }
    return;
  }
  if (state_.is<st::Refused>()) return;
  switch (cause) {
    case EndCause::request:
      state_ = State{st::Reconnecting{}};
      out.push_back(out::Connect{});
      break;
    case EndCause::none:
      // If the daemon is this app's running child, the loss is left to its exit. Otherwise it
      // counts now, and the pid keeps an exit reported earlier from being counted twice.
      if (!(pid && child_alive_ && child_pid_ == *pid)) {
        if (lost(now, pid)) return;
      } else {
        unannounced_end_ = pid;
      }
      state_ = State{st::Reconnecting{}};
      out.push_back(out::Connect{});
      break;
    case EndCause::sigterm:
      after_shutdown_ = true;
      after_shutdown_since_ = now;
      state_ = State{st::AfterShutdown{}};
      retry_timer_ = now + kRetryWait;
      break;
  }
}

void Machine::exited(const in::Exited& e, Instant now, std::vector<Output>& out) {
  // The pid must match, so a late exit of an earlier child does not mark the current one as gone.
  if (child_alive_ && child_pid_ == e.pid) {
    child_alive_ = false;
    spawn_pending_ = false;
  }
  const bool unannounced = unannounced_end_ == e.pid;
  if (unannounced) unannounced_end_.reset();
  if (!live_) start_timer_.reset();
  switch (e.code) {
    case 11:
    case 12:
    case 13: {
      retry_timer_.reset();
      lock_wait_.reset();
      // The refusal carries the details; without one, the exit code alone picks the kind. All
      // three codes end in CannotStart, which is not retried.
      if (e.refusal) {
        state_ = State{st::CannotStart::of(*e.refusal)};
      } else if (e.code == 11) {
        state_ = State{st::CannotStart::of(StartRefusal{StartRefusal::SocketPathTooLong{config_.data_dir + "/run/ui.sock", 0}})};
      } else if (e.code == 12) {
        state_ = State{st::CannotStart::of(StartRefusal{StartRefusal::NewerSchema{0, 0}})};
      } else {
        state_ = State{st::CannotStart::of(StartRefusal{StartRefusal::StateDoesNotOpen{config_.data_dir}})};
      }
      return;
    }
    case 0:
      // A daemon that ends its connection without saying it stops has crashed, even when it
      // then exits with 0: not counting it would start it again and again without a pause.
      if (unannounced && lost(now, e.pid)) return;
      // Other states keep their own course: in AfterShutdown, for example, the one-second polling
      // continues.
      if (!live_ && !stop_ && (state_.is<st::Starting>() || state_.is<st::Reconnecting>())) {
        retry_timer_.reset();
        out.push_back(out::Connect{});
      }
      return;
    case 10:
      // Only the first such exit starts the wait; repeats keep it, so retries each second add up
      // to five. These exits are not counted as losses.
      if (!lock_wait_) lock_wait_ = now;
      if (now - *lock_wait_ >= kLockWait) state_ = State{st::StateInUse{}};
      if (!live_) retry_timer_ = now + kRetryWait;
      return;
    default:
      // If the connection's end already counted this pid, the count does not grow, but the limit
      // is still tested.
      if (lost(now, e.pid)) return;
      if (!live_ && !settled()) {
        retry_timer_.reset();
        out.push_back(out::Connect{});
      }
      return;
  }
}

void Machine::tick(const in::Tick& t, Instant now, std::vector<Output>& out) {
  if (start_timer_ && *start_timer_ <= now) {
    // Each timer is cleared before it acts, so it fires once. Hung takes the lock holder's pid
    // from the tick, which stop_hung later needs.
    start_timer_.reset();
    if (!settled()) state_ = State{st::Hung{t.lock_pid}};
  }
  // Hung is kept over StateInUse, including when the start timer expired in this same tick.
  if (lock_wait_ && now - *lock_wait_ >= kLockWait && !state_.is<st::Hung>() && !settled()) {
    state_ = State{st::StateInUse{}};
  }
  if (retry_timer_ && *retry_timer_ <= now) {
    retry_timer_.reset();
    out.push_back(out::Connect{});
  }
  if (stop_timer_ && *stop_timer_ <= now) {
    // Only the timer is cleared. The stop stays pending, so a daemon that ends after the timeout
    // still completes the quit or restart.
    stop_timer_.reset();
    if (stop_) {
      state_ = State{st::StopTimeout{*stop_}};
      out.push_back(out::ShowWindow{});
    }
  }
}

void Machine::command(Command code, Instant now, std::vector<Output>& out) {
  switch (code) {
    case Command::retry:
      if (!state_.is<st::CrashLimit>()) return;
      // Without this the old losses would still count, and the next failed start would return to
      // CrashLimit at once.
      crashes_.clear();
      state_ = State{st::Starting{}};
      start_timer_ = now + kStartWait;
      out.push_back(out::Spawn{});
      return;
    case Command::restart: {
      const auto* c = std::get_if<st::Connected>(&state_.value);
      const auto* o = std::get_if<st::OtherProtocol>(&state_.value);
      const bool older = (c && c->build == BuildAge::older) || (o && o->age == Age::older);
      // The stop request needs a live connection. The replacement is spawned in ended, once the
      // old daemon's connection has closed.
      if (!older || !live_ || stop_) return;
      stop_ = StopKind::restart;
      stop_timer_ = now + kStopWait;
      state_ = State{st::Stopping{StopKind::restart}};
      out.push_back(out::SendStop{});
      return;
    }
    case Command::stop_other:
      if (!state_.is<st::Refused>() || stop_) return;
      stop_ = StopKind::other;
      stop_timer_ = now + kStopWait;
      state_ = State{st::Stopping{StopKind::other}};
      out.push_back(out::StopOther{});
      return;
    case Command::stop_hung: {
      // Only a hung daemon is stopped; without its pid, or with a stop under way, the link
      // connects again. Posted in any other state (the alert asks in every state), it is ignored.
      const auto* h = std::get_if<st::Hung>(&state_.value);
      if (!h) return;
      if (h->pid && !stop_) {
        const std::uint32_t pid = *h->pid;
        stop_ = StopKind::hung;
        state_ = State{st::Stopping{StopKind::hung}};
        // Cleared before Disconnect so that the resulting end is ignored: no loss is counted and
        // no reconnect begins. HungStopDone then spawns the new daemon.
        live_ = false;
        hello_pid_.reset();
        out.push_back(out::Disconnect{});
        out.push_back(out::StopHung{pid});
      } else {
        out.push_back(out::Connect{});
      }
      return;
    }
    case Command::quit_and_stop:
      // A daemon is asked to stop only after its hello. With none to ask, the app quits at once;
      // with a stop already pending, the command does nothing.
      if (live_ && hello_pid_ && (state_.is<st::Connected>() || state_.is<st::OtherProtocol>()) && !stop_) {
        stop_ = StopKind::quit;
        stop_timer_ = now + kStopWait;
        state_ = State{st::Stopping{StopKind::quit}};
        out.push_back(out::SendStop{});
      } else if (!stop_) {
        out.push_back(out::Quit{});
      }
      return;
    case Command::try_again: {
      const auto* t = std::get_if<st::StopTimeout>(&state_.value);
      if (!t) return;
      const StopKind kind = t->stop;
      // Arms the same kind again with a fresh ten seconds, so its completion is handled as on the
      // first attempt.
      stop_ = kind;
      stop_timer_ = now + kStopWait;
      state_ = State{st::Stopping{kind}};
      if (kind == StopKind::other) out.push_back(out::StopOther{});
      else out.push_back(out::SendStop{});
      return;
    }
    case Command::quit_anyway: {
      const auto* t = std::get_if<st::StopTimeout>(&state_.value);
      if (t && t->stop == StopKind::quit) out.push_back(out::Quit{});
      return;
    }
  }
}

}  // namespace brelk::app::link
