// Status refreshes that find nothing new: a window watches one git project whose tracked files are
// already modified, and each file is appended to every half second, so that nearly every status
// read after a change gives the result already sent. The daemon's resident memory is taken after
// the first status, after 100 such changes, and after the watch ended and 30 s passed; run once
// with one modified file and once with ten. The goal: the end within 1 MB of the start.
//
//   brelk_bench_status_refresh [changes] [idle seconds]     default 100 and 30
//
// The window side is this program again, as brelk-app (the daemon serves run/ui.sock only to
// the brelk-app next to it): brelk-app --window <ui.sock> <repository> <files> <changes>.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "bench/daemon_run.hpp"

namespace brelk::bench {
namespace {

bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// A repository with `files` tracked files, each already changed since its commit.
bool make_repo(const fs::path& root, int files) {
  fs::create_directories(root);
  const std::string git = "git -C '" + root.native() + "' -c user.name=b -c user.email=b@b ";
  if (!sh(git + "init -q -b main")) return false;
  for (int i = 0; i < files; ++i) std::ofstream(root / ("f" + std::to_string(i) + ".txt")) << "line\n";
  if (!sh(git + "add -A") || !sh(git + "commit -q -m one")) return false;
  for (int i = 0; i < files; ++i) std::ofstream(root / ("f" + std::to_string(i) + ".txt"), std::ios::app) << "changed\n";
  return true;
}

bool is_files(const json::Value& e) {
  return e.value("ev", "") == "git.status" && e.contains("status") && e["status"].value("kind", "") == "files";
}

int window_main(const fs::path& socket, const fs::path& repo, int files, int changes) {
  ::signal(SIGPIPE, SIG_IGN);
  auto say = [](const std::string& line) { std::cout << line << std::endl; };
  Window w(socket);
  if (!w.fault.empty()) return say("fault " + w.fault), 1;
  json::Value keys = json::Value::object();
  keys["path"] = repo.native();
  auto opened = w.ask("project.open", keys);
  if (!opened || !opened->contains("opened")) return say("fault project.open: " + (opened ? opened->dump() : opened.error())), 1;
  json::Value b = json::Value::object();
  b["project"] = (*opened)["opened"]["id"];
  if (auto r = w.ask("git.watch", b); !r) return say("fault " + r.error()), 1;
  auto seen = [&](std::size_t from) {
    for (std::size_t i = from; i < w.events.size(); ++i)
      if (is_files(w.events[i])) return true;
    return false;
  };
  if (!w.pump_until([&] { return seen(0); }, 20s)) return say("fault no first status"), 1;
  say("watching");
  std::string line;
  if (!std::getline(std::cin, line)) return 1;
  std::size_t sent = 0;
  for (int c = 0; c < changes; ++c) {
    for (int i = 0; i < files; ++i)
      std::ofstream(repo / ("f" + std::to_string(i) + ".txt"), std::ios::app) << "more " << c << "\n";
    const auto until = Clock::now() + 500ms;
    w.events.clear();
    // Reads what comes for half a second: the window keeps up, as a real one does.
    while (Clock::now() < until) {
      pollfd p{w.fd(), POLLIN, 0};
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
      if (w.buffered() == 0 && ::poll(&p, 1, std::max(left, 0)) <= 0) continue;
      if (!w.read_one()) return say("fault the connection ended"), 1;
    }
    for (const auto& e : w.events) sent += is_files(e);
  }
  if (auto r = w.ask("git.watch", json::Value::object()); !r) return say("fault " + r.error()), 1;
  say("done " + std::to_string(sent));
  std::getline(std::cin, line);
  return 0;
}

int run(int files, int changes, int idle) {
  Install install;
  if (!install.fault.empty()) return std::fprintf(stderr, "%s\n", install.fault.c_str()), 1;
  Temp home;
  const fs::path repo = home.path / "repo";
  if (!make_repo(repo, files)) return std::fprintf(stderr, "the repository was not made\n"), 1;
  RunningDaemon daemon(install.daemon, home.path);
  if (daemon.pid < 0) return std::fprintf(stderr, "%s\n", daemon.fault.c_str()), 1;
  Child window(install.app, {"--window", (data_of(home.path) / "run/ui.sock").native(), repo.native(),
                             std::to_string(files), std::to_string(changes)});
  auto ready = window.line(30s);
  if (!ready || *ready != "watching") return std::fprintf(stderr, "the window: %s\n", ready ? ready->c_str() : "no line"), 1;
  std::this_thread::sleep_for(2s);
  const double start = rss_mb(daemon.pid);
  window.send("go");
  auto done = window.line(std::chrono::seconds(changes + 60));
  if (!done || !done->starts_with("done")) return std::fprintf(stderr, "the window: %s\n", done ? done->c_str() : "no line"), 1;
  const double loaded = rss_mb(daemon.pid);
  std::this_thread::sleep_for(std::chrono::seconds(idle));
  const double end = rss_mb(daemon.pid);
  window.send("end");
  std::printf("  %2d modified file%s: %s status events for %d changes; resident %.1f MB at the start, "
              "%.1f MB after the changes, %.1f MB after %d s idle: %+.2f MB (goal within 1 MB): %s\n",
              files, files == 1 ? " " : "s", done->substr(5).c_str(), changes, start, loaded, end, idle,
              end - start, end - start <= 1.0 ? "MET" : "MISSED");
  return 0;
}

}  // namespace
}  // namespace brelk::bench

int main(int argc, char** argv) {
  using namespace brelk::bench;
  if (argc >= 6 && std::string(argv[1]) == "--window")
    return window_main(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  const int changes = argc > 1 ? std::atoi(argv[1]) : 100;
  const int idle = argc > 2 ? std::atoi(argv[2]) : 30;
  std::printf("status refreshes that find nothing new (one watched project, %d changes 0.5 s apart)\n", changes);
  int failed = 0;
  for (int files : {1, 10}) failed |= run(files, changes, idle);
  return failed;
}
