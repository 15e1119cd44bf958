// The window's reading of the daemon's events through from_daemon: the 31 names, the body of
// each record event (required and optional keys, widths, the two forms of "terminal"), the
// whole-record events and the flat failed start, notices, and the events the daemon's own writer
// makes read back equal.
#include <gtest/gtest.h>

#include <concepts>
#include <set>

#include "app/codec/codec.hpp"

namespace brelk::app::codec {
namespace {

namespace ev = control::ev;
using control::Event;
using control::Gone;
using control::Thread;

// Kept as bare digits in lower case, the form the writer gives, because expected texts are built
// from them and compared exactly. kTerm and kFolder below, and T and F further down, are
// initialised from these two, so the definitions must keep this order.
const std::string kT = "000102030405060708090a0b0c0d0e0f";
const std::string kF = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
const TerminalId kTerm = *TerminalId::from_str(kT);
const FolderId kFolder = *FolderId::from_str(kF);

// ---- helpers ----

// The event of a body, or the failure's text.
Result<Event> event_of(std::string_view body) {
  auto read = from_daemon(body);
  // The reader's message goes through unchanged, since the tests match on its wording; the request
  // id, if there was one, is dropped.
  if (!read) return fail("invalid-data", read.error().message);
  const auto* event = std::get_if<Event>(&*read);
  // A body with "re" may read well as a reply, so it is turned into a failure here and cannot pass
  // for an event.
  if (!event) return fail("invalid-data", "a reply, not an event");
  return *event;
}

// The event written again by the daemon's writer, or "fails <message>".
std::string read_as(std::string_view body) {
  auto read = event_of(body);
  if (!read) return "fails " + read.error().message;
  // Writing the event again puts the keys in the writer's order and drops unknown ones, so a
  // string comparison shows what was read: {"ev":"stopping","cause":"sigterm","extra":[1,2]} comes
  // back without "extra".
  return read->to_text();
}

// Equal field by field: a record by its own comparison, an event body by its table.
template <class A>
bool same_body(const A& a, const A& b) {
  // Chosen at compile time, because a == b would not compile for a body type that has no
  // comparison of its own.
  if constexpr (std::equality_comparable<A>) {
    return a == b;
  } else {
    // The fold runs over the record's field table and stops at the first difference. A member that
    // is not in the table is not compared, and an empty table counts as equal.
    return std::apply([&](const auto&... f) { return ((a.*(f.member) == b.*(f.member)) && ...); }, A::fields());
  }
}

bool same(const Event& a, const Event& b) {
  // Comes first because std::get below throws when the two hold different alternatives; with equal
  // indexes it is sure to find the type.
  if (a.value.index() != b.value.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using A = std::remove_cvref_t<decltype(x)>;
        return same_body(x, std::get<A>(b.value));
      },
      a.value);
}

// The keys of the body of `event`, with whether each is required (absent or null: the body does
// not read) and whether the window takes it as absent when it is missing.
struct Key {
  std::string name;
  // False for optional keys, and also for those with a window default, which may be missing even
  // though the record's table marks them required.
  bool required;
};
std::vector<Key> keys_of(const Event& event) {
  return std::visit(
      [](const auto& x) {
        using A = std::remove_cvref_t<decltype(x)>;
        std::vector<Key> out;
        // The comma fold visits the table from left to right, so the keys come out in the order of
        // the table, and front() is its first field.
        std::apply(
            [&](const auto&... f) {
              ((out.push_back(Key{std::string(f.key), f.presence == record::Presence::required && !f.window_default})),
               ...);
            },
            A::fields());
        return out;
      },
      event.value);
}

// Fills optional keys that the bare TerminalInfo in daemon_events leaves unset. The status 255 is
// the top of its eight-bit width; a test below shows that 256 is refused.
control::TerminalInfo terminal_info() {
  control::TerminalInfo info;
  info.id = kTerm;
  info.folder = "/home/u/shop";
  info.running = true;
  info.opened_at = 1700000000;
  info.next_offset = 42;
  info.project = ProjectId{7};
  info.folder_id = kFolder;
  info.shell = "/bin/bash";
  info.status = 255;
  info.last_command = Private("make test");
  return info;
}

Thread thread() {
  Thread t;
  t.id = 3;
  t.project = ProjectId{7};
  t.folder = kFolder;
  t.path = "src/a.rs";
  t.line = 12;
  t.snippet = "let x = 1;";
  return t;
}

brelk::Agent agent() {
  brelk::Agent a;
  a.id = 11;
  a.project = ProjectId{7};
  a.harness = "claude";
  a.name = "Ada";
  a.state = AgentState::working;
  a.terminal = kTerm;
  a.folder = kFolder;
  a.started_at = 100;
  a.activity = AgentActivity{activity::Shell{Private("cargo build")}};
  a.resume = Resume::no("in a turn");
  return a;
}

// Events of every kind as the daemon writes them; the optional keys present in some, absent in
// others, and values at the ends of their widths.
std::vector<Event> daemon_events() {
  // Several tests walk this list, and the agreement test demands that each kind of Event occurs in
  // it, so a new event needs an entry here. The order does not matter, and an event may occur more
  // than once with other values.
  std::vector<Event> out;
  const auto add = [&](auto alt) { out.push_back(Event{std::move(alt)}); };
  // Stop, notice and terminal events.
  add(ev::Stopping{control::StopCause::sigterm});
  add(ev::Notices{{control::Notice::store_corrupt("state.db.corrupt-1"), control::Notice::disk_full(),
                   control::Notice::cannot_save("/d/état.db", "no room")}});
  add(ev::Notices{});
  // The offset and the end are at the top of 64 unsigned bits; the next entry has the other
  // extreme, zero with no end.
  add(ev::StreamStart{kTerm, 18446744073709551615u, true, 18446744073709551615u});
  add(ev::StreamStart{kTerm, 0, false, std::nullopt});
  add(ev::Skip{kTerm, 12});
  add(ev::InputDropped{kTerm});
  add(ev::TerminalOpened{terminal_info()});
  add(ev::TerminalEnded{kTerm, control::EndCause::shell_could_not_start, control::StartFailure::not_found, "/bin/zsh"});
  add(ev::TerminalEnded{kTerm, control::EndCause::shell_exited, std::nullopt, std::nullopt});
  control::TerminalInfo bare;
  bare.id = kTerm;
  bare.folder = "/";
  add(ev::TerminalChanged{bare});
  add(ev::TerminalClosed{kTerm});
  // Project, folder and file events.
  ProjectList list;
  Project p;
  p.id = ProjectId{7};
  p.name = "shop";
  Folder folder;
  folder.id = kFolder;
  folder.path = "/home/u/shop";
  folder.state = FolderState{folder_state::Reading{}};
  p.folders.push_back(folder);
  list.projects.push_back(p);
  list.count = 1;
  list.bands.push_back(Band{ProjectId{7}, BandState::needs_you});
  // The record itself is the alternative here, with no ev:: struct around it, so its keys stand
  // directly beside "ev" in the body. StartFailed, the Specs records and the lsp records below are
  // added the same way.
  add(list);
  // The smallest 64-bit value has to be written as a subtraction: the literal 9223372036854775808
  // does not fit a signed 64-bit type, and a minus sign would be applied only afterwards.
  add(ev::ProjectRemoved{ProjectId{-9223372036854775807 - 1}});
  add(StartFailed{ProjectId{7}, "shop", "api", "no room", {"/w/a"}, {KeptWorktree{"web", "changes"}}, "you"});
  add(StartFailed{ProjectId{7}, "shop", "api", "no room", {}, {}, "agent"});
  add(ev::FolderState{ProjectId{9223372036854775807}, kFolder, FolderState{folder_state::Reading{}}});
  add(ev::FilesChanged{ProjectId{7}, kFolder, {"b", "a/ü.txt"}});
  add(ev::FilesChanged{ProjectId{7}, kFolder, {""}});
  // Index, git, change and review events.
  add(ev::FilesIndexed{ProjectId{-3}});
  add(ev::ViewedChanged{ProjectId{7}, kFolder, {}});
  add(ev::GitStatus{ProjectId{7}, kFolder, "api", files::Status{}});
  add(ev::GitStatus{ProjectId{7}, kFolder, std::nullopt, files::Status{}});
  add(ev::ProjectChanges{ProjectId{7}, kFolder, "api",
                         changes::SessionChanges{changes::ChangesUnavailable{changes::Unavailable::no_git, std::nullopt}}});
  add(ev::ProjectChanges{ProjectId{7}, kFolder, std::nullopt, changes::SessionChanges{changes::ChangesOk{}}});
  add(ev::ThreadsChanged{ProjectId{7}, 18446744073709551615u, 40, {thread()}, Gone{{5}, {6, 8}}});
  add(ev::ThreadsChanged{ProjectId{7}, 0, 0, {}, Gone{}});
  // Brief, agent, pull, avatar, hold and install events.
  add(ev::BriefChanged{ProjectId{7}});
  add(ev::AgentsChanged{ProjectId{7}, {agent()}});
  add(ev::AgentsChanged{ProjectId{7}, {}});
  add(SpecsChanged{ProjectId{7}, {"s1"}});
  add(SpecsWaits{ProjectId{7}});
  add(SpecFileChanged{ProjectId{7}, "s1", {"tasks.md"}});
  add(ev::PullChanged{ProjectId{7}});
  add(ev::PullDetailChanged{ProjectId{7}, "12"});
  add(ev::AvatarsChanged{{"octo", "cat"}});
  add(ev::HoldsChanged{ProjectId{7}});
  add(ev::InstallChanged{"codex", control::SetupStatus::needs_attention, "the setup failed"});
  add(ev::InstallChanged{"claude", control::SetupStatus::configured, std::nullopt});
  // The keys "z" and "a" are out of alphabetical order, so a reader that rearranged the keys of a
  // diagnostic would change the text and fail the comparison.
  add(lsp::LspDiagnostics{ProjectId{7}, kFolder, "src/a.rs", {json::Value{{"z", 1}, {"a", 2}}}});
  add(lsp::LspServerStatus{ProjectId{7}, kFolder, "rust", "rust-analyzer", lsp::LspState::failed, std::nullopt,
                           "exited"});
  return out;
}

// ---- agreement ----

TEST(EventAgreement, EveryEventTheDaemonWritesReadsBackEqual) {
  std::set<std::size_t> kinds;
  for (const Event& sent : daemon_events()) {
    const std::string text = sent.to_text();
    auto read = event_of(text);
    ASSERT_TRUE(read) << text << ": " << read.error().message;
    EXPECT_TRUE(same(*read, sent)) << text << "\n  read back: " << read->to_text();
    // same() compares values; this adds that a second writing gives the same bytes, including
    // which optional keys are written as null and which are left out.
    EXPECT_EQ(read->to_text(), text);
    kinds.insert(sent.value.index());
  }
  EXPECT_EQ(kinds.size(), control::kEventCount) << "every one of the 31 events is shown";
}

// ---- names ----

TEST(EventNames, TheIndexIsThePlaceInTheTableAndNamesMatchExactly) {
  // The names and the alternatives of the variant are two lists in the same order: the index of
  // the alternative that was read must find the event's own name in the table.
  const auto names = Event::variants().names;
  for (const Event& sent : daemon_events()) {
    auto read = event_of(sent.to_text());
    ASSERT_TRUE(read);
    EXPECT_EQ(names[read->value.index()], sent.name());
  }
  // Starts with a comma and ends with the closing brace, so a case has just to put {"ev": and a
  // value before it.
  const std::string skip_body = R"(,"terminal":")" + kT + R"(","offset":0})";
  // With the right name the body reads, so the failures in the loop below can come from the name
  // alone.
  EXPECT_EQ(read_as(R"({"ev":"skip")" + skip_body), R"({"ev":"skip","terminal":")" + kT + R"(","offset":0})");
  // Near misses in case, spaces and separators. The separators are part of a name and differ
  // between events: input.dropped has a dot, but stream-start has a hyphen.
  for (std::string_view name : {"Skip", "SKIP", "skip ", " skip", "skip.", "input_dropped", "input-dropped",
                                "terminal.Opened", "stream.start", "lsp_status", ""}) {
    const std::string got = read_as(R"({"ev":")" + std::string(name) + '"' + skip_body);
    EXPECT_TRUE(got.starts_with("fails unknown variant `" + std::string(name) + "`")) << name << ": " << got;
  }
  // "ev" is a name, never a position or another value.
  for (std::string_view value : {"3", "3.0", "-1", "null", "true", "[]", R"(["skip"])", R"({"skip":null})", "{}"}) {
    const std::string got = read_as(R"({"ev":)" + std::string(value) + skip_body);
    EXPECT_TRUE(got.starts_with("fails invalid type: ")) << value << ": " << got;
    // The wording shows that "ev" itself was refused, and not a key of the body, whose type errors
    // also start with "invalid type: ".
    EXPECT_NE(got.find("expected variant identifier"), std::string::npos) << value << ": " << got;
  }
}

TEST(EventNames, TheThreeEventsOfAProjectAloneStayApart) {
  std::vector<std::size_t> seen;
  for (std::string_view name : {"brief.changed", "pull.changed", "holds.changed"}) {
    auto read = event_of(R"({"ev":")" + std::string(name) + R"(","project":4})");
    ASSERT_TRUE(read) << name;
    EXPECT_EQ(read->name(), name);
    seen.push_back(read->value.index());
  }
  // The three bodies have the same keys, so the index is what tells them apart. The numbers are
  // places counted from zero, and an event inserted ahead of one of them moves it.
  EXPECT_EQ(seen, (std::vector<std::size_t>{19, 24, 27}));
}

// ---- the rules of every body ----

TEST(EventBodies, EachRequiredKeyIsNamedWhenAbsentAndRefusedWhenNull) {
  // Breaks one key at a time, once by leaving it out and once by null, while the others stay good;
  // a failure can then be put down to that key.
  for (const Event& sent : daemon_events()) {
    const json::Value full = *json::parse(sent.to_text());
    for (const Key& key : keys_of(sent)) {
      SCOPED_TRACE(std::string(sent.name()) + " " + key.name);
      // The body is the object without "ev": no body reader takes the name for a key of its own.
      EXPECT_NE(key.name, "ev");
      json::Value absent = full;
      // Where the writer left an optional key out, this changes nothing and the body must read as
      // it is.
      absent.erase(key.name);
      json::Value null = full;
      null[key.name] = nullptr;
      auto without = event_of(json::dump(absent));
      auto with_null = event_of(json::dump(null));
      if (key.required) {
        ASSERT_FALSE(without);
        EXPECT_EQ(without.error().message, "missing field `" + key.name + "`");
        ASSERT_FALSE(with_null);
        EXPECT_TRUE(with_null.error().message.starts_with("invalid type: null, expected ")) << with_null.error().message;
      } else {
        // Optional (or defaulted in the window): absent and null read alike, as none.
        ASSERT_TRUE(without) << without.error().message;
        // The null may still be refused: a key with a default in the window can be left out but
        // does not take null, as with "made" of a Folder. Hence the comparison is made only when
        // the body read.
        if (with_null) {
          EXPECT_EQ(with_null->to_text(), without->to_text());
        }
      }
    }
  }
}

TEST(EventBodies, UnknownKeysAreIgnoredAndARepeatedKeyKeepsItsLastValue) {
  for (const Event& sent : daemon_events()) {
    const std::string text = sent.to_text();
    // The writer puts "ev" first and at least one key after it; the cuts below rely on that, which
    // is why the next line stops the test if it does not hold.
    const std::string head = R"({"ev":")" + std::string(sent.name()) + R"(",)";
    ASSERT_TRUE(text.starts_with(head)) << text;
    const std::string rest = text.substr(head.size());
    SCOPED_TRACE(text);
    // Keys the event does not know, before, between and after its own.
    EXPECT_EQ(read_as(R"({"Ev":1,"zz":{"ev":"stopping"},)" + text.substr(1, text.size() - 2) + R"(,"extra":[1,null]})"),
              text);
    // The first key given twice: the later copy counts, whichever it is.
    const std::string first = keys_of(sent).front().name;
    // An object that suits none of the first keys, with a trailing comma so that it can stand
    // ahead of the other keys.
    const std::string junk = '"' + first + R"(":{"not":["it"]},)";
    EXPECT_EQ(read_as(head + junk + rest), text);
    // The event without its closing brace, then the junk with its comma moved from the end to the
    // front, then the brace. Now the bad copy comes last and the event must fail.
    auto last_junk = event_of(text.substr(0, text.size() - 1) + "," + junk.substr(0, junk.size() - 1) + "}");
    EXPECT_FALSE(last_junk) << "the last copy of " << first << " counts";
    // "ev" given twice: the last name counts.
    EXPECT_EQ(read_as(R"({"ev":"no.such.event",)" + text.substr(1)), text);
  }
}

struct Row {
  std::string body;
  std::string want;  // the event as the daemon writes it after reading, or the start of "fails ..."
};

void check(const Row& r) {
  const std::string got = read_as(r.body);
  // A written event starts with a brace, so a want that starts with "fails" cannot be mistaken for
  // one. Failures are compared by their start, which lets a row give as much of the message as
  // matters to it.
  if (r.want.starts_with("fails")) {
    EXPECT_TRUE(got.starts_with(r.want)) << r.body << "\n  read: " << got;
  } else {
    EXPECT_EQ(got, r.want) << r.body;
  }
}

// With the quotes, ready to be placed as a JSON value. Rows that need an id of the wrong length
// build it from kT inside quotes of their own.
const std::string T = '"' + kT + '"';
const std::string F = '"' + kF + '"';

TEST(EventBodies, StopNoticeAndTerminalEvents) {
  // Written by the daemon's writer, with status 255. One row cuts off the last brace and appends
  // "status":256; as the last copy of a repeated key counts, the record is then refused for a
  // value above its u8.
  const std::string info = record::to_text(terminal_info());
  const std::string ended = R"({"ev":"terminal.ended","terminal":)" + T;
  const std::string start = R"({"ev":"stream-start","terminal":)" + T;
  // The left text may be loose, the right one is the writer's form: an absent "end" comes back as
  // "end":null. The kind of failure depends on how the number parses. -1 is an integer outside
  // u64, so its value is refused; 18446744073709551616 is one above the largest u64 and parses as
  // a floating point number, so its type is refused, as with 1e3.
  const Row rows[] = {
      {R"({"ev":"stopping","cause":"request"})", R"({"ev":"stopping","cause":"request"})"},
      {R"({"ev":"stopping","cause":"sigterm","extra":[1,2]})", R"({"ev":"stopping","cause":"sigterm"})"},
      {R"({"ev":"stopping","cause":"SIGTERM"})", "fails unknown variant `SIGTERM`"},
      {R"({"ev":"stopping","cause":1})", "fails invalid type: integer `1`"},
      {R"({"ev":"notices","list":[]})", R"({"ev":"notices","list":[]})"},
      {R"({"ev":"notices","list":{}})", "fails invalid type: map, expected a sequence"},
      // "end": absent, null and given, at the ends of its width.
      {start + R"(,"offset":0,"reset":false})", start + R"(,"offset":0,"reset":false,"end":null})"},
      {start + R"(,"offset":0,"reset":false,"end":null})", start + R"(,"offset":0,"reset":false,"end":null})"},
      {start + R"(,"offset":18446744073709551615,"reset":true,"end":0})",
       start + R"(,"offset":18446744073709551615,"reset":true,"end":0})"},
      {start + R"(,"offset":0,"reset":false,"end":-1})", "fails invalid value: integer `-1`, expected u64"},
      {start + R"(,"offset":0,"reset":false,"end":1.5})", "fails invalid type: floating point `1.5`"},
      {start + R"(,"offset":18446744073709551616,"reset":false})", "fails invalid type: floating point"},
      {start + R"(,"offset":-1,"reset":false})", "fails invalid value: integer `-1`, expected u64"},
      {start + R"(,"offset":"0","reset":false})", "fails invalid type: string \"0\""},
      {start + R"(,"offset":0,"reset":"true"})", "fails invalid type: string \"true\", expected a boolean"},
      {start + R"(,"offset":0,"reset":1})", "fails invalid type: integer `1`, expected a boolean"},
      {R"({"ev":"skip","terminal":)" + T + R"(,"offset":1e3})", "fails invalid type: floating point"},
      {R"({"ev":"skip","terminal":")" + kT.substr(1) + R"(","offset":0})", "fails not a terminal id"},
      {R"({"ev":"skip","terminal":")" + kT + R"(0","offset":0})", "fails not a terminal id"},
      // An id in either case; written in lower case.
      {R"({"ev":"input.dropped","terminal":"000102030405060708090A0B0C0D0E0F","extra":1})",
       R"({"ev":"input.dropped","terminal":)" + T + "}"},
      // "reason" and "path": absent, null and given.
      {ended + R"(,"cause":"shell-exited"})", ended + R"(,"cause":"shell-exited","reason":null,"path":null})"},
      {ended + R"(,"cause":"daemon-stopped","reason":null,"path":null})",
       ended + R"(,"cause":"daemon-stopped","reason":null,"path":null})"},
      {ended + R"(,"cause":"shell-could-not-start","reason":"not-executable","path":"/bin/ü"})",
       ended + R"(,"cause":"shell-could-not-start","reason":"not-executable","path":"/bin/ü"})"},
      {ended + R"(,"cause":"shell-exited","path":5})", "fails invalid type: integer `5`, expected a string"},
      {R"({"ev":"terminal.opened","terminal":)" + info + "}", R"({"ev":"terminal.opened","terminal":)" + info + "}"},
      // The record's own widths: a u8 exit status.
      {R"({"ev":"terminal.changed","terminal":)" + info.substr(0, info.size() - 1) + R"(,"status":256}})",
       "fails invalid value: integer `256`, expected u8"},
  };
  for (const auto& r : rows) check(r);
}

TEST(EventBodies, TheTerminalKeyTakesOnlyItsOwnForm) {
  const std::string info = record::to_text(terminal_info());
  const std::string as_array = R"([")" + kT + R"(","/",true,null,null,null,1,0])";
  // These two events carry the bare id under "terminal", while the two in the next loop carry the
  // whole record under the same key. Each pair is given the other's form too.
  for (std::string_view name : {"input.dropped", "terminal.closed"}) {
    const std::string head = R"({"ev":")" + std::string(name) + R"(","terminal":)";
    check({head + T + "}", head + T + "}"});
    check({head + info + "}", "fails invalid type: map, expected a string"});
  }
  for (std::string_view name : {"terminal.opened", "terminal.changed"}) {
    const std::string head = R"({"ev":")" + std::string(name) + R"(","terminal":)";
    check({head + info + "}", head + info + "}"});
    check({head + T + "}", "fails invalid type: string \"" + kT + "\", expected struct TerminalInfo"});
    check({head + as_array + "}", "fails invalid type: sequence, expected struct TerminalInfo"});
  }
  check({R"({"ev":"skip","terminal":)" + info + R"(,"offset":0})", "fails invalid type: map, expected a string"});
  check({R"({"ev":"stream-start","terminal":)" + info + R"(,"offset":0,"reset":true})",
         "fails invalid type: map, expected a string"});
  check({R"({"ev":"terminal.ended","terminal":)" + info + R"(,"cause":"shell-exited"})",
         "fails invalid type: map, expected a string"});
}

TEST(EventBodies, ProjectFolderAndFileEvents) {
  const std::string state = R"({"ev":"folder.state","project":1,"folder":)" + F;
  const std::string files = R"({"ev":"files.changed","project":1,"folder":)" + F;
  // Project ids are signed 64-bit numbers. 9223372036854775808 is one too many but still parses as
  // an integer, so its value is refused; -9223372036854775809 is one below the lowest, parses as
  // floating point and fails by its type. 5.0 is refused as well, although it is a whole number.
  const Row rows[] = {
      {R"({"ev":"project.removed","project":-5})", R"({"ev":"project.removed","project":-5})"},
      {R"({"ev":"project.removed","project":9223372036854775807})",
       R"({"ev":"project.removed","project":9223372036854775807})"},
      {R"({"ev":"project.removed","project":-9223372036854775808})",
       R"({"ev":"project.removed","project":-9223372036854775808})"},
      {R"({"ev":"project.removed","project":9223372036854775808})", "fails invalid value: integer `9223372036854775808`"},
      {R"({"ev":"project.removed","project":"5"})", "fails invalid type: string \"5\", expected i64"},
      {R"({"ev":"project.removed","project":5.0})", "fails invalid type: floating point `5.0`, expected i64"},
      {state + R"(,"state":{"kind":"reading"}})", state + R"(,"state":{"kind":"reading"}})"},
      {state + R"(,"state":{"kind":"Reading"}})", "fails unknown variant `Reading`"},
      {R"({"ev":"folder.state","project":1,"folder":"f0f1","state":{"kind":"reading"}})", "fails not a folder id"},
      {files + R"(,"paths":[]})", files + R"(,"paths":[]})"},
      // One empty path: the whole folder, for those who read the event.
      {files + R"(,"paths":[""]})", files + R"(,"paths":[""]})"},
      {files + R"(,"paths":["a",2]})", "fails invalid type: integer `2`, expected a string"},
      {files + R"(,"paths":"a"})", "fails invalid type: string \"a\", expected a sequence"},
      {R"({"ev":"files.changed","project":-9223372036854775809,"folder":)" + F + R"(,"paths":[]})",
       "fails invalid type: floating point"},
  };
  for (const auto& r : rows) check(r);
}

TEST(EventBodies, AFailedStartReadsFromTheTopLevelOnly) {
  // The text "made_by":"you" is 15 characters long and stands last, so the cut of 15 below removes
  // it and keeps the comma before it. The two empty lists are then put in, because the writer
  // places them between "reason" and "made_by".
  const std::string keys = R"("project":7,"name":"shop","image":"api","reason":"no room","made_by":"you")";
  // Flat beside "ev", its two lists defaulted when left out.
  check({R"({"ev":"project.start-failed",)" + keys + "}",
         R"({"ev":"project.start-failed",)" + keys.substr(0, keys.size() - 15) +
             R"("removed":[],"kept":[],"made_by":"you"})"});
  // The lists come in around the other keys and leave in the record's own order: the order of keys
  // in a body has no meaning to the reader.
  check({R"({"ev":"project.start-failed","removed":["/w/a"],)" + keys + R"(,"kept":[{"image":"web","reason":"x"}]})",
         R"({"ev":"project.start-failed","project":7,"name":"shop","image":"api","reason":"no room",)"
         R"("removed":["/w/a"],"kept":[{"image":"web","reason":"x"}],"made_by":"you"})"});
  // Nested under a key of its own it is not the event's record.
  check({R"({"ev":"project.start-failed","failed":{)" + keys + "}}", "fails missing field `project`"});
  // Unlike the two lists, "made_by" has no default.
  check({R"({"ev":"project.start-failed","project":7,"name":"shop","image":"api","reason":"no room"})",
         "fails missing field `made_by`"});
  // The other whole-record events likewise.
  const std::string status =
      R"("project":7,"folder":)" + F + R"(,"language":"rust","server":"ra","state":"failed","reason":"exited")";
  check({R"({"ev":"lsp.status",)" + status + "}", R"({"ev":"lsp.status",)" + status + "}"});
  // The wrapper is an unknown key and is ignored, so the first required key of the record is
  // reported missing, not the wrapper.
  check({R"({"ev":"lsp.status","status":{)" + status + "}}", "fails missing field `project`"});
  // "bands" may be left out and is then an empty list, which the writer does write.
  check({R"({"ev":"project.changed","projects":[],"count":0})",
         R"({"ev":"project.changed","projects":[],"count":0,"bands":[]})"});
  check({R"({"ev":"project.changed","list":{"projects":[],"count":0}})", "fails missing field `projects`"});
  check({R"({"ev":"specs.waits","project":-1})", R"({"ev":"specs.waits","project":-1})"});
}

TEST(EventBodies, IndexGitChangeAndReviewEvents) {
  const std::string status = record::to_text(files::Status{});
  const std::string git = R"({"ev":"git.status","project":7,"folder":)" + F;
  const std::string changes = R"({"ev":"project.changes","project":7,"folder":)" + F;
  const std::string unavailable = R"({"kind":"unavailable","reason":"no-git"})";
  const std::string threads = R"({"ev":"threads.changed","project":7)";
  const std::string gone = R"("gone":{"threads":[],"comments":[]})";
  // An absent "repo" and a null one both come back with the key left out, unlike "end" of
  // stream-start, which is written as null. "threads" is a required list, so null is not taken for
  // an empty one. The row with "project" twice reads as 9, the last copy.
  const Row rows[] = {
      {R"({"ev":"files.indexed","project":7,"more":{"x":[1]}})", R"({"ev":"files.indexed","project":7})"},
      {R"({"ev":"files.indexed","project":7.0})", "fails invalid type: floating point `7.0`"},
      {R"({"ev":"files.indexed","project":-3})", R"({"ev":"files.indexed","project":-3})"},
      {R"({"ev":"files.indexed","project":9223372036854775808})", "fails invalid value"},
      {R"({"ev":"files.indexed","project":"7"})", "fails invalid type: string \"7\""},
      {R"({"ev":"files.indexed","project":1,"project":9})", R"({"ev":"files.indexed","project":9})"},
      {R"({"ev":"viewed.changed","project":7,"folder":)" + F + R"(,"paths":[]})",
       R"({"ev":"viewed.changed","project":7,"folder":)" + F + R"(,"paths":[]})"},
      {R"({"ev":"viewed.changed","project":7,"folder":)" + F + R"(,"paths":[1]})", "fails invalid type: integer `1`"},
      // "repo": absent, null and given; the daemon leaves it out when none.
      {git + ",\"status\":" + status + "}", git + ",\"status\":" + status + "}"},
      {git + ",\"repo\":null,\"status\":" + status + "}", git + ",\"status\":" + status + "}"},
      {git + ",\"repo\":\"api\",\"status\":" + status + "}", git + ",\"repo\":\"api\",\"status\":" + status + "}"},
      {git + ",\"repo\":5,\"status\":" + status + "}", "fails invalid type: integer `5`, expected a string"},
      {git + R"(,"status":{"kind":7}})", "fails invalid type: integer `7`"},
      {changes + ",\"changes\":" + unavailable + "}", changes + ",\"changes\":" + unavailable + "}"},
      {changes + ",\"repo\":null,\"changes\":" + unavailable + "}", changes + ",\"changes\":" + unavailable + "}"},
      {changes + ",\"repo\":\"r\",\"changes\":" + unavailable + "}",
       changes + ",\"repo\":\"r\",\"changes\":" + unavailable + "}"},
      {changes + R"(,"changes":{"kind":"fine","files":[]}})", "fails unknown variant `fine`"},
      {changes + R"(,"changes":{"files":[]}})", "fails missing field `kind`"},
      // The two counters at the ends of their width.
      {threads + R"(,"epoch":18446744073709551615,"cursor":0,"threads":[],)" + gone + "}",
       threads + R"(,"epoch":18446744073709551615,"cursor":0,"threads":[],)" + gone + "}"},
      {threads + R"(,"epoch":-1,"cursor":0,"threads":[],)" + gone + "}", "fails invalid value: integer `-1`, expected u64"},
      {threads + R"(,"epoch":0,"cursor":18446744073709551616,"threads":[],)" + gone + "}",
       "fails invalid type: floating point"},
      {threads + R"(,"epoch":0,"cursor":0,"threads":null,)" + gone + "}", "fails invalid type: null"},
  };
  for (const auto& r : rows) check(r);
}

TEST(EventBodies, BriefAgentPullAvatarHoldAndInstallEvents) {
  const std::string install = R"({"ev":"install.changed","harness":"codex","status":"configured")";
  // In the two rows with an incomplete agent the id is read before the missing project is noticed:
  // {"id":1} fails for "project", but {"id":-1} fails for the id's value. avatars.changed has no
  // project, so a "project" in it is an unknown key and is dropped.
  const Row rows[] = {
      {R"({"ev":"holds.changed","project":4,"why":"x"})", R"({"ev":"holds.changed","project":4})"},
      {R"({"ev":"pull.changed","project":-9223372036854775808})", R"({"ev":"pull.changed","project":-9223372036854775808})"},
      {R"({"ev":"brief.changed","project":9223372036854775808})", "fails invalid value"},
      {R"({"ev":"agents.changed","project":4,"agents":[]})", R"({"ev":"agents.changed","project":4,"agents":[]})"},
      {R"({"ev":"agents.changed","project":4,"agents":[{"id":1}]})", "fails missing field `project`"},
      {R"({"ev":"agents.changed","project":4,"agents":[{"id":-1}]})", "fails invalid value: integer `-1`, expected u64"},
      {R"({"ev":"pull.detail.changed","project":4,"pull":"p1"})", R"({"ev":"pull.detail.changed","project":4,"pull":"p1"})"},
      {R"({"ev":"pull.detail.changed","project":4,"pull":12})", "fails invalid type: integer `12`, expected a string"},
      {R"({"ev":"avatars.changed","logins":[]})", R"({"ev":"avatars.changed","logins":[]})"},
      {R"({"ev":"avatars.changed","project":1,"logins":["octo"]})", R"({"ev":"avatars.changed","logins":["octo"]})"},
      {R"({"ev":"avatars.changed","project":1})", "fails missing field `logins`"},
      {R"({"ev":"avatars.changed","logins":["a",null]})", "fails invalid type: null, expected a string"},
      // "reason": absent, null and given.
      {install + "}", install + "}"},
      {install + R"(,"reason":null})", install + "}"},
      {install + R"(,"reason":"set up"})", install + R"(,"reason":"set up"})"},
      {install + R"(,"reason":3})", "fails invalid type: integer `3`, expected a string"},
      {R"({"ev":"install.changed","harness":"a","harness":"b","status":"not-configured"})",
       R"({"ev":"install.changed","harness":"b","status":"not-configured"})"},
      {R"({"ev":"install.changed","harness":"a","status":"Configured"})", "fails unknown variant `Configured`"},
  };
  for (const auto& r : rows) check(r);
}

// ---- notices ----

TEST(Notices, AStringKindAndTheStringFieldsOfEachKind) {
  // The rows hold a single notice; the loop puts it into the list of a notices event. Keys that
  // belong to another kind are unknown keys, so disk-full ignores a "path" that is not even a
  // string.
  const Row rows[] = {
      {R"({"kind":"disk-full"})", R"({"kind":"disk-full"})"},
      {R"({"kind":"disk-full","name":"x","path":1})", R"({"kind":"disk-full"})"},
      {R"({"name":"a.db","kind":"store-corrupt"})", R"({"kind":"store-corrupt","name":"a.db"})"},
      {R"({"kind":"store-corrupt","name":"a","name":"b"})", R"({"kind":"store-corrupt","name":"b"})"},
      {R"({"kind":"cannot-save","path":"/d/s.db","reason":"no room"})",
       R"({"kind":"cannot-save","path":"/d/s.db","reason":"no room"})"},
      {R"({"kind":"cannot-save","path":"/d/s.db"})", "fails missing field `reason`"},
      {R"({"kind":"cannot-save","path":"/d/s.db","reason":null})", "fails invalid type: null, expected a string"},
      {R"({"kind":"store-corrupt","name":5})", "fails invalid type: integer `5`, expected a string"},
      {R"({"kind":"Disk-full"})", "fails unknown variant `Disk-full`"},
      {R"({"kind":"DISK-FULL"})", "fails unknown variant `DISK-FULL`"},
      {R"({"kind":1})", "fails invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":{"disk-full":null}})", "fails invalid type: map, expected variant identifier"},
      {R"({"name":"a.db"})", "fails missing field `kind`"},
      // Always an object: not the array of its values, as other nested records may come.
      {R"(["store-corrupt","a.db"])", "fails invalid type: sequence"},
      {R"([2,"/d","r"])", "fails invalid type: sequence"},
  };
  for (const auto& r : rows) {
    const std::string got = read_as(R"({"ev":"notices","list":[)" + r.body + "]}");
    // Does the work of check() by hand, because a good want needs the event put around it as well,
    // while a failure is compared as it stands.
    if (r.want.starts_with("fails")) {
      EXPECT_TRUE(got.starts_with(r.want)) << r.body << "\n  read: " << got;
    } else {
      EXPECT_EQ(got, R"({"ev":"notices","list":[)" + r.want + "]}") << r.body;
    }
  }
  // One notice that does not read takes the whole list with it.
  check({R"({"ev":"notices","list":[{"kind":"disk-full"},{"kind":"cannot-save"}]})", "fails missing field `path`"});
}

}  // namespace
}  // namespace brelk::app::codec
