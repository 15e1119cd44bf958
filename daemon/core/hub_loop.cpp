// The hub's loop: wait for a message or the nearest deadline, handle a bounded batch of
// messages, retry held store writes, run the due steps in their fixed order.
//
// The allocator: glibc gives every thread that contends for the heap an arena of its own (up to
// eight per core) and keeps what those threads freed inside them. A daemon whose connections,
// terminals and workers come and go by the thousand would then hold the peak of every burst for
// good. So the daemon keeps one arena, from its start, and after a burst of hub work, once the
// hub has gone quiet, hands the freed memory back (thread "trim"; it sleeps while the hub
// handles nothing). One arena, not a few: under a day's load each further arena kept a few MB
// an hour more of freed memory (soaks of 15 minutes side by side), while the searches and
// terminals, whose threads allocate the most, ran as fast with the one allocator lock. glibc's
// per-thread caches of freed blocks are off as well (start.cpp says why and how).
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>

#include "daemon/core/hub.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"

namespace brelk::daemon {

namespace {

constexpr int kArenas = 1;
// The cap is read once, when glibc is about to make its ninth arena, so it is set before main:
// the daemon starts threads before its hub runs. A cap set in the environment (glibc's own
// MALLOC_ARENA_MAX) holds instead, so that a user can choose another.
int cap_arenas() {
  if (const char* set = std::getenv("MALLOC_ARENA_MAX"); set && *set) return 0;
  return ::mallopt(M_ARENA_MAX, kArenas);
}
[[maybe_unused]] const int arenas_capped = cap_arenas();

// A burst: this many messages handled since the last trim. Quiet: fewer than kQuietMessages in
// the last kQuietSpan (an open window, a watched repository or a shell's title still send a few).
constexpr std::uint64_t kBurst = 500;
constexpr std::uint64_t kQuietMessages = 50;
constexpr auto kQuietSpan = std::chrono::seconds(5);

// Thread "trim": asleep until the hub handles something; then it looks every kQuietSpan until
// the hub is quiet, and trims when a burst was handled since the last trim.
void start_trim(std::shared_ptr<std::atomic<std::uint64_t>> handled) {
  auto started = thread::spawn("trim", [handled] {
    std::uint64_t trimmed_at = handled->load();
    std::uint64_t seen = trimmed_at;
    for (;;) {
      handled->wait(seen);
      for (;;) {
        seen = handled->load();
        std::this_thread::sleep_for(kQuietSpan);
        if (handled->load() - seen < kQuietMessages) break;
      }
      seen = handled->load();
      if (seen - trimmed_at >= kBurst) {
        ::malloc_trim(0);
        trimmed_at = seen;
      }
    }
  });
  if (!started) {
    log::linef("no thread to give freed memory back: {}", started.error().message());
    return;
  }
  started->detach();
}

Clock::duration until(Clock::time_point deadline, Clock::time_point now) {
  return deadline > now ? deadline - now : Clock::duration::zero();
}

// Runs `body`; an exception is logged and the hub goes on. The end of the process in a test
// passes through.
template <class F>
bool guarded(std::string_view what, F&& body) {
  try {
    body();
    return true;
  } catch (const HubExited&) {
    throw;
  } catch (const std::exception& e) {
    log::linef("the hub failed in {}: {}", what, e.what());
  } catch (...) {
    log::linef("the hub failed in {}", what);
  }
  return false;
}

}  // namespace

std::array<std::optional<Clock::duration>, kWaitSources> Hub::waits(Clock::time_point now) {
  std::array<std::optional<Clock::duration>, kWaitSources> out{};
  if (store_ && store_->waiting() > 0 && !store_broken_) {
    out[0] = until(last_write_at_ + write_retry_span(), now);
  }
  for (std::size_t i = 1; i < kWaitSources; ++i) {
    if (plugs_.waits[i]) {
      guarded("a wait", [&] { out[i] = plugs_.waits[i](*this, now); });
    }
  }
  return out;
}

std::optional<Clock::duration> Hub::next_wait(Clock::time_point now) {
  std::optional<Clock::duration> best;
  for (const auto& w : waits(now)) {
    if (w && (!best || *w < *best)) best = w;
  }
  // While a stop waits for the shells, the hub wakes to end it when they take too long.
  if (stopping_ && !finishing_ && stop_began_) {
    auto limit = until(*stop_began_ + stop_limit_span(), now);
    if (!best || limit < *best) best = limit;
  }
  return best;
}

bool Hub::handle_guarded(ToHub message, std::optional<StopCause>& stop) {
  return guarded("a message", [&] { stop = handle(std::move(message)); });
}

void Hub::retry_writes() {
  if (!store_ || store_->waiting() == 0 || store_broken_) return;
  const auto t = now();
  if (t - last_write_at_ < write_retry_span()) return;
  // The retry counts as a write: a disk that stays full is tried again one span later, never
  // on every turn.
  last_write_at_ = t;
  auto result = store_->retry();
  after_commit(result);
}

void Hub::run_due() {
  for (std::size_t i = 0; i < kDueSteps; ++i) {
    if (!plugs_.due[i]) continue;
    guarded("a due step", [&] { plugs_.due[i](*this, now()); });
  }
  if (stopping_ && !finishing_ && stop_began_ && now() - *stop_began_ >= stop_limit_span()) {
    log::line("the shells did not end in time, so the daemon finishes the stop");
    if (plugs_.close_shells) guarded("the stop", [&] { plugs_.close_shells(*this); });
    finish_stop();
  }
}

std::size_t Hub::turn(HubReceiver& rx) {
  const auto wait = next_wait(now());
  auto first = wait ? rx.recv_for(*wait) : rx.recv();
  std::size_t handled = 0;
  if (first) {
    std::optional<StopCause> stop;
    handle_guarded(std::move(*first), stop);
    ++handled;
    while (!stop && handled < kTurnBudget) {
      auto next = rx.try_recv();
      if (!next) break;
      handle_guarded(std::move(*next), stop);
      ++handled;
    }
    if (stop) guarded("the stop", [&] { begin_stop(*stop); });
  } else {
    guarded("the write retry", [&] { retry_writes(); });
  }
  run_due();
  return handled;
}

void Hub::before_loop() {
  wire();
  for (auto& step : plugs_.before_loop) {
    if (step) guarded("a step before the loop", [&] { step(*this); });
  }
}

void Hub::run(HubReceiver rx) {
  auto handled = std::make_shared<std::atomic<std::uint64_t>>(0);
  start_trim(handled);
  before_loop();
  for (;;) {
    if (auto n = turn(rx); n > 0) {
      handled->fetch_add(n, std::memory_order_relaxed);
      handled->notify_one();
    }
  }
}

}  // namespace brelk::daemon
