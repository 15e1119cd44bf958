/*
 * Finds out which program is in front in a terminal and keeps the title state that follows from
 * it. The kernel's foreground group leads to a process, whose path and first two arguments Reader
 * turns into a Foreground, or into nothing when only a shell is in front. Pace tells when such a
 * reading is due and must be told when it is done. Title takes readings and prompt marks as events
 * and joins them: the typed command line is shown only when it fits the program seen in front. A
 * harness lookup then maps the same names to a key.
 */
#include "terminal/foreground.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "protocol/text.hpp"
#include "terminal/fd.hpp"
#include "terminal/utf8.hpp"

namespace brelk::terminal {

namespace {

// Gives the whole text when there is no slash and an empty view when the text ends in one:
// "/usr/bin/vim" gives "vim", "src/" gives "". Callers check for the empty case. The view points
// into the argument, which must outlive it.
std::string_view last_slash_part(std::string_view s) {
  auto k = s.rfind('/');
  return k == std::string_view::npos ? s : s.substr(k + 1);
}

// Plain comparisons do not depend on the locale and accept negative char values, which bytes of
// UTF-8 text can be and which std::isspace does not allow.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(std::string_view s) {
  std::size_t lo = 0, hi = s.size();
  while (lo < hi && is_space(s[lo])) ++lo;
  while (hi > lo && is_space(s[hi - 1])) --hi;
  return std::string(s.substr(lo, hi - lo));
}

// Tells a shell assignment in front of a command from the command itself. "A=1" and "_x=" count;
// "=x", "1A=2" and "./a=b" do not, because the part before the first "=" must be a valid variable
// name.
bool is_assignment(std::string_view word) {
  auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  auto name = word.substr(0, eq);
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name[0])) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// Reads until end of file, since files under /proc do not report a useful size beforehand. A
// failed open or read gives none, while an empty file gives an empty string. The last read can
// pass `max` by part of a buffer, so the result is cut afterwards.
std::optional<std::string> read_small(const std::string& path, std::size_t max) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string out;
  char buf[4096];
  while (out.size() < max) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (out.size() > max) out.resize(max);
  return out;
}

}  // namespace

// Zero and negative results both count as no group: the call gives -1 on failure, and no usable
// group id is 0.
std::optional<pid_t> ProcLeader::group(int master_fd) {
  pid_t g = ::tcgetpgrp(master_fd);
  if (g > 0) return g;
  return std::nullopt;
}

// The process can exit at any moment, so the path and the arguments are read independently and
// each field stays unset when its source gives nothing.
LeaderRead ProcLeader::leader(pid_t group) {
  LeaderRead out;
  const std::string base = "/proc/" + std::to_string(group);
  char buf[4097];
  ssize_t n = ::readlink((base + "/exe").c_str(), buf, 4096);
  if (n > 0) {
    // readlink does not end its result with a zero byte, so the length has to come from `n`.
    std::string path(buf, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    // Linux adds this suffix when the running file has been removed or replaced, as in a package
    // upgrade. Without the cut, "vim (deleted)" would be taken for the program's name.
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    out.path = std::move(path);
  }
  // The argument list; a zombie or a process of another user gives nothing.
  if (auto cmdline = read_small(base + "/cmdline", 65536); cmdline && !cmdline->empty()) {
    std::string_view rest(*cmdline);
    // Arguments are separated by zero bytes: "vim\0a.c\0" fills argv0 with "vim" and argv1 with
    // "a.c". With "vim\0" nothing is left after the first, so argv1 stays unset, which differs
    // from an argument that is present but empty.
    std::array<std::optional<std::string>*, 2> slots{&out.argv0, &out.argv1};
    for (auto* slot : slots) {
      if (rest.empty()) break;
      auto nul = rest.find('\0');
      *slot = std::string(rest.substr(0, nul));
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
  }
  return out;
}

namespace foreground {

std::optional<std::string> last_part(std::string_view text) {
  auto part = last_slash_part(text);
  if (part.empty()) return std::nullopt;
  return std::string(part);
}

// Returns none when the shell's own group is in front and forgets the last group, so a group id
// that comes back later is read afresh. While one group stays in front, its remembered reading is
// returned without touching /proc again.
std::optional<Foreground> Reader::read(Leader& leader, int master_fd, pid_t shell_pid) {
  auto g = leader.group(master_fd);
  if (!g || *g == shell_pid) {
    group_.reset();
    remembered_.reset();
    return std::nullopt;
  }
  if (group_ == g && remembered_) return *remembered_;
  LeaderRead read = leader.leader(*g);
  std::optional<Foreground> result;

  // The shell itself in front (a subshell, a login shell): no program.
  std::optional<std::string> candidate;
  // argv0 is preferred because it shows how the program was called; the executable's file name is
  // used only when argv0 is missing or empty.
  if (read.argv0 && !read.argv0->empty()) {
    candidate = std::string(last_slash_part(*read.argv0));
  } else if (read.path) {
    auto file = last_slash_part(*read.path);
    if (text::valid_utf8(file)) candidate = std::string(file);
  }
  bool bare_shell = false;
  if (candidate) {
    std::string_view c = *candidate;
    while (c.starts_with('-')) c.remove_prefix(1);
    static constexpr std::string_view kShells[] = {"bash", "fish", "dash", "zsh", "ksh", "sh", "nu"};
    bool is_shell = std::find(std::begin(kShells), std::end(kShells), c) != std::end(kShells);
    // A shell running a script counts as a program: "bash build.sh" is reported, while "-bash" or
    // "bash -l" is a bare shell. If neither name could be read there is no candidate, and the
    // result is a Foreground that may have nothing but its group.
    bool no_script = !read.argv1 || read.argv1->empty() || read.argv1->starts_with('-');
    bare_shell = is_shell && no_script;
  }
  if (!bare_shell) {
    Foreground fg;
    std::optional<std::string> exe_file;
    if (read.path) {
      auto file = last_slash_part(*read.path);
      if (!file.empty()) exe_file = text::lossy_utf8(file);
    }
    if (read.argv0) {
      std::string a0 = text::lossy_utf8(*read.argv0);
      std::string_view first = a0;
      // Some programs write a status text over argv0, so a relative one is cut at its first blank:
      // "nginx: master process" gives "nginx:". An absolute path is left whole because its folders
      // may hold blanks, as in "/opt/My App/run".
      if (!first.starts_with('/')) first = first.substr(0, first.find(' '));
      auto part = last_slash_part(first);
      if (!part.empty()) fg.name = std::string(part);
    }
    if (!fg.name && exe_file) fg.name = exe_file;
    if (fg.name) fg.name = std::string(utf8::cut(*fg.name, 255));
    if (read.argv1) {
      std::string a1 = text::lossy_utf8(*read.argv1);
      fg.argument = last_part(utf8::cut(a1, 1024));
    }
    fg.executable = exe_file;
    fg.group = *g;
    result = std::move(fg);
  }
  group_ = g;
  // A group led by what still reads as a bare shell may be a child the shell forked and has not
  // yet exec'd: read it again next time instead of keeping "no program" for the group's life.
  if (bare_shell) {
    remembered_.reset();
  } else {
    remembered_ = result;
  }
  return result;
}

// Moments less than 10 ms apart become one, and the earlier is kept: with 100 ms stored, asking
// for 105 changes nothing and asking for 95 moves it to 95. When eight are already stored, the
// earliest is dropped to make room, so the list stays bounded.
void Pace::ask(Clock::time_point t) {
  for (auto& a : asks_) {
    auto gap = a > t ? a - t : t - a;
    if (gap < std::chrono::milliseconds(10)) {
      a = std::min(a, t);
      return;
    }
  }
  if (asks_.size() >= kMaxAsks) {
    std::sort(asks_.begin(), asks_.end());
    asks_.erase(asks_.begin());
  }
  asks_.push_back(t);
}

// Output alone allows one reading a second, but an asked moment can come sooner. With the last
// reading at 5.0 s and output since, the next is due at 6.0, or at 5.3 if that was asked. With no
// output and no asks there is none, so a quiet terminal causes no readings.
std::optional<Clock::time_point> Pace::next(Clock::time_point now) const {
  std::optional<Clock::time_point> at;
  if (!asks_.empty()) at = *std::min_element(asks_.begin(), asks_.end());
  if (output_seen_) {
    Clock::time_point by = last_ ? *last_ + std::chrono::seconds(1) : now;
    at = at ? std::min(*at, by) : by;
  }
  return at;
}

bool Pace::due(Clock::time_point now) const {
  auto at = next(now);
  return at && now >= *at;
}

// One reading answers every ask up to `now`; later asks stay. Output must be seen again before the
// once-a-second rule applies.
void Pace::read_done(Clock::time_point now) {
  last_ = now;
  output_seen_ = false;
  std::erase_if(asks_, [&](Clock::time_point a) { return a <= now; });
}

}  // namespace foreground

namespace title {

// The values are given by position, so their order must match the fields of View.
View Title::view() const { return View{marks_seen, running, status, unseen_status, last_command}; }

// Skips leading assignments and wrapper words in the typed line to find its program. The full line
// is returned only if that program matches the foreground name or argument: "A=1 env B=2 python
// app.py" fits the name "python", and "./run.sh" fits a shell whose argument is "run.sh".
// Otherwise only the name is given, so a line is not credited to an unrelated program.
Running Title::running_with(const std::optional<std::string>& name,
                            const std::optional<std::string>& argument) const {
  if (!current_command) return Running{name, std::nullopt};
  std::string_view rest = *current_command;
  bool assignments = true;
  std::optional<std::string_view> program;
  while (!rest.empty()) {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) break;
    std::size_t end = 0;
    while (end < rest.size() && !is_space(rest[end])) ++end;
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    if (assignments && is_assignment(word)) continue;
    if (word == "env") {
      // env takes assignments of its own, so they are skipped again after it. After the wrappers
      // below, a word with "=" is taken as the program.
      assignments = true;
      continue;
    }
    if (word == "time" || word == "exec" || word == "nohup" || word == "command") {
      assignments = false;
      continue;
    }
    program = word;
    break;
  }
  if (program) {
    auto part = last_slash_part(*program);
    if ((name && part == *name) || (argument && part == *argument)) {
      return Running{std::string(part), *current_command};
    }
  }
  return Running{name, std::nullopt};
}

// Compares the view before and after, so the result is true only for changes a View can show. A
// change in done_count, group or prompt_seen alone returns false.
bool Title::apply(const Event& event, Clock::time_point now) {
  const View before = view();
  auto drop_command = [&] {
    current_command.reset();
    if (running) running->command.reset();
  };
  if (auto* mark = std::get_if<marks::Mark>(&event)) {
    marks_seen = true;
    if (std::holds_alternative<marks::Prompt>(*mark)) {
      prompt_seen = true;
      drop_command();
    } else if (auto* c = std::get_if<marks::Command>(mark)) {
      if (c->line) {
        auto t = trim(*c->line);
        // A blank line leaves the previous last_command in place, though current_command still
        // takes the line as it came.
        if (!t.empty()) last_command = std::move(t);
      }
      current_command = c->line;
      command_started = now;
      status.reset();
    } else if (auto* d = std::get_if<marks::Done>(mark)) {
      drop_command();
      status = d->status;
      ++done_count;
      unseen_status = true;
    }
  } else if (std::holds_alternative<Seen>(event)) {
    unseen_status = false;
  } else if (auto* fg = std::get_if<foreground::Foreground>(&event)) {
    executable = fg->executable;
    group = fg->group;
    fg_name = fg->name;
    fg_argument = fg->argument;
    running = running_with(fg->name, fg->argument);
  } else {
    fg_name.reset();
    fg_argument.reset();
    executable.reset();
    group.reset();
    running.reset();
    // Just after a command starts, its program may not be in front yet. For 100 ms the line is
    // kept so that the next reading can still match it: no foreground at 40 ms keeps it, at 150 ms
    // drops it.
    if (!(command_started && now - *command_started < std::chrono::milliseconds(100))) {
      current_command.reset();
    }
  }
  return view() != before;
}

// Judges the reading passed in, not the stored one, and changes nothing, so a probe does not
// disturb the title.
Probed Title::probe(const std::optional<foreground::Foreground>& fg) const {
  if (!fg) return Probed{Probed::Kind::Idle, std::nullopt};
  Running r = running_with(fg->name, fg->argument);
  // A program whose name cannot be read still runs: it is never reported idle.
  return Probed{Probed::Kind::Running, r.command ? r.command : r.name};
}

}  // namespace title

namespace harness {

std::optional<std::string> harness_of(const std::optional<std::string>& name,
                                      const std::optional<std::string>& argument,
                                      const std::optional<std::string>& executable,
                                      const Lookup& by_binary) {
  if (!by_binary) return std::nullopt;
  // The first hit wins, and the argument comes last: it matters when an interpreter is in front
  // and only its script is known to the lookup.
  for (const auto* text : {&name, &executable, &argument}) {
    if (!*text) continue;
    if (auto key = by_binary(**text)) return key;
  }
  return std::nullopt;
}

}  // namespace harness

}  // namespace brelk::terminal
