// The agent request on agent.sock and the tool answer, both ways.
#include "protocol/agent_request.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace brelk {
namespace {

using ::testing::StartsWith;

// The smallest tool call: it has the required keys only, leaving out terminal, harness, meta and
// env. The trailing-data case further down also builds on it.
const char* const kCall =
    R"({"req":"tool.call","tool":"lsp","arguments":{"action":"symbols"},)"
    R"("caller":{"start":{"given":"/w","real":"/w"},"from":"cwd"}})";

// The value that kCall must read as; the other tests start from it and change single members. The
// nested braces make an object with the key "action", and start takes its given path first, then
// the real one.
ToolCall plain_call() {
  ToolCall c;
  c.tool = "lsp";
  c.arguments = json::Value{{"action", "symbols"}};
  c.caller.start = {"/w", "/w"};
  c.caller.from = StartFrom::cwd;
  return c;
}

// Reads a body and narrows it to a tool call, so that a body read as a hook event counts as an
// error too. It returns a Result instead of asserting, because the ASSERT macros work only in
// functions that return void.
Result<ToolCall> call_of(std::string_view body) {
  auto r = AgentRequest::from_body(body);
  if (!r) return std::unexpected(r.error());
  if (!std::holds_alternative<ToolCall>(r->value)) return fail("test", "not a tool call");
  return std::get<ToolCall>(r->value);
}

// Different spellings of one call must give equal values. The array form has the tag first and
// then tool, arguments and caller in field order; it holds for the outer request only, as
// RefusedBodies shows with "caller":[]. The index 1 for "from" means cwd, counting from 0.
TEST(AgentRequest, ToolCallForms) {
  const char* const same[] = {
      kCall,
      // "req" last, keys in another order
      R"({"caller":{"from":"cwd","start":{"real":"/w","given":"/w"}},"arguments":{"action":"symbols"},"tool":"lsp","req":"tool.call"})",
      // unknown keys at every level
      R"({"x":1,"req":"tool.call","tool":"lsp","arguments":{"action":"symbols"},)"
      R"("caller":{"y":[1],"start":{"given":"/w","real":"/w","z":{}},"from":"cwd"}})",
      // nulls for the optional keys
      R"({"req":"tool.call","tool":"lsp","arguments":{"action":"symbols"},)"
      R"("caller":{"terminal":null,"harness":null,"meta":null,"start":{"given":"/w","real":"/w"},"from":"cwd"}})",
      // "from" as its variant index
      R"({"req":"tool.call","tool":"lsp","arguments":{"action":"symbols"},)"
      R"("caller":{"start":{"given":"/w","real":"/w"},"from":1}})",
      // the array form
      R"(["tool.call","lsp",{"action":"symbols"},{"start":{"given":"/w","real":"/w"},"from":"cwd"}])",
      " \n" R"({"req":"tool.call","tool":"lsp","arguments":{"action":"symbols"},)"
      R"("caller":{"start":{"given":"/w","real":"/w"},"from":"cwd"}} )",
  };
  for (const char* body : same) {
    const auto got = call_of(body);
    // ASSERT rather than EXPECT, since the next line dereferences the result and must not run on
    // an error.
    ASSERT_TRUE(got.has_value()) << body << ": " << got.error().message;
    EXPECT_EQ(*got, plain_call()) << body;
  }
  // The opposite case: terminal, harness, meta and env are all given. "arguments" is null here,
  // which is accepted as a value, although leaving the key out is refused.
  const auto full = call_of(
      R"({"req":"tool.call","tool":"x","arguments":null,"caller":{"terminal":"T","start":{"given":"/a","real":"/b"},)"
      R"("from":0,"harness":"codex","meta":{"k":[1]},"env":[["A","1"],["B",""]]}})");
  ASSERT_TRUE(full.has_value()) << full.error().message;
  EXPECT_EQ(full->arguments, nullptr);
  EXPECT_EQ(full->caller.terminal, "T");
  // Two different paths, so that swapped members would show; the plain call has "/w" in both and
  // could not tell.
  EXPECT_EQ(full->caller.start, (StartWire{"/a", "/b"}));
  EXPECT_EQ(full->caller.from, StartFrom::project_dir);
  EXPECT_EQ(full->caller.harness, "codex");
  // The inner braces make the array [1], not the number 1.
  EXPECT_EQ(full->caller.meta, (json::Value{{"k", {1}}}));
  // A pair with an empty value is kept and not dropped.
  EXPECT_EQ(full->caller.env, (EnvPairs{{"A", "1"}, {"B", ""}}));
}

// Each body breaks one rule, and the reader's message must name it. The cases cover missing keys,
// unknown words, keys given twice, wrong types and a request that is not an object.
TEST(AgentRequest, RefusedBodies) {
  struct Case {
    std::string body;
    // Only the beginning is compared, because the position in the text follows it.
    std::string message;  // the beginning of the reader's message
  };
  // This is a whole object, while the next text is a run of members without braces. A case can so
  // leave out, repeat or replace one key without writing the rest again.
  const std::string caller = R"({"start":{"given":"/w","real":"/w"},"from":"cwd"})";
  const std::string call = R"("req":"tool.call","tool":"lsp","arguments":{})";
  // Three limits are easy to miss. A key given twice is refused even when its first value is null,
  // as with "terminal". "env":null is refused though "terminal":null is fine, because env is a
  // list and not an optional. An env entry needs both parts, so [["A"]] fails with length 1.
  const Case cases[] = {
      {"{" + call + "}", "missing field `caller`"},
      {R"({"req":"tool.call","arguments":{},"caller":)" + caller + "}", "missing field `tool`"},
      {R"({"req":"tool.call","tool":"lsp","caller":)" + caller + "}", "missing field `arguments`"},
      {"{" + call + R"(,"caller":{"from":"cwd"}})", "missing field `start`"},
      {"{" + call + R"(,"caller":{"start":{"given":"/w","real":"/w"}}})", "missing field `from`"},
      {"{" + call + R"(,"caller":{"start":{"real":"/w"},"from":"cwd"}})", "missing field `given`"},
      {"{" + call + R"(,"caller":{"start":{"given":"/w","real":"/w"},"from":"home"}})",
       "unknown variant `home`, expected `project_dir` or `cwd`"},
      {"{" + call + R"(,"caller":{"start":{"given":"/w","real":"/w"},"from":2}})",
       "invalid value: integer `2`"},
      {R"({"tool":"lsp","arguments":{},"caller":)" + caller + "}", "missing field `req`"},
      {R"({"req":"tool.call","req":"tool.call","tool":"lsp","arguments":{},"caller":)" + caller + "}",
       "duplicate field `req`"},
      {R"({"req":"tool.list","tool":"lsp","arguments":{},"caller":)" + caller + "}",
       "unknown variant `tool.list`, expected `tool.call` or `hook.event`"},
      // a key given twice, at every level
      {"{" + call + R"(,"tool":"x","caller":)" + caller + "}", "duplicate field `tool`"},
      {"{" + call + R"(,"caller":{"start":{"given":"/w","real":"/w"},"from":"cwd","from":"cwd"}})",
       "duplicate field `from`"},
      {"{" + call + R"(,"caller":{"terminal":null,"terminal":"T","start":{"given":"/w","real":"/w"},"from":"cwd"}})",
       "duplicate field `terminal`"},
      {"{" + call + R"(,"caller":{"start":{"given":"/w","given":"/v","real":"/w"},"from":"cwd"}})",
       "duplicate field `given`"},
      // wrong types
      {R"({"req":1,"tool":"lsp","arguments":{},"caller":)" + caller + "}", "invalid type: integer `1`"},
      {R"({"req":"tool.call","tool":5,"arguments":{},"caller":)" + caller + "}", "invalid type: integer `5`"},
      {"{" + call + R"(,"caller":[]})", "invalid type: sequence"},
      {"{" + call + R"(,"caller":{"start":{"given":"/w","real":"/w"},"from":"cwd","terminal":7}})",
       "invalid type: integer `7`"},
      {"{" + call + R"(,"caller":{"start":{"given":"/w","real":"/w"},"from":"cwd","env":null}})",
       "invalid type: null"},
      {"{" + call + R"(,"caller":{"start":{"given":"/w","real":"/w"},"from":"cwd","env":[["A"]]}})",
       "invalid length 1"},
      {"{" + call + R"(,"caller":{"start":{"given":"/w","real":"/w"},"from":"cwd","env":[["A",1]]}})",
       "invalid type: integer `1`"},
      {"{" + call + R"(,"caller":{"start":{"given":"/w","real":"/w"},"from":"cwd","env":{"A":"1"}}})",
       "invalid type: map"},
      {R"("tool.call")", "invalid type: string \"tool.call\", expected internally tagged enum AgentRequest"},
      {"5", "invalid type: integer `5`, expected internally tagged enum AgentRequest"},
  };
  for (const Case& c : cases) {
    const auto got = AgentRequest::from_body(c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    // Errors of shape have the same kind as errors of syntax, so a caller can tell them apart only
    // by the message.
    EXPECT_EQ(got.error().kind, "invalid-data") << c.body;
    EXPECT_THAT(got.error().message, StartsWith(c.message)) << c.body;
  }
  // Syntax: not JSON, trailing data, an empty body.
  for (const std::string& body : {std::string(kCall) + " x", std::string("{\"req\":"), std::string()}) {
    // Only the kind is checked, which leaves the wording for broken JSON open. The trailing " x"
    // is refused, whereas ToolCallForms shows that blanks around the object are accepted.
    const auto got = AgentRequest::from_body(body);
    ASSERT_FALSE(got.has_value()) << body;
    EXPECT_EQ(got.error().kind, "invalid-data");
  }
}

TEST(AgentRequest, MessagesCarryTheirPosition) {
  const auto got = AgentRequest::from_body("{\n\"req\":\"x\"}");
  ASSERT_FALSE(got.has_value());
  // The pattern has to match the whole message, so the position must be its end; the column may be
  // any number.
  EXPECT_THAT(got.error().message, ::testing::MatchesRegex(".* at line 2 column [0-9]+"));
}

// Walks from the smallest event over the largest numbers and explicit nulls to the refused bodies.
TEST(AgentRequest, HookEvents) {
  // "at" is 0 but present, which is enough; the first refused case below shows that leaving it out
  // is not the same.
  const auto min = AgentRequest::from_body(R"({"req":"hook.event","harness":"claude","input":{},"at":0})");
  ASSERT_TRUE(min.has_value()) << min.error().message;
  ASSERT_TRUE(std::holds_alternative<HookFrame>(min->value));
  const HookFrame& f = std::get<HookFrame>(min->value);
  EXPECT_EQ(f.harness, "claude");
  EXPECT_EQ(f.input, json::Value::object());
  EXPECT_EQ(f.at, 0u);
  EXPECT_EQ(f.word, std::nullopt);
  EXPECT_EQ(f.terminal, std::nullopt);
  EXPECT_EQ(f.parent, std::nullopt);
  EXPECT_TRUE(f.env.empty());

  // The numbers are the largest that fit: 18446744073709551615 is 2^64 - 1 for at, and 4294967295
  // is 2^32 - 1 for parent. The keys are in alphabetical order with "req" in the middle, so the
  // reader must find the tag wherever it stands, and the unknown "other" is ignored.
  const auto full = AgentRequest::from_body(
      R"({"at":18446744073709551615,"env":[["A","1"]],"harness":"codex","input":[1,{"b":null}],)"
      R"("parent":4294967295,"req":"hook.event","terminal":"T","word":"stop","other":1})");
  ASSERT_TRUE(full.has_value()) << full.error().message;
  const HookFrame& g = std::get<HookFrame>(full->value);
  EXPECT_EQ(g.at, 18446744073709551615ull);
  EXPECT_EQ(g.parent, 4294967295u);
  EXPECT_EQ(g.word, "stop");
  EXPECT_EQ(g.terminal, "T");
  EXPECT_EQ(g.env, (EnvPairs{{"A", "1"}}));
  // Compared as parsed values, so key order and blanks play no part; the input may be an array and
  // need not be an object.
  EXPECT_EQ(g.input, json::parse(R"([1,{"b":null}])").value());

  // Null means none for parent, word and terminal, but for the required input it is a value of its
  // own.
  const auto nulls = AgentRequest::from_body(
      R"({"req":"hook.event","harness":"c","input":null,"at":1,"parent":null,"word":null,"terminal":null})");
  ASSERT_TRUE(nulls.has_value()) << nulls.error().message;
  EXPECT_EQ(std::get<HookFrame>(nulls->value).parent, std::nullopt);

  struct Case {
    std::string body;
    std::string message;
  };
  // The messages separate two number errors: an integer out of range, such as -1 for at or
  // 4294967296 (2^32, one more than parent can hold), is an invalid value, while 1.5 is an invalid
  // type.
  const Case bad[] = {
      {R"({"req":"hook.event","harness":"claude","input":{}})", "missing field `at`"},
      {R"({"req":"hook.event","harness":"claude","at":0})", "missing field `input`"},
      {R"({"req":"hook.event","input":{},"at":0})", "missing field `harness`"},
      {R"({"req":"hook.event","harness":"claude","input":{},"at":-1})", "invalid value: integer `-1`"},
      {R"({"req":"hook.event","harness":"claude","input":{},"at":1.5})", "invalid type: floating point `1.5`"},
      {R"({"req":"hook.event","harness":"claude","input":{},"at":0,"parent":4294967296})",
       "invalid value: integer `4294967296`"},
      {R"({"req":"hook.event","harness":"claude","harness":"codex","input":{},"at":0})",
       "duplicate field `harness`"},
      {R"({"req":"hook.event","harness":"claude","input":{},"at":0,"word":3})", "invalid type: integer `3`"},
  };
  for (const Case& c : bad) {
    const auto got = AgentRequest::from_body(c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_THAT(got.error().message, StartsWith(c.message)) << c.body;
  }
}

// Fixes the exact bytes of the writers, then reads them back.
TEST(AgentRequest, WritersAndReadBack) {
  // With no terminal, a tool call still writes "terminal":null, while harness, meta and env are
  // left out. The hook event below leaves its missing terminal out altogether.
  EXPECT_EQ(plain_call().to_body(),
            R"({"req":"tool.call","tool":"lsp","arguments":{"action":"symbols"},)"
            R"("caller":{"terminal":null,"start":{"given":"/w","real":"/w"},"from":"cwd"}})");
  ToolCall full = plain_call();
  full.caller.terminal = "00112233445566778899aabbccddeeff";
  full.caller.from = StartFrom::project_dir;
  full.caller.harness = "claude";
  // The keys are given as z, a and expected as a, z: free JSON values are written with sorted
  // keys, whereas the keys of the call itself keep their fixed order.
  full.caller.meta = json::Value{{"z", 1}, {"a", 2}};
  full.caller.env = {{"A", "1"}, {"B", "2"}};
  EXPECT_EQ(full.to_body(),
            R"({"req":"tool.call","tool":"lsp","arguments":{"action":"symbols"},)"
            R"("caller":{"terminal":"00112233445566778899aabbccddeeff","start":{"given":"/w","real":"/w"},)"
            R"("from":"project_dir","harness":"claude","meta":{"a":2,"z":1},"env":[["A","1"],["B","2"]]}})");

  HookFrame hook;
  hook.harness = "claude";
  hook.input = json::Value::object();
  // Must come before the optional members are set below, as it expects only the four required
  // keys.
  EXPECT_EQ(AgentRequest{hook}.to_body(), R"({"req":"hook.event","harness":"claude","input":{},"at":0})");
  hook.word = "w";
  hook.terminal = "T";
  hook.env = {{"K", "V"}};
  hook.parent = 7;
  hook.at = 9;

  // The comparison is between whole requests, so a hook event that came back as a tool call would
  // fail as well.
  for (const AgentRequest& req : {AgentRequest{plain_call()}, AgentRequest{full}, AgentRequest{hook}}) {
    const auto back = AgentRequest::from_body(req.to_body());
    ASSERT_TRUE(back.has_value()) << req.to_body() << ": " << back.error().message;
    EXPECT_EQ(*back, req) << req.to_body();
  }
  // The sorted form of the hook command reads back too.
  const auto sorted = AgentRequest::from_body(hook.to_body());
  // hook.to_body() called directly is a different writer from AgentRequest{hook}.to_body() in the
  // loop above; the reader has to take both key orders.
  ASSERT_TRUE(sorted.has_value()) << sorted.error().message;
  EXPECT_EQ(std::get<HookFrame>(sorted->value), hook);
}

// A request or answer sent as a frame must arrive as a control frame with its body unchanged.
TEST(AgentRequest, ControlFramesCarryTheBodies) {
  HookFrame hook;
  hook.harness = "claude";
  hook.input = json::Value{{"prompt", "hi"}};
  hook.at = 5;
  const ToolAnswer answer = ToolAnswer::result("done", false);
  struct Case {
    Frame frame;
    std::string body;
  };
  // The first two rows expect the same body: a call gives the same bytes whether it is framed
  // directly or wrapped in an AgentRequest. Hook and answer are compared with their own writers.
  const Case cases[] = {
      {plain_call().to_frame(), plain_call().to_body()},
      {AgentRequest{plain_call()}.to_frame(), plain_call().to_body()},
      {hook.to_frame(), hook.to_body()},
      {answer.to_frame(), answer.to_body()},
  };
  // Sends the frame through memory, written to a sink and read from the same bytes with the size
  // limit kMaxBody, so the frame header is tested along with the body.
  for (const Case& c : cases) {
    StringSink sink;
    ASSERT_TRUE(write_frame(sink, c.frame).has_value());
    StringSource source(sink.bytes);
    const auto got = read_frame_limited(source, kMaxBody);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->kind, Kind::Control);
    EXPECT_EQ(got->body, c.body);
  }
  // The body of a frame can go straight to the reader, with nothing to strip first.
  const auto back = AgentRequest::from_body(hook.to_frame().body);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(std::get<HookFrame>(back->value), hook);
  EXPECT_EQ(ToolAnswer::from_body(answer.to_frame().body).value(), answer);
}

// Three claims, one of them refused, so failed is 1. A result's false flags and its empty plan or
// error are left out: the first has neither "spec_attached" nor "unchanged", the second has no
// "plan". The quotes inside the error come out escaped.
TEST(ClaimTasksResult, Text) {
  std::vector<ClaimResult> results(3);
  results[0] = {0, true, "/w/tasks.md", "2b", false, false, {}};
  results[1] = {1, false, {}, "9", false, false, "No task \"9\" is in /w/tasks.md."};
  results[2] = {2, true, "/w/tasks.md", "3", true, true, {}};
  const ClaimTasksResult r = ClaimTasksResult::of("api", results);
  EXPECT_EQ(r.failed, 1u);
  EXPECT_EQ(r.to_text(),
            R"({"failed":1,"project":"api","results":[)"
            R"({"index":0,"ok":true,"plan":"/w/tasks.md","task":"2b"},)"
            R"({"index":1,"ok":false,"task":"9","error":"No task \"9\" is in /w/tasks.md."},)"
            R"({"index":2,"ok":true,"plan":"/w/tasks.md","task":"3","spec_attached":true,"unchanged":true}]})");
  // With no claims the list is still written, as [].
  EXPECT_EQ(ClaimTasksResult::of("p", {}).to_text(), R"({"failed":0,"project":"p","results":[]})");
}

TEST(ToolAnswer, Bytes) {
  // The isError flag is written in both cases, false included; a failure uses "err" instead of
  // "ok" and has no flag.
  EXPECT_EQ(ToolAnswer::result("done", false).to_body(),
            R"({"ok":{"content":[{"text":"done","type":"text"}],"isError":false}})");
  EXPECT_EQ(ToolAnswer::result("", true).to_body(),
            R"({"ok":{"content":[{"text":"","type":"text"}],"isError":true}})");
  EXPECT_EQ(ToolAnswer::failure("Brelk is closing").to_body(), R"({"err":"Brelk is closing"})");
  // The byte 0xff is not valid UTF-8 and is replaced by U+FFFD, the bytes EF BF BD, so the answer
  // stays valid JSON. The quote and the line break are escaped.
  EXPECT_EQ(ToolAnswer::failure("a\"\n\xff").to_body(), "{\"err\":\"a\\\"\\n\xEF\xBF\xBD\"}");
}

// Covers an empty text, a line break and a character outside ASCII. Invalid bytes would not come
// back equal, since the writer replaces them.
TEST(ToolAnswer, ReadsBack) {
  for (const ToolAnswer& a :
       {ToolAnswer::result("done", false), ToolAnswer::result("", true),
        ToolAnswer::result("line\nnext \u2026", false), ToolAnswer::failure("Brelk is closing")}) {
    const auto back = ToolAnswer::from_body(a.to_body());
    ASSERT_TRUE(back.has_value()) << a.to_body();
    EXPECT_EQ(*back, a);
  }
}

TEST(ToolAnswer, ReaderRules) {
  struct Case {
    std::string body;
    // Unset means that the body must be refused with the message below.
    std::optional<ToolAnswer> want;
    std::string message;
  };
  // "err" is looked at first: beside an "ok" it wins, and if it is not text the body is refused
  // even when "ok" is good. Of several content items the first gives the text, so "a" is read and
  // "b" is not. An item needs no "type", as the case that fails only for its isError shows.
  const Case cases[] = {
      {R"({"err":"x","ok":{}})", ToolAnswer::failure("x"), ""},
      {R"({"ok":{"content":[{"text":"a","type":"text"},{"text":"b"}],"isError":true},"x":1})",
       ToolAnswer::result("a", true), ""},
      {R"({"err":1})", {}, "err is not text"},
      {R"({"err":null,"ok":{"content":[{"text":"a"}],"isError":false}})", {}, "err is not text"},
      {R"({"ok":{"content":[],"isError":false}})", {}, "the result has no text"},
      {R"({"ok":{"content":[{"text":5}],"isError":false}})", {}, "the result has no text"},
      {R"({"ok":{"content":["a"],"isError":false}})", {}, "the result has no text"},
      {R"({"ok":{"isError":false}})", {}, "the result has no text"},
      {R"({"ok":[]})", {}, "the result has no text"},
      {R"({"ok":{"content":[{"text":"a"}]}})", {}, "the result has no isError"},
      {R"({"ok":{"content":[{"text":"a"}],"isError":"false"}})", {}, "the result has no isError"},
      {R"({})", {}, "neither ok nor err"},
      {R"([1])", {}, "neither ok nor err"},
  };
  for (const Case& c : cases) {
    const auto got = ToolAnswer::from_body(c.body);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error().message;
      EXPECT_EQ(*got, *c.want) << c.body;
    } else {
      ASSERT_FALSE(got.has_value()) << c.body;
      // Here the whole message must match, without a position, unlike the request reader's
      // messages above.
      EXPECT_EQ(got.error(), (Failure{"invalid-data", c.message})) << c.body;
    }
  }
  // For broken JSON only the kind is fixed, not the message.
  const auto bad = ToolAnswer::from_body("{\"err\":");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, "invalid-data");
  EXPECT_FALSE(ToolAnswer::from_body(R"({"err":"x"} x)").has_value());
}

}  // namespace
}  // namespace brelk
