/*
 * Decides whether an agent can be forked, builds the typed command lines and picks the names of
 * forks. Questions about a harness go through the registry functions, which look the adapter up
 * anew and read an unknown harness as no or none. fork_name only proposes a name its callback does
 * not call taken; holding that name is a separate step through ForkNames, whose methods drop
 * expired entries as they go.
 */
#include "daemon/agents/forks.hpp"

#include <algorithm>

#include "harness/registry.hpp"
#include "harness/scan.hpp"
#include "harness/text.hpp"
#include "platform/utf8.hpp"

namespace brelk::daemon::agents {
namespace registry {

std::vector<const harness::Harness*> all() { return harness::registry::all(); }

bool fits(std::string_view harness, std::string_view conversation) {
  auto adapter = harness::registry::lookup(harness);
  return adapter && harness::accepts((*adapter)->about().id_pattern, conversation);
}

bool forks(std::string_view harness) {
  auto adapter = harness::registry::lookup(harness);
  if (!adapter) return false;
  auto probe = harness::ConversationId::make("probe");
  return probe && (*adapter)->fork(*probe).has_value();
}

namespace {
// Shared path of resume_line and fork_line, which differ only in op. The id has to pass the
// harness's pattern and then ConversationId::make before op sees it, and a harness that gives no
// command ends in none.
template <class Op>
std::optional<std::string> line(std::string_view harness, std::string_view conversation, Op op) {
  auto adapter = harness::registry::lookup(harness);
  if (!adapter || !harness::accepts((*adapter)->about().id_pattern, conversation)) return std::nullopt;
  auto id = harness::ConversationId::make(conversation);
  if (!id) return std::nullopt;
  auto command = op(**adapter, *id);
  if (!command) return std::nullopt;
  return harness::commands::typed(command->words);
}
}  // namespace

std::optional<std::string> resume_line(std::string_view harness, std::string_view conversation) {
  return line(harness, conversation,
              [](const harness::Harness& h, const harness::ConversationId& id) { return h.resume(id); });
}
std::optional<std::string> fork_line(std::string_view harness, std::string_view conversation) {
  return line(harness, conversation,
              [](const harness::Harness& h, const harness::ConversationId& id) { return h.fork(id); });
}

}  // namespace registry

std::optional<Resume> fork_of(const Live& live) {
  if (live.deleted || !registry::forks(live.harness)) return std::nullopt;
  // The turn is checked before the conversation, so a busy agent without a conversation is told
  // about the turn.
  if (live.state == AgentState::working || live.state == AgentState::waits) {
    return Resume::no(std::string(kInTurn));
  }
  if (live.conversation && registry::fits(live.harness, *live.conversation)) return Resume::yes();
  return Resume::no("The harness gave no conversation.");
}

namespace {

std::string_view trim_end(std::string_view text) {
  // Drops trailing White_Space characters one at a time from the end.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto d = utf8::decode(text, start);
    // A decode that does not stop exactly at the end of the text means the tail is no whole
    // character, and trimming ends there.
    if (start + d.length != text.size() || !harness::scan::unicode_space(d.value)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n) at += utf8::decode(text, at).length;
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; at < text.size() && i < n; ++i) at += utf8::decode(text, at).length;
  return text.substr(0, at);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Takes an existing fork suffix off first, so "Build fork 2" goes back to "Build" and the names
// tried are "Build fork", then "Build fork 2". The loop ends only when taken says false, so the
// callback must leave some name free.
std::string fork_name(std::string_view name, const std::function<bool(std::string_view)>& taken) {
  auto trimmed = trim_end(name);
  std::string_view base = trimmed;
  auto at = trimmed.rfind(" fork ");
  if (at != std::string_view::npos && all_digits(trimmed.substr(at + 6))) {
    base = trimmed.substr(0, at);
  } else if (trimmed.ends_with(" fork")) {
    base = trimmed.substr(0, trimmed.size() - 5);
  }
  for (std::uint64_t n = 1;; ++n) {
    std::string suffix = n == 1 ? " fork" : " fork " + std::to_string(n);
    // Only the base is cut, not the suffix: " fork" leaves it 80 - 5 = 75 characters and " fork
    // 12" leaves 80 - 8 = 72.
    auto room = kForkNameChars > char_count(suffix) ? kForkNameChars - char_count(suffix) : 0;
    // The cut can fall right after a space, so the base is trimmed again to avoid a double gap
    // before the suffix.
    std::string candidate(trim_end(first_chars(base, room)));
    candidate += suffix;
    if (!taken(candidate)) return candidate;
  }
}

// Erasing the terminal's earlier entry keeps insert from leaving two for one terminal, and take
// looks only for the first. An entry aged exactly 60 s has expired.
void ForkNames::insert(const TerminalId& terminal, std::string name, Clock::time_point now) {
  std::erase_if(entries, [&](const Entry& e) { return now - e.at >= kForkNameAge || e.terminal == terminal; });
  entries.push_back({terminal, std::move(name), now});
}

std::vector<std::string> ForkNames::names(Clock::time_point now) {
  std::erase_if(entries, [&](const Entry& e) { return now - e.at >= kForkNameAge; });
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

std::optional<std::string> ForkNames::take(const TerminalId& terminal, Clock::time_point now) {
  std::erase_if(entries, [&](const Entry& e) { return now - e.at >= kForkNameAge; });
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.terminal == terminal; });
  if (it == entries.end()) return std::nullopt;
  auto name = std::move(it->name);
  entries.erase(it);
  return name;
}

}  // namespace brelk::daemon::agents
