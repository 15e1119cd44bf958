// Rendering of tool errors through the agent texts: shortening at the bounds of each length
// group, list forms, placeholders left without a value, and reading a value back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/tools/tool_error.hpp"

namespace brelk::daemon::tools {
namespace {

// Its three bytes count against the limit, hence the limit - 3 in cut_form.
const std::string kEllipsis = "\xE2\x80\xA6";

// Digits cycling 0-9, n bytes.
std::string digits(std::size_t n) {
  // The cycle makes neighbouring bytes differ, so a cut that is off by one shows in the
  // comparison.
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

// The middle cut of a text over `limit` bytes: the first ceil((L-3)/2), "…", the last
// floor((L-3)/2) bytes.
std::string cut_form(const std::string& s, std::size_t limit) {
  // For a limit of 60, 57 bytes are left for text: head 29 and tail 28, so the result is exactly
  // 60 bytes. It splits at plain byte offsets, so s must be longer than the limit and hold
  // single-byte characters only.
  const std::size_t head = (limit - 3 + 1) / 2;
  const std::size_t tail = (limit - 3) / 2;
  return s.substr(0, head) + kEllipsis + s.substr(s.size() - tail);
}

// The code selects the template and each value replaces the placeholder of its name; E2 has no
// placeholder and renders as it stands.
TEST(ToolError, RendersTheTemplateWithItsValues) {
  EXPECT_EQ(ToolError("E8").text("where", "input").text("field", "body").text("kind", "a string")
                .render(),
            "input: \"body\" must be a string.");
  EXPECT_EQ(ToolError("E2").render(),
            "Brelk did not answer this call, and it applied nothing. Call this tool again one "
            "time. If this error comes again, tell the developer.");
}

TEST(ToolError, ShortensTextsByPlaceholderGroup) {
  struct Case {
    std::string code;
    std::string name;
    std::size_t limit;  // 0: never shortened
    std::string prefix;  // the rendered text up to the value
  };
  // Only one value is given per case, so the other placeholders remain in the text as written and
  // appear that way in prefix.
  const Case cases[] = {
      {"I3", "path", 60, ""},
      {"E3", "folder", 60, "No active Brelk project holds the folder "},
      {"I23", "plan", 60, ""},
      {"E10", "value", 40, "{where}: \""},
      {"E10", "field", 40, "{where}: \"{value}\" is not a value of \""},
      {"I11", "id", 40, "No thread with the id \""},
      {"E5", "reason", 120, "Brelk could not do this: "},
      {"E8", "kind", 0, "{where}: \"{field}\" must be "},
  };
  for (const Case& c : cases) {
    // A value without a limit still needs a size to test around; 200 lies above each limit in the
    // table.
    const std::size_t bound = c.limit == 0 ? 200 : c.limit;
    for (const std::size_t size : {bound - 1, bound, bound + 1, bound + 40}) {
      const std::string value = digits(size);
      const std::string shown = c.limit != 0 && size > c.limit ? cut_form(value, c.limit) : value;
      const std::string text = ToolError(c.code).text(c.name, value).render();
      // Compares the start of the text only, up to the end of the value, so the table need not
      // repeat the rest of the template.
      EXPECT_EQ(text.substr(0, c.prefix.size() + shown.size()), c.prefix + shown)
          << c.code << " " << c.name << " " << size;
      if (c.limit != 0) {
        EXPECT_LE(shown.size(), c.limit);
      }
    }
  }
}

TEST(ToolError, ShortensOnCharacterBoundaries) {
  // 100 bytes of two-byte characters: the cut moves inwards, never splitting one.
  std::string value;
  for (int i = 0; i < 50; ++i) value += "\xC3\xA9";
  const std::string text = ToolError("I3").text("path", value).render();
  const std::string path = text.substr(0, text.find(" is a folder."));
  // Half of the 57 free bytes, rounded up, is 29, which would split the fifteenth character, so
  // the head shrinks to 28. The tail of 28 already starts on a boundary, and the result is 59
  // bytes.
  EXPECT_EQ(path, value.substr(0, 28) + kEllipsis + value.substr(100 - 28));
  EXPECT_LE(path.size(), 60u);
}

// The placeholder decides the joining word: tried uses "or" and folders uses commas. Five tried
// paths name the first three and count the rest as "and 2 more"; exactly three get no count.
TEST(ToolError, ListsOfTriedAndFoldersShowThreeAndCount) {
  const std::vector<std::string> five = {"/a", "/b", "/c", "/d", "/e"};
  EXPECT_EQ(ToolError("I2").list("tried", five).render(),
            "No file is at /a or /b or /c and 2 more. Give an absolute path, then send this "
            "item again.");
  const std::vector<std::string> three = {"/a", "/b", "/c"};
  EXPECT_EQ(ToolError("I2").list("tried", three).render(),
            "No file is at /a or /b or /c. Give an absolute path, then send this item again.");
  const std::vector<std::string> two = {"/x", "/y"};
  EXPECT_EQ(ToolError("I1").text("path", "/z").text("project", "api").list("folders", two)
                .render(),
            "/z is not in the project api. Its folders are: /x, /y. Give a path in one of them.");
  // Each shown element is shortened to 60 bytes.
  const std::string long_path = "/" + digits(99);
  const std::vector<std::string> one = {long_path};
  EXPECT_EQ(ToolError("I2").list("tried", one).render(),
            "No file is at " + cut_form(long_path, 60) +
                ". Give an absolute path, then send this item again.");
}

// Six values of 50 bytes exceed both the three-element bound and the 40 bytes allowed for a single
// value, yet nothing is cut.
TEST(ToolError, OtherListsShowEveryElementWhole) {
  std::vector<std::string> values;
  for (int i = 0; i < 6; ++i) values.push_back(digits(50));
  std::string joined;
  for (const std::string& v : values) joined += (joined.empty() ? "" : ", ") + v;
  EXPECT_EQ(ToolError("E10").text("where", "input").text("value", "x").text("field", "turn")
                .list("values", values).render(),
            "input: \"x\" is not a value of \"turn\". The values are: " + joined + ".");
}

TEST(ToolError, PlaceholderWithoutValueStaysAsWritten) {
  EXPECT_EQ(ToolError("I7").text("start", "4").text("path", "/a.c").render(),
            "Line 4 of /a.c does not match start_text. Read the file again, then send this item "
            "again.{found}");
  // The first value of a name is the one shown; a value is never read for placeholders again.
  EXPECT_EQ(ToolError("I3").text("path", "{path}").text("path", "second").render(),
            "{path} is a folder. Give the path of a file.");
}

TEST(ToolError, GetTextReadsTheFirstPairOfAName) {
  const std::vector<std::string> tried = {"/a"};
  ToolError e("I2");
  // The first path pair is a list, and that ends the search: the later text of the same name is
  // not returned.
  e.list("path", tried).text("path", "/b").text("rel", "x").text("rel", "y");
  EXPECT_EQ(e.get_text("path"), std::nullopt);
  EXPECT_EQ(e.get_text("rel"), "x");
  EXPECT_EQ(e.get_text("missing"), std::nullopt);
  EXPECT_EQ(e.code(), "I2");
}

}  // namespace
}  // namespace brelk::daemon::tools
