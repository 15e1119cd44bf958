// Antigravity CLI runs: start and resume lines, the hook map with its title follow-up, the
// opening note reply, the caller of a tool and short model names.
#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "harness/agy.hpp"
#include "harness/scan.hpp"
#include "harness/text.hpp"

namespace brelk::harness::agy {

namespace {

const std::string* text_at(const Json* value) { return value ? value->as_string() : nullptr; }

// False for a missing member, for a value that is not a string and for a string of white space
// alone, so an "error" of two spaces does not make a frame fail.
bool not_blank(const Json* value) {
  const std::string* s = text_at(value);
  return s && !scan::trim(*s).empty();
}

bool contains(const std::string* text, std::string_view part) {
  return text && text->find(part) != std::string::npos;
}

// Interruption is tested before failure: a frame with CANCEL in its reason and a text in "error"
// gives Interrupted, not Failed. The reason is searched for upper-case parts, not compared whole.
// With no reason and a blank error the outcome is Done.
Outcome outcome_of(const Json& frame) {
  const std::string* reason = text_at(frame.get("terminationReason"));
  if (contains(reason, "CANCEL") || contains(reason, "INTERRUPT")) return Outcome::Interrupted;
  if (not_blank(frame.get("error"))) return Outcome::Failed;
  if (contains(reason, "ERROR")) return Outcome::Failed;
  return Outcome::Done;
}

// Prefers "cwd" and falls back to the first workspace path alone; later ones are not tried. The
// result is empty when neither is usable, and the event still goes out.
std::string cwd_of(const Json& frame) {
  if (auto cwd = bounded::path(frame.get("cwd")); cwd && !cwd->empty()) return *cwd;
  const Json* paths = frame.get("workspacePaths");
  if (paths && paths->is_array() && !paths->as_array()->empty())
    if (auto first = bounded::path(&paths->as_array()->front()); first && !first->empty())
      return *first;
  return {};
}

// The event of a frame, when its name and conditions give one.
std::optional<What> what_of(const std::string& name, const Json& frame) {
  if (name == "SessionStart") return what::Start{Source::Other};
  if (name == "PreInvocation") {
    const Json* n = frame.get("invocationNum");
    // Only invocation 0 becomes a Prompt. A missing number, one that is not unsigned, or a later
    // one such as 1 gives no event, so further invocations do not repeat the prompt.
    if (!n || !n->as_unsigned() || *n->as_unsigned() != 0) return std::nullopt;
    what::Prompt prompt;
    if (const std::string* input = text_at(frame.get("lastUserInput")))
      prompt.line = bounded::first_line(*input);
    return prompt;
  }
  // A non-null tool implies a non-null call. The PostToolUse branch relies on this when it reads
  // through call without a test of its own.
  const Json* call = frame.get("toolCall");
  const std::string* tool = call ? text_at(call->get("name")) : nullptr;
  if (name == "PreToolUse") {
    if (!tool || *tool != "ask_question") return std::nullopt;
    return what::Ask{std::nullopt, AskKind::Question};
  }
  if (name == "PostToolUse") {
    if (!tool) return std::nullopt;
    what::ToolEnd end;
    // An id that bounded::whole does not give becomes the empty string; the tool end is still
    // reported.
    end.id = bounded::whole(call->get("id"), 128).value_or("");
    end.failed = not_blank(frame.get("error"));
    // A failed tool reports no written paths. Arguments that are not an object are passed as null,
    // which wrote_of answers with an empty list.
    if (!end.failed) {
      const Json* args = call->get("args");
      end.paths = map::wrote_of(*tool, args && args->is_object() ? args : nullptr);
    }
    return end;
  }
  if (name == "Stop") {
    what::Stop stop;
    stop.outcome = outcome_of(frame);
    return stop;
  }
  return std::nullopt;
}

// The full upper-case mapping of the characters model names may start with. Outside these
// ranges a character is left as it is.
std::string upper_first(std::string_view word) {
  std::size_t len = 0;
  char32_t c = scan::decode_utf8(word, 0, len);
  std::string rest(word.substr(len));
  std::string out;
  // The sharp s becomes two letters, which the single code point in u cannot hold, so it returns
  // early.
  if (c == U'\u00DF') return "SS" + rest;
  char32_t u = c;
  if (c >= 'a' && c <= 'z') u = c - 32;
  else if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) u = c - 32;
  else if (c == 0xFF) u = 0x178;
  else if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
           c != 0x17F) {
    // In this block capitals and small letters alternate. Mostly the odd one is small: 0x101
    // becomes 0x100. In the two ranges tested here the even one is small: 0x13A becomes 0x139. A
    // capital matches neither case and stays as it is.
    bool odd_is_lower = !(c >= 0x139 && c <= 0x148) && !(c >= 0x179 && c <= 0x17E);
    if (odd_is_lower ? (c % 2 == 1) : (c % 2 == 0)) u = c - 1;
  } else if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) u = c - 32;
  else if (c == 0x3C2) u = 0x3A3;
  else if (c >= 0x430 && c <= 0x44F) u = c - 32;
  else if (c >= 0x450 && c <= 0x45F) u = c - 80;
  scan::append_utf8(out, u);
  return out + rest;
}

// An empty piece would pass too, as all_of holds on an empty range; short_model drops empty pieces
// before it asks.
bool number_piece(std::string_view piece) {
  return std::all_of(piece.begin(), piece.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// An arch with a dot under its top.
constexpr std::string_view kIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\" role=\"img\"><title>Antigravity "
    "CLI</title><path d=\"M2.5 14V8a5.5 5.5 0 0 1 11 0v6\" fill=\"none\" stroke=\"currentColor\" "
    "stroke-width=\"1.6\" stroke-linecap=\"round\"/><circle cx=\"8\" cy=\"9\" r=\"1.3\" "
    "fill=\"currentColor\"/></svg>\n";

}  // namespace

std::string caller_member() { return fmt::format("{}/root_conversation_id", kCallerDomain); }

namespace map {

// Gives at most one path, and only for the two tools named here. "TargetFile" is read only when
// bounded::path gives nothing for "Path".
std::vector<std::string> wrote_of(std::string_view tool, const Json* args) {
  if ((tool != "edit_file" && tool != "write_file") || !args) return {};
  const Json* path = args->get("Path");
  std::optional<std::string> found;
  // An empty "Path" string ends the search at once instead of falling back to "TargetFile"; the
  // same rule holds for an empty "TargetFile" below.
  if (path && path->as_string() && path->as_string()->empty()) return {};
  found = bounded::path(path);
  if (!found) {
    const Json* target = args->get("TargetFile");
    if (target && target->as_string() && target->as_string()->empty()) return {};
    found = bounded::path(target);
  }
  if (!found) return {};
  return {*found};
}

// Gives no events without a usable name, conversation id and event. Otherwise the frame's own
// event comes first, followed by a Title event when the stored title has changed.
std::vector<Event> map(const Json& frame, Context& context) {
  const std::string* name = text_at(frame.get("hookEventName"));
  if (!name) return {};
  auto conversation = bounded::id(frame.get("conversationId"));
  if (!conversation) return {};
  // This test comes before the title lookup, so a frame that gives no event, such as PreToolUse
  // for another tool, never causes a title to be read.
  auto what = what_of(*name, frame);
  if (!what) return {};

  std::vector<Event> out;
  Event first;
  first.conversation = conversation->text();
  first.cwd = cwd_of(frame);
  first.model = bounded::model(frame.get("modelName"));
  first.what = std::move(*what);
  out.push_back(std::move(first));

  const char* home = std::getenv("HOME");
  if (const std::string* transcript = text_at(frame.get("transcriptPath")); transcript && home) {
    auto found = title::read(*transcript, conversation->text(), home);
    // The context remembers the last title sent, so the same title is not sent again with each
    // frame. When no title is found, the remembered one stays and nothing is sent.
    if (found && context.get("title") != found) {
      context.set("title", *found);
      Event named;
      named.conversation = conversation->text();
      named.what = what::Title{*found};
      out.push_back(std::move(named));
    }
  }
  return out;
}

}  // namespace map

// For example "gemini-2.5-pro-high" splits into four pieces, loses "high" and gives "Pro 2.5".
// Blank text, or text of hyphens alone, gives none.
std::optional<std::string> short_model(std::string_view model) {
  std::string_view trimmed = scan::trim(model);
  if (trimmed.empty()) return std::nullopt;
  std::vector<std::string_view> pieces;
  // The last piece sets end to the size and i to one past it, which ends the loop. Doubled,
  // leading and trailing hyphens make empty pieces, which are skipped.
  for (std::size_t i = 0; i <= trimmed.size();) {
    std::size_t end = trimmed.find('-', i);
    if (end == std::string_view::npos) end = trimmed.size();
    if (end > i) pieces.push_back(trimmed.substr(i, end - i));
    i = end + 1;
  }
  if (pieces.empty()) return std::nullopt;
  static constexpr std::string_view kEfforts[] = {"low", "medium", "high", "xhigh", "max"};
  // At least three pieces are required so that a maker and one word stay whole: "gemini-high"
  // gives "High", while "claude-opus-max" gives "Opus".
  if (pieces.size() >= 3 &&
      std::find(std::begin(kEfforts), std::end(kEfforts), pieces.back()) != std::end(kEfforts))
    pieces.pop_back();
  if ((pieces.front() == "gemini" || pieces.front() == "claude") && pieces.size() >= 2) {
    std::string words, numbers;
    // Words and numbers are gathered apart, so their order in the id does not matter:
    // "claude-3-5-sonnet" and "claude-sonnet-3-5" both give "Sonnet 3.5".
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      if (number_piece(pieces[i])) {
        if (!numbers.empty()) numbers += '.';
        numbers += pieces[i];
      } else {
        if (!words.empty()) words += ' ';
        words += upper_first(pieces[i]);
      }
    }
    if (!words.empty() && !numbers.empty()) return words + " " + numbers;
    return words.empty() ? numbers : words;
  }
  // Other names keep their letters as they are, but lose empty pieces and a dropped effort:
  // "foo--bar-high" gives "foo-bar".
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) joined += '-';
    joined += pieces[i];
  }
  return joined;
}

const About& Agy::about() const {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers.
  static const About record{
      .key = "agy",
      .display_name = "Antigravity CLI",
      .short_name = "Antigravity",
      .icon = std::string(kIcon),
      .program_names = {"agy", "antigravity"},
      .switch_sources = {},
      .interactive = &types::no_signal,
      .id_pattern = IdPattern::Uuid,
      .resume_to_deliver = false,
  };
  return record;
}

std::vector<std::string> Agy::forward_env() const { return {}; }
std::vector<std::string> Agy::login_variables() const { return forward_env(); }

std::vector<Event> Agy::map(const Raw& raw, Context& context) const {
  // The name before :: is looked up among namespaces and types only, so this reaches the free
  // function in namespace map and not this method again.
  return map::map(raw.input, context);
}

std::optional<std::string> Agy::opening_note_reply(const Json& input, std::string_view note) const {
  const Json* name = input.get("hookEventName");
  if (!name || !name->as_string() || *name->as_string() != "SessionStart") return std::nullopt;
  // Doubled braces are fmt's escape for one brace, and the single pair takes the quoted note. The
  // result is an object whose "injectSteps" array holds one step.
  return fmt::format(R"({{"injectSteps":[{{"systemMessage":{{"systemMessage":{}}}}}]}})", quote(note));
}

Command Agy::start(const Launch& launch) const {
  // The prompt is one element of the argument list, so its spaces and quotes need no escaping
  // here. The second member is empty because a new conversation has no id yet; resume() fills it.
  if (launch.prompt) return Command{{"agy", "--prompt-interactive", *launch.prompt}, std::nullopt};
  return Command{{"agy"}, std::nullopt};
}

std::optional<Command> Agy::resume(const ConversationId& id) const {
  return Command{{"agy", "--conversation", id.text()}, id};
}

std::optional<Command> Agy::fork(const ConversationId&) const { return std::nullopt; }

Transport Agy::send(const ConversationId&, const Context&, std::string_view) const {
  return Refusal{"Antigravity CLI takes a message only at its prompt. Paste the text into agy."};
}

std::optional<std::vector<Message>> Agy::read_conversation(const ConversationId& id, bool from_end,
                                                           std::size_t count,
                                                           const Overrides&) const {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return read::read(home, id.text(), from_end, count);
}

std::optional<ConversationId> Agy::caller(const Json& input, const Env&) const {
  return bounded::id(input.get(caller_member()));
}

std::string Agy::title_name(std::string_view) const { return {}; }

std::optional<std::string> Agy::short_model(std::string_view model) const {
  // The namespace qualifier is needed: a plain short_model would find this method first and call
  // itself without end.
  return agy::short_model(model);
}

const Harness* adapter() {
  static const Agy instance;
  return &instance;
}

}  // namespace brelk::harness::agy
