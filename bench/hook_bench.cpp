// Hook latency. Every tool use of an agent starts `brelk hook`, and the harness waits for it.
// Ours: from the exec of `brelk hook claude` with a real-shaped PreToolUse body on standard input
// to its exit, once the daemon took the frame. Reference: a minimal C client that connects to the
// same run/agent.sock, writes the same hello and hook frame and waits for the daemon to close.
// Both alone (1,000 runs each, alternating) and under load: 8 agents sending 200 hooks a second
// between them. Every run must exit 0, or the benchmark fails.
//
// The hook command exits 0 and says nothing even when the daemon did not take its frame, so the
// frames taken are counted in one more loaded run: each of its 480 hooks (the agent list shows
// 500 at most) names a conversation of its own in a folder of an open project and runs under a
// process that passes for the harness (a shell running a script named `claude`: the daemon
// binds a conversation outside its terminals only to a process of its harness), so each frame the
// daemon takes makes one outside agent, and the project's agent list (read by a window: a copy of
// this program started as brelk-app, since the daemon serves run/ui.sock only to that) must reach
// 480. Fewer fails the run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <cstring>

#include "bench/daemon_run.hpp"
#include "protocol/hook.hpp"

namespace brelk::bench {
namespace {

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

std::uint64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

json::Value body(const fs::path& cwd, const std::string& session = "0f8fad5b-d9cb-469f-a165-70867728950e") {
  return json::Value{{"hook_event_name", "PreToolUse"},
                     {"session_id", session},
                     {"transcript_path", (cwd / ".transcript.jsonl").string()},
                     {"cwd", cwd.string()},
                     {"permission_mode", "default"},
                     {"tool_name", "Bash"},
                     {"tool_input", {{"command", "git status --short"}, {"description", "Show changes"}}},
                     {"tool_use_id", "toolu_01ABCDEFGHJKLMNOPQRSTUVWX"}};
}

// A program started with `input` on standard input and nothing kept of its output; its pid, or
// -1 when it did not start.
pid_t start(const std::vector<std::string>& words, const std::string& input, const std::vector<std::string>& env) {
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  ::posix_spawn_file_actions_init(&fa);
  ::posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  ::posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto w = words;
  auto argv = pointers(w);
  auto e = env;
  auto envp = pointers(e);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  if (rc != 0) {
    ::close(in[1]);
    return -1;
  }
  for (std::size_t done = 0; done < input.size();) {
    ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
  return pid;
}

// One run of a program with `input` on standard input and nothing kept of its output; seconds
// from the spawn to its exit, or -1 when it did not exit 0.
double run(const std::vector<std::string>& words, const std::string& input, const std::vector<std::string>& env) {
  auto begin = Clock::now();
  pid_t pid = start(words, input, env);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  double took = std::chrono::duration<double>(Clock::now() - begin).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

struct Sides {
  std::vector<std::string> hook_words, client_words, env;
  std::string input;
  double hook() const { return run(hook_words, input, env); }
  double client() const { return run(client_words, "", env); }
};

bool report(const std::string& what, const std::vector<double>& ours, const std::vector<double>& ref) {
  bool a = figure(what + ", median", median(ours) * 1e3, median(ref) * 1e3, "ms", 1.5, false, "C client");
  bool b = figure(what + ", p99", percentile(ours, 0.99) * 1e3, percentile(ref, 0.99) * 1e3, "ms", 1.5, false,
                  "C client");
  return a && b;
}

// The window: brelk-app --window <ui.sock> <folder>. Opens the folder as a project, says
// "ready", then answers each "count" line with "ok <agents of the project>".
int window_main(const fs::path& socket, const fs::path& folder) {
  Window w(socket);
  if (!w.fault.empty()) {
    std::printf("fault %s\n", w.fault.c_str());
    return 1;
  }
  json::Value keys = json::Value::object();
  keys["path"] = folder.native();
  auto opened = w.ask("project.open", keys);
  if (!opened) {
    std::printf("fault %s\n", opened.error().c_str());
    return 1;
  }
  json::Value list = json::Value::object();
  list["project"] = (*opened)["opened"]["id"];
  std::printf("ready\n");
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin) && std::strcmp(line, "count\n") == 0) {
    auto agents = w.ask("agent.list", list);
    if (agents) std::printf("ok %zu\n", (*agents)["agents"].size());
    else std::printf("fault %s\n", agents.error().c_str());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace brelk::bench

int main(int argc, char** argv) {
  using namespace brelk;
  using namespace brelk::bench;
  if (argc == 4 && std::strcmp(argv[1], "--window") == 0) return window_main(argv[2], argv[3]);
  Install install;
  if (!install.fault.empty()) {
    std::fprintf(stderr, "hook bench: %s\n", install.fault.c_str());
    return 1;
  }
  Temp home;
  RunningDaemon daemon(install.daemon, home.path);
  if (!daemon.fault.empty()) {
    std::fprintf(stderr, "hook bench: %s\n", daemon.fault.c_str());
    return 1;
  }
  const fs::path sock = data_of(home.path) / "run/agent.sock";
  const fs::path work = home.path / "work";
  fs::create_directories(work);

  // The client's bytes: the hello and the frame that the hook command sends for this body.
  HookFrame frame;
  frame.harness = "claude";
  frame.input = body(work);
  frame.parent = static_cast<std::uint32_t>(::getpid());
  frame.at = now_ns();
  StringSink sink;
  if (!write_frame(sink, Hello::agent().to_frame()) || !write_frame(sink, frame.to_frame())) return 1;
  const fs::path bytes = home.path / "frame.bin";
  std::ofstream(bytes, std::ios::binary) << sink.bytes;

  Sides s;
  s.hook_words = {std::string(BRELK_BIN_DIR) + "/brelk", "hook", "claude"};
  s.client_words = {std::string(BRELK_BIN_DIR) + "/brelk_hook_reference_client", sock.string(), bytes.string()};
  s.env = env_with({{"HOME", home.path.string()}});
  s.input = body(work).dump();

  // Alone: alternating, after a few runs that warm the caches.
  for (int i = 0; i < 20; ++i) {
    if (s.hook() < 0 || s.client() < 0) {
      std::fprintf(stderr, "hook bench: a warm-up run failed\n");
      return 1;
    }
  }
  std::vector<double> ours, ref;
  for (int i = 0; i < 1000; ++i) {
    double a = s.hook(), b = s.client();
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "hook bench: run %d did not exit 0\n", i);
      return 1;
    }
    ours.push_back(a);
    ref.push_back(b);
  }
  report("hook latency (1,000 runs)", ours, ref);

  // Under load: 8 agents, 25 hooks a second each, for 4 seconds; then the same with the client.
  auto loaded = [&](bool hook, std::vector<double>& out) {
    std::mutex m;
    std::atomic<int> failed{0};
    std::vector<std::thread> agents;
    for (int a = 0; a < 8; ++a) {
      agents.emplace_back([&, a] {
        auto start = Clock::now() + std::chrono::milliseconds(5 * a);
        for (int i = 0; i < 100; ++i) {
          std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * i));
          double t = hook ? s.hook() : s.client();
          if (t < 0) {
            ++failed;
            continue;
          }
          std::lock_guard lock(m);
          out.push_back(t);
        }
      });
    }
    for (auto& t : agents) t.join();
    return failed.load();
  };
  std::vector<double> ours_load, ref_load;
  int lost = loaded(true, ours_load) + loaded(false, ref_load);
  report("hook latency, 8 agents at 200/s", ours_load, ref_load);
  if (lost != 0) {
    std::fprintf(stderr, "hook bench: %d runs under load did not exit 0\n", lost);
    return 1;
  }

  // The count run: 8 agents at 200 hooks a second again, every hook a conversation of its own.
  Child window(install.app, {"--window", (data_of(home.path) / "run/ui.sock").native(), work.native()});
  if (auto said = window.line(30s); said != "ready") {
    std::fprintf(stderr, "hook bench: the window did not start: %s\n", said.value_or("(nothing)").c_str());
    return 1;
  }
  constexpr std::size_t kCounted = 480;
  std::atomic<int> failed_runs{0};
  // Each hook's harness: a shell running the script `claude`, which runs the hook, writes its exit
  // status to the file named first, and stays (as a harness does, or its agent would end) until
  // this program lets go of the lock on `hold`.
  const fs::path harness = home.path / "claude", hold = home.path / "hold", marks = home.path / "marks";
  fs::create_directories(marks);
  std::ofstream(harness) << "mark=$1\nshift\n\"$@\"\necho $? > \"$mark\"\nflock -s \"" << hold.native()
                         << "\" true\nexit 0\n";
  int held = ::open(hold.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (held < 0 || ::flock(held, LOCK_EX) != 0) {
    std::fprintf(stderr, "hook bench: cannot hold the harnesses' lock\n");
    return 1;
  }
  std::vector<pid_t> harnesses(kCounted, -1);
  auto mark_of = [&](std::size_t k) { return marks / std::to_string(k); };
  {
    std::vector<std::thread> agents;
    for (int a = 0; a < 8; ++a) {
      agents.emplace_back([&, a] {
        auto begin = Clock::now() + std::chrono::milliseconds(5 * a);
        for (std::size_t i = 0; i < kCounted / 8; ++i) {
          const std::size_t k = static_cast<std::size_t>(a) * (kCounted / 8) + i;
          char session[64];
          std::snprintf(session, sizeof session, "0f8fad5b-d9cb-469f-a165-%04d%08zu", a, i);
          std::vector<std::string> words = {"/bin/sh", harness.string(), mark_of(k).string()};
          words.insert(words.end(), s.hook_words.begin(), s.hook_words.end());
          std::this_thread::sleep_until(begin + std::chrono::milliseconds(40 * i));
          harnesses[k] = start(words, body(work, session).dump(), s.env);
          if (harnesses[k] < 0) ++failed_runs;
        }
      });
    }
    for (auto& t : agents) t.join();
  }
  // Every hook run has ended once its mark is written; each must have exited 0.
  for (std::size_t k = 0; k < kCounted; ++k) {
    if (harnesses[k] < 0) continue;
    std::string status;
    for (int tries = 0; tries < 600; ++tries) {
      std::ifstream in(mark_of(k));
      if (std::getline(in, status)) break;
      std::this_thread::sleep_for(50ms);
    }
    if (status != "0") ++failed_runs;
  }
  // The harnesses end once counted.
  struct Release {
    int& held;
    std::vector<pid_t>& pids;
    ~Release() {
      ::close(held);
      for (pid_t pid : pids) {
        if (pid <= 0) continue;
        int status = 0;
        ::waitpid(pid, &status, 0);
      }
    }
  } release{held, harnesses};
  // The agents are written as the frames are taken; a few moments let the last ones land.
  std::size_t taken = 0;
  for (int k = 0; k < 100 && taken < kCounted; ++k) {
    if (k) std::this_thread::sleep_for(100ms);
    if (!window.send("count")) break;
    auto said = window.line(20s);
    if (!said || !said->starts_with("ok ")) {
      std::fprintf(stderr, "hook bench: the agent list: %s\n", said.value_or("(nothing)").c_str());
      return 1;
    }
    taken = std::strtoull(said->c_str() + 3, nullptr, 10);
  }
  std::printf("hook frames taken under load: %zu of %zu sent (%d runs did not exit 0)\n", taken, kCounted,
              failed_runs.load());
  if (taken != kCounted || failed_runs != 0) {
    std::fprintf(stderr, "hook bench: the daemon did not take every hook frame\n");
    return 1;
  }
  return 0;
}
