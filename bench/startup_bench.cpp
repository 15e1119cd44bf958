// Start-up and memory of brelk-daemon: time from exec to the "ready" line on BRELK_READY_FD, and
// the resident memory once it idles.
//
// Reference: `brelk-daemon --version`, exec to exit: the cost of starting the program at all
// (loading, linking), measured in the same run. Bounds: ready in under 150 ms on an empty data
// folder; idle resident memory under 40 MB.
//
// Cases: a fresh HOME (the data folder does not exist yet); a second start on that folder; a
// start on a data folder holding 50 projects and 100 terminal records, written through the store
// while no daemon runs.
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/measure.hpp"
#include "store/store.hpp"
#include "store/table_tx.hpp"
#include "store/tables_projects.hpp"

extern char** environ;

namespace brelk::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path daemon_path() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "brelk-daemon";
}

struct Started {
  pid_t pid = -1;
  double ready = -1;  // seconds from fork to the ready line; -1 when it gave none
};

std::vector<std::string> env_with(const fs::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with("HOME=") && !entry.starts_with("BRELK_READY_FD=")) env.emplace_back(entry);
  }
  env.push_back("HOME=" + home.native());
  env.push_back("BRELK_READY_FD=5");
  return env;
}

// Starts the daemon with its ready descriptor on 5 and waits for the line (10 s at most).
Started start(const fs::path& home) {
  auto env = env_with(home);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = daemon_path().native();
  char* argv[] = {exe.data(), nullptr};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  Started out;
  auto begin = Clock::now();
  out.pid = ::fork();
  if (out.pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::dup2(fds[1], 5);  // dup2 clears close-on-exec on 5
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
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

bool stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return false;
}

// Resident memory in MB (VmRSS of /proc/<pid>/status).
double rss_mb(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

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

struct Temp {
  fs::path path;
  Temp() {
    char tmpl[] = "/tmp/brelk-bench-start-XXXXXX";
    if (::mkdtemp(tmpl)) path = tmpl;
  }
  ~Temp() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

fs::path data_of(const fs::path& home) { return home / ".local/share/com.quenor.brelk"; }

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

}  // namespace
}  // namespace brelk::bench

int main(int argc, char** argv) {
  using namespace brelk::bench;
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
  shown("ready, 50 projects and 100 terminal records", median(full) * 1e3, ref, "ms", "--version");
  note("the daemon does not load projects or terminal records at start yet: this start opens a "
       "store that holds them");
  ok = bound("idle resident memory", median(rss), "MB", 40) && ok;
  note("with 20 attached terminals: not measured yet, the daemon has no terminal requests");
  (void)ok;  // a missed target is printed, not an error of the run
  return 0;
}
