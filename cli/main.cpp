// brelk: the hook command and the MCP server that agents start.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/hook.hpp"
#include "cli/mcp.hpp"
#include "protocol/hello.hpp"

namespace {
constexpr std::string_view kUsage =
    "usage: brelk <hook <harness> [word] [--env name]... [--answer] [--reply json]|mcp <harness> "
    "[--env name]...>\n";
}

int main(int argc, char** argv) {
  // A peer that went away is an error value of the write, never the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string_view first = argc >= 2 ? std::string_view(argv[1]) : std::string_view();
  const std::vector<std::string> rest(argv + std::min(argc, 2), argv + argc);
  if (argc >= 2 && first == "hook") return brelk::hook::run(rest);
  if (argc >= 2 && first == "mcp") return brelk::mcp::run(rest);
  if (argc >= 2 && first == "--version") {
    const std::string line = "brelk " + brelk::BuildId::current().text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
  return 2;
}
