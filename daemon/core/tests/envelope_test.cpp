// The request envelope, and the too-large rule of replies and events.
#include <gtest/gtest.h>

#include "daemon/core/envelope.hpp"

namespace brelk::daemon {
namespace {

// A request is named by its text or by its index in the list of names. With 112 names, index 0
// gives layout.get, 111 the last one, and 112 is refused.
TEST(Envelope, DecodesIdAndName) {
  struct Case {
    std::string body;
    std::optional<std::string> name;  // none: refused
    std::string message;
  } cases[] = {
      {R"({"id":5,"req":"layout.get","extra":1})", "layout.get", ""},
      {R"({"id":5,"req":0})", "layout.get", ""},
      {R"({"id":5,"req":111})", "lsp.diagnostics", ""},
      {R"({"id":5,"req":112})", std::nullopt, "variant index 0 <= i < 112"},
      {R"({"req":"layout.get"})", std::nullopt, "missing field `id`"},
      {R"({"id":-1,"req":"layout.get"})", std::nullopt, "invalid type"},
      {R"({"id":5,"req":"Layout.get"})", std::nullopt, "unknown variant `Layout.get`"},
      {R"({"id":5})", std::nullopt, "missing field `req`"},
  };
  for (const auto& c : cases) {
    auto got = decode_request(*json::parse(c.body));
    if (c.name) {
      ASSERT_TRUE(got) << c.body;
      EXPECT_EQ(got->name, *c.name);
      EXPECT_EQ(got->id, 5u);
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_NE(got.error().message.find(c.message), std::string::npos) << got.error().message;
    }
  }
  EXPECT_EQ(request_names().size(), 112u);
}

TEST(Envelope, RepliesAndTheTooLargeRule) {
  // The keys go out sorted, whatever order they were given in: b was put in first and a is written
  // first.
  EXPECT_EQ(reply_ok(9, json::Value{{"b", 1}, {"a", 2}}).body, R"({"ok":{"a":2,"b":1},"re":9})");
  EXPECT_EQ(reply_err(3, "m", "not-found").body, R"({"code":"not-found","err":"m","re":3})");
  EXPECT_EQ(reply_err(3, "m").body, R"({"err":"m","re":3})");
  // {"ok":"<text>","re":4} passes 16 MiB by one byte.
  std::string text(kMaxBody - 16 + 1, 'x');
  // The text's wrapping takes 16 bytes, 7 before it and 9 after, which is where the 16 comes from.
  // The error keeps the id, so the asker still gets a reply to its request.
  EXPECT_EQ(reply_ok(4, text).body, R"({"code":"too-large","err":"the reply is too large","re":4})");
  std::string fits(kMaxBody - 16, 'x');
  EXPECT_EQ(reply_ok(4, fits).body.size(), kMaxBody);
  // An event has no asker to send an error to, so one byte over the limit gives no frame, while
  // exactly kMaxBody passes.
  EXPECT_FALSE(event_frame(std::string(kMaxBody + 1, ' ')));
  EXPECT_TRUE(event_frame(std::string(kMaxBody, ' ')));
}

}  // namespace
}  // namespace brelk::daemon
