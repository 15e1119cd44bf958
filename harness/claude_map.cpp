// Claude Code: hook frames to harness events.
#include "harness/adapter_common.hpp"
#include "harness/claude.hpp"
#include "harness/text.hpp"

namespace brelk::harness::claude {

using common::source_of;
using common::text_member;

namespace {

// Turns one hook frame into at most one event. Claude::map passes the frame to map::map, which
// needs a hook name and a usable session id, fills the fields the hooks share, then picks the
// payload by hook name with the help of the small readers around it. A frame it cannot use gives
// an empty list, not an error. Besides the event, it stores the messaging socket and token in the
// context, where Claude::send looks for them later.
EndReason reason_of(const Json& input) {
  const std::string* s = text_member(input, "reason");
  if (!s) return EndReason::Other;
  if (*s == "logout" || *s == "prompt_input_exit") return EndReason::Exit;
  if (*s == "clear") return EndReason::Clear;
  if (*s == "resume") return EndReason::Resume;
  return EndReason::Other;
}

// Gives none without tool input or a command. The limit depends on the use: 4096 for a tool start,
// 512 for a permission request.
std::optional<std::string> shell_command(const Json* tool_input, std::size_t limit) {
  if (!tool_input) return std::nullopt;
  const std::string* c = text_member(*tool_input, "command");
  if (!c) return std::nullopt;
  return bounded::cut_command(*c, limit);
}

// Lists what a finished tool wrote, as zero or one path. Read is a file tool too in kind_of, but
// it writes nothing and so gives no path here.
std::vector<std::string> written_paths(std::string_view tool, const Json* tool_input) {
  if (!tool_input || (tool != "Edit" && tool != "Write" && tool != "NotebookEdit")) return {};
  const Json* path = tool_input->get("file_path");
  // The notebook key is tried only when "file_path" is absent; a "file_path" that is present but
  // unusable gives an empty list.
  if (!path) path = tool_input->get("notebook_path");
  if (auto p = bounded::whole(path, 4096)) return {*p};
  return {};
}

// A stop whose frame carries no task counts; the event type keeps no counts only for a start,
// so a stop is always reported with counts, zero when the frame names none.
constexpr Tasks kNoTasks{0, 0, 0};

}  // namespace

namespace map {

// Three answers: true for "cli", false for "sdk-cli", none for a missing or other entry point, so
// that unknown is not mistaken for non-interactive. The about record hands this function out by
// pointer.
std::optional<bool> interactive(const Event& event) {
  if (!event.entry_point) return std::nullopt;
  if (*event.entry_point == "cli") return true;
  if (*event.entry_point == "sdk-cli") return false;
  return std::nullopt;
}

// Matching is exact and case-sensitive, with a prefix test only for MCP tools: "mcp__files__read"
// gives Mcp, "bash" gives Other.
ToolKind kind_of(std::string_view tool) {
  if (tool == "Bash") return ToolKind::Shell;
  if (tool == "Edit" || tool == "Write" || tool == "MultiEdit" || tool == "NotebookEdit" ||
      tool == "Read")
    return ToolKind::File;
  if (tool == "AskUserQuestion") return ToolKind::Question;
  if (tool.starts_with("mcp__")) return ToolKind::Mcp;
  return ToolKind::Other;
}

// None means that the frame has no task list, which differs from a list without tasks. With skip
// "a1" and the tasks a1 (subagent), b2 (workflow) and c3 (no type), the result counts one workflow
// and one other.
std::optional<Tasks> work_of(const Json& input, std::optional<std::string_view> skip) {
  const Json* tasks = input.get("background_tasks");
  if (!tasks || !tasks->as_array()) return std::nullopt;
  Tasks counts;
  // The counter stays at its maximum instead of wrapping round to zero.
  auto bump = [](std::uint32_t& n) {
    if (n != UINT32_MAX) ++n;
  };
  for (const Json& task : *tasks->as_array()) {
    const std::string* id = text_member(task, "id");
    // A task without an id cannot match and is therefore counted.
    if (skip && id && *id == *skip) continue;
    const std::string* type = text_member(task, "type");
    if (type && *type == "subagent")
      bump(counts.subagents);
    else if (type && *type == "workflow")
      bump(counts.workflows);
    else
      bump(counts.others);
  }
  return counts;
}

std::vector<Event> map(const Raw& raw, Context& context) {
  const Json& in = raw.input;
  const std::string* hook = text_member(in, "hook_event_name");
  if (!hook) return {};
  auto conversation = bounded::id(in.get("session_id"));
  if (!conversation) return {};

  auto socket = raw.env.get("CLAUDE_CODE_MESSAGING_SOCKET");
  auto token = raw.env.get("CLAUDE_CODE_MESSAGING_TOKEN");
  // The pair is stored only when both halves are there, so one frame cannot mix its socket with an
  // older token. This comes before the hook name is examined, so a frame that gives no event still
  // refreshes the pair, and a frame without the variables leaves the stored one as it is.
  if (socket && token) {
    context.set("socket", *socket);
    context.set("token", *token);
  }

  const std::string* tool = text_member(in, "tool_name");
  const Json* tool_input = in.get("tool_input");
  // An unusable folder or call id becomes an empty string; neither is a reason to drop the frame.
  std::string cwd = bounded::path(in.get("cwd")).value_or("");
  std::string call = bounded::whole(in.get("tool_use_id"), 128).value_or("");

  Event event;
  event.conversation = conversation->text();
  event.cwd = cwd;
  if (auto agent = bounded::id(in.get("agent_id"))) event.agent = agent->text();
  event.entry_point = raw.env.get("CLAUDE_CODE_ENTRYPOINT");

  const std::string& name = *hook;
  if (name == "PreToolUse") {
    if (!tool) return {};
    // A question to the user is reported as waiting for an answer, not as a running tool.
    if (*tool == "AskUserQuestion") {
      event.what = what::Ask{std::nullopt, AskKind::Question};
    } else {
      what::ToolStart start{call, kind_of(*tool), false, std::nullopt};
      if (*tool == "Bash") {
        const Json* background = tool_input ? tool_input->get("run_in_background") : nullptr;
        // Absent, non-boolean and false all count as a foreground command.
        start.background = background && background->as_bool() && *background->as_bool();
        start.command = shell_command(tool_input, 4096);
      }
      event.what = std::move(start);
    }
  } else if (name == "PostToolUse" || name == "PostToolUseFailure") {
    if (!tool || !bounded::tool(in.get("tool_name"))) return {};
    bool failed = name == "PostToolUseFailure";
    // A failed call reports no paths, whatever file its input names.
    event.what = what::ToolEnd{call, failed,
                               failed ? std::vector<std::string>{} : written_paths(*tool, tool_input)};
  } else if (name == "PermissionRequest") {
    // Bash without tool input falls through to the last branch and becomes a permission request
    // without a command.
    if (tool && *tool == "Bash" && tool_input)
      event.what = what::Ask{shell_command(tool_input, 512), AskKind::Permission};
    else if (tool && *tool == "AskUserQuestion")
      event.what = what::Ask{std::nullopt, AskKind::Question};
    else
      event.what = what::Ask{std::nullopt, AskKind::Permission};
  } else if (name == "Notification") {
    const std::string* type = text_member(in, "notification_type");
    if (!type) return {};
    // An idle prompt is a stop with the idle flag set, while the Stop hook below clears it.
    // Notification types not named here give no event.
    if (*type == "idle_prompt")
      event.what = what::Stop{std::nullopt, std::nullopt, true, Outcome::Done};
    else if (*type == "permission_prompt" || *type == "elicitation_dialog")
      event.what = what::Ask{std::nullopt, AskKind::Permission};
    else
      return {};
  } else if (name == "UserPromptSubmit") {
    std::optional<std::string> line;
    if (const std::string* prompt = text_member(in, "prompt")) line = bounded::first_line(*prompt);
    event.what = what::Prompt{line, 0};
  } else if (name == "Stop" || name == "StopFailure") {
    what::Stop stop;
    stop.tasks = work_of(in, std::nullopt).value_or(kNoTasks);
    stop.idle = false;
    if (name == "Stop") {
      if (const std::string* answer = text_member(in, "last_assistant_message"))
        stop.answer = bounded::answer(*answer);
      stop.outcome = Outcome::Done;
      // The model is looked up in the transcript, and last_model checks the path against the
      // session id and the configuration folder. When a step fails, the model stays empty and the
      // stop is still reported.
      if (const std::string* transcript = text_member(in, "transcript_path"))
        if (auto config = common::own_folder("CLAUDE_CONFIG_DIR", ".claude"))
          event.model = read::last_model(*transcript, conversation->text(), *config);
    } else {
      stop.outcome = Outcome::Failed;
    }
    event.what = std::move(stop);
  } else if (name == "SubagentStart") {
    event.what = what::Subagent::start();
  } else if (name == "SubagentStop") {
    std::optional<std::string_view> skip;
    const std::string* agent = text_member(in, "agent_id");
    // The agent that is stopping is left out of the counts, so they cover the other tasks. A
    // missing list stays none here, while Stop turns it into zeros.
    if (agent) skip = *agent;
    event.what = what::Subagent::stop(work_of(in, skip));
  } else if (name == "SessionStart") {
    event.what = what::Start{source_of(in)};
    event.model = bounded::model(in.get("model"));
  } else if (name == "SessionEnd") {
    event.what = what::End{reason_of(in)};
  } else if (name == "PreCompact") {
    event.what = what::Compact{false};
  } else if (name == "PostCompact") {
    event.what = what::Compact{true};
  } else if (name == "CwdChanged") {
    // The new folder replaces the frame's "cwd", which stays in the event when "new_cwd" is
    // unusable.
    if (auto moved = bounded::path(in.get("new_cwd"))) event.cwd = *moved;
    event.what = what::Update{};
  } else if (name == "PostModelSwitch") {
    event.what = what::Update{};
    event.model = bounded::model(in.get("to_model"));
  } else {
    return {};
  }
  std::vector<Event> out;
  out.push_back(std::move(event));
  return out;
}

}  // namespace map

std::vector<Event> Claude::map(const Raw& raw, Context& context) const {
  return map::map(raw, context);
}

}  // namespace brelk::harness::claude
