/*
 * Checks how frames from OpenCode become Brelk events and how Brelk starts, resumes and writes to
 * OpenCode. map_of packs a frame's word, JSON body and environment into a Raw and runs kOc.map,
 * which returns a list of events and may write to the Context it is given. That Context links the
 * two directions: map notes the channel it finds in the environment, and send later picks a socket
 * or a refusal from it. kOc is const and shared by the cases, so what one call leaves for the next
 * travels in the Context.
 */
#include <gtest/gtest.h>

#include "harness/opencode.hpp"
#include "harness/text.hpp"

using namespace brelk::harness;

namespace {

const opencode::OpenCode kOc;

Json parse(std::string_view text) {
  auto v = Json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

// A test that needs what map remembers passes its own Context. Otherwise a fresh one is used and
// dropped, so no table case can influence the next.
std::vector<Event> map_of(std::string word, std::string_view body, Context* context = nullptr,
                          Env env = {}) {
  Context local;
  Raw raw{std::move(env), std::move(word), parse(body), 0};
  return kOc.map(raw, context ? *context : local);
}

// The result of make is used without a test, so the text must be a valid id.
ConversationId id(std::string_view text) { return *ConversationId::make(text); }

}  // namespace

TEST(OpenCodeRuns, StartAndResumeLines) {
  // The session id is chosen here and handed over with -s, so the conversation is known before
  // OpenCode has sent a single frame.
  Command plain = kOc.start(Launch{});
  ASSERT_EQ(plain.words.size(), 4u);
  EXPECT_EQ(plain.words[0], "opencode");
  EXPECT_EQ(plain.words[1], "--standalone");
  EXPECT_EQ(plain.words[2], "-s");
  // The prefix ses_ and 26 characters, as in the id that is resumed below.
  EXPECT_EQ(plain.words[3].size(), 30u);
  EXPECT_TRUE(ids::is_opencode_session(plain.words[3]));
  ASSERT_TRUE(plain.conversation);
  EXPECT_EQ(plain.conversation->text(), plain.words[3]);
  // Each start needs an id of its own, or two launches would end up in one conversation.
  EXPECT_NE(kOc.start(Launch{}).words[3], plain.words[3]);

  // The prompt is one word behind --prompt, neither split at its blanks nor quoted. A text that
  // begins with a dash therefore does not stand where an option is expected.
  Command prompted = kOc.start(Launch{"-rf everything"});
  ASSERT_EQ(prompted.words.size(), 6u);
  EXPECT_EQ(prompted.words[4], "--prompt");
  EXPECT_EQ(prompted.words[5], "-rf everything");

  auto resumed = kOc.resume(id("ses_0123456789abcdefGHIJKLMNop"));
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->words, (std::vector<std::string>{"opencode", "--standalone", "-s",
                                                      "ses_0123456789abcdefGHIJKLMNop"}));
  EXPECT_EQ(resumed->conversation, id("ses_0123456789abcdefGHIJKLMNop"));
  // These three calls have nothing to give for OpenCode and come back empty, even for a valid id,
  // so a caller must test the result before using it.
  EXPECT_FALSE(kOc.fork(id("probe")));
  EXPECT_FALSE(kOc.read_conversation(id("x"), true, 5, {}));
  EXPECT_FALSE(kOc.opening_note_reply(parse(R"({"data":{}})"), "note"));
}

TEST(OpenCodeRuns, TitlesCallersAndModels) {
  // The prefix is matched whole, with both blanks and the bar. "OC|" without the blank is left
  // alone, and nothing has to follow the prefix.
  EXPECT_EQ(kOc.title_name("OC | fix tests"), "OpenCode | fix tests");
  EXPECT_EQ(kOc.title_name("OC| fix tests"), "OC| fix tests");
  EXPECT_EQ(kOc.title_name(""), "");
  EXPECT_EQ(kOc.title_name("OC | "), "OpenCode | ");
  EXPECT_EQ(kOc.caller(parse(R"({"ai.opencode/sessionID":"ses_1"})"), {}), id("ses_1"));
  // A plain sessionID is not taken for the caller; the key needs its ai.opencode/ prefix.
  EXPECT_FALSE(kOc.caller(parse(R"({"sessionID":"ses_1"})"), {}));
  EXPECT_EQ(kOc.short_model("  gpt-5 "), "gpt-5");
  EXPECT_EQ(kOc.about().id_pattern, IdPattern::OpenCodeSession);
}

TEST(OpenCodeRuns, SendUsesTheChannelTheMapSaw) {
  Context context;
  // No frame has been mapped with this Context, so no channel is known and the user is told to
  // paste the text.
  auto refused = kOc.send(id("ses_1"), context, "hi");
  ASSERT_TRUE(std::holds_alternative<Refusal>(refused));
  EXPECT_EQ(std::get<Refusal>(refused).text,
            "OpenCode listens for Brelk only in a private server of a Brelk terminal. Paste the text "
            "into OpenCode.");

  Env env;
  env.push("BRELK_OPENCODE_SOCKET", "/run/oc/1.sock");
  env.push("BRELK_OPENCODE_TOKEN", "abc");
  // The events are ignored here. The call is made for what map writes to context from the two
  // variables.
  map_of("permission.asked", R"({"data":{"sessionID":"ses_1"}})", &context, env);
  auto sent = kOc.send(id("ses_1"), context, "hi");
  ASSERT_TRUE(std::holds_alternative<SocketTransport>(sent));
  const auto& socket = std::get<SocketTransport>(sent);
  EXPECT_EQ(socket.path, "/run/oc/1.sock");
  EXPECT_EQ(socket.token, "abc");
  // The path and token come from the Context, the session from the id passed to send.
  EXPECT_EQ(socket.session, "ses_1");
  EXPECT_EQ(socket.limit, 65536u);

  // Only one of the two variables: the channel stays unknown.
  Context half;
  Env one;
  one.push("BRELK_OPENCODE_SOCKET", "/run/oc/1.sock");
  map_of("permission.asked", R"({"data":{"sessionID":"ses_1"}})", &half, one);
  EXPECT_TRUE(std::holds_alternative<Refusal>(kOc.send(id("ses_1"), half, "hi")));
}

// Each frame in the table must give exactly one event. The table holds the wanted variant, and the
// visit further down compares the fields that matter for its kind.
TEST(OpenCodeMap, FramesToEvents) {
  struct Case {
    const char* word;
    const char* body;
    What what;  // compared by kind and data
    // Null means that the event must carry no model. That holds even for the session with a
    // parentID, whose frame does name one.
    const char* model = nullptr;
  };
  // The same word can lead to different kinds. session.created is a Start, but with a parentID it
  // is a Subagent; session.execution.succeeded is a Stop, but with a parent under brelk it is a
  // Subagent too. Without this split, the end of a child session would look like the end of the
  // user's own turn.
  const Case cases[] = {
      {"brelk.start", R"({"data":{"sessionID":"s1","source":"open"}})", what::Start{Source::Other}},
      {"session.created", R"({"data":{"sessionID":"s1","model":{"id":"gpt-5"}}})",
       what::Start{Source::Startup}, "gpt-5"},
      {"session.created", R"({"data":{"sessionID":"s2","parentID":"s1","model":{"id":"m"}}})",
       what::Subagent{}},
      {"session.renamed", R"({"data":{"sessionID":"s1","title":"  \n Fix the build \nmore"}})",
       what::Title{"Fix the build "}},
      {"session.step.started", R"({"data":{"sessionID":"s1","model":{"id":"claude-x"}}})",
       what::Update{}, "claude-x"},
      {"session.inbox.enqueued",
       R"({"data":{"sessionID":"s1","item":{"type":"user","payload":{"text":"first\nsecond"}}}})",
       what::Prompt{"first", 0}},
      {"session.inbox.enqueued",
       R"({"data":{"sessionID":"s1","item":{"type":"user","payload":{"text":"go"}}},"brelk":{"steer":true}})",
       what::Prompt{"go", opencode::kViaSteer}},
      {"session.inbox.enqueued", R"({"data":{"sessionID":"s1","item":{"type":"user"}}})",
       what::Prompt{std::nullopt, 0}},
      {"permission.asked", R"({"data":{"sessionID":"s1","id":"p"}})",
       what::Ask{std::nullopt, AskKind::Permission}},
      {"permission.replied", R"({"data":{"sessionID":"s1","reply":"always"}})", what::Answered{"always"}},
      {"permission.replied", R"({"data":{"sessionID":"s1","reply":5}})", what::Answered{"replied"}},
      {"form.created", R"({"data":{"form":{"sessionID":"s1","metadata":{"kind":"question"}}}})",
       what::Ask{std::nullopt, AskKind::Question}},
      {"form.replied", R"({"data":{"sessionID":"s1"}})", what::Answered{"replied"}},
      {"form.cancelled", R"({"data":{"sessionID":"s1"}})", what::Answered{"cancelled"}},
      {"tool.execute.before",
       R"({"data":{"sessionID":"s1","id":"c1","tool":"shell","input":{"command":"make test"}}})",
       what::ToolStart{"s1:c1", ToolKind::Shell, false, "make test"}},
      {"tool.execute.before", R"({"data":{"sessionID":"s1","tool":"read","input":{"command":"x"}}})",
       what::ToolStart{"", ToolKind::File, false, std::nullopt}},
      {"tool.execute.before", R"({"data":{"sessionID":"s1","id":"c","tool":"websearch"}})",
       what::ToolStart{"s1:c", ToolKind::Other, false, std::nullopt}},
      {"tool.execute.after",
       R"({"location":{"directory":"/w"},"data":{"sessionID":"s1","id":"c2","tool":"edit","result":{"output":{"files":[{"file":"a.c"},{"file":"a.c"},{"file":"/abs/b.c"},{"x":1}]}}}})",
       what::ToolEnd{"s1:c2", false, {"/w/a.c", "/abs/b.c"}}},
      {"tool.execute.after",
       R"({"data":{"sessionID":"s1","id":"c2","tool":"edit","status":"error","result":{"output":{"files":[{"file":"/a.c"}]}}}})",
       what::ToolEnd{"s1:c2", true, {}}},
      {"tool.execute.after",
       R"({"data":{"sessionID":"s1","tool":"write","result":{"output":{"target":"/w/new.txt"}}}})",
       what::ToolEnd{"", false, {"/w/new.txt"}}},
      {"tool.execute.after",
       R"({"data":{"sessionID":"s1","tool":"write","result":{"output":{"target":"rel.txt"}}}})",
       what::ToolEnd{"", false, {}}},
      {"session.execution.succeeded", R"({"data":{"sessionID":"s1"},"brelk":{"answer":"All done.\n\nMore."}})",
       what::Stop{"All done.", std::nullopt, false, Outcome::Done}},
      {"session.execution.failed", R"({"data":{"sessionID":"s1"},"brelk":{"answer":"x"}})",
       what::Stop{std::nullopt, std::nullopt, false, Outcome::Failed}},
      {"session.execution.interrupted", R"({"data":{"sessionID":"s1"}})",
       what::Stop{std::nullopt, std::nullopt, false, Outcome::Interrupted}},
      {"session.execution.succeeded", R"({"data":{"sessionID":"s2"},"brelk":{"parent":"s1"}})",
       what::Subagent{Tasks{}}},
  };
  for (const auto& c : cases) {
    auto events = map_of(c.word, c.body);
    // ASSERT, because the next line reads the first event, and an empty list would make that
    // undefined.
    ASSERT_EQ(events.size(), 1u) << c.word << " " << c.body;
    const Event& e = events[0];
    // The kind is compared by its place in the variant. For a kind without fields to compare, such
    // as Update, this is the whole test.
    EXPECT_EQ(e.what.index(), c.what.index()) << c.word << " " << c.body;
    EXPECT_EQ(e.model, c.model ? std::optional<std::string>(c.model) : std::nullopt) << c.body;
    // The visit runs over the wanted variant, so T is the wanted kind and got is the same kind in
    // the event. ASSERT_TRUE inside the lambda leaves just the lambda, so the loop goes on with
    // the next case.
    std::visit(
        [&](const auto& want) {
          using T = std::decay_t<decltype(want)>;
          const T* got = std::get_if<T>(&e.what);
          ASSERT_TRUE(got) << c.body;
          // The branches need if constexpr: want has another type in each instance, and a plain if
          // would not compile for kinds that lack the field.
          if constexpr (std::is_same_v<T, what::Start>) EXPECT_EQ(got->source, want.source);
          // The title is the first line that is not blank, trimmed at its front only: "  \n Fix
          // the build \nmore" gives "Fix the build " with its last blank.
          if constexpr (std::is_same_v<T, what::Title>) EXPECT_EQ(got->text, want.text);
          if constexpr (std::is_same_v<T, what::Prompt>) {
            // Just the first line is kept, so "first\nsecond" gives "first". A user item without a
            // payload is still a prompt, with no line.
            EXPECT_EQ(got->line, want.line) << c.body;
            // via is kViaSteer when the frame's brelk part says steer is true, and 0 when it says
            // nothing.
            EXPECT_EQ(got->via, want.via) << c.body;
          }
          if constexpr (std::is_same_v<T, what::Ask>) EXPECT_EQ(got->kind, want.kind);
          // A text reply is passed on as it is. The number 5 is not text and becomes "replied",
          // the same word that form.replied gives.
          if constexpr (std::is_same_v<T, what::Answered>) EXPECT_EQ(got->reply, want.reply);
          if constexpr (std::is_same_v<T, what::Subagent>) EXPECT_EQ(got->tasks, want.tasks);
          if constexpr (std::is_same_v<T, what::ToolStart>) {
            // The id joins session and call, as in s1:c1, so the start and the end of one call can
            // be matched. It is empty when the frame has no call id.
            EXPECT_EQ(got->id, want.id) << c.body;
            EXPECT_EQ(got->kind, want.kind) << c.body;
            // The command is taken for the shell tool alone; read has a command in its input too,
            // and it is ignored.
            EXPECT_EQ(got->command, want.command) << c.body;
          }
          if constexpr (std::is_same_v<T, what::ToolEnd>) {
            EXPECT_EQ(got->id, want.id) << c.body;
            EXPECT_EQ(got->failed, want.failed) << c.body;
            // The relative a.c is joined to the frame's directory into /w/a.c, its repeat is
            // dropped and the entry without a file is passed over. Without a directory, rel.txt
            // cannot be placed and is left out. A failed tool reports no paths, even when its
            // output lists some.
            EXPECT_EQ(got->paths, want.paths) << c.body;
          }
          if constexpr (std::is_same_v<T, what::Stop>) {
            // "All done.\n\nMore." is cut to "All done.". A failed run gives no answer, although
            // its frame holds one.
            EXPECT_EQ(got->answer, want.answer) << c.body;
            EXPECT_EQ(got->outcome, want.outcome) << c.body;
            EXPECT_FALSE(got->idle);
            EXPECT_FALSE(got->tasks);
          }
        },
        c.what);
  }
}

TEST(OpenCodeMap, FramesWithoutAnEvent) {
  // A frame that cannot be used gives an empty list, not an error. Words are matched by case, and
  // the session must be text in its proper place: for form.created that is inside the form, not
  // beside it. The question tool is passed over, since form.created already reports the question.
  // A blank title or a step without a model has nothing to tell, and an inbox item of a child
  // session is not a prompt from the user.
  const std::pair<const char*, const char*> cases[] = {
      {"session.execution.started", R"({"data":{"sessionID":"s1"}})"},  // not forwarded
      {"Session.created", R"({"data":{"sessionID":"s1"}})"},
      {"session.created", R"({"sessionID":"s1"})"},                       // no data
      {"session.created", R"({"data":"s1"})"},
      {"session.created", R"({"data":{"sessionID":7}})"},
      {"form.created", R"({"data":{"sessionID":"s1","form":{"metadata":{"kind":"question"}}}})"},
      {"form.created", R"({"data":{"form":{"sessionID":"s1","metadata":{"kind":"confirm"}}}})"},
      {"tool.execute.before", R"({"data":{"sessionID":"s1","tool":"question"}})"},
      {"tool.execute.after", R"({"data":{"sessionID":"s1"}})"},
      {"session.renamed", R"({"data":{"sessionID":"s1","title":"   "}})"},
      {"session.step.started", R"({"data":{"sessionID":"s1"}})"},
      {"session.inbox.enqueued", R"({"data":{"sessionID":"s1","item":{"type":"assistant"}}})"},
      {"session.inbox.enqueued",
       R"({"data":{"sessionID":"s2","item":{"type":"user"}},"brelk":{"parent":"s1"}})"},
  };
  for (const auto& [word, body] : cases) EXPECT_TRUE(map_of(word, body).empty()) << word << " " << body;
  Context context;
  // Without a word there is nothing to map by, even if the body is well formed.
  Raw raw{{}, std::nullopt, parse(R"({"data":{"sessionID":"s1"}})"), 0};
  EXPECT_TRUE(kOc.map(raw, context).empty());
}

TEST(OpenCodeMap, EventFieldsAndSignal) {
  auto created = map_of("session.created",
                        R"({"location":{"directory":"/top"},"data":{"sessionID":"s1","location":{"directory":"/w"}},"brelk":{"client":"run"}})");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].conversation, "s1");
  // Both places name a directory, and the one in data wins over the one at the top of the frame.
  EXPECT_EQ(created[0].cwd, "/w");
  EXPECT_EQ(created[0].entry_point, "run");
  EXPECT_FALSE(created[0].parent);
  // The client decides: run is not interactive, tui is, and an event without an entry point gives
  // no answer instead of a false.
  EXPECT_EQ(kOc.about().interactive(created[0]), false);

  auto child = map_of("permission.asked",
                      R"({"location":{"directory":"/top"},"data":{"sessionID":"s2"},"brelk":{"parent":"s1","client":"tui"}})");
  ASSERT_EQ(child.size(), 1u);
  // data has no directory here, so the one at the top is used.
  EXPECT_EQ(child[0].cwd, "/top");
  EXPECT_EQ(child[0].parent, "s1");
  EXPECT_EQ(kOc.about().interactive(child[0]), true);
  Event none;
  EXPECT_EQ(kOc.about().interactive(none), std::nullopt);

  EXPECT_EQ(opencode::map::call_key(parse(R"({"sessionID":"a","id":"b"})")), "a:b");
  // Both parts are needed. A key from the session alone would be the same for all its calls.
  EXPECT_FALSE(opencode::map::call_key(parse(R"({"sessionID":"a"})")));
  // Two parts of 64 bytes and the colon make 129, which is too long. The key is then left out, not
  // cut, as cut keys of different calls could be equal.
  std::string long_key = R"({"sessionID":")" + std::string(64, 'a') + R"(","id":")" + std::string(64, 'b') + "\"}";
  EXPECT_FALSE(opencode::map::call_key(parse(long_key)));
}
