/*
 * Covers the window's stored records: reading the requests that write them, the checks a write
 * must pass, and the answer that carries the bodies back. Reading looks only at the shape of a
 * request. check_record_write then judges name, drop and size in that order, with a callback that
 * tells which projects exist. The last test sends LayoutBodies through a JSON value and back.
 */
#include "protocol/control_layout.hpp"

#include "protocol/text.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "protocol/tests/control_util.hpp"

namespace {

using namespace brelk;
using namespace brelk::control;

Result<Request> read(const std::string& body) { return test::read_with(plug_layout, body); }

// An extra key is ignored whatever its type, as with `name` in layout.get. The record's `body`
// must be a string holding JSON text, so a bare object is refused.
TEST(ControlLayout, Bodies) {
  const std::vector<test::BodyCase> cases = {
      {R"({"id":1,"req":"layout.get","name":3})", ""},
      {R"({"id":1,"req":"record.write","name":"view","body":"{}"})", ""},
      {R"({"id":1,"req":"record.write","name":"view","body":"{}","drop":null})", ""},
      {R"({"id":1,"req":"record.write","name":"view"})", "missing field `body`"},
      {R"({"id":1,"req":"record.write","body":"{}"})", "missing field `name`"},
      {R"({"id":1,"req":"record.write","name":"view","body":{}})", "invalid type"},
      {R"({"id":1,"req":"record.write","name":"view","body":"{}","drop":4})", "invalid type"},
      {R"({"id":1,"req":"notice.close","notice":"store-corrupt"})", ""},
      {R"({"id":1,"req":"notice.close"})", "missing field `notice`"},
  };
  test::expect_bodies(read, cases);
  const auto no_drop = read(R"({"id":1,"req":"record.write","name":"v","body":"1","drop":null})");
  // A null `drop` reads as no drop at all, not as an empty name.
  EXPECT_EQ(no_drop->req.get<req::RecordWrite>()->drop, std::nullopt);
}

// Runs the check with projects 7 and 8 as the known ones. The lambda holds `known` by reference,
// which is enough because it is used only during this call.
std::optional<ReplyError> check(std::string name, std::string body = "{}",
                                std::optional<std::string> drop = std::nullopt) {
  const std::set<std::int64_t> known = {7, 8};
  return check_record_write(req::RecordWrite{std::move(name), std::move(body), std::move(drop)},
                            [&](ProjectId p) { return known.contains(p.value); });
}

// A name is either one of the fixed words or a kind, a colon and a known project number. The
// number has a single spelling: "panes:7" passes while "panes:07" fails, although project 7
// exists. "panes:9" fails only because the lookup does not know 9.
TEST(ControlLayout, RecordWriteChecksInOrder) {
  for (const auto* ok : {"layout", "open_items", "window", "appearance", "view", "settings",
                         "keymaps", "walkthrough", "panes:7", "stage:7", "stack:8", "tasks:7",
                         "recent-items:8"}) {
    EXPECT_EQ(check(ok), std::nullopt) << ok;
  }
  // Store records the window does not own, unknown projects and malformed numbers.
  for (const auto* no : {"install", "recent", "specs_stores", "terminal:000102030405060708090a0b0c0d0e0f",
                         "dismissed-offers:7", "agents-hidden:7", "snooze:7", "panes:9", "panes:07",
                         "panes:-7", "panes:", "panes:7:3", "Layout", "", "layout "}) {
    const auto e = check(no);
    // Stops the test before the message of an empty optional is read.
    ASSERT_TRUE(e.has_value()) << no;
    EXPECT_EQ(e->message, "the daemon has no record " + text::quoted(no));
    EXPECT_EQ(e->code, std::nullopt);
  }
  // A quote inside the name comes out escaped in the message.
  EXPECT_EQ(check("terminal:x\"y")->message, R"(the daemon has no record "terminal:x\"y")");

  // Writing a stage may drop the stack of the same project.
  EXPECT_EQ(check("stage:7", "{}", "stack:7"), std::nullopt);
  // Each pair breaks that rule in one way or another: a different project, a kind other than
  // stack, a write that is not a stage, or a number with a leading zero.
  for (const auto& [name, drop] : std::initializer_list<std::pair<const char*, const char*>>{
           {"stage:7", "stack:8"}, {"stage:7", "panes:7"}, {"panes:7", "stack:7"},
           {"view", "stack:7"}, {"stage:7", "stack:07"}, {"stage:7", "stage:7"}}) {
    const auto e = check(name, "{}", drop);
    ASSERT_TRUE(e.has_value()) << name << " " << drop;
    EXPECT_EQ(e->message, "the daemon does not drop " + text::quoted(drop) + " with this write");
  }

  // The limit includes 65536 bytes, and one more is too large. The body is nothing but blanks, so
  // this check does not ask for valid JSON.
  EXPECT_EQ(check("settings", std::string(65'536, ' ')), std::nullopt);
  const auto big = check("settings", std::string(65'537, ' '));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->message, "the body is longer than 65536 bytes");
  EXPECT_EQ(big->code, ErrorCode::too_large);
  // The name is judged before the size, the drop before the size.
  EXPECT_EQ(check("install", std::string(70'000, ' '))->code, std::nullopt);
  // Here both the drop and the size are wrong. An empty code shows the drop was reported, since
  // the size failure carries too_large.
  EXPECT_EQ(check("stage:7", std::string(70'000, ' '), "x")->code, std::nullopt);
  // Without a project lookup no per-project name is known.
  EXPECT_TRUE(check_record_write(req::RecordWrite{"panes:7", "{}", std::nullopt}, {}).has_value());
}

// Whether a notice can be closed depends on its name; a refusal carries a message but no code.
TEST(ControlLayout, NoticeClose) {
  EXPECT_EQ(check_notice_close({"store-corrupt"}), std::nullopt);
  const auto e = check_notice_close({"disk-full"});
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->message, "the notice \"disk-full\" has no \u2715");
  EXPECT_EQ(e->code, std::nullopt);
}

TEST(ControlLayout, BodiesWithNullAndLeftOutKeys) {
  // Empty bodies still write eight keys: seven are null and `harnesses` is an empty list. The
  // other optional fields are left out altogether.
  EXPECT_EQ(json::dump(record::to_value(LayoutBodies{})),
            R"({"appearance":null,"harnesses":[],"layout":null,"open_items":null,"panes":null,)"
            R"("stacks":null,"view":null,"window":null})");
  LayoutBodies all;
  all.harnesses = {HarnessRow{"claude", "Claude Code", "Claude Code", "<svg/>"}};
  all.layout = "{}";
  all.panes = std::map<std::string, std::string>{{"7", "[1]"}, {"10", "[2]"}};
  all.stages = std::map<std::string, std::string>{{"7", "{}"}};
  all.recents = std::map<std::string, std::string>{{"7", "[]"}};
  all.settings = "{\"a\":1}";
  all.keymaps = "{}";
  all.recent = "[]";
  all.walkthrough = "{}";
  const auto v = record::to_value(all);
  // The eight keys that are always written plus the six optional ones set above: stages, recents,
  // settings, keymaps, recent and walkthrough.
  EXPECT_EQ(v.size(), 14u);
  // Project numbers are string keys here, so they sort as text and "10" comes before "7".
  EXPECT_EQ(json::dump(v["panes"]), R"({"10":"[2]","7":"[1]"})");
  // A body stays a string of JSON text inside the answer; it is not unfolded into an object.
  EXPECT_EQ(v["settings"], "{\"a\":1}");
  EXPECT_EQ(v["harnesses"][0]["short_name"], "Claude Code");
  // The window reads it back.
  const auto back = record::from_value<LayoutBodies>(v);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->stages, all.stages);
  // The view was written as null and comes back as an empty optional.
  EXPECT_EQ(back->view, std::nullopt);
}

}  // namespace
