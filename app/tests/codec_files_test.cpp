// The file and spec records the window reads from the daemon: a folder's git status, its file
// rows and a file's stamp, and the three spec events; and each read back equal from what the
// daemon writes.
#include <gtest/gtest.h>

#include "app/codec/codec.hpp"
#include "protocol/files.hpp"
#include "protocol/spec_requests.hpp"

namespace brelk::app::codec {
namespace {

namespace ev = control::ev;
using files::Badge;
using files::Status;
using files::StatusFile;

// Kept as text because the event bodies below splice it into raw JSON, while kFolder is the same
// id parsed.
constexpr const char* kF = "00112233445566778899aabbccddeeff";
// Parsed during static initialisation and dereferenced unchecked, so kF must stay a text that
// from_str accepts.
const FolderId kFolder = *FolderId::from_str(kF);

// One row of a table: a JSON text and the outcome of reading it as T. Rows are aggregates, so a
// reading that succeeds needs only the first two members, and a failing one may add its exact
// message.
template <class T>
struct Reading {
  std::string text;
  std::optional<T> want;  // none: it must not read
  // Left empty, the row only demands that the read fails; the default lets such rows stop after
  // std::nullopt.
  std::string message = {};
};

// Runs each row through the JSON parser and then the record reader under the given policy. The
// parse result is dereferenced unchecked, so every text must be well-formed JSON; a failing row is
// about the record's rules, not JSON syntax. A failed ASSERT returns from this function, so the
// rows after it are not run, but the calling test goes on.
template <class T>
void check(const std::vector<Reading<T>>& cases, record::Policy policy) {
  for (const auto& c : cases) {
    // The rows share the assertions below, so the trace is what tells which text a failure belongs
    // to.
    SCOPED_TRACE(c.text);
    auto got = record::from_value<T>(*json::parse(c.text), policy);
    if (c.want) {
      // It has to be fatal: the next line dereferences the result, which holds no value after a
      // failed read.
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, *c.want);
    } else {
      // Fatal as well, since error() below may only be asked of a read that failed.
      ASSERT_FALSE(got);
      if (!c.message.empty()) {
        EXPECT_EQ(got.error().message, c.message);
      }
    }
  }
}

// The total is passed apart from the list because the two need not agree: a status may carry two
// rows and a total of 7, and must keep both as they are.
Status files_status(std::vector<StatusFile> list, std::uint64_t total) {
  return Status{files::StatusFiles{std::move(list), total}};
}

// Goes through each kind with its required, optional and ill-typed keys. A missing path and a null
// path both read as no path, whereas total must be present and an unsigned 64-bit integer:
// 18446744073709551615, the largest, reads exactly, while -1 and the string "0" fail. Keys a kind
// has no use for are passed over, and the kind need not come first.
TEST(FileRecords, StatusReadsByItsStringKindOnly) {
  const std::vector<Reading<Status>> cases = {
      {R"({"kind":"reading"})", Status{files::StatusReading{}}},
      {R"({"kind":"outside"})", Status{files::StatusOutside{}}},
      {R"({"path":"x","kind":"outside"})", Status{files::StatusOutside{}}},
      {R"({"kind":"files","files":[],"total":0})", files_status({}, 0)},
      {R"({"kind":"files","files":[{"path":"a","badge":"?"}],"total":18446744073709551615})",
       files_status({StatusFile{"a", Badge::untracked}}, 18446744073709551615u)},
      {R"({"kind":"files","files":[]})", std::nullopt, "missing field `total`"},
      {R"({"kind":"files","files":[],"total":-1})", std::nullopt, "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"files","files":[],"total":"0"})", std::nullopt},
      {R"({"kind":"not-readable"})", Status{files::StatusNotReadable{std::nullopt}}},
      {R"({"kind":"not-readable","path":null})", Status{files::StatusNotReadable{std::nullopt}}},
      {R"({"kind":"not-readable","path":"/srv/x"})", Status{files::StatusNotReadable{"/srv/x"}}},
      {R"({"kind":"not-supported","reason":"index","detail":"d"})",
       Status{files::StatusNotSupported{files::NotSupported::index, "d"}}},
      // A reason of a later daemon is "other" in the window.
      {R"({"kind":"not-supported","reason":"sparse","detail":"d"})",
       Status{files::StatusNotSupported{files::NotSupported::other, "d"}}},
      {R"({"kind":"not-supported","reason":"index"})", std::nullopt, "missing field `detail`"},
      {R"({"kind":"not-supported","reason":5,"detail":"d"})", std::nullopt},
      // The tag: a string spelling, never its position, not even in an event body.
      {R"({"kind":3})", std::nullopt, "invalid type: integer `3`, expected variant identifier"},
      {R"({"kind":"Reading"})", std::nullopt},
      {R"({"kind":null})", std::nullopt},
      {R"({})", std::nullopt, "missing field `kind`"},
      {R"("reading")", std::nullopt},
  };
  // The policy matters here: under kEventBody the unknown reason "sparse" becomes other, while the
  // default policy in the check below refuses the same text.
  check(cases, kEventBody);
  // The daemon's own reading keeps to its words.
  EXPECT_FALSE(record::from_value<Status>(*json::parse(R"({"kind":"not-supported","reason":"sparse","detail":"d"})")));
}

TEST(FileRecords, StatusFileRowsAndStamps) {
  // Members are given by position, so this order has to follow the struct: old name, lossy, note,
  // staged, unstaged, conflict after the path and badge. Every one is set, so a key read into the
  // wrong member or dropped makes the comparison fail.
  StatusFile full{"b", Badge::plain, "a", true, files::PlainNote::lfs, Badge::added, Badge::deleted, true};
  StatusFile unknown_note{"b", Badge::plain};
  unknown_note.note = files::PlainNote::other;
  // The expected value for a row whose four optional keys are null: it equals a file with only a
  // path and a badge, so null and absent read alike.
  StatusFile staged_none{"a", Badge::changed};
  // Unknown words are not all treated alike: the note "worktree" falls back to other, but a badge
  // outside its list fails the row. Null also splits the keys, being accepted for old, note,
  // staged and unstaged and refused for the booleans lossy and conflict.
  const std::vector<Reading<StatusFile>> rows = {
      {R"({"path":"a","badge":"M"})", StatusFile{"a", Badge::changed}},
      {R"({"path":"b","badge":"plain","old":"a","lossy":true,"note":"lfs","staged":"A","unstaged":"D","conflict":true,"x":1})",
       full},
      {R"({"path":"b","badge":"plain","note":"worktree"})", unknown_note},
      {R"({"path":"a","badge":"M","staged":null,"unstaged":null,"old":null,"note":null})", staged_none},
      {R"({"path":"a","badge":"m"})", std::nullopt, "unknown variant `m`, expected one of `M`, `A`, `D`, `R`, `?`, `plain`"},
      {R"({"path":"a","badge":"M","staged":"x"})", std::nullopt},
      {R"({"path":"a","badge":"M","lossy":null})", std::nullopt, "invalid type: null, expected a boolean"},
      {R"({"path":"a","badge":"M","conflict":null})", std::nullopt, "invalid type: null, expected a boolean"},
      {R"({"path":"a"})", std::nullopt, "missing field `badge`"},
      {R"({"badge":"M"})", std::nullopt, "missing field `path`"},
  };
  check(rows, kEventBody);

  // The mtime is an opaque string here, so "x" and "-1" both read and a JSON number does not. A
  // stamp may also come as an array in the order mtime, size; ["x"] is one element short and
  // fails.
  const std::vector<Reading<Stamp>> stamps = {
      {R"({"mtime":"-1","size":0})", Stamp{"-1", 0}},
      {R"({"size":18446744073709551615,"mtime":"x","other":1})", Stamp{"x", 18446744073709551615u}},
      {R"(["1700000000000000005",12])", Stamp{"1700000000000000005", 12}},
      {R"({"mtime":"x"})", std::nullopt, "missing field `size`"},
      {R"({"mtime":"x","size":-1})", std::nullopt, "invalid value: integer `-1`, expected u64"},
      {R"({"mtime":"x","size":"1"})", std::nullopt},
      {R"({"mtime":5,"size":1})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"(["x"])", std::nullopt},
  };
  // One table has to hold under both policies, messages included, so nothing in reading a stamp
  // may depend on which is passed.
  for (const record::Policy policy : {kEventBody, kReplyValue}) check(stamps, policy);
}

// Whether a body reads as an event, or the failure's text.
std::string event_of(const std::string& body) {
  // Success and failure are folded into one string so that a test can compare either with a single
  // EXPECT_EQ; the "fails " prefix keeps an error message from passing for an event name.
  auto read = from_daemon(body);
  if (!read) return "fails " + read.error().message;
  const auto* e = std::get_if<control::Event>(&*read);
  return e ? "event " + std::string(e->name()) : "a reply";
}

TEST(FileRecords, GitStatusEventsThroughTheWindowsReader) {
  // Leaves the event's object open after the status key, so each body below ends in one brace more
  // than its status needs: in {"kind":4}} the first closes the status and the second the event.
  const std::string head = std::string(R"({"ev":"git.status","project":1,"folder":")") + kF + R"(","status":)";
  EXPECT_EQ(event_of(head + R"({"kind":"files","files":[{"path":"a","badge":"M"}],"total":1}})"), "event git.status");
  EXPECT_EQ(event_of(head + R"({"kind":"not-supported","reason":"new","detail":""}})"), "event git.status");
  EXPECT_EQ(event_of(head + R"({"kind":4}})"), "fails invalid type: integer `4`, expected variant identifier");
  // A bad badge three levels down fails the entire event, and its message comes up unchanged, with
  // no hint of where it sat.
  EXPECT_EQ(event_of(head + R"({"kind":"files","files":[{"path":"a","badge":"x"}],"total":1}})"),
            "fails unknown variant `x`, expected one of `M`, `A`, `D`, `R`, `?`, `plain`");
}

TEST(FileRecords, WhatTheDaemonWritesReadsBackEqual) {
  // The second entry carries a quote and a non-ASCII letter to exercise string escaping, and
  // leaves only unstaged empty, between members that are set, so a shift between neighbouring
  // members would show.
  const Status statuses[] = {
      files_status({}, 0),
      files_status({StatusFile{"a", Badge::changed},
                    StatusFile{"ü \"x\"", Badge::renamed, "old", true, files::PlainNote::submodule, Badge::renamed,
                               std::nullopt, true}},
                   7),
      Status{files::StatusNotSupported{files::NotSupported::index, "no index"}},
      Status{files::StatusNotSupported{files::NotSupported::other, ""}},
      Status{files::StatusNotReadable{std::nullopt}},
      Status{files::StatusNotReadable{"/srv/a"}},
      Status{files::StatusOutside{}},
      Status{files::StatusReading{}},
  };
  for (const auto& status : statuses) {
    const control::Event sent{ev::GitStatus{ProjectId{-4}, kFolder, std::nullopt, status}};
    auto read = from_daemon(sent.to_text());
    // Fatal because the following line dereferences read; std::get would also throw if the text
    // had been taken for a reply.
    ASSERT_TRUE(read) << sent.to_text() << ": " << read.error().message;
    const auto* got = std::get_if<ev::GitStatus>(&std::get<control::Event>(*read).value);
    ASSERT_TRUE(got) << sent.to_text();
    EXPECT_EQ(got->status, status) << sent.to_text();
    EXPECT_EQ(got->project, ProjectId{-4});
  }
  // Each stamp travels twice, once as a value and once through JSON text, under a different policy
  // each time. The sizes are the two ends of the unsigned range, and an empty mtime must survive.
  for (const Stamp& stamp : {Stamp{"-1700000000000000005", 0}, Stamp{"", 18446744073709551615u}}) {
    EXPECT_EQ(record::from_value<Stamp>(record::to_value(stamp), kReplyValue), stamp);
    EXPECT_EQ(record::from_value<Stamp>(*json::parse(record::to_text(stamp)), kEventBody), stamp);
  }
}

TEST(SpecEvents, ReadFromTheirBodies) {
  // Project ids are signed 64-bit: -9223372036854775808, the lowest, reads, while
  // 9223372036854775808 is one past the highest and gives "invalid value" rather than "invalid
  // type", being an integer still. Lists may be empty but not null or absent.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"ev":"specs.changed","project":7,"specs":[]})", "event specs.changed"},
      {R"({"specs":["a"],"project":-9223372036854775808,"ev":"specs.changed","x":1})", "event specs.changed"},
      {R"({"ev":"specs.changed","project":7})", "fails missing field `specs`"},
      {R"({"ev":"specs.changed","project":7,"specs":null})", "fails invalid type: null, expected a sequence"},
      {R"({"ev":"specs.changed","project":7,"specs":[1]})", "fails invalid type: integer `1`, expected a string"},
      {R"({"ev":"specs.changed","project":"7","specs":[]})", "fails invalid type: string \"7\", expected i64"},
      {R"({"ev":"specs.changed","project":9223372036854775808,"specs":[]})",
       "fails invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"ev":"specs.waits","project":7})", "event specs.waits"},
      {R"({"ev":"specs.waits"})", "fails missing field `project`"},
      {R"({"ev":"specs.waits","project":1.5})", "fails invalid type: floating point `1.5`, expected i64"},
      {R"({"ev":"spec.file.changed","project":7,"spec":"s","paths":[]})", "event spec.file.changed"},
      {R"({"ev":"spec.file.changed","project":7,"paths":["a"]})", "fails missing field `spec`"},
      {R"({"ev":"spec.file.changed","project":7,"spec":"s"})", "fails missing field `paths`"},
      {R"({"ev":"spec.file.changed","project":7,"spec":null,"paths":[]})", "fails invalid type: null, expected a string"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(event_of(body), want) << body;

  const control::Event sent[] = {
      control::Event{ev::SpecsChanged{ProjectId{7}, {"a\"b", "ü"}}},
      control::Event{ev::SpecsChanged{ProjectId{-1}, {}}},
      control::Event{ev::SpecsWaits{ProjectId{9223372036854775807}}},
      control::Event{ev::SpecFileChanged{ProjectId{7}, "s", {"p/q.md", ""}}},
  };
  for (const auto& e : sent) {
    auto read = from_daemon(e.to_text());
    ASSERT_TRUE(read) << e.to_text() << ": " << read.error().message;
    const auto& got = std::get<control::Event>(*read).value;
    // Fatal, so that texts are compared only when both hold the same kind of event.
    ASSERT_EQ(got.index(), e.value.index()) << e.to_text();
    // The event read is written again and the two texts compared, which covers three event types
    // without a branch for each.
    EXPECT_EQ(control::Event{got}.to_text(), e.to_text());
  }
  // Equal texts would not reveal a member the writer leaves out, as both would lack it, so one
  // event is also compared by value. The extra parentheses around the expected value keep the
  // macro from splitting it at the commas inside the braces.
  const auto read = from_daemon(control::Event{ev::SpecFileChanged{ProjectId{7}, "s", {"a"}}}.to_text());
  EXPECT_EQ(std::get<ev::SpecFileChanged>(std::get<control::Event>(*read).value), (SpecFileChanged{ProjectId{7}, "s", {"a"}}));
}

}  // namespace
}  // namespace brelk::app::codec
