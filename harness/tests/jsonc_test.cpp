/*
 * Checks the JSONC parser, which turns a text into two results at once: a Json value and a tree of
 * nodes that record where each value, member and comma stands. The spans count bytes of the text
 * as given, so the cases cut the text with them and compare the pieces. The rest settles what is
 * allowed beyond strict JSON, the exact message and line for each failure, and the limits on size
 * and nesting.
 */
#include "harness/jsonc.hpp"

#include <gtest/gtest.h>

using namespace brelk::harness;

namespace {
// A text that parses by mistake gives "(parsed)", which matches no expected message, so the
// mismatch shows what happened.
std::string failure(std::string_view text) {
  auto r = jsonc::parse(text);
  if (r) return "(parsed)";
  return r.error().message;
}
}  // namespace

TEST(JsoncParser, EmptyObjectsAndComments) {
  auto r = jsonc::parse("{}");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->node.kind.object);
  EXPECT_TRUE(r->node.kind.entries.empty());
  EXPECT_TRUE(jsonc::parse("// head\n{/* inside */}"));
  EXPECT_TRUE(jsonc::parse("{} // tail"));
  EXPECT_TRUE(jsonc::parse("{\"a\" /* c */ : /* d */ 1}"));
  EXPECT_TRUE(jsonc::parse("{/*/ still comment */}"));
  EXPECT_TRUE(jsonc::parse("{\"a\": 1} // no line feed at the end"));
}

TEST(JsoncParser, SpansTrailingCommasAndValues) {
  std::string text = "{\n  \"a\": \"x\", /* between */\n  \"b\": [1, 2,],\n}";
  auto r = jsonc::parse(text);
  ASSERT_TRUE(r) << r.error().message;
  const auto& es = r->node.kind.entries;
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0].key, "a");
  // The end is one past the last byte, so end minus start is the length.
  EXPECT_EQ(text.substr(es[0].value.start, es[0].value.end - es[0].value.start), "\"x\"");
  ASSERT_TRUE(es[0].comma);
  EXPECT_EQ(text[es[0].comma->start], ',');
  EXPECT_EQ(es[0].comma->end, es[0].comma->start + 1);
  // A member starts at the opening quote of its key, not at the blanks before it.
  EXPECT_EQ(text[es[0].member_start], '"');
  // The span keeps the trailing comma inside the array, while the value below has just the two
  // numbers.
  EXPECT_EQ(text.substr(es[1].value.start, es[1].value.end - es[1].value.start), "[1, 2,]");
  ASSERT_TRUE(es[1].comma);
  // The text ends in a comma, a line feed and a brace, so the comma is third from the end.
  EXPECT_EQ(es[1].comma->start, text.size() - 3);
  EXPECT_EQ(r->node.start, 0u);
  EXPECT_EQ(r->node.end, text.size());
  const Json* b = r->value.get("b");
  ASSERT_TRUE(b && b->is_array());
  EXPECT_EQ(*b, Json::array({Json(1), Json(2)}));
}

TEST(JsoncParser, ByteOrderMarkCountsInSpans) {
  // The three bytes of the mark are skipped but counted: the brace is at 3 and the key at 4.
  // Behind the value the mark is ordinary text and is refused.
  std::string text = "\xEF\xBB\xBF{\"a\": 1}";
  auto r = jsonc::parse(text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->node.start, 3u);
  EXPECT_EQ(r->node.kind.entries[0].member_start, 4u);
  EXPECT_EQ(failure("{}\xEF\xBB\xBF"), "line 1: text follows the value");
}

TEST(JsoncParser, FailuresWithTheirLines) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"[1]", "the file is not an object"},
      {"\"x\"", "the file is not an object"},
      {"{} x", "line 1: text follows the value"},
      {"{}}", "line 1: text follows the value"},
      {"{\n\"a\": tru}", "line 2: the character 't' is not expected"},
      {"{\"a\": 'x'}", "line 1: the character '\\'' is not expected"},
      {"{\"a\": \x01}", "line 1: the character '\\u{1}' is not expected"},
      {"{\"a\":\n\t\f1}", "line 2: the character '\\u{c}' is not expected"},
      {"{\"a\": \xC2\xA0 1}", "line 1: the character '\\u{a0}' is not expected"},
      {"{\"a\": é}", "line 1: the character 'é' is not expected"},
      {"{\"a\": trueX}", "line 1: a comma is missing"},
      {"{\n\n\"a\": 01}", "line 3: a number is not valid"},
      {"{\"a\":\n -}", "line 2: a number is not valid"},
      {"{\"a\": - 1}", "line 1: a number is not valid"},
      {"{\"a\": 1e400}", "line 1: a number is not valid"},
      {"{\"a\": 1.}", "line 1: a number is not valid"},
      {"{\"a\": 1e}", "line 1: a number is not valid"},
      {"{\"a\": +1}", "line 1: the character '+' is not expected"},
      {"{\"a\": .5}", "line 1: the character '.' is not expected"},
      {"{\n\"a\": \"x\ny\"}", "line 2: a string holds a line break or a control character"},
      {"{\"a\": \"x\ty\"}", "line 1: a string holds a line break or a control character"},
      {"{\"a\": \"\\x\"}", "line 1: a string holds an escape that is not valid"},
      {"{\"a\": \"\\u12g4\"}", "line 1: a string holds an escape that is not valid"},
      {"{\"a\": \"\\u+123\"}", "line 1: a string holds an escape that is not valid"},
      {"{\"a\": \"\\ud83d\"}", "line 1: a string is not valid"},
      {"{\"a\": \"\\ude00\"}", "line 1: a string is not valid"},
      {"{\"a\": \"\\ud83d\\u00e9\"}", "line 1: a string is not valid"},
      {"{\"a\": \"abc", "line 1: a string is not closed"},
      {"{\n\n/* open\n}", "line 3: a comment is not closed"},
      {"{\"a\": 1 /* open", "line 1: a comment is not closed"},
      {"{\"a\": [1, 2}", "line 1: a comma is missing"},
      {"{\"a\":\n [1, 2", "line 2: an array is not closed"},
      {"{\"a\": [,]}", "line 1: the character ',' is not expected"},
      {"{\"a\": [1,,2]}", "line 1: the character ',' is not expected"},
      {"{,}", "line 1: a key is expected"},
      {"{a: 1}", "line 1: a key is expected"},
      {"{\"a\" 1}", "line 1: a colon is missing"},
      {"{\"a\"", "line 1: a colon is missing"},
      {"{\"a\": 1 \"b\": 2}", "line 1: a comma is missing"},
      {"{\n\"a\": 1", "line 1: an object is not closed"},
      {"{\"a\":\n\n", "line 3: a value is missing"},
      {"", "line 1: a value is missing"},
      {"{\"a\": / 1}", "line 1: the character '/' is not expected"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.message) << c.text;
}

TEST(JsoncParser, StringEscapes) {
  auto r = jsonc::parse(R"({"k": "\ud83d\ude00\u0000\"\/\\\b\f\n\r\t\u00E9"})");
  ASSERT_TRUE(r);
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  // The emoji takes 4 bytes, é takes 2 and the other nine characters 1 each, which makes 15.
  EXPECT_EQ(*r->value.get("k"), Json(std::string("😀\0\"/\\\b\f\n\r\té", 15)));
}

TEST(JsoncParser, SizeLimit) {
  // The braces and the blanks add up to exactly kMaxText, which is still accepted. White space
  // counts like any other byte, so one more blank is too much.
  std::string text = "{}" + std::string(jsonc::kMaxText - 2, ' ');
  EXPECT_TRUE(jsonc::parse(text));
  text += ' ';
  EXPECT_EQ(failure(text), "the file is over 4 MiB");
}

TEST(JsoncParser, NestingLimit) {
  // below counts the objects under the root, so the text is below + 1 levels deep.
  auto nested = [](int below) {
    std::string t = "{";
    for (int i = 0; i < below; ++i) t += "\"k\": {";
    t += "\"x\": 1";
    for (int i = 0; i < below; ++i) t += "}";
    return t + "}";
  };
  // 64 levels parse and 65 do not.
  EXPECT_TRUE(jsonc::parse(nested(63)));
  EXPECT_EQ(failure(nested(64)), "line 1: the nesting is too deep");
  // Arrays count towards the same limit, and a long run of brackets must end in this error before
  // recursion can use up the stack.
  EXPECT_EQ(failure("{\"a\": " + std::string(100000, '[')), "line 1: the nesting is too deep");
}

TEST(JsoncParser, RepeatedKeysStayInBothLists) {
  // Unlike Json::parse, this parser does not fold a repeated key: the nodes and the value both
  // keep the two members, so code that uses the result can still see the repeat.
  auto r = jsonc::parse(R"({"a": 1, "a": 2})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->node.kind.entries.size(), 2u);
  EXPECT_EQ(r->value.as_object()->size(), 2u);
}
