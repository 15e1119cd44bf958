// The spec, task and steering request families read through the control request table: bodies
// beside "req" and "id", refusals that make the whole request unreadable, and the answer the
// connection gives for them.
#include "protocol/domain_requests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/pull.hpp"
#include "protocol/spec_requests.hpp"
#include "protocol/task.hpp"

namespace brelk::control {
namespace {

// Reads request texts through a table that the plug calls fill, and checks the outcome at two
// levels: Request::from_body gives a typed body or an error message, and take turns the same
// failure into a reply. Each test calls table() for itself, so plugged state does not pass between
// tests. A family has to be plugged before its bodies can be read, and plugging it into a fresh
// table has to succeed.
Table table() {
  Table t;
  EXPECT_TRUE(plug_spec(t));
  EXPECT_TRUE(plug_task(t));
  EXPECT_TRUE(plug_steer(t));
  return t;
}

TEST(DomainRequests, EveryNameOfTheFamiliesIsPlugged) {
  const Table t = table();
  // The loop walks the enumerators by number, so it relies on the spec and task names standing
  // together from SpecsList to TaskClear.
  for (std::size_t k = static_cast<std::size_t>(Name::SpecsList);
       k <= static_cast<std::size_t>(Name::TaskClear); ++k) {
    EXPECT_TRUE(t.plugged(static_cast<Name>(k))) << name_text(static_cast<Name>(k));
  }
  for (Name n : {Name::WindowFocus, Name::PullAttach, Name::PullDetach}) EXPECT_TRUE(t.plugged(n));
  // A second table, because t is const. Its families are already plugged, so plugging one again
  // must report failure.
  Table again = table();
  EXPECT_FALSE(plug_spec(again));
}

TEST(DomainRequests, BodiesReadBesideTheEnvelope) {
  const Table t = table();
  // The unknown key "x" is passed over here, while window.focus below refuses the same key.
  auto rows = Request::from_body(R"({"req":"spec.rows","id":3,"project":5,"spec":"7","x":1})", t);
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(rows->id, 3u);
  ASSERT_NE(rows->req.get<SpecRef>(), nullptr);
  EXPECT_EQ(rows->req.get<SpecRef>()->spec, "7");

  // spec.pin shares the body type SpecRef with spec.rows, so only the name tells the two requests
  // apart.
  auto pin = Request::from_body(R"({"req":"spec.pin","id":4,"project":5,"spec":"7"})", t);
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->req.name, Name::SpecPin);
  EXPECT_NE(pin->req.get<SpecRef>(), nullptr);

  auto cli = Request::from_body(R"({"req":"specs.cli","id":5})", t);
  ASSERT_TRUE(cli);
  EXPECT_NE(cli->req.get<SpecsCli>(), nullptr);

  auto assign = Request::from_body(
      R"({"req":"task.assign","id":6,"project":5,"spec":"1","number":"2","text":"t","agent":9})", t);
  ASSERT_TRUE(assign);
  EXPECT_EQ(assign->req.get<TaskAssign>()->agent, 9u);

  // These bodies refuse unknown keys, so "req" and "id" must be taken out first, wherever they
  // stand in the object.
  for (std::string body : {R"({"req":"window.focus","id":7,"on":true})",
                           R"({"id":8,"req":"pull.attach","pull":"31"})",
                           R"({"req":"pull.detach","pull":"31","id":9})"}) {
    auto r = Request::from_body(body, t);
    EXPECT_TRUE(r) << body << ": " << (r ? "" : r.error().message);
  }
  EXPECT_TRUE(Request::from_body(R"({"req":"window.focus","id":7,"on":true})", t)
                  ->req.get<pulls::WindowFocus>()
                  ->on);
}

TEST(DomainRequests, RefusedBodiesMakeTheRequestUnreadable) {
  const Table t = table();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"req":"spec.rows","id":3,"project":5})", "missing field `spec`"},
      {R"({"req":"task.hand","id":3,"project":5,"spec":"1","number":"2","text":"t"})",
       "missing field `agent`"},
      {R"({"req":"task.read","id":3,"project":5,"spec":"1","number":2,"text":"t"})",
       "invalid type: integer `2`, expected a string"},
      {R"({"req":"window.focus","id":3,"on":true,"x":1})", "unknown field `x`, expected `on`"},
      {R"({"req":"pull.detach","id":3,"pull":"31","project":5})",
       "unknown field `project`, expected `pull`"},
      {R"({"req":"pull.attach","id":3,"pull":31})", "invalid type: integer `31`, expected a string"},
  };
  // Every body carries id 3, which the reply repeats as "re"; a new row needs the same id. The
  // reply text is the same for all refusals, and the detailed message stays in the error.
  for (const auto& [body, message] : cases) {
    auto r = Request::from_body(body, t);
    ASSERT_FALSE(r) << body;
    EXPECT_NE(r.error().message.find(message), std::string::npos)
        << body << ": " << r.error().message;
    const Intake in = take(body, t);
    EXPECT_FALSE(in.request);
    ASSERT_TRUE(in.reply) << body;
    EXPECT_EQ(in.reply->to_text(), R"({"err":"the daemon does not know this request","re":3})");
  }
}

}  // namespace
}  // namespace brelk::control
