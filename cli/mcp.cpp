/*
 * Reads JSON-RPC messages one line at a time and answers each request with one line on the output.
 * The command builds a server from its arguments, then loops over the input until it ends or a
 * reply cannot be written, finishing one message before taking the next. The reader carries unread
 * bytes from one call to the next, so a single reader has to stay with its input for the whole
 * session. The server does not track the session: a tools/call is handled whether or not
 * initialize came before it.
 */
#include "cli/mcp.hpp"

#include <algorithm>

#include "cli/io.hpp"
#include "cli/texts.hpp"
#include "protocol/hello.hpp"

namespace brelk::mcp {

namespace {

constexpr std::size_t kChunk = 65'536;

std::string result_reply(const json::Value& id, json::Value result) {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["jsonrpc"] = "2.0";
  v["result"] = std::move(result);
  return json::dump(v);
}

std::string error_reply(const json::Value& id, int code, std::string_view message) {
  json::Value error = json::Value::object();
  error["code"] = code;
  error["message"] = message;
  json::Value v = json::Value::object();
  v["error"] = std::move(error);
  v["id"] = id;
  v["jsonrpc"] = "2.0";
  return json::dump(v);
}

// The one reply that is composed: the stored catalogue goes in unchanged.
std::string tools_list_reply(const json::Value& id) {
  // The catalogue is spliced in as text, so it must already be valid JSON; the id goes through the
  // dumper, which quotes and escapes it when it is a string.
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += json::dump(id);
  out += R"(,"result":{"tools":)";
  out += catalogue();
  out += "}}";
  return out;
}

Reply refused(const json::Value& id, int code, std::string_view message, std::string method) {
  return Reply{error_reply(id, code, message), method + ": " + std::string(message)};
}

}  // namespace

// One bad pair drops everything, the harness too: "claude --env A" gives claude and A, but "claude
// --env A --env" gives an empty Named.
Named named(std::span<const std::string> args) {
  if (args.empty() || args[0].starts_with("--")) return {};
  Named out;
  out.harness = args[0];
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (args[i] != "--env" || i + 1 == args.size()) return {};
    out.env.push_back(args[i + 1]);
  }
  return out;
}

// Bytes after the line feed stay in buffer_, so several lines that arrive in one read come back
// one by one, and the input is read only when the buffer holds no line feed.
LineReader::Next LineReader::next() {
  std::string line;
  bool any = false;
  bool over = false;
  for (;;) {
    const std::size_t nl = buffer_.find('\n');
    const std::size_t take = nl == std::string::npos ? buffer_.size() : nl;
    // Tells an empty line from the end of input: a lone line feed takes no bytes but still gives
    // an empty string, not End.
    any = any || take > 0 || nl != std::string::npos;
    if (!over) {
      // Checked before the append, so a line of exactly 8,388,608 bytes passes and the kept text
      // never grows beyond that.
      if (line.size() + take > kMaxLine) {
        over = true;
        std::string().swap(line);  // what was kept is freed; the rest is read through
      } else {
        line.append(buffer_, 0, take);
      }
    }
    if (nl != std::string::npos) {
      buffer_.erase(0, nl + 1);
      if (over) return TooLarge{};
      return line;
    }
    buffer_.clear();
    if (ended_) {
      if (!any) return End{};
      if (over) return TooLarge{};
      return line;
    }
    buffer_.resize(kChunk);
    auto got = in_.read_some(buffer_.data(), buffer_.size());
    if (!got || *got == 0) {
      // A read error ends the input like its end; what was read stays a line.
      ended_ = true;
      // The resize filled the buffer with zero bytes; left there, they would be taken as input on
      // the next pass.
      buffer_.clear();
      continue;
    }
    buffer_.resize(*got);
  }
}

std::string_view version_of(const json::Value& params) {
  if (params.is_object()) {
    const auto v = params.find("protocolVersion");
    if (v != params.end() && v->is_string()) {
      const auto& text = v->get_ref<const std::string&>();
      if (text == kOldVersion) return kOldVersion;
      if (text == kVersion) return kVersion;
    }
  }
  return kVersion;
}

Reply Server::handle_too_large() {
  return refused(nullptr, -32600, "request too large", "-");
}

// Whether a reply is owed hangs on the presence of "id": an object without one gets no reply and
// no log line, even for an unknown method, while "id":null counts as a request. A batch is an
// array, so it gets a single -32600 with a null id.
Reply Server::handle(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return refused(nullptr, -32700, "parse error", "-");
  const json::Value& msg = *parsed;
  if (!msg.is_object()) return refused(nullptr, -32600, "invalid request", "-");
  const auto id = msg.find("id");
  const auto method = msg.find("method");
  if (method == msg.end() || !method->is_string()) {
    if (id == msg.end()) return {};
    return refused(*id, -32600, "invalid request", "-");
  }
  if (id == msg.end()) return {};  // a notification
  const std::string& name = method->get_ref<const std::string&>();
  const auto p = msg.find("params");
  const json::Value params = p == msg.end() ? json::Value() : *p;

  if (name == "initialize") {
    json::Value result = json::Value::object();
    result["capabilities"] = json::Value{{"tools", json::Value::object()}};
    result["instructions"] = instructions();
    result["protocolVersion"] = version_of(params);
    result["serverInfo"] = json::Value{{"name", kServerName}, {"version", BuildId::current().text()}};
    return Reply{result_reply(*id, std::move(result)), std::nullopt};
  }
  if (name == "ping") return Reply{result_reply(*id, json::Value::object()), std::nullopt};
  if (name == "tools/list") return Reply{tools_list_reply(*id), std::nullopt};
  if (name == "tools/call") {
    auto [result, code] = call_tool(params);
    // A failed tool call is still a JSON-RPC result; only its text code goes to the log, as in
    // "tools/call: E18".
    Reply r{result_reply(*id, std::move(result)), std::nullopt};
    if (code) r.log = "tools/call: " + *code;
    return r;
  }
  return refused(*id, -32601, "method not found", name);
}

void serve(LineReader& in, Sink& out, Sink& err, Server& server) {
  for (;;) {
    auto next = in.next();
    if (std::holds_alternative<LineReader::End>(next)) return;
    const Reply reply = std::holds_alternative<LineReader::TooLarge>(next)
                            ? server.handle_too_large()
                            : server.handle(std::get<std::string>(next));
    if (reply.log) (void)cli::write_all(err, "brelk mcp: " + *reply.log + "\n");
    if (!reply.line) continue;
    // Flushed after each reply, because the client may wait for it before sending more. A failed
    // log write, by contrast, does not end the loop.
    if (!cli::write_all(out, *reply.line + "\n") || !out.flush()) return;
  }
}

int run(std::span<const std::string> args) {
  Server server(named(args));
  FdSource in(0);
  LineReader lines(in);
  FdSink out(1);
  FdSink err(2);
  serve(lines, out, err, server);
  return 0;
}

}  // namespace brelk::mcp
