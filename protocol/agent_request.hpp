#pragma once
// The one exchange of an agent.sock connection: after the hellos, the tool sends one
// AgentRequest (a tool call forwarded by `brelk mcp`, or a hook event forwarded by `brelk hook`),
// and for a tool call the daemon answers with one ToolAnswer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/failure.hpp"
#include "protocol/frame.hpp"
#include "protocol/hook.hpp"
#include "protocol/json.hpp"
#include "protocol/record.hpp"

namespace brelk {

// Which source named the folder in which the agent started.
enum class StartFrom { project_dir, cwd };
inline auto describe(StartFrom) {
  return record::words<StartFrom>(
             "StartFrom", {{StartFrom::project_dir, "project_dir"}, {StartFrom::cwd, "cwd"}})
      .index();
}

struct StartWire {
  std::string given;  // as the calling side names it
  std::string real;   // with every link resolved; equal to `given` when that failed

  static constexpr std::string_view record_name = "StartWire";
  static auto fields() {
    using namespace record;
    return std::tuple{field("given", &StartWire::given), field("real", &StartWire::real)};
  }
  bool operator==(const StartWire&) const = default;
};

// Where a tool call comes from. Its wire form has the same six keys, and the reader checks
// nothing beyond their shapes, so one record serves as both.
struct Caller {
  std::optional<std::string> terminal;   // BRELK_TERMINAL_ID of the tool, unchecked text
  StartWire start;
  StartFrom from = StartFrom::cwd;
  std::optional<std::string> harness;    // the argument of `brelk mcp`
  std::optional<json::Value> meta;       // the call's "_meta", passed on unread
  EnvPairs env;                          // variables passed on; their values may be secrets

  static constexpr std::string_view record_name = "CallerWire";
  static auto fields() {
    using namespace record;
    return std::tuple{field("terminal", &Caller::terminal, opt_null),
                      field("start", &Caller::start),
                      field("from", &Caller::from),
                      field("harness", &Caller::harness, opt_omit),
                      field("meta", &Caller::meta, opt_omit),
                      field("env", &Caller::env, def_omit())};
  }
  bool operator==(const Caller&) const = default;
};
using CallerWire = Caller;

struct ToolCall {
  std::string tool;
  json::Value arguments;  // exactly as the agent gave them, unchecked
  Caller caller;

  static constexpr std::string_view record_name = "ToolCall";
  static auto fields() {
    using namespace record;
    return std::tuple{field("tool", &ToolCall::tool), field("arguments", &ToolCall::arguments),
                      field("caller", &ToolCall::caller)};
  }
  // The request body holding this call.
  std::string to_body() const;
  // That body in a Control frame.
  Frame to_frame() const;
  bool operator==(const ToolCall&) const = default;
};

using HookEvent = HookFrame;

struct AgentRequest {
  std::variant<ToolCall, HookEvent> value;

  static constexpr std::string_view record_name = "AgentRequest";
  static constexpr bool array_form = true;  // ["tool.call", <fields in table order>...]
  static auto variants() {
    return record::tags(&AgentRequest::value, "req", {"tool.call", "hook.event"});
  }

  // The daemon's reader. "req" may stand anywhere; a key given twice in any record fails;
  // unknown keys are ignored. Failures have kind "invalid-data" and the reader's message.
  static Result<AgentRequest> from_body(std::string_view body);
  // "req" first, then the variant's keys in table order, written compactly.
  std::string to_body() const;
  // That body in a Control frame.
  Frame to_frame() const;
  bool operator==(const AgentRequest&) const = default;
};

// The tool did its work (is_error false, the text is its output) or refused (is_error true, the
// text is the rendered failure).
struct ToolResult {
  std::string text;
  bool is_error = false;
  bool operator==(const ToolResult&) const = default;
};

// The call reached no tool ("Brelk is closing").
struct ToolFailure {
  std::string text;
  bool operator==(const ToolFailure&) const = default;
};

struct ToolAnswer {
  std::variant<ToolResult, ToolFailure> form;

  static ToolAnswer result(std::string text, bool is_error) {
    return {ToolResult{std::move(text), is_error}};
  }
  static ToolAnswer failure(std::string text) { return {ToolFailure{std::move(text)}}; }

  // {"ok":{"content":[{"text":T,"type":"text"}],"isError":B}} or {"err":T}; keys in byte order.
  json::Value to_value() const;
  // to_value written compactly.
  std::string to_body() const;
  // That body in a Control frame.
  Frame to_frame() const;
  // The command-line tool's reader. Fails (kind "invalid-data") with the JSON reader's message,
  // "err is not text", "the result has no text", "the result has no isError" or
  // "neither ok nor err".
  static Result<ToolAnswer> from_body(std::string_view body);

  bool operator==(const ToolAnswer&) const = default;
};

// One task of a claim_tasks call.
struct ClaimResult {
  std::uint64_t index = 0;  // position in the call's "tasks", from 0
  bool ok = false;
  std::optional<std::string> plan;   // the plan file as the daemon resolved it
  std::optional<std::string> task;   // the task as the call named it
  bool spec_attached = false;        // this claim added the plan's spec to the project
  bool unchanged = false;            // the claim was in place already
  std::optional<std::string> error;  // a rendered tool failure

  static constexpr std::string_view record_name = "ClaimResult";
  static auto fields() {
    using namespace record;
    return std::tuple{field("index", &ClaimResult::index),
                      field("ok", &ClaimResult::ok),
                      field("plan", &ClaimResult::plan, opt_omit),
                      field("task", &ClaimResult::task, opt_omit),
                      field("spec_attached", &ClaimResult::spec_attached, def_omit()),
                      field("unchanged", &ClaimResult::unchanged, def_omit()),
                      field("error", &ClaimResult::error, opt_omit)};
  }
  bool operator==(const ClaimResult&) const = default;
};

// The text of the claim_tasks tool's result.
struct ClaimTasksResult {
  std::uint64_t failed = 0;  // entries of `results` whose ok is false
  std::string project;
  std::vector<ClaimResult> results;

  static constexpr std::string_view record_name = "ClaimTasksResult";
  static auto fields() {
    using namespace record;
    return std::tuple{field("failed", &ClaimTasksResult::failed),
                      field("project", &ClaimTasksResult::project),
                      field("results", &ClaimTasksResult::results)};
  }
  // The result of these claims, with `failed` counted from them.
  static ClaimTasksResult of(std::string project, std::vector<ClaimResult> results);
  // The tool's output text: keys in table order, compact.
  std::string to_text() const;
  bool operator==(const ClaimTasksResult&) const = default;
};

}  // namespace brelk
