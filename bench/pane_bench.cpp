// The real window's terminal pane and file viewer beside what bounds them. The page's figures
// (50 MB of `cat` through a pane beside the same bytes into a bare emulator; keystroke echo in a
// pane; a 50,000-line file in the viewer beside the bare editor) are measured in the page by
// bench/pane.mjs, which this program starts (node, under Xvfb with a session bus of its own)
// against the brelk-app and brelk-daemon next to it; it passes on that output and exit status.
//
// The keystroke figure's reference is measured here first, through the daemon's own socket: a
// daemon on a fresh HOME, a test window (a copy of this program started as brelk-app, since the
// daemon serves run/ui.sock only to that) that opens a terminal, runs the echo program in it and
// types one byte at a time, each timed from its input frame to the output frame holding its echo.
// The same window then reads the viewer's file (written here, then given to the page) with
// file.read, for the viewer's breakdown. The times go to the page's script, which prints them
// beside the window's.
//
//   brelk_bench_pane [KEYS]        KEYS keystrokes on each side (250)
//   brelk_bench_pane --echo        the echo program: raw mode, every byte read written back
//   (--window SOCKET FOLDER KEYS GAP_MS FILE   the test window, started by the program itself)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/daemon_run.hpp"
#include "bench/echo_program.hpp"

namespace brelk::bench {
namespace {

// The pause between two keystrokes, on both sides: a person types, and a pause lets each side
// settle back to idle between keys.
constexpr int kGapMs = 30;

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The viewer's file: 50,000 lines of TypeScript, its first line the one the page looks for.
constexpr int kLines = 50'000;
constexpr int kReads = 5;
bool write_source(const fs::path& path) {
  std::string text = "export const firstOfFiftyThousand = 1;\n";
  for (int k = 1; k < kLines; ++k) {
    if (k % 10 == 0) text += fmt::format("// Block {}: the values below are computed at start.\n", k / 10);
    else text += fmt::format("export const value{0} = compute({0}, 'line {0}', [{1}, {2}]);\n", k, k % 7, k % 13);
  }
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

// The test window: opens the folder as a project, a terminal in it, starts the echo program and
// types KEYS bytes; then reads FILE of the folder kReads times with file.read. Says
// "ok MS MS ..." (each keystroke's milliseconds), then "reads MS ..." (each read's), or
// "fault TEXT".
int window_main(const fs::path& socket, const fs::path& folder_path, int keys, int gap_ms, const std::string& file) {
  ::signal(SIGPIPE, SIG_IGN);
  auto say = [](const std::string& line) {
    std::cout << line << std::endl;
    return 0;
  };
  Window w(socket);
  if (!w.fault.empty()) return say("fault " + w.fault);
  json::Value keys_of = json::Value::object();
  keys_of["path"] = folder_path.native();
  auto opened = w.ask("project.open", keys_of);
  if (!opened) return say("fault " + opened.error());
  json::Value open = json::Value::object();
  open["project"] = (*opened)["opened"]["id"];
  open["folder"] = (*opened)["opened"]["folders"][0]["id"];
  auto made = w.ask("terminal.open", open);
  if (!made) return say("fault " + made.error());
  const std::string id = (*made)["id"];
  auto tid = TerminalId::from_str(id);
  if (!tid) return say("fault terminal.open gave no terminal id: " + made->dump());
  if (!w.event("terminal.opened", id)) return say("fault no terminal.opened event");
  std::string shown;
  w.on_output = [&](const term::Output& o) {
    if (o.terminal.text() == id) shown += o.data;
  };
  json::Value on = json::Value::object();
  on["terminal"] = id;
  on["offset"] = nullptr;
  if (auto a = w.ask("terminal.attach", on); !a) return say("fault " + a.error());
  auto wait_for = [&](std::string_view text, std::chrono::milliseconds limit) {
    return w.pump_until([&] { return shown.find(text) != std::string::npos; }, limit);
  };
  w.type(*tid, "echo re''ady\n");
  if (!wait_for("ready\r\n", 20s)) return say("fault the shell did not answer: " + shown);
  shown.clear();
  w.type(*tid, quoted(self_exe().native()) + " --echo\n");
  if (!wait_for("echo-on\r\n", 20s)) return say("fault the echo program did not start: " + shown);
  std::string times = "ok";
  for (int i = 0; i < keys; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    shown.clear();
    auto begin = Clock::now();
    w.type(*tid, "x");
    if (!wait_for("x", 5s)) return say("fault no echo of keystroke " + std::to_string(i + 1));
    times += " " + std::to_string(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  w.type(*tid, "\x04");
  json::Value closing = json::Value::object();
  closing["terminal"] = id;
  closing["confirm"] = true;
  if (auto c = w.ask("terminal.close", closing); !c) return say("fault " + c.error());
  say(times);
  // The file's reads, each from its request to its reply read (through the window's reader).
  std::string reads = "reads";
  json::Value on_path = json::Value::object();
  on_path["project"] = open["project"];
  on_path["folder"] = open["folder"];
  on_path["path"] = file;
  for (int i = 0; i < kReads; ++i) {
    auto begin = Clock::now();
    auto got = w.ask("file.read", on_path);
    if (!got) return say("fault " + got.error());
    if (got->value("kind", "") != "text") return say("fault file.read gave no text: " + got->dump().substr(0, 200));
    reads += " " + std::to_string(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  return say(reads);
}

struct Reference {
  std::string keys;   // the keystrokes' milliseconds, space-separated
  std::string reads;  // the file reads' milliseconds
  std::string fault;  // set when the run failed
};

Reference failed(std::string why) {
  Reference out;
  out.fault = std::move(why);
  return out;
}

// The references measured over run/ui.sock: the test window beside a daemon of its own.
Reference reference(int keys, const fs::path& source) {
  Reference out;
  Install install;
  if (!install.fault.empty()) return failed(install.fault);
  Temp home("brelk-bench-pane-home-");
  fs::create_directories(home.path / "proj");
  std::error_code ec;
  if (!fs::copy_file(source, home.path / "proj" / source.filename(), ec)) return failed("cannot copy " + source.native());
  RunningDaemon daemon(install.daemon, home.path);
  if (!daemon.fault.empty()) return failed(daemon.fault);
  const fs::path data = data_of(home.path);
  Child window(install.app, {"--window", (data / "run/ui.sock").native(), (home.path / "proj").native(),
                             std::to_string(keys), std::to_string(kGapMs), source.filename().native()});
  auto fault = [&](std::optional<std::string> said) -> Reference {
    return failed(said ? said->substr(said->starts_with("fault ") ? 6 : 0)
                       : "the test window said nothing\ndaemon log:\n" + slurp(data / "logs/daemon.log"));
  };
  auto said = window.line(std::chrono::seconds(60 + keys));
  if (!said || !said->starts_with("ok ")) return fault(said);
  out.keys = said->substr(3);
  said = window.line(120s);
  if (!said || !said->starts_with("reads ")) return fault(said);
  out.reads = said->substr(6);
  return out;
}

}  // namespace
}  // namespace brelk::bench

int main(int argc, char** argv) {
  using namespace brelk::bench;
  // The echo program runs in the pane and in the test window's terminal.
  if (argc == 2 && std::strcmp(argv[1], "--echo") == 0) return echo_main();
  if (argc == 7 && std::strcmp(argv[1], "--window") == 0)
    return window_main(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), argv[6]);
  const int keys = argc > 1 ? std::atoi(argv[1]) : 250;
  if (keys < 1) {
    std::fprintf(stderr, "brelk_bench_pane: KEYS is a count of keystrokes\n");
    return 2;
  }

  std::error_code ec;
  const fs::path bin = fs::canonical("/proc/self/exe", ec).parent_path();
  if (ec) {
    std::fprintf(stderr, "brelk_bench_pane: cannot find its own folder: %s\n", ec.message().c_str());
    return 1;
  }
  Temp files("brelk-bench-pane-");
  const fs::path source = files.path / "big.ts";
  if (files.path.empty() || !write_source(source)) {
    std::fprintf(stderr, "brelk_bench_pane: cannot write the viewer's file\n");
    return 1;
  }
  Reference ref = reference(keys, source);
  if (!ref.fault.empty()) {
    std::printf("window benchmarks: the test window's run failed: %s\n", ref.fault.c_str());
    return 1;
  }

  const fs::path out = bin.parent_path() / "bench-pane";
  fs::create_directories(out, ec);
  const Env env{{"BRELK_APP_BIN", (bin / "brelk-app").native()},
                {"BRELK_DAEMON_BIN", (bin / "brelk-daemon").native()},
                {"BRELK_PAGE_OUT", out.native()},
                {"BRELK_BENCH_ECHO", (bin / "brelk_bench_pane").native()},
                {"BRELK_BENCH_KEYS", std::to_string(keys)},
                {"BRELK_BENCH_KEY_GAP", std::to_string(kGapMs)},
                {"BRELK_BENCH_KEYS_REFERENCE", ref.keys},
                {"BRELK_BENCH_VIEWER_FILE", source.native()},
                {"BRELK_BENCH_READS_REFERENCE", ref.reads},
                {"GDK_BACKEND", "x11"},
                {"NO_AT_BRIDGE", "1"}};
  auto words = env_with(env);
  auto envp = pointers(words);
  std::vector<std::string> args{"xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "dbus-run-session", "--", BRELK_NODE,
                                BRELK_PANE_SCRIPT};
  auto argv_of = pointers(args);
  std::fflush(stdout);
  const pid_t page = ::fork();
  if (page == 0) {
    ::execvpe("xvfb-run", argv_of.data(), envp.data());
    std::perror("brelk_bench_pane: cannot start xvfb-run");
    ::_exit(127);
  }
  int status = 0;
  if (page < 0 || ::waitpid(page, &status, 0) != page) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
