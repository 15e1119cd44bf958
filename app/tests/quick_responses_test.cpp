// Quick responses: the six defaults, and the checks of a list in their order with their texts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings/quick.hpp"

namespace brelk::app::settings {
namespace {

// Feeds small JSON lists to quick_responses_of and compares the outcome with the expected records
// or the exact fault text. The helpers start from a well-formed element, so a case can break one
// member and leave the rest valid. Fault texts are compared whole, so a changed limit or wording
// has to be changed here as well. Between them the cases fix an order of checks: the count before
// any element's own content, then element by element, with the id ahead of the other members.
json::Value item(std::string id, std::string emoji = "\u2753", std::string label = "Ask", std::string text = "Why?") {
  return json::Value{{"id", id}, {"emoji", emoji}, {"label", label}, {"text", text}};
}

// The ids run from q0 to q(n-1), distinct and within the id rules, so the length is the one thing
// that can be wrong with the list. many(13) ends at q12.
json::Value many(std::size_t n) {
  json::Value list = json::Value::array();
  for (std::size_t i = 0; i < n; ++i) list.push_back(item("q" + std::to_string(i)));
  return list;
}

// Folds success and failure into one string, so both kinds of case fit one table. The records that
// were read are dropped here; a test that cares about them calls quick_responses_of itself.
std::string fault_of(const json::Value& list) {
  auto read = quick_responses_of(list);
  return read ? std::string("passes") : read.error();
}

TEST(QuickResponses, TheDefaultsAreTheSixRepliesAndPassTheirOwnChecks) {
  const auto defaults = default_quick_responses();
  ASSERT_EQ(defaults.size(), 6u);
  // The defaults are compared by position, so reordering them fails here even when their content
  // stays the same.
  EXPECT_EQ(defaults[0], (QuickResponse{"fix", "\U0001F527", "Fix as suggested", "Fix as suggested."}));
  EXPECT_EQ(defaults[5], (QuickResponse{"dismiss", "\U0001F44E", "Leave as-is", "Leave as-is, not a defect."}));
  // The defaults go out as JSON and come back through the same checks as any other list. A default
  // that breaks a limit, or a member lost on the way, makes the two sides differ.
  EXPECT_EQ(quick_responses_of(record::to_value(defaults)), defaults);
  // Written with the members in their order.
  EXPECT_EQ(record::to_text(defaults[2]),
            "{\"id\":\"explain\",\"emoji\":\"\u2753\",\"label\":\"Explain\",\"text\":\"Explain this further.\"}");
}

TEST(QuickResponses, ACountOfAtMostTwelveAndTheEmptyListPass) {
  // An empty array is a valid value and gives an empty vector, unlike the empty object, which
  // fails the shape below.
  EXPECT_EQ(quick_responses_of(json::Value::array()), std::vector<QuickResponse>{});
  EXPECT_EQ(fault_of(many(12)), "passes");
  EXPECT_EQ(fault_of(many(13)), "the quick responses hold more than 12 items");
  // The count comes before the checks of each element.
  json::Value thirteen = many(13);
  // The capital B breaks the id rule, so this list has two faults and the text shows which one is
  // reported.
  thirteen[0]["id"] = "Bad";
  EXPECT_EQ(fault_of(thirteen), "the quick responses hold more than 12 items");
}

TEST(QuickResponses, ThePositionalFormReadsAsTheObject) {
  // The inner array gives the members by position: id, emoji, label, text.
  const json::Value positional = json::Value::array({json::Value::array({"fix", "\U0001F527", "Fix", "Fix it."})});
  EXPECT_EQ(quick_responses_of(positional), (std::vector<QuickResponse>{{"fix", "\U0001F527", "Fix", "Fix it."}}));
}

TEST(QuickResponses, AnythingButTheFourStringsFailsTheShape) {
  // One text serves every fault of shape; it names neither the element nor the member.
  const std::string shape = "the quick responses are not a list of {id, emoji, label, text}";
  json::Value fifth = item("a");
  // A member beyond the four is a fault and is not skipped over.
  fifth["extra"] = "x";
  json::Value number_label = item("a");
  number_label["label"] = 3;
  json::Value no_text = item("a");
  no_text.erase("text");
  // The positional form is held to the same rule as the object: three values, five values or a
  // number in the text's place all fail.
  const std::vector<json::Value> cases = {
      json::Value::object(),
      json::Value("fix"),
      json::Value::array({fifth}),
      json::Value::array({number_label}),
      json::Value::array({no_text}),
      json::Value::array({"fix"}),
      json::Value::array({json::Value::array({"fix", "e", "l"})}),
      json::Value::array({json::Value::array({"fix", "e", "l", "t", "x"})}),
      json::Value::array({json::Value::array({"fix", "e", "l", 4})}),
      // A bad element after a good one still fails the whole list by its shape.
      json::Value::array({item("a"), nullptr}),
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of(c), shape) << json::dump(c);
}

TEST(QuickResponses, EachElementIsCheckedInOrderWithItsText) {
  // One element and the text fault_of must return for it, with "passes" for an element that is
  // accepted.
  struct Case {
    json::Value element;
    std::string fault;
  };
  // Both strings sit exactly on their limits, so one more letter gives 41 and 201 bytes. They are
  // plain ASCII, where letters and bytes count the same.
  const std::string s40(40, 'l'), s200(200, 't');
  // Limits count UTF-8 bytes, not visible characters: the emoji joined by U+200D takes 4 + 3 + 4 =
  // 11 bytes and fits in 16. U+3000 with U+00A0 takes only 5, so it fails for being blank, not for
  // its length. Spaces around a real emoji are accepted. The same mark can pass in one member and
  // fail in another: U+200F is fine in the emoji but refused in the label. An id is quoted with
  // escapes in its fault text, so a"b appears as a\"b.
  const std::vector<Case> cases = {
      {item("a-b_9"), "passes"},
      {item(std::string(32, 'a')), "passes"},
      {item(std::string(33, 'a')), "the quick response id \"" + std::string(33, 'a') + "\" is not 1 to 32 bytes of a-z, 0-9, - and _"},
      {item("Fix"), "the quick response id \"Fix\" is not 1 to 32 bytes of a-z, 0-9, - and _"},
      {item(""), "the quick response id \"\" is not 1 to 32 bytes of a-z, 0-9, - and _"},
      {item("a\"b"), "the quick response id \"a\\\"b\" is not 1 to 32 bytes of a-z, 0-9, - and _"},
      // The emoji: blank (Unicode white space), long or with a control character fails; joiners
      // and direction marks pass.
      {item("e", "   "), "the emoji of the quick response \"e\" is blank, longer than 16 bytes or holds a control character"},
      {item("e", "\u3000\u00A0"), "the emoji of the quick response \"e\" is blank, longer than 16 bytes or holds a control character"},
      {item("e", ""), "the emoji of the quick response \"e\" is blank, longer than 16 bytes or holds a control character"},
      {item("e", "\U0001F469\u200D\U0001F4BB"), "passes"},
      {item("e", " \U0001F527 "), "passes"},
      {item("e", "\U0001F527\u200F"), "passes"},
      {item("e", "\U0001F527\t"), "the emoji of the quick response \"e\" is blank, longer than 16 bytes or holds a control character"},
      {item("e", "\U0001F527\u0085"), "the emoji of the quick response \"e\" is blank, longer than 16 bytes or holds a control character"},
      {item("e", std::string(17, 'x')), "the emoji of the quick response \"e\" is blank, longer than 16 bytes or holds a control character"},
      {item("e", std::string(16, 'x')), "passes"},
      // The label: 1 to 40 bytes, a direction mark refused, a joiner allowed.
      {item("l", "x", s40), "passes"},
      {item("l", "x", s40 + "l"), "the label of the quick response \"l\" is not 1 to 40 bytes with no control character and no direction mark"},
      {item("l", "x", ""), "the label of the quick response \"l\" is not 1 to 40 bytes with no control character and no direction mark"},
      {item("l", "x", "Ok\u200F"), "the label of the quick response \"l\" is not 1 to 40 bytes with no control character and no direction mark"},
      {item("l", "x", "Ok\u2066"), "the label of the quick response \"l\" is not 1 to 40 bytes with no control character and no direction mark"},
      {item("l", "x", "Ok\u061C"), "the label of the quick response \"l\" is not 1 to 40 bytes with no control character and no direction mark"},
      {item("l", "x", "Ok\n"), "the label of the quick response \"l\" is not 1 to 40 bytes with no control character and no direction mark"},
      {item("l", "x", "O\u200Dk\u200C"), "passes"},
      // The text: 1 to 200 bytes, the same classes.
      {item("t", "x", "l", s200), "passes"},
      {item("t", "x", "l", s200 + "t"), "the text of the quick response \"t\" is not 1 to 200 bytes with no control character and no direction mark"},
      {item("t", "x", "l", ""), "the text of the quick response \"t\" is not 1 to 200 bytes with no control character and no direction mark"},
      {item("t", "x", "l", "\uFEFFhi"), "the text of the quick response \"t\" is not 1 to 200 bytes with no control character and no direction mark"},
      {item("t", "x", "l", "a\u007Fb"), "the text of the quick response \"t\" is not 1 to 200 bytes with no control character and no direction mark"},
      // The id comes first: a bad id with a bad label names the id.
      {item("X", "x", ""), "the quick response id \"X\" is not 1 to 32 bytes of a-z, 0-9, - and _"},
  };
  // Each element stands alone in its list, so neither the count nor a repeated id can get in the
  // way of the check under test. The dump tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(fault_of(json::Value::array({c.element})), c.fault) << json::dump(c.element);
}

TEST(QuickResponses, AnIdSeenBeforeFailsOnTheSecondElement) {
  // The repeated id is also compared with elements further back than its neighbour, as "ask"
  // stands between the two. The last element has an empty emoji and an empty label too, so the
  // text shows that uniqueness is checked before either of them.
  EXPECT_EQ(fault_of(json::Value::array({item("fix"), item("ask"), item("fix", "", "")})),
            "the quick response id \"fix\" is not unique");
  // Earlier elements are checked whole before later ones.
  EXPECT_EQ(fault_of(json::Value::array({item("a", "x", ""), item("a")})),
            "the label of the quick response \"a\" is not 1 to 40 bytes with no control character and no direction mark");
}

}  // namespace
}  // namespace brelk::app::settings
