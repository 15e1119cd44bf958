// A change of the settings from the Settings window: the checks in their order with their texts,
// the rules of the optional members and the folders, and the three steps that follow a change.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings/settings.hpp"

namespace brelk::app::settings {
namespace {

// Goes through the JSON text that payload writes, so the test bodies have its member names and
// forms. The parse result is used unchecked, so payload has to give valid JSON.
json::Value body_of(const Settings& s) { return *json::parse(payload(s)); }

// The settings of a user who chose fonts and folders before.
Settings chosen_before() {
  // Members not set here keep their initial values. The ones set differ from the defaults, so a
  // test can tell a value that was kept from one that was reset.
  Settings s;
  s.code_family = "Iosevka Term";
  s.terminal_family = "Iosevka Term";
  s.idea_folder = "/home/u/Ideas";
  s.session_parent = "/home/u/worktrees";
  s.ask_recap = false;
  s.tracker_address = "https://tracker.example/{id}";
  s.light_theme = "solar-1";
  s.dark_theme = "night";
  s.window_opacity = 80;
  s.terminal_shell = "/bin/zsh";
  s.quick_responses = {{"ok", "\u2705", "OK", "OK, go on."}};
  return s;
}

// Stands for the monospace fonts installed on the computer. Names are matched exactly, so "fira
// code" is not found in it.
const std::vector<std::string> kFamilies = {"DejaVu Sans Mono", "Fira Code"};

// Boils a check down to one string: the text of the fault, or "passes". Both outcomes then fit one
// comparison, and a failed test prints the reason.
std::string fault_of(const json::Value& body, const Settings& current = Settings::defaults(),
                     const std::vector<std::string>& families = kFamilies) {
  auto next = checked(body, families, current);
  return next ? std::string("passes") : next.error();
}

// Takes the body by value and returns the changed copy, so the shared base body stays intact and
// calls can be nested to change several members.
json::Value with(json::Value body, const std::string& key, json::Value value) {
  body[key] = std::move(value);
  return body;
}

json::Value without(json::Value body, const std::string& key) {
  body.erase(key);
  return body;
}

TEST(SettingsChange, EachCheckFailsWithItsOwnText) {
  // The cases that are objects start from this body, which passes by itself, and change one
  // member. The text that comes back can then only be about that member.
  const json::Value d = body_of(Settings::defaults());
  json::Value thirteen = json::Value::array();
  // Thirteen items with different ids q0 to q12, each of them well formed, so that the number of
  // items is the only thing wrong: one above the limit of 12.
  for (int i = 0; i < 13; ++i) thirteen.push_back({{"id", "q" + std::to_string(i)}, {"emoji", "x"}, {"label", "l"}, {"text", "t"}});
  struct Case {
    json::Value body;
    std::string fault;
  };
  // Values just outside each rule: code_size 12.25 lies in the range but off the half steps, while
  // terminal_size 24.5 is on a step but above 24. The font name of 129 bytes is one too long. An
  // integer member refuses 13.0 although it is whole. The quotes in an unknown key come back
  // escaped in the message.
  const std::vector<Case> cases = {
      {json::Value::array(), "the settings are not an object"},
      {json::Value("settings"), "the settings are not an object"},
      {nullptr, "the settings are not an object"},
      {with(d, "harnesses", json::Value::array()), "the settings have no field \"harnesses\""},
      {with(d, "worktree_parent", nullptr), "the settings have no field \"worktree_parent\""},
      {with(d, "tab \"width\"", 4), "the settings have no field \"tab \\\"width\\\"\""},
      {with(d, "interface_size", 11), "the interface size is not an integer from 12 to 16"},
      {with(d, "interface_size", 13.0), "the interface size is not an integer from 12 to 16"},
      {with(d, "interface_size", "13"), "the interface size is not an integer from 12 to 16"},
      {with(d, "code_size", 12.25), "the code size is not a number from 9 to 24 in steps of 0.5"},
      {with(d, "code_line_height", 2.01), "the code line height is not a number from 1 to 2"},
      {with(d, "code_family", "Mono\u0007"), "the code font is not a name of at most 128 bytes with no control character"},
      {with(d, "code_family", std::string(129, 'm')), "the code font is not a name of at most 128 bytes with no control character"},
      {with(d, "code_family", "Comic Mono"), "the code font \"Comic Mono\" is not a monospace font of this computer"},
      {with(d, "code_family", "fira code"), "the code font \"fira code\" is not a monospace font of this computer"},
      {with(d, "terminal_size", 24.5), "the terminal size is not a number from 9 to 24 in steps of 0.5"},
      {with(d, "terminal_line_height", 0), "the terminal line height is not a number from 1 to 2"},
      {with(d, "terminal_family", 3), "the terminal font is not a name of at most 128 bytes with no control character"},
      {with(d, "terminal_family", "Sans"), "the terminal font \"Sans\" is not a monospace font of this computer"},
      {with(d, "terminal_cursor", "Block"), "the terminal cursor is not \"block\" or \"bar\""},
      {with(d, "terminal_cursor_blink", "no"), "the terminal cursor blink is not a boolean"},
      {with(d, "terminal_scrollback", 999), "the terminal scrollback is not an integer from 1000 to 50000"},
      {with(d, "terminal_scrollback", 10000.0), "the terminal scrollback is not an integer from 1000 to 50000"},
      {with(d, "terminal_option_as_meta", 1), "the terminal option as meta is not a boolean"},
      {with(d, "terminal_copy_on_select", nullptr), "the terminal copy on select is not a boolean"},
      {with(d, "terminal_shell", "zsh"), "the terminal shell is not null and not an absolute path"},
      {with(d, "terminal_ligatures", "x"), "the terminal ligatures is not a boolean"},
      {with(d, "code_ligatures", 0), "the code ligatures is not a boolean"},
      {with(d, "show_whats_new_indicator", nullptr), "the What's New indicator is not a boolean"},
      {with(d, "idea_folder", "Ideas"), "the idea folder is not null and not an absolute path"},
      {with(d, "idea_folder", "/home/u/Ideas"), "the idea folder changes only through Choose\u2026"},
      {with(d, "session_parent", "wt"), "the worktree parent is not null and not an absolute path"},
      {with(d, "session_parent", "/home/u/wt"), "the session parent changes only through Choose\u2026"},
      {with(d, "default_harness", 3), "the default harness is not a text"},
      {with(d, "default_harness", "gemini"), "the default harness \"gemini\" is not a harness of Brelk"},
      {with(d, "default_harness", "Codex"), "the default harness \"Codex\" is not a harness of Brelk"},
      {with(d, "ask_recap", "yes"), "the ask for a recap is not a boolean"},
      {with(d, "tracker_address", "http://x y/{id}"),
       "the tracker address does not hold {id} or does not start with https:// or http://"},
      {with(d, "tracker_address", "https://x/"),
       "the tracker address does not hold {id} or does not start with https:// or http://"},
      {with(d, "light_theme", "Light"), "the light_theme is not an id of at most 40 bytes of a-z, 0-9 and -"},
      {with(d, "dark_theme", ""), "the dark_theme is not an id of at most 40 bytes of a-z, 0-9 and -"},
      {with(d, "window_opacity", 101), "the window opacity is not an integer from 0 to 100"},
      {with(d, "quick_responses", thirteen), "the quick responses hold more than 12 items"},
      {with(d, "quick_responses", json::Value::array({{{"id", "A"}, {"emoji", "x"}, {"label", "l"}, {"text", "t"}}})),
       "the quick response id \"A\" is not 1 to 32 bytes of a-z, 0-9, - and _"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of(c.body), c.fault) << json::dump(c.body);
  // The untouched body passes, which ties each fault above to the one change made in its case.
  EXPECT_EQ(fault_of(d), "passes");
}

TEST(SettingsChange, ARequiredMemberThatIsMissingIsNamed) {
  const json::Value d = body_of(Settings::defaults());
  // The members that a body must bring along. session_parent, ask_recap, the themes and the other
  // optional ones are left out, because a body without them is accepted.
  for (const char* key : {"interface_size", "code_size", "code_line_height", "code_family", "terminal_size",
                          "terminal_line_height", "terminal_family", "terminal_cursor", "terminal_cursor_blink",
                          "terminal_scrollback", "terminal_option_as_meta", "terminal_copy_on_select",
                          "terminal_ligatures", "code_ligatures", "show_whats_new_indicator", "idea_folder",
                          "default_harness"}) {
    // The message uses the key itself, interface_size, and not the words "the interface size" that
    // the faults of a value use.
    EXPECT_EQ(fault_of(without(d, key)), std::string("the settings have no ") + key);
  }
}

TEST(SettingsChange, TheFirstFaultInTheOrderIsTheAnswer) {
  const json::Value d = body_of(Settings::defaults());
  // Unknown keys come before everything, the least in byte order first.
  json::Value unknown = without(with(with(d, "zeta", 1), "alpha", 2), "interface_size");
  // "alpha" was added after "zeta" but is reported first, and the missing interface_size is not
  // mentioned, since unknown keys are looked for before the members are read.
  EXPECT_EQ(fault_of(unknown), "the settings have no field \"alpha\"");
  // Then the members in the table's order, not the keys' order: code_size before code_family.
  EXPECT_EQ(fault_of(with(with(d, "code_family", "Comic Mono"), "code_size", 1)),
            "the code size is not a number from 9 to 24 in steps of 0.5");
  // dark_theme sorts before interface_size in byte order, yet the fault of interface_size is the
  // answer. That shows the order is the fixed one of the checks.
  EXPECT_EQ(fault_of(with(with(d, "dark_theme", "X"), "interface_size", 99)),
            "the interface size is not an integer from 12 to 16");
  EXPECT_EQ(fault_of(with(with(d, "window_opacity", 300), "ask_recap", 1)), "the ask for a recap is not a boolean");
}

TEST(SettingsChange, AFontPassesWhenInstalledAsMonospaceOrChosenBefore) {
  // Both families here are "Iosevka Term", which kFamilies does not hold, so it can pass only
  // because it was chosen before.
  const Settings current = chosen_before();
  const json::Value b = body_of(current);
  // The family chosen before stays even when no list is given (it may be gone since).
  EXPECT_EQ(fault_of(b, current, {}), "passes");
  // A new family in the list passes; one that is not fails, with or without a list.
  auto next = checked(with(b, "code_family", "Fira Code"), kFamilies, current);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->code_family, "Fira Code");
  // With an empty list the current family is the only name accepted, and the current terminal
  // family is another one.
  EXPECT_EQ(fault_of(with(b, "terminal_family", "Fira Code"), current, {}),
            "the terminal font \"Fira Code\" is not a monospace font of this computer");
  // Null goes back to the default font.
  next = checked(with(b, "terminal_family", nullptr), {}, current);
  // Passes with an empty list: null names no font, so there is nothing to look up.
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->terminal_family, std::nullopt);
}

TEST(SettingsChange, TheOptionalMembersKeepTheirValuesButTheSessionParentClears) {
  const Settings current = chosen_before();
  json::Value b = body_of(current);
  // These keys are taken out of the body altogether. Absent means unchanged for them, so a sender
  // that does not know one of them does not wipe the user's choice.
  for (const char* key : {"ask_recap", "tracker_address", "light_theme", "dark_theme", "window_opacity",
                          "terminal_shell", "quick_responses"}) {
    b.erase(key);
  }
  auto next = checked(b, {}, current);
  ASSERT_TRUE(next) << next.error();
  // Compares the whole struct, so a member that was reset to its default by mistake is caught even
  // if it is not in the list above.
  EXPECT_EQ(*next, current);
  // session_parent is the exception: its absence clears it. idea_folder has no such rule, as a
  // body without it is refused.
  next = checked(without(b, "session_parent"), {}, current);
  ASSERT_TRUE(next) << next.error();
  // A copy of the current settings with just this one member emptied, so the comparison also shows
  // that nothing else moved.
  Settings cleared = current;
  cleared.session_parent.reset();
  EXPECT_EQ(*next, cleared);
}

TEST(SettingsChange, TheFoldersChangeOnlyThroughTheChoosersOrToNone) {
  const Settings current = chosen_before();
  const json::Value b = body_of(current);
  // Sending back the same folders is no change, so it passes. Without this, a user with a chosen
  // folder could not save any other setting.
  EXPECT_EQ(fault_of(b, current), "passes");
  EXPECT_EQ(fault_of(with(b, "idea_folder", "/home/u/Other"), current), "the idea folder changes only through Choose\u2026");
  EXPECT_EQ(fault_of(with(b, "session_parent", "/home/u/Other"), current),
            "the session parent changes only through Choose\u2026");
  // Null is the one new value that a body may give for either folder, which lets the user go back
  // to none without a chooser.
  auto next = checked(with(with(b, "idea_folder", nullptr), "session_parent", nullptr), {}, current);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->idea_folder, std::nullopt);
  EXPECT_EQ(next->session_parent, std::nullopt);
}

TEST(SettingsChange, EveryCheckedValueIsTaken) {
  // From the user's settings back to every default in one change.
  auto next = checked(body_of(Settings::defaults()), {}, chosen_before());
  ASSERT_TRUE(next) << next.error();
  // This works only because the body of the defaults spells out the optional members too. A member
  // it left out would have kept the user's old value, such as the opacity of 80.
  EXPECT_EQ(*next, Settings::defaults());
  const json::Value d = body_of(Settings::defaults());
  // Two lenient readings: an empty tracker address counts as none and not as a fault, and the
  // cursor may come as an object whose single key is the word, here {"bar": null}, as well as a
  // plain string.
  next = checked(with(with(d, "tracker_address", ""), "terminal_cursor", {{"bar", nullptr}}), {}, chosen_before());
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->tracker_address, std::nullopt);
  EXPECT_EQ(next->terminal_cursor, Cursor::bar);
  // An address with nothing but the scheme and {id} is enough; the check asks for no host.
  next = checked(with(with(d, "tracker_address", "http://{id}"), "default_harness", "agy"), {}, Settings::defaults());
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->tracker_address, "http://{id}");
  EXPECT_EQ(next->default_harness, "agy");
}

TEST(SettingsChange, AHarnessThisBuildDoesNotKnowGivesWayWhenItIsTheCurrentOne) {
  Settings current;
  // The settings already hold a harness name that is not known here, as a record from elsewhere
  // might.
  current.default_harness = "gemini";
  auto next = checked(with(body_of(current), "default_harness", "gemini"), {}, current);
  ASSERT_TRUE(next) << next.error();
  // The same name is refused when the current settings do not hold it. As the current one it
  // passes but is replaced by "claude", so the user can save other settings without first
  // repairing this one.
  EXPECT_EQ(next->default_harness, "claude");
  // The leniency covers the current name alone; another unknown name is still a fault.
  EXPECT_EQ(fault_of(with(body_of(current), "default_harness", "other"), current),
            "the default harness \"other\" is not a harness of Brelk");
}

TEST(SettingsChange, KeepAnnounceAndWriteRunOnceInOrderOnlyAfterTheChecksPass) {
  // calls notes the order of the three steps, and seen the settings that each of them was given.
  std::vector<std::string> calls;
  std::vector<Settings> seen;
  auto keep = [&](const Settings& s) { calls.push_back("keep"); seen.push_back(s); };
  auto announce = [&](const Settings& s) { calls.push_back("announce"); seen.push_back(s); };
  std::string write_fault;
  // Captures write_fault by reference, so the test can turn later writes into failures by filling
  // that string. On success it gives the stored text, which change should pass on.
  auto write = [&](const Settings& s) -> std::expected<std::string, std::string> {
    calls.push_back("write");
    seen.push_back(s);
    if (!write_fault.empty()) return std::unexpected(write_fault);
    return stored(s);
  };
  const json::Value d = body_of(Settings::defaults());
  const json::Value wanted = with(d, "code_size", 14);

  auto done = change(wanted, {}, Settings::defaults(), keep, announce, write);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(calls, (std::vector<std::string>{"keep", "announce", "write"}));
  // ASSERT, because the lines below index into seen and would read past its end if a step had not
  // run.
  ASSERT_EQ(seen.size(), 3u);
  // The very first step already gets the new size, and the two comparisons that follow show that
  // the later steps get the same settings, not the old ones.
  EXPECT_EQ(seen[0].code_size, 14);
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[2], seen[0]);
  // The result of change is what write returned. A whole size is written as 14, with no decimal
  // point, which the comma in the searched text pins down.
  EXPECT_TRUE(done->find("\"code_size\":14,") != std::string::npos) << *done;

  calls.clear();
  // 14.25 lies in the range but between two half steps, so the check fails.
  done = change(with(d, "code_size", 14.25), {}, Settings::defaults(), keep, announce, write);
  EXPECT_EQ(done, std::unexpected(std::string("the code size is not a number from 9 to 24 in steps of 0.5")));
  // None of the three steps ran: a refused change is neither kept, announced nor written.
  EXPECT_TRUE(calls.empty());
  done = change(json::Value::array(), {}, Settings::defaults(), keep, announce, write);
  EXPECT_FALSE(done);
  EXPECT_TRUE(calls.empty());

  // A write that fails is the answer; what was kept and announced stays so.
  write_fault = "the record cannot be written";
  // calls is empty at this point, so the full list below belongs to this change alone. The write
  // comes last, so its failure undoes neither of the steps before it.
  done = change(wanted, {}, Settings::defaults(), keep, announce, write);
  EXPECT_EQ(done, std::unexpected(write_fault));
  EXPECT_EQ(calls, (std::vector<std::string>{"keep", "announce", "write"}));
}

TEST(SettingsFolders, APickedFolderIsAnAbsolutePathOfAtMost1024BytesWithNoControl) {
  // Both folders obey one rule and differ only in the words at the start, so each path below is
  // tried with both functions.
  const std::string idea = "the idea folder is not an absolute path of at most 1,024 bytes with no control character";
  const std::string parent = "the session parent is not an absolute path of at most 1,024 bytes with no control character";
  struct Case {
    std::string path;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"/", true}, {"/home/u/Ideas", true}, {"/" + std::string(1023, 'p'), true}, {"/h\u00E9/x", true},
      {"", false}, {"Ideas", false}, {"~/Ideas", false}, {"/" + std::string(1024, 'p'), false},
      {"/a\nb", false}, {"/a\u009Fb", false}, {"/a\xFF" "b", false},
  };
  for (const auto& c : cases) {
    const auto i = checked_idea_folder(c.path);
    const auto p = checked_session_parent(c.path);
    if (c.passes) {
      // A path that passes comes back as it was given, with nothing normalised.
      EXPECT_EQ(i, c.path);
      EXPECT_EQ(p, c.path);
    } else {
      EXPECT_EQ(i, std::unexpected(idea)) << c.path;
      EXPECT_EQ(p, std::unexpected(parent)) << c.path;
    }
  }
}

TEST(SettingsFolders, ANewIdeaGoesToTheIdeaFolderElseBrelkInTheHomeFolder) {
  // Without a chosen folder, "Brelk" is added to the home folder.
  EXPECT_EQ(idea_parent(std::nullopt, "/home/u"), "/home/u/Brelk");
  // A chosen folder is taken as it is: no "Brelk" is added and the home folder plays no part.
  EXPECT_EQ(idea_parent(std::string("/data/Ideas"), "/home/u"), "/data/Ideas");
  // A byte in the home folder that is not valid UTF-8 comes out as the replacement character
  // U+FFFD, so the result can go into JSON.
  EXPECT_EQ(idea_parent(std::nullopt, "/home/\xFFu"), "/home/\uFFFDu/Brelk");
}

}  // namespace
}  // namespace brelk::app::settings
