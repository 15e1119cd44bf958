// The window's start and memory, each beside a bare WebKitGTK window of our own. The measuring is
// bench/window.mjs's, so this program only starts it (node, under Xvfb with a session bus of its
// own) against the brelk-app, brelk-daemon and brelk_bare_window next to it, and passes on its
// output and its exit status.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

int main() {
  std::error_code ec;
  const fs::path bin = fs::canonical("/proc/self/exe", ec).parent_path();
  if (ec) {
    std::fprintf(stderr, "brelk_bench_window: cannot find its own folder: %s\n", ec.message().c_str());
    return 1;
  }
  const fs::path out = bin.parent_path() / "bench-window";
  fs::create_directories(out, ec);
  setenv("BRELK_APP_BIN", (bin / "brelk-app").c_str(), 1);
  setenv("BRELK_DAEMON_BIN", (bin / "brelk-daemon").c_str(), 1);
  setenv("BRELK_BARE_BIN", (bin / "brelk_bare_window").c_str(), 1);
  setenv("BRELK_PAGE_OUT", out.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  std::fflush(stdout);
  execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "dbus-run-session", "--", BRELK_NODE,
         BRELK_WINDOW_SCRIPT, static_cast<char*>(nullptr));
  std::perror("brelk_bench_window: cannot start xvfb-run");
  return 1;
}
