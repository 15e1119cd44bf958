#pragma once
// `brelk mcp <harness> [--env name]...`: the MCP tool server on standard input and output
// (JSON-RPC 2.0, one message a line). It answers initialize, ping and tools/list itself and
// turns each tools/call into one request on its own agent.sock connection; every way in which
// the daemon fails to answer becomes a tool result whose text tells the agent what to do next.
//
//   mcp::named(args)        the harness and --env names; wrong arguments give neither.
//   mcp::LineReader         lines of at most kMaxLine bytes; a longer one is read through
//                           without being kept and comes back as too large.
//   mcp::version_of(params) the protocol version answered to initialize.
//   mcp::Server::handle     the reply to one line (none for a notification) and the log line.
//   mcp::Server::call_tool  the tool result of one call.
//   mcp::serve(in, out, err, server)  the loop, to the end of input or a failed write.
//   mcp::run(args)          the whole command on descriptors 0, 1 and 2; always exits 0.
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cli/caller.hpp"
#include "cli/sock.hpp"
#include "protocol/frame.hpp"
#include "protocol/json.hpp"

namespace brelk::mcp {

using namespace std::chrono_literals;

inline constexpr std::size_t kMaxLine = 8'388'608;
inline constexpr std::string_view kServerName = "brelk";
inline constexpr std::string_view kOldVersion = "2024-11-05";
inline constexpr std::string_view kVersion = "2025-06-18";
inline constexpr std::chrono::milliseconds kCallLimit = 10s;

// The socket of one tool call, every read and write bounded by the call's deadline.
using Deadline = sock::Timed;

Named named(std::span<const std::string> args);

class LineReader {
 public:
  struct TooLarge {};
  struct End {};
  using Next = std::variant<std::string, TooLarge, End>;

  explicit LineReader(Source& in) : in_(in) {}
  Next next();

 private:
  Source& in_;
  std::string buffer_;
  bool ended_ = false;
};

std::string_view version_of(const json::Value& params);

struct Reply {
  std::optional<std::string> line;  // the reply to write, without its line feed
  std::optional<std::string> log;   // the stderr line, without "brelk mcp: " and the line end
};

class Server {
 public:
  explicit Server(Named named, std::chrono::milliseconds call_limit = kCallLimit)
      : named_(std::move(named)), limit_(call_limit) {}

  Reply handle(std::string_view line);
  Reply handle_too_large();
  // The tool result, and the text code when the call failed.
  std::pair<json::Value, std::optional<std::string>> call_tool(const json::Value& params);

 private:
  Named named_;
  std::chrono::milliseconds limit_;
};

void serve(LineReader& in, Sink& out, Sink& err, Server& server);

int run(std::span<const std::string> args);

}  // namespace brelk::mcp
