// Terminals: bytes per second from a program writing 200 MiB into a terminal, against the
// same program writing into a bare pseudo-terminal read by a plain loop, and against tmux.
//
// Two paths are measured beside the bare one, all three alternating round by round:
//   engine   the terminal engine alone: terminal::pty::spawn starts the writer, and a drain loop
//            reads the master 65,536 bytes at a time and appends every piece to
//            terminal::Scrollback segments at its stream position.
//   daemon   the whole way through a running brelk-daemon: a window (a copy of this program
//            started as brelk-app, since the daemon serves run/ui.sock only to that) opens a
//            terminal, attaches to it, waits for the shell to answer, then types the writer's
//            command; the time runs from that input to the output frame holding the writer's last
//            byte. Every output frame must come in order and hold the expected bytes; a "skip"
//            (the window lagged) fails the run.
//   tmux     the reference users have today: the same writer in a tmux session with one
//            attached client (`tmux -L bench -f /dev/null`, 80 x 24 like a new terminal here),
//            the client's output read from its own pseudo-terminal; the time runs from the typed
//            command to the client showing the line echoed after the writer's last byte.
//
// Then keystroke echo: one byte typed into a raw-mode program that writes it back, to that byte
// shown by the window (or by the tmux client), one keystroke each in turn. And resident memory:
// the daemon with 20 idle shells against a tmux server with 20 windows, measured first, on a
// fresh daemon; the target holds what the shells add to the daemon to at most the tmux server's
// whole size.
//
// The output rounds run with every process of every path on one processor: the bench and its
// writers, the daemon and the shells it starts, the window, the tmux server, its shell and its
// client. Spread over the machine's processors, the same bare loop ran anywhere from 54 to 131
// MiB/s from one round to the next, by where the scheduler put the writer, the reader and the
// kernel's own pseudo-terminal work; on one processor each path's rate is what it costs per byte.
// The keystroke figures run on all processors again.
//
// The writer is this program, started with "--write N": N bytes of 64-byte lines, line k made of
// 63 copies of 'a' + k % 26 and a newline. The terminal turns each newline into "\r\n", so the
// stream holds 65 bytes per line; after each run the segments on disk must hold exactly the end
// of that stream.
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/daemon_run.hpp"
#include "bench/echo_program.hpp"
#include "bench/measure.hpp"
#include "bench/tmux_side.hpp"
#include "terminal/pty.hpp"
#include "terminal/scrollback.hpp"

namespace brelk::bench {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kBytes = 200ull << 20;
constexpr std::size_t kRead = 65'536;

int write_lines(std::uint64_t total) {
  std::string block;
  std::uint64_t line = 0;
  std::uint64_t left = total;
  while (left > 0) {
    block.clear();
    while (block.size() < kRead && block.size() < left) {
      block.append(63, static_cast<char>('a' + line % 26));
      block.push_back('\n');
      ++line;
    }
    std::size_t n = std::min<std::uint64_t>(block.size(), left);
    const char* p = block.data();
    while (n > 0) {
      ssize_t w = ::write(1, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return 1;
      p += w;
      n -= static_cast<std::size_t>(w);
      left -= static_cast<std::uint64_t>(w);
    }
  }
  return 0;
}

// Every thread of `roots` and of all their descendants on the processors of `set`; threads and
// children started later take their parent's. Gives the processes reached.
int confine(const std::vector<pid_t>& roots, const cpu_set_t& set) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().native();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // pid (comm) state ppid ...: the name may hold spaces and parentheses, so read after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (rest >> state >> parent) children[parent].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> todo = roots;
  int reached = 0;
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    if (pid <= 0) continue;
    ++reached;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
      ::sched_setaffinity(static_cast<pid_t>(std::stol(t.path().filename().native())), sizeof set, &set);
    if (auto it = children.find(pid); it != children.end()) todo.insert(todo.end(), it->second.begin(), it->second.end());
  }
  return reached;
}

// The byte at a stream position of the writer's output after the terminal's "\r\n".
char expected_at(std::uint64_t position) {
  std::uint64_t line = position / 65, at = position % 65;
  if (at < 63) return static_cast<char>('a' + line % 26);
  return at == 63 ? '\r' : '\n';
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

std::string self() { return fs::read_symlink("/proc/self/exe").native(); }

// Reads until the slave side is closed everywhere; gives the bytes read.
template <class Piece>
std::uint64_t drain(int master, Piece&& piece) {
  std::vector<char> buf(kRead);
  std::uint64_t got = 0;
  for (;;) {
    ssize_t n = ::read(master, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the writer is gone
    piece(std::string_view(buf.data(), static_cast<std::size_t>(n)), got);
    got += static_cast<std::uint64_t>(n);
  }
  return got;
}

// The reference: a bare pseudo-terminal, the writer on its slave side, a plain read loop.
std::uint64_t bare() {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 0;
  std::string slave = ::ptsname(master);
  std::string exe = self(), flag = "--write", count = std::to_string(kBytes);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int s = ::open(slave.c_str(), O_RDWR);
    if (s < 0) ::_exit(126);
    ::dup2(s, 0);
    ::dup2(s, 1);
    ::dup2(s, 2);
    if (s > 2) ::close(s);
    char* argv[] = {exe.data(), flag.data(), count.data(), nullptr};
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  std::uint64_t got = drain(master, [](std::string_view, std::uint64_t) {});
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got;
}

struct Engine {
  std::uint64_t got = 0;
  bool appended = true;
  std::string fault;
};

Engine engine(const fs::path& folder, const std::string& id) {
  Engine out;
  terminal::pty::ShellSpec spec;
  spec.shell = self();
  spec.args = {spec.shell.native(), "--write", std::to_string(kBytes)};
  spec.cwd = folder;
  spec.env = {{"PATH", "/usr/bin:/bin"}};
  auto spawned = terminal::pty::spawn(spec);
  if (!spawned) {
    out.fault = spawned.error().message;
    return out;
  }
  terminal::Scrollback scrollback(folder, id, terminal::Fault{});
  out.got = drain(spawned->master_fd(), [&](std::string_view piece, std::uint64_t position) {
    if (!scrollback.append(position, piece)) out.appended = false;
  });
  spawned->child.wait();
  if (!out.appended) out.fault = "a scrollback append failed";
  if (out.fault.empty() && scrollback.end() != out.got) out.fault = "the scrollback ends early";
  // The kept segments must hold exactly the end of the stream.
  std::uint64_t next = 0;
  for (const auto& seg : scrollback.segments()) {
    std::ifstream in(seg.path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string body = s.str();
    if (body.size() != terminal::kHeaderSize + seg.length || body.compare(0, 4, "BRSB") != 0 ||
        (next && seg.start != next)) {
      out.fault = "segment " + seg.path.native() + " is not whole";
      break;
    }
    for (std::uint64_t i = 0; i < seg.length && out.fault.empty(); ++i)
      if (body[terminal::kHeaderSize + i] != expected_at(seg.start + i))
        out.fault = "segment " + seg.path.native() + " differs at stream position " +
                    std::to_string(seg.start + i);
    next = seg.end();
  }
  if (out.fault.empty() && scrollback.segments().empty()) out.fault = "no segment was kept";
  scrollback.delete_all();
  return out;
}


// The writer's stream from its first byte on, compared a piece at a time against one period of
// its 26 lines.
class Expected {
 public:
  Expected() {
    for (std::uint64_t i = 0; i < kPeriod + kRead; ++i) pattern_.push_back(expected_at(i));
  }
  // True when `piece`, which starts `from` bytes into the writer's stream, is what it wrote.
  bool matches(std::uint64_t from, std::string_view piece) const {
    while (!piece.empty()) {
      std::size_t n = std::min(piece.size(), kRead);
      if (std::memcmp(piece.data(), pattern_.data() + from % kPeriod, n) != 0) return false;
      piece.remove_prefix(n);
      from += n;
    }
    return true;
  }

 private:
  static constexpr std::uint64_t kPeriod = 26 * 65;
  std::string pattern_;
};

// The segments of one terminal in the daemon's scrollback folder must be whole and contiguous,
// end at or after the writer's last byte, keep at least a segment's worth (or everything), and
// hold the writer's bytes where they overlap its output [start, end).
std::string check_segments(const fs::path& folder, const std::string& id, std::uint64_t start,
                           std::uint64_t end, const Expected& expected) {
  std::vector<std::string> notes;
  auto files = terminal::segment_files(folder, id, notes);
  if (!notes.empty()) return "the scrollback folder does not list: " + notes.front();
  if (files.empty()) return "terminal " + id + " has no segment on disk";
  std::sort(files.begin(), files.end());
  std::optional<std::uint64_t> first, next;
  for (const auto& [number, path] : files) {
    std::string body = slurp(path);
    if (body.size() < terminal::kHeaderSize || body.compare(0, 4, "BRSB") != 0)
      return "segment " + path.native() + " has no header";
    std::uint64_t at = 0;
    for (int i = 8; i < 16; ++i) at = at << 8 | static_cast<unsigned char>(body[i]);
    std::uint64_t length = body.size() - terminal::kHeaderSize;
    if (next && at != *next)
      return "segment " + path.native() + " starts at " + std::to_string(at) + ", not at " +
             std::to_string(*next);
    if (!first) first = at;
    next = at + length;
    std::uint64_t from = std::max(at, start), to = std::min(at + length, end);
    if (from < to &&
        !expected.matches(from - start, std::string_view(body).substr(
                                             terminal::kHeaderSize + (from - at), to - from)))
      return "segment " + path.native() + " differs from the writer's output";
  }
  if (*next < end)
    return "the scrollback ends at " + std::to_string(*next) + ", before the writer's last byte " +
           std::to_string(end);
  if (end - std::min(*first, end) < std::min<std::uint64_t>(terminal::kSegmentCapacity, end))
    return "the scrollback keeps only from " + std::to_string(*first);
  return "";
}

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One terminal's output as the window reads it.
struct Reading {
  std::string id;
  std::optional<std::uint64_t> at;     // the next offset expected
  std::string head;                    // output not yet known to be the writer's
  bool writing = false;                // the writer's command was typed
  std::optional<std::uint64_t> start;  // stream position of the writer's first byte
  std::uint64_t end = 0;
  bool done = false;
  Clock::time_point last;
  std::string fault;
};

// One round in the window: open a terminal, attach, wait for the shell, type the writer's
// command, read every output frame up to the writer's last byte, check the scrollback on disk,
// close the terminal. Gives the seconds from the typed command to the last byte, or a fault.
std::expected<double, std::string> window_round(Window& w, const json::Value& project,
                                                const json::Value& folder, const fs::path& data,
                                                const Expected& expected) {
  json::Value keys = json::Value::object();
  keys["project"] = project;
  keys["folder"] = folder;
  auto opened = w.ask("terminal.open", keys);
  if (!opened) return std::unexpected(opened.error());
  Reading r;
  r.id = (*opened)["id"];
  auto tid = TerminalId::from_str(r.id);
  if (!tid) return std::unexpected("terminal.open gave no terminal id: " + opened->dump());
  if (!w.event("terminal.opened", r.id)) return std::unexpected("no terminal.opened event");

  const std::uint64_t expect = kBytes / 64 * 65;
  const std::string first_line = std::string(63, 'a') + "\r\n";
  auto check = [&](std::string_view piece, std::uint64_t position) {
    std::uint64_t from = std::max(position, *r.start);
    std::uint64_t to = std::min(position + piece.size(), r.end);
    if (from < to && !expected.matches(from - *r.start, piece.substr(from - position, to - from)))
      r.fault = "an output frame differs from the writer's output near " + std::to_string(from);
    if (position + piece.size() >= r.end) {
      r.done = true;
      r.last = Clock::now();
    }
  };
  // Events are read through their records (the wire check has already passed them).
  w.on_event = [&](const json::Value& v) {
    auto e = control::Event::from_value(v);
    if (!e) return;
    if (const auto* s = std::get_if<control::ev::StreamStart>(&e->value)) {
      if (s->terminal.text() == r.id) r.at = s->offset;
    } else if (const auto* k = std::get_if<control::ev::Skip>(&e->value)) {
      if (k->terminal.text() == r.id)
        r.fault = "the window lagged: output skipped at offset " + std::to_string(k->offset);
    }
  };
  w.on_output = [&](const term::Output& o) {
    if (o.terminal.text() != r.id || !r.fault.empty() || r.done) return;
    if (!r.at) {
      r.fault = "output before the stream start";
      return;
    }
    if (o.offset != *r.at) {
      r.fault = "output at " + std::to_string(o.offset) + " where " + std::to_string(*r.at) +
                " was next";
      return;
    }
    *r.at += o.data.size();
    if (r.start) return check(o.data, o.offset);
    r.head += o.data;
    if (!r.writing) return;
    if (auto pos = r.head.find(first_line); pos != std::string::npos) {
      r.start = *r.at - (r.head.size() - pos);
      r.end = *r.start + expect;
      check(std::string_view(r.head).substr(pos), *r.start);
      r.head.clear();
    } else if (r.head.size() > (1u << 20)) {
      r.fault = "1 MiB of output came before the writer's first line";
    }
  };
  auto stop = [&] { return r.done || !r.fault.empty(); };

  json::Value on = json::Value::object();
  on["terminal"] = r.id;
  on["offset"] = nullptr;
  if (auto a = w.ask("terminal.attach", on); !a) return std::unexpected(a.error());
  // The shell answers first, so that its start is not timed.
  w.type(*tid, "echo re''ady\n");
  if (!w.pump_until([&] { return r.head.find("ready\r\n") != std::string::npos || stop(); }, 20s))
    return std::unexpected("the shell did not answer: " + r.head);
  r.head.clear();
  r.writing = true;
  auto typed = Clock::now();
  w.type(*tid, quoted(self()) + " --write " + std::to_string(kBytes) + "\n");
  if (!w.pump_until(stop, 300s)) return std::unexpected("the writer's output did not all come");
  if (!r.fault.empty()) return std::unexpected(r.fault);
  double took = std::chrono::duration<double>(r.last - typed).count();

  std::string disk = check_segments(data / "scrollback", r.id, *r.start, r.end, expected);
  if (!disk.empty()) return std::unexpected(disk);

  w.on_output = nullptr;
  w.on_event = nullptr;
  json::Value closing = json::Value::object();
  closing["terminal"] = r.id;
  closing["confirm"] = true;
  if (auto c = w.ask("terminal.close", closing); !c) return std::unexpected(c.error());
  if (!w.event("terminal.closed", r.id)) return std::unexpected("no terminal.closed event");
  return took;
}


// Terminals the window opened for the memory and keystroke figures, with what each has shown
// since it was last cleared.
struct Shells {
  Window& w;
  json::Value project, folder;
  std::map<std::string, std::string> shown;
  std::vector<std::string> ids;

  Shells(Window& window, json::Value p, json::Value f) : w(window), project(std::move(p)), folder(std::move(f)) {
    w.on_event = nullptr;
    w.on_output = [this](const term::Output& o) {
      auto it = shown.find(o.terminal.text());
      if (it == shown.end()) return;
      if (it->second.size() > (1u << 16)) it->second.erase(0, it->second.size() - (1u << 15));
      it->second += o.data;
    };
  }
  ~Shells() { w.on_output = nullptr; }

  bool wait_for(const std::string& id, std::string_view text, std::chrono::milliseconds limit = 20s) {
    return w.pump_until([&] { return shown[id].find(text) != std::string::npos; }, limit);
  }

  // Opens a terminal, attaches, and waits for its shell to answer a command.
  std::expected<std::string, std::string> open() {
    json::Value keys = json::Value::object();
    keys["project"] = project;
    keys["folder"] = folder;
    auto opened = w.ask("terminal.open", keys);
    if (!opened) return std::unexpected(opened.error());
    std::string id = (*opened)["id"];
    if (!w.event("terminal.opened", id)) return std::unexpected("no terminal.opened event");
    shown[id];
    ids.push_back(id);
    json::Value on = json::Value::object();
    on["terminal"] = id;
    on["offset"] = nullptr;
    if (auto a = w.ask("terminal.attach", on); !a) return std::unexpected(a.error());
    if (!type(id, "echo re''ady\n") || !wait_for(id, "ready\r\n"))
      return std::unexpected("the shell did not answer: " + shown[id]);
    return id;
  }

  bool type(const std::string& id, std::string_view text) {
    auto tid = TerminalId::from_str(id);
    return tid && w.type(*tid, text);
  }

  std::string close_all() {
    for (const auto& id : ids) {
      json::Value closing = json::Value::object();
      closing["terminal"] = id;
      closing["confirm"] = true;
      if (auto c = w.ask("terminal.close", closing); !c) return c.error();
      if (!w.event("terminal.closed", id)) return "no terminal.closed event";
      shown.erase(id);
    }
    ids.clear();
    return "";
  }
};

// The window: brelk-app --window <ui.sock> <project folder> <data folder>. Says "ready" once its
// project is open, then answers each "round" line with "ok <seconds>" or "fault <text>".
int window_main(const fs::path& socket, const fs::path& project_folder, const fs::path& data) {
  ::signal(SIGPIPE, SIG_IGN);
  auto say = [](const std::string& line) {
    std::cout << line << std::endl;
  };
  Window w(socket);
  if (!w.fault.empty()) {
    say("fault " + w.fault);
    return 1;
  }
  json::Value keys = json::Value::object();
  keys["path"] = project_folder.native();
  auto opened = w.ask("project.open", keys);
  if (!opened) {
    say("fault " + opened.error());
    return 1;
  }
  json::Value project = (*opened)["opened"]["id"];
  json::Value folder = (*opened)["opened"]["folders"][0]["id"];
  Expected expected;
  say("ready");
  std::optional<Shells> shells;
  std::string echo;  // the terminal running the echo program
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "round") {
      auto took = window_round(w, project, folder, data, expected);
      say(took ? "ok " + std::to_string(*took) : "fault " + took.error());
    } else if (line.starts_with("shells ")) {
      // N idle shells, each having answered one command.
      shells.emplace(w, project, folder);
      std::string fault;
      for (int i = std::atoi(line.c_str() + 7); i > 0 && fault.empty(); --i)
        if (auto id = shells->open(); !id) fault = id.error();
      say(fault.empty() ? "ok" : "fault " + fault);
    } else if (line == "echo-open") {
      shells.emplace(w, project, folder);
      auto id = shells->open();
      if (!id) {
        say("fault " + id.error());
        continue;
      }
      echo = *id;
      shells->shown[echo].clear();
      shells->type(echo, quoted(self()) + " --echo\n");
      say(shells->wait_for(echo, "echo-on\r\n") ? "ok" : "fault the echo program did not start");
    } else if (line == "key") {
      // One keystroke, timed from the input frame to the output frame holding its echo.
      shells->shown[echo].clear();
      auto begin = Clock::now();
      shells->type(echo, "x");
      bool back = shells->wait_for(echo, "x", 5s);
      double took = std::chrono::duration<double>(Clock::now() - begin).count();
      say(back ? "ok " + std::to_string(took) : "fault no echo of a keystroke");
    } else if (line == "close") {
      if (!echo.empty()) shells->type(echo, "\x04");
      echo.clear();
      std::string fault = shells ? shells->close_all() : "";
      shells.reset();
      say(fault.empty() ? "ok" : "fault " + fault);
    } else {
      break;
    }
  }
  return 0;
}

}  // namespace
}  // namespace brelk::bench

int main(int argc, char** argv) {
  using namespace brelk::bench;
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0)
    return write_lines(std::strtoull(argv[2], nullptr, 10));
  if (argc == 5 && std::strcmp(argv[1], "--window") == 0) return window_main(argv[2], argv[3], argv[4]);
  if (argc == 2 && std::strcmp(argv[1], "--echo") == 0) return echo_main();
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int keys = argc > 2 ? std::atoi(argv[2]) : 1000;
  Temp clean("brelk-bench-pty-");
  if (clean.path.empty()) return 1;
  const std::string id = "0123456789abcdef0123456789abcdef";
  const double mib = static_cast<double>(kBytes) / (1 << 20);
  const std::uint64_t expect = kBytes / 64 * 65;
  auto failed = [](const std::string& fault) {
    std::fprintf(stderr, "terminal output: %s\n", fault.c_str());
    return 1;
  };

  // The daemon, its project folder and the window that attaches.
  Install install;
  if (!install.fault.empty()) return failed(install.fault);
  Temp home("brelk-bench-home-");
  fs::create_directories(home.path / "proj");
  RunningDaemon daemon(install.daemon, home.path);
  if (!daemon.fault.empty()) return failed(daemon.fault);
  const fs::path data = data_of(home.path);
  Child window(install.app, {"--window", (data / "run/ui.sock").native(),
                             (home.path / "proj").native(), data.native()});
  if (auto said = window.line(30s); said != "ready")
    return failed("the window did not start: " + said.value_or("(nothing)") + "\ndaemon log:\n" +
                  slurp(data / "logs/daemon.log"));

  auto ask = [&](const std::string& line, std::chrono::seconds limit = 120s) -> std::optional<std::string> {
    if (!window.send(line)) return std::nullopt;
    auto said = window.line(limit);
    if (!said || !said->starts_with("ok")) {
      std::fprintf(stderr, "terminal output: the window on \"%s\": %s\ndaemon log:\n%s\n", line.c_str(),
                   said.value_or("no answer").c_str(), slurp(data / "logs/daemon.log").c_str());
      return std::nullopt;
    }
    return said->size() > 3 ? said->substr(3) : "";
  };
  const fs::path tmux_home = home.path / "tmux";
  const bool have_tmux = std::system("command -v tmux >/dev/null 2>&1") == 0;
  if (!have_tmux) std::printf("tmux is not installed: no tmux reference\n");

  // Resident memory with 20 idle shells, each having answered one command: the daemon (its
  // window attached to all 20) against a tmux server with 20 windows. Measured first, on a fresh
  // daemon, since the output rounds grow its heap.
  // Settled as the shells will be: the start's last steps run for a moment after its window opened.
  std::this_thread::sleep_for(500ms);
  const double idle_mb = rss_mb(daemon.pid);
  const long idle_threads = threads_of(daemon.pid);
  if (!ask("shells 20")) return 1;
  std::this_thread::sleep_for(500ms);
  const double shells_mb = rss_mb(daemon.pid);
  const long shells_threads = threads_of(daemon.pid);
  if (!ask("close")) return 1;
  double tmux_mb = 0;
  if (have_tmux) {
    Tmux mem(tmux_home / "mem", "benchmem", 80, 24);
    if (!mem.fault.empty()) return failed(mem.fault);
    for (int i = 1; i < 20; ++i)
      if (mem.tmux({"new-window", "-t", "bench"}) != 0) return failed("tmux did not open a window");
    for (int i = 0; i < 20; ++i) {
      const std::string pane = "bench:" + std::to_string(i);
      mem.tmux({"send-keys", "-t", pane, "echo re''ady", "Enter"});
      std::string screen;
      for (int k = 0; k < 400 && screen.find("\nready") == std::string::npos; ++k) {
        std::this_thread::sleep_for(25ms);
        screen.clear();
        mem.tmux({"capture-pane", "-p", "-t", pane}, &screen);
      }
      if (screen.find("\nready") == std::string::npos) return failed("a tmux shell did not answer: " + screen);
    }
    std::this_thread::sleep_for(500ms);
    tmux_mb = rss_mb(mem.server_pid());
  }

  // The tmux that the output and keystroke figures go through: one session, one attached client.
  std::optional<Tmux> tmux;
  if (have_tmux) {
    tmux.emplace(tmux_home / "run", "bench", 80, 24);
    if (!tmux->fault.empty()) return failed(tmux->fault);
    if (!tmux->attach()) return failed("no tmux client");
    tmux->type("echo re''ady\r");
    if (!tmux->until([](const std::string& s) { return s.find("ready") != std::string::npos; }, 20s))
      return failed("the shell in tmux did not answer: " + tmux->seen);
    tmux->drain();
  }
  // One round through tmux: from the typed command to the client's output showing the line
  // printed after the writer's last byte.
  auto tmux_round = [&]() -> double {
    tmux->drain();
    auto begin = Clock::now();
    tmux->type(quoted(self()) + " --write " + std::to_string(kBytes) + "; echo DO''NE\r");
    if (!tmux->until([](const std::string& s) { return s.find("DONE") != std::string::npos; }, 600s)) return -1;
    return std::chrono::duration<double>(Clock::now() - begin).count();
  };

  // 0 rounds skips the output figures (the keystroke and memory ones alone).
  if (rounds > 0)
    std::printf("terminal output (200 MiB written; median of %d rounds each, alternating)\n", rounds);
  std::vector<double> engine_s, daemon_s, bare_s, tmux_s;
  cpu_set_t everywhere;
  CPU_ZERO(&everywhere);
  if (::sched_getaffinity(0, sizeof everywhere, &everywhere) != 0) return failed("the bench's processors cannot be read");
  std::vector<pid_t> everyone = {::getpid(), daemon.pid};
  if (tmux) everyone.push_back(tmux->server_pid());
  if (rounds > 0) {
    int last = CPU_SETSIZE - 1;
    while (last > 0 && !CPU_ISSET(last, &everywhere)) --last;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    const int reached = confine(everyone, one);
    note(fmt::format("the output rounds run on processor {}: {} processes", last, reached));
  }
  for (int i = 0; i < rounds; ++i) {
    std::string fault;
    engine_s.push_back(seconds([&] {
      auto e = engine(clean.path, id);
      if (!e.fault.empty()) fault = e.fault;
      else if (e.got != expect) fault = "the engine read " + std::to_string(e.got) + " bytes";
    }));
    if (!fault.empty()) return failed(fault);

    if (!window.send("round")) return failed("the window is gone");
    auto said = window.line(600s);
    if (!said || !said->starts_with("ok "))
      return failed("through the daemon: " + said.value_or("the window gave no answer") +
                    "\ndaemon log:\n" + slurp(data / "logs/daemon.log"));
    daemon_s.push_back(std::strtod(said->c_str() + 3, nullptr));

    if (tmux) {
      const double through_tmux = tmux_round();
      if (through_tmux < 0) return failed("the tmux client did not show the end of the output");
      tmux_s.push_back(through_tmux);
    }

    bare_s.push_back(seconds([&] {
      auto got = bare();
      if (got != expect) fault = "the bare loop read " + std::to_string(got) + " bytes";
    }));
    if (!fault.empty()) return failed(fault);
  }
  if (rounds > 0) {
    note("scrollback on disk complete on both paths: the kept segments hold the stream's last "
         "bytes exactly");
    const double bare_rate = mib / median(bare_s);
    figure("engine path (pty, drain, scrollback)", mib / median(engine_s), bare_rate, "MiB/s", 0.8,
           true, "bare pty ");
    figure("through the daemon (to one attached window)", mib / median(daemon_s), bare_rate,
           "MiB/s", 0.8, true, "bare pty ");
  }
  if (rounds > 0) confine(everyone, everywhere);
  if (tmux && rounds > 0)
    figure("through the daemon against tmux (one client)", mib / median(daemon_s), mib / median(tmux_s), "MiB/s",
           1.5, true, "tmux     ");

  // Keystroke echo: one byte typed to its echo shown, alternating one keystroke each.
  if (!ask("echo-open")) return 1;
  if (tmux) {
    tmux->type(quoted(self()) + " --echo\r");
    if (!tmux->until([](const std::string& s) { return s.find("echo-on") != std::string::npos; }, 20s))
      return failed("the echo program did not start in tmux");
  }
  std::vector<double> key_ours, key_tmux;
  for (int i = 0; i < keys; ++i) {
    auto said = ask("key");
    if (!said) return 1;
    key_ours.push_back(std::strtod(said->c_str(), nullptr));
    if (!tmux) continue;
    tmux->clear();
    auto begin = Clock::now();
    tmux->type("x");
    if (!tmux->until([](const std::string& s) { return s.find('x') != std::string::npos; }, 5s))
      return failed("no echo of a keystroke through tmux");
    key_tmux.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
  }
  if (tmux) tmux->type("\x04");
  if (!ask("close")) return 1;
  std::printf("keystroke echo (%d keystrokes each, alternating)\n", keys);
  if (tmux) {
    figure("keystroke echo, median", median(key_ours) * 1e3, median(key_tmux) * 1e3, "ms", 1.0, false, "tmux     ");
    figure("keystroke echo, p99", percentile(key_ours, 0.99) * 1e3, percentile(key_tmux, 0.99) * 1e3, "ms", 1.0,
           false, "tmux     ");
  } else {
    note("keystroke echo: median " + std::to_string(median(key_ours) * 1e3) + " ms, p99 " +
         std::to_string(percentile(key_ours, 0.99) * 1e3) + " ms");
  }

  std::printf("resident memory with 20 idle shells\n");
  note(fmt::format("the daemon alone before the shells: {:.2f} MB, {} threads; with them {:.2f} MB, {} threads",
                   idle_mb, idle_threads, shells_mb, shells_threads));
  if (have_tmux) {
    // What the shells cost the daemon, against all that the tmux server holds for the same 20.
    figure("daemon's growth for 20 idle shells", shells_mb - idle_mb, tmux_mb, "MB", 1.0, false, "tmux     ");
    shown("daemon against the tmux server (20 windows)", shells_mb, tmux_mb, "MB", "tmux     ");
  } else {
    note(fmt::format("the daemon's growth for the shells: {:.2f} MB", shells_mb - idle_mb));
  }
  // A missed target is printed, not an error of the run.
  return 0;
}
