/*
 * Checks edits of JSONC text that change one member and leave the user's other bytes alone. The
 * path names the objects from the root down, an empty path meaning the root itself, and the key
 * names the member in the last of them. The helpers inserted and removed run an edit and then hand
 * the old and new text to jsonc::check, so a case fails if the layout is wrong or if anything else
 * changed in value. Later cases test check itself and the parts below the edits: applying
 * insertions and cuts, and finding lines, indents and comments.
 */
#include "harness/jsonc_edit.hpp"

#include <gtest/gtest.h>

using namespace brelk::harness;
using jsonc::Path;

namespace {

// A settings file as a user keeps it: comments above, beside and below members, blank lines,
// a trailing comma, a nested object.
const std::string kSettings = R"(// OpenCode settings, kept in my dotfiles
{
  "$schema": "https://example.invalid/config.json",

  // models I use
  "model": "big", // the default

  "mcp": {
    /* a server of mine */
    "mine": {"type": "local", "command": ["mine", "serve"]},
  },
  "theme": "dark"
}
)";

std::string inserted(std::string_view text, const Path& path, std::string_view key,
                     const Json& value) {
  auto r = jsonc::insert(text, path, key, value);
  EXPECT_TRUE(r) << r.error().message;
  if (!r) return "";
  auto ok = jsonc::check(text, *r, path, key);
  EXPECT_TRUE(ok) << ok.error().message;
  return *r;
}

// Also used for members that are not there: the text then comes back as it was, and check has to
// accept that too.
std::string removed(std::string_view text, const Path& path, std::string_view key) {
  auto r = jsonc::remove(text, path, key);
  EXPECT_TRUE(r) << r.error().message;
  if (!r) return "";
  auto ok = jsonc::check(text, *r, path, key);
  EXPECT_TRUE(ok) << ok.error().message;
  return *r;
}

Json ours() {
  return Json::object({{"type", "local"},
                       {"command", Json::array({Json("/d/bin/brelk"), Json("mcp"), Json("opencode")})}});
}

}  // namespace

TEST(JsoncEditor, RealSettingsFileKeepsEveryCommentAndBlankLine) {
  // The last member of mcp has a trailing comma, so the new one gets a comma as well and no
  // existing line changes. The value goes in on one line, however deep it is.
  std::string added = inserted(kSettings, {"mcp"}, "brelk", ours());
  EXPECT_EQ(added, R"(// OpenCode settings, kept in my dotfiles
{
  "$schema": "https://example.invalid/config.json",

  // models I use
  "model": "big", // the default

  "mcp": {
    /* a server of mine */
    "mine": {"type": "local", "command": ["mine", "serve"]},
    "brelk": {"type": "local", "command": ["/d/bin/brelk", "mcp", "opencode"]},
  },
  "theme": "dark"
}
)");
  auto found = jsonc::member(added, {"mcp"}, "brelk");
  // There are two layers: the outer one fails when the text cannot be read, the inner one is empty
  // when the member is not there.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->value, ours());

  Json newer = Json::object({{"type", "local"}, {"command", Json::array({Json("/e/bin/brelk")})}});
  auto replaced = jsonc::replace(added, {"mcp"}, "brelk", newer);
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(jsonc::check(added, *replaced, {"mcp"}, "brelk"));
  EXPECT_NE(replaced->find(R"("brelk": {"type": "local", "command": ["/e/bin/brelk"]},)"),
            std::string::npos);

  // Insert, replace and remove in turn must give back the starting bytes, including the comma
  // after mine.
  EXPECT_EQ(removed(*replaced, {"mcp"}, "brelk"), kSettings);
}

TEST(JsoncEditor, InsertPlacement) {
  struct Case {
    std::string before;
    Path path;
    std::string after;
  };
  // The new line copies what the text shows: its indent, tabs or blanks, and its line ends, CRLF
  // included; with nothing to copy, two blanks are used. The comma that the old last member now
  // needs goes right behind its value, before any comment: "1 // note" becomes "1, // note". Put
  // behind the comment, it would be part of it. Objects missing on the path are created one indent
  // deeper each, so {x, y} gives x, then y, then k.
  const Case cases[] = {
      {"{}", {}, "{\n  \"k\": 1\n}"},
      // The blanks that stood between the braces stay after the new member.
      {"{\n}\n", {}, "{\n  \"k\": 1\n\n}\n"},
      {"{ /* c */ }", {}, "{\n  \"k\": 1 /* c */ }"},
      {"{\"a\": 1}", {}, "{\"a\": 1,\n  \"k\": 1}"},
      {"{\n  \"a\": 1 // note\n}", {}, "{\n  \"a\": 1, // note\n  \"k\": 1\n}"},
      {"{\n  \"a\": 1,\n}", {}, "{\n  \"a\": 1,\n  \"k\": 1,\n}"},
      {"{\n  \"a\": 1, // note\n}", {}, "{\n  \"a\": 1, // note\n  \"k\": 1,\n}"},
      {"{\r\n  \"a\": 1\r\n}\r\n", {}, "{\r\n  \"a\": 1,\r\n  \"k\": 1\r\n}\r\n"},
      {"{\n\t\"a\": {\n\t\t\"b\": 2\n\t}\n}", {"a"}, "{\n\t\"a\": {\n\t\t\"b\": 2,\n\t\t\"k\": 1\n\t}\n}"},
      {"{\n\t\"a\": 1\n}", {"x", "y"},
       "{\n\t\"a\": 1,\n\t\"x\": {\n\t\t\"y\": {\n\t\t\t\"k\": 1\n\t\t}\n\t}\n}"},
      {"{\n  \"a\": 1\n}", {"x", "y"},
       "{\n  \"a\": 1,\n  \"x\": {\n    \"y\": {\n      \"k\": 1\n    }\n  }\n}"},
      {"{\n  \"x\": {}\n}", {"x", "y"}, "{\n  \"x\": {\n    \"y\": {\n      \"k\": 1\n    }\n  }\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(inserted(c.before, c.path, "k", Json(1)), c.after) << c.before;
}

TEST(JsoncEditor, InsertRefusals) {
  // insert does not overwrite; an existing key is an error, and changing it is the work of
  // replace.
  auto there = jsonc::insert(R"({"k": 1})", {}, "k", Json(2));
  ASSERT_FALSE(there);
  EXPECT_EQ(there.error().message, "k is there already");
  // A scalar in the way is not turned into an object, since that would destroy the user's value.
  auto scalar = jsonc::insert(R"({"p": "text"})", {"p"}, "k", Json(2));
  ASSERT_FALSE(scalar);
  EXPECT_EQ(scalar.error().message, "p is not an object");
  auto broken = jsonc::insert("{\n\"a\": 1 \"b\"}", {}, "k", Json(2));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "line 2: a comma is missing");
}

TEST(JsoncEditor, RepeatedKeysAreRefusedEverywhere) {
  // The repeat is refused both as a step of the path (q) and as the key (k), and even for the
  // plain lookup by member. JSON readers differ in which of two equal keys they use, so an edit of
  // one might have no effect.
  const std::string text = R"({"p": {"k": 1, "k": 2}, "q": 1, "q": 2})";
  EXPECT_EQ(jsonc::insert(text, {"q"}, "x", Json(1)).error().message, "q is twice in one object");
  EXPECT_EQ(jsonc::remove(text, {"p"}, "k").error().message, "k is twice in one object");
  EXPECT_EQ(jsonc::replace(text, {"p"}, "k", Json(1)).error().message, "k is twice in one object");
  EXPECT_EQ(jsonc::member(text, {}, "q").error().message, "q is twice in one object");
}

TEST(JsoncEditor, RemovePlacement) {
  struct Case {
    std::string before;
    std::string after;
  };
  // A member alone on its line takes the whole line with it. If k is last and has no comma of its
  // own, the comma before it must go too, or a trailing comma would appear that was not there.
  // Comments stay even when they stood beside k: "// mine" keeps k's old line if a member follows,
  // and moves behind the previous value if k was last.
  const Case cases[] = {
      {"{\n  \"k\": 1\n}", "{\n}"},
      {"{\n  \"a\": 1,\n  \"k\": 2\n}\n", "{\n  \"a\": 1\n}\n"},
      {"{\n  \"k\": 2,\n  \"a\": 1\n}\n", "{\n  \"a\": 1\n}\n"},
      {"{\"k\": 1, \"a\": 2}", "{\"a\": 2}"},
      {"{\"a\": 2, \"k\": 1}", "{\"a\": 2}"},
      {"{\n  \"k\": 1, // mine\n  \"a\": 2\n}", "{\n  // mine\n  \"a\": 2\n}"},
      {"{\n  \"a\": 2,\n  \"k\": 1 // mine\n}", "{\n  \"a\": 2 // mine\n}"},
      {"{\n  // above\n  \"k\": 1,\n  // below\n  \"a\": 2\n}", "{\n  // above\n  // below\n  \"a\": 2\n}"},
      {"{\r\n  \"a\": 1,\r\n  \"k\": 2\r\n}", "{\r\n  \"a\": 1\r\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(removed(c.before, {}, "k"), c.after) << c.before;
  const std::string text = "{\"a\": {\"b\": 1}} // x";
  // Removing what is not there succeeds and changes nothing, whether the key or a step of the path
  // is missing. Below, the step b holds a number, and that is an error.
  EXPECT_EQ(removed(text, {}, "k"), text);
  EXPECT_EQ(removed(text, {"z"}, "b"), text);
  EXPECT_EQ(jsonc::remove(text, {"a", "b"}, "c").error().message, "b is not an object");
}

TEST(JsoncEditor, ReplaceKeepsKeyCommentsAndComma) {
  const std::string text = "{\n  \"k\": /* was */ [\n    1\n  ], // keep\n  \"a\": 1\n}";
  // Just the span of the value is exchanged, so the comment between colon and value and the comma
  // behind it stay, while an array over three lines becomes one line.
  auto r = jsonc::replace(text, {}, "k", Json::object({{"x", Json::array({Json(1.5), Json()})}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "{\n  \"k\": /* was */ {\"x\": [1.5, null]}, // keep\n  \"a\": 1\n}");
  EXPECT_TRUE(jsonc::check(text, *r, {}, "k"));
  EXPECT_EQ(jsonc::replace(text, {}, "z", Json(1)).error().message, "z is not there");
  // The missing step p is not created, and the message still names the key.
  EXPECT_EQ(jsonc::replace(text, {"p"}, "z", Json(1)).error().message, "z is not there");
}

TEST(JsoncEditor, CheckRefusesChangesOutsideTheMember) {
  const std::string before = R"({"a": 1, "m": {"k": 1, "o": true}})";
  struct Case {
    std::string after;
    bool ok;
  };
  // Parsed values are compared with k left out on both sides, so another order, a comment, and a
  // changed or removed k all pass. The rest must match in value and in number form: 1 turned into
  // 1.0 fails, as do a new b, a changed o and a lost o.
  const Case cases[] = {
      {R"({"m": {"o": true, "k": 5}, "a": 1} // reordered)", true},
      {R"({"a": 1, "m": {"o": true}})", true},
      {R"({"a": 1.0, "m": {"k": 1, "o": true}})", false},
      {R"({"a": 1, "m": {"k": 1, "o": true}, "b": 2})", false},
      {R"({"a": 1, "m": {"k": 1, "o": false}})", false},
      {R"({"a": 1, "m": {"k": 1}})", false},
  };
  for (const auto& c : cases) {
    auto r = jsonc::check(before, c.after, {"m"}, "k");
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.after;
    if (!r) {
      EXPECT_EQ(r.error().message, "the edit changed more than its member");
    }
  }
  // Objects that the edit created along the path are pruned; ones that were there are not.
  EXPECT_TRUE(jsonc::check(R"({})", R"({"x": {"y": {"k": 1}}})", {"x", "y"}, "k"));
  EXPECT_FALSE(jsonc::check(R"({"x": {}})", R"({})", {"x", "y"}, "k"));
  // The old text has to parse too, even when the new one is fine.
  EXPECT_EQ(jsonc::check("{", "{}", {}, "k").error().message, "line 1: an object is not closed");
}

TEST(JsoncEditor, ApplyOrdersEdits) {
  // Insertions are offset and text, cuts are half-open ranges, and both count in the old text.
  // Here c and d go and X takes their place.
  EXPECT_EQ(jsonc::apply("abcdef", {{2, "X"}}, {{2, 4}}), "abXef");
  // An insertion inside a cut is not lost: offset 3 lies in 2 to 5, and X is still written.
  EXPECT_EQ(jsonc::apply("abcdef", {{3, "X"}}, {{2, 5}}), "abXf");
  // Insertions at one offset keep the order they were given in, and offset 6, the length of the
  // text, appends.
  EXPECT_EQ(jsonc::apply("abcdef", {{1, "1"}, {1, "2"}, {6, "!"}}, {{0, 1}}), "12bcdef!");
  // Overlapping cuts act as one: 1 to 3 and 2 to 4 take out b, c and d once.
  EXPECT_EQ(jsonc::apply("abcdef", {}, {{1, 3}, {2, 4}}), "aef");
}

TEST(JsoncEditor, LineHelpers) {
  const std::string t = "{\n\t  \"a\": 1 /* x */ // y\n  \"b\": 2 /* a\n b */\n}";
  std::size_t a = t.find("\"a\"");
  // The brace and the line feed are bytes 0 and 1, so the second line starts at 2.
  EXPECT_EQ(jsonc::line_start(t, a), 2u);
  EXPECT_TRUE(jsonc::starts_line(t, a));
  // One byte further, the opening quote stands before the position, not just blanks.
  EXPECT_FALSE(jsonc::starts_line(t, a + 1));
  EXPECT_EQ(jsonc::indent_of(t, a + 3), "\t  ");
  std::size_t one = t.find('1') + 1;
  // Both comments after the 1 end on its line, so the result is the line feed.
  EXPECT_EQ(jsonc::after_line_comments(t, one), t.find('\n', one));
  std::size_t two = t.find('2') + 1;
  // This block comment runs on into the next line, so it does not count as the line's own and the
  // offset does not move.
  EXPECT_EQ(jsonc::after_line_comments(t, two), two);
  // Blanks are passed over even without a comment, while an unclosed comment, in the next check,
  // leaves the offset where it was.
  EXPECT_EQ(jsonc::after_line_comments("1  ", 1), 3u);
  EXPECT_EQ(jsonc::after_line_comments("1 /* open", 1), 1u);
  EXPECT_EQ(jsonc::inline_text(Json::object({{"a", Json::array()}, {"b", Json::object()}})),
            "{\"a\": [], \"b\": {}}");
}
