#pragma once
// The one exchange of an agent.sock connection: the tool's request and, for a tool call, the
// daemon's answer.
#include <string>
#include <string_view>
#include <variant>

#include "platform/failure.hpp"
#include "protocol/json.hpp"

namespace brelk {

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
  // The command-line tool's reader. Fails (kind "invalid-data") with the JSON reader's message,
  // "err is not text", "the result has no text", "the result has no isError" or
  // "neither ok nor err".
  static Result<ToolAnswer> from_body(std::string_view body);

  bool operator==(const ToolAnswer&) const = default;
};

}  // namespace brelk
