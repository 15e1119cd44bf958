// Claude Code: command lines, messages to a running conversation, callers and model names.
#include <fmt/format.h>

#include "harness/claude.hpp"
#include "harness/scan.hpp"
#include "harness/text.hpp"

namespace brelk::harness::claude {

namespace {

// Builds the command lines that start, resume and fork a conversation, chooses how a message
// reaches a running one, and shortens model names. Sending relies on the socket and token that the
// hook mapping put into the context earlier. Claude::short_model first tries the strict parser in
// the model namespace and then falls back to the trimmed text; both accept only the characters
// listed here.
bool model_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == ':' || c == '[' || c == ']' || c == '_';
}

// Matches lower-case words exactly. A family that is not listed makes the strict parser give none,
// and the caller then shows the plain model name.
std::optional<std::string_view> family_word(std::string_view piece) {
  if (piece == "opus") return "Opus";
  if (piece == "sonnet") return "Sonnet";
  if (piece == "haiku") return "Haiku";
  if (piece == "fable") return "Fable";
  return std::nullopt;
}

}  // namespace

Command Claude::start(const Launch& launch) const {
  // The id is made here, passed on the command line and returned with the command, so the
  // conversation is known before its first hook frame arrives.
  std::string id = ids::random_uuid();
  Command command{{"claude", "--session-id", id}, ConversationId::make(id)};
  if (launch.prompt) {
    // A prompt that starts with a dash would be read as an option.
    if (!launch.prompt->empty() && launch.prompt->front() == '-') command.words.push_back("--");
    // The whole prompt is one word, spaces included; an empty prompt is still added as an empty
    // word.
    command.words.push_back(*launch.prompt);
  }
  return command;
}

std::optional<Command> Claude::resume(const ConversationId& id) const {
  return Command{{"claude", "--resume", id.text()}, id};
}

std::optional<Command> Claude::fork(const ConversationId& id) const {
  // Claude Code picks the new conversation's id; the first hook frame of the fork tells it.
  return Command{{"claude", "--resume", id.text(), "--fork-session"}, std::nullopt};
}

Transport Claude::send(const ConversationId&, const Context& context, std::string_view) const {
  auto socket = context.get("socket");
  auto token = context.get("token");
  // One half of the pair is not enough to send, so it leads to the refusal as well.
  if (socket && token) return SocketTransport{*socket, *token, std::nullopt, std::nullopt};
  return Refusal{"Claude Code gave no messaging socket for this conversation. Paste the text into it."};
}

std::optional<ConversationId> Claude::caller(const Json&, const Env& env) const {
  // The tool server entry is registered with this same variable name, and Claude::entry searches
  // for it, so the three places must change together.
  auto value = env.get("CLAUDE_CODE_SESSION_ID");
  if (!value) return std::nullopt;
  return ConversationId::make(*value);
}

std::optional<std::string> Claude::opening_note_reply(const Json& input,
                                                      std::string_view note) const {
  const Json* name = input.get("hook_event_name");
  if (!name || !name->as_string() || *name->as_string() != "SessionStart") return std::nullopt;
  // Doubled braces are literal braces to fmt. The note has no quotation marks in the template
  // because quote supplies the JSON string.
  return fmt::format(R"({{"hookSpecificOutput":{{"additionalContext":{},"hookEventName":"SessionStart"}}}})",
                     quote(note));
}

// A name the parser rejects, such as "my-model/v2", comes back unchanged; one that is blank, over
// 64 bytes after trimming or has a foreign character gives none.
std::optional<std::string> Claude::short_model(std::string_view text) const {
  if (auto name = model::short_model(text)) return name;
  std::string_view trimmed = scan::trim(text);
  if (trimmed.empty() || trimmed.size() > 64) return std::nullopt;
  for (char c : trimmed)
    if (!model_char(c)) return std::nullopt;
  return std::string(trimmed);
}

namespace model {

bool is_digits(std::string_view text, std::size_t shortest, std::size_t longest) {
  if (text.size() < shortest || text.size() > longest) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Splits the name at dashes and checks each piece by position: "claude-opus-4-1-12345678" gives
// "Opus 4.1", and "claude-sonnet-4[1m]" gives "Sonnet 4".
std::optional<std::string> short_model(std::string_view text) {
  for (char c : text)
    if (!model_char(c)) return std::nullopt;
  std::string_view base = text;
  if (text.ends_with(']')) {
    auto open = text.find('[');
    if (open == std::string_view::npos) return std::nullopt;
    // Subtracting 2 leaves out both brackets: for "x[1m]" the size is 5 and open is 1, so 2
    // characters remain, "1m". Empty or nested brackets are refused.
    std::string_view inside = text.substr(open + 1, text.size() - open - 2);
    if (inside.empty() || inside.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    base = text.substr(0, open);
  }
  std::vector<std::string_view> pieces;
  // Doubled dashes yield an empty piece, which fails the checks below instead of being skipped.
  for (std::size_t at = 0;;) {
    auto dash = base.find('-', at);
    pieces.push_back(base.substr(at, dash == std::string_view::npos ? std::string_view::npos
                                                                    : dash - at));
    if (dash == std::string_view::npos) break;
    at = dash + 1;
  }
  if (pieces.size() < 2 || pieces[0] != "claude") return std::nullopt;
  auto family = family_word(pieces[1]);
  if (!family) return std::nullopt;
  if (pieces.size() < 3 || !is_digits(pieces[2], 1, 2)) return std::nullopt;
  std::string_view major = pieces[2];
  std::optional<std::string_view> minor;
  std::size_t tail = 3;
  // Length tells a minor version from a date: in "4-12345678" the second piece has eight digits,
  // so it stays behind as the tail.
  if (pieces.size() > 3 && is_digits(pieces[3], 1, 2)) {
    minor = pieces[3];
    tail = 4;
  }
  if (pieces.size() > tail) {
    // Only a date may follow, and nothing after it.
    if (pieces.size() != tail + 1 || !is_digits(pieces[tail], 8, 8)) return std::nullopt;
  }
  if (minor) return fmt::format("{} {}.{}", *family, major, *minor);
  return fmt::format("{} {}", *family, major);
}

}  // namespace model

}  // namespace brelk::harness::claude
