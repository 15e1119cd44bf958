// The MCP server's input lines and the hook's reply frames, on arbitrary bytes. Every reply the
// server writes is one line of JSON-RPC 2.0 that reads back; a tool call never reaches a socket
// here (no HOME), so it always ends in a tool result.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/hook.hpp"
#include "cli/mcp.hpp"
#include "fuzz/check.hpp"
#include "protocol/json.hpp"

using namespace brelk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ::unsetenv("HOME");
  const std::string_view bytes = bytes_of(data, size);
  if (!bytes.empty() && bytes[0] == 'R') {
    StringSource src(bytes.substr(1));
    (void)hook::read_reply(src);
    return 0;
  }
  StringSource src(bytes);
  mcp::LineReader lines(src);
  mcp::Server server(mcp::Named{"claude", {}});
  for (;;) {
    auto next = lines.next();
    if (std::holds_alternative<mcp::LineReader::End>(next)) break;
    if (!std::holds_alternative<std::string>(next)) continue;
    const std::string& line = std::get<std::string>(next);
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    const mcp::Reply reply = server.handle(line);
    if (!reply.line) continue;
    FUZZ_CHECK(reply.line->find('\n') == std::string::npos);
    auto back = json::parse(*reply.line);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->is_object());
    FUZZ_CHECK((*back)["jsonrpc"] == "2.0");
    FUZZ_CHECK(back->contains("result") != back->contains("error"));
  }
  return 0;
}
