/*
 * Writes hook signals as compact JSON by hand and wraps hook frames as control requests.
 * Signal::serialize opens one object, writes the ids that are present and the type word, then lets
 * BodyKeys add the keys of the active variant through the same Obj. Because equal signals must
 * give equal bytes, key order and the rules for leaving keys out are part of the contract.
 * HookFrame takes another path, through the record toolkit to a JSON value, a body and a frame.
 */
#include "protocol/hook.hpp"

#include <fmt/format.h>

#include "protocol/text.hpp"

namespace brelk {

namespace hook {
// A cut at p is allowed when the byte at p is not a UTF-8 continuation byte (0x80 to 0xBF). For
// "aé", bytes 61 C3 A9, and n = 2, A9 is passed over and C3 stops the search at p = 1, giving "a".
// The early return guarantees that text[n] exists. The result views the caller's bytes.
std::string_view cut(std::string_view text, std::size_t n) {
  if (text.size() <= n) return text;
  for (std::size_t p = n; p >= 1; --p) {
    const auto b = static_cast<unsigned char>(text[p]);
    if (b < 0x80 || b > 0xBF) return text.substr(0, p);
  }
  return {};
}
}  // namespace hook

namespace {

// Writes one key and its value after a comma, the object being open with at least one key.
class Obj {
 public:
  // The brace is written at once, but the closing one needs an explicit close(). After key(),
  // exactly one value must follow, which nested writers append through raw().
  explicit Obj(std::string& out) : out_(out) { out_ += '{'; }
  void key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += k;  // keys are ours: plain ASCII
    out_ += "\":";
  }
  void text(std::string_view k, std::string_view v) {
    key(k);
    out_ += text::json_string(v);
  }
  // An absent value writes no key while an empty string writes one, so the two stay distinct in
  // the bytes.
  void opt(std::string_view k, const std::optional<std::string>& v) {
    if (v) text(k, *v);
  }
  void opt(std::string_view k, const std::optional<Private>& v) {
    if (v) text(k, v->reveal());
  }
  void flag(std::string_view k, bool v) {
    key(k);
    out_ += v ? "true" : "false";
  }
  void number(std::string_view k, std::uint64_t v) {
    key(k);
    out_ += fmt::format("{}", v);
  }
  std::string& raw() { return out_; }
  void close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

struct BodyKeys {
  Obj& o;
  void operator()(const signal::Start& s) const {
    o.opt("source", s.source);
    o.opt("model", s.model);
  }
  void operator()(const signal::Prompt& s) const { o.opt("line", s.line); }
  // Zero, empty and false are left out, which loses nothing: a missing key can only mean that
  // default. The same holds for `more` and `fill` below.
  void operator()(const signal::Stop& s) const {
    if (s.in_flight != 0) o.number("in_flight", s.in_flight);
    if (!s.tasks.is_empty()) {
      o.key("tasks");
      s.tasks.serialize(o.raw());
    }
    if (s.failed) o.flag("failed", true);
    o.opt("answer", s.answer);
  }
  void operator()(const signal::Ask& s) const {
    o.key("kind");
    serialize(s.kind, o.raw());
    o.opt("command", s.command);
  }
  void operator()(const signal::Idle&) const {}
  void operator()(const signal::ToolStart& s) const {
    o.opt("tool_use_id", s.tool_use_id);
    o.opt("tool", s.tool);
    o.flag("shell", s.shell);
    o.flag("background", s.background);
    o.opt("command", s.command);
  }
  void operator()(const signal::ToolEnd& s) const {
    o.opt("tool_use_id", s.tool_use_id);
    o.opt("tool", s.tool);
    o.flag("failed", s.failed);
  }
  void operator()(const signal::Write& s) const {
    o.opt("tool_use_id", s.tool_use_id);
    o.text("path", s.path);
    if (!s.more.empty()) {
      o.key("more");
      std::string& out = o.raw();
      out += '[';
      for (std::size_t i = 0; i < s.more.size(); ++i) {
        if (i > 0) out += ',';
        out += text::json_string(s.more[i]);
      }
      out += ']';
    }
  }
  void operator()(const signal::Cwd& s) const {
    o.opt("new_cwd", s.new_cwd);
    o.opt("old_cwd", s.old_cwd);
  }
  void operator()(const signal::SubagentStart&) const {}
  // Tasks that are present but all zero write "tasks":{}, unlike in Stop, because here absent and
  // empty are different values.
  void operator()(const signal::SubagentStop& s) const {
    if (s.tasks) {
      o.key("tasks");
      s.tasks->serialize(o.raw());
    }
  }
  void operator()(const signal::Model& s) const {
    o.opt("model", s.model);
    if (s.fill) o.flag("fill", true);
  }
  void operator()(const signal::Title& s) const { o.text("title", s.title.reveal()); }
  void operator()(const signal::End& s) const { o.opt("reason", s.reason); }
};

}  // namespace

bool Tasks::is_empty() const { return *this == Tasks{}; }

void Tasks::serialize(std::string& out) const {
  Obj o(out);
  // A new count in Tasks must be added here as well. is_empty() notices it through the defaulted
  // comparison, but this list would leave it out of the bytes.
  const std::pair<std::string_view, std::uint32_t> counts[] = {
      {"subagents", subagents}, {"workflows", workflows}, {"shells", shells},
      {"monitors", monitors},   {"teammates", teammates}, {"cloud", cloud},
      {"mcp", mcp},             {"other", other}};
  for (const auto& [k, v] : counts) {
    if (v != 0) o.number(k, v);
  }
  o.close();
}

std::string_view word(AskKind kind) {
  return kind == AskKind::Permission ? "permission" : "question";
}

void serialize(AskKind kind, std::string& out) {
  out += '"';
  out += word(kind);
  out += '"';
}

std::string_view word(const Body& body) {
  static constexpr std::string_view words[] = {
      "start",     "prompt", "stop",           "ask",           "idle",  "tool-start", "tool-end",
      "write",     "cwd",    "subagent-start", "subagent-stop", "model", "title",      "end"};
  // This catches a missing word but not a wrong order: the words must follow the order of the
  // alternatives in Body, since the index picks the word.
  static_assert(std::size(words) == std::variant_size_v<Body>);
  return words[body.index()];
}

void Signal::serialize(std::string& out) const {
  Obj o(out);
  o.opt("session_id", session_id);
  o.opt("cwd", cwd);
  o.opt("agent_id", agent_id);
  o.text("type", word(body));
  // The visitor holds `o` by reference, so its keys continue the same object and comma state. A
  // prompt without a line and with session "s1" gives {"session_id":"s1","type":"prompt"}.
  std::visit(BodyKeys{o}, body);
  o.close();
}

json::Value HookFrame::to_value() const {
  json::Value v = record::to_value(*this);
  v["req"] = "hook.event";
  return v;
}

std::string HookFrame::to_body() const { return json::dump(to_value()); }

Frame HookFrame::to_frame() const { return Frame{to_body(), Kind::Control}; }

}  // namespace brelk
