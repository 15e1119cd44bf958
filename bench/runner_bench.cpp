// The process runner beside a plain posix_spawn with the same new session, pipes, poll loop and
// wait: what the descriptor clean-up, the exit watch, the 20 ms loop, the group kill and the drain
// cost on a run that ends at once, and on one that writes a lot (with and without a line watcher,
// the reference then splitting the lines too and checking that each is well-formed).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/measure.hpp"
#include "daemon/agents/runner.hpp"
#include "platform/utf8.hpp"

extern char** environ;

namespace {

using namespace brelk;
using namespace std::chrono_literals;
namespace runner = agents::runner;

const runner::Pairs kEnv{{"PATH", "/usr/bin:/bin"}};

// The reference: posix_spawn in a new session with both outputs on pipes, read to their end (each
// line handed to a counter when `lines`), then reaped.
std::size_t plain_run(const std::vector<std::string>& words, bool lines = false) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  std::vector<std::string> copy = words;
  for (auto& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string path_line = "PATH=/usr/bin:/bin";
  char* envp[] = {path_line.data(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  std::string kept, errors;
  std::size_t passed = 0, counted = 0;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  char piece[8192];
  while (open > 0) {
    ::poll(fds, 2, -1);
    for (auto& f : fds) {
      if (f.fd < 0 || !f.revents) continue;
      ssize_t n = ::read(f.fd, piece, sizeof piece);
      if (n <= 0) {
        ::close(f.fd);
        f.fd = -1;
        --open;
      } else {
        (f.fd == out[0] ? kept : errors).append(piece, static_cast<std::size_t>(n));
        if (lines && f.fd == out[0]) {
          for (auto feed = kept.find('\n', passed); feed != std::string::npos; feed = kept.find('\n', passed)) {
            // The least a watcher needs: the line, known to be well-formed.
            bench::keep(utf8::valid(std::string_view(kept).substr(passed, feed - passed)));
            passed = feed + 1;
            ++counted;
          }
        }
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return kept.size() + counted;
}

std::size_t ours(const std::vector<std::string>& words, std::size_t cap, bool watch) {
  std::vector<std::string> args(words.begin() + 1, words.end());
  runner::LineWatcher on_line;
  std::size_t lines = 0;
  if (watch) on_line = [&lines](std::string_view) { return ++lines == 0; };
  auto ran = runner::run_process_until(words[0], args, kEnv, "/", runner::RunLimits{cap, 4096, 60s, 2s},
                                       nullptr, std::nullopt, on_line);
  auto* f = std::get_if<runner::ran::Finished>(&ran);
  return f ? f->out.size() : 0;
}

}  // namespace

int main() {
  const std::vector<std::string> short_run{"/bin/true"};
  auto t = bench::side_by_side(200, [&] { bench::keep(ours(short_run, 4096, false)); },
                               [&] { bench::keep(plain_run(short_run)); });
  bench::figure("one short run (/bin/true)", t.ours * 1e3, t.ref * 1e3, "ms", 1.5, false);

  // 32 MB of lines of 64 bytes.
  const std::vector<std::string> big{"/bin/sh", "-c",
                                     "yes 012345678901234567890123456789012345678901234567890123456789abc | head -c 33554432"};
  const std::size_t cap = 64u << 20;
  auto b = bench::side_by_side(9, [&] { bench::keep(ours(big, cap, false)); },
                               [&] { bench::keep(plain_run(big)); });
  bench::figure("32 MB of output", 32 / b.ours, 32 / b.ref, "MB/s", 0.7, true);
  auto w = bench::side_by_side(9, [&] { bench::keep(ours(big, cap, true)); },
                               [&] { bench::keep(plain_run(big, true)); });
  bench::figure("32 MB of output, every line watched", 32 / w.ours, 32 / w.ref, "MB/s", 0.7, true);
  return 0;
}
