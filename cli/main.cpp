// brelk: the hook command and the MCP server that agents start.
#include <cstdio>
#include <string>
#include <string_view>

#include "protocol/hello.hpp"

namespace {
constexpr std::string_view kUsage =
    "usage: brelk <hook <harness> [word] [--env name]... [--answer] [--reply json]|mcp <harness> "
    "[--env name]...>\n";
}

int main(int argc, char** argv) {
  const std::string_view first = argc >= 2 ? std::string_view(argv[1]) : std::string_view();
  if (argc >= 2 && first == "--version") {
    const std::string line = "brelk " + brelk::BuildId::current().text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc >= 2 && (first == "hook" || first == "mcp")) {
    std::fprintf(stderr, "brelk: the %s command is not supported yet\n", argv[1]);
    return 1;
  }
  std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
  return 2;
}
