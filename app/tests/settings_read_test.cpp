// The settings record: its two written forms, the numbers in them, and the reading of a stored
// body member by member, with the lines it prints.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings/settings.hpp"

namespace brelk::app::settings {
namespace {

// Settings in which every member differs from its default, and all are valid.
Settings ours() {
  // Several values sit on the edge of what the reader takes (line height 2, scrollback 50000,
  // opacity 0), so a body made from this record must pass the checks in full. Keep it valid when a
  // range changes, as the tests below use it as the good body.
  Settings s;
  s.interface_size = 15;
  s.code_family = "Iosevka Term";
  s.code_size = 14.5;
  s.code_line_height = 1.2;
  s.terminal_family = "DejaVu Sans Mono";
  s.terminal_size = 11;
  s.terminal_line_height = 2;
  s.terminal_cursor = Cursor::bar;
  s.terminal_cursor_blink = true;
  s.terminal_scrollback = 50000;
  s.terminal_option_as_meta = true;
  s.terminal_copy_on_select = true;
  s.terminal_shell = "/bin/zsh";
  s.terminal_ligatures = true;
  s.code_ligatures = true;
  s.show_whats_new_indicator = false;
  s.idea_folder = "/home/u/Ideas";
  s.session_parent = "/home/u/worktrees";
  s.default_harness = "codex";
  s.ask_recap = false;
  s.tracker_address = "https://tracker.example/browse/{id}";
  s.light_theme = "solar-1";
  s.dark_theme = "night";
  s.window_opacity = 0;
  s.quick_responses = {{"ok", "\u2705", "OK", "OK, go on."}};
  return s;
}

// Pairs the result of a read with what it printed on stderr, so one call can check both; an empty
// err means a quiet read.
struct Outcome {
  Read read;
  std::string err;
};

// An empty optional stands for no stored body at all, which is not the same as a body of no
// characters: the first reads quietly, the second asks for a write-back.
Outcome read_noting(std::optional<std::string_view> body) {
  ::testing::internal::CaptureStderr();
  // The read must end before the captured text is fetched. GoogleTest holds one stderr capture at
  // a time, so a path that left without fetching it would break the next capture.
  Read r = read(body);
  return {std::move(r), ::testing::internal::GetCapturedStderr()};
}

// Goes through the stored text instead of straight to a tree, so comparisons are made on what
// would be written. The parse result is dereferenced unchecked: stored must give valid JSON here.
json::Value value_of(const Settings& s) { return *json::parse(stored(s)); }

// Inside each item the keys stand in byte order (emoji, id, label, text), while the items keep
// their list order. The payload form writes the same items with id first.
const std::string kDefaultQuick =
    "[{\"emoji\":\"\U0001F527\",\"id\":\"fix\",\"label\":\"Fix as suggested\",\"text\":\"Fix as suggested.\"},"
    "{\"emoji\":\"\U0001F44D\",\"id\":\"approve\",\"label\":\"Looks good\",\"text\":\"Looks good, proceed.\"},"
    "{\"emoji\":\"\u2753\",\"id\":\"explain\",\"label\":\"Explain\",\"text\":\"Explain this further.\"},"
    "{\"emoji\":\"\U0001F9EA\",\"id\":\"test\",\"label\":\"Add a test\",\"text\":\"Add a test for this.\"},"
    "{\"emoji\":\"\U0001F440\",\"id\":\"check\",\"label\":\"Double-check\",\"text\":\"Double-check this and its callers.\"},"
    "{\"emoji\":\"\U0001F44E\",\"id\":\"dismiss\",\"label\":\"Leave as-is\",\"text\":\"Leave as-is, not a defect.\"}]";

TEST(SettingsWriting, TheStoredBodyIsCompactWithItsKeysInByteOrder) {
  // Members without a value are written as null, not left out, so the stored body has the same
  // keys whatever the settings hold. Whole numbers have no fraction: 13, but 12.5.
  const std::string expected =
      "{\"ask_recap\":true,\"code_family\":null,\"code_ligatures\":false,\"code_line_height\":1.55,"
      "\"code_size\":13,\"dark_theme\":\"graphite\",\"default_harness\":\"claude\",\"idea_folder\":null,"
      "\"interface_size\":13,\"light_theme\":\"paper-light\",\"quick_responses\":" + kDefaultQuick + ","
      "\"session_parent\":null,\"show_whats_new_indicator\":true,\"terminal_copy_on_select\":false,"
      "\"terminal_cursor\":\"block\",\"terminal_cursor_blink\":false,\"terminal_family\":null,"
      "\"terminal_ligatures\":false,\"terminal_line_height\":1.45,\"terminal_option_as_meta\":false,"
      "\"terminal_scrollback\":10000,\"terminal_shell\":null,\"terminal_size\":12.5,\"tracker_address\":null,"
      "\"window_opacity\":50}";
  EXPECT_EQ(stored(Settings::defaults()), expected);
}

TEST(SettingsWriting, ThePayloadListsTheMembersInTableOrder) {
  // Parsed into the tree that keeps keys in the order of the text; one that sorts them would hide
  // the very thing under test.
  auto ordered = json::Ordered::parse(payload(ours()));
  std::vector<std::string> keys;
  for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  const std::vector<std::string> table = {
      "interface_size", "code_family", "code_size", "code_line_height", "terminal_family", "terminal_size",
      "terminal_line_height", "terminal_cursor", "terminal_cursor_blink", "terminal_scrollback",
      "terminal_option_as_meta", "terminal_copy_on_select", "terminal_shell", "terminal_ligatures",
      "code_ligatures", "show_whats_new_indicator", "idea_folder", "session_parent", "default_harness",
      "ask_recap", "tracker_address", "light_theme", "dark_theme", "window_opacity", "quick_responses"};
  // Comparing whole lists also catches a member that is missing from the payload or that was added
  // without a place in the table.
  EXPECT_EQ(keys, table);
  // The key list above covers the outer order alone. These two look at the bytes: 15 without a
  // fraction, 14.5 with one, no spaces, and the nested order id, emoji, label, text.
  EXPECT_TRUE(payload(ours()).starts_with("{\"interface_size\":15,\"code_family\":\"Iosevka Term\",\"code_size\":14.5,"));
  EXPECT_TRUE(payload(ours()).ends_with(
      "\"quick_responses\":[{\"id\":\"ok\",\"emoji\":\"\u2705\",\"label\":\"OK\",\"text\":\"OK, go on.\"}]}"));
}

TEST(SettingsWriting, TheSettingsWindowGetsNowAndSectionsAsWords) {
  // With no shown folder the idea_folder_shown key is left out altogether, unlike the empty
  // members of the settings, which are written as null. Once set, it stands between settings and
  // shells.
  Now now{Settings::defaults(), std::nullopt, {"/bin/bash"}};
  EXPECT_EQ(record::to_text(now), "{\"settings\":" + payload(Settings::defaults()) + ",\"shells\":[\"/bin/bash\"]}");
  now.idea_folder_shown = "~/Brelk";
  EXPECT_EQ(record::to_text(now), "{\"settings\":" + payload(Settings::defaults()) +
                                      ",\"idea_folder_shown\":\"~/Brelk\",\"shells\":[\"/bin/bash\"]}");
  EXPECT_EQ(record::to_text(Section::harnesses), "\"harnesses\"");
  // The lookup is exact: a capital letter or an unknown word gives no section rather than a
  // nearest one.
  EXPECT_EQ(section_of("keyboard"), Section::keyboard);
  EXPECT_EQ(section_of("general"), Section::general);
  EXPECT_EQ(section_of("Keyboard"), std::nullopt);
  EXPECT_EQ(section_of("shortcuts"), std::nullopt);
}

TEST(SettingsWriting, NumbersAreWholeUnderABillionElseTheShortestRoundTrip) {
  struct Case {
    double v;
    std::string text;
  };
  // The switch lies at a billion: 999999999 is written plainly and 1e9 becomes 1e+09, for either
  // sign below it. A fraction is kept to the digits it needs, so 0.1 + 0.2 takes seventeen of
  // them. JSON has no form for NaN or the infinities, hence null.
  const std::vector<Case> cases = {
      {13, "13"},
      {12.5, "12.5"},
      {1.55, "1.55"},
      {1.45, "1.45"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-3, "-3"},
      {999999999, "999999999"},
      {-999999999, "-999999999"},
      {1e9, "1e+09"},
      {123456789.5, "123456789.5"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_text(c.v), c.text) << c.v;
    // The non-finite cases are written as null, which cannot be read back as a double, so they
    // skip the round trip.
    if (std::isfinite(c.v)) {
      // Exact equality is meant: a text one digit too short would come back as a neighbouring
      // double.
      EXPECT_EQ(json::parse(c.text)->get<double>(), c.v) << c.text;
    }
  }
  // The tree form agrees on the kind of the number.
  Settings s;
  // Both members are doubles in the record, yet the whole one must become an integer in the tree
  // and the other stay a float, matching the text form's 13 and 12.5.
  s.code_size = 13;
  s.terminal_size = 12.5;
  const json::Value tree = record::to_value(s);
  EXPECT_TRUE(tree["code_size"].is_number_integer());
  EXPECT_TRUE(tree["terminal_size"].is_number_float());
}

TEST(SettingsRead, NoBodyAnEmptyObjectAndUnknownKeysGiveTheDefaultsQuietly) {
  for (std::optional<std::string_view> body : {std::optional<std::string_view>{}, std::optional<std::string_view>{"{}"},
                                               std::optional<std::string_view>{"{\"tab_width\":4,\"zeta\":null}"}}) {
    auto out = read_noting(body);
    EXPECT_EQ(out.read.settings, Settings::defaults());
    // Unknown keys alone are no reason to write the record back.
    EXPECT_FALSE(out.read.rewrite);
    EXPECT_EQ(out.err, "");
  }
}

TEST(SettingsRead, AValidBodyReadsUnchangedWithNothingPrinted) {
  const std::string body = stored(ours());
  auto out = read_noting(body);
  // Since no member of ours() equals its default, a member the reader skipped would show up here
  // as a difference.
  EXPECT_EQ(out.read.settings, ours());
  EXPECT_FALSE(out.read.rewrite);
  EXPECT_EQ(out.err, "");
  // And so does the payload form, whose order means nothing here.
  EXPECT_EQ(read_noting(payload(ours())).read.settings, ours());
}

TEST(SettingsRead, ABodyThatIsNotAnObjectGivesTheDefaultsAndAWriteBack) {
  // Includes an empty body, valid JSON of other kinds, an object cut short, and a complete object
  // with more text after it. None is read in part: interface_size in the cut one is not picked up.
  for (std::string_view body : {"", "not json", "[]", "3", "\"settings\"", "null", "{\"interface_size\":13", "{} {}"}) {
    auto out = read_noting(body);
    EXPECT_EQ(out.read.settings, Settings::defaults()) << body;
    EXPECT_TRUE(out.read.rewrite) << body;
    EXPECT_EQ(out.err, kNotObjectLine) << body;
  }
}

TEST(SettingsRead, ABadMemberTakesItsDefaultAndTheGoodOnesStay) {
  struct Case {
    std::string key;
    json::Value bad;
  };
  // Kind counts as well as range: 13.0 is dumped with its fraction and refused for a whole-number
  // member. 12.25 lies within range but is not on a half step. The long shell path is 1 + 1024 =
  // 1025 bytes and the long tracker address 14 + 1011 = 1025. Invisible, direction-changing and
  // control characters are refused inside texts.
  const std::vector<Case> cases = {
      {"interface_size", 13.0}, {"interface_size", -1}, {"interface_size", 17}, {"interface_size", "13"},
      {"interface_size", nullptr},
      {"code_family", ""}, {"code_family", 3}, {"code_family", "A\u200Bb"}, {"code_family", "A\u200Db"},
      {"code_family", std::string(129, 'f')}, {"code_family", "a\tb"},
      {"code_size", 12.25}, {"code_size", 24.5}, {"code_size", "13"}, {"code_size", nullptr},
      {"code_line_height", 2.01}, {"code_line_height", 0.5},
      {"terminal_family", "x\u202Ey"}, {"terminal_family", "x\u2067y"},
      {"terminal_size", 8.5}, {"terminal_line_height", "1.5"},
      {"terminal_cursor", "Block"}, {"terminal_cursor", {{"bar", json::Value::object()}}},
      {"terminal_cursor", {{"bar", nullptr}, {"block", nullptr}}}, {"terminal_cursor", 1},
      {"terminal_cursor", nullptr},
      {"terminal_cursor_blink", 1}, {"terminal_option_as_meta", "yes"}, {"terminal_copy_on_select", nullptr},
      {"terminal_ligatures", 0}, {"code_ligatures", "false"}, {"show_whats_new_indicator", nullptr},
      {"ask_recap", 1},
      {"terminal_scrollback", 10000.0}, {"terminal_scrollback", 999}, {"terminal_scrollback", 50001},
      {"terminal_scrollback", -1000},
      {"terminal_shell", "bin/zsh"}, {"terminal_shell", "~/x"}, {"terminal_shell", ""},
      {"terminal_shell", "/a\u0085b"}, {"terminal_shell", "/" + std::string(1024, 'p')}, {"terminal_shell", false},
      {"idea_folder", "~/Ideas"}, {"idea_folder", ""}, {"session_parent", "rel"},
      {"default_harness", "gemini"}, {"default_harness", "Claude"}, {"default_harness", 3},
      {"default_harness", nullptr},
      {"tracker_address", "https://x.example/"}, {"tracker_address", "ftp://x/{id}"},
      {"tracker_address", "http://a b/{id}"}, {"tracker_address", "http://{id}\u2028"},
      {"tracker_address", "http://{id}/\u00A0"}, {"tracker_address", 5},
      {"tracker_address", "https://x/{id}" + std::string(1011, 'x')},
      {"light_theme", "Paper"}, {"light_theme", ""}, {"light_theme", std::string(41, 'a')}, {"light_theme", "a_b"},
      {"dark_theme", nullptr},
      {"window_opacity", 101}, {"window_opacity", 50.0}, {"window_opacity", -1},
  };
  // The good body has no default in it, so a bad member that dragged a neighbour back to its
  // default would be noticed.
  const json::Value good = value_of(ours());
  const json::Value defaults = value_of(Settings::defaults());
  for (const auto& c : cases) {
    // A fresh copy for each case, so one bad member does not carry over into the next.
    json::Value body = good;
    body[c.key] = c.bad;
    auto out = read_noting(json::dump(body));
    json::Value expected = good;
    expected[c.key] = defaults[c.key];
    EXPECT_EQ(value_of(out.read.settings), expected) << c.key << " " << json::dump(c.bad);
    EXPECT_TRUE(out.read.rewrite) << c.key << " " << json::dump(c.bad);
    // The whole of stderr is compared, so an additional or repeated line fails too.
    EXPECT_EQ(out.err, kCannotUseLine) << c.key << " " << json::dump(c.bad);
  }
}

TEST(SettingsRead, SeveralBadMembersPrintTheLineOnce) {
  json::Value body = value_of(ours());
  body["interface_size"] = 99;
  body["dark_theme"] = "Dark";
  body["code_size"] = 0;
  auto out = read_noting(json::dump(body));
  EXPECT_EQ(out.err, kCannotUseLine);
  EXPECT_EQ(out.read.settings.light_theme, "solar-1");
  EXPECT_EQ(out.read.settings.dark_theme, "graphite");
}

TEST(SettingsRead, EachNumberMemberReadsUpToItsBoundsAndNoFurther) {
  // The value is kept as text because spelling matters: a tree would no longer tell 1.25e1 from
  // 12.5.
  struct Case {
    std::string key;
    std::string value;  // as it stands in the body
    bool reads;
  };
  // The accepted ranges are 12 to 16, 9 to 24 in half steps, 1 to 2, 1000 to 50000 and 0 to 100,
  // bounds included. 1e4 equals 10000 but is written as a float, so the scrollback refuses it.
  // 18446744073709551616 is 2^64, one past the largest unsigned 64-bit number. 256 would turn into
  // 0 if it were cut to a byte before the range check.
  const std::vector<Case> cases = {
      {"interface_size", "12", true}, {"interface_size", "11", false},
      {"interface_size", "16", true}, {"interface_size", "17", false},
      {"code_size", "9", true}, {"code_size", "8.5", false}, {"code_size", "24", true}, {"code_size", "24.5", false},
      {"code_size", "12.5", true}, {"code_size", "9.0", true}, {"code_size", "1.25e1", true}, {"code_size", "9.25", false},
      {"code_line_height", "1", true}, {"code_line_height", "0.99", false},
      {"code_line_height", "2", true}, {"code_line_height", "2.01", false}, {"code_line_height", "1.5e0", true},
      {"terminal_size", "9.5", true}, {"terminal_size", "-9", false}, {"terminal_size", "24", true},
      {"terminal_size", "25", false},
      {"terminal_line_height", "1.0", true}, {"terminal_line_height", "0", false},
      {"terminal_line_height", "2", true}, {"terminal_line_height", "3", false},
      {"terminal_scrollback", "1000", true}, {"terminal_scrollback", "999", false},
      {"terminal_scrollback", "50000", true}, {"terminal_scrollback", "50001", false},
      {"terminal_scrollback", "1e4", false}, {"terminal_scrollback", "18446744073709551616", false},
      {"window_opacity", "0", true}, {"window_opacity", "-0", false},
      {"window_opacity", "100", true}, {"window_opacity", "101", false}, {"window_opacity", "256", false},
  };
  const json::Value defaults = value_of(Settings::defaults());
  for (const auto& c : cases) {
    const std::string body = "{\"" + c.key + "\":" + c.value + "}";
    auto out = read_noting(body);
    // Copied, not bound by reference: the tree it is picked from is a temporary that ends with
    // this statement.
    const json::Value got = value_of(out.read.settings)[c.key];
    if (c.reads) {
      // Compared as doubles, since a number may be written back in another spelling: 9.0 returns
      // as 9 and 1.25e1 as 12.5.
      EXPECT_EQ(got.get<double>(), json::parse(c.value)->get<double>()) << body;
      EXPECT_FALSE(out.read.rewrite) << body;
      EXPECT_EQ(out.err, "") << body;
    } else {
      EXPECT_EQ(got, defaults[c.key]) << body;
      EXPECT_TRUE(out.read.rewrite) << body;
      EXPECT_EQ(out.err, kCannotUseLine) << body;
    }
  }
}

TEST(SettingsRead, TheCursorReadsFromItsWordOrAOneKeyObject) {
  EXPECT_EQ(read_noting("{\"terminal_cursor\":\"bar\"}").read.settings.terminal_cursor, Cursor::bar);
  // The object form needs exactly one key with null under it; the table of bad members has
  // {"bar":{}} and a two-key object, both refused.
  auto out = read_noting("{\"terminal_cursor\":{\"bar\":null}}");
  EXPECT_EQ(out.read.settings.terminal_cursor, Cursor::bar);
  EXPECT_FALSE(out.read.rewrite);
  EXPECT_EQ(read_noting("{\"terminal_cursor\":{\"block\":null}}").read.settings.terminal_cursor, Cursor::block);
}

TEST(SettingsRead, TextsOfNoneReadQuietly) {
  // An empty tracker address means none and is quiet, whereas an empty code_family or idea_folder
  // is a bad member; those say none with null.
  auto out = read_noting("{\"tracker_address\":\"\",\"code_family\":null,\"idea_folder\":null}");
  EXPECT_EQ(out.read.settings, Settings::defaults());
  EXPECT_FALSE(out.read.rewrite);
  EXPECT_EQ(out.err, "");
  // The shortest accepted forms: the root as an absolute path, and an address with nothing but its
  // scheme and the {id} placeholder.
  auto folder = read_noting("{\"idea_folder\":\"/\",\"tracker_address\":\"http://{id}\"}");
  EXPECT_EQ(folder.read.settings.idea_folder, "/");
  EXPECT_EQ(folder.read.settings.tracker_address, "http://{id}");
  EXPECT_EQ(folder.err, "");
}

TEST(SettingsRead, TheLegacyKeysAskForAWriteBackThatLeavesThemOut) {
  for (const char* key : {"harnesses", "worktree_parent"}) {
    json::Value body = value_of(ours());
    // The key is compared as a std::string, so by content and not by pointer.
    body[key] = key == std::string("harnesses") ? json::Value::array({"claude"}) : json::Value("/home/u/wt");
    // An unknown key is quiet by itself, so the write-back and the printed line asserted below
    // come from the legacy key.
    body["future_member"] = 7;
    auto out = read_noting(json::dump(body));
    EXPECT_EQ(out.read.settings, ours()) << key;
    EXPECT_TRUE(out.read.rewrite) << key;
    EXPECT_EQ(out.err, kCannotUseLine) << key;
    // The cleaned body has every good member and neither the legacy nor the unknown key.
    EXPECT_EQ(stored(out.read.settings), stored(ours())) << key;
  }
}

TEST(SettingsRead, BadQuickResponsesTakeTheDefaultsWithTheirOwnLineFirst) {
  json::Value body = value_of(ours());
  json::Value list = json::Value::array();
  // Thirteen items with distinct ids q0 to q12, one more than the twelve allowed, so the count is
  // what the printed reason names.
  for (int i = 0; i < 13; ++i) list.push_back({{"id", "q" + std::to_string(i)}, {"emoji", "x"}, {"label", "l"}, {"text", "t"}});
  body["quick_responses"] = list;
  // A second bad member of the ordinary kind, to show that the other checks still run after the
  // list has failed.
  body["window_opacity"] = 500;
  auto out = read_noting(json::dump(body));
  // The list's own line, with its reason, comes first; the general line follows once for the whole
  // body.
  EXPECT_EQ(out.err,
            "brelk: the record settings has a bad quick_responses (the quick responses hold more than 12 items), so it "
            "holds the default quick responses\n" + std::string(kCannotUseLine));
  EXPECT_EQ(out.read.settings.quick_responses, default_quick_responses());
  EXPECT_EQ(out.read.settings.window_opacity, 50);
  EXPECT_EQ(out.read.settings.idea_folder, "/home/u/Ideas");
  EXPECT_TRUE(out.read.rewrite);
}

}  // namespace
}  // namespace brelk::app::settings
