// Codex CLI: command lines, callers, the opening note and hook frames to harness events.
#include <fmt/format.h>

#include "harness/adapter_common.hpp"
#include "harness/codex.hpp"
#include "harness/text.hpp"

namespace brelk::harness::codex {

using common::source_of;
using common::text_member;

namespace {

// Builds the codex command lines, names the calling conversation, words the opening note and turns
// a hook frame into at most one event. The mapping needs a hook name and a usable session id,
// fills the shared fields first and then picks the payload by hook name; an unknown hook gives an
// empty list. It leaves the context untouched, as sending is always refused and needs nothing
// stored. Tool names are compared exactly, apart from the MCP prefix.
ToolKind kind_of(std::string_view tool) {
  if (tool == "Bash") return ToolKind::Shell;
  if (tool == "apply_patch") return ToolKind::File;
  if (tool.starts_with("mcp__")) return ToolKind::Mcp;
  return ToolKind::Other;
}

// The same member holds the shell line for Bash and the patch text for apply_patch. The pointer
// leads into the frame's JSON, so it is valid only as long as the frame.
const std::string* input_command(const Json& input) {
  const Json* tool_input = input.get("tool_input");
  return tool_input ? text_member(*tool_input, "command") : nullptr;
}

}  // namespace

Command Codex::start(const Launch& launch) const {
  // No id is passed to codex, so none can be returned; the conversation becomes known through the
  // session id in its hook frames.
  Command command{{"codex"}, std::nullopt};
  if (launch.prompt) {
    // A prompt that starts with a dash would be read as an option.
    if (!launch.prompt->empty() && launch.prompt->front() == '-') command.words.push_back("--");
    // The prompt stays one word, however many spaces it has.
    command.words.push_back(*launch.prompt);
  }
  return command;
}

std::optional<Command> Codex::resume(const ConversationId& id) const {
  // Resuming continues the same conversation, so its id is returned, unlike after a start or a
  // fork.
  return Command{{"codex", "resume", id.text()}, id};
}

std::optional<Command> Codex::fork(const ConversationId& id) const {
  // Codex picks the new conversation's id; the first hook frame of the fork tells it.
  return Command{{"codex", "fork", id.text()}, std::nullopt};
}

Transport Codex::send(const ConversationId&, const Context&, std::string_view) const {
  // The refusal does not depend on the arguments; its text tells the user what to do instead.
  return Refusal{"Codex CLI has no verified way to take a message. Paste the text into Codex CLI."};
}

std::optional<ConversationId> Codex::caller(const Json& input, const Env&) const {
  // The key here is "sessionId", while hook frames spell it "session_id". The environment plays no
  // part, unlike in the Claude adapter.
  return bounded::id(input.get("sessionId"));
}

std::optional<std::string> Codex::opening_note_reply(const Json& input,
                                                     std::string_view note) const {
  const std::string* name = text_member(input, "hook_event_name");
  if (!name || *name != "SessionStart") return std::nullopt;
  // fmt turns each doubled brace into one, and quote supplies the note as a complete JSON string.
  return fmt::format(R"({{"hookSpecificOutput":{{"additionalContext":{},"hookEventName":"SessionStart"}}}})",
                     quote(note));
}

namespace map {

std::vector<Event> map(const Json& in) {
  const std::string* hook = text_member(in, "hook_event_name");
  if (!hook) return {};
  auto conversation = bounded::id(in.get("session_id"));
  if (!conversation) return {};

  Event event;
  event.conversation = conversation->text();
  event.cwd = bounded::path(in.get("cwd")).value_or("");
  // The model is read from whichever frame arrives, not just at the start or after a switch; an
  // unusable value leaves it empty.
  event.model = bounded::model(in.get("model"));
  if (auto agent = bounded::id(in.get("agent_id"))) event.agent = agent->text();

  const std::string& name = *hook;
  const std::string* tool = text_member(in, "tool_name");
  // Without a usable call id the tool event is still reported, with an empty id.
  std::string call = bounded::whole(in.get("tool_use_id"), 128).value_or("");
  if (name == "SessionStart") {
    event.what = what::Start{source_of(in)};
  } else if (name == "UserPromptSubmit") {
    std::optional<std::string> line;
    if (const std::string* prompt = text_member(in, "prompt")) line = bounded::first_line(*prompt);
    event.what = what::Prompt{line, 0};
  } else if (name == "PreToolUse") {
    if (!tool) return {};
    // Asking the user is reported as a question, not as a tool start.
    if (*tool == "request_user_input") {
      event.what = what::Ask{std::nullopt, AskKind::Question};
    } else {
      what::ToolStart start{call, kind_of(*tool), false, std::nullopt};
      // Only Bash shows its command at the start. The text of apply_patch is left for PostToolUse,
      // where the changed paths are taken from it.
      if (*tool == "Bash")
        if (const std::string* command = input_command(in))
          start.command = bounded::cut_command(*command, 4096);
      event.what = std::move(start);
    }
  } else if (name == "PostToolUse") {
    if (!tool) return {};
    // Codex does not say whether the step failed; an unknown failure is reported as none.
    what::ToolEnd end{call, false, {}};
    // The paths come from the patch text together with event.cwd, so the folder must be filled in
    // before this point. Other tools report an empty list.
    if (*tool == "apply_patch")
      if (const std::string* patch = input_command(in))
        end.paths = patch::patch_paths(*patch, event.cwd);
    event.what = std::move(end);
  } else if (name == "PermissionRequest") {
    // The request carries no command text, not even for Bash.
    event.what = what::Ask{std::nullopt, AskKind::Permission};
  } else if (name == "Stop") {
    // The two empty fields are the answer, filled below when the frame has one, and the task
    // counts, which stay none.
    what::Stop stop{std::nullopt, std::nullopt, false, Outcome::Done};
    if (const std::string* last = text_member(in, "last_assistant_message"))
      stop.answer = bounded::answer(*last);
    event.what = std::move(stop);
  } else if (name == "Interrupt") {
    // An interruption is a stop as well; the outcome sets it apart from a finished turn.
    event.what = what::Stop{std::nullopt, std::nullopt, false, Outcome::Interrupted};
  } else if (name == "SessionEnd") {
    // No reason is read from the frame, so each end is reported as Other.
    event.what = what::End{EndReason::Other};
  } else if (name == "SubagentStart") {
    event.what = what::Subagent::start();
  } else if (name == "SubagentStop") {
    // Codex gives no task counts.
    event.what = what::Subagent::stop(std::nullopt);
  } else {
    return {};
  }
  // Moving into the vector avoids a copy; a braced list would copy the event, because its elements
  // are const.
  std::vector<Event> out;
  out.push_back(std::move(event));
  return out;
}

}  // namespace map

std::vector<Event> Codex::map(const Raw& raw, Context&) const { return map::map(raw.input); }

}  // namespace brelk::harness::codex
