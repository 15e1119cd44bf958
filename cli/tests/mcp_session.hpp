#pragma once
// One MCP session with `brelk mcp claude` as a harness holds it: initialize, the initialized
// notice, tools/list, one tools/call, then the end of input. Every line the server writes is
// read as JSON and checked; the call's result is returned.
#include <gtest/gtest.h>

#include "cli/tests/run.hpp"
#include "protocol/hello.hpp"
#include "protocol/json.hpp"

namespace brelk::clitest {

inline json::Value tool_result(const std::string& text, bool is_error) {
  return json::Value{{"content", {{{"text", text}, {"type", "text"}}}}, {"isError", is_error}};
}

inline json::Value session(const fs::path& home, const json::Value& call_params,
                           const std::vector<std::pair<std::string, std::string>>& more_env = {},
                           std::optional<fs::path> cwd = std::nullopt) {
  Spawn s;
  s.args = {"mcp", "claude"};
  s.set = {{"HOME", home.string()}};
  s.cwd = std::move(cwd);
  s.set.insert(s.set.end(), more_env.begin(), more_env.end());
  Child child(s);
  auto ask = [&](const json::Value& message) -> json::Value {
    child.write(json::dump(message) + "\n");
    auto line = child.line();
    EXPECT_TRUE(line) << "no reply to " << json::dump(message);
    if (!line) return nullptr;
    auto reply = json::parse(*line);
    EXPECT_TRUE(reply) << *line;
    if (!reply) return nullptr;
    EXPECT_EQ((*reply)["jsonrpc"], "2.0");
    EXPECT_EQ((*reply)["id"], message["id"]);
    return (*reply)["result"];
  };
  const json::Value init = ask(json::Value{
      {"jsonrpc", "2.0"},
      {"id", 0},
      {"method", "initialize"},
      {"params",
       {{"protocolVersion", "2025-06-18"},
        {"capabilities", json::Value::object()},
        {"clientInfo", {{"name", "test-harness"}, {"version", "1"}}}}}});
  EXPECT_EQ(init["protocolVersion"], "2025-06-18");
  EXPECT_EQ(init["serverInfo"], (json::Value{{"name", "brelk"}, {"version", BuildId::current().text()}}));
  EXPECT_EQ(init["capabilities"], (json::Value{{"tools", json::Value::object()}}));
  child.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
  const json::Value list = ask(json::Value{{"jsonrpc", "2.0"}, {"id", "list"}, {"method", "tools/list"}});
  EXPECT_EQ(list["tools"].size(), 13u);
  const json::Value result =
      ask(json::Value{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}, {"params", call_params}});
  child.close_input();
  const Ran end = child.wait();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.out, "");  // the notice got no reply
  return result;
}

}  // namespace brelk::clitest
