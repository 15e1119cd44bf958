/*
 * Fixes the behaviour of the JSON layer: what parse accepts, the exact words and place of its
 * failures, how numbers and strings are kept, and how trees are written back. Parsing returns
 * either a value or an error with a kind and a message, and the messages are compared whole, so a
 * change of wording or column counting fails here. Later tests cover repeated keys, which a plain
 * parse drops silently, and the difference between ordered and sorted output.
 */
#include "protocol/json.hpp"

#include <gtest/gtest.h>

using namespace brelk;

TEST(Json, LastKeyWinsInGenericParse) {
  auto v = json::parse(R"({"a":1,"a":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"], 2);
}

TEST(Json, DeepNestingFailsCleanly) {
  // Sixteen million open brackets would exhaust the stack of a parser that recursed without a
  // limit; an ordinary error must come back instead.
  std::string deep(16 * 1024 * 1024, '[');
  auto v = json::parse(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind, "invalid-data");
  std::string ok(json::kMaxDepth, '[');
  ok += std::string(json::kMaxDepth, ']');
  EXPECT_TRUE(json::parse(ok));
}

TEST(Json, DumpReplacesInvalidUtf8) {
  // The literal is split because "b" is a hex digit and would otherwise be taken into the \xff
  // escape. The bad byte becomes U+FFFD, which is EF BF BD in UTF-8.
  json::Value v = std::string("a\xff" "b");
  EXPECT_EQ(json::dump(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(Json, DepthLimitIsExactly128) {
  const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(json::parse(nested(128)));
  auto v = json::parse(nested(129));
  ASSERT_FALSE(v);
  // With 129 brackets in a row, the column is that of the first bracket past the limit.
  EXPECT_EQ(v.error().message, "recursion limit exceeded at line 1 column 129");
  std::string objects;
  // Objects count towards the same depth as arrays.
  for (int k = 0; k < 129; ++k) objects += "{\"a\":";
  EXPECT_FALSE(json::parse(objects + "1" + std::string(129, '}')));
}

TEST(Json, SyntaxFailuresNameTheFaultAndPlace) {
  // Columns count the bytes read on the current line. In {"a" 1} the 1 is the sixth byte, while an
  // empty text, or one that ends just after a newline, gives column 0.
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[01]", "invalid number at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"[\n1,\n", "EOF while parsing a value at line 3 column 0"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().kind, "invalid-data");
    EXPECT_EQ(v.error().message, c.message) << c.text;
  }
}

TEST(Json, NumbersAndStringsKeepTheirKinds) {
  // 2^64 - 1 still fits an unsigned integer, but 2^64 turns into a float. -0 is a float too, since
  // an integer cannot hold its sign.
  auto v = json::parse(
      R"([18446744073709551615,-9223372036854775808,18446744073709551616,1.0,-0,"\u00e9\ud83d\ude00\/"])");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  EXPECT_TRUE((*v)[1].is_number_integer());
  EXPECT_TRUE((*v)[2].is_number_float());
  EXPECT_TRUE((*v)[3].is_number_float());
  EXPECT_TRUE((*v)[4].is_number_float());
  // The pair d83d, de00 joins into one character of four bytes, F0 9F 98 80.
  EXPECT_EQ((*v)[5], "\xC3\xA9\xF0\x9F\x98\x80/");
}

TEST(Json, RepeatedKeysAreNotedWithTheirPlace) {
  auto n = json::parse_noting("{\"a\":{\"b\":1,\"b\":2},\"a\":{\"b\":3}}");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->value["a"]["b"], 3);
  // The noted place is the closing quote of the repeated key: the second "a" ends at column 22.
  EXPECT_EQ(n->repeats.find({}, "a"), (json::Position{1, 22}));
  // This repeat stays noted although the object that held it was replaced by the later "a".
  EXPECT_EQ(n->repeats.find({std::string("a")}, "b"), (json::Position{1, 15}));
  EXPECT_FALSE(n->repeats.find({}, "b"));
  // The path leads to the object at index 1, and the place given is its last byte, the brace at
  // column 21.
  EXPECT_EQ(json::locate("{\"a\": [1, {\"b\": true}]}", {std::string("a"), std::size_t{1}}),
            (json::Position{1, 21}));
}

TEST(Json, SortedCopiesOrderedTrees) {
  json::Ordered o;
  o["z"] = 1;
  // An object inside an array shows that sorting goes down through arrays as well.
  o["a"] = json::Ordered::array({json::Ordered{{"y", true}, {"b", nullptr}}});
  EXPECT_EQ(json::dump(o), R"({"z":1,"a":[{"y":true,"b":null}]})");
  EXPECT_EQ(json::dump(json::sorted(o)), R"({"a":[{"b":null,"y":true}],"z":1})");
  // Only what JSON needs is escaped: "/" and non-ASCII stay, control characters in lower case.
  EXPECT_EQ(json::dump(json::Value(std::string("/\xC3\xA9\x1f\n"))), "\"/\xC3\xA9\\u001f\\n\"");
}
