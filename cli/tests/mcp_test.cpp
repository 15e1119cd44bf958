// The MCP server's own answers: its arguments, the line reader, the version choice, and a table
// of lines with the reply and the log line each gets.
#include <gtest/gtest.h>

#include "cli/mcp.hpp"
#include "cli/texts.hpp"
#include "protocol/hello.hpp"

namespace brelk::mcp {
namespace {

// The tests take the server apart layer by layer, with strings in place of the standard streams.
// named reads the arguments, LineReader cuts the input into lines, version_of picks the protocol
// version, and Server::handle turns one line into a Reply that holds an optional output line and
// an optional log line. serve joins these in a loop, writing replies to one sink and logs to
// another. Replies are compared as text, so key order and escapes are part of what is checked.
TEST(McpArgs, NamedOrNothing) {
  struct Case {
    std::vector<std::string> args;
    Named want;
  };
  // Arguments are taken as a whole or not at all. One wrong word drops even a good harness name,
  // so "claude --env" gives an empty Named rather than one with "claude".
  const Case cases[] = {
      {{}, {}},
      {{"claude"}, {"claude", {}}},
      {{"claude", "--env", "A", "--env", "B"}, {"claude", {"A", "B"}}},
      {{"--env", "A"}, {}},
      {{"claude", "--env"}, {}},
      {{"claude", "--env", "A", "more"}, {}},
      {{"claude", "word"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(named(c.args), c.want) << c.args.size();
}

// Drains a reader into a list and puts a marker where a line was too large, so a test can check
// both what was refused and what came after it.
std::vector<std::string> lines_of(const std::string& input) {
  StringSource src(input);
  LineReader reader(src);
  std::vector<std::string> out;
  for (;;) {
    auto next = reader.next();
    if (std::holds_alternative<LineReader::End>(next)) return out;
    if (std::holds_alternative<LineReader::TooLarge>(next)) {
      out.push_back("<too large>");
    } else {
      out.push_back(std::get<std::string>(next));
    }
  }
}

TEST(McpLines, LimitAndRecovery) {
  EXPECT_EQ(lines_of(""), std::vector<std::string>{});
  // An empty line between two others is kept, and a last line without a newline still counts; a
  // final newline does not add an empty line.
  EXPECT_EQ(lines_of("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(lines_of("a\n"), (std::vector<std::string>{"a"}));
  const std::string max(kMaxLine, 'x');
  // The newline does not count towards the limit, so kMaxLine characters followed by one still
  // pass.
  EXPECT_EQ(lines_of(max + "\nnext\n"), (std::vector<std::string>{max, "next"}));
  // The rest of an oversized line is skipped up to its newline, so the following line is read
  // whole.
  EXPECT_EQ(lines_of(max + "y\nnext\n"), (std::vector<std::string>{"<too large>", "next"}));
  EXPECT_EQ(lines_of(max + "y"), (std::vector<std::string>{"<too large>"}));
  // A line three times the limit still gives one marker, not one for each limit's worth of bytes.
  EXPECT_EQ(lines_of(std::string(3 * kMaxLine, 'z') + "\n1"),
            (std::vector<std::string>{"<too large>", "1"}));
}

TEST(McpVersion, Choice) {
  struct Case {
    std::string params;
    std::string_view want;
  };
  // A version is echoed only if it is supported. Others, such as 2025-03-26, and params that are
  // missing, of the wrong type or not an object all fall back to 2025-06-18 instead of failing.
  const Case cases[] = {
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-06-18"},
      {R"({"protocolVersion":20241105})", "2025-06-18"},
      {R"({})", "2025-06-18"},
      {R"(null)", "2025-06-18"},
      {R"(["2024-11-05"])", "2025-06-18"},
  };
  for (const Case& c : cases) EXPECT_EQ(version_of(json::parse(c.params).value()), c.want) << c.params;
}

TEST(McpServer, LinesRepliesAndLogs) {
  const std::string build = BuildId::current().text();
  struct Case {
    std::string line;
    std::optional<std::string> reply;
    std::optional<std::string> log;
  };
  // The id decides whether there is a reply. An object without one is a notice and gets neither
  // reply nor log, even for an unknown method, while "id":null counts as an id. Ids come back with
  // their value intact: 18446744073709551615 would lose digits if it passed through a double.
  // Lines that do not parse or are not objects, batches included, are answered with a null id.
  const std::vector<Case> cases = {
      {"", R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})",
       "-: parse error"},
      {"{\"id\":1", R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})",
       "-: parse error"},
      {"[{\"id\":1,\"method\":\"ping\"}]",
       R"({"error":{"code":-32600,"message":"invalid request"},"id":null,"jsonrpc":"2.0"})",
       "-: invalid request"},
      {"3", R"({"error":{"code":-32600,"message":"invalid request"},"id":null,"jsonrpc":"2.0"})",
       "-: invalid request"},
      {R"({"id":"x","method":5})",
       R"({"error":{"code":-32600,"message":"invalid request"},"id":"x","jsonrpc":"2.0"})",
       "-: invalid request"},
      {R"({"id":null})", R"({"error":{"code":-32600,"message":"invalid request"},"id":null,"jsonrpc":"2.0"})",
       "-: invalid request"},
      {R"({"method":5})", std::nullopt, std::nullopt},
      {R"({})", std::nullopt, std::nullopt},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt, std::nullopt},
      {R"({"method":"no/such"})", std::nullopt, std::nullopt},
      {R"({"method":"tools/call","params":{"name":"nope"}})", std::nullopt, std::nullopt},
      {R"({"id":7,"method":"no/such"})",
       R"({"error":{"code":-32601,"message":"method not found"},"id":7,"jsonrpc":"2.0"})",
       "no/such: method not found"},
      {R"({"id":18446744073709551615,"method":"ping"})",
       R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})", std::nullopt},
      {R"({"id":-9223372036854775808,"method":"ping","params":{"x":1}})",
       R"({"id":-9223372036854775808,"jsonrpc":"2.0","result":{}})", std::nullopt},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})", std::nullopt},
      {R"({"id":"a\"b","method":"ping"})", R"({"id":"a\"b","jsonrpc":"2.0","result":{}})", std::nullopt},
      {R"({"id":{"z":1,"a":2},"method":"ping"})", R"({"id":{"a":2,"z":1},"jsonrpc":"2.0","result":{}})",
       std::nullopt},
      {R"({"id":2,"method":"tools/list","params":{"cursor":"c"}})",
       R"({"jsonrpc":"2.0","id":2,"result":{"tools":)" + std::string(catalogue()) + "}}", std::nullopt},
      {"  {\"id\":\"i\",\"method\":\"initialize\"} \r",
       json::dump(json::Value{
           {"id", "i"},
           {"jsonrpc", "2.0"},
           {"result",
            {{"capabilities", {{"tools", json::Value::object()}}},
             {"instructions", std::string(instructions())},
             {"protocolVersion", "2025-06-18"},
             {"serverInfo", {{"name", "brelk"}, {"version", build}}}}}}),
       std::nullopt},
  };
  // One server handles all the rows, and ping is answered before the initialize row is reached, so
  // no handshake is needed first.
  Server server(Named{});
  for (const Case& c : cases) {
    const Reply r = server.handle(c.line);
    EXPECT_EQ(r.line, c.reply) << c.line;
    EXPECT_EQ(r.log, c.log) << c.line;
  }
  // This reply has its own method because the oversized line was never kept: there is no id to
  // echo, so it is null.
  const Reply big = server.handle_too_large();
  EXPECT_EQ(big.line, R"({"error":{"code":-32600,"message":"request too large"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(big.log, "-: request too large");
}

TEST(McpServer, UnknownToolListsTheCatalogue) {
  Server server(Named{"claude", {}});
  const Reply r = server.handle(R"({"id":1,"method":"tools/call","params":{"name":"drop_tables"}})");
  // The text names all 13 tools in order, so a change to the catalogue has to be made here and in
  // the tool count that the session helper checks.
  const std::string text =
      "Brelk has no tool \"drop_tables\". The tools are: list_threads, get_threads, create_threads, "
      "update_threads, create_comments, merge_threads, publish_threads, attach_pull_request, "
      "attach_folder, attach_spec, claim_tasks, record_recap, lsp.";
  // An unknown tool is reported as a tool result with isError set, not as a JSON-RPC error, so the
  // calling agent can read the list.
  EXPECT_EQ(r.line, json::dump(json::Value{
                        {"id", 1},
                        {"jsonrpc", "2.0"},
                        {"result", {{"content", {{{"text", text}, {"type", "text"}}}}, {"isError", true}}}}));
  EXPECT_EQ(r.log, "tools/call: E18");
}

// A sink that refuses every write, as a closed standard output does.
struct Closed final : Sink {
  // Counts attempts, including refused ones, which shows how often the loop tried to write.
  int writes = 0;
  Result<std::size_t> write_some(std::span<const std::string_view>) override {
    ++writes;
    return fail("connection-ended", "broken pipe");
  }
};

TEST(McpServe, TheLoopToTheEnd) {
  // Four lines go in: a ping, a line one byte over the limit, a ping without an id, and an unknown
  // method with no final newline. Three replies and two log lines must come out, since the third
  // line is a notice and the successful ping logs nothing.
  const std::string input = std::string("{\"id\":1,\"method\":\"ping\"}\n") + std::string(kMaxLine + 1, ' ') +
                            "\n{\"method\":\"ping\"}\n{\"id\":2,\"method\":\"x\"}";
  StringSource src(input);
  LineReader lines(src);
  StringSink out;
  StringSink err;
  Server server(Named{});
  serve(lines, out, err, server);
  EXPECT_EQ(out.bytes,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"error\":{\"code\":-32600,\"message\":\"request too large\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
            "{\"error\":{\"code\":-32601,\"message\":\"method not found\"},\"id\":2,\"jsonrpc\":\"2.0\"}\n");
  EXPECT_EQ(err.bytes, "brelk mcp: -: request too large\nbrelk mcp: x: method not found\n");

  // A standard output that fails ends the loop at its first reply.
  StringSource again("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n");
  LineReader more(again);
  Closed closed;
  serve(more, closed, err, server);
  // Two pings are waiting, so a count of 1 shows that the second was not answered after the first
  // write failed.
  EXPECT_EQ(closed.writes, 1);
}

}  // namespace
}  // namespace brelk::mcp
