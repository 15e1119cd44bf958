// brelk-daemon: owns all state and serves run/ui.sock and run/agent.sock.
#include <cstdio>
#include <string>
#include <string_view>

#include "protocol/hello.hpp"

int main(int argc, char** argv) {
  // Only the second word counts; words after it are ignored.
  if (argc < 2) {
    std::fputs("brelk-daemon: starting the daemon is not supported yet\n", stderr);
    return 1;
  }
  if (std::string_view(argv[1]) == "--version") {
    const std::string line = "brelk-daemon " + brelk::BuildId::current().text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::fputs("usage: brelk-daemon [--version]\n", stderr);
  return 2;
}
