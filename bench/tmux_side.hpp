#pragma once
// The reference side of the terminal benchmark: tmux, the program users run agents in today.
//
//   Tmux(home, name)      a tmux server on its own socket (`tmux -L <name> -f /dev/null`, the
//                         socket folder and HOME under `home`), started with one detached session
//                         of `cols` x `rows` running the benchmarks' shell.
//   tmux(args, out)       one tmux command on that server; its exit status.
//   attach()              a tmux client on a pseudo-terminal of our own; its output is what the
//                         client wrote to that terminal, read from the master side.
//   type(text)            bytes typed on the client's terminal.
//   until(pred, limit)    reads the client's output into `seen` until pred(seen) holds.
//   server_pid()          the pid of the server, for its resident memory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/daemon_run.hpp"

namespace brelk::bench {

class Tmux {
 public:
  std::string fault;
  std::string seen;  // the client's output since the last clear()

  Tmux(const fs::path& home, std::string name, int cols = 200, int rows = 50)
      : home_(home), name_(std::move(name)), cols_(cols), rows_(rows) {
    fs::create_directories(home_);
    env_ = env_with({{"HOME", home_.native()},
                     {"TMUX_TMPDIR", home_.native()},
                     {"SHELL", bench_shell()},
                     {"TERM", "xterm-256color"},
                     {"TMUX", ""}});
    // An empty TMUX would still read as "inside tmux": take it out.
    std::erase(env_, std::string("TMUX="));
    if (tmux({"new-session", "-d", "-s", "bench", "-x", std::to_string(cols_), "-y", std::to_string(rows_)}) != 0)
      fault = "tmux did not start a session";
  }
  ~Tmux() {
    if (client_ > 0) {
      ::kill(client_, SIGTERM);
      int status = 0;
      ::waitpid(client_, &status, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (fault != "tmux did not start a session") tmux({"kill-server"});
  }
  Tmux(const Tmux&) = delete;

  int tmux(const std::vector<std::string>& args, std::string* out = nullptr) const {
    std::vector<std::string> words{"tmux", "-L", name_, "-f", "/dev/null"};
    words.insert(words.end(), args.begin(), args.end());
    auto argv = pointers(words);
    auto env = env_;
    auto envp = pointers(env);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    ::posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, "tmux", &fa, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return -1;
    }
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
      if (out) out->append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t server_pid() const {
    std::string out;
    if (tmux({"display-message", "-p", "-t", "bench", "#{pid}"}, &out) != 0) return -1;
    return static_cast<pid_t>(std::strtol(out.c_str(), nullptr, 10));
  }

  bool attach() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
    winsize size{static_cast<unsigned short>(rows_), static_cast<unsigned short>(cols_), 0, 0};
    ::ioctl(master_, TIOCSWINSZ, &size);
    std::string slave = ::ptsname(master_);
    std::vector<std::string> words{"tmux", "-L", name_, "-f", "/dev/null", "attach-session", "-t", "bench"};
    auto argv = pointers(words);
    auto env = env_;
    auto envp = pointers(env);
    client_ = ::fork();
    if (client_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::setsid();
      int s = ::open(slave.c_str(), O_RDWR);
      if (s < 0) ::_exit(126);
      ::ioctl(s, TIOCSCTTY, 0);
      ::dup2(s, 0);
      ::dup2(s, 1);
      ::dup2(s, 2);
      if (s > 2) ::close(s);
      ::execvpe("tmux", argv.data(), envp.data());
      ::_exit(127);
    }
    return client_ > 0;
  }

  bool type(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(master_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void clear() { seen.clear(); }

  // Reads the client's output until `done(seen)` holds; false when the time ran out or the
  // client's terminal closed first. Only the last `keep` bytes of the output are kept.
  bool until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit,
             std::size_t keep = 1 << 16) {
    auto end = Clock::now() + limit;
    char buf[65536];
    while (!done(seen)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      if (seen.size() > keep) seen.erase(0, seen.size() - keep / 2);
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads whatever the client has written by now and drops it.
  void drain() {
    until([](const std::string&) { return false; }, std::chrono::milliseconds(50));
    clear();
  }

 private:
  fs::path home_;
  std::string name_;
  int cols_, rows_;
  std::vector<std::string> env_;
  int master_ = -1;
  pid_t client_ = -1;
};

}  // namespace brelk::bench
