// Tool messages: the table of templates and the rules of `fill`.
#include "protocol/tool_messages.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "protocol/github.hpp"

namespace brelk::agent_text {
namespace {

using List = std::vector<std::string>;

TEST(ToolMessages, TableHoldsEveryIdOnce) {
  const auto all = messages();
  // The exact count makes a lost or added message fail here, so it must change together with the
  // table.
  ASSERT_EQ(all.size(), 85u);
  std::set<std::string_view> ids;
  for (const Message& m : all) {
    // The insert reports false when the id is already in the set, which is how a duplicate is
    // found.
    EXPECT_TRUE(ids.insert(m.id).second) << m.id;
    EXPECT_TRUE(m.id[0] == 'E' || m.id[0] == 'I') << m.id;
    EXPECT_FALSE(m.text.empty()) << m.id;
  }
  // The table keeps its own order, which is not the order of the numbers.
  EXPECT_EQ(all.front().id, "E1");
  // E49 comes just before E43, so these two positions fail if someone sorts the table.
  EXPECT_EQ(all[30].id, "E49");
  EXPECT_EQ(all[31].id, "E43");
  EXPECT_EQ(all.back().id, "I45");
  // The numbers have gaps. An id without a message gives nullopt, not an empty text.
  EXPECT_EQ(message("E12"), std::nullopt);
}

TEST(ToolMessages, SampleIsExact) {
  struct Row {
    std::string_view id;
    // Counts the bytes of the template with its placeholders still unfilled. It is a second check
    // beside the text, so an edit to a message listed here must change both.
    std::size_t bytes;
    std::string_view text;
  };
  const Row rows[] = {
    {"E1", 111,
     "Brelk is not running, so this tool cannot reach it. Ask the developer to open Brelk. Then call this tool again."},
    {"E4", 209,
     "This Brelk tool server is version {server_version}, and the Brelk app is version {app_version}. Ask the developer to reconnect \"{server_name}\" in /mcp, to start a new conversation, or to quit and reopen Brelk."},
    {"E6", 68,
     "{where}: the field \"{field}\" is not known. The fields are: {fields}."},
    {"E13", 85,
     "{where}: \"{id}\" is a {object} id. \"{field}\" needs a {wanted} id, such as \"{example}\"."},
    {"E37", 175,
     "{path} is not the absolute path of a folder that exists. Give the full path with no \".\" or \"..\" part, such as \"/Users/corvane/worktrees/api-hotfix\". Brelk does not expand \"~\"."},
    {"E45", 95,
     "{path} is in a folder that macOS protects, so Brelk does not read it there. Tell the developer."},
    {"E55", 185,
     "Brelk does not know you as an agent of your project \"{project}\", so it applied nothing. Ask the developer to give you the task with \"Assign Agent\" in Brelk. Do not call this tool again."},
    {"I7", 104,
     "Line {start} of {path} does not match start_text. Read the file again, then send this item again.{found}"},
    {"I20", 125,
     "\"body\" holds the control character {char} at byte {at}. Remove it, then send this item again. Tabs and line ends are allowed."},
    {"I31", 207,
     "The path in \"plan\" is not a path that Brelk reads. It has a \".git\" part, a control character, a \"..\" part that leaves its folder, or more than 1,024 bytes, or it is in Brelk's data folder. Give another path."},
    {"I42", 195,
     "Thread {id} is not a thread with one comment, written by an agent, so Brelk does not merge it. A merge never hides the developer's words. Leave it out of \"thread_ids\", or give it as \"primary_id\"."},
    {"I45", 157,
     "Thread {id} is {state} and thread {primary} is not, so Brelk does not merge them. Merge open threads with open threads, and fixed threads with fixed threads."},
  };
  for (const Row& r : rows) {
    // Stops the test before the lines below read an optional that is empty.
    ASSERT_TRUE(message(r.id).has_value()) << r.id;
    EXPECT_EQ(*message(r.id), r.text) << r.id;
    EXPECT_EQ(message(r.id)->size(), r.bytes) << r.id;
  }
}

TEST(ToolMessages, E27NamesTheGithubHost) {
  // The host is spelled out here and again in the expected message, so changing the constant or
  // the template alone fails the test.
  EXPECT_EQ(github::kHost, "github.com");
  EXPECT_EQ(*message("E27"),
            "\"{value}\" is not the URL of a pull request on github.com. Give the full ASCII URL, "
            "such as \"https://github.com/acme/atlas/pull/42\", with at most 512 bytes.");
  // Twelve bytes are the quote, the eight of the value, the closing quote, a space and the first
  // letter of `is`.
  EXPECT_EQ(fill("E27", {{"value", "http://x"}}).substr(0, 12), "\"http://x\" i");
}

TEST(ToolMessages, FillTexts) {
  struct Case {
    const char* what;
    std::string id;
    std::vector<Arg> args;
    std::string want;
  };
  // A placeholder without an argument stays as it is, an argument without a placeholder is
  // ignored, and the first of two arguments with one name wins. Filling is a single pass: `where`
  // is given the value {field}, and that text stays although `field` has the value x. An id
  // outside the table comes back as the text itself.
  const Case cases[] = {
      {"plain", "E5", {{"reason", "the disk is full"}},
       "Brelk could not do this: the disk is full. Tell the developer."},
      {"no argument", "E5", {}, "Brelk could not do this: {reason}. Tell the developer."},
      {"unknown argument only", "E5", {{"other", "x"}},
       "Brelk could not do this: {reason}. Tell the developer."},
      {"first of two", "E5", {{"reason", "a"}, {"reason", "b"}},
       "Brelk could not do this: a. Tell the developer."},
      {"value is not read again", "E7", {{"where", "{field}"}, {"field", "x"}, {"fields", "{where}"}},
       "{field}: the field \"x\" is missing. The fields are: {where}."},
      {"several placeholders", "I6", {{"start", "9"}, {"end", "4"}},
       "end_line 4 is before start_line 9. Give an end_line that is not before start_line, or "
       "leave end_line out."},
      {"placeholder at the end", "I7", {{"start", "3"}, {"path", "a.md"}, {"found", " It reads x."}},
       "Line 3 of a.md does not match start_text. Read the file again, then send this item again. "
       "It reads x."},
      {"id outside the table", "E99", {}, "E99"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill(c.id, c.args), c.want) << c.what;
}

TEST(ToolMessages, FillCutsLongValues) {
  // reason: 120 bytes.
  const std::string reason(500, 'r');
  // The limit includes the ellipsis, which takes three bytes in UTF-8. Of 120 bytes, 117 are left
  // for the value, and the odd one goes to the front: 59 + 3 + 58 = 120.
  EXPECT_EQ(fill("E5", {{"reason", reason}}),
            "Brelk could not do this: " + std::string(59, 'r') + "\u2026" + std::string(58, 'r') +
                ". Tell the developer.");
  // path: 60 bytes; id: 40 bytes; a value at its limit stays whole.
  const std::string path = "/" + std::string(99, 'p');
  // The value has 100 bytes and the limit is 60, so 57 stay: 29 in front, with the slash among
  // them, and 28 at the end.
  EXPECT_EQ(fill("I3", {{"path", path}}),
            "/" + std::string(28, 'p') + "\u2026" + std::string(28, 'p') +
                " is a folder. Give the path of a file.");
  EXPECT_EQ(fill("I13", {{"id", std::string(40, 'i')}}),
            "Thread " + std::string(40, 'i') + " is resolved. Its state stays \"resolved\".");
  // One byte over the limit already cuts the value to 19 + 3 + 18 = 40 bytes, so more than one
  // byte of it is lost.
  EXPECT_EQ(fill("I13", {{"id", std::string(41, 'i')}}),
            "Thread " + std::string(19, 'i') + "\u2026" + std::string(18, 'i') +
                " is resolved. Its state stays \"resolved\".");
  // A name without a limit is never cut.
  const std::string tools(300, 't');
  EXPECT_EQ(fill("E18", {{"name", "x"}, {"tools", tools}}),
            "Brelk has no tool \"x\". The tools are: " + tools + ".");
}

TEST(ToolMessages, FillLists) {
  const List five{"/a/1.md", "/a/2.md", "/a/3.md", "/a/4.md", "/a/5.md"};
  // The items of `tried` are joined with `or`. Only the first three are shown, and the rest are
  // counted: 5 - 3 = 2 more.
  EXPECT_EQ(fill("I19", {{"rel", "a.md"}, {"tried", five}}),
            "More than one file matches a.md: /a/1.md or /a/2.md or /a/3.md and 2 more. Give an "
            "absolute path, then send this item again.");
  // Exactly three items fit, so no count follows them.
  EXPECT_EQ(fill("I19", {{"rel", "a.md"}, {"tried", List{"/a", "/b", "/c"}}}),
            "More than one file matches a.md: /a or /b or /c. Give an absolute path, then send "
            "this item again.");
  // The items of `folders` are joined with commas instead, though the same limit of three applies.
  EXPECT_EQ(fill("E43", {{"count", "2"}, {"repository", "acme/api"},
                         {"folders", List{"/w/a", "/w/b"}}, {"pull_request", "#4"}}),
            "The project holds 2 folders of acme/api: /w/a, /w/b. Brelk cannot tell which one gets "
            "#4. Call this tool again with \"folder\" set to one of them.");
  EXPECT_EQ(fill("E44", {{"path", "/x"}, {"repository", "r"},
                         {"folders", List{"/1", "/2", "/3", "/4"}}}),
            "/x is not a folder of your project for r. The folders are: /1, /2, /3 and 1 more. "
            "Give one of them.");
  // Items of tried and folders are cut to 60 bytes each.
  const std::string long_item(70, 'f');
  // Each item is cut by itself before joining, with the same split as a path: 29 + 3 + 28 = 60
  // bytes.
  EXPECT_EQ(fill("I1", {{"path", "p"}, {"project", "q"}, {"folders", List{long_item}}}),
            "p is not in the project q. Its folders are: " + std::string(29, 'f') + "\u2026" +
                std::string(28, 'f') + ". Give a path in one of them.");
  // Any other list shows every item, uncut.
  List twelve;
  std::string joined;
  // Each item has at least 67 bytes and there are twelve of them, so the list passes both limits
  // that hold for `tried` and `folders`. The expected text is joined in the same loop.
  for (int i = 0; i < 12; ++i) {
    twelve.push_back("field_" + std::to_string(i) + std::string(60, 'x'));
    joined += (i ? ", " : "") + twelve.back();
  }
  EXPECT_EQ(fill("E6", {{"where", "tasks[0]"}, {"field", "x"}, {"fields", twelve}}),
            "tasks[0]: the field \"x\" is not known. The fields are: " + joined + ".");
  // An empty list counts as a given argument, so the placeholder is replaced by nothing. It does
  // not stay in the text as it would with no argument.
  EXPECT_EQ(fill("E6", {{"where", "w"}, {"field", "x"}, {"fields", List{}}}),
            "w: the field \"x\" is not known. The fields are: .");
}

TEST(ToolMessages, RenderKeepsBracesItCannotRead) {
  // Render takes the template itself instead of an id. A brace that is never closed is copied with
  // the text after it.
  EXPECT_EQ(render("a {where} b {where", {{"where", "w"}}), "a w b {where");
  // Empty braces name no argument and are kept, and the scan goes on to fill the placeholder right
  // after them.
  EXPECT_EQ(render("{}{x}", {{"x", "1"}}), "{}1");
  EXPECT_EQ(render("no braces", {{"x", "1"}}), "no braces");
}

}  // namespace
}  // namespace brelk::agent_text
