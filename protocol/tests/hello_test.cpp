/*
 * Build ids are made from text, and hello and refusal messages are turned into JSON bodies and
 * read back. A hello carries a build id, written either as the string "dev" or as an object with
 * commit and time. Writing is held to exact text, while reading accepts reordered and additional
 * keys but is strict about types and number ranges.
 */
#include "protocol/hello.hpp"

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/build.hpp"

namespace brelk {
namespace {

TEST(BuildId, FromParts) {
  using O = std::optional<std::string_view>;
  struct Case {
    O commit;
    O time;
    BuildId want;
  };
  // Surrounding spaces are trimmed and a single leading plus is accepted. 18446744073709551615 is
  // the largest 64-bit value, and one more gives the dev id instead of wrapping. A missing commit
  // only becomes "unknown", whereas a missing or malformed time turns the whole id into dev, even
  // with a good commit.
  const std::vector<Case> cases = {
      {" abc ", " 1796037602 ", BuildId::of("abc", 1796037602)},
      {"abc", "+5", BuildId::of("abc", 5)},
      {"abc", "18446744073709551615", BuildId::of("abc", 18446744073709551615ULL)},
      {std::nullopt, "7", BuildId::of("unknown", 7)},
      {"abc", "-5", BuildId::dev()},
      {"abc", "5.0", BuildId::dev()},
      {"abc", "", BuildId::dev()},
      {"abc", "  ", BuildId::dev()},
      {"abc", "+", BuildId::dev()},
      {"abc", "-", BuildId::dev()},
      {"abc", "++5", BuildId::dev()},
      {"abc", "18446744073709551616", BuildId::dev()},
      {"abc", std::nullopt, BuildId::dev()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildId::from_parts(c.commit, c.time), c.want)
        << (c.time ? std::string(*c.time) : "no time");
  }
}

TEST(BuildId, Text) {
  EXPECT_EQ(BuildId::dev().text(), "dev");
  EXPECT_EQ(BuildId::of("abc", 7).text(), "abc 7");
}

TEST(BuildId, CurrentFollowsTheBuild) {
  const BuildId current = BuildId::current();
  // The outcome depends on how the binary was built, so either branch may run. An empty time text
  // means a dev build.
  if (build::time_text().empty()) {
    EXPECT_TRUE(current.is_dev());
  } else {
    ASSERT_FALSE(current.is_dev());
    EXPECT_EQ(current.release->commit, build::commit_text());
    // This compares printed digits with the original text, so the build has to supply the time as
    // plain decimal without sign, padding or spaces.
    EXPECT_EQ(std::to_string(current.release->time), build::time_text());
  }
}

TEST(Hello, BodiesInDeclaredOrder) {
  const Hello release{1, BuildId::of("d4ec7dea8939", 1796037602), 4242};
  const Frame frame = release.to_frame();
  EXPECT_EQ(frame.kind, Kind::Hello);
  EXPECT_EQ(frame.body,
            R"({"protocol":1,"build":{"commit":"d4ec7dea8939","time":1796037602},"pid":4242})");
  // The key order is part of the expected text, so reordering the written fields breaks this test
  // even though reading accepts them in another order.
  EXPECT_EQ((Hello{1, BuildId::dev(), 4242}.to_frame().body),
            R"({"protocol":1,"build":"dev","pid":4242})");
  EXPECT_EQ(Hello::from_body(frame.body).value(), release);
}

TEST(Hello, CurrentIsThisProcess) {
  const Hello hello = Hello::current();
  EXPECT_EQ(hello.protocol, 1u);
  EXPECT_EQ(hello.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(hello.build, BuildId::current());
  EXPECT_EQ(Hello::agent(), hello);
  EXPECT_EQ(Hello::from_body(hello.to_frame().body).value(), hello);
}

TEST(Hello, Reading) {
  struct Case {
    std::string body;
    std::optional<Hello> want;  // none: fails with `message`
    std::string message;
  };
  const std::string none;
  // Versions 2 and 0 are read without complaint, so judging the version is left to the caller.
  // Numbers must be integers from 0 to 4294967295: 1.0, -1, "1" and 4294967296 all fail. The
  // checks run in the order protocol, build, pid, which is why {"build":"dev"} is reported for its
  // protocol although its pid is missing too.
  const std::vector<Case> cases = {
      {R"({"protocol":2,"build":"dev","pid":1})", Hello{2, BuildId::dev(), 1}, none},
      {R"({"pid":4294967295,"x":[1],"build":{"commit":"x","time":0,"y":1},"protocol":0})",
       Hello{0, BuildId::of("x", 0), 4294967295u}, none},
      {R"({"protocol":1.0,"build":"dev","pid":1})", std::nullopt,
       "a hello has no protocol version"},
      {R"({"protocol":-1,"build":"dev","pid":1})", std::nullopt,
       "a hello has no protocol version"},
      {R"({"protocol":4294967296,"build":"dev","pid":1})", std::nullopt,
       "a hello has no protocol version"},
      {R"({"protocol":"1","build":"dev","pid":1})", std::nullopt,
       "a hello has no protocol version"},
      {R"({"build":"dev"})", std::nullopt, "a hello has no protocol version"},
      {R"([1])", std::nullopt, "a hello has no protocol version"},
      {R"({"protocol":1,"build":"Dev","pid":1})", std::nullopt, "a hello has no build id"},
      {R"({"protocol":1,"pid":1})", std::nullopt, "a hello has no build id"},
      {R"({"protocol":1,"build":{"commit":3,"time":1},"pid":1})", std::nullopt,
       "a hello has no build id"},
      {R"({"protocol":1,"build":{"commit":"c","time":-1},"pid":1})", std::nullopt,
       "a hello has no build id"},
      {R"({"protocol":1,"build":{"commit":"c"},"pid":1})", std::nullopt,
       "a hello has no build id"},
      {R"({"protocol":1,"build":"dev","pid":4294967296})", std::nullopt,
       "a hello has no process id"},
      {R"({"protocol":1,"build":"dev"})", std::nullopt, "a hello has no process id"},
  };
  for (const auto& c : cases) {
    auto hello = Hello::from_body(c.body);
    if (c.want) {
      ASSERT_TRUE(hello.has_value()) << c.body << ": " << hello.error().message;
      EXPECT_EQ(*hello, *c.want) << c.body;
    } else {
      ASSERT_FALSE(hello.has_value()) << c.body;
      EXPECT_EQ(hello.error(), (Failure{"invalid-data", c.message})) << c.body;
    }
  }
  auto syntax = Hello::from_body("{\"protocol\":");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_EQ(syntax.error().kind, "invalid-data");
  // Only the position is looked for, so the rest of the parser's wording may change freely.
  EXPECT_NE(syntax.error().message.find("line 1"), std::string::npos) << syntax.error().message;
}

TEST(HelloRefusal, BodyAndReading) {
  const hello::Refusal refusal{"/opt/brelk \"x\"/bin/brelk-daemon"};
  const Frame frame = refusal.to_frame();
  EXPECT_EQ(frame.kind, Kind::Refusal);
  EXPECT_EQ(frame.body, R"({"daemon":"/opt/brelk \"x\"/bin/brelk-daemon"})");
  EXPECT_EQ(hello::Refusal::from_body(frame.body).value(), refusal);

  // A path that is not UTF-8 still gives a valid body.
  const Frame odd = hello::Refusal{"/tmp/a\xff"}.to_frame();
  // The byte FF becomes EF BF BD, the UTF-8 form of the replacement character. The step loses
  // information: reading this body back does not give the original path.
  EXPECT_EQ(odd.body, "{\"daemon\":\"/tmp/a\xEF\xBF\xBD\"}");

  // A wrong type, a missing key and a body that is not an object share one message.
  for (const char* body : {R"({"daemon":3})", R"({})", R"("x")"}) {
    auto bad = hello::Refusal::from_body(body);
    ASSERT_FALSE(bad.has_value()) << body;
    EXPECT_EQ(bad.error(), (Failure{"invalid-data", "a refusal names no daemon"}));
  }
  // This text is not JSON at all, so only the failure is checked and not its message.
  EXPECT_FALSE(hello::Refusal::from_body("nope").has_value());
}

}  // namespace
}  // namespace brelk
