// Inputs found by fuzzing the JSONC editor, kept as cases.
#include <gtest/gtest.h>

#include <string>

#include "harness/json.hpp"
#include "harness/jsonc.hpp"
#include "harness/jsonc_edit.hpp"

using namespace brelk::harness;

// A line comment runs to the line feed: a lone carriage return inside it is comment text. The
// editor once ended the comment there, put the new members before the rest of the comment and
// returned a file that no longer parsed.
TEST(JsoncEditRegress, LoneCarriageReturnStaysInsideLineComment) {
  struct Case {
    const char* text;
    jsonc::Path path;
    const char* comment;
  };
  const Case cases[] = {
      {"{\n\t\"x\": 1 // c\r;\n}\r\n", {"a", "b", "c"}, "// c\r;"},
      {"{\n\t\"x\": 1 // c\r;\n}\r\n", {}, "// c\r;"},
      {"{\"x\": 1 // one\rtwo\r\n}", {}, "// one\rtwo\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto edited = jsonc::insert(c.text, c.path, "k", Json(-12));
    ASSERT_TRUE(edited) << edited.error().message;
    auto checked = jsonc::check(c.text, *edited, c.path, "k");
    EXPECT_TRUE(checked) << checked.error().message << "\n" << *edited;
    auto member = jsonc::member(*edited, c.path, "k");
    ASSERT_TRUE(member) << member.error().message;
    ASSERT_TRUE(member->has_value());
    EXPECT_EQ((*member)->value, Json(-12));
    EXPECT_NE(edited->find(c.comment), std::string::npos) << "the comment must stay whole";
  }
}
