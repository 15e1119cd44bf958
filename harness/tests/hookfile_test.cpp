/*
 * Checks how Brelk's hooks are written into a harness's JSON settings and taken out again, and how
 * one named member is kept in a JSONC file. The HookFile cases edit a parsed Json in place and
 * read its state before and after. The MemberFile cases pass text in and get new text back, so
 * each step feeds the result of the one before to the next call. Both halves hold to one rule:
 * what the user wrote must survive the edit.
 */
#include "harness/hookfile.hpp"

#include <gtest/gtest.h>

using namespace brelk::harness;

namespace {

// The two events differ on purpose: Stop has no words of its own and a timeout of 5, PreToolUse
// adds the word pre and has 10. Tests pick them by index, so their order matters.
HookFile claude(const char* tool = "/home/u/.local/share/com.quenor.brelk/bin/brelk") {
  return HookFile{tool,
                  "claude",
                  {"CLAUDE_CODE_ENTRYPOINT"},
                  {{"Stop", {}, 5}, {"PreToolUse", {"pre"}, 10}}};
}

// A helper that returns a value cannot use ASSERT, so a bad text is recorded by EXPECT and the
// test goes on with a null Json.
Json parsed(std::string_view text) {
  auto v = Json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

}  // namespace

TEST(HookFile, CommandAndWords) {
  HookFile f = claude("/opt/it's here/bin/brelk");
  std::string cmd = f.command(f.events[1]);
  // A quote inside the path closes the quoted word, adds an escaped quote and opens the word
  // again, as a POSIX shell needs. The environment names come before the event's own words.
  EXPECT_EQ(cmd, "'/opt/it'\\''s here/bin/brelk' hook claude --env CLAUDE_CODE_ENTRYPOINT pre");
  auto w = hookfile::words(cmd);
  EXPECT_EQ(w, (std::vector<std::string>{"/opt/it's here/bin/brelk", "hook", "claude", "--env",
                                         "CLAUDE_CODE_ENTRYPOINT", "pre"}));
  EXPECT_TRUE(f.owns(cmd));
  // The tool path is the same; the word after hook names another harness, and that is enough to
  // disown the command.
  EXPECT_FALSE(f.owns("'/opt/it'\\''s here/bin/brelk' hook codex"));
  // Outside single quotes a backslash keeps the blank, so the first word is "a b". Double quotes
  // do not group: "c d" gives two words with their quote marks. U+2003 separates words as a blank
  // does, '' alone gives no word, and f''g joins into fg.
  EXPECT_EQ(hookfile::words("a\\ b  \"c d\"\xE2\x80\x83" "e '' f''g"),
            (std::vector<std::string>{"a b", "\"c", "d\"", "e", "fg"}));
  HookFile bad{std::string("/x/\xff/brelk"), "claude", {}, {}};
  // The byte 0xFF cannot occur in UTF-8 and is written as U+FFFD, so the command stays valid text.
  EXPECT_EQ(bad.command({"Stop", {}, 1}), "'/x/\xEF\xBF\xBD/brelk' hook claude");
}

TEST(HookFile, StatesOfDocuments) {
  HookFile f = claude();
  Json doc = Json::object({{"model", "x"}});
  EXPECT_EQ(hookfile::state(doc, f), HookState::Absent);
  // With no events to look for, nothing can be missing, so even a document without hooks counts as
  // Present.
  EXPECT_EQ(hookfile::state(doc, HookFile{"/t", "claude", {}, {}}), HookState::Present);
  ASSERT_EQ(hookfile::add(doc, f), EditAnswer::Changed);
  EXPECT_EQ(hookfile::state(doc, f), HookState::Present);
  EXPECT_EQ(hookfile::add(doc, f), EditAnswer::Unchanged);

  Json partial = doc;
  // add appended the events in the order of f.events, so this drops PreToolUse and leaves Stop.
  partial.get("hooks")->as_object()->pop_back();
  EXPECT_EQ(hookfile::state(partial, f), HookState::Partial);
  // The commands are still recognized as Brelk's although their tool path is not the one asked
  // for; they count as Older, not Absent.
  EXPECT_EQ(hookfile::state(doc, claude("/old/place/bin/brelk")), HookState::Older);

  // Three wrong shapes: hooks as an array, an event's value as an object, and an array as the
  // root. state gives nothing, both edits refuse, and the copy shows that a refused edit leaves no
  // half-done change.
  for (auto text : {R"({"hooks": []})", R"({"hooks": {"Stop": {}}})", "[]"}) {
    Json d = parsed(text);
    Json before = d;
    EXPECT_FALSE(hookfile::state(d, f)) << text;
    EXPECT_EQ(hookfile::add(d, f), EditAnswer::Refused) << text;
    EXPECT_EQ(hookfile::remove(d, f), EditAnswer::Refused) << text;
    EXPECT_EQ(d, before);
  }
}

TEST(HookFile, AddAndRemoveLeaveTheUsersHooks) {
  HookFile f = claude();
  const char* user = R"({
  "hooks": {
    "Stop": [
      {"matcher": "", "hooks": [{"type": "command", "command": "say done"}]}
    ],
    "Notification": [{"hooks": [{"type": "command"}]}]
  },
  "theme": "dark"
})";
  Json doc = parsed(user);
  const Json original = doc;
  ASSERT_EQ(hookfile::add(doc, f), EditAnswer::Changed);
  // This refers into doc, so it holds only until the next edit.
  const auto& stop = *doc.get("hooks")->get("Stop")->as_array();
  ASSERT_EQ(stop.size(), 2u);
  EXPECT_EQ(stop[0], original.get("hooks")->get("Stop")->as_array()->front());
  // Brelk's hook goes into a group of its own behind the user's group, never into it.
  EXPECT_EQ(stop[1], hookfile::our_group(f.command(f.events[0]), 5));
  EXPECT_EQ(hookfile::our_group("c", 5).to_pretty(),
            "{\n  \"hooks\": [\n    {\n      \"type\": \"command\",\n      \"command\": \"c\",\n"
            "      \"timeout\": 5\n    }\n  ]\n}\n");
  // Stop keeps its place because the user had it; the new PreToolUse list goes to the end, after
  // Notification.
  EXPECT_EQ(doc.get("hooks")->as_object()->back().first, "PreToolUse");
  ASSERT_EQ(hookfile::remove(doc, f), EditAnswer::Changed);
  // The PreToolUse list that add created is gone too, and the Notification hook without a command
  // was passed over.
  EXPECT_EQ(doc, original);
  EXPECT_EQ(hookfile::remove(doc, f), EditAnswer::Unchanged);

  Json bare = Json::object({{"a", 1}});
  ASSERT_EQ(hookfile::add(bare, f), EditAnswer::Changed);
  ASSERT_EQ(hookfile::remove(bare, f), EditAnswer::Changed);
  // hooks did not exist before the add, so it must not stay behind as an empty object.
  EXPECT_EQ(bare, Json::object({{"a", 1}}));
}

TEST(HookFile, HooksOfAnOlderToolPathAreTakenOverAndRemoved) {
  HookFile old = claude("/old/data/bin/brelk");
  HookFile now = claude();
  Json doc = Json::object();
  ASSERT_EQ(hookfile::add(doc, old), EditAnswer::Changed);
  // The user raised the timeout of the daemon's Stop hook; that stays.
  Json* hook = &(*doc.get("hooks")->get("Stop")->as_array())[0];
  (*hook->get("hooks")->as_array())[0].as_object()->back().second = Json(30);
  EXPECT_EQ(hookfile::state(doc, now), HookState::Older);
  // The command is rewritten inside the existing group. A fresh group would leave two hooks, or
  // bring the timeout back from 30 to 5.
  ASSERT_EQ(hookfile::add(doc, now), EditAnswer::Changed);
  EXPECT_EQ(hookfile::state(doc, now), HookState::Present);
  const auto& stop = *doc.get("hooks")->get("Stop")->as_array();
  ASSERT_EQ(stop.size(), 1u);
  const Json& h = (*stop[0].get("hooks")->as_array())[0];
  EXPECT_EQ(*h.get("command"), Json(now.command(now.events[0])));
  EXPECT_EQ(*h.get("timeout"), Json(30));

  Json stale = Json::object();
  ASSERT_EQ(hookfile::add(stale, old), EditAnswer::Changed);
  // No add with the new path is needed first: remove also finds commands that hold the old one.
  ASSERT_EQ(hookfile::remove(stale, now), EditAnswer::Changed);
  EXPECT_EQ(stale, Json::object());
  // Another harness's hooks are not this harness's to take.
  Json codex = Json::object();
  // The tool path and the event are those of old, whose hooks a remove by now does take; the
  // harness word is what differs, along with the missing --env.
  HookFile codex_file{"/old/data/bin/brelk", "codex", {}, {{"Stop", {}, 5}}};
  ASSERT_EQ(hookfile::add(codex, codex_file), EditAnswer::Changed);
  EXPECT_EQ(hookfile::remove(codex, now), EditAnswer::Unchanged);
}

namespace {
// The wanted value depends on the tool path, so the same text can be Present for one path and
// Different for another.
Json server(const std::filesystem::path& tool) {
  return Json::object({{"type", "local"},
                       {"command", Json::array({Json(tool_text(tool)), Json("mcp"), Json("opencode")})},
                       {"enabled", true}});
}
}  // namespace

TEST(MemberFile, StatesAndEditsOfAJsoncFile) {
  // The path names brelk inside the top-level object mcp, which the text below lacks, so add has
  // to create both.
  MemberFile m{{"mcp", "brelk"}, &server};
  const std::filesystem::path tool = "/d/bin/brelk";
  const std::string text = "{\n  // mine\n  \"theme\": \"dark\",\n}\n";
  EXPECT_EQ(m.state(text, tool), MemberState::Absent);
  auto added = m.add(text, tool);
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(m.state(*added, tool), MemberState::Present);
  EXPECT_NE(added->find("// mine"), std::string::npos);

  // The order of the keys and the layout do not count in the comparison.
  std::string reordered = R"({"mcp": {"brelk": {"enabled": true, "command": ["/d/bin/brelk", "mcp", "opencode"], "type": "local"}}})";
  EXPECT_EQ(m.state(reordered, tool), MemberState::Present);
  EXPECT_EQ(m.state(*added, "/e/bin/brelk"), MemberState::Different);
  auto replaced = m.replace(*added, "/e/bin/brelk");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(m.state(*replaced, "/e/bin/brelk"), MemberState::Present);

  auto removed = m.remove(*replaced, "/e/bin/brelk");
  ASSERT_TRUE(removed);
  EXPECT_EQ(m.state(*removed, tool), MemberState::Absent);
  EXPECT_NE(removed->find("// mine"), std::string::npos);

  std::string foreign = R"({"mcp": {"brelk": {"command": ["someone-else"]}}})";
  // A member whose command starts with another program is not Brelk's, so the text comes back byte
  // for byte.
  EXPECT_EQ(m.remove(foreign, tool), foreign);
  std::string older = R"({"mcp": {"brelk": {"command": ["/d/bin/brelk", "mcp"]}}})";
  // The value need not equal the current one: a command of this tool with fewer words is still
  // removed. The emptied mcp object stays.
  EXPECT_EQ(m.remove(older, tool), R"({"mcp": {}})");

  auto fresh = m.new_file(tool);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(m.state(*fresh, tool), MemberState::Present);
}

TEST(MemberFile, FailuresAreWordedForTheUser) {
  MemberFile m{{"mcp", "brelk"}, &server};
  auto broken = m.state("{\n\"mcp\": }", "/t");
  ASSERT_FALSE(broken);
  // A text that does not parse is worded as "cannot read"; one that parses but has the wrong shape
  // is worded as "refused to edit".
  EXPECT_EQ(MemberFile::failure_text("/c/opencode.json", broken.error()),
            "Brelk cannot read /c/opencode.json: line 2: the character '}' is not expected.");
  auto refused = m.add(R"({"mcp": "text"})", "/t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(MemberFile::failure_text("/c/opencode.json", refused.error()),
            "Brelk refused to edit /c/opencode.json: mcp is not an object.");
  // With two mcp objects there is no single place for the member.
  auto twice = m.add(R"({"mcp": {}, "mcp": {}})", "/t");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "mcp is twice in one object");
}
