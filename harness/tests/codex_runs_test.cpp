// Codex command lines, callers, the opening note, and hook frames shaped as Codex writes them.
#include <gtest/gtest.h>

#include "harness/codex.hpp"

using namespace brelk::harness;
using Words = std::vector<std::string>;

namespace {

const Harness& adapter() { return *codex::adapter(); }
// CallerAndOpeningNote spells this same id again inside a raw JSON string, so a change here must
// be made there too.
const char* kSession = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

// Builds one hook frame as JSON text. The name is pasted in unescaped, and extra must be
// ready-made JSON members without a leading comma, for example "reason":"exit".
std::string hook(const std::string& name, const std::string& extra = "") {
  // The session, cwd and model set here are the values CommonFields expects back, and ToolSteps
  // expects relative patch paths to be joined to /work/app.
  std::string s = R"({"session_id":")" + std::string(kSession) +
                  R"(","transcript_path":null,"cwd":"/work/app","model":"gpt-5-codex","hook_event_name":")" +
                  name + "\"";
  // The comma is added only when members follow, because a trailing comma would make the frame
  // invalid JSON.
  if (!extra.empty()) s += "," + extra;
  return s + "}";
}

// Parses one frame and maps it with a new Context, so no frame in these tests can depend on an
// earlier one. Text that does not parse fails the test but still goes on, with the default input.
std::vector<Event> map_of(const std::string& body) {
  Raw raw;
  auto parsed = Json::parse(body);
  EXPECT_TRUE(parsed) << body;
  if (parsed) raw.input = *parsed;
  Context context;
  auto events = adapter().map(raw, context);
  // Mapping must leave the context without entries, and this is checked for each frame passed
  // through here.
  EXPECT_TRUE(context.entries().empty());
  return events;
}

// Returns the payload of the single event, checked to be of kind T. The reference usually points
// into the vector passed in, so with a temporary vector the result must be copied or used within
// the same statement. Callers that keep it do so through a plain auto, which copies.
template <class T>
const T& only(const std::vector<Event>& events) {
  EXPECT_EQ(events.size(), 1u);
  // Static, so that the fallback reference stays valid after the function returns.
  static const T empty{};
  // The expectation above records a failure but does not return, so this guard keeps events[0]
  // from being read in an empty vector.
  if (events.size() != 1) return empty;
  const T* w = std::get_if<T>(&events[0].what);
  EXPECT_TRUE(w) << "another kind of event: " << events[0].what.index();
  return w ? *w : empty;
}

TEST(CodexRuns, CommandLines) {
  const Harness& c = adapter();
  EXPECT_EQ(c.start({}).words, Words{"codex"});
  EXPECT_EQ(c.start({}).conversation, std::nullopt);
  // A prompt that begins with a dash gets a "--" word before it, so it cannot be read as an
  // option. The next case shows that an ordinary prompt gets none.
  EXPECT_EQ(c.start({"-v please"}).words, (Words{"codex", "--", "-v please"}));
  EXPECT_EQ(c.start({"fix it"}).words, (Words{"codex", "fix it"}));
  // An empty prompt still becomes a word of its own, while an absent one adds no word.
  EXPECT_EQ(c.start({""}).words, (Words{"codex", ""}));

  auto x = *ConversationId::make(kSession);
  auto resume = c.resume(x);
  ASSERT_TRUE(resume);
  EXPECT_EQ(resume->words, (Words{"codex", "resume", kSession}));
  // Resuming reports the id it was given. A fork names the old id in its words but reports no
  // conversation, just as a fresh start does.
  EXPECT_EQ(resume->conversation, x);
  auto fork = c.fork(x);
  ASSERT_TRUE(fork);
  EXPECT_EQ(fork->words, (Words{"codex", "fork", kSession}));
  EXPECT_EQ(fork->conversation, std::nullopt);

  // Sending comes back as a Refusal value with a fixed text to show, even though the id is valid.
  auto refused = c.send(x, Context{}, "hi");
  ASSERT_TRUE(std::holds_alternative<Refusal>(refused));
  EXPECT_EQ(std::get<Refusal>(refused).text,
            "Codex CLI has no verified way to take a message. Paste the text into Codex CLI.");
  // Outer spaces are trimmed from a model name, and a name that is only spaces counts as none.
  EXPECT_EQ(c.short_model("  gpt-5-codex "), "gpt-5-codex");
  EXPECT_EQ(c.short_model("  "), std::nullopt);
  EXPECT_EQ(c.title_name("codex"), "codex");
}

TEST(CodexRuns, CallerAndOpeningNote) {
  const Harness& c = adapter();
  Env env;
  // A decoy: if the caller were taken from this variable, the result would be "not-read" instead
  // of the id in the JSON, and the bad inputs below would no longer give nullopt.
  env.push("CLAUDE_CODE_SESSION_ID", "not-read");
  auto caller = c.caller(*Json::parse(R"({"sessionId":"0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"})"), env);
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->text(), kSession);
  // Tried in turn: a number, an empty string, a missing member, and an id holding a tab, since \t
  // in the raw string is a JSON escape that the parser decodes.
  for (const char* bad : {R"({"sessionId":42})", R"({"sessionId":""})", R"({})", R"({"sessionId":"a\tb"})"})
    EXPECT_EQ(c.caller(*Json::parse(bad), env), std::nullopt) << bad;

  // The note holds real quotes and a real newline, which must come back escaped inside the reply.
  // The comparison is on text, so the order of the members counts as well.
  auto reply = c.opening_note_reply(*Json::parse(hook("SessionStart")), "Say \"hi\"\nthen work");
  EXPECT_EQ(reply,
            R"({"hookSpecificOutput":{"additionalContext":"Say \"hi\"\nthen work","hookEventName":"SessionStart"}})");
  // A Stop frame gets no reply, and neither does an object without an event name.
  EXPECT_EQ(c.opening_note_reply(*Json::parse(hook("Stop")), "n"), std::nullopt);
  EXPECT_EQ(c.opening_note_reply(*Json::parse("{}"), "n"), std::nullopt);
}

TEST(CodexMap, FramesThatGiveNoEvent) {
  // The first three frames have no usable session id and the fourth has no event name. The tool
  // frames that follow lack a tool name or give a number for it. Notification and
  // PostToolUseFailure give nothing even when well formed, and "stop" shows that event names are
  // matched by case.
  for (const std::string& f : {std::string(R"({"hook_event_name":"Stop"})"),
                               std::string(R"({"hook_event_name":"Stop","session_id":5})"),
                               std::string(R"({"hook_event_name":"Stop","session_id":""})"),
                               std::string(R"({"session_id":"x"})"), hook("PreToolUse"),
                               hook("PostToolUse", R"("tool_name":3)"), hook("Notification"),
                               hook("PostToolUseFailure", R"("tool_name":"Bash")"), hook("stop")})
    EXPECT_TRUE(map_of(f).empty()) << f;
}

TEST(CodexMap, CommonFields) {
  auto events = map_of(hook("UserPromptSubmit", R"("prompt":"first line\nsecond","agent_id":"sub-1")"));
  // The \n in the raw string is a JSON escape, so the prompt has two lines and only the first is
  // kept.
  EXPECT_EQ(only<what::Prompt>(events).line, "first line");
  EXPECT_EQ(only<what::Prompt>(events).via, 0);
  EXPECT_EQ(events[0].conversation, kSession);
  EXPECT_EQ(events[0].cwd, "/work/app");
  EXPECT_EQ(events[0].model, "gpt-5-codex");
  EXPECT_EQ(events[0].agent, "sub-1");
  EXPECT_EQ(events[0].entry_point, std::nullopt);
  EXPECT_EQ(events[0].parent, std::nullopt);

  // A cwd of the wrong type becomes an empty string and does not cost the event, unlike a session
  // id of the wrong type.
  auto bare = map_of(R"({"hook_event_name":"Stop","session_id":"s1","cwd":7})");
  EXPECT_EQ(bare[0].cwd, "");
  EXPECT_EQ(bare[0].model, std::nullopt);
  EXPECT_EQ(bare[0].agent, std::nullopt);
  // A prompt frame without its text still gives an event, only with no line.
  EXPECT_EQ(only<what::Prompt>(map_of(hook("UserPromptSubmit"))).line, std::nullopt);
}

TEST(CodexMap, ToolSteps) {
  // Longer than the 4096 bytes a command may have in the event, so the mapping has to shorten it.
  std::string long_command(5000, 'c');
  auto bash = only<what::ToolStart>(map_of(hook(
      "PreToolUse", R"("tool_name":"Bash","tool_use_id":"call_9","tool_input":{"command":")" + long_command + "\"}")));
  EXPECT_EQ(bash.kind, ToolKind::Shell);
  EXPECT_EQ(bash.id, "call_9");
  ASSERT_TRUE(bash.command);
  EXPECT_LE(bash.command->size(), 4096u);
  EXPECT_FALSE(bash.background);

  struct Kind {
    const char* tool;
    ToolKind kind;
  };
  // Each frame carries a command, yet none of these tools passes it on; above, Bash does. "mcpx"
  // shows that starting with "mcp" is not enough to count as an Mcp tool.
  for (auto [tool, kind] : {Kind{"apply_patch", ToolKind::File}, Kind{"mcp__brelk__view", ToolKind::Mcp},
                            Kind{"mcpx", ToolKind::Other}, Kind{"Read", ToolKind::Other}}) {
    auto start = only<what::ToolStart>(
        map_of(hook("PreToolUse", std::string(R"("tool_name":")") + tool + R"(","tool_input":{"command":"x"})")));
    EXPECT_EQ(start.kind, kind) << tool;
    EXPECT_EQ(start.command, std::nullopt) << tool;
  }
  // An id of 129 characters is replaced by an empty one, and the step itself is still reported.
  auto id_too_long = only<what::ToolStart>(
      map_of(hook("PreToolUse", R"("tool_name":"Bash","tool_use_id":")" + std::string(129, 'i') + "\"")));
  EXPECT_EQ(id_too_long.id, "");

  // This tool name turns a PreToolUse frame into an Ask instead of a ToolStart.
  auto question = only<what::Ask>(map_of(hook("PreToolUse", R"("tool_name":"request_user_input")")));
  EXPECT_EQ(question.kind, AskKind::Question);
  EXPECT_EQ(question.command, std::nullopt);
  // The frame holds the command "rm x", but the permission event leaves it out.
  auto permission = only<what::Ask>(map_of(hook("PermissionRequest", R"("tool_name":"Bash","tool_input":{"command":"rm x"})")));
  EXPECT_EQ(permission.kind, AskKind::Permission);
  EXPECT_EQ(permission.command, std::nullopt);

  // The doubled backslashes leave \n in the JSON text, which the parser turns into the line breaks
  // of the patch.
  const std::string patch =
      "*** Begin Patch\\n*** Add File: docs/new.md\\n+hello\\n*** Update File: src/main.rs\\n@@\\n-a\\n+b\\n*** End Patch\\n";
  auto patched = only<what::ToolEnd>(map_of(
      hook("PostToolUse", R"("tool_name":"apply_patch","tool_use_id":"call_3","tool_input":{"command":")" + patch + "\"}")));
  EXPECT_FALSE(patched.failed);
  EXPECT_EQ(patched.id, "call_3");
  // Added and updated files both count, in patch order, and each is joined to the frame's cwd:
  // docs/new.md becomes /work/app/docs/new.md.
  EXPECT_EQ(patched.paths, (std::vector<std::string>{"/work/app/docs/new.md", "/work/app/src/main.rs"}));
  // With no patch text to read, the step still ends, with no paths.
  EXPECT_TRUE(only<what::ToolEnd>(map_of(hook("PostToolUse", R"("tool_name":"apply_patch")"))).paths.empty());
  auto shell_end = only<what::ToolEnd>(map_of(hook("PostToolUse", R"("tool_name":"Bash","tool_input":{"command":"false"},"tool_response":"exit 1")")));
  EXPECT_FALSE(shell_end.failed);  // Codex does not say; unknown counts as not failed
  EXPECT_TRUE(shell_end.paths.empty());
}

TEST(CodexMap, TurnsSessionsAndSubagents) {
  struct Source_ {
    const char* text;
    Source source;
  };
  // Sources are matched whole and by case, so "Resume" and "startup-x" both fall to Other, as does
  // a frame with no source at all.
  for (auto [text, source] : {Source_{"startup", Source::Startup}, Source_{"resume", Source::Resume},
                              Source_{"fork", Source::Fork}, Source_{"clear", Source::Clear},
                              Source_{"compact", Source::Compact}, Source_{"Resume", Source::Other},
                              Source_{"startup-x", Source::Other}})
    EXPECT_EQ(only<what::Start>(map_of(hook("SessionStart", std::string(R"("source":")") + text + "\""))).source,
              source)
        << text;
  EXPECT_EQ(only<what::Start>(map_of(hook("SessionStart"))).source, Source::Other);

  auto stop = only<what::Stop>(map_of(hook("Stop", R"("last_assistant_message":"Done: tests pass.")")));
  EXPECT_EQ(stop.outcome, Outcome::Done);
  EXPECT_EQ(stop.answer, "Done: tests pass.");
  EXPECT_EQ(stop.tasks, std::nullopt);
  EXPECT_FALSE(stop.idle);
  EXPECT_EQ(only<what::Stop>(map_of(hook("Stop"))).answer, std::nullopt);
  // An interrupt becomes a Stop event too, told apart by its outcome. Its partial message is
  // dropped, whereas a normal stop keeps it as the answer.
  auto interrupted = only<what::Stop>(map_of(hook("Interrupt", R"("last_assistant_message":"partial")")));
  EXPECT_EQ(interrupted.outcome, Outcome::Interrupted);
  EXPECT_EQ(interrupted.answer, std::nullopt);

  // The reason "exit" is mapped to Other.
  EXPECT_EQ(only<what::End>(map_of(hook("SessionEnd", R"("reason":"exit")"))).reason, EndReason::Other);
  auto sub_start = only<what::Subagent>(map_of(hook("SubagentStart")));
  EXPECT_TRUE(sub_start.started());
  EXPECT_EQ(sub_start.tasks, std::nullopt);
  // Codex gives no counts: a stop without them, never a start.
  auto sub_stop = only<what::Subagent>(map_of(hook("SubagentStop")));
  EXPECT_FALSE(sub_stop.started());
  EXPECT_EQ(sub_stop.tasks, std::nullopt);
}

}  // namespace
