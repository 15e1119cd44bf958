// The argument checks of the 13 tools: per tool, a table of refused arguments with the exact text
// an agent reads, and the arguments that pass with what they turn into. Arguments are read from
// JSON text by the protocol's reader, as they come off the socket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "daemon/tools/check.hpp"
#include "protocol/json.hpp"

namespace brelk::daemon::tools {
namespace {

// One row of a refusal table. The text is compared as a whole, so the place prefix, the quotes and
// the final full stop all count.
struct Refusal {
  std::string args;  // JSON text
  std::string text;  // what the agent reads
};

// JSON that does not parse is a mistake in the test itself: it is recorded and a null value
// returned, so the other cases still run. Since check takes null as absent arguments, a later
// result for that case says nothing.
json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Goes through the whole table even after a mismatch. A case that passes has no error to render,
// so it is recorded and skipped before error() is read.
void expect_refusals(std::string_view tool, const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    const auto got = check(tool, parsed(c.args));
    if (got.has_value()) {
      ADD_FAILURE() << tool << " passed " << c.args;
      continue;
    }
    EXPECT_EQ(got.error().render(), c.text) << tool << " " << c.args;
  }
}

// Runs the check and hands back the typed arguments. After a refusal, or when the result holds
// another type than T, it records a failure and returns a default T, so the calling test goes on
// with empty lists.
template <class T>
T passes(std::string_view tool, const std::string& args) {
  const auto got = check(tool, parsed(args));
  if (!got) {
    ADD_FAILURE() << tool << " refused " << args << ": " << got.error().render();
    return T{};
  }
  const T* v = std::get_if<T>(&*got);
  EXPECT_NE(v, nullptr) << tool;
  return v ? *v : T{};
}

// Gives a JSON list of n different texts: 2 becomes ["t1","t2"]. They must differ, since a
// repeated thread is refused even when its text is no thread id.
std::string many_ids(int n) {
  std::string s = "[";
  for (int i = 1; i <= n; ++i) s += fmt::format("{}\"t{}\"", i > 1 ? "," : "", i);
  return s + "]";
}

// Repeats one complete JSON object n times. The copies serve to go over a limit, where the count
// is what gets reported.
std::string many_objects(int n, const std::string& object) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i > 0 ? "," : "") + object;
  return s + "]";
}

// The middle of a sentence: the tests put the place and the field before it and a full stop after
// it. Name and model share it.
constexpr std::string_view kNameKind =
    "a string of 1 to 64 bytes, with at least 1 character that is not a space, and no control "
    "or format character";

// An item with its four required fields but no closing brace, so a test can add a field before it
// closes the object: kThread + "}" is a valid item.
const std::string kThread = R"({"path":"a.c","start_line":3,"start_text":"x","body":"b")";

TEST(Check, GeneralRules) {
  // Arguments that are no object, whatever the tool.
  for (std::string_view tool : kToolNames) {
    // null is not among these, because it counts as absent arguments and passes for a tool without
    // required fields.
    for (const char* args : {"[]", "1", "\"x\"", "true"}) {
      const auto got = check(tool, parsed(args));
      ASSERT_FALSE(got.has_value()) << tool << " " << args;
      EXPECT_EQ(got.error().render(), "input: \"input\" must be an object.");
    }
  }
  // The text lists the tools in a fixed order, so a new or renamed tool changes it.
  const auto unknown = check("delete_threads", parsed("{}"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().render(),
            "Brelk has no tool \"delete_threads\". The tools are: list_threads, get_threads, "
            "create_threads, update_threads, create_comments, merge_threads, publish_threads, "
            "attach_pull_request, attach_folder, attach_spec, claim_tasks, record_recap, lsp.");
  // Absent arguments are an empty object.
  EXPECT_TRUE(check("list_threads", json::Value()).has_value());
  EXPECT_TRUE(check("publish_threads", parsed("null")).has_value());
  // A repeated key counts with its last value.
  EXPECT_EQ(passes<ListThreads>("list_threads", R"({"path":1,"path":"a.c"})").path, "a.c");
}

TEST(Check, ListThreads) {
  const std::string fields = "The fields are: path, turn, yours, states, since.";
  // The number of states is checked before their values: the five-entry list repeats open, yet the
  // answer is about the count. A wrong type is reported for the list as a whole, a wrong or
  // repeated value at its own index. An explicit null is refused as a wrong type and does not mean
  // absent.
  expect_refusals(
      "list_threads",
      {
          // Two unknown fields: the one that sorts first.
          {R"({"zeta":1,"alpha":2})", "input: the field \"alpha\" is not known. " + fields},
          {R"({"path":null})", R"(input: "path" must be a string.)"},
          {R"({"path":["a"]})", R"(input: "path" must be a string.)"},
          {R"({"turn":3})", R"(input: "turn" must be a string.)"},
          {R"({"turn":"Agent"})",
           R"(input: "Agent" is not a value of "turn". The values are: agent, developer, reviewer.)"},
          {R"({"yours":"true"})", R"(input: "yours" must be true or false.)"},
          {R"({"yours":1})", R"(input: "yours" must be true or false.)"},
          {R"({"states":"open"})", R"(input: "states" must be a list of strings.)"},
          {R"({"states":[]})", R"("states" must have 1 to 4 values.)"},
          {R"({"states":["open","fixed","resolved","outdated","open"]})",
           R"("states" must have 1 to 4 values.)"},
          {R"({"states":["open",1]})", R"(input: "states" must be a list of strings.)"},
          {R"({"states":["open","closed"]})",
           R"(states[1]: "closed" is not a value of "states". The values are: open, fixed, resolved, outdated.)"},
          {R"({"states":["open","fixed","open"]})",
           R"(states[2]: "open" is in "states" two times. Give each value one time.)"},
          {R"({"since":5})", R"(input: "since" must be a string.)"},
      });
  // The states keep the order in which they were sent, outdated before open, and are not sorted.
  const auto all = passes<ListThreads>(
      "list_threads",
      R"({"path":"a.c","turn":"reviewer","yours":true,"states":["outdated","open"],"since":"x"})");
  EXPECT_EQ(all.path, "a.c");
  EXPECT_EQ(all.turn, Turn::reviewer);
  EXPECT_TRUE(all.yours);
  EXPECT_EQ(all.states, (std::vector<StateFilter>{StateFilter::outdated, StateFilter::open}));
  EXPECT_EQ(all.since, "x");
  EXPECT_EQ(passes<ListThreads>("list_threads", "{}"), ListThreads{});
}

TEST(Check, GetThreads) {
  // A repeat is reported at the later place and names the first one: index 2 repeats index 0. It
  // is found even when the text is no id, as xyz shows. The two id kinds are told apart in both
  // directions: ids refuses a comment id, after_comment a thread id.
  expect_refusals(
      "get_threads",
      {
          {"{}", R"(input: the field "ids" is missing. The fields are: ids, after_comment.)"},
          {R"({"ids":[]})",
           R"("ids" has 0 items. It must have 1 to 20 items. Send the other items in a second call.)"},
          {R"({"ids":)" + many_ids(21) + "}",
           R"("ids" has 21 items. It must have 1 to 20 items. Send the other items in a second call.)"},
          {R"({"ids":"t_aaaaab"})", R"(input: "ids" must be a list of strings.)"},
          {R"({"ids":["t_aaaaab",2]})", R"(input: "ids" must be a list of strings.)"},
          {R"({"ids":["c_hft6za"]})",
           R"(ids[0]: "c_hft6za" is a comment id. "ids" needs a thread id, such as "t_4k2mfq".)"},
          {R"({"ids":["t_aaaaab","x","t_aaaaab"]})",
           "ids[2]: thread t_aaaaab is also at index 0. Give each thread one time in a call."},
          {R"({"ids":["xyz","xyz"]})",
           "ids[1]: thread xyz is also at index 0. Give each thread one time in a call."},
          {R"({"ids":["t_aaaaab"],"after_comment":"t_aaaaab"})",
           R"(input: "t_aaaaab" is a thread id. "after_comment" needs a comment id, such as "c_hft6za".)"},
          {R"({"ids":["t_aaaaab"],"after_comment":null})",
           R"(input: "after_comment" must be a string.)"},
          {R"({"ids":["t_aaaaab","t_aaaaac"],"after_comment":"c_aaaaab"})",
           R"("after_comment" needs exactly one id in "ids": the thread of that comment.)"},
      });
  // Texts that are no id pass as text references; a non-canonical form is one of them.
  const auto got = passes<GetThreads>("get_threads", R"({"ids":["t_aaaaab","xyz","t_aaaaaab"]})");
  // A canonical id is turned into its number, t_aaaaab into 1. The extra a in t_aaaaaab breaks
  // that form, so the text is kept as it came.
  EXPECT_EQ(got.ids, (std::vector<Ref>{{1}, {std::string("xyz")}, {std::string("t_aaaaaab")}}));
  EXPECT_EQ(passes<GetThreads>("get_threads", R"({"ids":)" + many_ids(20) + "}").ids.size(), 20u);
  const auto after =
      passes<GetThreads>("get_threads", R"({"ids":["t_aaaaab"],"after_comment":"c_aaaaac"})");
  EXPECT_EQ(after.after_comment, Ref{2});
}

TEST(Check, CreateThreads) {
  const std::string fields =
      "The fields are: path, start_line, end_line, start_text, body, identity.";
  // Only the first problem found is reported, so a row with two of them fixes the order of the
  // checks. The list is not const because the loop below adds a row per bad line number.
  std::vector<Refusal> cases = {
      {"{}", R"(input: the field "threads" is missing. The fields are: threads, identity.)"},
      {R"({"threads":[]})",
       R"("threads" has 0 items. It must have 1 to 50 items. Send the other items in a second call.)"},
      {R"({"threads":)" + many_objects(51, kThread + "}") + "}",
       R"("threads" has 51 items. It must have 1 to 50 items. Send the other items in a second call.)"},
      {R"({"threads":{}})", R"(input: "threads" must be a list of objects.)"},
      {R"({"threads":[)" + kThread + "},1]}", R"(threads[1]: "threads" must be an object.)"},
      // An unknown field comes before a missing one.
      {R"({"threads":[{"zz":1}]})", "threads[0]: the field \"zz\" is not known. " + fields},
      {R"({"threads":[{"path":"a","start_line":1,"start_text":"x"}]})",
       "threads[0]: the field \"body\" is missing. " + fields},
      {R"({"threads":[{"path":2,"start_line":1,"start_text":"x","body":"b"}]})",
       R"(threads[0]: "path" must be a string.)"},
      {R"({"threads":[)" + kThread + R"(,"end_line":0}]})",
       R"(threads[0]: "end_line" must be a whole number from 1.)"},
      {R"({"threads":[{"path":"a","start_line":1,"start_text":null,"body":"b"}]})",
       R"(threads[0]: "start_text" must be a string.)"},
      // The call's identity is checked before the items.
      {R"({"threads":[{"zz":1}],"identity":"me"})", R"(input: "identity" must be an object.)"},
  };
  // These go into the JSON as written, so "3" arrives as a string. A whole value is not enough:
  // 1.0 and 1e0 are refused for the way they are written. The last number is 2^64, one more than
  // an unsigned 64-bit integer can hold, and must not wrap to 0.
  for (const char* line : {"0", "-1", "1.5", "\"3\"", "1.0", "1e0", "-0", "null", "true",
                           "18446744073709551616"}) {
    cases.push_back({fmt::format(R"({{"threads":[{{"path":"a","start_line":{},"start_text":"x",)"
                                 R"("body":"b"}}]}})",
                                 line),
                     R"(threads[0]: "start_line" must be a whole number from 1.)"});
  }
  expect_refusals("create_threads", cases);

  // The first item has no identity of its own, the second brings Bob. The first end_line is 2^64 -
  // 1, the largest unsigned 64-bit value, and has to come through exactly; a detour through a
  // double would round it.
  const auto got = passes<CreateThreads>(
      "create_threads",
      R"({"threads":[)" + kThread + R"(,"end_line":18446744073709551615},)" + kThread +
          R"(,"identity":{"name":"Bob"}}],"identity":{"name":" Ann ","harness":"codex"}})");
  // An assert and not an expect: after a refusal, passes returns no threads, and the indexing
  // below would go out of bounds.
  ASSERT_EQ(got.threads.size(), 2u);
  EXPECT_EQ(got.threads[0].path, "a.c");
  EXPECT_EQ(got.threads[0].start_line, 3u);
  EXPECT_EQ(got.threads[0].end_line, UINT64_MAX);
  EXPECT_EQ(got.threads[0].start_text, "x");
  EXPECT_EQ(got.threads[0].body, "b");
  // The call's identity is copied into an item without one; an item's own replaces it whole.
  EXPECT_EQ(got.threads[0].identity, (Identity{"Ann", {}, {}, "codex"}));
  EXPECT_EQ(got.threads[1].identity, (Identity{"Bob", {}, {}, {}}));
  // Without an identity at either level the item has none, which is not the same as an empty
  // Identity.
  EXPECT_EQ(passes<CreateThreads>("create_threads", R"({"threads":[)" + kThread + "}]}")
                .threads[0].identity,
            std::nullopt);
}

TEST(Check, Identities) {
  const std::string kind = std::string(kNameKind);
  // The icon has its own rule: a narrow set of characters and no trimming, so " a" is refused
  // where a name would just lose the blank.
  const std::string icon =
      R"(identity: "icon" must be a string of 1 to 64 bytes with only a to z, 0 to 9, - and _.)";
  // Puts an identity, given as JSON text, at the call's level beside one valid thread, so that the
  // identity is the only thing left to refuse.
  const auto call = [](const std::string& identity) {
    return R"({"threads":[)" + kThread + R"(}],"identity":)" + identity + "}";
  };
  const std::string n64(64, 'n');
  // Blank is meant in the Unicode sense: U+3000 and U+00A0 alone make no name. U+200B and U+202E
  // are format characters, U+0085 is a control character. The pair d834 dd73 is U+1D173, a format
  // character beyond the 16-bit range, so the check has to see whole code points. The tab in a\tb
  // is refused because it stands inside the name; white space at the ends is trimmed, as the
  // passing call below shows.
  expect_refusals(
      "create_threads",
      {
          {call("{}"),
           R"(identity: the field "name" is missing. The fields are: name, icon, model, harness.)"},
          {call(R"({"name":"a","avatar":"x"})"),
           R"(identity: the field "avatar" is not known. The fields are: name, icon, model, harness.)"},
          {call(R"({"name":5})"), "identity: \"name\" must be " + kind + "."},
          {call(R"({"name":"   "})"), "identity: \"name\" must be " + kind + "."},
          {call(R"({"name":"\u3000\u00a0"})"), "identity: \"name\" must be " + kind + "."},
          {call(R"({"name":")" + n64 + R"(n"})"), "identity: \"name\" must be " + kind + "."},
          {call(R"({"name":"a\u200bb"})"), "identity: \"name\" must be " + kind + "."},
          {call(R"({"name":"a\tb"})"), "identity: \"name\" must be " + kind + "."},
          {call(R"({"name":"a\u202eb"})"), "identity: \"name\" must be " + kind + "."},
          {call(R"({"name":"a\ud834\udd73b"})"), "identity: \"name\" must be " + kind + "."},
          {call(R"({"name":"a","model":""})"), "identity: \"model\" must be " + kind + "."},
          {call(R"({"name":"a","model":"x\u0085y"})"), "identity: \"model\" must be " + kind + "."},
          {call(R"({"name":"a","icon":"Search"})"), icon},
          {call(R"({"name":"a","icon":""})"), icon},
          {call(R"({"name":"a","icon":" a"})"), icon},
          {call(R"({"name":"a","icon":")" + std::string(65, 'a') + R"("})"), icon},
          {call(R"({"name":"a","harness":"Claude"})"),
           R"(identity: "Claude" is not a value of "harness". The values are: claude, codex, opencode, agy.)"},
          {call(R"({"name":"a","harness":1})"), R"(identity: "harness" must be a string.)"},
          // An item's identity names its own place.
          {R"({"threads":[)" + kThread + "}," + kThread + R"(,"identity":{"name":""}}]})",
           "threads[1].identity: \"name\" must be " + kind + "."},
          {R"({"threads":[)" + kThread + R"(,"identity":[]}]})",
           R"(threads[0]: "identity" must be an object.)"},
      });
  // A name of 64 bytes between blanks passes and is kept trimmed; so is a model.
  const auto got = passes<CreateThreads>(
      "create_threads",
      call(R"({"name":"  )" + n64 +
           R"( \u2003","icon":"a-z_09","model":"\tgpt 5\n","harness":"agy"})"));
  // The limit applies after trimming: the name is sent with 2 spaces in front and a space and the
  // 3-byte U+2003 behind, 70 bytes in all, of which 64 are left. The space inside gpt 5 stays.
  EXPECT_EQ(got.threads[0].identity, (Identity{n64, "a-z_09", "gpt 5", "agy"}));
}

TEST(Check, UpdateThreads) {
  // The value of state is compared with its case, so Fixed is refused like resolved. The same
  // thread may not come twice, even when both items ask for the same state.
  expect_refusals(
      "update_threads",
      {
          {R"({"threads":[{"thread_id":"t_aaaaab"}]})",
           R"(threads[0]: the field "state" is missing. The fields are: thread_id, state, body, identity.)"},
          {R"({"threads":[{"thread_id":"t_aaaaab","state":"resolved"}]})",
           R"(threads[0]: "resolved" is not a value of "state". The only value is "fixed". Only the developer resolves a thread or opens it again.)"},
          {R"({"threads":[{"thread_id":"t_aaaaab","state":"Fixed"}]})",
           R"(threads[0]: "Fixed" is not a value of "state". The only value is "fixed". Only the developer resolves a thread or opens it again.)"},
          {R"({"threads":[{"thread_id":"t_aaaaab","state":true}]})",
           R"(threads[0]: "state" must be a string.)"},
          {R"({"threads":[{"thread_id":"c_hft6za","state":"fixed"}]})",
           R"(threads[0]: "c_hft6za" is a comment id. "thread_id" needs a thread id, such as "t_4k2mfq".)"},
          {R"({"threads":[{"thread_id":7,"state":"fixed"}]})",
           R"(threads[0]: "thread_id" must be a string.)"},
          {R"({"threads":[{"thread_id":"t_aaaaab","state":"fixed"},{"thread_id":"t_aaaaac","state":"fixed"},{"thread_id":"t_aaaaab","state":"fixed"}]})",
           "threads[2]: thread t_aaaaab is also at index 0. Give each thread one time in a call."},
          {R"({"threads":[{"thread_id":"t_aaaaab","state":"fixed","body":1}]})",
           R"(threads[0]: "body" must be a string.)"},
      });
  const auto got = passes<UpdateThreads>(
      "update_threads",
      R"({"threads":[{"thread_id":"t_aaaaab","state":"fixed","body":"done"},{"thread_id":"zz","state":"fixed"}],"identity":{"name":"A"}})");
  ASSERT_EQ(got.threads.size(), 2u);
  EXPECT_EQ(got.threads[0].thread, Ref{1});
  EXPECT_EQ(got.threads[0].body, "done");
  EXPECT_EQ(got.threads[1].thread, Ref{std::string("zz")});
  // A body that was not sent stays unset.
  EXPECT_EQ(got.threads[1].body, std::nullopt);
  EXPECT_EQ(got.threads[1].identity, (Identity{"A", {}, {}, {}}));
}

TEST(Check, CreateComments) {
  // The last row has two problems, the unknown field threads and the missing field comments; the
  // unknown one is reported, which points at the wrong name.
  expect_refusals(
      "create_comments",
      {
          {R"({"comments":[{"thread_id":"t_aaaaab"}]})",
           R"(comments[0]: the field "body" is missing. The fields are: thread_id, body, identity.)"},
          {R"({"comments":[{"thread_id":"t_aaaaab","body":5}]})",
           R"(comments[0]: "body" must be a string.)"},
          {R"({"comments":[]})",
           R"("comments" has 0 items. It must have 1 to 50 items. Send the other items in a second call.)"},
          {R"({"threads":[]})",
           R"(input: the field "threads" is not known. The fields are: comments, identity.)"},
      });
  // The same thread twice is two comments on it.
  const auto got = passes<CreateComments>(
      "create_comments",
      R"({"comments":[{"thread_id":"t_aaaaab","body":""},{"thread_id":"t_aaaaab","body":"b","identity":{"name":"C"}}]})");
  // Both items pass, the first with an empty body: the field is required, but it may be empty.
  ASSERT_EQ(got.comments.size(), 2u);
  EXPECT_EQ(got.comments[1].thread, Ref{1});
  EXPECT_EQ(got.comments[1].body, "b");
  EXPECT_EQ(got.comments[1].identity, (Identity{"C", {}, {}, {}}));
}

TEST(Check, MergeThreads) {
  // One text for each way these rows get a title wrong, the number 7 included; other fields answer
  // a wrong type with the shorter "must be a string".
  const std::string title =
      "groups[0]: \"title\" must be a string of 1 to 160 bytes, with at least 1 character that "
      "is not a space, and no control or format character.";
  const auto group = [](const std::string& rest) {
    return R"({"groups":[{"primary_id":"t_aaaaab",)" + rest + "}]}";
  };
  // A wrong count of thread_ids is reported without a place, while a bad or repeated id is
  // reported at groups[0].thread_ids[i]. A wrong type in the list is reported for the group,
  // without an index.
  expect_refusals(
      "merge_threads",
      {
          {R"({"groups":[{"primary_id":"t_aaaaab"}]})",
           R"(groups[0]: the field "thread_ids" is missing. The fields are: primary_id, thread_ids, title.)"},
          {group(R"("thread_ids":[])"),
           R"("thread_ids" has 0 items. It must have 1 to 20 items. Send the other items in a second call.)"},
          {group(R"("thread_ids":)" + many_ids(21)),
           R"("thread_ids" has 21 items. It must have 1 to 20 items. Send the other items in a second call.)"},
          {group(R"("thread_ids":["t_aaaaac",5])"),
           R"(groups[0]: "thread_ids" must be a list of strings.)"},
          {group(R"("thread_ids":["c_aaaaab"])"),
           R"(groups[0].thread_ids[0]: "c_aaaaab" is a comment id. "thread_ids" needs a thread id, such as "t_4k2mfq".)"},
          {group(R"("thread_ids":["t_aaaaac","t_aaaaac"])"),
           "groups[0].thread_ids[1]: thread t_aaaaac is also at index 0. Give each thread one "
           "time in a call."},
          {R"({"groups":[{"primary_id":"c_aaaaab","thread_ids":["t_aaaaac"]}]})",
           R"(groups[0]: "c_aaaaab" is a comment id. "primary_id" needs a thread id, such as "t_4k2mfq".)"},
          {group(R"("thread_ids":["t_aaaaac"],"title":" \t ")"), title},
          {group(R"("thread_ids":["t_aaaaac"],"title":")" + std::string(161, 't') + "\""), title},
          {group(R"("thread_ids":["t_aaaaac"],"title":"a\u2066b")"), title},
          {group(R"("thread_ids":["t_aaaaac"],"title":7)"), title},
          {R"({"groups":[{"primary_id":"t_aaaaab","thread_ids":["t_aaaaac"]},2]})",
           R"(groups[1]: "groups" must be an object.)"},
      });
  // A thread may be in two groups; a title is kept trimmed.
  const auto got = passes<MergeThreads>(
      "merge_threads",
      R"({"groups":[{"primary_id":"t_aaaaab","thread_ids":["t_aaaaac","x"],"title":"  )" +
          std::string(160, 't') +
          R"(  "},{"primary_id":"t_aaaaad","thread_ids":["t_aaaaac"]}]})");
  ASSERT_EQ(got.groups.size(), 2u);
  EXPECT_EQ(got.groups[0].primary, Ref{1});
  EXPECT_EQ(got.groups[0].threads, (std::vector<Ref>{{2}, {std::string("x")}}));
  // The title was sent with two spaces on each side, 164 bytes, so it is measured after trimming;
  // 161 bytes without blanks are refused above.
  EXPECT_EQ(got.groups[0].title, std::string(160, 't'));
  EXPECT_EQ(got.groups[1].title, std::nullopt);
}

TEST(Check, PublishThreadsTakesNoField) {
  expect_refusals("publish_threads",
                  {{R"({"x":1})", R"(input: the field "x" is not known. The fields are: .)"}});
  // The result is not needed: passes itself records a failure when the call is refused.
  passes<PublishThreads>("publish_threads", "{}");
}

TEST(Check, AttachPullRequest) {
  // The 19 bytes up to the host's slash, 494 of filler and 7 for /pull/1 make 520, which is 8 over
  // the limit of 512. The assert guards this sum, since a shorter address would no longer test the
  // limit.
  const std::string long_url = "https://github.com/" + std::string(494, 'a') + "/pull/1";
  ASSERT_EQ(long_url.size(), 520u);
  // A long address is quoted with its middle cut out: its first 19 bytes, the 3-byte ellipsis and
  // its last 18 make 40. The expected literal is split after the ellipsis because a is a hex digit
  // and would be read as part of the escape.
  expect_refusals(
      "attach_pull_request",
      {
          {R"({"folder":"/a"})",
           R"(input: the field "url" is missing. The fields are: folder, url.)"},
          {R"({"url":5})", R"(input: "url" must be a string.)"},
          {R"({"url":"http://github.com/a/b/pull/1"})",
           R"("http://github.com/a/b/pull/1" is not the URL of a pull request on github.com. Give the full ASCII URL, such as "https://github.com/acme/atlas/pull/42", with at most 512 bytes.)"},
          {R"({"url":")" + long_url + "\"}",
           "\"https://github.com/\xE2\x80\xA6" "aaaaaaaaaaa/pull/1\" is not the URL of a pull "
           "request on github.com. Give the full ASCII URL, such as "
           "\"https://github.com/acme/atlas/pull/42\", with at most 512 bytes."},
          {R"({"url":"https://github.com/a/b/pull/1","folder":3})",
           R"(input: "folder" must be a string.)"},
          // The address must name a pull request of the GitHub host, as a whole.
          {R"({"url":"https://github.com/a/b/issues/1"})",
           R"("https://github.com/a/b/issues/1" is not the URL of a pull request on github.com. Give the full ASCII URL, such as "https://github.com/acme/atlas/pull/42", with at most 512 bytes.)"},
          {R"({"url":"https://example.com/a/b/pull/1"})",
           R"("https://example.com/a/b/pull/1" is not the URL of a pull request on github.com. Give the full ASCII URL, such as "https://github.com/acme/atlas/pull/42", with at most 512 bytes.)"},
      });
  const auto got = passes<AttachPullRequest>(
      "attach_pull_request", R"({"url":"https://github.com/acme/atlas/pull/42","folder":"/w"})");
  EXPECT_EQ(got.url.owner, "acme");
  EXPECT_EQ(got.url.name, "atlas");
  EXPECT_EQ(got.url.number, 42u);
  EXPECT_EQ(got.folder, "/w");
}

TEST(Check, AttachFolder) {
  // Follows the refused path, which is shown without quotes; for an empty path the whole text
  // therefore begins with a space.
  const std::string e37 =
      " is not the absolute path of a folder that exists. Give the full path with no \".\" or "
      "\"..\" part, such as \"/Users/corvane/worktrees/api-hotfix\". Brelk does not expand \"~\".";
  std::vector<Refusal> cases;
  // A dot part is refused in the middle and at the end, but only as a whole part: /a/.b, /a/...
  // and /a/b.. pass further down. The doubled backslash leaves a JSON escape in the argument, so
  // the control character arises only when the JSON is read.
  for (const char* folder : {"/a/./b", "/a/../b", "/a/..", "/.", "/..", "relative/path", "",
                             "~/w", "/a\\u0001b", "/a\\u007fb", "/a\\u0085b"}) {
    const std::string args = fmt::format(R"({{"folder":"{}"}})", folder);
    // The expected text holds the decoded path, so it is taken from the parsed arguments; the C++
    // literal still has the escape in it.
    const auto value = parsed(args)["folder"].get<std::string>();
    cases.push_back({args, value + e37});
  }
  // 1025 bytes, one over the limit. The text shows the first 29 bytes, the 3-byte ellipsis and the
  // last 28, so 60 in all.
  const std::string over = "/" + std::string(1024, 'f');
  cases.push_back({R"({"folder":")" + over + "\"}", over.substr(0, 29) + "\xE2\x80\xA6" +
                                                         over.substr(over.size() - 28) + e37});
  cases.push_back({R"({"folder":1})", R"(input: "folder" must be a string.)"});
  cases.push_back({"{}", R"(input: the field "folder" is missing. The fields are: folder.)"});
  expect_refusals("attach_folder", cases);
  // These come back exactly as sent: a trailing or double slash is not tidied up. Nothing here
  // creates the folders, so the check goes by the form of the path. The last one has 1024 bytes,
  // the most that is taken.
  for (const std::string& folder :
       {std::string("/a/.b"), std::string("/"), std::string("/a/b/"), std::string("/a//b"),
        std::string("/a/..."), std::string("/a/b.."), "/" + std::string(1023, 'f')}) {
    EXPECT_EQ(passes<AttachFolder>("attach_folder", R"({"folder":")" + folder + "\"}").folder,
              folder);
  }
}

TEST(Check, AttachSpecClaimTasksRecordRecap) {
  expect_refusals("attach_spec", {{R"({"path":1})", R"(input: "path" must be a string.)"}});
  // A relative path passes here, unlike the folder of attach_folder.
  EXPECT_EQ(passes<AttachSpec>("attach_spec", R"({"path":"specs/a"})").path, "specs/a");

  const std::string task = R"({"plan":"p","task":"1"})";
  // The limit is 20 for tasks, not the 50 of threads and comments.
  expect_refusals(
      "claim_tasks",
      {
          {R"({"tasks":)" + many_objects(21, task) + "}",
           R"("tasks" has 21 items. It must have 1 to 20 items. Send the other items in a second call.)"},
          {R"({"tasks":["x"]})", R"(tasks[0]: "tasks" must be an object.)"},
          {R"({"tasks":[{"plan":"p"}]})",
           R"(tasks[0]: the field "task" is missing. The fields are: plan, task.)"},
          {R"({"tasks":[{"plan":"p","task":2}]})", R"(tasks[0]: "task" must be a string.)"},
      });
  // A task is named by text and not by a number: "2b" passes, while a bare 2 is refused above.
  const auto claims = passes<ClaimTasks>("claim_tasks", R"({"tasks":[{"plan":"p","task":"2b"}]})");
  EXPECT_EQ(claims.tasks, (std::vector<ClaimTaskItem>{{"p", "2b"}}));

  // Empty texts count as given: done, left and next are empty in the first row, yet about is the
  // field reported as missing.
  expect_refusals(
      "record_recap",
      {
          {R"({"done":"","left":"","next":""})",
           R"(input: the field "about" is missing. The fields are: about, spec, done, left, next.)"},
          {R"({"about":"a","spec":1,"done":"","left":"","next":""})",
           R"(input: "spec" must be a string.)"},
          {R"({"about":"a","done":"","left":[],"next":""})", R"(input: "left" must be a string.)"},
      });
  const auto recap = passes<RecordRecap>(
      "record_recap", R"({"about":"","done":"d","left":"l","next":"n","spec":"s"})");
  // The braces follow the member order about, spec, done, left, next, not the order in the JSON.
  // The empty about passes.
  EXPECT_EQ(recap, (RecordRecap{"", "s", "d", "l", "n"}));
}

TEST(Check, Lsp) {
  // Line and column count from 1, so 0 is refused, and 2.5 is refused rather than rounded.
  expect_refusals(
      "lsp",
      {
          {"{}",
           R"(input: the field "action" is missing. The fields are: action, path, line, column, query.)"},
          {R"({"action":"rename"})",
           R"(input: "rename" is not a value of "action". The values are: diagnostics, definition, references, hover, symbols.)"},
          {R"({"action":"hover","line":0})", R"(input: "line" must be a whole number from 1.)"},
          {R"({"action":"hover","line":1,"column":2.5})",
           R"(input: "column" must be a whole number from 1.)"},
          {R"({"action":"symbols","query":{}})", R"(input: "query" must be a string.)"},
      });
  const auto got =
      passes<Lsp>("lsp", R"({"action":"definition","path":"a.c","line":4,"column":2})");
  // The query was not sent and must stay unset, not become an empty text.
  EXPECT_EQ(got, (Lsp{LspAction::definition, "a.c", 4, 2, std::nullopt}));
}

}  // namespace
}  // namespace brelk::daemon::tools
