// The window's reading of review threads: each thread and comment with the keys of its merged
// origin in the same object, the small records inside them (also as arrays, but never a thread
// or a comment), agreement with the daemon's writers, and the threads payload's bytes.
#include "app/codec/codec.hpp"

#include <gtest/gtest.h>

namespace brelk::app::codec {
namespace {

using control::Author;
using control::Comment;
using control::CommentIdentity;
using control::Gone;
using control::MergedReport;
using control::Thread;
namespace ev = control::ev;

const std::string kF = "0123456789abcdef0123456789abcdef";
const FolderId kFolder = *FolderId::from_str(kF);

// Reports bad JSON as a test failure but returns an empty value, so the caller can go on; a
// function that returns a value cannot use ASSERT.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Only the keys a comment must have. `token` and `edited_at` are missing, so the cases show that
// it reads without them.
const json::Value kComment = parsed(R"({"id":5,"author":"agent","body":"b","pending":false,"created_at":1,"rev":1})");
// The smallest thread that reads. Each case changes one key of it, so a failure can come only from
// that key.
const json::Value kThread = parsed(R"({"id":1,"project":4,"folder":")" + kF +
                                   R"(","path":"a.c","line":3,"span":1,"outdated":false,"state":"open",)"
                                   R"("turn":"agent","author":"you","rev":2,"comments":[]})");

// Works on its own copy, so the shared constants stay unchanged. No value removes the key, which
// is not the same as the text `null`, which stores a JSON null. Other text is parsed as JSON, so a
// string needs its own quotes: `"\"red\""`.
json::Value with(json::Value base, std::string_view key, std::optional<std::string_view> value) {
  if (value) {
    // Replaces the key if the object has it and adds it otherwise.
    base[std::string(key)] = parsed(*value);
  } else {
    base.erase(std::string(key));
  }
  return base;
}

// A thread as the event body holds it: read in the event's context, through the event.
Result<Thread> thread_in_event(const json::Value& thread) {
  // Everything around the thread is valid, so a failure of the event can come only from the thread
  // under test.
  json::Value body{{"ev", "threads.changed"}, {"project", 4}, {"epoch", 1}, {"cursor", 2},
                   {"threads", json::Value::array({thread})}, {"gone", {{"threads", json::Value::array()},
                                                                         {"comments", json::Value::array()}}}};
  // Goes through text, so the thread is parsed again together with its event, as a message from
  // the daemon would be.
  auto read = from_daemon(json::dump(body));
  // Passes the inner message on unchanged; that lets both ways of reading be compared with the
  // same expected text.
  if (!read) return fail("invalid-data", read.error().message);
  return std::get<ev::ThreadsChanged>(std::get<control::Event>(*read).value).threads.at(0);
}

struct Case {
  std::string_view key;
  // Nothing here means that the key is taken out of the record.
  std::optional<std::string> value;
  std::string want;  // "reads" or the reader's message
};

TEST(Thread, OwnKeysMergedOriginKeysAndWidths) {
  // Null and absence are separate cases. `merged` may be missing but not null, `snippet` may be
  // null, and `outdated` must be there. `line` and `span` are unsigned 32-bit, `id` and `rev`
  // unsigned 64-bit, while `project` and `agent` take negatives. 18446744073709551616 is one past
  // the 64-bit range, so the reader meets it as a floating-point number. In the array form
  // trailing optional values may be left out, so `["n"]` is an identity, but a GithubAuthor needs
  // both values.
  const Case cases[] = {
      {"color", "\"red\"", "reads"},
      {"merged", std::nullopt, "reads"},
      {"merged", "null", "invalid type: null, expected a sequence"},
      {"snippet", "null", "reads"},
      {"outdated", std::nullopt, "missing field `outdated`"},
      {"comments", std::nullopt, "missing field `comments`"},
      {"line", "4294967295", "reads"},
      {"line", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"span", "-1", "invalid value: integer `-1`, expected u32"},
      {"id", "-1", "invalid value: integer `-1`, expected u64"},
      {"rev", "18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"agent", "-1", "reads"},
      {"agent", "null", "reads"},
      {"project", "-7", "reads"},
      {"folder", "\"0123456789ABCDEF0123456789ABCDEF\"", "reads"},
      {"folder", "\"x\"", "not a folder id: \"x\""},
      {"state", "\"closed\"", "unknown variant `closed`, expected one of `pending`, `open`, `fixed`, `resolved`"},
      {"state", "\"Open\"", "unknown variant `Open`, expected one of `pending`, `open`, `fixed`, `resolved`"},
      {"turn", "\"Agent\"", "unknown variant `Agent`, expected one of `you`, `agent`, `reviewer`"},
      {"author", "\"github\"", "unknown variant `github`, expected one of `you`, `agent`, `reviewer`"},
      {"state", R"({"fixed":null})", "reads"},
      // The origin's keys.
      {"kind", "\"pull\"", "reads"},
      {"kind", "\"review\"", "unknown variant `review`, expected `file` or `pull`"},
      {"read_only", "null", "invalid type: null, expected a boolean"},
      {"writing", "null", "invalid type: null, expected a boolean"},
      {"original_line", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"remote_total", "null", "reads"},
      {"sync_error", "3", "invalid type: integer `3`, expected a string"},
      // Comments: their own keys and their origin's, never as arrays.
      {"comments", "[" + json::dump(with(kComment, "token", std::nullopt)) + "]", "reads"},
      {"comments", "[" + json::dump(with(kComment, "pending", std::nullopt)) + "]", "missing field `pending`"},
      {"comments", "[" + json::dump(with(kComment, "sending", "null")) + "]", "invalid type: null, expected a boolean"},
      {"comments", "[" + json::dump(with(kComment, "visibility", "\"GitHub\"")) + "]",
       "unknown variant `GitHub`, expected `local` or `github`"},
      {"comments", "[" + json::dump(with(kComment, "agent_id", "-3")) + "]", "reads"},
      {"comments", "[" + json::dump(with(kComment, "color", "1")) + "]", "reads"},
      {"comments", R"([[5,"agent","b",false,1,null,null,1]])", "invalid type: sequence, expected struct Comment"},
      // The small records, also as arrays of their values.
      {"comments", "[" + json::dump(with(kComment, "identity", R"(["n"])")) + "]", "reads"},
      {"comments", "[" + json::dump(with(kComment, "identity", R"(["n","i","m","h"])")) + "]", "reads"},
      {"comments", "[" + json::dump(with(kComment, "identity", R"(["n","i","m","h","x"])")) + "]",
       "invalid length 5, expected fewer elements in array"},
      {"comments", "[" + json::dump(with(kComment, "identity", R"([])")) + "]",
       "invalid length 0, expected struct CommentIdentity with 4 elements"},
      {"comments", "[" + json::dump(with(kComment, "identity", R"({"icon":"i"})")) + "]", "missing field `name`"},
      {"comments", "[" + json::dump(with(kComment, "github", R"(["octo","bot"])")) + "]", "reads"},
      {"comments", "[" + json::dump(with(kComment, "github", R"(["octo"])")) + "]",
       "invalid length 1, expected struct GithubAuthor with 2 elements"},
      {"comments", "[" + json::dump(with(kComment, "github", R"({"login":"octo","kind":"org"})")) + "]",
       "unknown variant `org`, expected one of `person`, `team`, `bot`"},
      {"merged", R"([{"id":7,"folder":")" + kF + R"(","path":"b","line":1,"span":0,"author":"you","body":"m","created_at":3,"color":1}])",
       "reads"},
      {"merged", R"([[7,")" + kF + R"(","b",1,0,true,null,null,"you","m",3]])", "reads"},
      {"merged", R"([[7,")" + kF + R"(","b",1,0,true,null,["n"],"you","m",3]])", "reads"},
      {"merged", R"([[7,")" + kF + R"(","b",1,0]])", "invalid length 5, expected struct MergedReport with 11 elements"},
      {"merged", R"([{"id":7,"folder":")" + kF + R"(","path":"b","line":1,"span":0,"outdated":null,"author":"you","body":"m","created_at":3}])",
       "invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    // Starts from the unchanged thread in each round, so cases do not build on one another.
    const json::Value v = with(kThread, c.key, c.value);
    auto direct = record::from_value<Thread>(v, kEventBody);
    // A success is reduced to the word "reads"; what the keys turn into is checked in the next
    // test.
    EXPECT_EQ(direct ? "reads" : direct.error().message, c.want) << json::dump(v);
    // The same through the event: a bad thread fails the whole body.
    auto through = thread_in_event(v);
    EXPECT_EQ(through ? "reads" : through.error().message, c.want) << json::dump(v);
  }
  // A thread as an array reads nowhere, not even nested in the event.
  EXPECT_EQ(record::from_value<Thread>(json::Value::array({1}), kEventBody).error().message,
            "invalid type: sequence, expected struct Thread");
  // Eight values in a plausible order, so the refusal is due to the array form and not to an odd
  // first value.
  EXPECT_EQ(thread_in_event(json::Value::array({1, 4, kF, "a.c", 3, 1, nullptr, false})).error().message,
            "invalid type: sequence, expected struct Thread");
}

TEST(Thread, WhatTheKeysReadAs) {
  auto bare = record::from_value<Thread>(kThread, kEventBody);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->merged.empty());
  // These are optionals, so the test asks whether a value is present; an agent of 0 would count as
  // set.
  EXPECT_FALSE(bare->snippet || bare->unlinked || bare->agent);
  // With none of the origin's keys in the object, the merged part equals a default one.
  EXPECT_EQ(bare->origin, control::ThreadOrigin{});

  // All three keys sit at the top level of the thread's object, yet they belong to its origin; the
  // checks below look for them there.
  json::Value v = with(with(with(kThread, "kind", "\"pull\""), "diff_hunk", "\"@@ -1 +1 @@\""), "sync_error", "\"e\"");
  // The comment has a `sync_error` as well, with another value than the thread's. Each must land
  // in the origin of its own record: "e" for the thread and "c" for the comment.
  v["comments"] = json::Value::array(
      {with(with(with(kComment, "sync_error", "\"c\""), "visibility", "\"github\""), "github", R"(["octo","team"])")});
  // An array of one value sets the name and leaves icon, model and harness unset.
  v["comments"][0]["identity"] = json::Value::array({"agent one"});
  auto read = thread_in_event(v);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->origin.kind, control::ThreadKind::pull);
  EXPECT_EQ(read->origin.diff_hunk, "@@ -1 +1 @@");
  EXPECT_EQ(read->origin.sync_error, "e");
  // Absent flags read as false.
  EXPECT_FALSE(read->origin.read_only || read->origin.writing);
  const Comment& c = read->comments.at(0);
  EXPECT_EQ(c.origin.sync_error, "c");
  EXPECT_EQ(c.origin.visibility, control::Visibility::github);
  EXPECT_EQ(c.origin.github, (control::GithubAuthor{"octo", control::ActorKind::team}));
  EXPECT_EQ(c.identity, (CommentIdentity{"agent one", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_FALSE(c.token || c.edited_at || c.origin.sending);
}

// ---- one key matcher: a key of the record's own table is never its merged part's ----

struct Part {
  // Shares its name with the required key of Whole below; this clash is what the test is about.
  // Both keys are optional here, so a part that receives neither still reads.
  std::optional<std::string> a;
  std::optional<std::string> b;
  static constexpr std::string_view record_name = "Part";
  static auto fields() {
    using namespace record;
    return std::tuple{field("a", &Part::a, opt_omit), field("b", &Part::b, opt_omit)};
  }
};

struct Whole {
  std::string a;
  Part part;
  static constexpr std::string_view record_name = "Whole";
  // Names the member whose keys lie in the same JSON object as the record's own, instead of under
  // a key of their own.
  static constexpr auto flat = &Whole::part;
  static auto fields() { return std::tuple{record::field("a", &Whole::a)}; }
};

}  // namespace
}  // namespace brelk::app::codec

// A specialisation has to be declared in a namespace that encloses the template, so the test's
// namespaces are closed before it and opened again after it. It must also come before the first
// use of Whole as a record, which is in the test below.
template <>
struct brelk::record::Codec<brelk::app::codec::Whole> : brelk::record::FlatCodec<brelk::app::codec::Whole> {};

namespace brelk::app::codec {
namespace {

TEST(MergedParts, AKeyTheRecordKnowsStaysWithTheRecord) {
  // Both records know `a`, only the part knows `b`. The value of `a` goes to the record and is not
  // copied to the part, whose own `a` stays unset.
  auto read = record::from_value<Whole>(parsed(R"({"a":"own","b":"part"})"), kEventBody);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->a, "own");
  EXPECT_FALSE(read->part.a);
  EXPECT_EQ(read->part.b, "part");
  // Its failures are the record's, not the part's.
  EXPECT_EQ(record::from_value<Whole>(parsed(R"({"b":"part"})"), kEventBody).error().message, "missing field `a`");
}

// ---- agreement with the daemon's writers, and the payload's bytes ----

Comment bare_comment() {
  // Sets just what the written form needs. `pending` keeps its default of false, and the optionals
  // stay empty.
  Comment c;
  c.id = 5;
  c.author = Author::agent;
  c.body = "b";
  c.created_at = 1;
  c.rev = 1;
  return c;
}

// Gives a value to each key the payload test expects, so a key that the writer or the reader
// dropped would make the comparison fail.
Comment full_comment() {
  Comment c;
  c.id = 6;
  c.author = Author::reviewer;
  // The quotes must be escaped in the output, while the letter outside ASCII is written as it is.
  c.body = "x \"q\" ü";
  c.pending = true;
  c.created_at = 2;
  c.edited_at = 3;
  c.token = "t";
  c.rev = 4;
  // The largest unsigned 64-bit number, which a reading through a signed or floating-point type
  // would change.
  c.published_at = 18446744073709551615u;
  // Negative, to show that agent ids are signed, unlike the comment's own id.
  c.agent_id = -1;
  c.identity = CommentIdentity{"n", "i", "m", "h"};
  c.origin.visibility = control::Visibility::github;
  c.origin.github = control::GithubAuthor{"l", control::ActorKind::bot};
  c.origin.verdict = "approved";
  c.origin.url = "u";
  c.origin.sync_error = "s";
  c.origin.sending = true;
  return c;
}

MergedReport bare_report() {
  // `span` is left at its default, which the writer gives as 0.
  MergedReport m;
  m.id = 7;
  m.folder = kFolder;
  m.path = "b.c";
  m.line = 1;
  m.author = Author::agent;
  m.body = "m";
  m.created_at = 3;
  return m;
}

MergedReport full_report() {
  MergedReport m = bare_report();
  m.outdated = true;
  m.unlinked = "gone";
  // Only the name is set: the writer must leave out the other three keys, not write them as null.
  m.identity = CommentIdentity{"n", std::nullopt, std::nullopt, std::nullopt};
  return m;
}

// Its values match kThread apart from the one comment, and the expected text of the payload test
// repeats them. A change here has to be made there too.
Thread bare_thread() {
  Thread t;
  t.id = 1;
  t.project = ProjectId{4};
  t.folder = kFolder;
  t.path = "a.c";
  t.line = 3;
  t.span = 1;
  t.state = control::ThreadState::open;
  t.turn = control::Turn::agent;
  t.author = Author::you;
  t.rev = 2;
  t.comments = {bare_comment()};
  return t;
}

Thread full_thread() {
  // Starts from the bare thread, so id, project, folder, path, line, span and rev are the same in
  // both.
  Thread t = bare_thread();
  t.snippet = "int x;";
  t.outdated = true;
  t.unlinked = "moved";
  t.state = control::ThreadState::resolved;
  t.turn = control::Turn::reviewer;
  t.author = Author::reviewer;
  // A full and a bare comment side by side show that the order is kept and that nothing of the
  // first carries over into the second. The merged reports below are paired in the same way.
  t.comments = {full_comment(), bare_comment()};
  t.agent = -2;
  t.delivery = "sent";
  t.fixed_at = 9;
  t.title = "T";
  t.merged_into = 8;
  t.merged = {full_report(), bare_report()};
  // The first `origin` is the merged part, the second its own key of that name; in JSON only the
  // key appears.
  t.origin.origin = "github";
  t.origin.kind = control::ThreadKind::pull;
  t.origin.pull = "12";
  // The largest unsigned 32-bit number, the upper limit of a line.
  t.origin.original_line = 4294967295u;
  t.origin.side = "left";
  t.origin.diff_hunk = "@@";
  t.origin.remote_total = 2;
  t.origin.sync_error = "e";
  t.origin.read_only = true;
  t.origin.writing = true;
  return t;
}

// Writes a record and reads it back four times: in declared and in sorted key order, each under
// both policies. Reading must not depend on the order of the keys or on whether the record came in
// an event or a reply.
template <class T>
void reads_back(const T& sent) {
  for (const std::string& text : {record::to_text(sent), record::to_sorted_text(sent)}) {
    for (const record::Policy policy : {kEventBody, kReplyValue}) {
      auto read = record::from_value<T>(parsed(text), policy);
      // Ends only this helper on a failure; the calls that follow in the test still run.
      ASSERT_TRUE(read) << text << ": " << read.error().message;
      EXPECT_EQ(*read, sent) << text;
    }
  }
}

TEST(Agreement, TheDaemonsThreadRecordsReadBackEqual) {
  reads_back(full_thread());
  reads_back(bare_thread());
  reads_back(full_comment());
  reads_back(bare_comment());
  reads_back(full_report());
  reads_back(bare_report());
  // Ids in the lists are unsigned 64-bit as well, up to the largest.
  reads_back(Gone{{1, 18446744073709551615u}, {3}});
  // Empty lists are written and read as empty arrays, since both keys are required.
  reads_back(Gone{});
  reads_back(CommentIdentity{"n", "i", "m", "h"});

  // The values follow the order of the event's fields: project, epoch, cursor, threads, gone.
  // Epoch and cursor differ, so an exchange of the two would be noticed.
  const ev::ThreadsChanged sent{ProjectId{4}, 10, 11, {full_thread(), bare_thread()}, Gone{{2}, {5, 6}}};
  auto read = from_daemon(control::Event{sent}.to_text());
  ASSERT_TRUE(read) << read.error().message;
  const auto& back = std::get<ev::ThreadsChanged>(std::get<control::Event>(*read).value);
  EXPECT_EQ(back.project, sent.project);
  EXPECT_EQ(back.epoch, 10u);
  EXPECT_EQ(back.cursor, 11u);
  EXPECT_EQ(back.threads, sent.threads);
  EXPECT_EQ(back.gone, sent.gone);
}

// Compares exact bytes, so the order of the keys and the choice between null and leaving a key out
// are part of what is tested.
TEST(Payload, TheThreadsPayloadIsWhatTheDaemonsWritersGive) {
  const std::string f = "\"" + kF + "\"";
  // `edited_at` and `token` are written as null when unset, whereas `published_at`, `agent_id`,
  // `identity` and the origin's keys are left out.
  const std::string bare_c =
      R"({"id":5,"author":"agent","body":"b","pending":false,"created_at":1,"edited_at":null,"token":null,"rev":1})";
  // The origin's keys, from `visibility` on, follow the comment's own in the same object, without
  // a nested one.
  const std::string full_c =
      R"({"id":6,"author":"reviewer","body":"x \"q\" ü","pending":true,"created_at":2,"edited_at":3,"token":"t",)"
      R"("rev":4,"published_at":18446744073709551615,"agent_id":-1,"identity":{"name":"n","icon":"i","model":"m",)"
      R"("harness":"h"},"visibility":"github","github":{"login":"l","kind":"bot"},"verdict":"approved","url":"u",)"
      R"("sync_error":"s","sending":true})";
  // Here `unlinked` is written as null when unset, but `identity` disappears.
  const std::string bare_m = R"({"id":7,"folder":)" + f +
                             R"(,"path":"b.c","line":1,"span":0,"outdated":false,"unlinked":null,"author":"agent",)"
                             R"("body":"m","created_at":3})";
  const std::string full_m = R"({"id":7,"folder":)" + f +
                             R"(,"path":"b.c","line":1,"span":0,"outdated":true,"unlinked":"gone",)"
                             R"("identity":{"name":"n"},"author":"agent","body":"m","created_at":3})";
  // `snippet` and `unlinked` stay as null. Everything that would come after `comments`, from
  // `agent` to the origin's flags, is left out when it has its default.
  const std::string bare_t = R"({"id":1,"project":4,"folder":)" + f +
                             R"(,"path":"a.c","line":3,"span":1,"snippet":null,"outdated":false,"unlinked":null,)"
                             R"("state":"open","turn":"agent","author":"you","rev":2,"comments":[)" +
                             bare_c + "]}";
  // Built from the texts above, so a change to the form of a comment or a report is made in one
  // place. The keys after `merged` are those of the origin.
  const std::string full_t =
      R"({"id":1,"project":4,"folder":)" + f +
      R"(,"path":"a.c","line":3,"span":1,"snippet":"int x;","outdated":true,"unlinked":"moved",)"
      R"("state":"resolved","turn":"reviewer","author":"reviewer","rev":2,"comments":[)" +
      full_c + "," + bare_c +
      R"(],"agent":-2,"delivery":"sent","fixed_at":9,"title":"T","merged_into":8,"merged":[)" + full_m + "," + bare_m +
      R"(],"origin":"github","kind":"pull","pull":"12","original_line":4294967295,"side":"left","diff_hunk":"@@",)"
      R"("remote_total":2,"sync_error":"e","read_only":true,"writing":true})";
  // The threads are compared alone first, so a difference inside one shows up there before it
  // appears in the longer payload.
  EXPECT_EQ(record::to_text(bare_thread()), bare_t);
  EXPECT_EQ(record::to_text(full_thread()), full_t);

  const ev::ThreadsChanged sent{ProjectId{4}, 10, 11, {full_thread(), bare_thread()}, Gone{{2}, {5, 6}}};
  // Has no `ev` key: this is the body of the event without its name.
  const std::string payload = R"({"project":4,"epoch":10,"cursor":11,"threads":[)" + full_t + "," + bare_t +
                              R"(],"gone":{"threads":[2],"comments":[5,6]}})";
  EXPECT_EQ(threads_payload(sent), payload);
  // What the window read from the daemon's event gives the same bytes: the event's own, after "ev".
  const std::string event = control::Event{sent}.to_text();
  // The substr drops the payload's opening brace, so that `ev` can be put in front as the first
  // key and the rest must match to the last byte.
  EXPECT_EQ(event, R"({"ev":"threads.changed",)" + payload.substr(1));
  auto read = from_daemon(event);
  ASSERT_TRUE(read);
  // Reading and writing again must lose nothing, neither a null that is written out nor a key that
  // was left out.
  EXPECT_EQ(threads_payload(std::get<ev::ThreadsChanged>(std::get<control::Event>(*read).value)), payload);
}

TEST(Gone, ReadsFromAnObjectOrItsArrayInTheEvent) {
  // Left open after `"gone":`; each case supplies the value and the loop adds the closing brace.
  const std::string head = R"({"ev":"threads.changed","project":4,"epoch":1,"cursor":2,"threads":[],"gone":)";
  struct GoneCase {
    std::string_view gone;
    std::string want;  // "threads/comments" read, or the message
  };
  // The array form is positional, threads first and then comments, and needs exactly two lists:
  // `[[1],[3,4]]` gives "1/3,4". In the object form both keys are required, and null does not
  // stand for an empty list.
  const GoneCase cases[] = {
      {R"({"threads":[],"comments":[]})", "/"},
      {R"({"threads":[1,2],"comments":[3]})", "1,2/3"},
      {R"([[1],[3,4]])", "1/3,4"},
      {R"({"threads":[]})", "missing field `comments`"},
      {R"({"threads":[],"comments":null})", "invalid type: null, expected a sequence"},
      {R"({"threads":[-1],"comments":[]})", "invalid value: integer `-1`, expected u64"},
      {R"([[1]])", "invalid length 1, expected struct Gone with 2 elements"},
      {R"([[1],[2],[3]])", "invalid length 3, expected fewer elements in array"},
  };
  // Joins the ids with commas, so 1 and 2 give "1,2" and an empty list gives nothing. Two empty
  // lists therefore show as a lone "/".
  const auto list = [](const std::vector<std::uint64_t>& ids) {
    std::string out;
    for (const auto id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
  };
  for (const auto& c : cases) {
    auto read = from_daemon(head + std::string(c.gone) + "}");
    std::string got;
    // Success and failure end up in the same string, so one comparison serves both kinds of case.
    if (read) {
      const auto& gone = std::get<ev::ThreadsChanged>(std::get<control::Event>(*read).value).gone;
      got = list(gone.threads) + "/" + list(gone.comments);
    } else {
      got = read.error().message;
    }
    EXPECT_EQ(got, c.want) << c.gone;
  }
}

}  // namespace
}  // namespace brelk::app::codec
