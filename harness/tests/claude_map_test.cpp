// Claude Code hook frames, shaped as Claude Code writes them, mapped to harness events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "harness/claude.hpp"
#include "harness/tests/test_home.hpp"

using namespace brelk::harness;
namespace cmap = brelk::harness::claude::map;

namespace {

const char* kSession = "5b1c8e4e-2a7d-4c1e-9f3a-0d6b7e8f9a01";

// Wraps JSON text and environment pairs as one raw hook call. Text that does not parse fails the
// test but does not stop it, and the input then keeps its default value.
Raw frame(const std::string& body, std::vector<std::pair<std::string, std::string>> env = {}) {
  Raw raw;
  auto parsed = Json::parse(body);
  EXPECT_TRUE(parsed) << body;
  if (parsed) raw.input = *parsed;
  for (auto& [n, v] : env) raw.env.push(n, v);
  return raw;
}

// A frame with the common members and the given extra ones.
std::string hook(const std::string& name, const std::string& extra = "") {
  // The extra members are raw JSON text without a leading comma, such as "tool_name":"Bash" with
  // its quotes.
  std::string s = R"({"session_id":")" + std::string(kSession) +
                  R"(","transcript_path":"/nowhere/x.jsonl","cwd":"/work/app","hook_event_name":")" +
                  name + "\"";
  // The comma is added only when something follows, because a trailing one would make the JSON
  // invalid.
  if (!extra.empty()) s += "," + extra;
  return s + "}";
}

// Without a context of its own, a test gets a local one, and whatever the mapping stores there is
// dropped.
std::vector<Event> map_of(const std::string& body, Context* context = nullptr) {
  Context local;
  return cmap::map(frame(body), context ? *context : local);
}

// Expects exactly one event and returns its payload as a T. The reference points into the given
// vector, which is often a temporary, so callers copy the result with plain auto; a reference kept
// past the statement would dangle.
template <class T>
const T& only(const std::vector<Event>& events) {
  EXPECT_EQ(events.size(), 1u);
  // Static, so the returned reference stays valid on failure and the remaining checks can run
  // without a crash.
  static const T empty{};
  if (events.size() != 1) return empty;
  // get_if gives null for another alternative instead of throwing, so the failure can name the
  // index it found.
  const T* w = std::get_if<T>(&events[0].what);
  EXPECT_TRUE(w) << "another kind of event: " << events[0].what.index();
  return w ? *w : empty;
}

TEST(ClaudeMap, FramesThatGiveNoEvent) {
  // Reasons for silence, in order: a session id that is absent, empty or not a string; an event
  // name that is absent, not a string or unknown; a tool name that is absent, empty or too long at
  // 65 characters; and a notification type that is not mapped or not given.
  const std::vector<std::string> frames = {
      R"({"hook_event_name":"Stop"})",
      R"({"hook_event_name":"Stop","session_id":""})",
      R"({"hook_event_name":"Stop","session_id":7})",
      R"({"session_id":"abc"})",
      R"({"hook_event_name":5,"session_id":"abc"})",
      hook("Bogus"),
      hook("PreToolUse"),
      hook("PostToolUse", R"("tool_input":{})"),
      hook("PostToolUse", R"("tool_name":"")"),
      hook("PostToolUseFailure", R"("tool_name":")" + std::string(65, 'x') + "\""),
      hook("Notification", R"("notification_type":"auth_success")"),
      hook("Notification"),
  };
  for (const auto& f : frames) EXPECT_TRUE(map_of(f).empty()) << f;
}

TEST(ClaudeMap, ToolStarts) {
  auto bash = only<what::ToolStart>(map_of(hook(
      "PreToolUse",
      R"("tool_name":"Bash","tool_use_id":"toolu_01","tool_input":{"command":"npm test","run_in_background":true})")));
  EXPECT_EQ(bash.id, "toolu_01");
  EXPECT_EQ(bash.kind, ToolKind::Shell);
  EXPECT_TRUE(bash.background);
  EXPECT_EQ(bash.command, "npm test");

  auto text_true = only<what::ToolStart>(map_of(
      hook("PreToolUse", R"("tool_name":"Bash","tool_input":{"command":"ls","run_in_background":"true"})")));
  // Only a JSON true counts as background. The string "true" does not, and a missing tool_use_id
  // gives an empty id rather than no event.
  EXPECT_FALSE(text_true.background);
  EXPECT_EQ(text_true.id, "");

  std::string long_command(5000, 'a');
  auto cut = only<what::ToolStart>(map_of(
      hook("PreToolUse", R"("tool_name":"Bash","tool_input":{"command":")" + long_command + "\"}")));
  ASSERT_TRUE(cut.command);
  // An upper bound, not an exact size, so the test leaves open how the cut is marked.
  EXPECT_LE(cut.command->size(), 4096u);

  struct Kind {
    const char* tool;
    ToolKind kind;
  };
  // All five inputs carry a command, and none of them keeps it, because these tools are not
  // shells. Tool names are case sensitive: "bash" is Other, while "Bash" above is Shell.
  for (auto [tool, kind] : {Kind{"Read", ToolKind::File}, Kind{"MultiEdit", ToolKind::File},
                            Kind{"mcp__brelk__view", ToolKind::Mcp}, Kind{"WebFetch", ToolKind::Other},
                            Kind{"bash", ToolKind::Other}}) {
    auto start = only<what::ToolStart>(map_of(
        hook("PreToolUse", std::string(R"("tool_name":")") + tool + R"(","tool_input":{"command":"x"})")));
    EXPECT_EQ(start.kind, kind) << tool;
    EXPECT_EQ(start.command, std::nullopt) << tool;
    EXPECT_FALSE(start.background);
  }

  // This tool waits for the user, so its start is mapped to an Ask instead of a ToolStart.
  auto question = only<what::Ask>(map_of(hook("PreToolUse", R"("tool_name":"AskUserQuestion")")));
  EXPECT_EQ(question.kind, AskKind::Question);
}

TEST(ClaudeMap, ToolEndsAndWrittenPaths) {
  struct Case {
    const char* hook;
    const char* extra;
    bool failed;
    std::vector<std::string> paths;
    const char* id;
  };
  // Paths are reported only for a successful write. Write and Edit take file_path, and
  // NotebookEdit takes notebook_path; Edit ignores a notebook_path given beside its own. MultiEdit
  // and Read give none, nor does a path that is not a string. A failed Write keeps its id but
  // reports no path, since nothing is known to have been written.
  const std::vector<Case> cases = {
      {"PostToolUse", R"("tool_name":"Write","tool_use_id":"t1","tool_input":{"file_path":"/work/app/a.txt"})",
       false, {"/work/app/a.txt"}, "t1"},
      {"PostToolUse", R"("tool_name":"Edit","tool_input":{"file_path":"rel/b.c","notebook_path":"n.ipynb"})",
       false, {"rel/b.c"}, ""},
      {"PostToolUse", R"("tool_name":"NotebookEdit","tool_input":{"notebook_path":"n.ipynb"})", false,
       {"n.ipynb"}, ""},
      {"PostToolUse", R"("tool_name":"MultiEdit","tool_input":{"file_path":"m.txt"})", false, {}, ""},
      {"PostToolUse", R"("tool_name":"Read","tool_input":{"file_path":"r.txt"})", false, {}, ""},
      {"PostToolUse", R"("tool_name":"Write","tool_input":{"file_path":7})", false, {}, ""},
      {"PostToolUseFailure", R"("tool_name":"Write","tool_use_id":"t2","tool_input":{"file_path":"a"})",
       true, {}, "t2"},
  };
  for (const auto& c : cases) {
    auto end = only<what::ToolEnd>(map_of(hook(c.hook, c.extra)));
    EXPECT_EQ(end.failed, c.failed) << c.extra;
    EXPECT_EQ(end.paths, c.paths) << c.extra;
    EXPECT_EQ(end.id, c.id) << c.extra;
  }
}

TEST(ClaudeMap, AsksAndNotifications) {
  std::string long_command(600, 'b');
  auto bash = only<what::Ask>(map_of(hook(
      "PermissionRequest", R"("tool_name":"Bash","tool_input":{"command":")" + long_command + "\"}")));
  EXPECT_EQ(bash.kind, AskKind::Permission);
  ASSERT_TRUE(bash.command);
  // A permission request keeps far less of the command than a tool start does: 512 bytes against
  // 4096.
  EXPECT_LE(bash.command->size(), 512u);
  EXPECT_TRUE(bash.command->starts_with("bbbb"));

  auto short_command = only<what::Ask>(
      map_of(hook("PermissionRequest", R"("tool_name":"Bash","tool_input":{"command":"rm -rf build"})")));
  EXPECT_EQ(short_command.command, "rm -rf build");

  // A command is kept only for Bash and only if given. Even a frame with no tool name still yields
  // a permission request, unlike PreToolUse, which yields nothing.
  for (const char* extra : {R"("tool_name":"Write","tool_input":{"command":"x"})", R"("tool_name":"Bash")",
                            R"("other":1)"}) {
    auto ask = only<what::Ask>(map_of(hook("PermissionRequest", extra)));
    EXPECT_EQ(ask.kind, AskKind::Permission) << extra;
    EXPECT_EQ(ask.command, std::nullopt) << extra;
  }
  EXPECT_EQ(only<what::Ask>(map_of(hook("PermissionRequest", R"("tool_name":"AskUserQuestion")"))).kind,
            AskKind::Question);

  auto idle = only<what::Stop>(map_of(hook("Notification", R"("notification_type":"idle_prompt","message":"waiting")")));
  EXPECT_TRUE(idle.idle);
  // An idle notice says nothing about running work, so the counts are absent, which is not the
  // same as zero.
  EXPECT_EQ(idle.tasks, std::nullopt);
  EXPECT_EQ(idle.outcome, Outcome::Done);
  for (const char* type : {"permission_prompt", "elicitation_dialog"})
    EXPECT_EQ(only<what::Ask>(map_of(hook("Notification", std::string(R"("notification_type":")") + type + "\""))).kind,
              AskKind::Permission);
}

TEST(ClaudeMap, PromptsStopsAndSubagents) {
  auto prompt = only<what::Prompt>(map_of(hook("UserPromptSubmit", R"("prompt":"\n  fix the build\nthen test")")));
  // Leading empty lines are skipped, but the indentation of the first line with text is kept, and
  // later lines are dropped.
  EXPECT_EQ(prompt.line, "  fix the build");
  EXPECT_EQ(prompt.via, 0);
  // A prompt that is not text still counts as a prompt, only without a line.
  EXPECT_EQ(only<what::Prompt>(map_of(hook("UserPromptSubmit", R"("prompt":3)"))).line, std::nullopt);

  auto plain = only<what::Stop>(map_of(hook("Stop", R"("last_assistant_message":"All done.\n\nDetails follow.")")));
  // A Stop without a task list is taken as no work left, so it gives zeros, whereas the idle
  // notice above gives no counts.
  EXPECT_EQ(plain.tasks, (Tasks{0, 0, 0}));
  EXPECT_EQ(plain.answer, "All done.");
  EXPECT_FALSE(plain.idle);
  EXPECT_EQ(plain.outcome, Outcome::Done);

  auto busy = only<what::Stop>(map_of(hook(
      "Stop", R"("background_tasks":[{"id":"a","type":"subagent"},{"id":"b","type":"subagent"},{"id":"c","type":"shell"}])")));
  // The counts are subagents, workflows and everything else: two subagents and one shell give 2,
  // 0, 1.
  EXPECT_EQ(busy.tasks, (Tasks{2, 0, 1}));
  EXPECT_EQ(busy.answer, std::nullopt);

  auto failed = only<what::Stop>(map_of(hook("StopFailure", R"("background_tasks":[{"type":"workflow"},5])")));
  EXPECT_EQ(failed.outcome, Outcome::Failed);
  // The bare 5 is not an object, yet it is counted in the last group instead of being ignored, so
  // work of an unknown form still shows.
  EXPECT_EQ(failed.tasks, (Tasks{0, 1, 1}));

  auto start = only<what::Subagent>(map_of(hook("SubagentStart", R"("agent_id":"ag1")")));
  EXPECT_TRUE(start.started());
  EXPECT_EQ(start.tasks, std::nullopt);
  auto stop = only<what::Subagent>(map_of(hook(
      "SubagentStop", R"("agent_id":"ag1","background_tasks":[{"id":"ag1","type":"subagent"},{"id":"ag2","type":"subagent"}])")));
  EXPECT_FALSE(stop.started());
  // The stopping agent is still listed in its own frame and has to be left out: ag1 and ag2 are
  // listed, and only ag2 counts.
  EXPECT_EQ(stop.tasks, (Tasks{1, 0, 0}));
  // A stop without "background_tasks" is a stop without counts, never a start.
  auto bare = only<what::Subagent>(map_of(hook("SubagentStop", R"("agent_id":"ag1")")));
  EXPECT_FALSE(bare.started());
  EXPECT_EQ(bare.tasks, std::nullopt);
  // The agent id sits on the event itself, not in the Subagent payload.
  EXPECT_EQ(map_of(hook("SubagentStop", R"("agent_id":"ag1")"))[0].agent, "ag1");

  // A member of the wrong type gives no counts, not zeros.
  EXPECT_EQ(cmap::work_of(*Json::parse(R"({"background_tasks":{}})"), std::nullopt), std::nullopt);
}

TEST(ClaudeMap, SessionsCompactionsAndUpdates) {
  // The trailing underscore keeps this local type from hiding the enum Source, which its own
  // member uses.
  struct Source_ {
    const char* text;
    Source source;
  };
  // Matching is case sensitive, so "Resume" falls to Other, as does an absent source below.
  for (auto [text, source] : {Source_{"startup", Source::Startup}, Source_{"resume", Source::Resume},
                              Source_{"clear", Source::Clear}, Source_{"compact", Source::Compact},
                              Source_{"fork", Source::Fork}, Source_{"Resume", Source::Other}}) {
    auto events = map_of(hook("SessionStart", std::string(R"("source":")") + text + R"(","model":"claude-opus-4-1")"));
    EXPECT_EQ(only<what::Start>(events).source, source) << text;
    EXPECT_EQ(events[0].model, "claude-opus-4-1");
  }
  EXPECT_EQ(only<what::Start>(map_of(hook("SessionStart"))).source, Source::Other);

  struct End_ {
    const char* text;
    EndReason reason;
  };
  // Two different texts mean Exit, and an unknown one such as "idle" becomes Other instead of
  // dropping the event.
  for (auto [text, reason] : {End_{"prompt_input_exit", EndReason::Exit}, End_{"logout", EndReason::Exit},
                              End_{"clear", EndReason::Clear}, End_{"resume", EndReason::Resume},
                              End_{"other", EndReason::Other}, End_{"idle", EndReason::Other}})
    EXPECT_EQ(only<what::End>(map_of(hook("SessionEnd", std::string(R"("reason":")") + text + "\""))).reason,
              reason)
        << text;

  // Both hooks give the same event type, and done tells the start of a compaction from its end.
  EXPECT_FALSE(only<what::Compact>(map_of(hook("PreCompact", R"("trigger":"auto")"))).done);
  EXPECT_TRUE(only<what::Compact>(map_of(hook("PostCompact"))).done);

  auto moved = map_of(hook("CwdChanged", R"("old_cwd":"/work/app","new_cwd":"/work/app/sub")"));
  // Called only for its checks of count and kind; the fields of interest are on the event.
  only<what::Update>(moved);
  // The new folder wins over the common "cwd" member, which serves as the fallback when "new_cwd"
  // is absent, as in the next check.
  EXPECT_EQ(moved[0].cwd, "/work/app/sub");
  EXPECT_EQ(map_of(hook("CwdChanged"))[0].cwd, "/work/app");

  auto switched = map_of(hook("PostModelSwitch", R"("from_model":"a","to_model":"claude-sonnet-4-5")"));
  only<what::Update>(switched);
  // The model switched to is reported, not the one left behind.
  EXPECT_EQ(switched[0].model, "claude-sonnet-4-5");
  EXPECT_EQ(switched[0].conversation, kSession);
}

TEST(ClaudeMap, MessagingChannelAndEntryPoint) {
  Context context;
  // The channel is stored even though this hook name gives no event, so storing it must not depend
  // on the mapping succeeding.
  auto events = cmap::map(frame(hook("Bogus"), {{"CLAUDE_CODE_MESSAGING_SOCKET", "/tmp/c.sock"},
                                                {"CLAUDE_CODE_MESSAGING_TOKEN", "tok"}}),
                          context);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(context.get("socket"), "/tmp/c.sock");
  EXPECT_EQ(context.get("token"), "tok");

  // Socket and token are stored as a pair or not at all, since one is of no use without the other.
  Context half;
  cmap::map(frame(hook("Stop"), {{"CLAUDE_CODE_MESSAGING_SOCKET", "/tmp/c.sock"}}), half);
  EXPECT_TRUE(half.entries().empty());

  // Both variables are present here, but without a usable session id nothing is stored.
  Context none;
  cmap::map(frame(R"({"hook_event_name":"Stop","session_id":""})",
                  {{"CLAUDE_CODE_MESSAGING_SOCKET", "/s"}, {"CLAUDE_CODE_MESSAGING_TOKEN", "t"}}),
            none);
  EXPECT_TRUE(none.entries().empty());

  auto tagged = cmap::map(frame(hook("PostCompact"), {{"CLAUDE_CODE_ENTRYPOINT", "sdk-cli"}}), none);
  ASSERT_EQ(tagged.size(), 1u);
  // The entry point comes from the environment, not from the frame, and is attached to the event.
  EXPECT_EQ(tagged[0].entry_point, "sdk-cli");
  EXPECT_EQ(tagged[0].parent, std::nullopt);
  EXPECT_EQ(tagged[0].cwd, "/work/app");
}

}  // namespace

namespace {

// The model of a "Stop" comes only from a transcript below Claude Code's own folder.
TEST(ClaudeMap, StopReadsTheModelOnlyInsideTheConfigurationFolder) {
  brelk::harness::fixture::TempDir t;
  namespace fs = std::filesystem;
  const fs::path config = t.path / "config";
  const fs::path foreign = t.path / "planted";
  // Both roots get the same file, so the location is the only difference between the two results.
  for (const fs::path& root : {config, foreign}) {
    fs::create_directories(root / "projects" / "-work-app");
    // The temporary stream closes at the end of the statement, so the line is on disk before the
    // mapping reads it.
    std::ofstream(root / "projects" / "-work-app" / (std::string(kSession) + ".jsonl"))
        << R"({"type":"assistant","message":{"model":"claude-sonnet-4-5","content":"a"}})" "\n";
  }
  ::setenv("CLAUDE_CONFIG_DIR", config.c_str(), 1);
  auto stop_at = [](const fs::path& root) {
    std::string path = (root / "projects" / "-work-app" / (std::string(kSession) + ".jsonl")).string();
    return R"({"session_id":")" + std::string(kSession) + R"(","transcript_path":")" + path +
           R"(","cwd":"/work/app","hook_event_name":"Stop"})";
  };
  // Both frames are mapped while the variable is set, and it is cleared before the first ASSERT,
  // which could otherwise return early and leave it set for later tests.
  auto own = map_of(stop_at(config));
  auto planted = map_of(stop_at(foreign));
  ::unsetenv("CLAUDE_CONFIG_DIR");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].model, "claude-sonnet-4-5");
  ASSERT_EQ(planted.size(), 1u);
  // A transcript outside the folder costs only the model; the Stop event itself is still
  // delivered.
  EXPECT_EQ(planted[0].model, std::nullopt);
}

}  // namespace
