/*
 * Reduces hook data to what can be shown for an agent: one clean line for a command, a short tool
 * name, whether a prompt is a machine-made mark, and the agent's next state. The text functions go
 * through cleaned, which decodes UTF-8 and drops invisible characters. next_state keeps nothing
 * itself; the caller passes the old state in and stores the new one.
 */
#include "daemon/tools/hook_line.hpp"

#include "harness/scan.hpp"
#include "platform/utf8.hpp"
#include "protocol/hook.hpp"

namespace brelk::daemon::hookline {

namespace {

bool invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c == 0x2028 ||
         c == 0x2029 || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
         c == 0xFEFF || (c >= 0xE0000 && c <= 0xE007F);
}

// Decodes forwards only, as UTF-8 is read from its first byte. `end` moves just past each
// character that is not a space, so " a b " gives begin 1 and end 4, and a text of spaces gives an
// empty view.
std::string_view trimmed(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto d = utf8::decode(text, begin);
    if (!harness::scan::unicode_space(d.value)) break;
    begin += d.length;
  }
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    auto d = utf8::decode(text, at);
    at += d.length;
    if (!harness::scan::unicode_space(d.value)) end = at;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

namespace line {

std::string cleaned(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    auto d = utf8::decode(text, at);
    at += d.length;
    // A tab must become a space before the test below, which would drop it and join the words
    // around it.
    char32_t c = d.value == U'\t' ? U' ' : d.value;
    if (!invisible(c)) utf8::append(out, c);
  }
  // Trimming comes last because dropping an invisible character can bring a space to the edge.
  return std::string(trimmed(out));
}

std::optional<std::string> command_line(std::string_view text) {
  std::optional<std::string> first;
  bool second = false;
  std::size_t start = 0;
  // Runs one step past the end so that the last line is closed like the others. "\r\n" makes an
  // extra empty piece, which is skipped.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\n' && text[i] != '\r') continue;
    auto piece = cleaned(text.substr(start, i - start));
    start = i + 1;
    if (piece.empty()) continue;
    if (!first) {
      first = std::move(piece);
    } else {
      // A further line with content is not kept; it only makes the result end in an ellipsis.
      second = true;
      break;
    }
  }
  if (!first) return std::nullopt;
  std::size_t chars = 0, cut_at = 0;
  for (std::size_t at = 0; at < first->size();) {
    at += utf8::decode(*first, at).length;
    ++chars;
    // Leaves room for the ellipsis: with a limit of 5, "abcdef" is cut after "abcd" and stays 5
    // characters long.
    if (chars == kCommandChars - 1) cut_at = at;
  }
  if (!second && chars <= kCommandChars) return first;
  // Reached when a short first line has more text after it; cut_at is still 0 then, and the whole
  // line must be kept.
  if (chars < kCommandChars - 1) cut_at = first->size();
  return first->substr(0, cut_at) + "\xE2\x80\xA6";
}

std::optional<std::string> tool_name(std::string_view text) {
  auto clean = cleaned(text);
  if (clean.empty()) return std::nullopt;
  return std::string(hook::cut(clean, kToolBytes));
}

}  // namespace line

namespace mark {

bool prompt_mark(std::string_view text) {
  if (text.size() == kTaskNotice.size()) return text == kTaskNotice;
  if (text.size() < kMessageOpen.size()) return false;
  if (!text.starts_with(kMessageOpen)) return false;
  // A complete opening tag must be the entire text; anything after it makes this an ordinary
  // prompt.
  auto pair = text.find("\">", kMessageOpen.size());
  if (pair != std::string_view::npos) return text.size() == pair + 2;
  return text.size() > kCutTag;
}

}  // namespace mark

namespace state {

namespace {
AgentState unless_ended(AgentState s, AgentState to) { return s == AgentState::ended ? s : to; }
// A start during work or a wait changes nothing; from any other state, ended included, it gives
// idle.
AgentState settle(AgentState s) {
  return s == AgentState::working || s == AgentState::waits ? s : AgentState::idle;
}
bool tasks_running(const std::optional<harness::Tasks>& t) {
  return t && (t->subagents != 0 || t->workflows != 0 || t->others != 0);
}
}  // namespace

AgentState next_state(AgentState s, const harness::Event& event) {
  namespace w = harness::what;
  const bool sub = event.agent.has_value();
  const bool aside = event.parent.has_value();
  const auto& what = event.what;
  if (std::holds_alternative<w::Start>(what)) return settle(s);
  if (std::holds_alternative<w::Ask>(what)) return unless_ended(s, AgentState::waits);
  // Tested before the subagent check, so a subagent's tool use also shows the agent as working.
  if (std::holds_alternative<w::ToolStart>(what) || std::holds_alternative<w::ToolEnd>(what) ||
      std::holds_alternative<w::Answered>(what)) {
    return unless_ended(s, AgentState::working);
  }
  if (sub) return s;  // prompts, stops, ends and news of a subagent leave the agent as it is
  if (std::holds_alternative<w::Prompt>(what)) {
    return aside ? s : unless_ended(s, AgentState::working);
  }
  if (const auto* stop = std::get_if<w::Stop>(&what)) {
    if (aside || stop->idle) return s;
    // Only these states can finish, so a late stop does not turn idle or ended into done. Tasks
    // still running keep the agent at working.
    if (s == AgentState::unknown || s == AgentState::working || s == AgentState::waits) {
      return tasks_running(stop->tasks) ? AgentState::working : AgentState::done;
    }
    return s;
  }
  if (const auto* end = std::get_if<w::End>(&what)) {
    if (aside || end->reason == harness::EndReason::Clear ||
        end->reason == harness::EndReason::Resume) {
      return s;
    }
    return AgentState::ended;
  }
  return s;  // subagent, compact, title and folder or model news
}

}  // namespace state

}  // namespace brelk::daemon::hookline
