#pragma once
// What `brelk hook` sends to the daemon (HookFrame) and what one hook event means, independent of
// the harness (Signal). The JSON form of a signal is used only to recognise an event seen before,
// so equal signals give equal bytes and signals that differ in any field give different bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/frame.hpp"
#include "protocol/json.hpp"
#include "protocol/private.hpp"
#include "protocol/record.hpp"

namespace brelk {

namespace hook {
// The longest beginning of `text` of at most `n` bytes that ends at a character boundary.
std::string_view cut(std::string_view text, std::size_t n);
}  // namespace hook

// Environment variables passed on, in the order given: [name, value].
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Counts of work in flight when a turn or a subagent ended.
struct Tasks {
  std::uint32_t subagents = 0;
  std::uint32_t workflows = 0;
  std::uint32_t shells = 0;
  std::uint32_t monitors = 0;
  std::uint32_t teammates = 0;
  std::uint32_t cloud = 0;
  std::uint32_t mcp = 0;
  std::uint32_t other = 0;

  bool is_empty() const;
  // The non-zero counts in their order, or {}.
  void serialize(std::string& out) const;
  bool operator==(const Tasks&) const = default;
};

enum class AskKind : std::uint8_t { Permission, Question };
std::string_view word(AskKind kind);
void serialize(AskKind kind, std::string& out);

// The variants of a signal. The Private texts (prompts, commands, answers, titles) are the user's
// words and stay out of the log; they are plain strings on the wire.
namespace signal {
struct Start {
  std::optional<std::string> source;
  std::optional<std::string> model;
  bool operator==(const Start&) const = default;
};
struct Prompt {
  std::optional<Private> line;
  bool operator==(const Prompt&) const = default;
};
struct Stop {
  std::uint32_t in_flight = 0;
  Tasks tasks;
  bool failed = false;
  std::optional<Private> answer;
  bool operator==(const Stop&) const = default;
};
struct Ask {
  AskKind kind = AskKind::Permission;
  std::optional<Private> command;
  bool operator==(const Ask&) const = default;
};
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct ToolStart {
  std::optional<std::string> tool_use_id;
  std::optional<std::string> tool;  // at most 64 bytes, cut with hook::cut
  bool shell = false;
  bool background = false;
  std::optional<Private> command;
  bool operator==(const ToolStart&) const = default;
};
struct ToolEnd {
  std::optional<std::string> tool_use_id;
  std::optional<std::string> tool;
  bool failed = false;
  bool operator==(const ToolEnd&) const = default;
};
struct Write {
  std::optional<std::string> tool_use_id;
  std::string path;
  std::vector<std::string> more;
  bool operator==(const Write&) const = default;
};
struct Cwd {
  std::optional<std::string> new_cwd;
  std::optional<std::string> old_cwd;
  bool operator==(const Cwd&) const = default;
};
struct SubagentStart {
  bool operator==(const SubagentStart&) const = default;
};
struct SubagentStop {
  std::optional<Tasks> tasks;
  bool operator==(const SubagentStop&) const = default;
};
struct Model {
  std::optional<std::string> model;
  bool fill = false;
  bool operator==(const Model&) const = default;
};
struct Title {
  Private title;
  bool operator==(const Title&) const = default;
};
struct End {
  std::optional<std::string> reason;
  bool operator==(const End&) const = default;
};
}  // namespace signal

// In declaration order; the index is the variant's place in the wire table.
using Body = std::variant<signal::Start, signal::Prompt, signal::Stop, signal::Ask, signal::Idle,
                          signal::ToolStart, signal::ToolEnd, signal::Write, signal::Cwd,
                          signal::SubagentStart, signal::SubagentStop, signal::Model,
                          signal::Title, signal::End>;

// The "type" word of a body: "start", "prompt", ..., "end".
std::string_view word(const Body& body);

struct Signal {
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  std::optional<std::string> agent_id;
  Body body;

  // Appends the compact JSON form: the present ids, "type", then the variant's keys in order.
  void serialize(std::string& out) const;
  bool operator==(const Signal&) const = default;
};

// The hook's input with the facts of the hook command, sent as the "hook.event" request.
struct HookFrame {
  std::string harness;
  std::optional<std::string> word;
  json::Value input;  // whatever the harness wrote, held whole
  std::optional<std::string> terminal;
  EnvPairs env;
  std::optional<std::uint32_t> parent;
  std::uint64_t at = 0;  // nanoseconds since 1970

  static constexpr std::string_view record_name = "HookFrame";
  static auto fields() {
    using namespace record;
    return std::tuple{field("harness", &HookFrame::harness),
                      field("word", &HookFrame::word, opt_omit),
                      field("input", &HookFrame::input),
                      field("terminal", &HookFrame::terminal, opt_omit),
                      field("env", &HookFrame::env, def_omit()),
                      field("parent", &HookFrame::parent, opt_omit),
                      field("at", &HookFrame::at)};
  }

  // The generic JSON object of the request, "req" included; its keys write in byte order.
  json::Value to_value() const;
  // The request body, written compactly.
  std::string to_body() const;
  // That body in a Control frame.
  Frame to_frame() const;
  bool operator==(const HookFrame&) const = default;
};

// The daemon's answer to a hook event that asked for one: {"reply": text}, or null when the
// harness has nothing to say. The hook command reads it with the generic-value regime, and a
// "reply" that is not a string reads as no text.
struct HookReply {
  std::optional<std::string> reply;

  static constexpr std::string_view record_name = "HookReply";
  static auto fields() { return std::tuple{record::field("reply", &HookReply::reply, record::opt_null)}; }
  Frame to_frame() const { return Frame{record::to_text(*this), Kind::Control}; }
  bool operator==(const HookReply&) const = default;
};

}  // namespace brelk
