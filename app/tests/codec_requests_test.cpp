// The payloads the window writes for its search, spec, task, focus and pull requests: their
// bytes, what is left out and what is always written, and the daemon's reading of each.
#include <gtest/gtest.h>

#include <functional>

#include "app/codec/arguments.hpp"
#include "app/codec/codec.hpp"
#include "protocol/control_all.hpp"
#include "protocol/pull.hpp"
#include "protocol/spec_requests.hpp"

namespace brelk::app::codec {
namespace {

using control::Name;

// The ids are parsed during static initialisation and dereferenced at once, so the text must be
// one that from_str accepts. The folder and terminal ids hold the same bytes in opposite order, so
// a mix-up of the two, or a reversed byte order, shows in the written text.
const FolderId kFolder = *FolderId::from_str("00112233445566778899aabbccddeeff");
const TerminalId kTerminal = *TerminalId::from_str("ffeeddccbbaa99887766554433221100");
// Must stay equal to the text kFolder is parsed from, as kT must for kTerminal. The expected
// payloads are spelled with these constants rather than by printing the id, so a fault in printing
// an id cannot hide in both sides of a comparison.
constexpr const char* kF = "00112233445566778899aabbccddeeff";
constexpr const char* kT = "ffeeddccbbaa99887766554433221100";

// One row of a test table. Bodies have different types per request name, so the typed comparison
// is folded into a std::function, which lets rows of every kind share one array and one loop.
struct Case {
  Request request;
  std::string want;  // the text written with the id 9
  // Whether the body the daemon read equals the one written.
  std::function<bool(const control::Req&)> same;
};

// N fixes the body type at compile time, so a row whose body does not fit its request name fails
// to compile. The expected text is not checked here; the loops do that.
template <Name N>
Case make(Body<N> body, std::string want) {
  using T = Body<N>;
  // The body is passed on without a move because the lambda below still needs its own copy, which
  // outlives this call inside the Case.
  return Case{Request::of<N>(body), std::move(want),
              [body](const control::Req& got) { return got.get<T>() && *got.get<T>() == body; }};
}

// Returns an object left open: head("spec.pin") gives {"id":9,"req":"spec.pin" with no comma or
// brace after it. Each row therefore begins its own part with a comma and ends it with the closing
// brace. The 9 must match the id the loops pass to to_text.
std::string head(std::string_view req) { return std::string(R"({"id":9,"req":")") + std::string(req) + "\""; }

// Sets the query alone and leaves the other fields at their defaults, which is what the first row
// relies on to show that defaults are not written.
search::TextSearch text_search_of(std::string query) {
  search::TextSearch s;
  s.query = std::move(query);
  return s;
}

TEST(Payloads, SearchesLeaveOutTheirDefaultsAndNones) {
  search::TextSearch full = text_search_of("a\"b\\ü");
  full.case_sensitive = full.whole_word = full.regex = true;
  full.mask = "*.c, !x";
  // The largest unsigned 32-bit value, which must come out as plain digits with no sign or
  // exponent.
  full.cap = 4294967295u;
  // The two ends of the signed 64-bit range. The lowest is spelled as a subtraction because
  // 9223372036854775808 does not fit a signed 64-bit literal before the minus is applied.
  full.projects = {ProjectId{-9223372036854775807 - 1}, ProjectId{9223372036854775807}};
  full.only = {search::Only{ProjectId{-3}, kFolder, "src/a.c"}};
  full.buffers = {search::Buffer{ProjectId{4}, kFolder, "b.c", "int x;\n"}};
  search::TextSearch one_flag = text_search_of("q");
  one_flag.whole_word = true;
  // Zero is a set cap, not a missing one: this row expects "cap":0, while the plain "q" search,
  // whose cap was never touched, expects no "cap" key at all.
  one_flag.cap = 0;
  search::TerminalsSearch terms;
  terms.query = "ls";
  // Copied while only the query is set; the changes below go to the copy, so terms still stands
  // for the search with nothing but defaults.
  search::TerminalsSearch terms_full = terms;
  terms_full.case_sensitive = terms_full.whole_word = terms_full.regex = true;
  terms_full.projects = {ProjectId{2}};
  terms_full.terminals = {kTerminal};
  const Case cases[] = {
      make<Name::FilesTextSearch>(text_search_of("q"), head("files.text_search") + R"(,"query":"q"})"),
      make<Name::FilesTextSearch>(one_flag, head("files.text_search") + R"(,"query":"q","whole_word":true,"cap":0})"),
      make<Name::FilesTextSearch>(full,
           head("files.text_search") +
               R"(,"query":"a\"b\\ü","case_sensitive":true,"whole_word":true,"regex":true,"mask":"*.c, !x",)"
               R"("cap":4294967295,"projects":[-9223372036854775808,9223372036854775807],)" +
               R"("only":[{"project":-3,"folder":")" + kF + R"(","path":"src/a.c"}],)" +
               R"("buffers":[{"project":4,"folder":")" + kF + R"(","path":"b.c","text":"int x;\n"}]})"),
      make<Name::TerminalsSearch>(terms, head("terminals.search") + R"(,"query":"ls"})"),
      make<Name::TerminalsSearch>(terms_full,
           head("terminals.search") + R"(,"query":"ls","case_sensitive":true,"whole_word":true,"regex":true,)" +
               R"("projects":[2],"terminals":[")" + kT + R"("]})"),
      // A symbol search always carries its projects, even none.
      make<Name::LspSymbols>(search::SymbolsSearch{{}, "main"}, head("lsp.symbols") + R"(,"projects":[],"query":"main"})"),
      make<Name::LspSymbols>(search::SymbolsSearch{{ProjectId{1}, ProjectId{-2}}, ""},
           head("lsp.symbols") + R"(,"projects":[1,-2],"query":""})"),
  };
  // from_body is handed this table to read with, so it is filled before the loop starts.
  control::Table table;
  control::plug_all(table);
  for (const auto& c : cases) {
    // An exact text comparison, so key order, spacing and left-out keys all count, not just the
    // JSON meaning.
    EXPECT_EQ(c.request.to_text(9), c.want);
    auto read = control::Request::from_body(c.request.to_text(9), table);
    // ASSERT rather than EXPECT, because the lines after it dereference the result. A failed read
    // ends this test, leaving later rows unchecked; a text mismatch above does not.
    ASSERT_TRUE(read) << c.want << ": " << read.error().message;
    EXPECT_EQ(read->id, 9u);
    EXPECT_EQ(read->req.name, c.request.name());
    EXPECT_TRUE(c.same(read->req)) << c.want;
  }
}

TEST(Payloads, SpecRequestsWriteTheirKeysInOrder) {
  // The time travels as a quoted string and the size as a bare number. The size is the largest
  // unsigned 64-bit value, which a double cannot hold exactly, so a detour through floating point
  // would change its digits.
  const Stamp stamp{"-1700000000000000005", 18446744073709551615u};
  // Empty strings are not treated as missing: specs.lines with no text still writes "text":"",
  // whereas its false flag vanishes.
  const Case cases[] = {
      make<Name::SpecsList>(SessionRef{ProjectId{7}}, head("specs.list") + R"(,"project":7})"),
      make<Name::SpecsWaits>(SessionRef{ProjectId{-7}}, head("specs.waits") + R"(,"project":-7})"),
      make<Name::SpecRows>(SpecRef{ProjectId{7}, "s/1"}, head("spec.rows") + R"(,"project":7,"spec":"s/1"})"),
      make<Name::SpecDetach>(SpecRef{ProjectId{7}, "s"}, head("spec.detach") + R"(,"project":7,"spec":"s"})"),
      make<Name::SpecPin>(SpecRef{ProjectId{7}, "s"}, head("spec.pin") + R"(,"project":7,"spec":"s"})"),
      make<Name::SpecUnpin>(SpecRef{ProjectId{7}, "s"}, head("spec.unpin") + R"(,"project":7,"spec":"s"})"),
      // The flags are written only when true.
      make<Name::SpecsLines>(SpecsLines{ProjectId{7}, "a\nb", false}, head("specs.lines") + R"(,"project":7,"text":"a\nb"})"),
      make<Name::SpecsLines>(SpecsLines{ProjectId{7}, "", true},
           head("specs.lines") + R"(,"project":7,"text":"","initiative":true})"),
      make<Name::SpecsStores>(SpecsStoresReq{ProjectId{7}, false}, head("specs.stores") + R"(,"project":7})"),
      make<Name::SpecsStores>(SpecsStoresReq{ProjectId{7}, true}, head("specs.stores") + R"(,"project":7,"fresh":true})"),
      // Folder and spec left out when none.
      make<Name::SpecContext>(SpecContext{ProjectId{7}, std::nullopt, std::nullopt, "p.md"},
           head("spec.context") + R"(,"project":7,"path":"p.md"})"),
      make<Name::SpecContext>(SpecContext{ProjectId{7}, kFolder, "s", "p.md"},
           head("spec.context") + R"(,"project":7,"folder":")" + kF + R"(","spec":"s","path":"p.md"})"),
      make<Name::SpecsStoresStop>(BrowseRef{"t-1"}, head("specs.stores.stop") + R"(,"ticket":"t-1"})"),
      make<Name::SpecChoose>(SpecChoose{ProjectId{7}, "t", "/home/a b"},
           head("spec.choose") + R"(,"project":7,"ticket":"t","path":"/home/a b"})"),
      // "picks" always, empty too; a pick's format left out when none.
      make<Name::SpecAttach>(SpecAttach{ProjectId{7}, "t", {}}, head("spec.attach") + R"(,"project":7,"ticket":"t","picks":[]})"),
      make<Name::SpecAttach>(SpecAttach{ProjectId{7}, "t", {Pick{"h", "n", std::nullopt}, Pick{"h2", "n2", SpecFormat::initiative}}},
           head("spec.attach") +
               R"(,"project":7,"ticket":"t","picks":[{"home":"h","name":"n"},{"home":"h2","name":"n2","format":"initiative"}]})"),
      // "via" left out when none; read and close alike.
      make<Name::SpecRead>(SpecPath{ProjectId{7}, "s", "a.md", std::nullopt},
           head("spec.read") + R"(,"project":7,"spec":"s","path":"a.md"})"),
      make<Name::SpecClose>(SpecPath{ProjectId{7}, "s", "a.md", std::nullopt},
           head("spec.close") + R"(,"project":7,"spec":"s","path":"a.md"})"),
      make<Name::SpecRead>(SpecPath{ProjectId{7}, "s", "a.md", "store"},
           head("spec.read") + R"(,"project":7,"spec":"s","path":"a.md","via":"store"})"),
      // "stamp" always, null when none.
      make<Name::SpecWrite>(SpecWrite{ProjectId{7}, "s", "a.md", "", std::nullopt},
           head("spec.write") + R"(,"project":7,"spec":"s","path":"a.md","text":"","stamp":null})"),
      make<Name::SpecWrite>(SpecWrite{ProjectId{7}, "s", "a.md", "x", stamp},
           head("spec.write") +
               R"(,"project":7,"spec":"s","path":"a.md","text":"x","stamp":{"mtime":"-1700000000000000005","size":18446744073709551615}})"),
  };
  control::Table table;
  control::plug_all(table);
  for (const auto& c : cases) {
    EXPECT_EQ(c.request.to_text(9), c.want);
    auto read = control::Request::from_body(c.request.to_text(9), table);
    ASSERT_TRUE(read) << c.want << ": " << read.error().message;
    // Needed beside the body check: spec.pin and spec.unpin, for example, are built from equal
    // SpecRef values, so only the name tells them apart.
    EXPECT_EQ(read->req.name, c.request.name());
    // For rows with left-out keys this shows that absence reads back as the default: specs.stores
    // without "fresh" must equal a body whose flag is false, and "stamp":null must equal one with
    // no stamp.
    EXPECT_TRUE(c.same(read->req)) << c.want;
  }
}

TEST(Payloads, TaskFocusAndPullRequests) {
  // Task numbers such as "1.2" are strings, while agents are bare numbers, tried up to the largest
  // unsigned 64-bit value. An empty "hrefs" list is still written, unlike an empty "subtree".
  const Case cases[] = {
      make<Name::TaskHolds>(TaskHolds{ProjectId{7}}, head("task.holds") + R"(,"project":7})"),
      make<Name::TaskRead>(TaskRead{ProjectId{7}, "s", "1.2", "Do it"},
           head("task.read") + R"(,"project":7,"spec":"s","number":"1.2","text":"Do it"})"),
      make<Name::TaskLinks>(TaskLinks{ProjectId{7}, "s", {}}, head("task.links") + R"(,"project":7,"spec":"s","hrefs":[]})"),
      make<Name::TaskLinks>(TaskLinks{ProjectId{7}, "s", {"a.md#x", "b"}},
           head("task.links") + R"(,"project":7,"spec":"s","hrefs":["a.md#x","b"]})"),
      // "subtree" left out when empty.
      make<Name::TaskStart>(TaskStart{ProjectId{7}, "s", "1", "t", "harness-a", kTerminal, {}},
           head("task.start") + R"(,"project":7,"spec":"s","number":"1","text":"t","harness":"harness-a","terminal":")" + kT +
               R"("})"),
      make<Name::TaskStart>(TaskStart{ProjectId{7}, "s", "1", "t", "h", kTerminal, {TaskIdentity{"1.1", "child"}}},
           head("task.start") + R"(,"project":7,"spec":"s","number":"1","text":"t","harness":"h","terminal":")" + kT +
               R"(","subtree":[{"number":"1.1","text":"child"}]})"),
      make<Name::TaskHand>(TaskHand{ProjectId{7}, "s", "1", "t", 18446744073709551615u},
           head("task.hand") + R"(,"project":7,"spec":"s","number":"1","text":"t","agent":18446744073709551615})"),
      make<Name::TaskAssign>(TaskAssign{ProjectId{7}, "s", "1", "t", 18446744073709551615u},
           head("task.assign") + R"(,"project":7,"spec":"s","number":"1","text":"t","agent":18446744073709551615})"),
      // "agent" left out when none.
      make<Name::TaskClear>(TaskClear{ProjectId{7}, "s", "1", "t", std::nullopt},
           head("task.clear") + R"(,"project":7,"spec":"s","number":"1","text":"t"})"),
      make<Name::TaskClear>(TaskClear{ProjectId{7}, "s", "1", "t", 5}, head("task.clear") + R"(,"project":7,"spec":"s","number":"1","text":"t","agent":5})"),
      // One key each: the daemon refuses any other.
      make<Name::WindowFocus>(pulls::WindowFocus{false}, head("window.focus") + R"(,"on":false})"),
      make<Name::WindowFocus>(pulls::WindowFocus{true}, head("window.focus") + R"(,"on":true})"),
      make<Name::PullDetach>(pulls::PullDetach{"PR_kw\"1"}, head("pull.detach") + R"(,"pull":"PR_kw\"1"})"),
      make<Name::PullAttach>(pulls::PullDetach{"PR_kw\"1"}, head("pull.attach") + R"(,"pull":"PR_kw\"1"})"),
  };
  control::Table table;
  control::plug_all(table);
  for (const auto& c : cases) {
    EXPECT_EQ(c.request.to_text(9), c.want);
    auto read = control::Request::from_body(c.request.to_text(9), table);
    ASSERT_TRUE(read) << c.want << ": " << read.error().message;
    EXPECT_EQ(read->req.name, c.request.name());
    EXPECT_TRUE(c.same(read->req)) << c.want;
  }

  // The pairs that share a payload differ only in "req".
  const auto without_req = [](const Request& r) {
    std::string text = r.to_text(9);
    const auto from = text.find(",\"req\":\"");
    // The searched text ,"req":" is 8 characters long, so from + 8 is the first letter of the name
    // and the next quote closes it. This counts on the key being present and the name holding no
    // quote.
    const auto to = text.find('"', from + 8);
    // Removes the leading comma through the closing quote. For
    // {"id":9,"req":"pull.attach","pull":"p"} from is 7 and to is 26, so 20 characters go and
    // {"id":9,"pull":"p"} remains.
    return text.erase(from, to + 1 - from);
  };
  const TaskHand hand{ProjectId{3}, "s", "2", "x", 4};
  EXPECT_EQ(without_req(Request::of<Name::TaskHand>(hand)), without_req(Request::of<Name::TaskAssign>(hand)));
  // Keeps the equality above from passing merely because both names wrote the same request.
  EXPECT_NE(Request::of<Name::TaskHand>(hand).to_text(9), Request::of<Name::TaskAssign>(hand).to_text(9));
  const pulls::PullDetach pull{"p"};
  EXPECT_EQ(without_req(Request::of<Name::PullAttach>(pull)), without_req(Request::of<Name::PullDetach>(pull)));
  // Pins what is left after the cut; if the helper removed too much from both texts, the
  // comparison above could still agree.
  EXPECT_EQ(without_req(Request::of<Name::PullAttach>(pull)), R"({"id":9,"pull":"p"})");
}

// The values the window hands its web UI for two events of a project's specs: the event's keys
// without "ev", as record::to_text writes them (actions::spec_window_event uses it), and read
// back alike.
TEST(SpecEventValues, AreTheRecordsKeysByteForByte) {
  // Covers an escaped quote, a two-byte and a four-byte UTF-8 character, both expected unescaped,
  // and an empty string, which must keep its place in the list.
  const SpecsChanged changed{ProjectId{-5}, {"a\"b", "ü/𝄞", ""}};
  EXPECT_EQ(record::to_text(changed), R"({"project":-5,"specs":["a\"b","ü/𝄞",""]})");
  // An empty list is written as [] and its key is kept.
  EXPECT_EQ(record::to_text(SpecsChanged{ProjectId{9223372036854775807}, {}}),
            R"({"project":9223372036854775807,"specs":[]})");
  const SpecFileChanged file{ProjectId{7}, "s\\1", {"p/q.md", "\n"}};
  EXPECT_EQ(record::to_text(file), R"({"project":7,"spec":"s\\1","paths":["p/q.md","\n"]})");
  EXPECT_EQ(record::to_text(SpecFileChanged{ProjectId{7}, "", {}}), R"({"project":7,"spec":"","paths":[]})");
  // Goes from text to JSON value to record, so equality shows that the escapes are undone and the
  // order of the list survives.
  EXPECT_EQ(record::from_value<SpecsChanged>(*json::parse(record::to_text(changed)), kUiArgument), changed);
  EXPECT_EQ(record::from_value<SpecFileChanged>(*json::parse(record::to_text(file)), kUiArgument), file);
}

}  // namespace
}  // namespace brelk::app::codec
