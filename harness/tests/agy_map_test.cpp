/*
 * Checks how the agy adapter turns hook frames into events, and which command lines, replies and
 * model names it gives. Frames are built as JSON text by frame, parsed, and mapped by map_of; most
 * tests use a new Context for each call. The title test passes one Context through several calls,
 * because the last title is remembered there, and it points HOME at a temporary folder for its
 * files.
 */
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "harness/agy.hpp"

using namespace brelk::harness;
namespace fs = std::filesystem;

namespace {

const agy::Agy kAgy;
constexpr const char* kId = "0b6d2c1e-4f5a-4c3b-9a8e-7d6c5b4a3f21";

// A text that does not parse is reported as a failure and replaced by a default Json, so the test
// goes on without dereferencing an empty result.
Json parse(std::string_view text) {
  auto v = Json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

// rest is pasted in as raw JSON members, without braces or a leading comma: frame("Stop",
// R"("cwd":"/w")") gives an object with the event name, kId and cwd.
std::string frame(std::string_view name, std::string_view rest = "") {
  std::string out = R"({"hookEventName":")" + std::string(name) + R"(","conversationId":")" + kId + "\"";
  if (!rest.empty()) out += "," + std::string(rest);
  return out + "}";
}

// Without a context the call gets a fresh one, so nothing remembered by an earlier frame can
// affect the result.
std::vector<Event> map_of(std::string_view body, Context* context = nullptr) {
  Context local;
  return kAgy.map(Raw{{}, std::nullopt, parse(body), 0}, context ? *context : local);
}

}  // namespace

TEST(AgyMap, FramesToEvents) {
  auto start = map_of(frame("SessionStart", R"("cwd":"/w","modelName":"gemini-2.5-pro")"));
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].conversation, kId);
  EXPECT_EQ(start[0].cwd, "/w");
  EXPECT_EQ(start[0].model, "gemini-2.5-pro");
  EXPECT_EQ(std::get<what::Start>(start[0].what).source, Source::Other);
  EXPECT_FALSE(start[0].agent || start[0].parent || start[0].entry_point);

  // The \n stands inside a raw string, so it is a JSON escape and becomes a line feed only on
  // parsing. The event keeps just the first line of the input.
  auto prompt = map_of(frame("PreInvocation", R"("invocationNum":0,"lastUserInput":"fix it\nplease")"));
  ASSERT_EQ(prompt.size(), 1u);
  EXPECT_EQ(std::get<what::Prompt>(prompt[0].what).line, "fix it");
  EXPECT_EQ(std::get<what::Prompt>(prompt[0].what).via, 0);

  auto ask = map_of(frame("PreToolUse", R"("toolCall":{"name":"ask_question"})"));
  ASSERT_EQ(ask.size(), 1u);
  EXPECT_EQ(std::get<what::Ask>(ask[0].what).kind, AskKind::Question);

  // The members after the tool call that differ between cases, and the id, failure flag and paths
  // expected from them.
  struct End {
    const char* rest;
    std::string id;
    bool failed;
    std::vector<std::string> paths;
  };
  // An error of only blanks is no failure, and a failed call reports no paths. Path wins over
  // TargetFile whenever it is a string: an empty Path gives no paths at all, while the number 5 is
  // passed over for TargetFile. view_file changes nothing and reports no path, and a call without
  // id or args still gives its event.
  const End ends[] = {
      {R"("toolCall":{"name":"write_file","id":"t1","args":{"TargetFile":"/a/b.txt"}})", "t1", false, {"/a/b.txt"}},
      {R"("toolCall":{"name":"write_file","args":{"TargetFile":"/a/b.txt"}},"error":"disk full")", "", true, {}},
      {R"("toolCall":{"name":"write_file","args":{"TargetFile":"/a/b.txt"}},"error":"  ")", "", false, {"/a/b.txt"}},
      {R"("toolCall":{"name":"edit_file","args":{"Path":"/p","TargetFile":"/t"}})", "", false, {"/p"}},
      {R"("toolCall":{"name":"edit_file","args":{"Path":"","TargetFile":"/t"}})", "", false, {}},
      {R"("toolCall":{"name":"edit_file","args":{"Path":5,"TargetFile":"/t"}})", "", false, {"/t"}},
      {R"("toolCall":{"name":"view_file","args":{"Path":"/p"}})", "", false, {}},
      {R"("toolCall":{"name":"edit_file"})", "", false, {}},
  };
  for (const auto& e : ends) {
    auto events = map_of(frame("PostToolUse", e.rest));
    ASSERT_EQ(events.size(), 1u) << e.rest;
    const auto& end = std::get<what::ToolEnd>(events[0].what);
    EXPECT_EQ(end.id, e.id) << e.rest;
    EXPECT_EQ(end.failed, e.failed) << e.rest;
    EXPECT_EQ(end.paths, e.paths) << e.rest;
  }

  // The reason is looked at before the error, so INTERRUPTED together with an error stays
  // Interrupted. Without a reason a non-empty error means Failed, and an empty error counts as
  // none.
  const std::pair<const char*, Outcome> stops[] = {
      {R"("terminationReason":"USER_CANCELLED")", Outcome::Interrupted},
      {R"("terminationReason":"INTERRUPTED","error":"x")", Outcome::Interrupted},
      {R"("terminationReason":"MODEL_ERROR")", Outcome::Failed},
      {R"("terminationReason":"COMPLETED","error":"")", Outcome::Done},
      {R"("error":"boom")", Outcome::Failed},
      {"", Outcome::Done},
  };
  for (const auto& [rest, outcome] : stops) {
    auto events = map_of(frame("Stop", rest));
    ASSERT_EQ(events.size(), 1u) << rest;
    const auto& stop = std::get<what::Stop>(events[0].what);
    EXPECT_EQ(stop.outcome, outcome) << rest;
    EXPECT_FALSE(stop.answer || stop.tasks || stop.idle);
  }
}

// Only the integer 0 marks the invocation that gives a prompt: 1, 0.0, "0" and a missing number
// give nothing. Event names are matched with their case, a tool end needs a tool name, and a
// conversation id that is missing or 129 characters long drops the frame.
TEST(AgyMap, FramesWithoutAnEvent) {
  const std::string cases[] = {
      frame("PreInvocation", R"("invocationNum":1)"),
      frame("PreInvocation", R"("invocationNum":0.0)"),
      frame("PreInvocation", R"("invocationNum":"0")"),
      frame("PreInvocation"),
      frame("PreToolUse", R"("toolCall":{"name":"run_command"})"),
      frame("PostToolUse", R"("toolCall":{"id":"x"})"),
      frame("sessionstart"),
      frame("Notification"),
      R"({"hookEventName":"Stop"})",
      R"({"hookEventName":"Stop","conversationId":")" + std::string(129, 'a') + "\"}",
      R"({"hookEventName":5,"conversationId":"x"})",
  };
  for (const auto& body : cases) EXPECT_TRUE(map_of(body).empty()) << body;
}

// An empty cwd counts as missing and gives way to the first workspace path. Only that first entry
// is looked at: with [3,"/w"] the folder stays empty instead of moving on to "/w".
TEST(AgyMap, WorkingFolders) {
  EXPECT_EQ(map_of(frame("Stop", R"("workspacePaths":["/w/one","/w/two"])"))[0].cwd, "/w/one");
  EXPECT_EQ(map_of(frame("Stop", R"("cwd":"","workspacePaths":["/w/one"])"))[0].cwd, "/w/one");
  EXPECT_EQ(map_of(frame("Stop", R"("cwd":"")"))[0].cwd, "");
  EXPECT_EQ(map_of(frame("Stop", R"("workspacePaths":[])"))[0].cwd, "");
  EXPECT_EQ(map_of(frame("Stop", R"("workspacePaths":[3,"/w"])"))[0].cwd, "");
}

TEST(AgyMap, TitleFollowsOnlyWhenItChanged) {
  // mkdtemp writes the random part over the X's in place, so the template has to be a modifiable
  // string.
  std::string tmpl = (fs::temp_directory_path() / "brelk-agymap-XXXXXX").string();
  fs::path root = ::mkdtemp(tmpl.data());
  // The title is read only below agy's own folder in the home folder.
  const char* home_was = std::getenv("HOME");
  // Copied because the pointer from getenv may no longer be valid after setenv. home_was is
  // afterwards used only to tell whether HOME was set at all.
  const std::string kept_home = home_was ? home_was : "";
  ::setenv("HOME", root.c_str(), 1);
  fs::path cli = root / ".gemini" / "antigravity-cli";
  fs::path annotations = cli / "annotations" / (std::string(kId) + ".pbtxt");
  fs::create_directories(annotations.parent_path());
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next call to map reads it.
  std::ofstream(annotations) << "title: \"Fix the build\"\n";
  // No such transcript is created. The title lies in the annotations folder beside brain, in a
  // file named after the conversation, so the path alone is enough.
  std::string transcript =
      (cli / "brain" / kId / ".system_generated" / "logs" / "transcript_full.jsonl").string();
  std::string body = frame("Stop", R"("transcriptPath":")" + transcript + "\"");

  // The first stop gives two events, the stop and then the title, and stores the title in the
  // context. The same frame again gives only the stop, since the title matches the stored one.
  Context context;
  auto first = map_of(body, &context);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<what::Stop>(first[0].what));
  EXPECT_EQ(std::get<what::Title>(first[1].what).text, "Fix the build");
  EXPECT_EQ(first[1].conversation, kId);
  EXPECT_EQ(first[1].cwd, "");
  EXPECT_EQ(context.get("title"), "Fix the build");
  EXPECT_EQ(map_of(body, &context).size(), 1u);

  // A frame that gives no event touches neither the title nor the context.
  std::ofstream(annotations) << "title: \"Renamed\"\n";
  EXPECT_TRUE(map_of(frame("Notification", R"("transcriptPath":")" + transcript + "\""), &context).empty());
  EXPECT_EQ(context.get("title"), "Fix the build");
  // Two events show that the new title was still waiting: the Notification frame in between had
  // not marked it as seen.
  EXPECT_EQ(map_of(body, &context).size(), 2u);

  // A full context still lets the event through.
  Context full;
  // None of the sixteen keys is "title", so the title counts as new and comes with the stop.
  for (int i = 0; i < 16; ++i) full.set("k" + std::to_string(i), "v");
  EXPECT_EQ(map_of(body, &full).size(), 2u);

  // The same files in a folder of the frame's choosing give no title.
  fs::path planted = root / "planted" / "antigravity-cli";
  fs::create_directories(planted / "annotations");
  fs::copy_file(annotations, planted / "annotations" / (std::string(kId) + ".pbtxt"));
  std::string elsewhere =
      (planted / "brain" / kId / ".system_generated" / "logs" / "transcript_full.jsonl").string();
  // With a context that holds no title, a single event can only mean that the planted file was not
  // used, not that its title was already known.
  Context fresh;
  EXPECT_EQ(map_of(frame("Stop", R"("transcriptPath":")" + elsewhere + "\""), &fresh).size(), 1u);

  if (home_was) ::setenv("HOME", kept_home.c_str(), 1);
  else ::unsetenv("HOME");
  std::error_code ec;
  fs::remove_all(root, ec);
}

TEST(AgyRuns, LinesRepliesAndNames) {
  EXPECT_EQ(kAgy.start(Launch{}).words, (std::vector<std::string>{"agy"}));
  EXPECT_FALSE(kAgy.start(Launch{}).conversation);
  // An empty prompt is not the same as no prompt: the flag is still given, followed by an empty
  // word.
  EXPECT_EQ(kAgy.start(Launch{""}).words, (std::vector<std::string>{"agy", "--prompt-interactive", ""}));
  auto id = *ConversationId::make(kId);
  auto resumed = kAgy.resume(id);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->words, (std::vector<std::string>{"agy", "--conversation", kId}));
  EXPECT_EQ(resumed->conversation, id);
  // An empty result means that the adapter offers no way to fork a conversation, whereas resume
  // above gives a command line and keeps the same id.
  EXPECT_FALSE(kAgy.fork(id));
  auto sent = kAgy.send(id, Context{}, "hi");
  EXPECT_EQ(std::get<Refusal>(sent).text,
            "Antigravity CLI takes a message only at its prompt. Paste the text into agy.");
  EXPECT_EQ(kAgy.title_name("anything"), "");
  EXPECT_TRUE(kAgy.forward_env().empty());
  EXPECT_TRUE(kAgy.login_variables().empty());

  EXPECT_EQ(kAgy.opening_note_reply(parse(frame("SessionStart")), "Hello"),
            R"({"injectSteps":[{"systemMessage":{"systemMessage":"Hello"}}]})");
  // The expected text is raw, so its \" and \n are JSON escapes: the quotes and the line feed of
  // the note must be escaped in the reply.
  EXPECT_EQ(kAgy.opening_note_reply(parse(frame("SessionStart")), "say \"x\"\nnow"),
            R"({"injectSteps":[{"systemMessage":{"systemMessage":"say \"x\"\nnow"}}]})");
  // Only the session start frame takes an opening note; a stop frame gets no reply.
  EXPECT_FALSE(kAgy.opening_note_reply(parse(frame("Stop")), "Hello"));

  // The caller is read from the member named by caller_member(). The same id under
  // "conversationId" is not accepted, nor is one of 129 characters under the right name.
  Json call = Json::object({{agy::caller_member(), kId}});
  EXPECT_EQ(kAgy.caller(call, {}), id);
  EXPECT_FALSE(kAgy.caller(Json::object({{agy::caller_member(), std::string(129, 'a')}}), {}));
  EXPECT_FALSE(kAgy.caller(Json::object({{"conversationId", kId}}), {}));
}

// For gemini and claude names the first word goes, the others get a capital, and the numbers move
// to the end joined by dots: "claude-opus-4-5-high" loses "high" and becomes "Opus 4.5". Other
// names lose only the last word for effort, as in "gpt-5-high". "gemini-high" keeps "High" because
// nothing else would be left, and "Claude-Opus" stays as it is because the prefix is matched with
// its case. Capitals follow Unicode, so one sharp s becomes "SS". Blanks or hyphens alone give no
// name.
TEST(AgyRuns, ShortModelNames) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"gemini-2.5-pro", "Pro 2.5"},
      {"gemini-3-pro-preview", "Pro Preview 3"},
      {"claude-sonnet-4-5", "Sonnet 4.5"},
      {"claude-opus-4-5-high", "Opus 4.5"},
      {"gpt-5-high", "gpt-5"},
      {"gpt-oss-120b-medium", "gpt-oss-120b"},
      {"gemini", "gemini"},
      {"gemini-high", "High"},
      {"Claude-Opus", "Claude-Opus"},
      {"  gemini--flash-  ", "Flash"},
      {"claude-2-1", "2.1"},
      {"gemini-\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"},
      {"gemini-\xC3\x9F" "x", "SSx"},
      {"   ", std::nullopt},
      {"---", std::nullopt},
  };
  for (const auto& [model, want] : cases) EXPECT_EQ(kAgy.short_model(model), want) << model;
}
