/*
 * Pins down the strict JSON value: its parser, its printer and its lookup by key. The cases build
 * a Json in code or parse one from text, then compare the value, the form its number is held in,
 * or the exact bytes it prints. An object is an ordered list of members, so order and repeated
 * keys show up in the results. Numbers have two origins that print differently: one made in code
 * has a fixed spelling, a parsed one keeps the spelling it was read with.
 */
#include "harness/json.hpp"

#include <cmath>

#include <gtest/gtest.h>

using brelk::harness::Json;
using brelk::harness::quote;

namespace {
Json parsed(std::string_view text) {
  auto v = Json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}
}  // namespace

TEST(JsonValue, PrettyOutputByteForByte) {
  struct Case {
    Json value;
    std::string text;
  };
  const Case cases[] = {
      {Json(), "null\n"},
      {Json(true), "true\n"},
      {Json(false), "false\n"},
      {Json(0), "0\n"},
      {Json(-12), "-12\n"},
      {Json(18446744073709551615ull), "18446744073709551615\n"},
      {Json(2.0), "2.0\n"},
      {Json(0.5), "0.5\n"},
      {Json(0.0), "0.0\n"},
      {Json(-0.0), "-0.0\n"},
      {Json(0.1), "0.1\n"},
      {Json("a\"b\\c\td\x1f/\x7f" "é"), "\"a\\\"b\\\\c\\td\\u001f/\x7f" "é\"\n"},
      {Json("\b\f\n\r\x01"), "\"\\b\\f\\n\\r\\u0001\"\n"},
      {Json::array(), "[]\n"},
      {Json::object(), "{}\n"},
      {Json::object({{"a", Json::array()}}), "{\n  \"a\": []\n}\n"},
      {Json::object({{"z", 1}, {"a", Json::array({Json(true), Json::object({{"k", nullptr}})})}}),
       "{\n  \"z\": 1,\n  \"a\": [\n    true,\n    {\n      \"k\": null\n    }\n  ]\n}\n"},
      {Json::object({{"a", 1}, {"a", 2}}), "{\n  \"a\": 1,\n  \"a\": 2\n}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.to_pretty(), c.text);
}

TEST(JsonValue, WriteAtDepthIndentsFromThatLevel) {
  Json v = Json::object({{"a", 1}, {"b", Json::array({Json(2)})}});
  std::string out;
  // Depth 2 stands for four blanks: the closing brace gets 4, the members 6 and the array's
  // element 8. The opening brace is not indented and no line feed ends the text, so the value can
  // follow a key already written.
  v.write(out, 2);
  EXPECT_EQ(out, "{\n      \"a\": 1,\n      \"b\": [\n        2\n      ]\n    }");
}

TEST(JsonValue, ParseNumberForms) {
  EXPECT_TRUE(parsed("18446744073709551615").is_unsigned());
  // This is 2^64, one above the largest unsigned value, so it falls back to a double, which holds
  // this power of two exactly.
  Json big = parsed("18446744073709551616");
  ASSERT_TRUE(big.is_double());
  EXPECT_EQ(*big.as_double(), 18446744073709551616.0);
  Json min = parsed("-9223372036854775808");
  ASSERT_TRUE(min.is_signed());
  EXPECT_EQ(*min.as_signed(), INT64_MIN);
  // One below INT64_MIN no longer fits the signed form.
  EXPECT_TRUE(parsed("-9223372036854775809").is_double());
  EXPECT_TRUE(parsed("0").is_unsigned());
  // An integer zero would lose the sign. signbit is needed below because -0.0 compares equal to
  // 0.0.
  Json negzero = parsed("-0");
  ASSERT_TRUE(negzero.is_double());
  EXPECT_TRUE(std::signbit(*negzero.as_double()));
  EXPECT_TRUE(parsed("1.0").is_double());
  EXPECT_TRUE(parsed("1e2").is_double());
  // A number too small for a double becomes zero and is accepted, whereas one too large, such as
  // 1e400, is refused.
  EXPECT_EQ(*parsed("1e-400").as_double(), 0.0);
}

TEST(JsonValue, ParsedNumbersAreWrittenBackAsTheyWereRead) {
  // Each of these comes back as another text (or another value) from its held form alone.
  for (const char* text : {"-0", "1E+2", "1e2", "-9223372036854775809", "18446744073709551616",
                           "123456789012345678901234567890", "0.10", "1e-400", "2.50e-3"}) {
    EXPECT_EQ(parsed(text).to_pretty(), std::string(text) + "\n") << text;
  }
  // Numbers made in code keep the fixed form; a read value compares by form and value.
  EXPECT_EQ(Json(-0.0).to_pretty(), "-0.0\n");
  EXPECT_EQ(parsed("1E+2"), Json(100.0));
}

TEST(JsonValue, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  // Parsing folds the repeat, so 3 replaces 1 in the first place and two members remain.
  // Json::object keeps both instead.
  Json v = parsed(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v.is_object());
  const auto& m = *v.as_object();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].first, "a");
  EXPECT_EQ(m[0].second, Json(3));
  EXPECT_EQ(m[1].first, "b");
}

TEST(JsonValue, ParseRefusesWhatStrictJsonRefuses) {
  // Comments and trailing commas belong to JSONC and must fail here. The last cases are a lone
  // surrogate, a raw tab in a string, bytes that are not UTF-8 (0xC3 lacks its second byte) and a
  // form feed, which is not JSON white space.
  for (std::string_view bad :
       {R"({"a":1 // c
})", R"({"a":1,})", "[1,]", "01", "1.", ".5", "+1", "1e400", "-1e400", "{} x", "", "nul",
        "\"\\ud83d\"", "\"a\tb\"", "{'a':1}", "\xff", "\"\xc3\"", "\f{}"}) {
    auto v = Json::parse(bad);
    EXPECT_FALSE(v) << bad;
    if (!v) {
      EXPECT_EQ(v.error().kind, "invalid-data");
    }
  }
  auto v = Json::parse("{\n  \"a\": x}");
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().message.find("line 2 column 8"), std::string::npos) << v.error().message;
}

TEST(JsonValue, DepthLimit) {
  // The limit lies between these two: 127 nested arrays parse, 128 do not.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(Json::parse(ok));
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_FALSE(Json::parse(deep));
  std::string huge(1 << 20, '{');
  EXPECT_FALSE(Json::parse(huge));
}

TEST(JsonValue, GetFindsFirstMemberOfObjectsOnly) {
  // Both members are kept, so get has to choose and returns the first. Keys are compared by case,
  // and an array that holds the string k has no member k.
  Json o = Json::object({{"k", 1}, {"k", 2}});
  ASSERT_NE(o.get("k"), nullptr);
  EXPECT_EQ(*o.get("k"), Json(1));
  EXPECT_EQ(o.get("K"), nullptr);
  for (const Json& v : {Json::array({Json("k")}), Json("k"), Json(1), Json(), Json(true)})
    EXPECT_EQ(v.get("k"), nullptr);
}

TEST(JsonValue, RoundTripKeepsOrderAndText) {
  std::string text = "{\n  \"z\": [\n    1,\n    -2,\n    3.25\n  ],\n  \"a\": \"\\u00e9\\ud83d\\ude00\"\n}\n";
  Json v = parsed(text);
  EXPECT_EQ(v.to_pretty(), "{\n  \"z\": [\n    1,\n    -2,\n    3.25\n  ],\n  \"a\": \"é😀\"\n}\n");
  EXPECT_EQ(quote("x"), "\"x\"");
}
