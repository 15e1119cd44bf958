// Codex CLI: messages from the session files that Codex writes as JSON lines below
// "sessions" (sessions/YYYY/MM/DD/rollout-<time>-<id>.jsonl). Only read, never written; every
// problem gives none.
#include <algorithm>
#include <functional>

#include "harness/adapter_common.hpp"
#include "harness/codex.hpp"
#include "harness/scan.hpp"
#include "harness/text.hpp"

namespace brelk::harness::codex {

namespace fs = std::filesystem;

using common::text_member;

namespace {

// Cap on the text kept of one message. messages_of compares neighbouring turns after this cut, so
// two that differ only beyond it count as one.
constexpr std::size_t kMessageChars = 4096;

// The first file below the folder, at most depth folders down, whose name passes the test. Each
// folder's files come before its subfolders, both in name order; links to folders are not entered.
std::optional<fs::path> find_file(const fs::path& folder, int depth,
                                  const std::function<bool(const std::string&)>& wanted) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // An error while opening or stepping ends the loop, and the search goes on with the entries read
  // so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& e : entries) {
    std::error_code dec;
    if (!e.is_directory(dec) && wanted(e.path().filename().native())) return e.path();
  }
  // Depth counts the folder levels still allowed. read passes 3: sessions has 3, the year 2, the
  // month 1 and the day 0, where files are still tested but no subfolder is entered.
  if (depth <= 0) return std::nullopt;
  for (const auto& e : entries) {
    std::error_code dec;
    // is_directory follows links, so links need their own test first. Without it a link could lead
    // out of the tree or back into it.
    if (e.is_symlink(dec) || !e.is_directory(dec)) continue;
    if (auto found = find_file(e.path(), depth - 1, wanted)) return found;
  }
  return std::nullopt;
}

}  // namespace

namespace read {

// Joins the parts of the wanted type with a blank line between them: "a" and "b" give "a\n\nb".
// None means no part matched; a matching part without characters gives an empty string, which
// messages_of drops later.
std::optional<std::string> texts(const Json& payload, std::string_view type) {
  const Json* content = payload.get("content");
  if (!content || !content->as_array()) return std::nullopt;
  std::optional<std::string> joined;
  for (const Json& part : *content->as_array()) {
    const std::string* t = text_member(part, "type");
    const std::string* text = text_member(part, "text");
    if (!t || *t != type || !text) continue;
    if (joined)
      *joined += "\n\n";
    else
      joined.emplace();
    *joined += *text;
  }
  return joined;
}

// Walks the lines in file order and skips each one that lacks a needed field or has another kind,
// so odd lines cost only themselves. A text without usable turns gives an empty list, not a
// failure.
std::vector<Message> messages_of(std::string_view lines) {
  std::vector<Message> out;
  for (const Json& line : lines::values(lines)) {
    const Json* payload = line.get("payload");
    if (!payload) continue;
    const std::string* type = text_member(line, "type");
    const std::string* kind = text_member(*payload, "type");
    const std::string* role = text_member(*payload, "role");
    if (!type || !kind) continue;
    std::optional<std::string> text;
    bool agent = false;
    if (*type == "response_item" && *kind == "message" && role && *role == "user") {
      text = texts(*payload, "input_text");
    } else if (*type == "response_item" && *kind == "message" && role && *role == "assistant") {
      text = texts(*payload, "output_text");
      agent = true;
    } else if (*type == "event_msg" && (*kind == "user_message" || *kind == "agent_message")) {
      agent = *kind == "agent_message";
      if (const std::string* m = text_member(*payload, "message")) text = *m;
    } else {
      continue;
    }
    if (!text) continue;
    std::string_view trimmed = scan::trim(*text);
    if (trimmed.empty()) continue;
    // Codex puts its environment context and instructions into the conversation as user turns.
    if (!agent && (trimmed.starts_with('<') || trimmed.starts_with('#'))) continue;
    // Trimming serves only the tests above; the message keeps its outer white space.
    Message message{common::first_chars(*text, kMessageChars), agent};
    // Each turn is written twice, as a response item and as an event message.
    if (!out.empty() && out.back().agent == message.agent && out.back().text == message.text)
      continue;
    out.push_back(std::move(message));
  }
  return out;
}

std::optional<std::vector<Message>> read(const fs::path& home, std::string_view id, bool from_end,
                                         std::size_t count) {
  // The id becomes part of the file name test below, so it is checked before any folder is read.
  if (!ids::is_file_safe(id)) return std::nullopt;
  fs::path sessions = home / "sessions";
  std::string ending = "-" + std::string(id) + ".jsonl";
  auto found = find_file(sessions, 3, [&](const std::string& name) {
    return name.size() > 7 && name.starts_with("rollout-") && name.ends_with(ending);
  });
  if (!found) return std::nullopt;
  auto path = lines::guard(sessions, *found);
  if (!path) return std::nullopt;
  auto text = from_end ? lines::tail(*path) : lines::head(*path);
  if (!text) return std::nullopt;
  std::vector<Message> messages = messages_of(*text);
  // The cut comes after parsing, so count means messages left after the filters, not lines. An
  // empty list means a readable file without turns; none means that the id, the search, the guard
  // or the reading failed.
  common::keep(messages, from_end, count);
  return messages;
}

}  // namespace read

std::optional<std::vector<Message>> Codex::read_conversation(const ConversationId& id,
                                                             bool from_end, std::size_t count,
                                                             const Overrides& overrides) const {
  auto home = common::config_folder(overrides, "CODEX_HOME", ".codex");
  if (!home) return std::nullopt;
  return read::read(*home, id.text(), from_end, count);
}

}  // namespace brelk::harness::codex
