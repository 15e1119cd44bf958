/*
 * Checks the requests and replies of the agent family as JSON text. Bodies go in through a shared
 * helper that is given this family's readers, and come out as a typed request or as a failure
 * message. Further tests look at the values and defaults in the typed requests, and at the text of
 * the replies. The last part reads an action back, as the receiving side does.
 */
#include "protocol/control_agent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/tests/control_util.hpp"

namespace {

using namespace brelk;
using namespace brelk::control;

Result<Request> read(const std::string& body) { return test::read_with(plug_agent, body); }

struct Case {
  std::string body;
  std::string failure;  // empty: it reads
};

// The rows pair a body that reads with near misses. 18446744073709551615 is 2^64-1, the largest
// u64, and reads; -1 is an integer out of range and gives "invalid value", while 3.0 and "3" have
// the wrong type. Leaving out "confirmed" or "deliver" is fine, but a null in either is refused.
// Unknown keys such as "extra" are ignored.
TEST(ControlAgent, Bodies) {
  const Case cases[] = {
      {R"({"id":1,"req":"agent.list","project":4})", ""},
      {R"({"id":1,"req":"agent.list"})", "missing field `project`"},
      {R"({"id":1,"req":"agent.list","project":"4"})", "invalid type"},
      {R"({"id":1,"req":"agent.rename","agent":3,"name":" x "})", ""},
      {R"({"id":1,"req":"agent.rename","agent":3})", "missing field `name`"},
      {R"({"id":1,"req":"agent.rename","agent":3,"name":null})", "invalid type"},
      {R"({"id":1,"req":"agent.resume","agent":18446744073709551615})", ""},
      {R"({"id":1,"req":"agent.resume","agent":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":1,"req":"agent.resume"})", "missing field `agent`"},
      {R"({"id":1,"req":"conversation.open","agent":3,"confirmed":true,"deliver":true})", ""},
      {R"({"id":1,"req":"conversation.open","agent":3,"deliver":null})", "invalid type: null"},
      {R"({"id":1,"req":"conversation.open","agent":3,"confirmed":null})", "invalid type: null"},
      {R"({"id":1,"req":"agent.fork","agent":3})", ""},
      {R"({"id":1,"req":"agent.conversation","agent":3})", ""},
      {R"({"id":1,"req":"agent.archive","agent":3,"extra":[1]})", ""},
      {R"({"id":1,"req":"agent.unarchive","agent":"3"})", "invalid type"},
      {R"({"id":1,"req":"agent.delete","agent":3.0})", "invalid type"},
      {R"({"id":1,"req":"agent.publish","agent":3})", ""},
  };
  test::expect_bodies(read, cases);
}

TEST(ControlAgent, ValuesAndDefaults) {
  const auto open = read(R"({"id":1,"req":"conversation.open","agent":9})");
  ASSERT_TRUE(open.has_value());
  const auto* o = open->req.get<req::ConversationOpen>();
  ASSERT_NE(o, nullptr);
  // Both flags were left out of the body and read as false.
  EXPECT_EQ(o->agent, 9u);
  EXPECT_FALSE(o->confirmed);
  EXPECT_FALSE(o->deliver);

  const auto big = read(R"({"id":1,"req":"agent.delete","agent":18446744073709551615})");
  // 2^64-1 fits neither a signed 64-bit integer nor, exactly, a double. Equality here shows that
  // the id stays unsigned all the way from the text.
  ASSERT_NE(big->req.get<req::AgentDelete>(), nullptr);
  EXPECT_EQ(big->req.get<req::AgentDelete>()->agent, 18446744073709551615ull);
  // Asking for a type the request does not hold gives a null pointer, so callers can use get as a
  // test.
  EXPECT_EQ(big->req.get<req::AgentArchive>(), nullptr);

  const auto rename = read(R"({"id":1,"req":"agent.rename","agent":2,"name":"  a b  "})");
  EXPECT_EQ(rename->req.get<req::AgentRename>()->name, "  a b  ");  // the daemon trims
}

TEST(ControlAgent, ReplyValues) {
  const auto t = *TerminalId::from_str("000102030405060708090a0b0c0d0e0f");
  const std::string tt = t.text();
  EXPECT_EQ(json::dump(record::to_value(ConversationAction{Focus{t}})),
            R"({"action":"focus","terminal":")" + tt + "\"}");
  EXPECT_EQ(json::dump(record::to_value(ConversationAction{Confirm{}})), R"({"action":"confirm"})");
  EXPECT_EQ(json::dump(record::to_value(ConversationAction{Delivered{}})),
            R"({"action":"delivered"})");
  EXPECT_EQ(json::dump(record::to_value(ConversationAction{Resumed{t}})),
            R"({"action":"resume","terminal":")" + tt + "\"}");
  EXPECT_EQ(json::dump(record::to_value(ForkReply{t})), R"({"terminal":")" + tt + "\"}");
  // A count of zero is still written, and so is the empty agent list below; neither is treated as
  // an absent key.
  EXPECT_EQ(json::dump(record::to_value(PublishReply{0})), R"({"published":0})");
  EXPECT_EQ(json::dump(record::to_value(ConversationReply{"c-1"})), R"({"conversation":"c-1"})");
  EXPECT_EQ(json::dump(record::to_value(AgentsReply{})), R"({"agents":[]})");

  // The window reads the action forms back.
  const auto back = record::from_value<ConversationAction>(
      json::Value::parse(R"({"terminal":")" + tt + R"(","action":"resume"})"));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  // Focus and Resumed both carry just a terminal, so only the "action" word tells them apart.
  // Index 3 is Resumed, and the body puts "action" last to show that the tag need not come first.
  ASSERT_EQ(back->value.index(), 3u);
  EXPECT_EQ(std::get<Resumed>(back->value).terminal, t);
}

}  // namespace
