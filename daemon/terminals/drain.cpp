// The output drain of one shell: the only reader of the pseudo-terminal's master.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "daemon/terminals/shared.hpp"

namespace brelk::daemon::terminals {

namespace tm = brelk::terminal;

namespace {
constexpr std::size_t kReadSize = 65'536;
constexpr std::size_t kBurst = 1'024;  // a read this long is taken as part of a burst
constexpr auto kTitleGap = std::chrono::milliseconds(100);

int timeout_for(std::optional<Clock::time_point> deadline, Clock::time_point now) {
  if (!deadline) return -1;
  if (*deadline <= now) return 0;
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - now).count();
  long long millis = (micros + 999) / 1000;
  return static_cast<int>(std::min<long long>(millis, INT_MAX));
}

void earliest(std::optional<Clock::time_point>& at, Clock::time_point t) {
  if (!at || t < *at) at = t;
}

enum class Read { Piece, Again, End };

Read read_once(int fd, char* data, std::size_t size, ssize_t& got) {
  for (;;) {
    got = ::read(fd, data, size);
    if (got > 0) return Read::Piece;
    if (got == 0) return Read::End;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::Again;
    return Read::End;  // EIO: every holder of the slave side closed it; or another error
  }
}
}  // namespace

void run_drain(DrainSetup d) {
  tm::marks::Marks marks;
  marks.reset(d.nonce);
  // What is kept and relayed goes without the nonce; the marks reader still sees it.
  tm::NonceStrip strip;
  strip.reset(d.nonce);
  std::string shown;
  auto publish = [&](Shared& shared, std::string_view piece, bool last) {
    shown.clear();
    strip.feed(piece, shown);
    if (last) strip.finish(shown);
    if (!shown.empty()) shared.publish(shown);
  };
  tm::OscTitle osc;
  tm::foreground::Pace pace;
  tm::foreground::Reader reader;
  std::vector<std::uint64_t> probes;
  std::optional<Clock::time_point> last_told;
  bool title_waiting = false;
  // Left unfilled: the pages of the buffer become resident only as reads reach them, so an idle
  // shell, whose reads are a prompt long, holds a page or two of it instead of all 64 KiB.
  const std::unique_ptr<char[]> buffer(new char[kReadSize]);
  const int master = d.master->get();
  // The reads after the first of a burst must not wait for output that is not there: the terminal
  // makes the master non-blocking before this thread starts, and a master it could not make so is
  // read one piece at a time.
  const int flags = ::fcntl(master, F_GETFL);
  const bool bursts = flags >= 0 && (flags & O_NONBLOCK);
  std::vector<tm::marks::Mark> found_marks;
  std::vector<std::string> found_titles;

  auto body = [&]() {
    for (;;) {
      auto now = Clock::now();
      std::optional<Clock::time_point> deadline = pace.next(now);
      if (title_waiting) earliest(deadline, last_told ? *last_told + kTitleGap : now);

      pollfd fds[2] = {{master, POLLIN, 0}, {d.wake.get(), POLLIN, 0}};
      int ready = ::poll(fds, 2, timeout_for(deadline, now));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        tm::wake::drain(d.wake.get());
        auto shared = d.shared.lock();
        if (!shared) return;
        tm::Wake::Pending pending;
        {
          std::lock_guard lock(shared->mutex);
          if (shared->state.generation != d.generation) return;
          pending = shared->state.wake.take();
        }
        if (pending.ending) {
          std::size_t published = 0;
          while (published < kFinalDrain) {
            pollfd one{master, POLLIN, 0};
            int r = ::poll(&one, 1, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0 || !(one.revents & POLLIN)) break;
            ssize_t got = 0;
            auto kind = read_once(master, buffer.get(), kReadSize, got);
            if (kind != Read::Piece) break;
            publish(*shared, std::string_view(buffer.get(), static_cast<std::size_t>(got)), false);
            published += static_cast<std::size_t>(got);
          }
          publish(*shared, {}, true);
          return;
        }
        auto at = Clock::now();
        if (pending.attach) pace.ask(at);
        if (!pending.probes.empty()) {
          probes.insert(probes.end(), pending.probes.begin(), pending.probes.end());
          pace.ask(at);
        }
        if (pending.pressed) pace.ask(*pending.pressed + kTitleGap);
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t got = 0;
        auto kind = read_once(master, buffer.get(), kReadSize, got);
        if (kind == Read::End) return;
        if (kind == Read::Piece) {
          // A read of the terminal gives at most a few kilobytes. During a burst of output the
          // rest is read at once, without waiting, so the scrollback write, the copy and the
          // frame to each window come once per 64 KiB instead of once per read. A short read
          // (a keystroke's echo) goes out at once.
          std::size_t held = static_cast<std::size_t>(got);
          bool ended = false;
          while (bursts && held >= kBurst && held + kBurst <= kReadSize) {
            ssize_t more = 0;
            const auto next = read_once(master, buffer.get() + held, kReadSize - held, more);
            if (next != Read::Piece) {
              ended = next == Read::End;
              break;
            }
            held += static_cast<std::size_t>(more);
          }
          auto shared = d.shared.lock();
          if (!shared) return;
          std::string_view piece(buffer.get(), held);
          publish(*shared, piece, ended);
          pace.saw_output();
          found_marks.clear();
          marks.feed(piece, found_marks);
          if (!found_marks.empty()) {
            std::lock_guard lock(shared->mutex);
            if (shared->state.generation != d.generation) return;
            auto at = Clock::now();
            for (const auto& mark : found_marks) {
              if (std::holds_alternative<tm::marks::Command>(mark)) pace.ask(at + kTitleGap);
              if (shared->state.title.apply(mark, at)) title_waiting = true;
            }
          }
          found_titles.clear();
          osc.feed(piece, found_titles);
          if (!found_titles.empty()) {
            std::lock_guard lock(shared->mutex);
            if (shared->state.generation == d.generation &&
                shared->state.osc_title != found_titles.back()) {
              shared->state.osc_title = found_titles.back();
              shared->state.title.osc_title = found_titles.back();
              title_waiting = true;
            }
          }
          if (ended) return;  // the shell's side closed after the last piece
        }
      }
      now = Clock::now();
      if (pace.due(now)) {
        auto fg = reader.read(*d.leader, master, static_cast<pid_t>(d.pid));
        auto at = Clock::now();
        pace.read_done(at);
        auto shared = d.shared.lock();
        if (!shared) return;
        tm::Probed answer;
        {
          std::lock_guard lock(shared->mutex);
          if (shared->state.generation != d.generation) return;
          if (shared->state.shell) {
            bool changed = fg ? shared->state.title.apply(*fg, at)
                              : shared->state.title.apply(tm::title::NoForeground{}, at);
            if (changed) title_waiting = true;
          }
          answer = shared->state.title.probe(fg);
        }
        for (auto token : probes) d.owner->probed(d.id, token, answer);
        probes.clear();
      }
      if (title_waiting && (!last_told || Clock::now() - *last_told >= kTitleGap)) {
        title_waiting = false;
        last_told = Clock::now();
        d.owner->changed(d.id);
      }
    }
  };
  body();
  d.owner->drain_ended(d.id, d.generation);
}

}  // namespace brelk::daemon::terminals
