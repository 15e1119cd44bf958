// The key grammar: canonical strokes, key codes, the menu's accelerators, and the system key
// tables of both platforms.
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/keymaps/stroke.hpp"
#include "app/keymaps/tables.hpp"

namespace brelk::app::keymaps {
namespace {

// The flags stand in the order of the canonical text: ctrl, alt, shift, cmd. Four bools in a row
// can be swapped without an error from the compiler, so keep to this order in the tables below.
Stroke stroke(bool ctrl, bool alt, bool shift, bool cmd, std::string key) {
  return Stroke{ctrl, alt, shift, cmd, std::move(key)};
}

// Parsing and printing have to be exact opposites: each text goes to a stroke and back without a
// change.
TEST(Strokes, CanonicalTextsParseAndPrintBackAsThemselves) {
  struct Case {
    std::string text;
    Stroke expected;
  };
  // Each modifier appears alone, then in groups. "ctrl+cmd+F1" shows that modifiers may be left
  // out in the middle as long as the rest keep their order.
  const std::vector<Case> cases = {
      {"KeyQ", stroke(false, false, false, false, "KeyQ")},
      {"ctrl+Digit7", stroke(true, false, false, false, "Digit7")},
      {"alt+F13", stroke(false, true, false, false, "F13")},
      {"shift+PageDown", stroke(false, false, true, false, "PageDown")},
      {"cmd+Backquote", stroke(false, false, false, true, "Backquote")},
      {"ctrl+alt+BracketRight", stroke(true, true, false, false, "BracketRight")},
      {"alt+shift+cmd+F20", stroke(false, true, true, true, "F20")},
      {"ctrl+alt+shift+cmd+Semicolon", stroke(true, true, true, true, "Semicolon")},
      {"ctrl+cmd+F1", stroke(true, false, false, true, "F1")},
  };
  for (const auto& c : cases) {
    const auto parsed = Stroke::parse(c.text);
    // The assertion ends the test before the empty result would be dereferenced below.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
    EXPECT_EQ(parsed->text(), c.text);
  }
}

// The modifiers are checked before the key, so a text that is wrong in both gets the refusal about
// modifiers.
TEST(Strokes, EachRefusalHasItsText) {
  const std::string order = " has a modifier out of order, repeated, or unknown";
  const std::string key = " has no key of the closed list";
  // The text is split at each plus, and the last piece is the key. "ctrl+" ends in an empty piece
  // and fails as a key, while "ctrl++KeyJ" has its empty piece in front and fails as a modifier.
  // In the same way "cmd+KeyK KeyI" has the unknown key "KeyK KeyI", but "cmd+KeyK cmd+KeyI" has
  // "KeyK cmd" in the place of a modifier.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"shift+alt+KeyJ", "\"shift+alt+KeyJ\"" + order},     // out of order
      {"cmd+ctrl+Tab", "\"cmd+ctrl+Tab\"" + order},         // nothing may follow cmd
      {"alt+alt+KeyJ", "\"alt+alt+KeyJ\"" + order},         // repeated
      {"ctrl+hyper+KeyJ", "\"ctrl+hyper+KeyJ\"" + order},   // unknown
      {"Ctrl+KeyJ", "\"Ctrl+KeyJ\"" + order},               // the names are lower case
      {"ctrl++KeyJ", "\"ctrl++KeyJ\"" + order},             // an empty piece
      {"+KeyJ", "\"+KeyJ\"" + order},
      {"alt+Numpad4", "\"alt+Numpad4\"" + key},             // a code outside the list
      {"alt+keyj", "\"alt+keyj\"" + key},
      {"alt+J", "\"alt+J\"" + key},
      {"F21", "\"F21\"" + key},
      {"ctrl+", "\"ctrl+\"" + key},                          // an empty key
      {"", "\"\"" + key},
      {"ShiftShift", "\"ShiftShift\"" + key},               // never a stroke of its own
      {"alt+ShiftShift", "\"alt+ShiftShift\"" + key},
      {"cmd+KeyK KeyI", "\"cmd+KeyK KeyI\"" + key},        // a chord is two strokes
      {"cmd+KeyK cmd+KeyI", "\"cmd+KeyK cmd+KeyI\"" + order},
      {"cmd+A\"b", "\"cmd+A\\\"b\"" + key},                   // quoted with escapes
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = Stroke::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), expected);
  }
}

// Codes are matched whole and by case. The function keys run from F1 to F20 without leading zeros,
// so F0, F01 and F21 are all outside.
TEST(Strokes, TheClosedListOfCodes) {
  const std::vector<std::string> codes = {
      "KeyA", "KeyZ", "Digit0", "Digit9", "F1", "F9", "F10", "F19", "F20", "ArrowUp", "ArrowDown", "ArrowLeft",
      "ArrowRight", "Enter", "Escape", "Backspace", "Delete", "Tab", "Space", "Home", "End", "PageUp", "PageDown",
      "Backquote", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote", "Comma",
      "Period", "Slash"};
  for (const auto& code : codes) EXPECT_TRUE(is_code(code)) << code;
  // Mostly near misses: a bare prefix, one character too many, the wrong case, a letter outside A
  // to Z, or a space at either end. "ShiftShift" is no code either, although a keymap's list of
  // keys accepts it on its own.
  const std::vector<std::string> not_codes = {
      "", "Key", "Keya", "KeyAA", "Key\u00c4", "Digit", "Digit10", "DigitA", "F", "F0", "F01", "F21", "F100", "F2a",
      "f1", "space", "Plus", "Numpad1", "ShiftLeft", "ShiftShift", "IntlBackslash", " KeyA", "KeyA ", "ArrowUpX",
      "Insert"};
  for (const auto& text : not_codes) EXPECT_FALSE(is_code(text)) << text;
}

// The menu relies on this distinction: it refuses "KeyS" and "Shift+S" as overrides because they
// would take a typing key, but accepts a bare "F5".
TEST(Strokes, TypingKeysAreLettersDigitsSpaceAndPunctuation) {
  for (const std::string code : {"KeyS", "Digit4", "Space", "Minus", "Equal", "Quote", "Comma", "Slash", "Period",
                                 "Backquote", "Backslash", "Semicolon", "BracketLeft", "BracketRight"}) {
    EXPECT_TRUE(is_typing_key(code)) << code;
  }
  // The empty text is in this list too: what is no code at all is not a typing key.
  for (const std::string code : {"Enter", "Tab", "Escape", "Backspace", "F5", "ArrowLeft", "Home", ""}) {
    EXPECT_FALSE(is_typing_key(code)) << code;
  }
}

// Unlike Stroke::parse, this reader takes the modifiers in any order and any case, and a key
// either as its character or as its code: "b" and "KeyB" give the same stroke.
TEST(Accelerators, ModifierWordsInAnyCaseAndOrder) {
  struct Case {
    std::string text;
    Stroke expected;
  };
  // Cmd, Command, Meta, Super and the CmdOrCtrl spellings all set the one cmd flag, and none of
  // them sets ctrl. "Ctrl+CmdOrCtrl+[" is therefore two different modifiers and not a repeat.
  const std::vector<Case> cases = {
      {"Ctrl+KeyB", stroke(true, false, false, false, "KeyB")},
      {"CONTROL+b", stroke(true, false, false, false, "KeyB")},
      {"alt+B", stroke(false, true, false, false, "KeyB")},
      {"Option+,", stroke(false, true, false, false, "Comma")},
      {"Shift+F12", stroke(false, false, true, false, "F12")},
      {"Cmd+Enter", stroke(false, false, false, true, "Enter")},
      {"meta+1", stroke(false, false, false, true, "Digit1")},
      {"Super+0", stroke(false, false, false, true, "Digit0")},
      {"command+shift+p", stroke(false, false, true, true, "KeyP")},
      {"CmdOrCtrl+'", stroke(false, false, false, true, "Quote")},
      {"cmdorcontrol+-", stroke(false, false, false, true, "Minus")},
      {"CommandOrCtrl+.", stroke(false, false, false, true, "Period")},
      {"COMMANDORCONTROL+/", stroke(false, false, false, true, "Slash")},
      {"shift+cmdorctrl+alt+ctrl+;", stroke(true, true, true, true, "Semicolon")},
      {"Alt+=", stroke(false, true, false, false, "Equal")},
      {"Ctrl+CmdOrCtrl+[", stroke(true, false, false, true, "BracketLeft")},
      {"Ctrl+\\", stroke(true, false, false, false, "Backslash")},
      {"Ctrl+]", stroke(true, false, false, false, "BracketRight")},
      {"Alt+`", stroke(false, true, false, false, "Backquote")},
      {"Alt+Shift+CmdOrCtrl+O", stroke(false, true, true, true, "KeyO")},
      {"Alt+CmdOrCtrl+Backspace", stroke(false, true, false, true, "Backspace")},
      {"Digit3", stroke(false, false, false, false, "Digit3")},
      {"z", stroke(false, false, false, false, "KeyZ")},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

// A single letter may be in either case, but a code may not: "Cmd+keyk" is refused. A space
// character is refused as well, though Space is a code.
TEST(Accelerators, EachRefusalHasItsText) {
  // A repeat is judged by the flag and not by the word, so "Meta+CmdOrCtrl+K" and "Option+Alt+K"
  // are refused although no word occurs twice. An empty piece before the last one, as in "Cmd++K",
  // counts as an unknown modifier.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Cmd+Plus", "the accelerator \"Cmd+Plus\" has a key outside the closed list"},
      {"Cmd+", "the accelerator \"Cmd+\" has a key outside the closed list"},
      {"", "the accelerator \"\" has a key outside the closed list"},
      {"Cmd+keyk", "the accelerator \"Cmd+keyk\" has a key outside the closed list"},
      {"Alt+ ", "the accelerator \"Alt+ \" has a key outside the closed list"},
      {"Alt+\u00e9", "the accelerator \"Alt+\u00e9\" has a key outside the closed list"},
      {"Hyper+K", "the accelerator \"Hyper+K\" has an unknown modifier"},
      {"Cmd++K", "the accelerator \"Cmd++K\" has an unknown modifier"},
      {"AltGr+K", "the accelerator \"AltGr+K\" has an unknown modifier"},
      {"Cmd+Cmd+K", "the accelerator \"Cmd+Cmd+K\" repeats a modifier"},
      {"Meta+CmdOrCtrl+K", "the accelerator \"Meta+CmdOrCtrl+K\" repeats a modifier"},
      {"Option+Alt+K", "the accelerator \"Option+Alt+K\" repeats a modifier"},
      {"control+Ctrl+K", "the accelerator \"control+Ctrl+K\" repeats a modifier"},
      {"Shift+shift+K", "the accelerator \"Shift+shift+K\" repeats a modifier"},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), expected);
  }
}

// The key is written as its code, never as the character: a default of "CmdOrCtrl+S" comes out as
// "CmdOrCtrl+KeyS". Accelerators written in different ways become equal texts once they have been
// read and printed.
TEST(Accelerators, TheTextNamesTheFlagsInOrderThenTheCode) {
  EXPECT_EQ(accelerator_text(stroke(false, false, false, false, "F6")), "F6");
  EXPECT_EQ(accelerator_text(stroke(true, false, false, false, "KeyJ")), "Ctrl+KeyJ");
  EXPECT_EQ(accelerator_text(stroke(false, true, false, true, "Delete")), "Alt+CmdOrCtrl+Delete");
  EXPECT_EQ(accelerator_text(stroke(true, true, true, true, "Slash")), "Ctrl+Alt+Shift+CmdOrCtrl+Slash");
  EXPECT_EQ(accelerator_text(stroke(false, false, true, true, "Digit2")), "Shift+CmdOrCtrl+Digit2");
  // What it writes reads back as the same stroke.
  const auto back = parse_accelerator(accelerator_text(stroke(true, false, true, false, "Equal")));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, stroke(true, false, true, false, "Equal"));
}

// The assertion inside needs a function that returns void, and when it fails it leaves only this
// helper: the calling test goes on.
void expect_canonical_and_distinct(std::span<const KeyRow> table) {
  std::set<std::string> seen;
  for (const auto& row : table) {
    const auto parsed = Stroke::parse(row.key);
    ASSERT_TRUE(parsed) << row.key << ": " << parsed.error();
    // Parsing refuses modifiers out of order, and printing back has to give the same text, so a
    // row can be compared with a canonical stroke by its text.
    EXPECT_EQ(parsed->text(), row.key);
    EXPECT_FALSE(row.what.empty()) << row.key;
    // insert() reports in its second member whether the key was new, so a key listed twice fails
    // at its second row.
    EXPECT_TRUE(seen.insert(std::string(row.key)).second) << row.key << " is listed twice";
  }
}

TEST(SystemKeys, TheMacTableHasThe38KeysInOrder) {
  // Asserted before the rows are indexed, since index 37 exists only with all 38 rows.
  ASSERT_EQ(std::size(mac), 38u);
  expect_canonical_and_distinct(mac);
  // Together with the rows at 27 and 37, this pins the order at the start, in the middle and at
  // the end.
  EXPECT_EQ(mac[0].key, "cmd+Tab");
  EXPECT_EQ(mac[27].key, "F11");
  EXPECT_EQ(mac[37].key, "cmd+KeyA");
  EXPECT_EQ(mac[37].owner, "select-all");
}

TEST(SystemKeys, TheLinuxTableHoldsTheAppRowsAndTheDesktopRows) {
  expect_canonical_and_distinct(linux);
  // A repeated key would silently overwrite its earlier row here, so the count at the end means
  // the number of rows only because the keys were found to be distinct above.
  std::map<std::string, std::pair<std::string, std::string>> rows;
  for (const auto& row : linux) rows[std::string(row.key)] = {std::string(row.what), std::string(row.owner)};
  // The app's rows keep their owners.
  const std::vector<std::pair<std::string, std::string>> owned = {
      {"cmd+KeyH", "hide"}, {"cmd+KeyM", "minimize"}, {"cmd+KeyQ", "quit"}, {"cmd+Comma", "settings"},
      {"cmd+KeyZ", "undo"}, {"shift+cmd+KeyZ", "redo"}, {"cmd+KeyX", "cut"}, {"cmd+KeyC", "copy"},
      {"cmd+KeyV", "paste"}, {"cmd+KeyA", "select-all"}};
  for (const auto& [key, owner] : owned) {
    // Checked first because operator[] on a map inserts an empty row for a missing key, which
    // would also falsify the count at the end.
    ASSERT_TRUE(rows.contains(key)) << key;
    EXPECT_EQ(rows[key].second, owner) << key;
  }
  EXPECT_EQ(rows["alt+F4"].first, "Close Window");
  EXPECT_EQ(rows["alt+cmd+KeyT"].first, "a terminal of the desktop");
  EXPECT_EQ(rows["F11"].first, "Full Screen");
  // The desktop keys that a built-in keymap binds stay free, and no macOS row is listed.
  for (const std::string key : {"alt+Tab", "alt+shift+Tab", "ctrl+Space", "alt+cmd+ArrowUp", "alt+cmd+ArrowDown",
                                "alt+cmd+ArrowLeft", "alt+cmd+ArrowRight", "cmd+Tab", "cmd+Space", "alt+cmd+KeyD",
                                "shift+cmd+Digit3", "ctrl+F2"}) {
    // contains() inserts nothing, so asking for absent keys leaves the count as it is.
    EXPECT_FALSE(rows.contains(key)) << key;
  }
  // The 10 rows with owners above and 12 others.
  EXPECT_EQ(rows.size(), 22u);
  // Compares addresses and not rows: in_use has to be a view of the linux table itself, and a
  // table with equal contents would not do.
  EXPECT_EQ(in_use.data(), std::data(linux));
}

}  // namespace
}  // namespace brelk::app::keymaps
