// The answer writer byte for byte: string escapes over a table of bytes, values, the envelope's
// key order and the item objects.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "daemon/tools/answer.hpp"
#include "protocol/json.hpp"

namespace brelk::daemon::tools {
namespace {

// Starts from an empty buffer, so the result is just what write_str adds for one string, its two
// quotes included.
std::string str(std::string_view s) {
  std::string out;
  write_str(s, out);
  return out;
}

TEST(WriteStr, EscapesOnlyQuotesBackslashAndBytesBelowSpace) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The NUL case passes a length because a plain literal would end at its first zero byte. Byte
  // 7F, the slash and well-formed UTF-8 go through as they are. E2 80 is a sequence cut short and
  // gives one U+FFFD; ED A0 80 would encode a surrogate, so no two of its bytes belong together
  // and it gives three.
  const Case cases[] = {
      {"", R"("")"},
      {"a\"b\\c\td\ne", R"("a\"b\\c\td\ne")"},
      {"\b\f\r", R"("\b\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x1b\x1f", R"("\u0001\u001b\u001f")"},
      {"\x0b", R"("\u000b")"},
      {" \x7f/", "\" \x7f/\""},
      {"\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80", "\"\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80\""},
      // Ill-formed input: one U+FFFD per maximal ill-formed subsequence.
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xE2\x80", "\"\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"x\xED\xA0\x80\"", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\\\"\""},
  };
  for (const Case& c : cases) {
    const std::string got = str(c.in);
    EXPECT_EQ(got, c.out);
    // Every answer string must read back as JSON, to the (cleaned) text.
    EXPECT_TRUE(json::parse(got).has_value()) << got;
  }
}

// A caller may hand over a buffer that already holds text; the x must stay in front of the new
// string.
TEST(WriteStr, AppendsWithoutClearing) {
  std::string out = "x";
  write_str("y", out);
  EXPECT_EQ(out, R"(x"y")");
}

TEST(J, WritesEachKindCompactly) {
  Obj inner;
  inner.add("a", J::integer(-7)).add("b", J::boolean(false));
  Obj o;
  o.add("n", J::integer(0))
      .add("min", J::integer(INT64_MIN))
      .add("t", J::boolean(true))
      .str("s", "x/y")
      .add("e", J::array({}))
      .add("eo", Obj{})
      .add("arr", J::array({J::integer(1), J::string("2"), inner}))
      .add("n", J::integer(2));  // a key given twice is written twice, in order
  EXPECT_EQ(J(o).text(),
            R"({"n":0,"min":-9223372036854775808,"t":true,"s":"x/y","e":[],"eo":{},)"
            R"("arr":[1,"2",{"a":-7,"b":false}],"n":2})");
}

// The limit is 2^63 - 1, the largest signed 64-bit value. One more would turn negative in a plain
// cast, so it is held at 9223372036854775807.
TEST(J, CountsClampAtTheSignedLimit) {
  EXPECT_EQ(J::count(0).text(), "0");
  EXPECT_EQ(J::count(9223372036854775807ULL).text(), "9223372036854775807");
  EXPECT_EQ(J::count(9223372036854775808ULL).text(), "9223372036854775807");
  EXPECT_EQ(J::count(UINT64_MAX).text(), "9223372036854775807");
}

// A false flag leaves no key at all, and a value that is no object comes back unchanged.
TEST(J, WithFlagAddsOnlyTrueToObjects) {
  Obj o;
  o.str("a", "b");
  EXPECT_EQ(J::with_flag(o, "cut", false).text(), R"({"a":"b"})");
  EXPECT_EQ(J::with_flag(o, "cut", true).text(), R"({"a":"b","cut":true})");
  EXPECT_EQ(J::with_flag(J::string("s"), "cut", true).text(), R"("s")");
  EXPECT_EQ(J::with_flag(J::array({}), "cut", true).text(), "[]");
}

TEST(Envelope, KeyOrderAndOptionalKeys) {
  Envelope e;
  e.project = "api";
  EXPECT_EQ(e.text(), R"({"project":"api"})");

  e.body.add("published", J::integer(0)).add("unchanged", J::boolean(true));
  EXPECT_EQ(e.text(), R"({"project":"api","published":0,"unchanged":true})");

  // A cursor that is set but empty is still written, unlike one that was not set. Both counts go
  // before project.
  e.failed = 1;
  e.omitted = 4;
  e.cursor = "";
  EXPECT_EQ(e.text(),
            R"({"failed":1,"omitted":4,"project":"api","published":0,"unchanged":true,)"
            R"("cursor":""})");

  // A count of 0 drops its key again; left shows up once it has an entry, between the body's pairs
  // and cursor.
  e.failed = 0;
  e.omitted = UINT64_MAX;
  e.left.push_back(J::string("t_aaaaab"));
  e.cursor = "3fa91c07:12";
  EXPECT_EQ(e.text(),
            R"({"omitted":9223372036854775807,"project":"api","published":0,"unchanged":true,)"
            R"("left":["t_aaaaab"],"cursor":"3fa91c07:12"})");
  // The envelope keeps its pairs: building twice gives the same text.
  EXPECT_EQ(e.text(), e.text());
  // Building the text must not push left or cursor into body, which still holds just published and
  // unchanged.
  EXPECT_EQ(e.body.pairs.size(), 2u);
}

TEST(Envelope, ProjectNameIsEscaped) {
  Envelope e;
  e.project = "a\"b\n\xFF";
  EXPECT_EQ(e.text(), "{\"project\":\"a\\\"b\\n\xEF\xBF\xBD\"}");
}

TEST(Items, OkAndErrorForms) {
  Obj ok = item_ok(2);
  ok.str("thread_id", "t_aaaaab");
  EXPECT_EQ(J(ok).text(), R"({"index":2,"ok":true,"thread_id":"t_aaaaab"})");
  EXPECT_EQ(J(item_error(3, "x")).text(), R"({"index":3,"ok":false,"error":"x"})");
  EXPECT_EQ(J(item_error(0, "say \"hi\"")).text(),
            R"({"index":0,"ok":false,"error":"say \"hi\""})");
}

}  // namespace
}  // namespace brelk::daemon::tools
