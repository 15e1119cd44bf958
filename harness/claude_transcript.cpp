// Claude Code: messages and the last model from the conversation files ("transcripts") that
// Claude Code keeps as JSON lines below its configuration folder. Only read, never written; every
// problem gives none.
#include "harness/adapter_common.hpp"
#include "harness/claude.hpp"
#include "harness/scan.hpp"
#include "harness/text.hpp"

namespace brelk::harness::claude {

namespace fs = std::filesystem;

namespace {

// Reads conversation files for two purposes: listing messages and finding the last model. The
// first finds the file by conversation id below "projects"; the second gets a path from a hook
// frame and must check it. Both pass the path through lines::guard, load text from the file and
// parse it line by line. messages_of keeps only the turns a person would see, and this constant
// limits the characters kept of each.
constexpr std::size_t kMessageChars = 4096;

// Missing and non-boolean values count as false.
bool is_true(const Json* value) { return value && value->as_bool() && *value->as_bool(); }

const Json* message_member(const Json& line, std::string_view key) {
  const Json* message = line.get("message");
  return message ? message->get(key) : nullptr;
}

// Content is either a plain string or a list of parts. From the parts text "a", a tool call and
// text "b" comes "a", a blank line, then "b"; a list without text parts gives none.
std::optional<std::string> text_of_content(const Json& content) {
  if (const std::string* s = content.as_string()) return *s;
  const Json::Array* parts = content.as_array();
  if (!parts) return std::nullopt;
  std::optional<std::string> joined;
  for (const Json& part : *parts) {
    const Json* type = part.get("type");
    const Json* text = part.get("text");
    if (!type || !type->as_string() || *type->as_string() != "text" || !text || !text->as_string())
      continue;
    if (joined)
      *joined += "\n\n";
    else
      joined.emplace();
    *joined += *text->as_string();
  }
  return joined;
}

}  // namespace

namespace read {

std::vector<Message> messages_of(std::string_view lines) {
  std::vector<Message> out;
  for (const Json& line : lines::values(lines)) {
    // Side conversations and meta lines are not part of the visible exchange.
    if (is_true(line.get("isSidechain")) || is_true(line.get("isMeta"))) continue;
    const Json* content = message_member(line, "content");
    if (!content) continue;
    const Json* type = line.get("type");
    if (!type || !type->as_string()) continue;
    bool agent;
    if (*type->as_string() == "assistant")
      agent = true;
    else if (*type->as_string() == "user")
      agent = false;
    else
      continue;
    auto text = text_of_content(*content);
    if (!text) continue;
    // The trimmed view serves only the tests below; the stored message is cut from the untrimmed
    // text.
    std::string_view trimmed = scan::trim(*text);
    if (trimmed.empty()) continue;
    // Claude Code records command output, reminders and interruptions as user turns.
    if (!agent && (trimmed.starts_with('<') || trimmed.starts_with("[Request interrupted")))
      continue;
    out.push_back(Message{common::first_chars(*text, kMessageChars), agent});
  }
  return out;
}

std::optional<std::vector<Message>> read(const fs::path& config, std::string_view id,
                                         bool from_end, std::size_t count) {
  // The id becomes part of a file name, so it is checked before a path is built from it.
  if (!ids::is_file_safe(id)) return std::nullopt;
  fs::path projects = config / "projects";
  std::string name = std::string(id) + ".jsonl";
  // Only inside a project folder, never directly in "projects".
  auto found = lines::find(projects, 1, name,
                           [&](const fs::path& p) { return p.parent_path() != projects; });
  if (!found) return std::nullopt;
  // From here on the path that the guard returns is used, not the one the search found.
  auto path = lines::guard(projects, *found);
  if (!path) return std::nullopt;
  auto text = from_end ? lines::tail(*path) : lines::head(*path);
  if (!text) return std::nullopt;
  std::vector<Message> messages = messages_of(*text);
  // The count applies after filtering, so skipped lines do not use it up. A file without visible
  // messages gives an empty list, while none means that no file could be read.
  common::keep(messages, from_end, count);
  return messages;
}

std::optional<std::string> last_model(const fs::path& transcript, std::string_view id,
                                      const fs::path& config) {
  if (!ids::is_file_safe(id)) return std::nullopt;
  // The path must have the shape projects/<folder>/<id>.jsonl. For id "abc",
  // "projects/p1/abc.jsonl" passes; "projects/abc.jsonl" and "projects/p1/other.jsonl" do not, so
  // the model cannot come from another conversation's file.
  if (transcript.filename() != std::string(id) + ".jsonl") return std::nullopt;
  if (transcript.parent_path().parent_path().filename() != "projects") return std::nullopt;
  // The frame names the path; the folder it must lie in is Claude Code's own.
  auto path = lines::guard(config / "projects", transcript);
  if (!path) return std::nullopt;
  auto text = lines::tail(*path);
  if (!text) return std::nullopt;
  std::vector<Json> values = lines::values(*text);
  // Walking backwards makes the first match the latest one.
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    const Json* type = it->get("type");
    if (!type || !type->as_string() || *type->as_string() != "assistant") continue;
    if (is_true(it->get("isSidechain"))) continue;
    auto model = bounded::model(message_member(*it, "model"));
    // A placeholder name does not end the search; an older line may still hold a real model.
    if (!model || *model == "<synthetic>") continue;
    return model;
  }
  return std::nullopt;
}

}  // namespace read

std::optional<std::vector<Message>> Claude::read_conversation(const ConversationId& id,
                                                              bool from_end, std::size_t count,
                                                              const Overrides& overrides) const {
  // The folder honours the caller's overrides, whereas the Stop hook takes it from
  // common::own_folder.
  auto config = common::config_folder(overrides, "CLAUDE_CONFIG_DIR", ".claude");
  if (!config) return std::nullopt;
  return read::read(*config, id.text(), from_end, count);
}

}  // namespace brelk::harness::claude
