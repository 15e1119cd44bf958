// Search requests: their readers, their window form and their checks at the limits; the reply
// records in the sorted form.
#include "protocol/search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Records are built with designated initialisers that leave the optional keys out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace brelk::search {
namespace {

// Checks the search records by passing them through JSON and through their own check functions.
// Request tests parse a literal with read or refusal, compare the record or the exact message, and
// then call check() on records that were read or built in place. A request can therefore fail in
// two stages: the reader refuses wrong types and missing keys, and check() refuses values over the
// limits. Reply tests mostly run the other way, building a record and comparing its text. Two
// written forms appear: record::to_text keeps the declared key order, while sorted gives
// alphabetical keys.
const std::string kF = "00112233445566778899aabbccddeeff";
const std::string kT = "ffeeddccbbaa99887766554433221100";

// The result is dereferenced without a test, so kF must stay a text that FolderId accepts; the
// same holds for kT and terminal() below.
FolderId folder() { return *FolderId::from_str(kF); }
TerminalId terminal() { return *TerminalId::from_str(kT); }

// Goes through a JSON value before dumping, and the expected texts below show the keys
// alphabetical at each level of nesting.
template <class T>
std::string sorted(const T& v) {
  return json::dump(record::to_value(v));
}

// Gives the reader's message, or an empty text when the record is accepted. Broken JSON gets a
// text of its own, so a slip in a literal shows up as such and cannot be mistaken for a refusal by
// the record reader.
template <class T>
std::string refusal(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "does not parse";
  auto r = record::from_value<T>(*v);
  return r ? std::string() : r.error().message;
}

// Failures are recorded without ending the test: a text that does not parse is replaced by a
// default JSON value, and a refused record by T{}. Neither empty result is dereferenced, and T
// must be default-constructible.
template <class T>
T read(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  auto r = record::from_value<T>(v ? *v : json::Value());
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
  return r ? *r : T{};
}

// A Check converts to true when it passes, and error() is asked for only on failure. In the tables
// below an empty expected text therefore means that the check passed.
std::string check_text(const Check& c) { return c ? std::string() : c.error(); }

// The ids run from 1 to n, so projects(3) holds 1, 2 and 3. They are distinct, which leaves the
// number of entries as the one thing the limit tests vary.
std::vector<ProjectId> projects(std::size_t n) {
  std::vector<ProjectId> out;
  for (std::size_t k = 0; k < n; ++k) out.push_back(ProjectId{static_cast<std::int64_t>(k + 1)});
  return out;
}

// ---- the query check -------------------------------------------------------------------------

TEST(SearchCheckTextQuery, LengthAndControlCharacters) {
  const std::string over = "the query is over 256 bytes";
  const std::string control = "the query holds a control character";
  const std::string e_acute = "\xc3\xa9";  // two bytes, one character
  struct Case {
    std::string query;
    std::string text;
  };
  // The limit counts bytes: by characters this text would pass, as 129 is below 256, but its 257
  // bytes are one too many.
  std::string mixed_257;  // 128 two-byte letters and one byte: 129 characters, 257 bytes
  for (int k = 0; k < 128; ++k) mixed_257 += e_acute;
  mixed_257 += "a";
  // The explicit length 3 keeps the zero byte inside the third-kind control case; built from the
  // bare literal, the string would end after the a. The two-byte cases mark the upper edge of the
  // refused range: U+009F is refused and U+00A0, the next code point, passes.
  const std::vector<Case> cases = {
      {"", ""},
      {std::string(256, 'q'), ""},
      {std::string(257, 'q'), over},
      {mixed_257, over},
      {std::string(300, '\n'), over},  // the length comes first
      {"a\tb", control},
      {"a\nb", control},
      {std::string("a\0b", 3), control},
      {"\x1f", control},
      {"a\x7f", control},
      {"\xc2\x80", control},      // U+0080
      {"x\xc2\x9f", control},     // U+009F
      {"\xc2\xa0", ""},           // no-break space
      {e_acute + "\xe6\x97\xa5\xf0\x9f\x98\x80", ""},
      {"fn main()", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(check_text(check_text_query(c.query)), c.text) << c.query;
}

// ---- TextSearch ------------------------------------------------------------------------------

TEST(SearchTextSearch, ReadsWithDefaultsAndRefusesNullDefaults) {
  // The id and req keys belong to the request around the record, and the reader passes over them.
  // Equality with a record that sets nothing but the query shows that the other fields took their
  // defaults.
  const TextSearch minimal = read<TextSearch>(R"({"id":4,"req":"files.text_search","query":"x"})");
  EXPECT_EQ(minimal, TextSearch{.query = "x"});
  // Fields still at their defaults are left out when written, so the text shrinks back to the one
  // required key.
  EXPECT_EQ(record::to_text(minimal), R"({"query":"x"})");

  // The keys stand in declared order because the same string is compared with the written record
  // below. Moving a field in the record means moving its key here.
  const std::string full_text =
      R"({"query":"a.b","case_sensitive":true,"whole_word":true,"regex":true,"mask":"*.rs,!target",)"
      R"("cap":50,"projects":[1,2],"only":[{"project":1,"folder":")" + kF +
      R"(","path":"src"}],"buffers":[{"project":2,"folder":")" + kF +
      R"(","path":"b.rs","text":"fn b() {}"}]})";
  const TextSearch full = read<TextSearch>(full_text);
  EXPECT_EQ(full.cap, 50u);
  // Stops the test when the count is wrong, since the next line indexes the first buffer.
  ASSERT_EQ(full.buffers.size(), 1u);
  EXPECT_EQ(full.buffers[0].text, "fn b() {}");
  EXPECT_EQ(record::to_text(full), full_text);
  EXPECT_TRUE(full.check());

  // Null: none for the optional keys, a wrong type for the defaulted ones.
  EXPECT_EQ(read<TextSearch>(R"({"query":"x","mask":null,"cap":null})"), minimal);
  EXPECT_EQ(refusal<TextSearch>(R"({"query":"x","regex":null})"),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(refusal<TextSearch>(R"({"query":"x","projects":null})"),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(refusal<TextSearch>(R"({"regex":true})"), "missing field `query`");
  // 4294967296 is 2^32, one more than a u32 can hold. The reader refuses it and -1 by type, before
  // the 1 to 200 rule of check() comes into play.
  EXPECT_EQ(refusal<TextSearch>(R"({"query":"x","cap":4294967296})"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(refusal<TextSearch>(R"({"query":"x","cap":-1})"),
            "invalid value: integer `-1`, expected u32");
  // A fault inside a list entry refuses the whole request, and the message names the inner key
  // without saying which list or entry it came from.
  EXPECT_EQ(refusal<TextSearch>(R"({"query":"x","only":[{"project":1,"path":"a"}]})"),
            "missing field `folder`");
  EXPECT_EQ(refusal<TextSearch>(R"({"query":"x","buffers":[{"project":1,"folder":")" + kF +
                                R"(","path":"a"}]})"),
            "missing field `text`");
}

TEST(SearchTextSearch, ChecksInOrderAtTheirLimits) {
  const Only good_only{ProjectId{1}, folder(), "src/a.rs"};
  const Buffer good_buffer{ProjectId{1}, folder(), "src/b.rs", "text"};
  struct Case {
    std::string name;
    TextSearch search;
    std::string text;
  };
  // Most limits are tried at the last accepted value and one past it. Cases with two faults fix
  // the order: with a 600-byte mask and 70 projects the answer names the mask, and with 33 buffers
  // and an empty path in only it names the buffers. The lists of 100 and 32 repeat one entry, so
  // duplicates are accepted and still count.
  const std::vector<Case> cases = {
      {"plain", {.query = "x"}, ""},
      {"query first", {.query = std::string(257, 'x'), .mask = std::string(600, 'm')},
       "the query is over 256 bytes"},
      {"mask 512", {.query = "x", .mask = std::string(512, 'm')}, ""},
      {"mask before projects",
       {.query = "x", .mask = std::string(600, 'm'), .projects = projects(70)},
       "the mask is over 512 bytes"},
      {"cap 1", {.query = "x", .cap = 1}, ""},
      {"cap 200", {.query = "x", .cap = 200}, ""},
      {"cap 0", {.query = "x", .cap = 0}, "cap is not from 1 to 200"},
      {"cap 201", {.query = "x", .cap = 201}, "cap is not from 1 to 200"},
      {"64 projects", {.query = "x", .projects = projects(64)}, ""},
      {"65 projects", {.query = "x", .projects = projects(65)},
       "projects holds more than 64 entries"},
      {"100 only", {.query = "x", .only = std::vector<Only>(100, good_only)}, ""},
      {"101 only", {.query = "x", .only = std::vector<Only>(101, good_only)},
       "only holds more than 100 entries"},
      {"32 buffers", {.query = "x", .buffers = std::vector<Buffer>(32, good_buffer)}, ""},
      {"33 buffers", {.query = "x", .buffers = std::vector<Buffer>(33, good_buffer)},
       "buffers holds more than 32 entries"},
      {"counts before paths",
       {.query = "x",
        .only = {Only{ProjectId{1}, folder(), ""}},
        .buffers = std::vector<Buffer>(33, good_buffer)},
       "buffers holds more than 32 entries"},
      {"empty only path", {.query = "x", .only = {Only{ProjectId{1}, folder(), ""}}},
       "the path is empty"},
      {"absolute only path", {.query = "x", .only = {Only{ProjectId{1}, folder(), "/etc"}}},
       "the path is not relative"},
      {"only paths before buffer paths",
       {.query = "x",
        .only = {good_only, Only{ProjectId{1}, folder(), "a/../b"}},
        .buffers = {Buffer{ProjectId{1}, folder(), "", ""}}},
       "the path holds an empty component, . or .."},
      {"buffer path", {.query = "x", .buffers = {good_buffer, Buffer{ProjectId{1}, folder(), "", ""}}},
       "the path is empty"},
  };
  // The case name is printed on failure, as several cases share the same expected text.
  for (const auto& c : cases) EXPECT_EQ(check_text(c.search.check()), c.text) << c.name;
}

// ---- TerminalsSearch and SymbolsSearch -------------------------------------------------------

TEST(SearchTerminalsSearch, ReadWriteAndCheck) {
  const TerminalsSearch minimal = read<TerminalsSearch>(R"({"query":"err"})");
  EXPECT_EQ(record::to_text(minimal), R"({"query":"err"})");
  EXPECT_TRUE(minimal.check());
  const std::string full_text = R"({"query":"e","case_sensitive":true,"whole_word":true,)"
                                R"("regex":true,"projects":[3],"terminals":[")" + kT + R"("]})";
  const TerminalsSearch full = read<TerminalsSearch>(full_text);
  // The ids are compared as parsed values, so this covers the id reader as well as the list.
  EXPECT_EQ(full.terminals, std::vector<TerminalId>{terminal()});
  EXPECT_EQ(record::to_text(full), full_text);
  // One unreadable id refuses the whole record, and the message quotes the offending text.
  EXPECT_EQ(refusal<TerminalsSearch>(R"({"query":"e","terminals":["zz"]})"),
            "not a terminal id: \"zz\"");

  // The same terminal 64 times passes: the limit is on entries, not on distinct ids.
  TerminalsSearch s{.query = "x", .terminals = std::vector<TerminalId>(64, terminal())};
  EXPECT_EQ(check_text(s.check()), "");
  s.terminals.push_back(terminal());
  EXPECT_EQ(check_text(s.check()), "terminals holds more than 64 entries");
  // The faults pile up from the last one checked to the first. The 65 terminals stay in place
  // while 65 projects are added and then a bad query, and each new message shows that the newer
  // fault is looked at earlier.
  s.projects = projects(65);
  EXPECT_EQ(check_text(s.check()), "projects holds more than 64 entries");
  s.query = "a\tb";
  EXPECT_EQ(check_text(s.check()), "the query holds a control character");
}

TEST(SearchSymbolsSearch, ReadWriteAndCheck) {
  const SymbolsSearch s = read<SymbolsSearch>(R"({"query":"Parser","projects":[4]})");
  // The query came first in the input, but projects is declared first and is written first.
  EXPECT_EQ(record::to_text(s), R"({"projects":[4],"query":"Parser"})");
  EXPECT_TRUE(s.check());
  // Here projects has no default, unlike in TextSearch, where leaving it out is accepted.
  EXPECT_EQ(refusal<SymbolsSearch>(R"({"query":"P"})"), "missing field `projects`");
  // An empty list is well formed for the reader; it is check() that refuses it.
  const SymbolsSearch none = read<SymbolsSearch>(R"({"query":"P","projects":[]})");
  EXPECT_EQ(check_text(none.check()), "projects holds no project");
  EXPECT_EQ(check_text(SymbolsSearch{projects(64), "P"}.check()), "");
  EXPECT_EQ(check_text(SymbolsSearch{projects(65), "P"}.check()),
            "projects holds more than 64 entries");
  // Both fields are at fault here, with no projects and a query of 257 bytes, and the query is
  // reported first.
  EXPECT_EQ(check_text(SymbolsSearch{{}, std::string(257, 'P')}.check()),
            "the query is over 256 bytes");
}

// ---- replies ---------------------------------------------------------------------------------

TEST(SearchTextReply, EmptyAndFull) {
  // The reply keeps its empty values in the text: false, 0, empty lists and a null for invalid.
  // Nothing is dropped for being at its default.
  EXPECT_EQ(sorted(TextReply{}),
            R"({"cancelled":false,"capped":false,"files":[],"invalid":null,"large":0,)"
            R"("more":false,"partial":false,"slow":[],"stopped":false})");
  // Ranges end one past the match: in "let x = 1;" the pair 4, 5 covers just the x at offset 4.
  const FileHits disk{ProjectId{1}, folder(), "a.rs", false,
                      {Hit{12, "let x = 1;", 0, {{4, 5}}}}, {ContextLine{11, "{"}}};
  const FileHits unsaved{ProjectId{1}, folder(), "b.rs", true, {}, {}};
  const TextReply full{{disk, unsaved}, true, true, true, true, {folder()}, 3,
                       Invalid{"mask", "a pattern is empty after the !", 7}, true};
  // Inside a file entry the buffer key is written for the unsaved file and left out for the one on
  // disk, although the false flags of the reply itself are written.
  EXPECT_EQ(sorted(full),
            R"({"cancelled":true,"capped":true,"files":[)"
            R"({"context":[{"line":11,"text":"{"}],"folder":")" + kF +
                R"(","hits":[{"from":0,"line":12,"ranges":[[4,5]],"text":"let x = 1;"}],)"
                R"("path":"a.rs","project":1},)"
                R"({"buffer":true,"context":[],"folder":")" + kF +
                R"(","hits":[],"path":"b.rs","project":1}],)"
                R"("invalid":{"at":7,"field":"mask","message":"a pattern is empty after the !"},)"
                R"("large":3,"more":true,"partial":true,"slow":[")" + kF + R"("],"stopped":true})");
  // An absent position drops the at key altogether, whereas an absent invalid in a reply is
  // written as null.
  EXPECT_EQ(sorted(Invalid{"query", "the pattern does not compile"}),
            R"({"field":"query","message":"the pattern does not compile"})");
  EXPECT_EQ(record::to_text(disk),
            R"({"project":1,"folder":")" + kF +
                R"(","path":"a.rs","hits":[{"line":12,"text":"let x = 1;","from":0,"ranges":[[4,5]]}],)"
                R"("context":[{"line":11,"text":"{"}]})");
}

TEST(SearchTerminalsReply, EmptyAndFull) {
  EXPECT_EQ(sorted(TerminalsReply{}),
            R"({"cancelled":false,"invalid":null,"more":false,"stopped":false,"terminals":[]})");
  // The shift 1 << 20 gives the 1048576 in the expected text. In "error: x" the ranges 0, 5 and 7,
  // 8 cover "error" and "x". The count of 9 stands beside a single hit, so it is written as given
  // and not taken from the list.
  const TerminalsReply full{
      {TerminalHits{terminal(), 9, {TerminalHit{1 << 20, 40, "error: x", 2, {{0, 5}, {7, 8}}}}}},
      true, true, Invalid{"query", "bad", std::nullopt}, false};
  EXPECT_EQ(sorted(full),
            R"({"cancelled":false,"invalid":{"field":"query","message":"bad"},"more":true,)"
            R"("stopped":true,"terminals":[{"count":9,"hits":[{"from":2,"line":40,)"
            R"("offset":1048576,"ranges":[[0,5],[7,8]],"text":"error: x"}],"terminal":")" +
                kT + R"("}]})");
  EXPECT_EQ(record::to_text(full.terminals[0].hits[0]),
            R"({"offset":1048576,"line":40,"text":"error: x","from":2,"ranges":[[0,5],[7,8]]})");
}

TEST(SearchSymbolsReply, EmptyAndFull) {
  EXPECT_EQ(sorted(SymbolsReply{}),
            R"({"cancelled":false,"missed":[],"more":false,"outside":0,"servers":0,)"
            R"("stopped":false,"symbols":[]})");
  // The two numbers differ on purpose of the comparison: 3 must come out under servers and 1 under
  // outside.
  const SymbolsReply full{{Symbol{ProjectId{2}, folder(), "src/p.rs", "Parser", 23, "mod p", 10, 4}},
                          3,
                          {Missed{ProjectId{2}, folder(), "python"}},
                          1,
                          true,
                          true,
                          true};
  EXPECT_EQ(sorted(full),
            R"({"cancelled":true,"missed":[{"folder":")" + kF +
                R"(","language":"python","project":2}],"more":true,"outside":1,"servers":3,)"
                R"("stopped":true,"symbols":[{"col":4,"container":"mod p","folder":")" + kF +
                R"(","kind":23,"line":10,"name":"Parser","path":"src/p.rs","project":2}]})");
  // A kind is one byte, so 256 is the first value past its range; 23 above is written as a plain
  // number.
  EXPECT_EQ(refusal<Symbol>(R"({"project":2,"folder":")" + kF +
                            R"(","path":"p","name":"n","kind":256,"container":"","line":0,"col":0})"),
            "invalid value: integer `256`, expected u8");
}

}  // namespace
}  // namespace brelk::search
