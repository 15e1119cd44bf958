// The keymaps record: reading and cleaning a stored body, the keys of a copy, the check before a
// write, and the event that tells the windows.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/keymaps/record.hpp"
#include "app/shell/fake_shell.hpp"

namespace brelk::app::keymaps {
namespace {

// A text that does not parse fails the running test, and the helper then returns a null value
// instead of dereferencing an empty result, so the test goes on to its other checks.
json::Value j(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// The result holds no "keys" member. Reading adds an empty object in its place, so a test that
// compares whole bodies has to add it to what it expects.
json::Value copy(std::string id, std::string name, std::string parent = "brelk") {
  return json::Value{{"id", std::move(id)}, {"name", std::move(name)}, {"parent", std::move(parent)}};
}

// Starts from default_body(), so the version is right, and checks nothing itself: repeated ids,
// elements that are not copies and an active id without a copy all reach the code under test as
// given.
json::Value body_with(std::vector<json::Value> copies, std::string active = "brelk") {
  json::Value b = default_body();
  b["copies"] = json::Value(std::move(copies));
  b["active"] = std::move(active);
  return b;
}

// An id of 8 characters for copy n.
std::string id_of(int n) { return fmt::format("copy{:04d}", n); }

// Only a missing record is free of problems. A text that does not parse, or that parses to
// something other than an object, gives the same default body but says why.
TEST(KeymapsRead, NoRecordOrOneThatDoesNotParseGivesTheDefaultBody) {
  // The dump is compact and its members stand in byte order. The size limit and the texts of the
  // event further down are measured on this form.
  EXPECT_EQ(json::dump(default_body()), R"({"active":"brelk","copies":[],"v":1})");
  EXPECT_EQ(read(std::nullopt), (Read{{}, default_body(), false}));
  const auto broken = read("{\"v\":1,");
  EXPECT_EQ(broken.body, default_body());
  EXPECT_FALSE(broken.newer);
  ASSERT_EQ(broken.problems.size(), 1u);
  // The expected text is built from the parser's own error, so a change in the parser's wording
  // does not break this test.
  EXPECT_EQ(broken.problems[0], "the record does not parse: " + json::parse("{\"v\":1,").error().message);
  EXPECT_EQ(read("[1]"), (Read{{"the body is not an object"}, default_body(), false}));
}

// The version has to be the integer 1: the float 1.0, the text "1" and true are refused like a
// missing one. The whole body is then replaced, so even the active "vscode", which names a
// built-in keymap, is lost.
TEST(KeymapsRead, ABodyWithoutVersion1TakesTheDefault) {
  for (const char* text : {R"({"active":"vscode"})", R"({"v":0,"active":"vscode"})", R"({"v":1.0})",
                           R"({"v":-1})", R"({"v":"1"})", R"({"v":null})", R"({"v":true})"}) {
    EXPECT_EQ(read(text), (Read{{"the body has no version 1"}, default_body(), false})) << text;
  }
}

// With version 2 neither the unknown active nor the copies that are a text count as problems,
// since a newer layout is not judged by the rules of version 1. The body comes back unchanged, and
// the flag is what lets check_write refuse to write over it.
TEST(KeymapsRead, ANewerVersionIsTakenUncheckedAndMarked) {
  const auto body = j(R"({"v":2,"active":"nowhere","copies":"many","later":{"x":1}})");
  EXPECT_EQ(parse(body), (Read{{}, body, true}));
  // Version 31 is marked as well as 2, so the mark is not tied to the next number alone.
  EXPECT_EQ(read(R"({"v":31,"copies":7})").newer, true);
}

// Members that the reader does not know survive at both levels, "note" inside a copy and "later"
// in the body. Dropping them would lose data each time a body is read.
TEST(KeymapsRead, AGoodBodyKeepsItsCopiesAndItsOtherMembers) {
  auto mine = copy("ab12cd34", "Mine", "vscode");
  mine["keys"] = j(R"({"save":["cmd+KeyS",{"key":"ctrl+KeyS","context":"editor-text"}],"close-pane":[]})");
  mine["note"] = "a member of a copy is kept too";
  auto body = body_with({mine, copy("zz000000", "Theirs")}, "ab12cd34");
  body["later"] = j(R"({"kept":[1,2]})");
  const auto r = parse(body);
  // The message is evaluated only when the expectation fails, so problems[0] is read only if the
  // list has an element.
  EXPECT_TRUE(r.problems.empty()) << r.problems[0];
  EXPECT_FALSE(r.newer);
  auto expected = body;
  expected["copies"][1]["keys"] = json::Value::object();  // a copy without keys gets an empty object
  EXPECT_EQ(r.body, expected);
  // Missing copies are none.
  EXPECT_EQ(read(R"({"v":1,"active":"vscode"})"), (Read{{}, j(R"({"v":1,"active":"vscode","copies":[]})"), false}));
}

// The list has 19 elements, at places 0 to 18. The refused text at 0 takes none of the 16 places,
// so copies 0 to 15, at places 1 to 16, fill them, and the elements at 17 and 18 are over the
// limit.
TEST(KeymapsRead, CopiesOverTheLimitAreDropped) {
  std::vector<json::Value> copies;
  copies.push_back(json::Value("not a copy"));  // refused, so it does not count
  for (int n = 0; n < 18; ++n) copies.push_back(copy(id_of(n), fmt::format("Copy {}", n)));
  const auto r = parse(body_with(copies));
  // The number in a problem is the place in the given list, not the place among the copies that
  // are kept.
  EXPECT_EQ(r.problems, (std::vector<std::string>{"the copy 0: not an object", "the copy 17 is over the limit of 16",
                                                  "the copy 18 is over the limit of 16"}));
  ASSERT_EQ(r.body["copies"].size(), 16u);
  // The order is kept while places move up: copy 15 stood at 16 in the given list and is at 15 in
  // the result.
  EXPECT_EQ(r.body["copies"][15]["id"], id_of(15));
}

// Each element is read behind a good copy with the id "ab12cd34" and the name "Mine". That is why
// the problems speak of copy 1, and the rows about a repeated id or a taken name depend on that
// first copy.
TEST(KeymapsRead, EachBadCopyIsDroppedWithItsProblem) {
  const std::string long_name(65, 'n');
  // The limit of 64 counts characters, not bytes: this name passes with 128 bytes, while long_name
  // fails with 65 bytes that are 65 characters.
  const std::string wide_name = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "\u00e9";  // 64 characters in 128 bytes
    return s;
  }();
  // A member that is missing gets the same problem as one of the wrong type, so the cases without
  // a member are made by erasing it.
  auto no_parent = copy("aaaaaaa1", "x");
  no_parent.erase("parent");
  auto no_name = copy("aaaaaaa1", "x");
  no_name.erase("name");
  // A keys member that is not an object drops the whole copy. A bad key inside a proper object
  // costs only that key, as the tests of keys_of show.
  auto bad_keys = copy("aaaaaaa1", "x");
  bad_keys["keys"] = json::Value::array();
  struct Case {
    json::Value element;
    std::string problem;  // empty: accepted
  };
  const std::string bad_id = "the id is not 8 characters of a-z and 0-9";
  const std::string bad_name = "the name is empty, over 64 characters, or holds a control character";
  // The id of the first copy is refused as a parent, so a copy can only stand on a built-in
  // keymap. Names are compared without regard to case but are not trimmed: "MINE" is taken, while
  // "Mine " with its trailing space is a name of its own. U+0085 is a control character although
  // it takes two bytes in UTF-8, so looking for single bytes below 0x20 would miss it.
  const std::vector<Case> cases = {
      {json::Value::array(), "not an object"},
      {copy("aaaaaaa", "x"), bad_id},
      {copy("aaaaaaaaa", "x"), bad_id},
      {copy("Aaaaaaa1", "x"), bad_id},
      {copy("aaaa-aa1", "x"), bad_id},
      {json::Value{{"id", 12345678}, {"name", "x"}, {"parent", "brelk"}}, bad_id},
      {no_name, "the name is not a text"},
      {json::Value{{"id", "aaaaaaa1"}, {"name", 7}, {"parent", "brelk"}}, "the name is not a text"},
      {copy("aaaaaaa1", ""), bad_name},
      {copy("aaaaaaa1", long_name), bad_name},
      {copy("aaaaaaa1", "tab\there"), bad_name},
      {copy("aaaaaaa1", "c1\u0085"), bad_name},
      {copy("aaaaaaa1", wide_name), ""},
      {copy("aaaaaaa1", std::string(64, 'n')), ""},
      {no_parent, "the parent is not a built-in keymap"},
      {copy("aaaaaaa1", "x", "Brelk"), "the parent is not a built-in keymap"},
      {copy("aaaaaaa1", "x", "ab12cd34"), "the parent is not a built-in keymap"},
      {copy("ab12cd34", "Other"), "the id ab12cd34 is not the first of its name"},
      {copy("aaaaaaa1", "mine"), "the name \"mine\" is taken"},
      {copy("aaaaaaa1", "MINE"), "the name \"MINE\" is taken"},
      {copy("aaaaaaa1", "Mine "), ""},
      {bad_keys, "keys is not an object"},
  };
  for (const auto& c : cases) {
    const auto r = parse(body_with({copy("ab12cd34", "Mine"), c.element}));
    if (c.problem.empty()) {
      EXPECT_TRUE(r.problems.empty()) << c.element.dump();
      EXPECT_EQ(r.body["copies"].size(), 2u);
    } else {
      // The list is compared whole, so a bad copy has to give exactly one problem, the first rule
      // it breaks, and no further ones.
      EXPECT_EQ(r.problems, std::vector<std::string>{"the copy 1: " + c.problem}) << c.element.dump();
      // The size is asserted first because the next line indexes the list.
      ASSERT_EQ(r.body["copies"].size(), 1u);
      EXPECT_EQ(r.body["copies"][0]["id"], "ab12cd34");
    }
  }
}

TEST(KeymapsRead, NamesAreComparedInUnicodeLowerCase) {
  // Full lower case, as the page's toLowerCase: "ÉTÉ" and "été" are one name; "STRASSE" and
  // "Straße" are two.
  auto r = parse(body_with({copy("aaaaaaa1", "\u00c9T\u00c9"), copy("aaaaaaa2", "\u00e9t\u00e9")}));
  EXPECT_EQ(r.problems, std::vector<std::string>{"the copy 1: the name \"\u00e9t\u00e9\" is taken"});
  // Lower case leaves "ß" as it is and turns "STRASSE" into "strasse", so the names differ. Full
  // case folding would turn "ß" into "ss" and wrongly make them one.
  r = parse(body_with({copy("aaaaaaa1", "STRASSE"), copy("aaaaaaa2", "Stra\u00dfe")}));
  EXPECT_TRUE(r.problems.empty());
  r = parse(body_with({copy("aaaaaaa1", "\u0130stanbul"), copy("aaaaaaa2", "i\u0307stanbul")}));
  // The lower case of U+0130 is two characters, "i" and the combining dot U+0307, which is just
  // how the second name begins. A mapping of one character to one character would yield a plain
  // "i" and miss the clash.
  EXPECT_EQ(r.problems, std::vector<std::string>{"the copy 1: the name \"i\u0307stanbul\" is taken"});
}

TEST(KeymapsRead, AnActiveKeymapThatIsNotThereFallsBackToBrelk) {
  auto body = body_with({copy("ab12cd34", "Mine"), copy("ab12cd34", "Again")}, "ab12cd34");
  // The second copy is dropped for its repeated id, which is the one problem. The first still
  // carries that id, so active stays valid.
  EXPECT_TRUE(parse(body).problems.size() == 1 && parse(body).body["active"] == "ab12cd34");
  struct Case {
    json::Value active;
    std::string problem;
  };
  // Names of keymaps are matched exactly, so "Brelk" is not the built-in "brelk", and an id that
  // differs in its last character finds nothing.
  const std::vector<Case> cases = {
      {json::Value(), "active is not a text"},
      {json::Value(3), "active is not a text"},
      {json::Value("Brelk"), "active \"Brelk\" names no keymap"},
      {json::Value("ab12cd35"), "active \"ab12cd35\" names no keymap"},
  };
  for (const auto& c : cases) {
    auto b = body_with({copy("ab12cd34", "Mine")});
    // A null in the table stands for a body without the member, so it is erased here instead of
    // being set to null.
    if (c.active.is_null()) {
      b.erase("active");
    } else {
      b["active"] = c.active;
    }
    const auto r = parse(b);
    EXPECT_EQ(r.problems, std::vector<std::string>{c.problem});
    EXPECT_EQ(r.body["active"], "brelk");
  }
  // A copy that was dropped is not a keymap either.
  const auto r = parse(body_with({copy("ab12cd34", "Mine"), copy("aaaaaaa1", "mine")}, "aaaaaaa1"));
  // The order of the problems shows the order of the work: the copies are cleaned first, then
  // active is looked up among those that are left. The other way round, active would go on naming
  // a copy that no longer exists.
  EXPECT_EQ(r.problems, (std::vector<std::string>{"the copy 1: the name \"mine\" is taken",
                                                  "active \"aaaaaaa1\" names no keymap"}));
  EXPECT_EQ(r.body["active"], "brelk");
  // A list that is not one.
  auto b = body_with({});
  b["copies"] = json::Value::object();
  // A list of the wrong type counts as empty, but unlike missing copies it is reported. With
  // active already "brelk", the result equals the default body.
  EXPECT_EQ(parse(b), (Read{{"copies is not a list"}, default_body(), false}));
}

// Cleaning works key by key: a bad key leaves its neighbours in place. An action whose keys were
// all refused disappears, whereas one given with an empty list stays with that empty list.
TEST(KeymapsKeys, EachBadKeyIsDroppedWithItsProblem) {
  struct Case {
    std::string keys;  // one action's list
    std::string kept;  // what stays of it ("-": the action is dropped)
    // In the order in which the keys stand in the list.
    std::vector<std::string> problems;
  };
  const std::string order = "has a modifier out of order, repeated, or unknown";
  // A key is split at each single space. "cmd+KeyK  KeyI" therefore has three pieces, the middle
  // one empty, and is too long, while "cmd+KeyK " has two and fails on the empty second. The
  // problem quotes only the stroke at fault, "cmd+Plus" out of "cmd+KeyK cmd+Plus". Entries are
  // checked for their two members first, then the key, then the context. The same key in two
  // contexts is no repeat.
  const std::vector<Case> cases = {
      {R"(["cmd+KeyS", "cmd+KeyK cmd+KeyI", "ShiftShift"])", R"(["cmd+KeyS","cmd+KeyK cmd+KeyI","ShiftShift"])", {}},
      {R"([])", R"([])", {}},
      {R"(["cmd+shift+KeyP", "shift+cmd+KeyP"])", R"(["shift+cmd+KeyP"])", {"go: \"cmd+shift+KeyP\" " + order}},
      {R"(["cmd+KeyK  KeyI"])", "-", {"go: \"cmd+KeyK  KeyI\" has more than two strokes"}},
      {R"(["cmd+KeyK KeyI KeyJ"])", "-", {"go: \"cmd+KeyK KeyI KeyJ\" has more than two strokes"}},
      {R"(["cmd+ShiftShift"])", "-", {"go: \"cmd+ShiftShift\" has no key of the closed list"}},
      {R"(["cmd+KeyK ShiftShift"])", "-", {"go: \"ShiftShift\" has no key of the closed list"}},
      {R"(["cmd+KeyK cmd+Plus"])", "-", {"go: \"cmd+Plus\" has no key of the closed list"}},
      {R"([""])", "-", {"go: \"\" has no key of the closed list"}},
      {R"(["cmd+KeyK "])", "-", {"go: \"\" has no key of the closed list"}},
      {R"([" cmd+KeyK"])", "-", {"go: \"\" has no key of the closed list"}},
      {R"([7, null, ["cmd+KeyS"]])", "-",
       {"go: a key is neither a text nor an entry", "go: a key is neither a text nor an entry",
        "go: a key is neither a text nor an entry"}},
      {R"([{"key":"cmd+KeyS"}])", "-", {"go: an entry holds a key and a context, and nothing else"}},
      {R"([{"key":"cmd+KeyS","context":"list","why":"x"}])", "-",
       {"go: an entry holds a key and a context, and nothing else"}},
      {R"([{"key":1,"context":"list"}])", "-", {"go: the key of an entry is not a text"}},
      {R"([{"keys":"cmd+KeyS","context":"list"}])", "-", {"go: the key of an entry is not a text"}},
      {R"([{"key":"cmd+KeyS","context":"nowhere"}])", "-",
       {"go: the context of an entry is not a context of the registry"}},
      {R"([{"key":"cmd+KeyS","contexts":"list"}])", "-",
       {"go: the context of an entry is not a context of the registry"}},
      {R"([{"key":"cmd+KeyS","context":"list"}, "cmd+KeyS", {"context":"terminal","key":"cmd+KeyS"}])",
       R"([{"context":"list","key":"cmd+KeyS"},"cmd+KeyS",{"context":"terminal","key":"cmd+KeyS"}])", {}},
      {R"(["cmd+KeyS", "cmd+KeyS"])", R"(["cmd+KeyS"])", {"go holds the key cmd+KeyS twice"}},
      {R"([{"key":"F2","context":"list"}, {"key":"F2","context":"list"}])", R"([{"context":"list","key":"F2"}])",
       {"go holds the key F2 twice"}},
      {R"(["F1","F2","F3","F4","F5","F6"])", R"(["F1","F2","F3","F4"])", {"go has more than 4 keys"}},
      // Refused keys do not count towards the four.
      {R"(["F0","F1","F1","F2","F3","F4"])", R"(["F1","F2","F3","F4"])",
       {"go: \"F0\" has no key of the closed list", "go holds the key F1 twice"}},
      {R"(["F1","F2","F3","F4","F0"])", R"(["F1","F2","F3","F4"])", {"go has more than 4 keys"}},
      {R"("cmd+KeyS")", "-", {"the keys of go are not a list"}},
      {R"({"key":"cmd+KeyS","context":"list"})", "-", {"the keys of go are not a list"}},
  };
  for (const auto& c : cases) {
    // The entry put in beforehand shows that keys_of appends to the caller's list and does not
    // clear it.
    std::vector<std::string> problems{"before"};
    const auto out = keys_of(j(R"({"go":)" + c.keys + "}"), problems);
    std::vector<std::string> expected{"before"};
    expected.insert(expected.end(), c.problems.begin(), c.problems.end());
    EXPECT_EQ(problems, expected) << c.keys;
    // The dash is not a list in JSON, so it cannot be confused with "[]", which stands for an
    // action that is kept without keys.
    if (c.kept == "-") {
      EXPECT_EQ(out, json::Value::object()) << c.keys;
    } else {
      EXPECT_EQ(out, j(R"({"go":)" + c.kept + "}")) << c.keys;
    }
  }
}

// The problems follow the byte order of the ids, not the order in the text: the id of 65 letters
// is given before the one of 64 but reported after it, because a prefix sorts first.
TEST(KeymapsKeys, ActionIdsAreCheckedInByteOrder) {
  std::vector<std::string> problems;
  // One character over the limit. The id of 64 letters passes as an id and fails only on its
  // value, 7, which puts the limit between the two.
  const std::string too_long(65, 'a');
  const auto out = keys_of(j(R"({"zeta":["F1"],"Alpha.1:x_y-z":["F2"],"":["F3"],"a b":["F4"],")" + too_long +
                             R"(":["F5"],"b\u00e9":["F6"],")" + std::string(64, 'a') + R"(":7})"),
                           problems);
  EXPECT_EQ(out, j(R"({"Alpha.1:x_y-z":["F2"],"zeta":["F1"]})"));
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "the action id \"\" is not an id",
                          "the action id \"a b\" is not an id",
                          "the keys of " + std::string(64, 'a') + " are not a list",
                          "the action id \"" + too_long + "\" is not an id",
                          "the action id \"b\u00e9\" is not an id",
                      }));
}

// Problems with keys carry the action id but not the number of the copy. "open" loses its only key
// and goes, "save" keeps the good one of its two, and the copy stays active.
TEST(KeymapsKeys, TheProblemsOfACopysKeysDoNotDropTheCopy) {
  auto mine = copy("ab12cd34", "Mine");
  mine["keys"] = j(R"({"save":["cmd+KeyS","cmd+shift+KeyS"],"open":["nothing"]})");
  const auto r = parse(body_with({mine, copy("aaaaaaa1", "Two")}, "ab12cd34"));
  EXPECT_EQ(r.problems, (std::vector<std::string>{
                            "open: \"nothing\" has no key of the closed list",
                            "save: \"cmd+shift+KeyS\" has a modifier out of order, repeated, or unknown"}));
  EXPECT_EQ(r.body["copies"][0]["keys"], j(R"({"save":["cmd+KeyS"]})"));
  EXPECT_EQ(r.body["active"], "ab12cd34");
}

// The checks run in a fixed order and the first refusal is the answer: the flag for newer keymaps,
// the size, the version of the body, and then the first problem that reading finds.
TEST(KeymapsWrite, TheChecksInTheirOrder) {
  auto good = body_with({copy("ab12cd34", "Mine")}, "ab12cd34");
  EXPECT_TRUE(check_write(good, false));
  EXPECT_TRUE(check_write(default_body(), false));
  // A body that passes by mistake gives a text that matches no refusal, so the failure shows up as
  // a plain mismatch.
  const auto refused = [](const json::Value& body, bool newer) {
    const auto r = check_write(body, newer);
    return r ? std::string("(passed)") : r.error();
  };
  EXPECT_EQ(refused(good, true), "the keymaps are of a newer build, so this build writes none");
  EXPECT_EQ(refused(j(R"({"v":2})"), false), "the body is of a newer version");
  // The same body as on the line before, now with the flag set: the flag wins over the version in
  // the body.
  EXPECT_EQ(refused(j(R"({"v":2})"), true), "the keymaps are of a newer build, so this build writes none");
  EXPECT_EQ(refused(j("[]"), false), "the keymaps body is refused: the body is not an object");
  EXPECT_EQ(refused(j(R"({"v":1.0})"), false), "the keymaps body is refused: the body has no version 1");
  // Missing copies are accepted as none, so the missing active is the first problem.
  EXPECT_EQ(refused(j(R"({"v":1})"), false), "the keymaps body is refused: active is not a text");
  EXPECT_EQ(refused(body_with({copy("ab12cd34", "Mine"), copy("aaaaaaa1", "mINE")}), false),
            "the keymaps body is refused: the copy 1: the name \"mINE\" is taken");
  auto bad_key = copy("ab12cd34", "Mine");
  // Reading would repair this copy by dropping keys, but writing refuses the whole body. Both
  // actions are at fault, and "open" is named because it comes before "save" in byte order.
  bad_key["keys"] = j(R"({"save":["F1","F1"],"open":["cmd+Plus"]})");
  EXPECT_EQ(refused(body_with({bad_key}), false),
            "the keymaps body is refused: open: \"cmd+Plus\" has no key of the closed list");
}

TEST(KeymapsWrite, TheCompactTextMayHoldAtMost65536Bytes) {
  auto body = default_body();
  body["pad"] = "";
  // The empty pad is already counted here with its name and quotes. Each "p" then adds exactly one
  // byte, as it needs no escape, so kMaxBody - base letters bring the text to 65536 bytes.
  const std::size_t base = json::dump(body).size();
  body["pad"] = std::string(kMaxBody - base, 'p');
  ASSERT_EQ(json::dump(body).size(), 65536u);
  EXPECT_TRUE(check_write(body, false));
  body["pad"] = std::string(kMaxBody - base + 1, 'p');
  EXPECT_EQ(check_write(body, false), std::unexpected(std::string("the body is 65537 bytes, over the limit of 65536 bytes")));
  // The size comes before the version.
  body["v"] = 2;
  EXPECT_EQ(check_write(body, false), std::unexpected(std::string("the body is 65537 bytes, over the limit of 65536 bytes")));
}

// The three callbacks log themselves in one list, so the test sees both which steps change() takes
// and in which order.
TEST(KeymapsWrite, ARefusedBodyKeepsTheFormerRecordAndWritesNothing) {
  std::vector<std::string> calls;
  json::Value kept = body_with({copy("ab12cd34", "Former")}, "ab12cd34");
  const auto keep = [&](const json::Value& b) { calls.push_back("keep"); kept = b; };
  const auto announce = [&](const json::Value& b) { calls.push_back("announce " + json::dump(b)); };
  // While this is empty the write succeeds. A text in it makes the write fail with that text.
  std::string write_fault;
  const auto write = [&](const json::Value& b) -> std::expected<std::string, std::string> {
    calls.push_back("write " + json::dump(b));
    if (!write_fault.empty()) return std::unexpected(write_fault);
    return "ok";
  };
  // A copy of the value, because keep overwrites kept.
  const json::Value former = kept;

  auto over = default_body();
  over["pad"] = std::string(kMaxBody, 'p');
  auto not_canonical = copy("ab12cd34", "Mine");
  not_canonical["keys"] = j(R"({"save":["cmd+alt+KeyS"]})");
  // One body for each kind of refusal: wrong type, too many bytes, a key whose modifiers are out
  // of order, and a good body under the flag for newer keymaps.
  for (const auto& [body, newer] : std::vector<std::pair<json::Value, bool>>{
           {j("\"not an object\""), false}, {over, false}, {body_with({not_canonical}), false}, {default_body(), true}}) {
    const auto done = change(body, newer, keep, announce, write);
    EXPECT_FALSE(done) << body.dump().substr(0, 80);
    // None of the callbacks may run before the checks have passed, or the windows would hear of
    // keymaps that are never stored.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(kept, former);
  }

  // A good body is kept, announced and written as it was given, not as it reads cleaned.
  auto given = body_with({copy("aaaaaaa1", "New")}, "aaaaaaa1");
  const std::string text = json::dump(given);
  auto done = change(given, false, keep, announce, write);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, "ok");
  EXPECT_EQ(calls, (std::vector<std::string>{"keep", "announce " + text, "write " + text}));
  EXPECT_EQ(kept, given);
  // Reading would have added an empty keys object to the copy. Its absence shows that the given
  // body was kept and not the cleaned one.
  EXPECT_FALSE(kept["copies"][0].contains("keys"));

  // A write that fails is the answer.
  calls.clear();
  write_fault = "the record cannot be written";
  done = change(given, false, keep, announce, write);
  EXPECT_EQ(done, std::unexpected(write_fault));
  // Keep and announce had already run when the write failed, and no fourth call follows to take
  // them back: the new body stays in force although it was not stored.
  EXPECT_EQ(calls.size(), 3u);
}

TEST(KeymapsSend, TheBodyGoesToEveryWindowThatExists) {
  FakeShell shell;
  const auto body = body_with({copy("ab12cd34", "Mine")}, "ab12cd34");
  const std::string text = json::dump(body);
  send(shell, body);  // no window yet: dropped
  shell.add_window("main");
  send(shell, body);
  shell.add_window("settings");
  // A different body from the one before, so that the deliveries of the two sends can be told
  // apart.
  send(shell, default_body());
  shell.settle();
  // The first send is not made up for when a window appears later, and "settings" gets only what
  // was sent after it was added.
  EXPECT_EQ(shell.delivered(), (std::vector<std::string>{
                                   "main event brelk:keymaps " + text,
                                   "main event brelk:keymaps " + json::dump(default_body()),
                                   "settings event brelk:keymaps " + json::dump(default_body()),
                               }));
}

}  // namespace
}  // namespace brelk::app::keymaps
