// Task hold replies in the reply form with the keys they leave out, the untagged link targets,
// and the task request bodies read from whole request objects.
#include "protocol/task.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/tests/domain_util.hpp"

namespace brelk {
namespace {

using testing::read;
using testing::refusal;
using testing::reply_text;

// These 32 hex digits serve as a terminal id and as a folder id, and both are written back as the
// same lower-case text.
constexpr std::string_view kTerminal = "ffeeddccbbaa99887766554433221100";

// Sets the fields that a reply shows even for the plainest hold. The optional ones, such as agent,
// title and marker, keep their defaults, so the tests can see their keys left out.
HoldWire bare_hold() {
  HoldWire h;
  h.id = 3;
  h.spec = "12";
  h.number = "1.2";
  h.text = "Write the form";
  h.stored_number = "1.2";
  h.stored_text = "Write the form";
  h.matched = true;
  h.how = HoldHow::claim;
  h.at = 1700;
  return h;
}

TEST(Holds, BareAndFullHolds) {
  // The reply form sorts its keys by name, so this text starts with `at` although `id` is set
  // first. No key appears for hidden or waiting, which are written only once they are true.
  EXPECT_EQ(reply_text(bare_hold()),
            R"({"at":1700,"how":"claim","id":3,"matched":true,"number":"1.2","spec":"12",)"
            R"("stored_number":"1.2","stored_text":"Write the form","text":"Write the form"})");
  HoldWire h = bare_hold();
  h.hidden = true;
  h.agent = 8;
  h.waiting = true;
  h.terminal = *TerminalId::from_str(kTerminal);
  // This replaces the claim of the bare hold, so the text also proves that `how` follows the
  // field.
  h.how = HoldHow::assign;
  h.delivery = Delivery::manual;
  h.title = "Form";
  h.marker = Marker::doing;
  EXPECT_EQ(reply_text(h),
            R"({"agent":8,"at":1700,"delivery":"manual","hidden":true,"how":"assign","id":3,)"
            R"("marker":"doing","matched":true,"number":"1.2","spec":"12","stored_number":"1.2",)"
            R"("stored_text":"Write the form","terminal":"ffeeddccbbaa99887766554433221100",)"
            R"("text":"Write the form","title":"Form","waiting":true})");
  // The same hold through record::to_text holds the same keys but starts with id and spec. A
  // change in the order of the record's fields shows here and not in the sorted reply above.
  EXPECT_EQ(record::to_text(h),
            R"({"id":3,"spec":"12","number":"1.2","text":"Write the form","stored_number":"1.2",)"
            R"("stored_text":"Write the form","matched":true,"hidden":true,"agent":8,)"
            R"("waiting":true,"terminal":"ffeeddccbbaa99887766554433221100","how":"assign",)"
            R"("at":1700,"delivery":"manual","title":"Form","marker":"doing"})");
}

TEST(Holds, EmptyListsAndOtherRecords) {
  // Empty lists stay in the reply as [], unlike unset optional fields, whose keys vanish.
  EXPECT_EQ(reply_text(Holds{1, 2, {}, {}, {}}),
            R"({"epoch":1,"holds":[],"others":[],"records":[],"rev":2})");
  Holds h{1, 2, {}, {}, {}};
  // The two records differ in the agent: nullopt drops the key from the first, and 9 writes it in
  // the second. The last two numbers are held_at 10 and done_at 20.
  h.records = {RecordWire{"12", "1", "a", std::nullopt, "Fixer", "claude", 10, 20},
               RecordWire{"12", "2", "b", 9, "Fixer", "claude", 10, 20}};
  // The project id is written as the bare number 4, not as a string or an object.
  h.others = {OtherWire{"3", "1", "c", 7, "Other", "codex", true, ProjectId{4}, "Lib"}};
  EXPECT_EQ(reply_text(h),
            R"({"epoch":1,"holds":[],"others":[{"agent":7,"harness":"codex","live":true,)"
            R"("name":"Other","number":"1","project":4,"project_name":"Lib","spec":"3",)"
            R"("text":"c"}],"records":[{"done_at":20,"harness":"claude","held_at":10,)"
            R"("name":"Fixer","number":"1","spec":"12","text":"a"},{"agent":9,"done_at":20,)"
            R"("harness":"claude","held_at":10,"name":"Fixer","number":"2","spec":"12",)"
            R"("text":"b"}],"rev":2})");
}

TEST(TaskReplies, SmallReplies) {
  // False, 0 and empty strings are written out here. A reader can count on all six keys even when
  // nothing was found, whereas a hold drops its false flags.
  EXPECT_EQ(reply_text(ReadReply{false, "1", "a", 0, "", false}),
            R"({"body":"","cut":false,"found":false,"line":0,"number":"1","text":"a"})");
  // The prompt key exists only when there is a prompt, so the form `none` stands alone.
  EXPECT_EQ(reply_text(StartReply{Form::none, std::nullopt}), R"({"form":"none"})");
  EXPECT_EQ(reply_text(StartReply{Form::argument, "do it"}),
            R"({"form":"argument","prompt":"do it"})");
  EXPECT_EQ(reply_text(HandReply{Delivery::sent}), R"({"delivery":"sent"})");
  EXPECT_EQ(reply_text(AssignReply{AssignResult::unchanged}), R"({"result":"unchanged"})");
}

TEST(LinksReply, UntaggedTargets) {
  // The four entries run through the mixes of the two optional fields: neither, reason only,
  // target only, and both.
  LinksReply links{{
      LinkEntry{"#top", std::nullopt, std::nullopt},
      LinkEntry{"../x", std::nullopt, LinkReason::no_file},
      LinkEntry{"a.md", LinkTarget{link_target::SpecFile{"12", "a.md"}}, std::nullopt},
      LinkEntry{"src/b.c",
                LinkTarget{link_target::FolderFile{*FolderId::from_str(kTerminal), "src/b.c"}},
                LinkReason::outside},
  }};
  // A target carries no tag that names its kind. The key `spec` marks one alternative and `folder`
  // the other, and both hold a `path`.
  EXPECT_EQ(reply_text(links),
            R"({"links":[{"href":"#top"},{"href":"../x","reason":"no-file"},{"href":"a.md",)"
            R"("target":{"path":"a.md","spec":"12"}},{"href":"src/b.c","reason":"outside",)"
            R"("target":{"folder":"ffeeddccbbaa99887766554433221100","path":"src/b.c"}}]})");
  EXPECT_EQ(record::to_text(links.links[2]),
            R"({"href":"a.md","target":{"spec":"12","path":"a.md"}})");
  // Reading the text back must pick the right alternative from the keys alone, so this fails if a
  // folder file is taken for a spec file or the reverse.
  EXPECT_EQ(read<LinksReply>(reply_text(links)), links);
  EXPECT_EQ(reply_text(LinksReply{}), R"({"links":[]})");
}

// ---- request bodies -------------------------------------------------------------------------

const std::string kTask = R"("project":5,"spec":"12","number":"1.2","text":"Write")";

// Wraps the keys in a whole request, so each body is read with `req` and `id` beside its own
// fields and must pass over them. The doubled braces are how fmt writes literal ones. `keys` must
// not be empty, because the comma before it would then end the object.
std::string request(std::string_view req, std::string_view keys) {
  return fmt::format(R"({{"req":"{}","id":7,{}}})", req, keys);
}

TEST(TaskBodies, Read) {
  // Project ids are signed, so a negative one is read like any other.
  EXPECT_EQ(read<TaskHolds>(request("task.holds", R"("project":-2)")).project, ProjectId{-2});
  // The unknown key holds a nested object, which must be skipped as a whole.
  EXPECT_EQ(read<TaskRead>(request("task.read", kTask + R"(,"extra":{"a":1})")),
            (TaskRead{ProjectId{5}, "12", "1.2", "Write"}));
  EXPECT_EQ(read<TaskLinks>(request("task.links", R"("project":5,"spec":"1","hrefs":["a","b"])")).hrefs,
            (std::vector<std::string>{"a", "b"}));

  // Holds the required keys of a start request. The subtree is the only optional part, so the
  // lines below add it in its different forms.
  const std::string start = kTask + R"(,"harness":"claude","terminal":"ffeeddccbbaa99887766554433221100")";
  // A missing subtree and an empty one read the same, but null is refused, as the refusals below
  // show.
  EXPECT_TRUE(read<TaskStart>(request("task.start", start)).subtree.empty());
  EXPECT_TRUE(read<TaskStart>(request("task.start", start + R"(,"subtree":[])")).subtree.empty());
  EXPECT_EQ(read<TaskStart>(request("task.start", start + R"(,"subtree":[{"number":"1.3","text":"b"}])"))
                .subtree,
            (std::vector<TaskIdentity>{{"1.3", "b"}}));

  // For the agent, a missing key and null both mean that there is none.
  EXPECT_FALSE(read<TaskClear>(request("task.clear", kTask)).agent);
  EXPECT_FALSE(read<TaskClear>(request("task.clear", kTask + R"(,"agent":null)")).agent);
  // This is 2^64 - 1, the largest u64. It would be lost if the number passed through a signed
  // integer or a double.
  EXPECT_EQ(read<TaskClear>(request("task.clear", kTask + R"(,"agent":18446744073709551615)")).agent,
            18446744073709551615u);
  EXPECT_EQ(read<TaskHand>(request("task.hand", kTask + R"(,"agent":4)")).agent, 4u);
  EXPECT_EQ(read<TaskAssign>(request("task.assign", kTask + R"(,"agent":4)")).agent, 4u);
}

TEST(TaskBodies, Refusals) {
  // The terminal is left out on purpose: the first row is refused for that, and the later start
  // rows add their own, so that each one fails for a single reason.
  const std::string start = kTask + R"(,"harness":"claude")";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {refusal<TaskStart>(request("task.start", start)), "missing field `terminal`"},
      {refusal<TaskStart>(request("task.start", start + R"(,"terminal":"xyz")")),
       "not a terminal id: \"xyz\""},
      {refusal<TaskStart>(request("task.start", start + R"(,"terminal":"ffeeddccbbaa99887766554433221100","subtree":[{"number":"1"}])")),
       "missing field `text`"},
      {refusal<TaskStart>(request("task.start", start + R"(,"terminal":"ffeeddccbbaa99887766554433221100","subtree":null)")),
       "invalid type: null, expected a sequence"},
      {refusal<TaskHand>(request("task.hand", kTask)), "missing field `agent`"},
      {refusal<TaskAssign>(request("task.assign", kTask + R"(,"agent":-1)")),
       "invalid value: integer `-1`, expected u64"},
      {refusal<TaskClear>(request("task.clear", kTask + R"(,"agent":"4")")),
       "invalid type: string \"4\", expected u64"},
      {refusal<TaskRead>(request("task.read", R"("project":5,"spec":"12","number":1,"text":"a")")),
       "invalid type: integer `1`, expected a string"},
      {refusal<TaskHolds>(request("task.holds", R"("project":1.5)")),
       "invalid type: floating point `1.5`, expected i64"},
      {refusal<TaskLinks>(request("task.links", R"("project":5,"spec":"1","hrefs":"a")")),
       "invalid type: string \"a\", expected a sequence"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // kTask already holds spec 12, so the key comes twice. The reader must refuse it rather than let
  // one of the two values win silently.
  auto twice = record::from_text<TaskRead>(request("task.read", kTask + R"(,"spec":"13")"));
  ASSERT_FALSE(twice);
  // Only a part of the message is compared, so the words around it may change freely.
  EXPECT_NE(twice.error().message.find("duplicate field `spec`"), std::string::npos);
}

TEST(TaskBodies, WindowForm) {
  // The last argument is an empty subtree, and its key is left out of the text. This differs from
  // the lists in replies, which are written as [].
  TaskStart s{ProjectId{5}, "12", "1.2", "Write", "claude", *TerminalId::from_str(kTerminal), {}};
  EXPECT_EQ(record::to_text(s),
            R"({"project":5,"spec":"12","number":"1.2","text":"Write","harness":"claude",)"
            R"("terminal":"ffeeddccbbaa99887766554433221100"})");
  // Without an agent the text is exactly the four shared keys, so it can be compared with kTask in
  // braces.
  EXPECT_EQ(record::to_text(TaskClear{ProjectId{5}, "12", "1.2", "Write", std::nullopt}),
            "{" + kTask + "}");
}

}  // namespace
}  // namespace brelk
