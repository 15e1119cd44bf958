// The request writer: every name's body is the type the daemon reads for it, what the window
// writes reads back to the same body, the keys each row leaves out or writes as null, the
// "scope" argument, and the refusal of texts that are not UTF-8.
#include <gtest/gtest.h>

#include <utility>

#include "app/codec/codec.hpp"
#include "app/codec/requests.hpp"
#include "protocol/control_all.hpp"

namespace brelk::app::codec {
namespace {

using control::Name;
namespace req = control::req;

// Dereferencing the result of from_str without a check relies on the text being a well-formed id.
// kF and kT below hold the same digits as plain strings, so an expected text built from them also
// checks that an id is written back digit for digit in lower case.
const FolderId kFolder = *FolderId::from_str("00112233445566778899aabbccddeeff");
const TerminalId kTerminal = *TerminalId::from_str("ffeeddccbbaa99887766554433221100");
const std::string kF = "00112233445566778899aabbccddeeff";
const std::string kT = "ffeeddccbbaa99887766554433221100";

// Built on the first call and then shared by every check in this file. plug_all has to run before
// the table is used, because Request::from_body is given the table to read a request with; the
// function-local static makes that order hold whichever test runs first.
const control::Table& table() {
  static const control::Table t = [] {
    control::Table made;
    control::plug_all(made);
    return made;
  }();
  return t;
}

// Leaves the object open on purpose: the caller adds either the closing brace alone or the fields
// and then the brace. head("layout.get") + "}" gives {"id":9,"req":"layout.get"}. The id is fixed
// at 9, so it must match the id that the rows are written with.
std::string head(std::string_view req) { return std::string(R"({"id":9,"req":")") + std::string(req) + "\""; }

// Calls f.template operator()<Name>() for each of the 112 names.
template <class F, std::size_t... K>
void for_each_name(F&& f, std::index_sequence<K...>) {
  (f.template operator()<static_cast<Name>(K)>(), ...);
}
template <class F>
void for_each_name(F&& f) {
  // The index sequence runs from 0 to kNameCount - 1 and each index is cast to a Name. This
  // reaches every name only while the enumerators are numbered from 0 without gaps; a name with a
  // value of its own would be missed, and an unused number would be cast to no name.
  for_each_name(std::forward<F>(f), std::make_index_sequence<control::kNameCount>{});
}

// The daemon reads what the window wrote as the name's own body type, and that body, written
// again, gives the same bytes: nothing was lost or changed on the way.
template <Name N>
void agrees(const Body<N>& body) {
  // The id 9 is the one checked after reading and used again for the second writing, so the two
  // texts can differ only through the name or the body.
  const std::string text = Request::of<N>(body).to_text(9);
  SCOPED_TRACE(text);
  auto read = control::Request::from_body(text, table());
  // An ASSERT in a void helper returns from this helper alone, not from the test that called it.
  // After one name fails, the loop over the names goes on and reports the others as well.
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->id, 9u);
  EXPECT_EQ(read->req.name, N);
  // The pointer is null when the reader chose another body type for this name, which would mean
  // that the two sides disagree on the type even though the JSON was readable. It points into
  // `read`, so it is usable only while `read` lives.
  const auto* got = read->req.get<Body<N>>();
  ASSERT_NE(got, nullptr) << "the daemon reads another type for " << control::name_text(N);
  // Comparing the second text with the first stands in for comparing the bodies field by field. A
  // field that the reader ignored would come back with its default and be missing or different
  // here, provided the body held something other than the default; the rows further down supply
  // such values.
  EXPECT_EQ(Request::of<N>(*got).to_text(9), text);
}

// A body the daemon's reader takes for each name: its fields' own defaults, but where those are
// no value the window could send.
template <Name N>
Body<N> plain() {
  // Value initialization gives every field its default, so numbers are zero and optionals are
  // empty. The one exception is chosen by body type and not by name, so it would also apply to
  // another name that shared the type.
  Body<N> body{};
  if constexpr (std::is_same_v<Body<N>, req::PullComment>) body.visibility = "local";
  return body;
}

// Covers the names broadly with plain bodies, while the next test covers chosen names with real
// values. A new name is taken up by the loop without any edit here, as long as its default body is
// one the reader accepts.
TEST(RequestWriter, EveryNameWritesTheBodyTheDaemonReadsForIt) {
  std::size_t names = 0;
  // The lambda takes the name as a template parameter because Body<N> is a different type for each
  // name and has to be known at compile time. A run-time loop over the names could not call
  // agrees<N>.
  for_each_name([&]<Name N>() {
    ++names;
    agrees<N>(plain<N>());
  });
  // Pins the count as a literal instead of comparing with kNameCount, which drives the loop and
  // would agree with itself. Adding or removing a name fails here until the number is changed by
  // hand.
  EXPECT_EQ(names, 112u);
  // The body types of names that differ only in "req" are one type.
  static_assert(std::is_same_v<Body<Name::PullAttach>, Body<Name::PullDetach>>);
  static_assert(std::is_same_v<Body<Name::TaskAssign>, Body<Name::TaskHand>>);
  static_assert(std::is_same_v<Body<Name::SpecClose>, Body<Name::SpecRead>>);
  static_assert(std::is_same_v<Body<Name::SpecsWaits>, Body<Name::SpecsList>>);
}

// A name sent with a body that is not its own does not compile.
template <Name N, class T>
concept Sendable = requires(T body) { Request::of<N>(std::move(body)); };
// The accepting case gives the refusals below their meaning. Were the concept false for every
// pair, for instance because the expression was malformed, the negated assertions would all still
// hold and only this one would fail.
static_assert(Sendable<Name::FilesList, req::FilesList>);
static_assert(!Sendable<Name::FilesList, req::OnPath>);
static_assert(!Sendable<Name::TerminalSeen, req::TerminalClear>);
static_assert(!Sendable<Name::PullAttach, pulls::WindowFocus>);
static_assert(!Sendable<Name::LayoutGet, req::ProjectList>);

// Request is one type for all names, so requests made from different bodies can stand in one array
// and be checked by one loop. The expected text is the whole request, not a fragment of it.
struct Bytes {
  std::string what;
  Request request;
  std::string want;  // written with the id 9
};

// The name cannot be deduced from the body, so each row spells it out. With the name given,
// Body<N> is a concrete type, and that is what lets the rows pass a bare braced list, down to {}
// for a body without fields.
template <Name N>
Bytes row(std::string what, Body<N> body, std::string want) {
  // Must come before the body is moved into the request on the next line. It runs while the array
  // is being built, before the loop sets its trace, so a failure here is identified by the text
  // that agrees traces and not by the row's label.
  agrees<N>(body);
  return Bytes{std::move(what), Request::of<N>(std::move(body)), std::move(want)};
}

TEST(RequestWriter, KeysLeftOutAndWrittenAsNull) {
  // The time is a string and is expected in quotes. As a JSON number, 1700000000000000005 lies
  // above 2^53, and a reader that keeps numbers as doubles would round it to 1700000000000000000;
  // the last digit 5 would show such a loss.
  const Stamp stamp{"1700000000000000005", 42};
  // The empty second checkout shows that an empty string inside a list is kept: the expected text
  // holds ["a",""]. Only an absent list makes the key disappear.
  req::ProjectWorktreeStart start_all{ProjectId{3}, "w", std::vector<std::string>{"a", ""}, "b", StartKind::head,
                                      Launch{"make it"}, "p"};
  req::FilesWrite write{ProjectId{3}, kFolder, "a.c", "x", std::nullopt};
  // A copy of the unstamped write, so the two rows differ in the stamp alone and any other
  // difference in their texts would be a mistake of the writer.
  req::FilesWrite write_stamped = write;
  write_stamped.stamp = stamp;
  // The params here are JSON null, a value in its own right and not an absent field. The expected
  // text therefore holds "params":null.
  req::LspRequest call{ProjectId{3}, kFolder, "c", "m", nullptr};
  req::LspRequest call_params = call;
  call_params.params = json::Value::object();
  call_params.params["b"] = json::Value::array({1, "\xc3\xa9"});
  // Absence is told by the optional and not by a zero: "after" and "offset" given as 0 are written
  // as 0. An empty `check` list is left out. Flags differ by name: a false `brief` or `cached` is
  // left out, while a false `confirmed`, `deliver`, `confirm` or `new` is written. An `against` of
  // head is left out too. The large numbers 18446744073709551615 and 9223372036854775807 are the
  // ends of the unsigned and signed 64-bit ranges and must keep every digit.
  const Bytes cases[] = {
      // No fields: "id" and "req" alone.
      row<Name::LayoutGet>("no fields", {}, head("layout.get") + "}"),
      row<Name::SpecsCli>("no fields", {}, head("specs.cli") + "}"),
      row<Name::ThreadCommonReplies>("no fields", {}, head("thread.common_replies") + "}"),
      // Left out when absent, and written in place when given.
      row<Name::RecordWrite>("drop absent", {"layout", "{}", std::nullopt},
                             head("record.write") + R"(,"name":"layout","body":"{}"})"),
      row<Name::RecordWrite>("drop given", {"layout", "{}", "old"},
                             head("record.write") + R"(,"name":"layout","body":"{}","drop":"old"})"),
      row<Name::TerminalOpen>("at absent", {ProjectId{3}, kF, std::nullopt},
                              head("terminal.open") + R"(,"project":3,"folder":")" + kF + "\"}"),
      row<Name::TerminalOpen>("at given, last", {ProjectId{3}, kF, "src"},
                              head("terminal.open") + R"(,"project":3,"folder":")" + kF + R"(","at":"src"})"),
      row<Name::ProjectSnooze>("until absent", {ProjectId{3}, std::nullopt}, head("project.snooze") + R"(,"project":3})"),
      row<Name::ProjectSnooze>("until given", {ProjectId{3}, 18446744073709551615u},
                               head("project.snooze") + R"(,"project":3,"until":18446744073709551615})"),
      row<Name::ProjectWorktreePreview>("all absent", {ProjectId{3}, {}, {}, {}, {}},
                                        head("project.worktree-preview") + R"(,"project":3})"),
      row<Name::ProjectWorktreePreview>("all given", {ProjectId{3}, "w", "b", StartKind::default_, "p"},
                                        head("project.worktree-preview") +
                                            R"(,"project":3,"name":"w","branch":"b","start":"default","parent":"p"})"),
      row<Name::ProjectWorktreeStart>("all absent", {ProjectId{3}, {}, {}, {}, {}, {}, {}},
                                      head("project.worktree-start") + R"(,"project":3})"),
      row<Name::ProjectWorktreeStart>("all given", start_all,
                                      head("project.worktree-start") +
                                          R"(,"project":3,"name":"w","checkouts":["a",""],"branch":"b","start":"head",)"
                                          R"("launch":{"line":"make it"},"parent":"p"})"),
      row<Name::ProjectWatch>("project null, brief false", {std::nullopt, false},
                              head("project.watch") + R"(,"project":null})"),
      row<Name::ProjectWatch>("brief true after project", {ProjectId{-4}, true},
                              head("project.watch") + R"(,"project":-4,"brief":true})"),
      row<Name::ProjectFiles>("scope absent", {ProjectId{3}, std::nullopt}, head("project.files") + R"(,"project":3})"),
      row<Name::ProjectFiles>("scope given", {ProjectId{3}, "branch"},
                              head("project.files") + R"(,"project":3,"scope":"branch"})"),
      row<Name::FilesList>("after absent", {ProjectId{3}, kFolder, "", std::nullopt},
                           head("files.list") + R"(,"project":3,"folder":")" + kF + R"(","path":""})"),
      row<Name::FilesList>("after given", {ProjectId{3}, kFolder, "d", 0},
                           head("files.list") + R"(,"project":3,"folder":")" + kF + R"(","path":"d","after":0})"),
      row<Name::FilesSearch>("check empty", {ProjectId{3}, "q", {}}, head("files.search") + R"(,"project":3,"query":"q"})"),
      row<Name::FilesSearch>("check given", {ProjectId{3}, "q", {files::SearchFile{kFolder, "a"}}},
                             head("files.search") + R"(,"project":3,"query":"q","check":[{"folder":")" + kF +
                                 R"(","path":"a"}]})"),
      row<Name::FileViewed>("stamp absent", {ProjectId{3}, kFolder, "a", false, std::nullopt},
                            head("file.viewed") + R"(,"project":3,"folder":")" + kF + R"(","path":"a","viewed":false})"),
      row<Name::FileViewed>("stamp given", {ProjectId{3}, kFolder, "a", true, stamp},
                            head("file.viewed") + R"(,"project":3,"folder":")" + kF +
                                R"(","path":"a","viewed":true,"stamp":{"mtime":"1700000000000000005","size":42}})"),
      row<Name::GitDiff>("old absent, against head", {ProjectId{3}, kFolder, "a", std::nullopt, files::Against::head},
                         head("git.diff") + R"(,"project":3,"folder":")" + kF + R"(","path":"a"})"),
      row<Name::GitDiff>("old given, against branch last", {ProjectId{3}, kFolder, "a", "b", files::Against::branch},
                         head("git.diff") + R"(,"project":3,"folder":")" + kF + R"(","path":"a","old":"b","against":"branch"})"),
      row<Name::ThreadList>("after absent", {ProjectId{3}, std::nullopt}, head("thread.list") + R"(,"project":3})"),
      row<Name::ThreadList>("after given", {ProjectId{3}, 7}, head("thread.list") + R"(,"project":3,"after":7})"),
      row<Name::ThreadSend>("agent and thread absent", {ProjectId{3}, std::nullopt, std::nullopt},
                            head("thread.send") + R"(,"project":3})"),
      row<Name::ThreadSend>("agent and thread given", {ProjectId{3}, -1, 18446744073709551615u},
                            head("thread.send") + R"(,"project":3,"agent":-1,"thread":18446744073709551615})"),
      row<Name::ThreadAssign>("agent absent", {ProjectId{3}, 5, std::nullopt},
                              head("thread.assign") + R"(,"project":3,"thread":5})"),
      row<Name::ThreadAssign>("agent given", {ProjectId{3}, 5, 9223372036854775807},
                              head("thread.assign") + R"(,"project":3,"thread":5,"agent":9223372036854775807})"),
      row<Name::CommentCreate>("visibility absent", {ProjectId{3}, 5, "b", "t", std::nullopt},
                               head("comment.create") + R"(,"project":3,"thread":5,"body":"b","token":"t"})"),
      row<Name::CommentCreate>("visibility local given", {ProjectId{3}, 5, "b", "t", control::Visibility::local},
                               head("comment.create") + R"(,"project":3,"thread":5,"body":"b","token":"t","visibility":"local"})"),
      row<Name::CommentCreate>("visibility github", {ProjectId{3}, 5, "b", "t", control::Visibility::github},
                               head("comment.create") + R"(,"project":3,"thread":5,"body":"b","token":"t","visibility":"github"})"),
      row<Name::CommentEdit>("visibility absent", {ProjectId{3}, 6, "b", std::nullopt},
                             head("comment.edit") + R"(,"project":3,"comment":6,"body":"b"})"),
      row<Name::CommentEdit>("visibility given", {ProjectId{3}, 6, "b", control::Visibility::local},
                             head("comment.edit") + R"(,"project":3,"comment":6,"body":"b","visibility":"local"})"),
      row<Name::InstallRecord>("harness absent", {std::nullopt}, head("install.record") + "}"),
      row<Name::InstallRecord>("harness given", {"h"}, head("install.record") + R"(,"harness":"h"})"),
      row<Name::PullDetail>("cached false", {ProjectId{3}, "12", false}, head("pull.detail") + R"(,"project":3,"pull":"12"})"),
      row<Name::PullDetail>("cached true", {ProjectId{3}, "12", true},
                            head("pull.detail") + R"(,"project":3,"pull":"12","cached":true})"),
      row<Name::LspRestart>("folder and language absent", {ProjectId{3}, std::nullopt, std::nullopt},
                            head("lsp.restart") + R"(,"project":3})"),
      row<Name::LspRestart>("language alone", {ProjectId{3}, std::nullopt, "go"},
                            head("lsp.restart") + R"(,"project":3,"language":"go"})"),
      row<Name::LspRestart>("both", {ProjectId{3}, kFolder, "go"},
                            head("lsp.restart") + R"(,"project":3,"folder":")" + kF + R"(","language":"go"})"),
      // Null when absent: the key is always there.
      row<Name::TerminalAttach>("offset absent", {kTerminal, std::nullopt},
                                head("terminal.attach") + R"(,"terminal":")" + kT + R"(","offset":null})"),
      row<Name::TerminalAttach>("offset given", {kTerminal, 0},
                                head("terminal.attach") + R"(,"terminal":")" + kT + R"(","offset":0})"),
      row<Name::FilesWrite>("stamp absent", write,
                            head("files.write") + R"(,"project":3,"folder":")" + kF + R"(","path":"a.c","text":"x","stamp":null})"),
      row<Name::FilesWrite>("stamp given", write_stamped,
                            head("files.write") + R"(,"project":3,"folder":")" + kF +
                                R"(","path":"a.c","text":"x","stamp":{"mtime":"1700000000000000005","size":42}})"),
      row<Name::GitWatch>("project absent", {std::nullopt}, head("git.watch") + R"(,"project":null})"),
      row<Name::GitWatch>("project given", {ProjectId{3}}, head("git.watch") + R"(,"project":3})"),
      // Always written, false or null as they are.
      row<Name::ConversationOpen>("confirmed and deliver false", {5, false, false},
                                  head("conversation.open") + R"(,"agent":5,"confirmed":false,"deliver":false})"),
      row<Name::TerminalClose>("confirm false", {kTerminal, false},
                               head("terminal.close") + R"(,"terminal":")" + kT + R"(","confirm":false})"),
      row<Name::ProjectOpen>("new false", {"/p", false}, head("project.open") + R"(,"path":"/p","new":false})"),
      row<Name::LspRequest>("params null", call,
                            head("lsp.request") + R"(,"project":3,"folder":")" + kF +
                                R"(","language":"c","method":"m","params":null})"),
      row<Name::LspRequest>("params as they stand", call_params,
                            head("lsp.request") + R"(,"project":3,"folder":")" + kF +
                                R"(","language":"c","method":"m","params":{"b":[1,"é"]}})"),
      row<Name::ThreadResolveAll>("scope fixed", {ProjectId{3}, control::Scope::fixed},
                                  head("thread.resolve_all") + R"(,"project":3,"scope":"fixed"})"),
      row<Name::ThreadResolveAll>("scope all", {ProjectId{3}, control::Scope::all},
                                  head("thread.resolve_all") + R"(,"project":3,"scope":"all"})"),
      // A payload's keys right after "req", with the payload's own rules.
      row<Name::TaskStart>("payload", {ProjectId{3}, "s", "1", "t", "h", kTerminal, {}},
                           head("task.start") + R"(,"project":3,"spec":"s","number":"1","text":"t","harness":"h","terminal":")" +
                               kT + "\"}"),
      row<Name::PullAttach>("payload of one key", {"7"}, head("pull.attach") + R"(,"pull":"7"})"),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The comparison is byte for byte, so it fixes the order of the keys as well as their values.
    // Moving a field within a body's record breaks its row even though the JSON would mean the
    // same.
    EXPECT_EQ(c.request.to_text(9), c.want);
  }
}

TEST(RequestWriter, SerializeAppendsTheFrameBody) {
  // Multi-byte letters, every escape and a text holding the replacement character itself.
  const std::string awkward = "ü€𝄞\xEF\xBF\xBD \"q\" \\ \x01\x1f\n\t\x7f/";
  // The awkward text goes through the path because the body has just that one text field, followed
  // by a flag. The flag after it shows that the closing quote was written in the right place.
  const auto request = Request::of<Name::ProjectOpen>({awkward, true});
  // Starting with text in the buffer tells appending from overwriting: the result has to be "kept"
  // followed by the body.
  std::string out = "kept";
  // 18446744073709551615 is 2^64 - 1, the largest id. Written through a signed 64-bit type it
  // would come out as -1.
  request.serialize(18446744073709551615u, out);
  const std::string body = R"({"id":18446744073709551615,"req":"project.open","path":"ü€𝄞)"
                           "\xEF\xBF\xBD"
                           R"( \"q\" \\ \u0001\u001f\n\t)"
                           "\x7f"
                           R"(/","new":true})";
  EXPECT_EQ(out, "kept" + body);
  EXPECT_EQ(request.to_frame(18446744073709551615u), (Frame{body, Kind::Control}));
  auto checked = request.checked_frame(18446744073709551615u);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->body, body);
  // The text holds U+FFFD as the valid bytes EF BF BD. That character is also what the writer puts
  // in place of bad bytes, so the check must look at the input bytes and not search the output for
  // it.
  EXPECT_EQ(request.text_fault(), std::nullopt);
}

TEST(RequestWriter, TextsThatAreNotUtf8AreNamedByTheirKey) {
  search::TextSearch nested;
  nested.query = "q";
  // The first entry is valid and the second is not, so the reported key has to carry the index of
  // the bad one, counted from 0: only[1].path.
  nested.only = {search::Only{ProjectId{1}, kFolder, "fine"}, search::Only{ProjectId{1}, kFolder, "bad\xff"}};
  req::LspRequest key_bad{ProjectId{3}, kFolder, "c", "m", json::Value::object()};
  key_bad.params["ok"] = json::Value::object();
  // Here the bad byte is in an object's key and not in a value. The fault names the object that
  // holds the key, params.ok, and does not repeat the unreadable key.
  key_bad.params["ok"]["k\xc3"] = 1;
  // The rows break UTF-8 in different ways: FF and FE occur in no valid text, a C3 at the end
  // lacks its second byte, and 80 is a continuation byte with nothing before it. An empty `key`
  // means that the text is valid and a frame must be made.
  const struct {
    Request request;
    std::optional<std::string> key;
  } cases[] = {
      {Request::of<Name::ProjectOpen>({"/home/\xff\xfe", false}), "path"},
      {Request::of<Name::IdeaStart>({"/p\xc3", "s", "n"}), "parent"},
      {Request::of<Name::SpecChoose>({ProjectId{1}, "t", "\xed\xa0\x80"}), "path"},  // a surrogate
      {Request::of<Name::RecordWrite>({"layout", "{}", "\xc0\xaf"}), "drop"},      // overlong
      {Request::of<Name::FilesTextSearch>(nested), "only[1].path"},
      {Request::of<Name::LspRequest>(key_bad), "params.ok"},
      {Request::of<Name::AvatarGet>({{"a", "b\x80"}}), "logins[1]"},
      {Request::of<Name::ProjectOpen>({"/home/ü", false}), std::nullopt},
  };
  for (const auto& c : cases) {
    // Tracing with to_text is possible even for the bad rows, because that call replaces bytes
    // where checked_frame refuses.
    SCOPED_TRACE(c.request.to_text(1));
    EXPECT_EQ(c.request.text_fault(), c.key);
    auto frame = c.request.checked_frame(1);
    if (c.key) {
      // Has to be an ASSERT: reading error() from a result that holds a value is undefined
      // behaviour, so the test must stop here if a frame was made.
      ASSERT_FALSE(frame);
      EXPECT_EQ(frame.error(), not_utf8(*c.key));
      // The line above builds its expected text with not_utf8 itself and would still pass if that
      // function stopped naming the key. This one looks for the quoted key on its own.
      EXPECT_NE(frame.error().find("\"" + *c.key + "\""), std::string::npos);
    } else {
      ASSERT_TRUE(frame);
      EXPECT_EQ(frame->body, c.request.to_text(1));
    }
  }
  // Writing never fails: the bytes are replaced in what would be written.
  EXPECT_EQ(Request::of<Name::ProjectOpen>({"a\xff", false}).to_text(1),
            R"({"id":1,"req":"project.open","path":"a)"
            "\xEF\xBF\xBD"
            R"(","new":false})");
}

TEST(ScopeArgument, TakesEachSpellingAndItsObjectForm) {
  // An empty `want` means that the argument must be refused. The spellings are case-sensitive, a
  // further key such as "project" does no harm, and the object form counts only with null as its
  // value.
  const struct {
    const char* args;
    std::optional<control::Scope> want;
  } cases[] = {
      {R"({"scope":"fixed"})", control::Scope::fixed},
      {R"({"scope":"all","project":3})", control::Scope::all},
      {R"({"scope":{"all":null}})", control::Scope::all},
      {R"({"scope":{"fixed":null}})", control::Scope::fixed},
      {R"({"scope":"ALL"})", std::nullopt},
      {R"({"scope":"Fixed"})", std::nullopt},
      {R"({"scope":"some"})", std::nullopt},
      {R"({"scope":{"all":{}}})", std::nullopt},  // {} for null only in event bodies
      {R"({"scope":null})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto got = scope_argument(*json::parse(c.args));
    if (c.want) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, *c.want);
    } else {
      // Only the fact of the refusal is checked here, since the rows fail for different reasons.
      // The wording is checked for one of them after the loop.
      EXPECT_FALSE(got);
    }
  }
  auto unknown = scope_argument(*json::parse(R"({"scope":"ALL"})"));
  ASSERT_FALSE(unknown);
  // The message repeats the spelling as it was given, ALL and not all, and lists the accepted
  // ones.
  EXPECT_EQ(unknown.error().message, "unknown variant `ALL`, expected `fixed` or `all`");
}

}  // namespace
}  // namespace brelk::app::codec
