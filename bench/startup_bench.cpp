// Start-up and memory of brelk-daemon: time from exec to the "ready" line on BRELK_READY_FD, and
// its resident memory idle and with 20 attached terminals.
//
// Reference: `brelk-daemon --version`, exec to exit: the cost of starting the program at all
// (loading, linking), measured in the same run. Bounds: ready in under 150 ms on an empty data
// folder; idle resident memory under 40 MB.
//
// Cases: a fresh HOME (the data folder does not exist yet); a second start on that folder; a
// start on a data folder holding 50 projects and 100 terminal records, written through the store
// while no daemon runs (the daemon's log must say it restored all of them). Memory: idle after a
// fresh start, and with one window attached to 20 terminals whose shells have each answered (the
// window is a copy of this program started as brelk-app, the only window the daemon serves).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/daemon_run.hpp"
#include "bench/measure.hpp"
#include "store/store.hpp"
#include "store/table_tx.hpp"
#include "store/tables_projects.hpp"

namespace brelk::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path daemon_path() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "brelk-daemon";
}

Started start(const fs::path& home) { return start_daemon(daemon_path(), home); }
bool stop(pid_t pid) { return stop_daemon(pid); }

double version_run() {
  std::string exe = daemon_path().native();
  return seconds([&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      char flag[] = "--version";
      char* argv[] = {exe.data(), flag, nullptr};
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  });
}

// 50 projects with a home folder each and 100 terminal records, two per project, as the daemon
// stores them. The folder is left by a daemon that started and stopped, so the store has its
// current schema.
std::optional<std::string> fill(const fs::path& home) {
  auto first = start(home);
  if (first.ready < 0) return "the daemon did not start";
  stop(first.pid);
  auto opened = store::Store::open(store::HeldLock::folder_only(data_of(home)));
  if (!opened) return "state.db does not open: " + opened.error().error.text();
  store::Store& st = opened->store;
  {
    store::TableTx tx(st);
    for (int i = 0; i < 50; ++i) {
      fs::path folder = home / "src" / fmt::format("project-{}", i);
      fs::create_directories(folder);
      store::NewFolder f;
      for (int b = 0; b < 16; ++b) f.id.bytes[b] = static_cast<std::uint8_t>(b == 0 ? i + 1 : b);
      f.path = folder.native();
      f.linked_at = 1'700'000'000 + i;
      store::NewProject p;
      p.name = fmt::format("project-{}", i);
      p.made_at = 1'700'000'000 + i;
      p.folders.push_back(std::move(f));
      if (auto made = store::insert_project(tx, p); !made) return "a project insert failed: " + made.error().text();
    }
    if (auto done = tx.commit(); !done) return "the commit failed: " + done.error().text();
  }
  for (int t = 0; t < 100; ++t) {
    std::string id = fmt::format("{:032x}", t + 1);
    int project = t / 2;
    std::string body = fmt::format(
        R"({{"folder":"{}","running":false,"cause":"daemon-stopped","reason":null,"path":null,)"
        R"("opened_at":{},"next_offset":{},"seq":{},"project":{},"folder_id":"{:02x}0102030405060708090a0b0c0d0e0f",)"
        R"("mac_restarted":false,"booted_at":1700000000,"shell_pid":null,"tty":null}})",
        (home / "src" / fmt::format("project-{}", project)).native(), 1'700'000'100 + t,
        1'048'576 * (t % 7), t, project + 1, project + 1);
    if (auto w = st.write(store::Record::of_terminal(id), body); !w) return "a terminal record write failed";
  }
  return std::nullopt;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The window: brelk-app --terminals <ui.sock> <project folder> <n>. Opens the project and n
// terminals in it, attaches to each and waits until each shell has answered; then says "ready"
// and holds them until its standard input ends.
int window_main(const fs::path& socket, const fs::path& project_folder, int n) {
  ::signal(SIGPIPE, SIG_IGN);
  auto say = [](const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };
  auto fault = [&](const std::string& text) {
    say("fault " + text);
    return 1;
  };
  Window w(socket);
  if (!w.fault.empty()) return fault(w.fault);
  json::Value keys = json::Value::object();
  keys["path"] = project_folder.native();
  auto opened = w.ask("project.open", keys);
  if (!opened) return fault(opened.error());
  std::map<std::string, std::string> output;  // by terminal
  w.on_output = [&](const term::Output& o) { output[o.terminal.text()] += o.data; };
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) {
    json::Value t = json::Value::object();
    t["project"] = (*opened)["opened"]["id"];
    t["folder"] = (*opened)["opened"]["folders"][0]["id"];
    auto made = w.ask("terminal.open", t);
    if (!made) return fault(made.error());
    std::string id = (*made)["id"];
    if (!w.event("terminal.opened", id)) return fault("no terminal.opened event for " + id);
    json::Value on = json::Value::object();
    on["terminal"] = id;
    on["offset"] = nullptr;
    if (auto a = w.ask("terminal.attach", on); !a) return fault(a.error());
    w.type(*TerminalId::from_str(id), "echo re''ady\n");
    ids.push_back(id);
  }
  auto all_ready = [&] {
    for (const auto& id : ids)
      if (output[id].find("ready\r\n") == std::string::npos) return false;
    return true;
  };
  if (!w.pump_until(all_ready, 30s)) return fault("not every shell answered");
  say("ready");
  // Output that still comes is read, so that the daemon's outbox does not fill.
  pollfd fds[2] = {{0, POLLIN, 0}, {w.fd(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return 1;
    if (fds[0].revents) {
      char c[64];
      if (::read(0, c, sizeof c) <= 0) return 0;
    }
    if (fds[1].revents && !w.read_one()) return 0;
  }
}

// The daemon's resident memory with one window attached to `n` terminals whose shells answered.
std::expected<double, std::string> with_terminals(int n) {
  Install install;
  if (!install.fault.empty()) return std::unexpected(install.fault);
  Temp home;
  fs::create_directories(home.path / "proj");
  auto s = start_daemon(install.daemon, home.path, {{"SHELL", bench_shell()}});
  if (s.ready < 0) {
    if (s.pid > 0) stop(s.pid);
    return std::unexpected("the daemon gave no ready line");
  }
  double mb = 0;
  std::string said;
  {
    Child window(install.app, {"--terminals", (data_of(home.path) / "run/ui.sock").native(),
                               (home.path / "proj").native(), std::to_string(n)});
    said = window.line(60s).value_or("no answer");
    if (said == "ready") {
      std::this_thread::sleep_for(300ms);  // let it settle, as the idle figure does
      mb = rss_mb(s.pid);
    }
  }
  stop(s.pid);
  if (said != "ready") return std::unexpected("the window: " + said);
  return mb;
}

}  // namespace
}  // namespace brelk::bench

int main(int argc, char** argv) {
  using namespace brelk::bench;
  if (argc == 5 && std::strcmp(argv[1], "--terminals") == 0)
    return window_main(argv[2], argv[3], std::atoi(argv[4]));
  int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  if (!fs::exists(daemon_path())) {
    std::fprintf(stderr, "no brelk-daemon next to this program\n");
    return 1;
  }
  std::printf("start-up and memory (median of %d rounds each, alternating with the reference)\n",
              rounds);
  bool ok = true;
  std::vector<double> rss;
  bool failed = false;

  // A fresh HOME each round: the first start makes the data folder.
  std::vector<double> fresh, version;
  for (int i = 0; i < rounds && !failed; ++i) {
    Temp home;
    auto s = start(home.path);
    if (s.ready < 0) failed = true;
    else {
      fresh.push_back(s.ready);
      std::this_thread::sleep_for(300ms);  // let it settle into its idle state
      rss.push_back(rss_mb(s.pid));
    }
    if (s.pid > 0) stop(s.pid);
    version.push_back(version_run());
  }
  if (failed) {
    std::fprintf(stderr, "the daemon gave no ready line\n");
    return 1;
  }
  const double ref = median(version) * 1e3;
  shown("ready, empty data folder (first start)", median(fresh) * 1e3, ref, "ms", "--version");
  ok = bound("ready, empty data folder (first start)", median(fresh) * 1e3, "ms", 150) && ok;

  Temp again;
  std::vector<double> second;
  if (auto s = start(again.path); s.ready >= 0) stop(s.pid);
  for (int i = 0; i < rounds; ++i) {
    auto s = start(again.path);
    if (s.ready >= 0) second.push_back(s.ready);
    if (s.pid > 0) stop(s.pid);
  }
  shown("ready, empty data folder (later start)", median(second) * 1e3, ref, "ms", "--version");

  Temp filled;
  if (auto fault = fill(filled.path)) {
    std::fprintf(stderr, "the data folder with records: %s\n", fault->c_str());
    return 1;
  }
  std::vector<double> full;
  for (int i = 0; i < rounds; ++i) {
    auto s = start(filled.path);
    if (s.ready >= 0) full.push_back(s.ready);
    if (s.pid > 0) stop(s.pid);
  }
  // Each of those starts must have restored every project and terminal, or it timed less work.
  std::string log = slurp(data_of(filled.path) / "logs/daemon.log");
  for (const char* line : {"restored 50 projects", "restored 100 terminals"}) {
    if (full.size() != static_cast<std::size_t>(rounds) || count(log, line) != full.size()) {
      std::fprintf(stderr, "the data folder with records: not every start logged \"%s\"; its "
                   "log:\n%s\n", line, log.c_str());
      return 1;
    }
  }
  if (log.find("the daemon deletes it") != std::string::npos) {
    std::fprintf(stderr, "the data folder with records: the daemon deleted some; its log:\n%s\n",
                 log.c_str());
    return 1;
  }
  shown("ready, 50 projects and 100 terminal records", median(full) * 1e3, ref, "ms", "--version");
  ok = bound("idle resident memory", median(rss), "MB", 40) && ok;

  auto attached = with_terminals(20);
  if (!attached) {
    std::fprintf(stderr, "20 attached terminals: %s\n", attached.error().c_str());
    return 1;
  }
  shown("resident memory, 20 attached terminals", *attached, median(rss), "MB", "idle     ");
  (void)ok;  // a missed target is printed, not an error of the run
  return 0;
}
