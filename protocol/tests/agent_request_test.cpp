// The agent request on agent.sock and the tool answer, both ways.
#include "protocol/agent_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brelk {
namespace {

TEST(ToolAnswer, Bytes) {
  EXPECT_EQ(ToolAnswer::result("done", false).to_body(),
            R"({"ok":{"content":[{"text":"done","type":"text"}],"isError":false}})");
  EXPECT_EQ(ToolAnswer::result("", true).to_body(),
            R"({"ok":{"content":[{"text":"","type":"text"}],"isError":true}})");
  EXPECT_EQ(ToolAnswer::failure("Brelk is closing").to_body(), R"({"err":"Brelk is closing"})");
  EXPECT_EQ(ToolAnswer::failure("a\"\n\xff").to_body(), "{\"err\":\"a\\\"\\n\xEF\xBF\xBD\"}");
}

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
    std::optional<ToolAnswer> want;
    std::string message;
  };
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
      EXPECT_EQ(got.error(), (Failure{"invalid-data", c.message})) << c.body;
    }
  }
  const auto bad = ToolAnswer::from_body("{\"err\":");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, "invalid-data");
  EXPECT_FALSE(ToolAnswer::from_body(R"({"err":"x"} x)").has_value());
}

}  // namespace
}  // namespace brelk
