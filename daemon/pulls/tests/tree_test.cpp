// The read-once JSON tree: it must accept exactly the texts json::parse accepts and give the same
// values, including where eight-byte blocks begin and end inside strings.
#include "daemon/pulls/tree.hpp"

#include <random>

#include <gtest/gtest.h>

#include "daemon/pulls/tests/fixture.hpp"

namespace brelk::pulls::tree {
namespace {

// Both readers agree on the text: both refuse it, or both read the same value.
void expect_same(std::string_view text) {
  const auto generic = json::parse(text);
  const auto doc = Document::read(text);
  // A fatal assertion leaves only this helper, not the calling test. It also ensures that the
  // generic value is read below only when both readers accepted the text.
  ASSERT_EQ(generic.has_value(), doc.has_value()) << testing::PrintToString(std::string(text));
  if (doc) EXPECT_EQ(to_json(doc->root()), *generic) << testing::PrintToString(std::string(text));
}

TEST(Tree, AcceptsAndRefusesWhatTheGenericReaderDoes) {
  // These texts sit on both sides of a nesting depth of 128. As with the other cases, only
  // agreement is checked, so the limit itself comes from json::parse.
  const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  const std::string deep_objects = [] {
    std::string s;
    for (int i = 0; i < 129; ++i) s += "{\"a\":";
    return s + "1" + std::string(129, '}');
  }();
  // No expected results are listed, because json::parse decides them. The text with a zero byte
  // needs its explicit length of 5, or it would end at that byte. The literal before "A" is split
  // so that A is not read as another hex digit of \x82.
  const std::vector<std::string> cases = {
      // values and white space
      "", " ", "null", " true ", "false", "nul", "truex", "[]", "{}", "[ ]", "{ }", "\t\r\n[1]\n", "[1] x", "[1]]",
      "[1,]", "[,1]", "[1 2]", "{\"a\":1,}", "{,}", "{\"a\" 1}", "{\"a\":}", "{1:2}", "{\"a\":1 \"b\":2}", "[\"a\"",
      "{\"a\":1", "{\"a\"", "[", "\"", deep_ok, too_deep, deep_objects,
      // repeated keys: the last one stays
      "{\"a\":1,\"a\":{\"b\":2},\"c\":[],\"a\":[3]}",
      // numbers
      "0", "-0", "01", "-", "-a", "1.", "1.5", ".5", "1e", "1e+", "1E-2", "1e400", "-1e400", "1e-400",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "[-1,2.0,3]",
      // escapes
      R"("\"\\\/\b\f\n\r\t")", R"("\u0000")", R"("\u00e9\u20AC")", R"("\ud83d\ude00")", R"("\udbff\udfff")",
      R"("\ud800\udc00")", R"("\ud83d")",
      R"("\ud83dx")", R"("\ude00")", R"("\ud83d\u0041")", R"("\u12")", R"("\u12G4")", R"("\x")", R"("\)",
      "\"a\\", "\"\\u",
      // raw bytes in strings
      "\"a\tb\"", "\"a\nb\"", std::string("\"a\0b\"", 5), "\"\x7F\"", "\"\xC3\xA9\"", "\"\xC0\x80\"", "\"\xC2\"",
      "\"\xE0\x80\x80\"", "\"\xE0\xA0\x80\"", "\"\xED\xA0\x80\"", "\"\xED\x9F\xBF\"", "\"\xF0\x8F\xBF\xBF\"",
      "\"\xF0\x90\x80\x80\"", "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\x80\"",
      "\"\xE2\x82\"", "\"\xE2\x82" "A\"", "\"\xC3\xA9", "{\"\xC3\xA9\\n\":\"k\"}", "{\"\xFF\":1}",
  };
  for (const auto& c : cases) expect_same(c);
}

TEST(Tree, StringsAcrossBlocks) {
  // Every special byte at every place within and around an eight-byte block, in strings with
  // and without an escape before it.
  const std::vector<std::string> specials = {"\\n",     "\\\"",   "\\u00e9", "\xC3\xA9", "\xE2\x82\xAC", "\x01",
                                             "\x1F",    "\xC3",   "\x80",    "\x7F",     "\"",           "\\"};
  // With 7 bytes before it, the three-byte character fills bytes 7 to 9 of the string and so
  // crosses the first eight-byte edge; 20 positions reach past the second edge. The leading \t
  // moves everything by two and puts an escape before the special byte.
  for (const auto& special : specials)
    for (std::size_t at = 0; at < 20; ++at)
      for (const std::string head : {"", "\\t"}) {
        expect_same("[\"" + head + std::string(at, 'x') + special + std::string(19 - at, 'y') + "\"]");
        // Here the special byte stands directly before the closing quote, so a lone backslash
        // escapes that quote and the string never ends. The next text stops right after the
        // special byte, with nothing left to read.
        expect_same("[\"" + head + std::string(at, 'x') + special + "\"]");
        expect_same("[\"" + head + std::string(at, 'x') + special);
      }
}

TEST(Tree, MutatedAnswersAgree) {
  // Recorded answers with bytes replaced, inserted or removed at random places.
  const std::string alphabet = "\"\\{}[],:0123456789-+.eEtrufalsn u\t\n\x01\x7F\xC2\xC3\xA9\xE2\x80\xED\xF4";
  // The fixed seed and the plain remainders give the same edits on every platform, so a failing
  // text comes up again on the next run.
  std::mt19937 random(7);
  for (const char* name : {"detail_full.json", "detail_errors.json"}) {
    const std::string text = test::fixture(name);
    // An empty fixture would make the remainder by t.size() below a division by zero.
    ASSERT_FALSE(text.empty());
    expect_same(text);
    for (int round = 0; round < 3000; ++round) {
      std::string t = text;
      const int edits = 1 + static_cast<int>(random() % 3);
      for (int e = 0; e < edits; ++e) {
        // Drawn anew for each edit from the current length, since an insertion or removal before
        // it has changed the size.
        const std::size_t at = random() % t.size();
        const char b = alphabet[random() % alphabet.size()];
        switch (random() % 3) {
          case 0: t[at] = b; break;
          case 1: t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), b); break;
          default: t.erase(at, 1);
        }
      }
      expect_same(t);
      // A fatal failure inside expect_same does not end this loop by itself; without this check,
      // thousands of rounds could repeat the same report.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(Tree, Navigation) {
  const std::string text =
      R"({"list":[1,{"x":[true,false]},"three",[]],"dup":"first","n":-4,"u":18446744073709551615,)"
      R"("f":1.5,"dup":"last","flag":true,"nothing":null,"esc":"a\nb"})";
  const auto doc = Document::read(text);
  ASSERT_TRUE(doc);
  const Value& root = doc->root();
  ASSERT_TRUE(root.is_object());
  // Both "dup" members are counted, so the size is 9 although there are 8 distinct keys. Looking
  // up the key gives the last one.
  EXPECT_EQ(root.size(), 9u);
  EXPECT_EQ(root.find("dup")->text(), "last");
  EXPECT_EQ(root.find("missing"), nullptr);
  // A negative number reads as 0 here, so a caller that must tell -4 from a real 0 has to ask
  // is_number_unsigned first.
  EXPECT_EQ(root.find("n")->unsigned_number(), 0u);
  EXPECT_FALSE(root.find("n")->is_number_unsigned());
  EXPECT_EQ(root.find("u")->unsigned_number(), 18446744073709551615u);
  EXPECT_TRUE(root.find("flag")->boolean());
  // A getter of the wrong type gives a neutral value, not a failure: null reads as false, and the
  // number "f" below as empty text.
  EXPECT_FALSE(root.find("nothing")->boolean());
  EXPECT_TRUE(root.find("nothing")->is_null());
  EXPECT_EQ(root.find("esc")->text(), "a\nb");
  EXPECT_EQ(root.find("f")->text(), "");

  const Value& list = *root.find("list");
  ASSERT_TRUE(list.is_array());
  EXPECT_EQ(list.size(), 4u);
  std::vector<Value::Type> types;
  // Iteration steps over nested content, so the object holding "x" is one element and its array
  // does not show up.
  for (const Value& e : list) types.push_back(e.type());
  EXPECT_EQ(types, (std::vector{Value::Type::unsigned_number, Value::Type::object, Value::Type::string,
                                Value::Type::array}));
  EXPECT_EQ(list[2].text(), "three");
  EXPECT_TRUE(list[3].empty());
  EXPECT_EQ(list[1].find("x")->size(), 2u);
  // Looking up a key in an array finds nothing, even though one of its elements has that member.
  EXPECT_EQ(list.find("x"), nullptr);
  // An object's members are no elements.
  EXPECT_EQ(root.begin(), root.end());
}

}  // namespace
}  // namespace brelk::pulls::tree
