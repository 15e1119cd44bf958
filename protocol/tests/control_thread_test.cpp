/*
 * Checks the records and requests of review threads against exact JSON, in both directions. Two
 * builders supply the data: local_thread() with little set and github_thread(), which extends it
 * until the optional keys appear. Each is written in field order and sorted by key, and the full
 * one is read back and compared as a whole. Further tests feed request bodies to read, which
 * brings in the thread family, and check which are accepted, which values arrive and how the
 * window writes them again.
 */
#include "protocol/control_thread.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/tests/control_util.hpp"

namespace {

using namespace brelk;
using namespace brelk::control;

// Lowercase, because ids are written that way and the expected texts contain it.
FolderId folder_a() { return *FolderId::from_str("0123456789abcdef0123456789abcdef"); }

Result<Request> read(const std::string& body) { return test::read_with(plug_thread, body); }

// Keeps the order of the record's field list.
std::string ordered(const auto& v) { return json::dump(record::to_ordered(v)); }
// Goes through the JSON tree, which sorts the keys, as inside a reply.
std::string sorted(const auto& v) { return json::dump(record::to_value(v)); }

// Leaves the optional fields unset. Both byte tests start from it, so a change here alters the
// expected texts of both.
Thread local_thread() {
  Thread t;
  t.id = 4;
  t.project = ProjectId{3};
  t.folder = folder_a();
  t.path = "src/a.cpp";
  t.line = 12;
  t.span = 0;
  t.state = ThreadState::pending;
  t.turn = Turn::you;
  t.author = Author::you;
  t.rev = 9;
  return t;
}

// Sets the optional fields on top of the local thread so that their keys get written. The
// combination is meant to cover the keys, not to show a likely thread: it has a report merged into
// it and is itself merged into thread 2.
Thread github_thread() {
  Thread t = local_thread();
  t.snippet = "int x;";
  t.outdated = true;
  t.unlinked = "lost";
  t.state = ThreadState::fixed;
  t.turn = Turn::reviewer;
  t.author = Author::reviewer;
  Comment c;
  c.id = 20;
  c.author = Author::agent;
  c.body = "done";
  c.pending = false;
  c.created_at = 100;
  c.edited_at = 101;
  c.token = "tok";
  c.rev = 7;
  c.published_at = 102;
  // Negative on purpose: agent ids are signed, unlike thread and comment ids.
  c.agent_id = -5;
  c.identity = CommentIdentity{"Ada", "robot", "m1", "claude"};
  // The members of origin are written flat among the comment's own keys, not as a nested object.
  // Their names must therefore not collide with a key of the comment.
  c.origin.visibility = Visibility::github;
  c.origin.github = GithubAuthor{"octo", ActorKind::bot};
  c.origin.verdict = "approved";
  c.origin.url = "https://example.invalid/c/20";
  c.origin.sync_error = "rate";
  c.origin.sending = true;
  // Stores a copy, so anything set on c after this point would not reach the thread.
  t.comments.push_back(c);
  t.agent = 8;
  t.delivery = "sent";
  t.fixed_at = 200;
  t.title = "T";
  t.merged_into = 2;
  // "outdated" and "unlinked" are not set here and still appear in the expected text, as false and
  // null.
  MergedReport m;
  m.id = 5;
  m.folder = folder_a();
  m.path = "b";
  m.line = 1;
  m.span = 2;
  m.author = Author::you;
  m.body = "same";
  m.created_at = 50;
  t.merged.push_back(m);
  t.origin.origin = "github";
  t.origin.kind = ThreadKind::file;
  t.origin.pull = "17";
  t.origin.original_line = 11;
  t.origin.side = "left";
  t.origin.diff_hunk = "@@";
  t.origin.remote_total = 3;
  // This state is written as "read_only":true and leaves "sync_error" out; the word itself does
  // not reach the wire.
  t.origin.set_sync_state(std::string("read-only-resolved"));
  t.origin.writing = true;
  return t;
}

// The same thread in both key orders. "snippet" and "unlinked" appear as null although unset,
// while other unset fields such as "agent", "title" and "origin" have no key at all.
TEST(ControlThread, LocalThreadBytes) {
  const auto t = local_thread();
  EXPECT_EQ(ordered(t),
            R"({"id":4,"project":3,"folder":"0123456789abcdef0123456789abcdef","path":"src/a.cpp",)"
            R"("line":12,"span":0,"snippet":null,"outdated":false,"unlinked":null,"state":"pending",)"
            R"("turn":"you","author":"you","rev":9,"comments":[]})");
  EXPECT_EQ(sorted(t),
            R"({"author":"you","comments":[],"folder":"0123456789abcdef0123456789abcdef","id":4,)"
            R"("line":12,"outdated":false,"path":"src/a.cpp","project":3,"rev":9,"snippet":null,)"
            R"("span":0,"state":"pending","turn":"you","unlinked":null})");
}

// Writes the full thread, compares the bytes, then reads both forms back. The comment is spelled
// out separately since its text sits in the middle of the thread's.
TEST(ControlThread, FullThreadBytesAndRoundTrip) {
  const auto t = github_thread();
  const std::string comment =
      R"({"id":20,"author":"agent","body":"done","pending":false,"created_at":100,"edited_at":101,)"
      R"("token":"tok","rev":7,"published_at":102,"agent_id":-5,)"
      R"("identity":{"name":"Ada","icon":"robot","model":"m1","harness":"claude"},)"
      R"("visibility":"github","github":{"login":"octo","kind":"bot"},"verdict":"approved",)"
      R"("url":"https://example.invalid/c/20","sync_error":"rate","sending":true})";
  EXPECT_EQ(ordered(t),
            R"({"id":4,"project":3,"folder":"0123456789abcdef0123456789abcdef","path":"src/a.cpp",)"
            R"("line":12,"span":0,"snippet":"int x;","outdated":true,"unlinked":"lost","state":"fixed",)"
            R"("turn":"reviewer","author":"reviewer","rev":9,"comments":[)" +
                comment +
                R"(],"agent":8,"delivery":"sent","fixed_at":200,"title":"T","merged_into":2,)"
                R"("merged":[{"id":5,"folder":"0123456789abcdef0123456789abcdef","path":"b","line":1,)"
                R"("span":2,"outdated":false,"unlinked":null,"author":"you","body":"same","created_at":50}],)"
                R"("origin":"github","kind":"file","pull":"17","original_line":11,"side":"left",)"
                R"("diff_hunk":"@@","remote_total":3,"read_only":true,"writing":true})");
  // The reply form sorts the flat keys in with the others.
  const auto value = record::to_value(t);
  // "agent" comes before "author", so it leads once sorted, though in field order it follows the
  // comments.
  EXPECT_EQ(value.begin().key(), "agent");
  EXPECT_FALSE(value.contains("sync_error"));  // a read-only state is not an error
  EXPECT_EQ(value["comments"][0].begin().key(), "agent_id");

  // Equality of the whole thread covers the flat origin keys too: they must find their way back
  // into the nested members. Reading from the sorted and the ordered form shows that key order
  // plays no part.
  const auto back = record::from_value<Thread>(value);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, t);
  const auto back_text = record::from_text<Thread>(ordered(t));
  ASSERT_TRUE(back_text.has_value()) << back_text.error().message;
  EXPECT_EQ(*back_text, t);
}

// One object takes three states in a row, which shows that each call replaces the previous state
// entirely. After "read-only", the text "HTTP 502" has to clear the flag as well as store the
// error, and nullopt clears both.
TEST(ControlThread, SyncState) {
  ThreadOrigin o;
  o.set_sync_state(std::string("read-only"));
  EXPECT_TRUE(o.read_only);
  EXPECT_FALSE(o.sync_error);
  o.set_sync_state(std::string("HTTP 502"));
  EXPECT_FALSE(o.read_only);
  EXPECT_EQ(o.sync_error, "HTTP 502");
  o.set_sync_state(std::nullopt);
  EXPECT_FALSE(o.read_only);
  EXPECT_FALSE(o.sync_error);
}

// Shows, record by record, which empty values keep their key.
TEST(ControlThread, SmallRecords) {
  // The author is not set and comes out as "you". "edited_at" and "token" are written as null,
  // while the GitHub keys are left out.
  Comment c;
  c.id = 1;
  c.body = "hi";
  c.pending = true;
  c.created_at = 5;
  c.rev = 2;
  EXPECT_EQ(ordered(c),
            R"({"id":1,"author":"you","body":"hi","pending":true,"created_at":5,"edited_at":null,)"
            R"("token":null,"rev":2})");
  EXPECT_EQ(ordered(CommentIdentity{"Ada", {}, {}, {}}), R"({"name":"Ada"})");
  // A "github" count of zero is left out, and 2 in the next line is written. Cleared below
  // differs: its zero is the answer itself and stays.
  EXPECT_EQ(ordered(Sent{3, 0}), R"({"sent":3})");
  EXPECT_EQ(sorted(Sent{3, 2}), R"({"github":2,"sent":3})");
  EXPECT_EQ(ordered(Gone{{1, 2}, {}}), R"({"threads":[1,2],"comments":[]})");
  EXPECT_EQ(ordered(Resolved{4}), R"({"resolved":4})");
  EXPECT_EQ(ordered(Cleared{0}), R"({"cleared":0})");
  ThreadList list{1, 2, {}, std::nullopt};
  // "next" stays as null when there is no further page, so a peer finds the key in either case.
  EXPECT_EQ(ordered(list), R"({"epoch":1,"cursor":2,"threads":[],"next":null})");
  list.next = 40;
  EXPECT_EQ(sorted(list), R"({"cursor":2,"epoch":1,"next":40,"threads":[]})");
  EXPECT_EQ(ordered(CommonReplies{{{"thanks", 4}}}), R"({"replies":[{"text":"thanks","uses":4}]})");
}

TEST(ControlThread, Readers) {
  // Holds the required keys except "comments", without braces, so that each row can add its own
  // ending. "snippet" and "unlinked" are missing on purpose: they are written as null but need not
  // be there to read.
  const std::string thread_keys =
      R"("id":4,"project":3,"folder":"0123456789abcdef0123456789abcdef","path":"p","line":1,)"
      R"("span":0,"outdated":false,"state":"open","turn":"agent","author":"you","rev":1)";
  const struct {
    std::string text;
    std::string failure;
  } threads[] = {
      {"{" + thread_keys + R"(,"comments":[],"note":1})", ""},
      {"{" + thread_keys + R"(,"comments":[],"merged_into":null,"read_only":true})", ""},
      {"{" + thread_keys + "}", "missing field `comments`"},
      {"{" + thread_keys + R"(,"comments":[{"id":1,"author":"you","body":"b","pending":false,"rev":1}]})",
       "missing field `created_at`"},
      {R"({"id":4})", "missing field `project`"},
      {"{" + thread_keys + R"(,"comments":[],"kind":"lines"})", "unknown variant `lines`"},
  };
  // The failures are substrings of the message. A bad comment makes the whole thread fail, and
  // {"id":4} names "project", the first missing field in field order.
  for (const auto& c : threads) {
    const auto r = record::from_text<Thread>(c.text);
    if (c.failure.empty()) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_NE(r.error().message.find(c.failure), std::string::npos) << r.error().message;
    }
  }
  // Capital O: the lowercase word is valid, as thread_keys shows, so this tests that case matters.
  // The message has to name the words that would have been accepted.
  const auto open = record::from_value<ThreadState>(json::Value("Open"));
  ASSERT_FALSE(open.has_value());
  EXPECT_NE(open.error().message.find("unknown variant `Open`, expected one of `pending`"),
            std::string::npos)
      << open.error().message;
  // A merged report without "outdated" reads it as false; without "author" it does not read.
  const auto m = record::from_text<MergedReport>(
      R"({"id":5,"folder":"0123456789abcdef0123456789abcdef","path":"b","line":1,"span":0,)"
      R"("author":"you","body":"x","created_at":1})");
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_FALSE(m->outdated);
  EXPECT_FALSE(record::from_text<MergedReport>(
                   R"({"id":5,"folder":"0123456789abcdef0123456789abcdef","path":"b","line":1,)"
                   R"("span":0,"body":"x","created_at":1})")
                   .has_value());
}

TEST(ControlThread, RequestBodies) {
  // Left open, without "token" and the closing brace, so each row decides how it ends. The
  // uppercase digits in the folder id are accepted.
  const std::string create =
      R"({"id":1,"req":"thread.create","project":3,"folder":"0123456789ABCDEF0123456789abcdef",)"
      R"("path":"a","line":0,"span":10000,"text":"t","body":"b")";
  // An empty failure means that the body must read, as in the table of Readers above. The numeric
  // rows sit at the edges: 18446744073709551615 is the largest unsigned 64-bit thread id,
  // 9223372036854775808 is one past the largest signed agent id, and 4294967296 is one past 32
  // unsigned bits. That last row repeats "line", and the later value is the one that counts.
  const struct {
    std::string body;
    std::string failure;
  } cases[] = {
      {R"({"id":1,"req":"thread.list","project":3})", ""},
      {R"({"id":1,"req":"thread.list","project":3,"after":null,"note":"x"})", ""},
      {R"({"id":1,"req":"thread.list"})", "missing field `project`"},
      {R"({"id":1,"req":"thread.list","project":3,"after":-1})", "invalid value"},
      {R"({"id":1,"req":"thread.send","project":3,"agent":-2,"thread":18446744073709551615})", ""},
      {R"({"id":1,"req":"thread.send","project":3,"thread":1.5})", "invalid type"},
      {R"({"id":1,"req":"thread.resolve_all","project":3,"scope":"all"})", ""},
      {R"({"id":1,"req":"thread.resolve_all","project":3})", "missing field `scope`"},
      {R"({"id":1,"req":"thread.resolve_all","project":3,"scope":"open"})",
       "unknown variant `open`, expected `fixed` or `all`"},
      {R"({"id":1,"req":"thread.clear","project":-4})", ""},
      {R"({"id":1,"req":"thread.clear","project":"3"})", "invalid type"},
      // line 0 and span 10000 read: the service refuses them.
      {create + R"(,"token":"x"})", ""},
      {create + "}", "missing field `token`"},
      {create + R"(,"token":"x","line":4294967296})", "invalid value"},
      {R"({"id":1,"req":"thread.create","project":3,"folder":"xyz","path":"a","line":1,"span":0,)"
       R"("text":"t","body":"b","token":"x"})",
       "not a folder id"},
      {R"({"id":1,"req":"thread.resolve","project":3,"thread":2})", ""},
      {R"({"id":1,"req":"thread.reopen","project":3})", "missing field `thread`"},
      {R"({"id":1,"req":"thread.ungroup","project":3,"thread":"2"})", "invalid type"},
      {R"({"id":1,"req":"thread.delete","project":3,"thread":2})", ""},
      {R"({"id":1,"req":"thread.common_replies","note":[1]})", ""},
      {R"({"id":1,"req":"thread.assign","project":3,"thread":2})", ""},
      {R"({"id":1,"req":"thread.assign","project":3,"thread":2,"agent":9223372036854775808})",
       "invalid value"},
      {R"({"id":1,"req":"comment.create","project":3,"thread":2,"body":"b","token":"t"})", ""},
      {R"({"id":1,"req":"comment.create","project":3,"thread":2,"body":"b","token":"t","visibility":"GitHub"})",
       "unknown variant `GitHub`, expected `local` or `github`"},
      {R"({"id":1,"req":"comment.create","project":3,"thread":2,"token":"t"})", "missing field `body`"},
      {R"({"id":1,"req":"comment.edit","project":3,"comment":2,"body":"b"})", ""},
      {R"({"id":1,"req":"comment.edit","project":3,"comment":2,"body":7})", "invalid type"},
      {R"({"id":1,"req":"comment.delete","project":3,"comment":2})", ""},
      {R"({"id":1,"req":"comment.delete","project":3})", "missing field `comment`"},
  };
  test::expect_bodies(read, cases);
  // Whatever the reader says, the peer is answered without a code.
  const auto reply = undecodable_reply(*json::parse(R"({"id":1,"req":"thread.list"})"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->to_text(), R"({"err":"the daemon does not know this request","re":1})");
}

TEST(ControlThread, RequestValues) {
  const auto create = read(
      R"({"id":1,"req":"comment.create","project":3,"thread":2,"body":"b","token":"t","visibility":null})");
  const auto* c = create->req.get<req::CommentCreate>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->visibility, std::nullopt);  // the service takes none as local
  // null was read as no value, and no value is written by leaving the key out, so the text is
  // shorter than the one that was read.
  EXPECT_EQ(request_text(1, Name::CommentCreate, *c),
            R"({"id":1,"req":"comment.create","project":3,"thread":2,"body":"b","token":"t"})");
  // Changes a copy, since c points into the request that was read. With a value set, the key
  // appears after the others.
  auto github = *c;
  github.visibility = Visibility::github;
  EXPECT_EQ(request_text(1, Name::CommentCreate, github),
            R"({"id":1,"req":"comment.create","project":3,"thread":2,"body":"b","token":"t","visibility":"github"})");

  const auto edit = read(R"({"id":1,"req":"comment.edit","project":3,"comment":2,"body":"b"})");
  EXPECT_FALSE(edit->req.get<req::CommentEdit>()->visibility.has_value());

  const auto send = read(R"({"id":1,"req":"thread.send","project":3,"thread":5,"thread":6})");
  const auto* s = send->req.get<req::ThreadSend>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->thread, 6u);  // a repeated key keeps its last value
  // Without an agent the key is left out when the request is written again, not sent as null.
  EXPECT_FALSE(s->agent.has_value());
  EXPECT_EQ(request_text(1, Name::ThreadSend, *s),
            R"({"id":1,"req":"thread.send","project":3,"thread":6})");

  const auto resolve = read(R"({"id":1,"req":"thread.resolve","project":3,"thread":2})");
  EXPECT_EQ(resolve->req.name, Name::ThreadResolve);
  // The body type is OnThread rather than one named after the request, so the type does not say
  // what was asked; code that handles it has to look at req.name, checked just above.
  EXPECT_EQ(resolve->req.get<req::OnThread>()->thread, 2u);

  const auto tc = read(
      R"({"id":1,"req":"thread.create","project":3,"folder":"0123456789ABCDEF0123456789abcdef",)"
      R"("path":"a","line":2,"span":9999,"text":"t","body":"b","token":"k"})");
  const auto* t = tc->req.get<req::ThreadCreate>();
  ASSERT_NE(t, nullptr);
  // The value arrives unchanged as a number of lines or any other count would; the reader applies
  // no limit of its own here, just as 10000 reads in the table above.
  EXPECT_EQ(t->span, 9999u);
  // The folder id was sent with uppercase digits and is written in lowercase. An id is thus
  // compared and stored by value, and the text of a request may change when it is read and written
  // again.
  EXPECT_EQ(request_text(1, Name::ThreadCreate, *t),
            R"({"id":1,"req":"thread.create","project":3,"folder":"0123456789abcdef0123456789abcdef",)"
            R"("path":"a","line":2,"span":9999,"text":"t","body":"b","token":"k"})");
}

}  // namespace
