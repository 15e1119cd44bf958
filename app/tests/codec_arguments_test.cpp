// The web UI's arguments read into request payloads: objects and arrays at their counts, null
// only where a key is optional, integer widths, and strings where numbers belong.
#include "app/codec/arguments.hpp"

#include <gtest/gtest.h>

namespace brelk::app::codec {
namespace {

// Both ids are 32 hexadecimal digits in lower case and differ in each pair of digits, so a folder
// id that turned up where a terminal id belongs could not compare equal by chance.
constexpr const char* kF = "00112233445566778899aabbccddeeff";
constexpr const char* kT = "ffeeddccbbaa99887766554433221100";
// The parsed ids are dereferenced without a test while the program starts, before any test body
// runs, so the two literals must stay well-formed ids.
const FolderId kFolder = *FolderId::from_str(kF);
const TerminalId kTerminal = *TerminalId::from_str(kT);

// A fatal assertion cannot be used in a function that returns a value, so malformed JSON is
// recorded as a failure and a default value is handed back. The failure printed here, with the
// text, tells a typo in a table from a fault in a reader.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// "" when the argument reads to `want`, otherwise the reader's text.
template <class T>
struct Reading {
  std::string text;
  std::optional<T> want;  // none: it must not read
  // Left empty, only the error's kind is compared, as in the rows for `2.5` or the folder
  // "nothex".
  std::string message = {};  // the failure's text, when given
};

// T is deduced from the table alone, and the reader is any callable taking a JSON value, so named
// functions such as `text_search` and instances of `from_ui` go through the same comparison.
template <class T, class Read>
void check(const std::vector<Reading<T>>& cases, Read read) {
  for (const auto& c : cases) {
    // Adds the row's JSON to each failure reported in this pass of the loop, since the assertions
    // below would otherwise not tell which row was being read.
    SCOPED_TRACE(c.text);
    auto got = read(parse(c.text));
    if (c.want) {
      // Must be fatal: the next line dereferences the result, which holds no value after an error.
      // It returns from check(), so one such failure also leaves the later rows of this table
      // unread, while a mere difference in value lets them go on.
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, *c.want);
    } else {
      // The mirror of the case above: `error()` may be asked for only once the read is known to
      // have failed.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, "invalid-data");
      if (!c.message.empty()) {
        EXPECT_EQ(got.error().message, c.message);
      }
    }
  }
}

// Sets the query and leaves the other fields as the type initialises them. A row that expects
// text("q") therefore also asserts that an absent key, or a null "mask" or "cap", leaves the field
// at its default.
search::TextSearch text(std::string query) {
  search::TextSearch s;
  s.query = std::move(query);
  return s;
}

TEST(UiArguments, TextSearch) {
  search::TextSearch flagged = text("q");
  flagged.case_sensitive = true;
  search::TextSearch full = text("q");
  full.case_sensitive = full.whole_word = full.regex = true;
  full.mask = "*.c";
  // The largest u32, 2^32 - 1. The table below refuses 4294967296, one more, and -1 below the
  // range.
  full.cap = 4294967295u;
  // The lowest i64 has to be spelled as a subtraction, because C++ reads -9223372036854775808 as a
  // minus applied to a literal too large for the signed type.
  full.projects = {ProjectId{-9223372036854775807 - 1}, ProjectId{9223372036854775807}};
  full.only = {search::Only{ProjectId{-3}, kFolder, "a"}, search::Only{ProjectId{1}, kFolder, "b"}};
  full.buffers = {search::Buffer{ProjectId{2}, kFolder, "c", "t"}};
  search::TextSearch listed = text("q");
  listed.projects = {ProjectId{1}};
  const std::string f = kF;
  // One list holds its first element as an object and its second as an array, so the form must be
  // chosen for each element on its own. Both the object and the array form of the whole argument
  // embed this text.
  const std::string only_mixed = R"([{"project":-3,"folder":")" + f + R"(","path":"a"},[1,")" + f + R"(","b"]])";
  const std::string buffers = R"([[2,")" + f + R"(","c","t"]])";
  // The values stand in the order query, case_sensitive, whole_word, regex, mask, cap, projects,
  // only, buffers. It must read to the same `full` as the object with all nine keys, so a swapped
  // position shows up as an inequality.
  const std::string nine = R"(["q",true,true,true,"*.c",4294967295,[-9223372036854775808,9223372036854775807],)" +
                           only_mixed + "," + buffers + "]";
  // Trailing values may be left off an array but not skipped: to give projects alone, the row for
  // `listed` fills the five places between with false and null. The row of ten values is `nine`
  // without its closing bracket, followed by `,1]`; its first nine values are good, so only the
  // count can make it fail.
  const std::vector<Reading<search::TextSearch>> cases = {
      // Objects: the query alone, unknown keys ignored, every key.
      {R"({"query":"q"})", text("q")},
      {R"({"query":"q","other":[1],"id":3})", text("q")},
      {R"({"query":"q","case_sensitive":true,"whole_word":true,"regex":true,"mask":"*.c","cap":4294967295,)"
       R"("projects":[-9223372036854775808,9223372036854775807],"only":)" +
           only_mixed + R"(,"buffers":)" + buffers + "}",
       full},
      {R"({"case_sensitive":true})", std::nullopt, "missing field `query`"},
      // Null only for "mask" and "cap".
      {R"({"query":"q","mask":null,"cap":null})", text("q")},
      {R"({"query":"q","regex":null})", std::nullopt, "invalid type: null, expected a boolean"},
      {R"({"query":"q","projects":null})", std::nullopt, "invalid type: null, expected a sequence"},
      {R"({"query":null})", std::nullopt, "invalid type: null, expected a string"},
      {"null", std::nullopt, "invalid type: null, expected struct TextSearch"},
      // u32 and i64 bounds, numbers as strings or with fractions.
      {R"({"query":"q","cap":-1})", std::nullopt, "invalid value: integer `-1`, expected u32"},
      {R"({"query":"q","cap":4294967296})", std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {R"({"query":"q","cap":2.5})", std::nullopt},
      {R"({"query":"q","cap":"5"})", std::nullopt, "invalid type: string \"5\", expected u32"},
      {R"({"query":"q","projects":[9223372036854775808]})", std::nullopt,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"query":"q","projects":["1"]})", std::nullopt, "invalid type: string \"1\", expected i64"},
      {R"({"query":"q","projects":[1e3]})", std::nullopt},
      {R"({"query":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
      // Arrays of 1 to 9 values in table order; "mask" and "cap" may be null there too.
      {R"(["q"])", text("q")},
      {R"(["q",true])", flagged},
      {nine, full},
      {R"(["q",false,false,false,null,null,[1]])", listed},
      {R"(["q",false,false,null])", std::nullopt, "invalid type: null, expected a boolean"},
      {R"([])", std::nullopt, "invalid length 0, expected struct TextSearch with 1 element"},
      {nine.substr(0, nine.size() - 1) + ",1]", std::nullopt, "invalid length 10, expected fewer elements in array"},
      {R"([5])", std::nullopt, "invalid type: integer `5`, expected a string"},
      // The elements of "only" and "buffers": objects or arrays of exactly 3 and 4 values.
      {R"({"query":"q","only":[[1,")" + f + R"("]]})", std::nullopt, "invalid length 2, expected struct Only with 3 elements"},
      {R"({"query":"q","only":[[1,")" + f + R"(","a","x"]]})", std::nullopt,
       "invalid length 4, expected fewer elements in array"},
      {R"({"query":"q","buffers":[[2,")" + f + R"(","c"]]})", std::nullopt,
       "invalid length 3, expected struct Buffer with 4 elements"},
      {R"({"query":"q","only":[{"project":1.5,"folder":")" + f + R"(","path":"a"}]})", std::nullopt},
      {R"({"query":"q","only":[{"project":"1","folder":")" + f + R"(","path":"a"}]})", std::nullopt,
       "invalid type: string \"1\", expected i64"},
      {R"({"query":"q","only":[[1,"nothex","a"]]})", std::nullopt},
  };
  check(cases, text_search);
}

TEST(UiArguments, TerminalsAndSymbolsSearches) {
  // The expected values grow from one another: `ls` has the query alone, and `full` copies it
  // before the flags and lists are set.
  search::TerminalsSearch ls;
  ls.query = "ls";
  search::TerminalsSearch full = ls;
  full.case_sensitive = full.whole_word = full.regex = true;
  full.projects = {ProjectId{-1}};
  full.terminals = {kTerminal};
  const std::string t = kT;
  // The same id in upper case must read to the same kTerminal, so the digits' case carries no
  // meaning. The inner cast is needed because `std::toupper` is undefined for negative char
  // values.
  std::string upper = t;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // One to six values are taken, with the query first and the terminals last. An empty terminals
  // list in sixth place does not excuse a seventh value, while null for the list is refused where
  // leaving the key out is not.
  const std::vector<Reading<search::TerminalsSearch>> terminals = {
      {R"({"query":"ls"})", ls},
      {R"(["ls"])", ls},
      {R"(["ls",true,true,true,[-1],[")" + t + R"("]])", full},
      {R"(["ls",true,true,true,[-1],[")" + upper + R"("]])", full},
      {R"(["ls",true,true,true,[-1],[],1])", std::nullopt, "invalid length 7, expected fewer elements in array"},
      {R"([])", std::nullopt, "invalid length 0, expected struct TerminalsSearch with 1 element"},
      {R"({"query":"ls","terminals":["zz"]})", std::nullopt},
      {R"({"query":"ls","terminals":null})", std::nullopt, "invalid type: null, expected a sequence"},
      {R"({"query":"ls","whole_word":"true"})", std::nullopt, "invalid type: string \"true\", expected a boolean"},
  };
  check(terminals, terminals_search);

  // Both fields are required here, and the projects come before the query. So `[[]]` is one value
  // short, although an empty projects list is itself accepted, and an object with the query alone
  // fails on `projects`, unlike the two searches above.
  const std::vector<Reading<search::SymbolsSearch>> symbols = {
      {R"({"projects":[],"query":"main"})", search::SymbolsSearch{{}, "main"}},
      {R"([[-9223372036854775808],"main"])", search::SymbolsSearch{{ProjectId{-9223372036854775807 - 1}}, "main"}},
      {R"({"query":"main"})", std::nullopt, "missing field `projects`"},
      {R"({"projects":null,"query":"main"})", std::nullopt, "invalid type: null, expected a sequence"},
      {R"([[]])", std::nullopt, "invalid length 1, expected struct SymbolsSearch with 2 elements"},
      {R"([[],"main",1])", std::nullopt, "invalid length 3, expected fewer elements in array"},
      {R"([["1"],"main"])", std::nullopt, "invalid type: string \"1\", expected i64"},
  };
  check(symbols, symbols_search);
}

TEST(UiArguments, OnlyAndBufferAtTheTopOfAnArgument) {
  // These records were read above as elements of a list. Here each is the whole argument, and the
  // counts and messages must be the same.
  const std::string f = kF;
  const std::vector<Reading<search::Only>> only = {
      {R"({"project":-3,"folder":")" + f + R"(","path":"a"})", search::Only{ProjectId{-3}, kFolder, "a"}},
      {R"([-3,")" + f + R"(","a"])", search::Only{ProjectId{-3}, kFolder, "a"}},
      {R"([-3,")" + f + R"("])", std::nullopt, "invalid length 2, expected struct Only with 3 elements"},
      {R"([-3,")" + f + R"(","a","x"])", std::nullopt, "invalid length 4, expected fewer elements in array"},
      {R"([-3,")" + f + R"(",null])", std::nullopt, "invalid type: null, expected a string"},
      {R"({"project":1.5,"folder":")" + f + R"(","path":"a"})", std::nullopt},
  };
  check(only, from_ui<search::Only>);
  // Four values exactly: the text in last place cannot be left out, and a fifth value is refused
  // before its type could matter.
  const std::vector<Reading<search::Buffer>> buffer = {
      {R"([1,")" + f + R"(","a","t"])", search::Buffer{ProjectId{1}, kFolder, "a", "t"}},
      {R"([1,")" + f + R"(","a"])", std::nullopt, "invalid length 3, expected struct Buffer with 4 elements"},
      {R"([1,")" + f + R"(","a","t",2])", std::nullopt, "invalid length 5, expected fewer elements in array"},
  };
  check(buffer, from_ui<search::Buffer>);
}

TEST(UiArguments, PicksAndTaskSubtrees) {
  // The format may be absent, null, a word or a one-key object with null, and the first two both
  // read as none. An array therefore has two or three values: `["h","n"]` and `["h","n",null]`
  // give equal picks. The outer value must be an array even for a single pick.
  const std::vector<Reading<std::vector<Pick>>> picks_cases = {
      {R"([])", std::vector<Pick>{}},
      {R"([{"home":"h","name":"n"},{"home":"h","name":"n","format":null},{"name":"n","home":"h","format":"plain","x":1}])",
       std::vector<Pick>{{"h", "n", std::nullopt}, {"h", "n", std::nullopt}, {"h", "n", SpecFormat::plain}}},
      {R"([["h","n"],["h","n",null],["h","n","initiative"],["h","n",{"openspec":null}]])",
       std::vector<Pick>{{"h", "n", std::nullopt},
                         {"h", "n", std::nullopt},
                         {"h", "n", SpecFormat::initiative},
                         {"h", "n", SpecFormat::openspec}}},
      {R"([{"home":"h","name":"n","format":"markdown"}])", std::nullopt,
       "unknown variant `markdown`, expected one of `openspec`, `plain`, `initiative`"},
      {R"([{"home":"h"}])", std::nullopt, "missing field `name`"},
      {R"([["h"]])", std::nullopt, "invalid length 1, expected struct Pick with 2 elements"},
      {R"([["h","n","plain",1]])", std::nullopt, "invalid length 4, expected fewer elements in array"},
      {R"([["h",null]])", std::nullopt, "invalid type: null, expected a string"},
      {R"([{"home":1,"name":"n"}])", std::nullopt, "invalid type: integer `1`, expected a string"},
      {R"(null)", std::nullopt, "invalid type: null, expected a sequence"},
      {R"({"home":"h","name":"n"})", std::nullopt, "invalid type: map, expected a sequence"},
  };
  check(picks_cases, picks);

  // The two forms treat extras differently: the unknown key "depth" is skipped in an object, but a
  // third value in an array is an error, as it has no key to be ignored by.
  const std::vector<Reading<std::vector<TaskIdentity>>> subtrees = {
      {R"([{"number":"1.2","text":"t","depth":3},["1.3","u"]])",
       std::vector<TaskIdentity>{{"1.2", "t"}, {"1.3", "u"}}},
      {R"([["1.2"]])", std::nullopt, "invalid length 1, expected struct TaskIdentity with 2 elements"},
      {R"([["1.2","t","x"]])", std::nullopt, "invalid length 3, expected fewer elements in array"},
      {R"([{"number":"1.2"}])", std::nullopt, "missing field `text`"},
      {R"([{"text":"t"}])", std::nullopt, "missing field `number`"},
      {R"([{"number":1.2,"text":"t"}])", std::nullopt},
      {R"([[1,"t"]])", std::nullopt, "invalid type: integer `1`, expected a string"},
      {R"([{"number":null,"text":"t"}])", std::nullopt, "invalid type: null, expected a string"},
  };
  check(subtrees, subtree);
  // One identity at the top of an argument.
  EXPECT_EQ(from_ui<TaskIdentity>(parse(R"(["1","t"])")), (TaskIdentity{"1", "t"}));
}

TEST(UiArguments, SearchFilesAndTheSideOfADiff) {
  const std::string f = kF;
  // The folder of the second row element is given in upper case and must still equal kFolder.
  std::string upper = f;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // An element may be an array of exactly two values or an object, mixed within one list, and the
  // path can be neither missing nor null.
  const std::vector<Reading<std::vector<files::SearchFile>>> files_cases = {
      {R"([[")" + f + R"(","a"],{"folder":")" + upper + R"(","path":"b","x":1}])",
       std::vector<files::SearchFile>{{kFolder, "a"}, {kFolder, "b"}}},
      {R"([[")" + f + R"("]])", std::nullopt, "invalid length 1, expected struct SearchFile with 2 elements"},
      {R"([[")" + f + R"(","a","b"]])", std::nullopt, "invalid length 3, expected fewer elements in array"},
      {R"([["xyz","a"]])", std::nullopt},
      {R"([{"folder":")" + f + R"("}])", std::nullopt, "missing field `path`"},
      {R"([{"folder":")" + f + R"(","path":null}])", std::nullopt, "invalid type: null, expected a string"},
  };
  check(files_cases, search_files);
  // Written with exactly its two keys.
  EXPECT_EQ(record::to_text(files::SearchFile{kFolder, "a \"b\""}), R"({"folder":")" + f + R"(","path":"a \"b\""})");

  // The words are matched with their case, so "HEAD" is unknown although "head" reads. A number is
  // refused outright here, with no reading as the variant's position.
  const std::vector<Reading<files::Against>> sides = {
      {R"("head")", files::Against::head},
      {R"("staged")", files::Against::staged},
      {R"("unstaged")", files::Against::unstaged},
      {R"("branch")", files::Against::branch},
      {R"({"branch":null})", files::Against::branch},
      {R"("HEAD")", std::nullopt, "unknown variant `HEAD`, expected one of `head`, `staged`, `unstaged`, `branch`"},
      {R"("")", std::nullopt},
      {R"(0)", std::nullopt, "invalid type: integer `0`, expected variant identifier"},
      {R"(null)", std::nullopt, "invalid type: null, expected variant identifier"},
  };
  check(sides, against);
}

}  // namespace
}  // namespace brelk::app::codec
