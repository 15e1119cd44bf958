#pragma once
// What the benchmarks that run the real daemon share.
//
//   Temp                         a folder under /tmp, removed with everything in it.
//   Install                      brelk-daemon (built next to this program) and this program as
//                                brelk-app, linked or copied into one folder: the daemon serves
//                                run/ui.sock only to the brelk-app next to it, so the window side
//                                of a benchmark runs from that folder.
//   start_daemon / stop_daemon   the daemon on a HOME of its own, exec to its "ready" line.
//   RunningDaemon                the daemon started on a HOME with the benchmarks' shell and
//                                its standard error in HOME/daemon-err, stopped when it goes.
//   rss_mb(pid)                  resident memory (VmRSS) in MB.
//   threads_of(pid)              the process's thread count.
//   Child                        a program started with pipes on its standard input and output,
//                                spoken to one line at a time with bounded waits.
//   Window                       a client of run/ui.sock: hello, requests and their replies,
//                                events, terminal output frames, typed input.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/measure.hpp"
#include "protocol/frame.hpp"
#include "protocol/hello.hpp"
#include "protocol/ids.hpp"
#include "protocol/json.hpp"
#include "tests/wire.hpp"

extern char** environ;

namespace brelk::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path self_exe() { return fs::read_symlink("/proc/self/exe"); }
inline fs::path data_of(const fs::path& home) { return home / ".local/share/com.quenor.brelk"; }

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Temp {
  fs::path path;
  explicit Temp(const std::string& prefix = "brelk-bench-") {
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~Temp() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  Temp(const Temp&) = delete;
};

// A hard link where it can be, a copy only across file systems.
inline bool place_program(const fs::path& from, const fs::path& to, std::error_code& ec) {
  fs::create_hard_link(from, to, ec);
  return !ec || fs::copy_file(from, to, ec);
}

struct Install {
  Temp dir{"brelk-bench-install-"};
  fs::path daemon;
  fs::path app;
  std::string fault;  // empty once both are in place

  Install() {
    fs::path built = self_exe().parent_path() / "brelk-daemon";
    daemon = dir.path / "brelk-daemon";
    app = dir.path / "brelk-app";
    std::error_code ec;
    if (dir.path.empty()) fault = "no temp folder";
    else if (!place_program(built, daemon, ec) || !place_program(self_exe(), app, ec))
      fault = "cannot place " + built.native() + " and this program: " + ec.message();
  }
};

using Env = std::vector<std::pair<std::string, std::string>>;

// The environment of this process with `set` replacing or adding variables, as entries.
inline std::vector<std::string> env_with(const Env& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = entry.starts_with("BRELK_READY_FD=");
    for (const auto& [k, v] : set) replaced = replaced || entry.starts_with(k + "=");
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : set) env.push_back(k + "=" + v);
  return env;
}

inline std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

struct Started {
  pid_t pid = -1;
  double ready = -1;  // seconds from fork to the ready line; -1 when it gave none
};

// Starts the daemon with HOME, its ready descriptor on 5 and `set`, and waits for the line (10 s
// at most). Its standard error goes to `err` when one is named.
inline Started start_daemon(const fs::path& daemon, const fs::path& home, const Env& set = {},
                            const fs::path& err = {}) {
  Env all = set;
  all.emplace_back("HOME", home.native());
  all.emplace_back("BRELK_READY_FD", "5");
  auto env = env_with(all);
  auto envp = pointers(env);
  std::vector<std::string> args{daemon.native()};
  auto argv = pointers(args);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  int err_fd = err.empty() ? -1 : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Started out;
  auto begin = Clock::now();
  out.pid = ::fork();
  if (out.pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err_fd >= 0 ? err_fd : null, 2);
    ::dup2(fds[1], 5);  // dup2 clears close-on-exec on 5
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (err_fd >= 0) ::close(err_fd);
  std::string got;
  auto end = begin + 10s;
  while (Clock::now() < end && got.find('\n') == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char c[16];
    ssize_t n = ::read(fds[0], c, sizeof c);
    if (n <= 0) break;
    got.append(c, static_cast<std::size_t>(n));
  }
  if (got == "ready\n") out.ready = std::chrono::duration<double>(Clock::now() - begin).count();
  ::close(fds[0]);
  return out;
}

// SIGTERM, then SIGKILL when it has not ended after 10 s; true when it ended by itself.
inline bool stop_daemon(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return false;
}

inline double rss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

inline long threads_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Threads:")) return std::strtol(line.c_str() + 8, nullptr, 10);
  return 0;
}

// A program on two pipes. Lines out, lines back; every read has a deadline.
class Child {
 public:
  Child(const fs::path& program, std::vector<std::string> args, const Env& set = {}) {
    args.insert(args.begin(), program.native());
    auto argv = pointers(args);
    auto env = env_with(set);
    auto envp = pointers(env);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Child() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(10ms);
      }
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Child(const Child&) = delete;

  bool send(const std::string& line) {
    std::string text = line + "\n";
    return ::write(to_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // The next line without its newline; nothing when none came within `limit` or the pipe ended.
  std::optional<std::string> line(std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      char c[4096];
      ssize_t n = ::read(from_, c, sizeof c);
      if (n <= 0) return std::nullopt;
      buffer_.append(c, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

// The window side: one connection to run/ui.sock. Output frames go to `on_output`; control
// frames that are events are kept in `events` after `on_event` has seen them.
class Window {
 public:
  std::string fault;  // set when the connection or its hello failed
  std::function<void(const term::Output&)> on_output;
  std::function<void(const json::Value&)> on_event;
  std::vector<json::Value> events;

  explicit Window(const fs::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      fault = "cannot connect to " + socket.native() + ": " + std::strerror(errno);
      return;
    }
    // A daemon that stops answering ends the benchmark instead of hanging it.
    timeval limit{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    raw_.emplace(fd_);
    buffered_.emplace(*raw_, 1 << 18);
    if (auto sent = send(Hello::current().to_frame()); !sent) {
      fault = "the hello did not go out: " + sent.error().message;
      return;
    }
    auto hello = read_frame_limited(*buffered_, kHelloLimit);
    if (!hello) fault = "no hello came back: " + hello.error().message;
    else if (hello->kind != Kind::Hello) fault = "the daemon refused the window: " + hello->body;
  }
  ~Window() {
    if (fd_ >= 0) ::close(fd_);
  }
  Window(const Window&) = delete;

  int fd() const { return fd_; }
  // Bytes already read from the socket and not yet handed out as frames.
  std::size_t buffered() const { return buffered_ ? buffered_->buffered() : 0; }

  Result<void> send(const Frame& frame) {
    FdSink sink(fd_);
    return write_frame(sink, frame);
  }

  // Reads one frame. Output and events go where they belong; a reply is returned.
  Result<std::optional<json::Value>> read_one() {
    if (!buffered_) return fail("not-connected", "the window has no connection");
    auto frame = read_frame_limited(*buffered_, kMaxBody);
    if (!frame) return std::unexpected(frame.error());
    // Every frame is read as the window app reads it; one that does not read ends the run.
    if (auto wrong = wire::fault(*frame)) return fail("wire", "the daemon sent " + *wrong);
    if (frame->kind == Kind::Output) {
      auto out = term::Output::from_body(frame->body);
      if (!out) return std::unexpected(out.error());
      if (on_output) on_output(*out);
      return std::optional<json::Value>{};
    }
    if (frame->kind != Kind::Control) return std::optional<json::Value>{};
    auto v = json::parse(frame->body);
    if (!v) return std::unexpected(v.error());
    if (v->contains("ev")) {
      if (on_event) on_event(*v);
      events.push_back(std::move(*v));
      return std::optional<json::Value>{};
    }
    return std::optional<json::Value>{std::move(*v)};
  }

  // The reply to a request, or a text that says why there is none.
  std::expected<json::Value, std::string> ask(const std::string& req,
                                              json::Value keys = json::Value::object(),
                                              std::chrono::milliseconds limit = 20s) {
    const auto id = next_++;
    keys["id"] = id;
    keys["req"] = req;
    if (auto sent = send(Frame{json::dump(keys), Kind::Control}); !sent)
      return std::unexpected(req + " did not go out: " + sent.error().message);
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      auto got = read_one();
      if (!got) return std::unexpected("no reply to " + req + ": " + got.error().message);
      if (*got && (*got)->contains("re") && (**got)["re"] == id) {
        if (!(*got)->contains("ok")) return std::unexpected(req + " failed: " + (*got)->dump());
        return (**got)["ok"];
      }
    }
    return std::unexpected("no reply to " + req + " in time");
  }

  // Reads until `done` holds (checked after each frame); false when the time ran out first or a
  // read failed.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= end) return false;
      if (!read_one()) return false;
    }
    return true;
  }

  // The first event named `name` about `terminal`, kept or still to come; it is taken out.
  std::optional<json::Value> event(const std::string& name, const std::string& terminal,
                                   std::chrono::milliseconds limit = 20s) {
    auto find = [&]() -> std::optional<json::Value> {
      for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        // "terminal" is the id, or the whole terminal record ("terminal.opened", ".changed").
        const auto& t = e.contains("terminal") ? e["terminal"] : json::Value();
        const bool about = t.is_string() ? t == terminal : t.is_object() && t.value("id", "") == terminal;
        if (e.value("ev", "") == name && about) {
          auto out = e;
          events.erase(events.begin() + static_cast<long>(i));
          return out;
        }
      }
      return std::nullopt;
    };
    std::optional<json::Value> found;
    pump_until([&] { return (found = find()).has_value(); }, limit);
    return found;
  }

  bool type(const TerminalId& terminal, std::string_view text) {
    for (auto& f : term::input_frames(terminal, text))
      if (!send(f)) return false;
    return true;
  }

 private:
  int fd_ = -1;
  std::uint64_t next_ = 1;
  std::optional<FdSource> raw_;
  // Reads go through a large buffer: output frames come back to back.
  std::optional<BufferedSource> buffered_;
};

// The shell the daemon starts in the benchmarks' terminals.
inline std::string bench_shell() { return fs::exists("/bin/bash") ? "/bin/bash" : "/bin/sh"; }

// `fault` says why the daemon gave no ready line (what it wrote to standard error); `pid` is then
// -1.
struct RunningDaemon {
  pid_t pid = -1;
  std::string fault;
  RunningDaemon(const fs::path& daemon, const fs::path& home) {
    auto started = start_daemon(daemon, home, {{"SHELL", bench_shell()}}, home / "daemon-err");
    if (started.ready >= 0) {
      pid = started.pid;
      return;
    }
    if (started.pid > 0) stop_daemon(started.pid);
    fault = "the daemon gave no ready line: " + slurp(home / "daemon-err");
  }
  ~RunningDaemon() {
    if (pid > 0) stop_daemon(pid);
  }
  RunningDaemon(const RunningDaemon&) = delete;
};

}  // namespace brelk::bench
