// Hook intake's refusals and the table of transport values.
#include <gtest/gtest.h>

#include "daemon/core/intake.hpp"

namespace brelk::daemon {
namespace {

TEST(Intake, AFrameForAnUnknownHarnessIsDropped) {
  HookFrame frame;
  frame.harness = "nobody";
  frame.input = json::Value::object();
  EXPECT_FALSE(intake::map_frame(frame).has_value());
}

TEST(Contexts, AbsorbGetForget) {
  Contexts::clear();
  Contexts::absorb("claude", "c1", {});
  EXPECT_FALSE(Contexts::get("claude", "c1"));  // an empty map creates no entry

  Contexts::absorb("claude", "c1", {{"a", "1"}, {"b", "2"}});
  Contexts::absorb("claude", "c1", {{"b", "3"}, {"c", "4"}});
  auto got = Contexts::get("claude", "c1");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (Contexts::Values{{"a", "1"}, {"b", "3"}, {"c", "4"}}));
  (*got)["a"] = "changed";
  EXPECT_EQ(Contexts::get("claude", "c1")->at("a"), "1");  // a copy came back

  EXPECT_FALSE(Contexts::get("codex", "c1"));
  EXPECT_FALSE(Contexts::get("claude", "C1"));
  Contexts::forget("claude", "c1");
  EXPECT_FALSE(Contexts::get("claude", "c1"));
}

}  // namespace
}  // namespace brelk::daemon
