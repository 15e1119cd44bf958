/*
 * Starts the daemon with a pipe on which it reports that it is ready, and watches it from two
 * detached threads. spawn() prepares the pipe, environment, descriptors and signals, then returns
 * the pid at once; readiness and exit come later through `report`, from different threads and in
 * no fixed order. The caller's callback must therefore bear calls from both.
 */
#include "app/link/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "platform/fd.hpp"
#include "app/link/threads.hpp"

extern char** environ;

namespace brelk::app::link {

namespace {

// The first number after the standard streams, so the child can close everything from 4 up in one
// step.
constexpr int kReadyFd = 3;
std::mutex spawn_mutex;

// Closes the file actions however the spawn goes.
struct Actions {
  posix_spawn_file_actions_t value;
  Actions() { posix_spawn_file_actions_init(&value); }
  ~Actions() { posix_spawn_file_actions_destroy(&value); }
};
struct Attributes {
  posix_spawnattr_t value;
  Attributes() { posix_spawnattr_init(&value); }
  ~Attributes() { posix_spawnattr_destroy(&value); }
};

// The end of the pipe comes when the last write end closes, so a child that dies early gives an
// empty text and not_ready. The text must match whole: "ready" without its line feed also counts
// as not ready.
void read_ready(Fd read_end, std::uint32_t pid, const ChildReport& report) {
  std::string text;
  char chunk[256];
  for (;;) {
    ssize_t got = ::read(read_end.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    if (text.size() > 4096) break;  // far more than the line: not ready
  }
  report(pid, text == "ready\n" ? ChildEvent::ready : ChildEvent::not_ready, 0);
}

void reap(pid_t pid, const ChildReport& report) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    std::fputs(fmt::format("brelk: cannot wait for the background process {}: {}\n", pid,
                           SysError{errno, {}}.message()).c_str(), stderr);
    report(static_cast<std::uint32_t>(pid), ChildEvent::exited, -1);
    return;
  }
  report(static_cast<std::uint32_t>(pid), ChildEvent::exited, exit_code_of(status));
}

}  // namespace

int exit_code_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // A child ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 128;
}

Environment own_environment() {
  Environment out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view pair(*e);
    const auto eq = pair.find('=');
    // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c".
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
  }
  return out;
}

SysResult<std::uint32_t> spawn(const std::filesystem::path& binary, const Environment& env, ChildReport report) {
  std::lock_guard lock(spawn_mutex);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return last_error();
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  // dup2 onto the same number keeps close-on-exec: move an end that landed on 3 out of the way.
  if (write_end.get() == kReadyFd) {
    Fd moved(::fcntl(write_end.get(), F_DUPFD_CLOEXEC, kReadyFd + 1));
    if (!moved) return last_error();
    write_end = std::move(moved);
  }

  std::vector<std::string> pairs;
  for (const auto& [name, value] : env) {
    // A value from the caller is left out, so the child sees only the one added below.
    if (name == "BRELK_READY_FD") continue;
    pairs.push_back(name + "=" + value);
  }
  pairs.push_back(fmt::format("BRELK_READY_FD={}", kReadyFd));
  std::vector<char*> envp;
  // These pointers lead into `pairs`, which must not grow or change from here until the spawn.
  for (auto& p : pairs) envp.push_back(p.data());
  envp.push_back(nullptr);
  std::string program = binary.string();
  char* argv[] = {program.data(), nullptr};

  Actions actions;
  // The write end first: it may sit on 0-2 when the app was started with closed streams.
  posix_spawn_file_actions_adddup2(&actions.value, write_end.get(), kReadyFd);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions.value, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Must follow the dup2, since it also closes the write end's original number.
  posix_spawn_file_actions_addclosefrom_np(&actions.value, kReadyFd + 1);
  // The child starts with no blocked signals and default dispositions (SIGPIPE is ignored here).
  Attributes attributes;
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes.value, &none);
  posix_spawnattr_setsigdefault(&attributes.value, &defaults);
  posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value, argv, envp.data());
  // While the app held its own write end, the ready thread would never see the end of the pipe.
  write_end.reset();
  if (failed != 0) return sys_fail(failed);

  const auto child = static_cast<std::uint32_t>(pid);
  auto ready = start_thread("brelk-daemon-ready", "brelk-ready", [fd = std::move(read_end), child, report]() mutable {
    read_ready(std::move(fd), child, report);
  });
  if (!ready) {
    ::kill(pid, SIGKILL);
    // With no thread to reap it, the child is waited for here, so no zombie stays.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::unexpected(ready.error());
  }
  ready->detach();
  auto reaper = start_thread("brelk-daemon-reap", "brelk-reap", [pid, report] { reap(pid, report); });
  if (!reaper) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::unexpected(reaper.error());
  }
  reaper->detach();
  return child;
}

}  // namespace brelk::app::link
