// Claude Code command lines, message transport, callers, the opening note and model names.
#include <gtest/gtest.h>

#include "harness/claude.hpp"

using namespace brelk::harness;
using Words = std::vector<std::string>;

namespace {

// The result is a reference to the object adapter() points at, so each test works on the adapter
// itself and not on a copy.
const Harness& claude_adapter() { return *claude::adapter(); }

// The result of make is dereferenced without a check, so pass only text that it accepts; a
// rejected id would be undefined behaviour here, not a failed test.
ConversationId id(std::string_view text) { return *ConversationId::make(text); }

TEST(ClaudeRuns, StartLines) {
  const Harness& c = claude_adapter();
  Command plain = c.start({});
  // This has to be an ASSERT: the lines below index up to words[2], which would be out of range if
  // the test went on with fewer words.
  ASSERT_EQ(plain.words.size(), 3u);
  EXPECT_EQ(plain.words[0], "claude");
  EXPECT_EQ(plain.words[1], "--session-id");
  EXPECT_TRUE(accepts(IdPattern::Uuid, plain.words[2]));
  ASSERT_TRUE(plain.conversation);
  EXPECT_EQ(plain.conversation->text(), plain.words[2]);
  // A second start must bring a different id, or two new conversations would share one.
  EXPECT_NE(c.start({}).words[2], plain.words[2]);

  struct Case {
    std::string prompt;
    Words tail;
  };
  // A prompt with a leading dash gets "--" in front so that it cannot be taken for an option: "-h
  // please" makes five words in all, "fix it" four. An empty prompt is still passed as a word of
  // its own and also makes four, while start({}) above makes three.
  for (const auto& [prompt, tail] : {Case{"-h please", {"--", "-h please"}},
                                     Case{"fix it", {"fix it"}}, Case{"", {""}}}) {
    Command cmd = c.start({prompt});
    // The size is settled first because begin() + 3 on the next line is only valid with at least
    // three words.
    ASSERT_EQ(cmd.words.size(), 3 + tail.size()) << prompt;
    EXPECT_EQ(Words(cmd.words.begin() + 3, cmd.words.end()), tail) << prompt;
  }
}

TEST(ClaudeRuns, ResumeAndFork) {
  const Harness& c = claude_adapter();
  auto x = id("5b1c8e4e-2a7d-4c1e-9f3a-0d6b7e8f9a01");
  auto resume = c.resume(x);
  ASSERT_TRUE(resume);
  EXPECT_EQ(resume->words, (Words{"claude", "--resume", x.text()}));
  EXPECT_EQ(resume->conversation, x);
  auto fork = c.fork(x);
  ASSERT_TRUE(fork);
  EXPECT_EQ(fork->words, (Words{"claude", "--resume", x.text(), "--fork-session"}));
  // Claude picks the id of a fork, and no word of the command names it, so the conversation stays
  // empty. A resume goes on under the same id and can report x.
  EXPECT_EQ(fork->conversation, std::nullopt);
  // A fork does not insist on the UUID form that start uses for its own ids.
  EXPECT_TRUE(c.fork(id("probe")));
}

TEST(ClaudeRuns, SendNeedsSocketAndToken) {
  const Harness& c = claude_adapter();
  auto x = id("abc");
  Context both;
  both.set("socket", "/tmp/claude-1.sock");
  both.set("token", "s3cret");
  // The result is a variant: a socket transport when the context holds both values, a refusal
  // otherwise. Session and limit stay unset for this adapter.
  auto t = c.send(x, both, "hello");
  auto* socket = std::get_if<SocketTransport>(&t);
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->path, "/tmp/claude-1.sock");
  EXPECT_EQ(socket->token, "s3cret");
  EXPECT_EQ(socket->session, std::nullopt);
  EXPECT_EQ(socket->limit, std::nullopt);

  Context half;
  half.set("socket", "/tmp/claude-1.sock");
  // With the token missing, the path alone is not enough, and the refusal's text tells the user
  // what to do instead.
  auto refused = c.send(x, half, "hello");
  auto* r = std::get_if<Refusal>(&refused);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "Claude Code gave no messaging socket for this conversation. Paste the text into it.");
}

TEST(ClaudeRuns, CallerFromTheForwardedSessionVariable) {
  const Harness& c = claude_adapter();
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> expected;
  };
  for (const auto& [value, expected] :
       {Case{"5b1c8e4e-2a7d-4c1e-9f3a-0d6b7e8f9a01", "5b1c8e4e-2a7d-4c1e-9f3a-0d6b7e8f9a01"},
        Case{"", std::nullopt}, Case{"a\nb", std::nullopt}, Case{std::nullopt, std::nullopt}}) {
    Env env;
    // A missing value leaves the variable out altogether, so the table covers unset and empty as
    // separate cases.
    if (value) env.push("CLAUDE_CODE_SESSION_ID", *value);
    // The JSON carries a sessionId of its own in each case, which shows that the id is taken from
    // the environment alone and that nothing falls back to the JSON when the variable is empty,
    // malformed or unset.
    auto got = c.caller(*Json::parse(R"({"sessionId":"ignored"})"), env);
    EXPECT_EQ(got ? std::optional(got->text()) : std::nullopt, expected);
  }
}

TEST(ClaudeRuns, OpeningNoteReply) {
  const Harness& c = claude_adapter();
  auto reply = c.opening_note_reply(*Json::parse(R"({"hook_event_name":"SessionStart"})"),
                                    "You are \"agent 2\".\nUse brelk.");
  ASSERT_TRUE(reply);
  // The comparison is on the exact text, so it also fixes the key order. In this raw string \" and
  // \n are JSON escapes, two characters each.
  EXPECT_EQ(*reply,
            R"({"hookSpecificOutput":{"additionalContext":"You are \"agent 2\".\nUse brelk.","hookEventName":"SessionStart"}})");
  // Parsing the reply again shows that the escapes turn back into the quotes and line break of the
  // note.
  auto parsed = Json::parse(*reply);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed->get("hookSpecificOutput")->get("additionalContext")->as_string(),
            "You are \"agent 2\".\nUse brelk.");
  EXPECT_EQ(c.opening_note_reply(*Json::parse(R"({"hook_event_name":"UserPromptSubmit"})"), "n"),
            std::nullopt);
  // An event name that is not a string gives no reply, just like an event other than SessionStart.
  EXPECT_EQ(c.opening_note_reply(*Json::parse(R"({"hook_event_name":1})"), "n"), std::nullopt);
}

TEST(ClaudeRuns, ShortModelNames) {
  const Harness& c = claude_adapter();
  struct Case {
    std::string model;
    std::optional<std::string> shown;
  };
  // The first row shows the rule: the family is capitalised, 4 and 1 are joined with a dot, and
  // the date is dropped. A bracketed suffix such as [1m] is dropped too, and a leading zero is
  // kept. A third version part, a three-digit version, empty or doubled brackets, or capitals in
  // the input leave the name unshortened.
  const std::vector<Case> cases = {
      {"claude-opus-4-1-20250805", "Opus 4.1"},
      {"claude-opus-4-20250514", "Opus 4"},
      {"claude-sonnet-4-5", "Sonnet 4.5"},
      {"claude-haiku-4-5-20251001", "Haiku 4.5"},
      {"claude-opus-4-6[1m]", "Opus 4.6"},
      {"claude-fable-5", "Fable 5"},
      {"claude-opus-04", "Opus 04"},
      // Outside the rule: shown as they stand.
      {"claude-3-5-sonnet-20241022", "claude-3-5-sonnet-20241022"},
      {"opus", "opus"},
      {"claude-opus-4-1-2", "claude-opus-4-1-2"},
      {"claude-opus", "claude-opus"},
      {"Claude-Opus-4", "Claude-Opus-4"},
      {"claude-opus-4-1[]", "claude-opus-4-1[]"},
      {"claude-opus-4[1m][2]", "claude-opus-4[1m][2]"},
      {"claude-opus-123", "claude-opus-123"},
      {"claude-opus-4-1-20250805-x", "claude-opus-4-1-20250805-x"},
      {" claude-opus-4-1 ", "claude-opus-4-1"},
      // No short name at all.
      {std::string(65, 'a'), std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"claude-\xc3\xa9", std::nullopt},
      {"gpt 5", std::nullopt},
  };
  for (const auto& [model, shown] : cases) EXPECT_EQ(c.short_model(model), shown) << model;
  // Blanks around a name are trimmed by the adapter's method, not by this function, which finds no
  // short name in the same padded text.
  EXPECT_EQ(claude::model::short_model(" claude-opus-4-1 "), std::nullopt);
  EXPECT_EQ(c.title_name("✳ Fix the build"), "✳ Fix the build");
}

}  // namespace
