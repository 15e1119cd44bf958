// One tools/call: its own agent.sock connection under one deadline, and the outcome turned into
// the tool result that tells the agent what to do next.
#include <algorithm>
#include <variant>

#include "cli/mcp.hpp"
#include "cli/sock.hpp"
#include "cli/texts.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/hello.hpp"
#include "protocol/paths.hpp"
#include "protocol/tool_messages.hpp"

namespace brelk::mcp {

namespace {

using Clock = sock::Clock;

// How an exchange failed. Up to `Before` nothing reached the daemon's tools.
enum class Missed { NotRunning, Before, OtherProtocol, TimedOut, Ended, Invalid, Failed };

struct Miss {
  Missed what;
  std::string app_version;  // OtherProtocol: the build of the daemon's hello
};

using Outcome = std::variant<ToolAnswer, Miss>;

// Used from the moment the call frame is being written. Even a failed write may have delivered
// bytes, so none of these kinds says that the call had no effect.
Miss after_call(const Failure& f) {
  if (f.kind == sock::kTimedOut) return {Missed::TimedOut, {}};
  if (sock::ended(f)) return {Missed::Ended, {}};
  return {Missed::Failed, {}};
}

// Connect, both hellos, the call and its answer share one deadline, so a slow connect leaves less
// time for the answer. The write of the call frame is the dividing line: returns above it are
// NotRunning, Before or OtherProtocol, and failures below it leave open whether the daemon acted.
Outcome exchange(const std::string& path, const ToolCall& call, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  // Even with a limit of zero the connect is given 1 ms.
  auto fd = sock::connect(path, std::max(left, std::chrono::milliseconds(1)));
  if (!fd) {
    const int code = fd.error().code;
    // ENOENT means that there is no socket file, ECONNREFUSED that the file is there but nobody
    // listens on it.
    return Miss{code == ENOENT || code == ECONNREFUSED ? Missed::NotRunning : Missed::Before, {}};
  }
  Deadline io(fd->get(), deadline, "deadline");
  if (!write_frame(io, Hello::agent().to_frame())) return Miss{Missed::Before, {}};
  auto first = read_frame_limited(io, kMaxBody);
  // A time-out here is Before and not TimedOut, since the call has not been sent yet.
  if (!first || first->kind != Kind::Hello) return Miss{Missed::Before, {}};
  auto hello = Hello::from_body(first->body);
  if (!hello) return Miss{Missed::Before, {}};
  // Compared before the call is written, so a daemon that speaks another protocol never receives
  // one.
  if (hello->protocol != kProtocolVersion) return Miss{Missed::OtherProtocol, hello->build.text()};

  if (auto sent = write_frame(io, call.to_frame()); !sent) return after_call(sent.error());
  auto answer = read_frame_limited(io, kMaxBody);
  if (!answer) return after_call(answer.error());
  auto read = ToolAnswer::from_body(answer->body);
  if (!read) return Miss{Missed::Invalid, {}};
  return std::move(*read);
}

json::Value tool_result(std::string text, bool is_error) {
  json::Value item = json::Value::object();
  item["text"] = std::move(text);
  item["type"] = "text";
  json::Value out = json::Value::object();
  out["content"] = json::Value::array({std::move(item)});
  out["isError"] = is_error;
  return out;
}

struct Code {
  std::string id;
  std::vector<agent_text::Arg> args;
};

// The text of a failure after the call may have reached the daemon, by what the tool does.
Code after_call_code(const std::string& tool, const Miss& miss) {
  // The tool decides first; the kind of miss matters only for the two reading tools. A timed-out
  // get_threads gives E2, one whose connection closed gives E5 with a reason, and a name not
  // listed here gives E23 in both cases.
  if (tool == "claim_tasks" || tool == "attach_pull_request") return {"E29", {}};
  if (tool == "publish_threads") return {"E30", {}};
  if (tool == "get_threads" || tool == "list_threads") {
    // A reading tool applied nothing: calling again is always safe.
    if (miss.what == Missed::TimedOut) return {"E2", {}};
    std::string reason = miss.what == Missed::Ended     ? "the connection to Brelk ended"
                         : miss.what == Missed::Invalid ? "the answer of Brelk is not valid"
                                                        : "the answer of Brelk failed";
    return {"E5", {{"reason", std::move(reason)}}};
  }
  return {"E23", {}};
}

Code code_of(const std::string& tool, const Miss& miss) {
  switch (miss.what) {
    case Missed::NotRunning: return {"E1", {}};
    case Missed::Before: return {"E2", {}};
    case Missed::OtherProtocol:
      return {"E4",
              {{"server_version", BuildId::current().text()},
               {"app_version", miss.app_version},
               {"server_name", std::string(kServerName)}}};
    // Takes TimedOut, Ended, Invalid and Failed, the kinds that arise once the call is being sent.
    // A new kind of Missed would also land here without a compiler error, so one that belongs
    // before the call needs its own case.
    default: return after_call_code(tool, miss);
  }
}

}  // namespace

// The name and the socket path are checked before any connection is made, so an unknown tool gets
// E18 even when no daemon runs. The second value of the pair is set only for failures that get
// their text here.
std::pair<json::Value, std::optional<std::string>> Server::call_tool(const json::Value& params) {
  auto failed = [](Code code) -> std::pair<json::Value, std::optional<std::string>> {
    return {tool_result(agent_text::fill(code.id, code.args), true), code.id};
  };
  // Stays empty when params is no object or its name is missing or not a string, and is then
  // looked up like any other name.
  std::string name;
  if (params.is_object()) {
    const auto n = params.find("name");
    if (n != params.end() && n->is_string()) name = n->get<std::string>();
  }
  const auto& names = tool_names();
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    return failed({"E18", {{"name", name}, {"tools", names}}});
  }
  const auto path = paths::agent_socket_path();
  if (!path) {
    return failed({path.error().kind == paths::Error::Kind::HomeMissing ? "E19" : "E2", {}});
  }
  const ToolCall call = tool_call(name, params, named_);
  Outcome outcome = exchange(path->native(), call, limit_);
  if (const auto* miss = std::get_if<Miss>(&outcome)) return failed(code_of(name, *miss));
  const ToolAnswer& answer = std::get<ToolAnswer>(outcome);
  // A ToolFailure is the daemon's answer in place of a result and is reported as E5. A ToolResult
  // with is_error set is passed on as it came, without a code, so it is not logged.
  if (const auto* f = std::get_if<ToolFailure>(&answer.form)) {
    return failed({"E5", {{"reason", f->text}}});
  }
  const auto& r = std::get<ToolResult>(answer.form);
  return {tool_result(r.text, r.is_error), std::nullopt};
}

}  // namespace brelk::mcp
