// Soak: one daemon under a mixed load for a set time, then a minute of idle. Resident memory,
// descriptors, threads, state.db and its WAL, the scrollback folder and the log are sampled every
// few seconds; the table, each figure's growth per hour under load and after it, and the end of
// the idle minute beside the idle level before the load are printed. Memory is held to its
// bounds by its private memory (see the targets at the end).
//
//   brelk_bench_soak [minutes] [idle seconds]     default 3 minutes and 70 s (what bench/run runs)
//
// The idle "minute" is 70 s: the file workers, status threads, file indexes, text scans and spec
// reader lanes that the load started end after a minute without a job, and a sample taken on
// that minute's edge would catch half of them. The daemon's threads by name, before the load and
// at the end of the idle span, are printed, so that a thread left alive shows.
//
// The load, as a user's machine sees it: 20 git repositories opened as projects; three windows
// that come and go (each a copy of this program as brelk-app, living 20 to 60 s), each watching
// the git status of the projects it uses, listing and reading files, searching file names and
// text, writing its records, and opening terminals that it types into, detaches from, attaches
// to again and closes; hook connections on agent.sock, and connections there that say nothing.
// The rates follow a 15-minute run of about 500 terminals, 10,000 record writes, 21,000 file
// requests, 20,000 hooks and 1,700 searches.
//
// Beside it, the loads of a day's work with agents:
// - tracked files of four watched projects appended to every half second (one file in two of
//   them, ten in the others): after the first append each file stays modified, so most status
//   reads give what the window was already sent;
// - agent sessions (about 1.4 a second, two at a time): a copy of this program run as "claude",
//   whose child plays the harness's hooks and tool server: the session's start, a prompt, a
//   PreToolUse and a PostToolUse hook around each call of the 13 tools, a stop and the end. One
//   session in ten makes review threads; the others work on the ones made before. Sessions
//   resume a few conversations per project, so the agent table's size stays that of a user's.
//
// The idle level before the load is taken after one window opened every project, used each path
// once and left, and the same idle span passed as after the load: the first use of a path may
// keep what it needs later (a project's folder table, a warmed cache), and what was started for
// the warm-up ends after the same minute without work as what the load started; what matters for
// weeks of running is what comes back after each later burst.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "bench/daemon_run.hpp"
#include "bench/measure.hpp"
#include "protocol/agent_request.hpp"

namespace brelk::bench {
namespace {

constexpr int kProjects = 20;
constexpr int kFilesPer = 30;
constexpr int kWindows = 3;
constexpr auto kSampleEvery = 5s;
// Per second, from the 15-minute run: 20,000 hooks, 10,000 writes, 21,000 file requests, 500
// terminals.
constexpr double kHooksPerSecond = 22;
constexpr double kSilentPerSecond = 2;
// The projects whose tracked files are appended to (p0 and p1 one file, the others ten).
constexpr int kEdited = 4;
constexpr auto kEditEvery = 500ms;
// Agent sessions: 1,290 in a 15-minute run, two at a time. Each driver works in a few
// conversations per project, which later sessions resume: the daemon keeps every agent it made
// (ended ones too, for the window's lists and for resuming), so a new conversation per session
// would grow its table by one agent a session, data rather than a leak, at a rate far above a
// user's.
constexpr double kSessionsPerSecond = 1.4;
constexpr int kSessionDrivers = 2;
constexpr unsigned kConversationsPerProject = 3;
// A window searches every this many passes (about 1,700 searches in 15 minutes in all).
constexpr int kSearchEvery = 6;

// Seconds as a span of the clock.
Clock::duration span(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// ---- sampling

struct Sample {
  double at = 0;  // seconds since the load began (negative: before it)
  std::string phase;
  double rss_mb = 0;
  double anon_mb = 0;  // of it, the heap, stacks and other private memory
  double file_mb = 0;  // of it, mapped files (the program, libraries, repositories' packs)
  long fds = 0;
  long threads = 0;
  double db_kb = 0, wal_kb = 0, scrollback_kb = 0, log_kb = 0;
};

long count_entries(const fs::path& dir) {
  std::error_code ec;
  long n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

// A number of /proc/<pid>/status ("Threads:", "RssAnon:" in kB...).
long status_of(pid_t pid, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return 0;
}

// False once the process has ended (gone, or a zombie that no one has waited for): its figures
// would read as zeros and meet every target.
bool alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("State:")) return line.find_first_of("ZX") == std::string::npos;
  }
  return false;
}

// The process's threads by name (/proc/<pid>/task/*/comm), so that threads left alive show.
std::map<std::string, int> threads_by_name(pid_t pid) {
  std::map<std::string, int> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::ifstream in(it->path() / "comm");
    std::string name;
    if (std::getline(in, name)) ++out[name];
  }
  return out;
}

void print_threads(const std::string& when, const std::map<std::string, int>& names) {
  std::string line = "threads " + when + ":";
  for (const auto& [name, n] : names) line += " " + name + "=" + std::to_string(n);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

double kb_of(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<double>(n) / 1024.0;
}

double tree_kb(const fs::path& dir) {
  std::error_code ec;
  double total = 0;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code e2;
    if (it->is_regular_file(e2)) total += kb_of(it->path());
  }
  return total;
}

Sample sample(pid_t pid, const fs::path& data, double at, std::string phase) {
  Sample s;
  s.at = at;
  s.phase = std::move(phase);
  s.rss_mb = rss_mb(pid);
  s.fds = count_entries("/proc/" + std::to_string(pid) + "/fd");
  s.anon_mb = static_cast<double>(status_of(pid, "RssAnon:")) / 1024.0;
  s.file_mb = static_cast<double>(status_of(pid, "RssFile:")) / 1024.0;
  s.threads = status_of(pid, "Threads:");
  s.db_kb = kb_of(data / "state.db");
  s.wal_kb = kb_of(data / "state.db-wal");
  s.scrollback_kb = tree_kb(data / "scrollback");
  s.log_kb = tree_kb(data / "logs");
  return s;
}

// The least-squares slope of `value` over time, per hour, and its standard error: a few minutes
// of windows coming and going move resident memory by a megabyte either way, which a short run
// turns into tens of megabytes an hour.
struct Slope {
  double per_hour = 0;
  double error = 0;
};
template <class F>
Slope slope(const std::vector<Sample>& s, F value) {
  if (s.size() < 3) return {};
  double mt = 0, mv = 0;
  for (const auto& x : s) {
    mt += x.at;
    mv += value(x);
  }
  mt /= static_cast<double>(s.size());
  mv /= static_cast<double>(s.size());
  double num = 0, den = 0;
  for (const auto& x : s) {
    num += (x.at - mt) * (value(x) - mv);
    den += (x.at - mt) * (x.at - mt);
  }
  if (den <= 0) return {};
  const double b = num / den;
  double residual = 0;
  for (const auto& x : s) {
    const double r = value(x) - mv - b * (x.at - mt);
    residual += r * r;
  }
  const double se = std::sqrt(residual / static_cast<double>(s.size() - 2) / den);
  return {b * 3600, se * 3600};
}

template <class F>
double per_hour(const std::vector<Sample>& s, F value) {
  return slope(s, value).per_hour;
}

bool target(const std::string& name, bool met, const std::string& detail) {
  std::printf("%-46s %s: %s\n", name.c_str(), detail.c_str(), met ? "met" : "MISSED");
  std::fflush(stdout);
  return met;
}

// ---- the repositories

bool make_repos(const fs::path& root) {
  for (int p = 0; p < kProjects; ++p) {
    // Names grow by appends: g++ 12 -O3 reports a concatenation onto a short literal as an
    // overlapping copy.
    std::string name = "p";
    name += std::to_string(p);
    fs::path repo = root / name;
    fs::create_directories(repo / "src");
    for (int f = 0; f < kFilesPer; ++f) {
      std::string file = "f";
      file += std::to_string(f);
      file += ".txt";
      std::ofstream(repo / "src" / file) << "line " << f << "\n";
    }
    std::string cmd = "cd '" + repo.native() +
                      "' && git init -q -b main && git add -A && git -c user.name=b -c "
                      "user.email=b@b commit -q -m init";
    if (std::system(cmd.c_str()) != 0) return false;
  }
  return true;
}

// ---- the window (brelk-app --window <ui.sock> <repos> <seed> <seconds>)

struct Counts {
  long writes = 0, files = 0, terminals = 0, watches = 0, searches = 0;
};

std::expected<void, std::string> terminal_round(Window& w, const json::Value& project,
                                                const json::Value& folder, std::mt19937& rng) {
  json::Value b = json::Value::object();
  b["project"] = project;
  b["folder"] = folder;
  auto opened = w.ask("terminal.open", b);
  if (!opened) return std::unexpected(opened.error());
  const std::string id = (*opened)["id"];
  auto tid = TerminalId::from_str(id);
  if (!tid) return std::unexpected("a terminal id that does not read: " + id);
  std::string out;
  std::uint64_t end = 0;
  w.on_output = [&](const term::Output& o) {
    if (o.terminal.text() != id) return;
    out += o.data;
    end = o.offset + o.data.size();
  };
  json::Value on = json::Value::object();
  on["terminal"] = id;
  on["offset"] = nullptr;
  if (auto a = w.ask("terminal.attach", on); !a) return std::unexpected(a.error());
  const std::string word = "soak" + std::to_string(rng() % 100000);
  w.type(*tid, "echo " + word + "-$((1+1)); seq 1 " + std::to_string(50 + rng() % 400) + "\n");
  if (!w.pump_until([&] { return out.find(word + "-2") != std::string::npos; }, 20s))
    return std::unexpected("the shell did not answer in terminal " + id);
  json::Value off = json::Value::object();
  off["terminal"] = id;
  if (auto d = w.ask("terminal.detach", off); !d) return std::unexpected(d.error());
  on["offset"] = end;
  if (auto a = w.ask("terminal.attach", on); !a) return std::unexpected(a.error());
  w.type(*tid, "echo again\n");
  (void)w.pump_until([&] { return out.find("again\r\n") != std::string::npos; }, 10s);
  json::Value closing = json::Value::object();
  closing["terminal"] = id;
  closing["confirm"] = true;
  if (auto c = w.ask("terminal.close", closing); !c) return std::unexpected(c.error());
  w.on_output = nullptr;
  w.events.clear();
  return {};
}

int window_main(const fs::path& socket, const fs::path& repos, unsigned seed, double seconds) {
  ::signal(SIGPIPE, SIG_IGN);
  auto say = [](const std::string& line) { std::cout << line << std::endl; };
  Window w(socket);
  if (!w.fault.empty()) {
    say("fault " + w.fault);
    return 1;
  }
  std::mt19937 rng(seed);
  struct Project {
    json::Value id, folder;
    bool watched = false;
  };
  // The projects the daemon already has (a window before this one opened them), by path; the
  // others are opened.
  auto known = [&]() -> std::expected<std::map<std::string, Project>, std::string> {
    auto listed = w.ask("project.list");
    if (!listed) return std::unexpected(listed.error());
    std::map<std::string, Project> out;
    for (const auto& p : (*listed)["projects"]) {
      for (const auto& f : p["folders"]) out[f["path"].get<std::string>()] = {p["id"], f["id"]};
    }
    return out;
  };
  auto have = known();
  if (!have) return say("fault project.list: " + have.error()), 1;
  std::vector<Project> projects;
  for (int p = 0; p < kProjects; ++p) {
    const std::string path = (repos / ("p" + std::to_string(p))).native();
    if (auto it = have->find(path); it != have->end()) {
      projects.push_back(it->second);
      continue;
    }
    json::Value keys = json::Value::object();
    keys["path"] = path;
    auto opened = w.ask("project.open", keys);
    if (opened && opened->contains("held")) {
      // Another window opened it meanwhile.
      have = known();
      if (!have) return say("fault project.list: " + have.error()), 1;
      if (auto it = have->find(path); it != have->end()) {
        projects.push_back(it->second);
        continue;
      }
    }
    if (!opened || !opened->contains("opened")) {
      say("fault project.open: " + (opened ? opened->dump() : opened.error()));
      return 1;
    }
    projects.push_back({(*opened)["opened"]["id"], (*opened)["opened"]["folders"][0]["id"]});
  }
  Counts n;
  auto watch = [&](Project& p) -> std::expected<void, std::string> {
    if (p.watched) return {};
    json::Value b = json::Value::object();
    b["project"] = p.id;
    if (auto r = w.ask("git.watch", b); !r) return std::unexpected(r.error());
    p.watched = true;
    ++n.watches;
    return {};
  };
  // The projects whose files are being edited are watched from the start.
  for (int e = 0; e < kEdited; ++e) {
    if (auto r = watch(projects[e]); !r) return say("fault " + r.error()), 1;
  }
  const auto until = Clock::now() + span(seconds);
  const auto began = Clock::now();
  long passes = 0;
  // One window's share of the rates: writes 11/s, file requests 23/s, terminals 0.55/s overall.
  const double share = 1.0 / kWindows;
  while (Clock::now() < until) {
    auto& p = projects[rng() % projects.size()];
    const double t = std::chrono::duration<double>(Clock::now() - began).count();
    if (auto r = watch(p); !r) return say("fault " + r.error()), 1;
    if (++passes % kSearchEvery == 0) {
      // File names and text in turn; a reply still walking ("partial") is a reply.
      json::Value q = json::Value::object();
      const bool names = (passes / kSearchEvery) % 2 == 0;
      if (names) {
        q["project"] = p.id;
        q["query"] = "f" + std::to_string(rng() % kFilesPer);
      } else {
        q["projects"] = json::Value::array({p.id});
        q["query"] = "line " + std::to_string(rng() % kFilesPer);
      }
      if (auto r = w.ask(names ? "files.search" : "files.text_search", q, 30s); !r)
        return say("fault " + r.error()), 1;
      ++n.searches;
    }
    json::Value b = json::Value::object();
    b["project"] = p.id;
    b["folder"] = p.folder;
    b["path"] = "src";
    if (auto r = w.ask("files.list", b); !r) return say("fault " + r.error()), 1;
    b["path"] = "src/f" + std::to_string(rng() % kFilesPer) + ".txt";
    if (auto r = w.ask("file.read", b); !r) return say("fault " + r.error()), 1;
    n.files += 2;
    json::Value rec = json::Value::object();
    rec["name"] = "layout";
    rec["body"] = json::dump(json::Value{{"at", rng()}, {"pad", std::string(200 + rng() % 800, 'x')}});
    if (auto r = w.ask("record.write", rec); !r) return say("fault " + r.error()), 1;
    ++n.writes;
    if (n.terminals < static_cast<long>(t * 0.55 * share) + 1) {
      if (auto r = terminal_round(w, p.id, p.folder, rng); !r) return say("fault " + r.error()), 1;
      ++n.terminals;
    }
    // Paced by the file requests: 23/s overall, two per pass.
    const double due = static_cast<double>(n.files) / (23 * share);
    const double now = std::chrono::duration<double>(Clock::now() - began).count();
    if (due > now) std::this_thread::sleep_for(std::chrono::duration<double>(due - now));
    // What git.status and the other events pile up is dropped: this window only counts.
    w.events.clear();
  }
  say("done " + std::to_string(n.writes) + " " + std::to_string(n.files) + " " +
      std::to_string(n.terminals) + " " + std::to_string(n.watches) + " " + std::to_string(n.searches));
  return 0;
}

// ---- agent.sock

int connect_unix(const fs::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One hook connection, as the hook command makes it: hello, the hook frame, the daemon's hello
// read back, closed.
bool hook_once(const fs::path& socket, std::uint64_t n) {
  int fd = connect_unix(socket);
  if (fd < 0) return false;
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  FdSink sink(fd);
  HookEvent hook;
  hook.harness = "claude";
  hook.input = json::Value{{"hook_event_name", "Notification"}, {"n", n}};
  hook.at = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  bool ok = write_frame(sink, Hello::current().to_frame()).has_value() &&
            write_frame(sink, AgentRequest{hook}.to_frame()).has_value();
  if (ok) {
    FdSource source(fd);
    auto hello = read_frame_limited(source, kHelloLimit);
    ok = hello && hello->kind == Kind::Hello;
  }
  ::close(fd);
  return ok;
}

struct Load {
  std::atomic<bool> stop{false};
  std::atomic<long> hooks{0}, hook_faults{0}, silent{0};
};

void agent_load(const fs::path& socket, Load& load) {
  const auto began = Clock::now();
  std::vector<std::pair<int, Clock::time_point>> quiet;
  while (!load.stop) {
    const double t = std::chrono::duration<double>(Clock::now() - began).count();
    while (load.hooks + load.hook_faults < static_cast<long>(t * kHooksPerSecond)) {
      if (hook_once(socket, static_cast<std::uint64_t>(load.hooks))) ++load.hooks;
      else ++load.hook_faults;
    }
    if (load.silent < static_cast<long>(t * kSilentPerSecond)) {
      if (int fd = connect_unix(socket); fd >= 0) quiet.emplace_back(fd, Clock::now());
      ++load.silent;
    }
    // A silent connection stays 3 s, then its peer goes away.
    std::erase_if(quiet, [](const auto& q) {
      if (Clock::now() - q.second < 3s) return false;
      ::close(q.first);
      return true;
    });
    std::this_thread::sleep_for(20ms);
  }
  for (auto& q : quiet) ::close(q.first);
}

// ---- agent sessions (this program run as "claude": --session <agent.sock> <repos> <project>
//      <conversation> <thread ids, comma-separated or "-">)

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// One hook of the session, as `brelk hook claude` sends it.
bool session_hook(const fs::path& socket, json::Value input) {
  int fd = connect_unix(socket);
  if (fd < 0) return false;
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  FdSink sink(fd);
  HookEvent hook;
  hook.harness = "claude";
  hook.input = std::move(input);
  hook.at = now_ns();
  bool ok = write_frame(sink, Hello::current().to_frame()).has_value() &&
            write_frame(sink, AgentRequest{hook}.to_frame()).has_value();
  if (ok) {
    FdSource source(fd);
    auto hello = read_frame_limited(source, kHelloLimit);
    ok = hello && hello->kind == Kind::Hello;
  }
  ::close(fd);
  return ok;
}

// One tool call, as the tool server sends it: the answer, or why none came.
std::expected<ToolAnswer, std::string> session_call(const fs::path& socket, const ToolCall& call) {
  int fd = connect_unix(socket);
  if (fd < 0) return std::unexpected("cannot connect to " + socket.native());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  FdSink out(fd);
  FdSource in(fd);
  if (!write_frame(out, Hello::agent().to_frame())) return std::unexpected("the hello did not go out");
  auto hello = read_frame_limited(in, kMaxBody);
  if (!hello || hello->kind != Kind::Hello) return std::unexpected("no hello came back");
  if (!write_frame(out, AgentRequest{call}.to_frame())) return std::unexpected("the call did not go out");
  auto answer = read_frame_limited(in, kMaxBody);
  if (!answer) return std::unexpected("no answer: " + answer.error().message);
  auto read = ToolAnswer::from_body(answer->body);
  if (!read) return std::unexpected("the answer does not read: " + read.error().message);
  return *read;
}

// The thread ids ("t_" and letters or digits) in an answer's text, in order, each once.
std::vector<std::string> thread_ids_in(const std::string& text) {
  std::vector<std::string> ids;
  for (std::size_t at = text.find("\"t_"); at != std::string::npos; at = text.find("\"t_", at + 1)) {
    const auto end = text.find('"', at + 1);
    if (end == std::string::npos) break;
    std::string id = text.substr(at + 1, end - at - 1);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  return ids;
}

// The calls of one session, one of each tool. Refusals (no pull request, no such plan, no
// language server for the file) are answers like any other: what matters is that each gets one.
std::vector<std::pair<std::string, json::Value>> session_calls(const fs::path& folder,
                                                              const std::vector<std::string>& ids) {
  const std::string a = ids.empty() ? "t_aaaaab" : ids[0];
  const std::string b = ids.size() > 1 ? ids[1] : "t_aaaaac";
  const json::Value identity{{"name", "soak agent"}, {"model", "m1"}};
  std::vector<std::pair<std::string, json::Value>> calls;
  calls.emplace_back("list_threads", json::Value::object());
  calls.emplace_back("get_threads", json::Value{{"ids", json::Value::array({a, b})}});
  calls.emplace_back("create_comments",
                     json::Value{{"comments", json::Value::array({json::Value{{"thread_id", a}, {"body", "seen"}}})},
                                 {"identity", identity}});
  calls.emplace_back("update_threads",
                     json::Value{{"threads", json::Value::array({json::Value{{"thread_id", b}, {"state", "fixed"}}})}});
  calls.emplace_back("merge_threads",
                     json::Value{{"groups", json::Value::array({json::Value{{"primary_id", a},
                                                                             {"thread_ids", json::Value::array({b})},
                                                                             {"title", "one finding"}}})}});
  calls.emplace_back("publish_threads", json::Value::object());
  calls.emplace_back("attach_pull_request", json::Value{{"url", "https://github.com/acme/atlas/pull/42"}});
  // The folder is the project's own: attached already, so the projects stay as they are.
  calls.emplace_back("attach_folder", json::Value{{"folder", folder.native()}});
  calls.emplace_back("attach_spec", json::Value{{"path", "specs/soak"}});
  calls.emplace_back("claim_tasks", json::Value{{"tasks", json::Value::array({json::Value{{"plan", "soak"}, {"task", "1"}}})}});
  calls.emplace_back("record_recap", json::Value{{"about", "soak"}, {"done", "read the files"}, {"left", "nothing"},
                                                 {"next", "rest"}, {"spec", ""}});
  calls.emplace_back("lsp", json::Value{{"action", "diagnostics"}, {"path", "src/f1.txt"}});
  return calls;
}

// The harness side: the hooks and tool server are children of the harness process, as the
// daemon expects them. Says "done <hooks> <calls> <refused> <failed> ids [made...] refused
// [tools...]" (and "fault <why>" after a call that got no answer) and exits.
int session_main(const fs::path& socket, const fs::path& repos, int project, const std::string& conv,
                 const std::string& ids_text) {
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path folder = repos / ("p" + std::to_string(project));
  // A harness works in the folder it was started in: the daemon checks a tool call's start folder
  // against the working folders of the caller and its harness.
  if (::chdir(folder.c_str()) != 0) {
    std::cout << "fault cannot work in " << folder.native() << std::endl;
    return 1;
  }
  const pid_t child = ::fork();
  if (child != 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  std::vector<std::string> ids;
  if (ids_text != "-") {
    for (std::size_t at = 0; at <= ids_text.size();) {
      const auto end = std::min(ids_text.find(',', at), ids_text.size());
      if (end > at) ids.push_back(ids_text.substr(at, end - at));
      at = end + 1;
    }
  }
  const json::Value base{{"session_id", conv},
                         {"cwd", folder.native()},
                         {"transcript_path", (folder / ".transcript.jsonl").native()}};
  auto with = [&](json::Value more) {
    json::Value v = base;
    for (auto& [k, x] : more.items()) v[k] = x;
    return v;
  };
  long hooks = 0, calls = 0, refused = 0, failed = 0;
  std::string fault, refusers;
  auto hook = [&](json::Value input) {
    if (session_hook(socket, with(std::move(input)))) ++hooks;
    else ++failed;
  };
  ToolCall call;
  call.caller.start = StartWire{folder.native(), folder.native()};
  call.caller.from = StartFrom::project_dir;
  call.caller.harness = "claude";
  call.caller.env = {{"CLAUDE_CODE_SESSION_ID", conv}};
  auto tool = [&](const std::string& name, json::Value arguments) -> std::optional<ToolResult> {
    hook(json::Value{{"hook_event_name", "PreToolUse"}, {"tool_name", "mcp__brelk__" + name}, {"tool_input", arguments}});
    call.tool = name;
    call.arguments = std::move(arguments);
    auto got = session_call(socket, call);
    std::optional<ToolResult> result;
    if (!got) {
      ++failed;
      if (fault.empty()) fault = name + ": " + got.error();
    } else if (const auto* r = std::get_if<ToolResult>(&got->form)) {
      ++calls;
      if (r->is_error) ++refused, refusers += " " + name;
      result = *r;
    } else {
      ++calls;
      ++refused;
      refusers += " " + name;
    }
    hook(json::Value{{"hook_event_name", "PostToolUse"}, {"tool_name", "mcp__brelk__" + name},
                     {"tool_response", json::Value{{"ok", result.has_value()}}}});
    return result;
  };

  hook(json::Value{{"hook_event_name", "SessionStart"}, {"source", "startup"}});
  hook(json::Value{{"hook_event_name", "UserPromptSubmit"}, {"prompt", "look at the review threads"}});
  std::vector<std::string> made;
  if (ids.empty()) {
    json::Value items = json::Value::array();
    for (int k = 0; k < 2; ++k) {
      const int f = (project + k) % kFilesPer;
      items.push_back(json::Value{{"path", "src/f" + std::to_string(f) + ".txt"},
                                  {"start_line", 1},
                                  {"start_text", "line " + std::to_string(f)},
                                  {"body", "Check this line (" + conv.substr(0, 8) + ")."}});
    }
    if (auto r = tool("create_threads", json::Value{{"threads", items}, {"identity", json::Value{{"name", "soak agent"}}}});
        r && !r->is_error) {
      made = thread_ids_in(r->text);
      ids = made;
    }
  }
  for (auto& [name, arguments] : session_calls(folder, ids)) tool(name, std::move(arguments));
  hook(json::Value{{"hook_event_name", "Stop"}, {"stop_hook_active", false}});
  hook(json::Value{{"hook_event_name", "SessionEnd"}, {"reason", "exit"}});
  std::string line = "done " + std::to_string(hooks) + " " + std::to_string(calls) + " " + std::to_string(refused) +
                     " " + std::to_string(failed);
  line += " ids";
  for (const auto& id : made) line += " " + id;
  line += " refused" + refusers;
  if (!fault.empty()) line += " fault " + fault;
  std::cout << line << std::endl;
  return 0;
}

struct Agents {
  std::atomic<long> sessions{0}, hooks{0}, calls{0}, refused{0}, failed{0};
  std::mutex m;
  std::map<int, std::vector<std::string>> ids;  // threads made so far, by project
  std::map<std::string, long> refusals;         // by tool
  std::string fault;
};

// Starts sessions at its share of the rate, one at a time, until the load stops.
void session_driver(const fs::path& harness, const fs::path& socket, const fs::path& repos, int driver,
                    Load& load, Agents& agents) {
  std::mt19937 rng(100 + static_cast<unsigned>(driver));
  const auto began = Clock::now();
  long started = 0;
  while (!load.stop) {
    const double t = std::chrono::duration<double>(Clock::now() - began).count();
    if (static_cast<double>(started) >= t * kSessionsPerSecond / kSessionDrivers) {
      std::this_thread::sleep_for(50ms);
      continue;
    }
    ++started;
    const int project = static_cast<int>(rng() % kProjects);
    std::string ids = "-";
    {
      std::lock_guard g(agents.m);
      auto& known = agents.ids[project];
      // One session in ten makes threads; the others work on what is there.
      if (known.size() >= 2 && rng() % 10 != 0) {
        const auto at = rng() % (known.size() - 1);
        ids = known[at] + "," + known[at + 1];
      }
    }
    // The conversation: one of this driver's few in the project, so that the two drivers never
    // run one conversation at once.
    char conv[40];
    std::snprintf(conv, sizeof conv, "%08x-%04x-4%03x-8%03x-%012x", 0x50a4u, static_cast<unsigned>(driver),
                  static_cast<unsigned>(project), static_cast<unsigned>(rng() % kConversationsPerProject),
                  0xb0a7u);
    Child session(harness, {"--session", socket.native(), repos.native(), std::to_string(project), conv, ids});
    auto said = session.line(120s);
    if (!said || !said->starts_with("done ")) {
      std::lock_guard g(agents.m);
      if (agents.fault.empty()) agents.fault = "an agent session: " + said.value_or("(no answer)");
      continue;
    }
    std::istringstream words(said->substr(5));
    long h = 0, c = 0, r = 0, f = 0;
    words >> h >> c >> r >> f;
    agents.sessions += 1;
    agents.hooks += h;
    agents.calls += c;
    agents.refused += r;
    agents.failed += f;
    std::vector<std::string> made;
    bool refusers = false;
    for (std::string w; words >> w;) {
      if (w == "fault") {
        std::string rest;
        std::getline(words, rest);
        std::lock_guard g(agents.m);
        if (agents.fault.empty()) agents.fault = "an agent session:" + rest;
        break;
      }
      if (w == "ids") continue;
      if (w == "refused") {
        refusers = true;
        continue;
      }
      if (refusers) {
        std::lock_guard g(agents.m);
        ++agents.refusals[w];
      } else {
        made.push_back(w);
      }
    }
    if (!made.empty()) {
      std::lock_guard g(agents.m);
      auto& known = agents.ids[project];
      known.insert(known.end(), made.begin(), made.end());
    }
  }
}

// ---- edits of files that stay modified in watched projects

struct Edits {
  std::atomic<long> appends{0};
};

void edit_load(const fs::path& repos, Load& load, Edits& edits) {
  auto next = Clock::now();
  long round = 0;
  while (!load.stop) {
    for (int p = 0; p < kEdited; ++p) {
      const int files = p < 2 ? 1 : 10;
      for (int f = 0; f < files; ++f) {
        std::ofstream out(repos / ("p" + std::to_string(p)) / "src" / ("f" + std::to_string(f) + ".txt"),
                          std::ios::app);
        out << "edit " << round << "\n";
        ++edits.appends;
      }
    }
    ++round;
    next += kEditEvery;
    std::this_thread::sleep_until(next);
  }
}

void print_table(const std::vector<Sample>& all) {
  std::printf("%8s %-7s %8s %8s %8s %5s %7s %9s %9s %13s %8s\n", "t s", "phase", "RSS MB",
              "anon MB", "file MB", "fds", "threads", "db KB", "WAL KB", "scrollback KB", "log KB");
  for (const auto& s : all) {
    std::printf("%8.0f %-7s %8.1f %8.1f %8.1f %5ld %7ld %9.0f %9.0f %13.0f %8.0f\n", s.at,
                s.phase.c_str(), s.rss_mb, s.anon_mb, s.file_mb, s.fds, s.threads, s.db_kb,
                s.wal_kb, s.scrollback_kb, s.log_kb);
  }
  std::fflush(stdout);
}

int run(double minutes, double idle_seconds) {
  auto failed = [](const std::string& fault) {
    std::fprintf(stderr, "soak: %s\n", fault.c_str());
    return 1;
  };
  Install install;
  if (!install.fault.empty()) return failed(install.fault);
  // This program again under the harness's name, for the agent sessions.
  const fs::path harness = install.dir.path / "claude";
  if (std::error_code ec; !place_program(self_exe(), harness, ec)) return failed("cannot place the harness: " + ec.message());
  Temp home("brelk-bench-soak-");
  if (home.path.empty()) return failed("no temp folder");
  const fs::path repos = home.path / "work";
  if (!make_repos(repos)) return failed("cannot make the repositories");
  RunningDaemon daemon(install.daemon, home.path);
  if (!daemon.fault.empty()) return failed(daemon.fault);
  const fs::path data = data_of(home.path);
  const fs::path ui = data / "run/ui.sock";
  auto daemon_log = [&] {
    const auto text = slurp(data / "logs/daemon.log");
    return "\ndaemon log (end):\n" + text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
  };

  std::printf("soak: %.1f minutes of mixed load on one daemon, then %.0f s idle (pid %d)\n", minutes,
              idle_seconds, daemon.pid);
  std::fflush(stdout);
  unsigned seed = 1;
  auto window = [&](double seconds) {
    return std::make_unique<Child>(install.app,
                                   std::vector<std::string>{"--window", ui.native(), repos.native(),
                                                            std::to_string(seed++), std::to_string(seconds)});
  };
  Counts total;
  auto finish = [&](Child& c, std::chrono::milliseconds limit) -> std::expected<void, std::string> {
    auto said = c.line(limit);
    if (!said || !said->starts_with("done "))
      return std::unexpected("a window: " + said.value_or("(no answer)"));
    Counts n;
    std::sscanf(said->c_str() + 5, "%ld %ld %ld %ld %ld", &n.writes, &n.files, &n.terminals, &n.watches,
                &n.searches);
    total.searches += n.searches;
    total.writes += n.writes;
    total.files += n.files;
    total.terminals += n.terminals;
    total.watches += n.watches;
    return {};
  };

  // Warm-up: one window opens every project and uses each path once, then goes.
  {
    auto warm = window(8);
    if (auto f = finish(*warm, 120s); !f) return failed(f.error() + daemon_log());
  }
  std::printf("soak: warmed up; %.0f s idle before the load\n", idle_seconds);
  std::fflush(stdout);
  std::vector<Sample> all;
  {
    const auto idle_began = Clock::now();
    const auto idle_ends = idle_began + span(idle_seconds);
    for (;;) {
      const double at = -std::chrono::duration<double>(idle_ends - Clock::now()).count();
      all.push_back(sample(daemon.pid, data, std::min(at, 0.0), "before"));
      if (Clock::now() >= idle_ends) break;
      std::this_thread::sleep_for(std::min<Clock::duration>(kSampleEvery, idle_ends - Clock::now()));
    }
  }
  const auto threads_before = threads_by_name(daemon.pid);
  const auto load_began = Clock::now();
  auto since = [&] { return std::chrono::duration<double>(Clock::now() - load_began).count(); };

  Load load;
  std::thread agents([&] { agent_load(data / "run/agent.sock", load); });
  Edits edits;
  std::thread editor([&] { edit_load(repos, load, edits); });
  Agents sessions;
  std::vector<std::thread> drivers;
  for (int d = 0; d < kSessionDrivers; ++d) {
    drivers.emplace_back([&, d] { session_driver(harness, data / "run/agent.sock", repos, d, load, sessions); });
  }
  std::mt19937 rng(7);
  struct Slot {
    std::unique_ptr<Child> child;
    Clock::time_point ends;
  };
  std::vector<Slot> slots;
  const auto load_ends = load_began + span(minutes * 60);
  std::string fault;
  auto next_sample = Clock::now() + kSampleEvery;
  while (fault.empty() && Clock::now() < load_ends) {
    // A window whose life ended is read and replaced while the load lasts.
    for (auto& s : slots) {
      if (s.child && Clock::now() >= s.ends) {
        if (auto f = finish(*s.child, 60s); !f) fault = f.error();
        s.child.reset();
      }
    }
    std::erase_if(slots, [](const Slot& s) { return !s.child; });
    while (fault.empty() && slots.size() < kWindows) {
      double life = 20 + static_cast<double>(rng() % 41);
      life = std::min(life, std::chrono::duration<double>(load_ends - Clock::now()).count());
      if (life < 1) break;
      slots.push_back({window(life), Clock::now() + span(life)});
    }
    if (!alive(daemon.pid)) fault = "the daemon ended under the load";
    if (fault.empty()) {
      std::lock_guard g(sessions.m);
      fault = sessions.fault;
    }
    if (Clock::now() >= next_sample) {
      all.push_back(sample(daemon.pid, data, since(), "load"));
      next_sample += kSampleEvery;
    }
    std::this_thread::sleep_for(200ms);
  }
  for (auto& s : slots) {
    if (auto f = finish(*s.child, 60s); !f && fault.empty()) fault = f.error();
  }
  slots.clear();
  load.stop = true;
  agents.join();
  editor.join();
  for (auto& d : drivers) d.join();
  if (fault.empty()) fault = sessions.fault;
  if (!fault.empty()) return failed(fault + daemon_log());
  const double load_end = since();
  all.push_back(sample(daemon.pid, data, load_end, "end"));
  const auto idle_ends = Clock::now() + span(idle_seconds);
  while (Clock::now() < idle_ends) {
    std::this_thread::sleep_for(std::min<Clock::duration>(kSampleEvery, idle_ends - Clock::now()));
    all.push_back(sample(daemon.pid, data, since(), "idle"));
  }

  if (!alive(daemon.pid)) {
    print_table(all);
    return failed("the daemon ended during the soak" + daemon_log());
  }
  print_table(all);
  std::printf("load: %ld record writes, %ld file requests, %ld searches, %ld terminals, %ld git watches, "
              "%ld hooks (%ld failed), %ld silent connections, %ld appends to modified files\n",
              total.writes, total.files, total.searches, total.terminals, total.watches, load.hooks.load(),
              load.hook_faults.load(), load.silent.load(), edits.appends.load());
  std::printf("agents: %ld sessions, %ld hooks, %ld tool calls (%ld refused), %ld without an answer\n",
              sessions.sessions.load(), sessions.hooks.load(), sessions.calls.load(), sessions.refused.load(),
              sessions.failed.load());
  {
    std::string line = "refused by tool:";
    for (const auto& [tool, n] : sessions.refusals) line += " " + tool + "=" + std::to_string(n);
    std::printf("%s\n", line.c_str());
  }
  print_threads("before the load", threads_before);
  print_threads("after the idle span", threads_by_name(daemon.pid));
  std::vector<Sample> steady, after;
  for (const auto& s : all) {
    // Steady load: past its first fifth, once the windows and terminals are all running.
    if (s.phase == "load" && s.at >= load_end * 0.2) steady.push_back(s);
    if (s.phase == "end" || s.phase == "idle") after.push_back(s);
  }
  std::printf("%-16s %10s %8s %8s %8s %8s %10s %10s %13s %10s\n", "growth per hour", "RSS MB",
              "anon MB", "file MB", "fds", "threads", "db KB", "WAL KB", "scrollback KB", "log KB");
  for (auto* part : {&steady, &after}) {
    const auto& s = *part;
    std::printf("%-16s %10.1f %8.1f %8.1f %8.1f %8.1f %10.0f %10.0f %13.0f %10.0f\n",
                part == &steady ? "under load" : "after it",
                per_hour(s, [](const Sample& x) { return x.rss_mb; }),
                per_hour(s, [](const Sample& x) { return x.anon_mb; }),
                per_hour(s, [](const Sample& x) { return x.file_mb; }),
                per_hour(s, [](const Sample& x) { return static_cast<double>(x.fds); }),
                per_hour(s, [](const Sample& x) { return static_cast<double>(x.threads); }),
                per_hour(s, [](const Sample& x) { return x.db_kb; }),
                per_hour(s, [](const Sample& x) { return x.wal_kb; }),
                per_hour(s, [](const Sample& x) { return x.scrollback_kb; }),
                per_hour(s, [](const Sample& x) { return x.log_kb; }));
  }
  // The idle level before the load: the last sample of the idle span before it.
  const Sample& before = *std::find_if(all.rbegin(), all.rend(),
                                       [](const Sample& x) { return x.phase == "before"; });
  const Sample& last = all.back();
  char text[200];
  // The targets are held on the daemon's private memory (heap, stacks, its own maps): the pages
  // of mapped files (the program, its libraries, repositories' packs) that count in resident
  // memory come and go with the machine's page cache, and on a loaded machine their fall hides
  // a growth of the private memory. Resident memory is shown beside it.
  const double allowed = std::max(before.anon_mb * 0.10, 5.0);
  std::snprintf(text, sizeof text, "before %.1f MB, after %.1f MB (resident %.1f, %.1f), allowed +%.1f MB",
                before.anon_mb, last.anon_mb, before.rss_mb, last.rss_mb, allowed);
  target("private memory after the idle minute", last.anon_mb <= before.anon_mb + allowed, text);
  std::snprintf(text, sizeof text, "before %ld, after %ld", before.fds, last.fds);
  target("descriptors after the idle minute", last.fds <= before.fds, text);
  std::snprintf(text, sizeof text, "before %ld, after %ld", before.threads, last.threads);
  target("threads after the idle minute", last.threads <= before.threads, text);
  const auto growth = slope(steady, [](const Sample& x) { return x.anon_mb; });
  const auto resident = slope(steady, [](const Sample& x) { return x.rss_mb; });
  std::snprintf(text, sizeof text, "%.1f MB per hour (standard error %.1f; resident %.1f), bound 2.0",
                growth.per_hour, growth.error, resident.per_hour);
  target("private memory growth under steady load", growth.per_hour < 2.0, text);
  return 0;
}

}  // namespace
}  // namespace brelk::bench

int main(int argc, char** argv) {
  using namespace brelk::bench;
  if (argc == 7 && std::strcmp(argv[1], "--session") == 0)
    return session_main(argv[2], argv[3], std::atoi(argv[4]), argv[5], argv[6]);
  if (argc == 6 && std::strcmp(argv[1], "--window") == 0)
    return window_main(argv[2], argv[3], static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)),
                       std::strtod(argv[5], nullptr));
  const double minutes = argc > 1 ? std::strtod(argv[1], nullptr) : 3;
  const double idle = argc > 2 ? std::strtod(argv[2], nullptr) : 70;
  if (!(minutes > 0) || !(idle >= 0)) {
    std::fprintf(stderr, "usage: brelk_bench_soak [minutes] [idle seconds]\n");
    return 2;
  }
  return run(minutes, idle);
}
