// Hook frames and signals: the exact bytes of each form, and the character-boundary cut.
#include "protocol/hook.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace brelk {
namespace {

// serialize appends to its argument, so starting from an empty string gives the bytes of this
// signal alone.
std::string bytes_of(const Signal& s) {
  std::string out;
  s.serialize(out);
  return out;
}

TEST(Hook, CutEndsAtACharacterBoundary) {
  const std::string word = "h\u00e9llo";  // 6 bytes, the accented letter at bytes 1 and 2
  // The limits below count bytes and assume a two-byte accented letter. Another encoding of the
  // literal would fail here first.
  ASSERT_EQ(word.size(), 6u);
  // Byte 2 falls inside the accented letter, so the cut moves back to byte 1 and drops the letter
  // whole. A limit of 3 ends just after it and keeps it.
  EXPECT_EQ(hook::cut(word, 2), "h");
  EXPECT_EQ(hook::cut(word, 3), "h\u00e9");
  EXPECT_EQ(hook::cut(word, 1), "h");
  EXPECT_EQ(hook::cut(word, 0), "");
  EXPECT_EQ(hook::cut(word, 6), word);
  EXPECT_EQ(hook::cut(word, 100), word);
  EXPECT_EQ(hook::cut("\u00e9\u00e9", 1), "");  // no boundary after the first byte
  EXPECT_EQ(hook::cut(std::string(70, 't'), 64), std::string(64, 't'));
}

TEST(Hook, TasksWriteTheirNonZeroCounts) {
  std::string out;
  Tasks{}.serialize(out);
  EXPECT_EQ(out, "{}");
  EXPECT_TRUE(Tasks{}.is_empty());
  // The eight counts all differ, so two swapped keys would show up in the text.
  const Tasks all{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(all.is_empty());
  out.clear();
  all.serialize(out);
  EXPECT_EQ(out,
            "{\"subagents\":1,\"workflows\":2,\"shells\":3,\"monitors\":4,\"teammates\":5,"
            "\"cloud\":6,\"mcp\":7,\"other\":8}");
  Tasks other;
  // Only the last count is set, which catches an is_empty that skips it. The value is the largest
  // an unsigned 32-bit number can hold.
  other.other = 4294967295u;
  EXPECT_FALSE(other.is_empty());
  out.clear();
  other.serialize(out);
  EXPECT_EQ(out, "{\"other\":4294967295}");
}

TEST(Hook, SignalBytes) {
  Tasks shells;
  shells.shells = 2;
  struct Case {
    Signal signal;
    std::string want;
  };
  // The first three values are session_id, cwd and agent_id, and an absent one leaves its key out.
  // Flags differ by kind: a stop omits a false "failed", while a tool-end writes it. Empty values
  // differ too: a stop drops empty tasks, but a subagent-stop that has tasks writes them as {},
  // and an empty title is still written as "".
  const Case cases[] = {
      {{"s1", {}, {}, signal::Stop{2, shells, true, Private("done")}},
       R"({"session_id":"s1","type":"stop","in_flight":2,"tasks":{"shells":2},"failed":true,"answer":"done"})"},
      {{{}, {}, {}, signal::Stop{0, Tasks{}, false, {}}}, R"({"type":"stop"})"},
      {{{}, {}, {}, signal::Ask{AskKind::Permission, Private("ls")}},
       R"({"type":"ask","kind":"permission","command":"ls"})"},
      {{{}, {}, {}, signal::Ask{AskKind::Permission, {}}}, R"({"type":"ask","kind":"permission"})"},
      {{{}, {}, {}, signal::Ask{AskKind::Question, {}}}, R"({"type":"ask","kind":"question"})"},
      {{"s", "/w", "a1", signal::Start{"resume", "opus"}},
       R"({"session_id":"s","cwd":"/w","agent_id":"a1","type":"start","source":"resume","model":"opus"})"},
      {{{}, {}, {}, signal::Prompt{Private("fix \"it\"\n")}}, R"({"type":"prompt","line":"fix \"it\"\n"})"},
      {{{}, {}, {}, signal::Idle{}}, R"({"type":"idle"})"},
      {{{}, {}, {}, signal::ToolStart{}}, R"({"type":"tool-start","shell":false,"background":false})"},
      {{{}, {}, {}, signal::ToolStart{"t1", "Bash", true, false, Private("make")}},
       R"({"type":"tool-start","tool_use_id":"t1","tool":"Bash","shell":true,"background":false,"command":"make"})"},
      {{{}, {}, {}, signal::ToolEnd{}}, R"({"type":"tool-end","failed":false})"},
      {{{}, {}, {}, signal::ToolEnd{"t1", "Bash", true}},
       R"({"type":"tool-end","tool_use_id":"t1","tool":"Bash","failed":true})"},
      {{{}, {}, {}, signal::Write{{}, "/w/a", {}}}, R"({"type":"write","path":"/w/a"})"},
      {{{}, {}, {}, signal::Write{"t", "/w/a", {"/w/b", "/w/c"}}},
       R"({"type":"write","tool_use_id":"t","path":"/w/a","more":["/w/b","/w/c"]})"},
      {{{}, {}, {}, signal::Cwd{"/n", "/o"}}, R"({"type":"cwd","new_cwd":"/n","old_cwd":"/o"})"},
      {{{}, {}, {}, signal::SubagentStart{}}, R"({"type":"subagent-start"})"},
      {{{}, {}, {}, signal::SubagentStop{}}, R"({"type":"subagent-stop"})"},
      {{{}, {}, {}, signal::SubagentStop{Tasks{}}}, R"({"type":"subagent-stop","tasks":{}})"},
      {{{}, {}, {}, signal::Model{"opus", false}}, R"({"type":"model","model":"opus"})"},
      {{{}, {}, {}, signal::Model{{}, true}}, R"({"type":"model","fill":true})"},
      {{{}, {}, {}, signal::Title{Private("")}}, R"({"type":"title","title":""})"},
      {{{}, {}, {}, signal::End{"logout"}}, R"({"type":"end","reason":"logout"})"},
      // Control characters escape; invalid UTF-8 is replaced rather than ending the writer.
      {{{}, {}, {}, signal::End{"a\x01\xff"}}, "{\"type\":\"end\",\"reason\":\"a\\u0001\xEF\xBF\xBD\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytes_of(c.signal), c.want);
    // Parsing the result as well guards against a mistake in the expected text itself, which would
    // otherwise pass whenever the writer made the same one.
    EXPECT_TRUE(json::parse(bytes_of(c.signal)).has_value()) << c.want;
  }
  // serialize appends.
  std::string out = "x";
  // Index 7 is the idle case, so adding or removing a case before it means changing this number.
  cases[7].signal.serialize(out);
  EXPECT_EQ(out, "x{\"type\":\"idle\"}");
}

TEST(Hook, SignalsThatDifferWriteDifferently) {
  // Texts that could meet at a key boundary, empty against absent, and every variant kind.
  const Signal signals[] = {
      {"a", {}, {}, signal::Idle{}},
      {{}, "a", {}, signal::Idle{}},
      {{}, {}, "a", signal::Idle{}},
      {"", {}, {}, signal::Idle{}},
      {{}, {}, {}, signal::Idle{}},
      {{}, {}, {}, signal::SubagentStart{}},
      {{}, {}, {}, signal::SubagentStop{}},
      {{}, {}, {}, signal::SubagentStop{Tasks{}}},
      {{}, {}, {}, signal::Prompt{}},
      {{}, {}, {}, signal::Prompt{Private("")}},
      {{}, {}, {}, signal::Start{"x", {}}},
      {{}, {}, {}, signal::Start{{}, "x"}},
      {{}, {}, {}, signal::ToolStart{{}, {}, true, false, {}}},
      {{}, {}, {}, signal::ToolStart{{}, {}, false, true, {}}},
  };
  std::set<std::string> seen;
  // insert returns false in second when the text is already in the set, so two signals that write
  // the same bytes fail here. For example, an absent session_id and an empty one must not look
  // alike.
  for (const Signal& s : signals) EXPECT_TRUE(seen.insert(bytes_of(s)).second) << bytes_of(s);
  EXPECT_EQ(word(Body{signal::End{}}), "end");
  EXPECT_EQ(word(Body{signal::Start{}}), "start");
}

TEST(Hook, FrameBody) {
  HookFrame f;
  f.harness = "claude";
  f.input = json::Value::object();
  f.at = 0;
  // A zero time is still written, while the unset word, terminal, env and parent leave no key
  // behind.
  EXPECT_EQ(f.to_body(), R"({"at":0,"harness":"claude","input":{},"req":"hook.event"})");

  f.word = "stop";
  f.input = json::parse(R"({"z":1,"a":[true,null]})").value();
  f.terminal = "00112233445566778899aabbccddeeff";
  f.env = {{"A", "1"}, {"B", "2"}};
  f.parent = 4294967295u;
  // The largest 64-bit value has to come out digit for digit, which a detour through a double
  // would not manage.
  f.at = 18446744073709551615ull;
  // Keys come out in alphabetical order at both levels, so the input given as z, a is written as
  // a, z. The environment is an array of pairs.
  EXPECT_EQ(f.to_body(),
            R"({"at":18446744073709551615,"env":[["A","1"],["B","2"]],"harness":"claude",)"
            R"("input":{"a":[true,null],"z":1},"parent":4294967295,"req":"hook.event",)"
            R"("terminal":"00112233445566778899aabbccddeeff","word":"stop"})");
  // Bytes that are not UTF-8 are replaced, never a failure.
  f = HookFrame{};
  f.harness = "c\xff";
  // An input that was never set is written as null and its key stays, unlike the optional fields.
  EXPECT_EQ(f.to_body(), "{\"at\":0,\"harness\":\"c\xEF\xBF\xBD\",\"input\":null,\"req\":\"hook.event\"}");
}

TEST(HookReply, TextOrNull) {
  EXPECT_EQ(HookReply{"go on"}.to_frame().body, R"({"reply":"go on"})");
  // Having no reply is stated as an explicit null, so the key is present in both forms.
  EXPECT_EQ(HookReply{}.to_frame().body, R"({"reply":null})");
  EXPECT_EQ(HookReply{}.to_frame().kind, Kind::Control);
  // An unknown key is ignored, but a reply of the wrong type fails the whole record.
  EXPECT_EQ(record::from_text<HookReply>(R"({"reply":"x","more":1})")->reply, "x");
  EXPECT_FALSE(record::from_text<HookReply>(R"({"reply":3})").has_value());
}

}  // namespace
}  // namespace brelk
