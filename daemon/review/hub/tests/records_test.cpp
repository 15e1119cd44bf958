// The wire forms of stored threads and comments, the failure texts and log lines, and the paging
// of thread records into events.
#include <gtest/gtest.h>

#include <cerrno>

#include "daemon/review/hub/events.hpp"
#include "daemon/review/hub/records.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::daemon::threads {
namespace {

using control::ErrorCode;

// Pins down how stored review rows turn into what the window receives, and how failures are
// worded, without opening a store. bare_thread() and bare_comment() give a minimal valid pair that
// a test then alters, so a changed result traces back to the columns it set. The Wire tests
// compare whole JSON texts, which fixes key order as well as values. The Cut tests build records
// of a chosen size with sized() and check how events::cut divides them into pages.
FolderId folder() { return *FolderId::from_str("0123456789abcdef0123456789abcdef"); }

// Sets the columns that the shortest record needs and leaves the optional ones at their defaults.
// "open", "agent" and "you" are words the conversion accepts; an unknown state makes it fail.
store::ThreadRow bare_thread() {
  store::ThreadRow t;
  t.id = 7;
  t.project = 3;
  t.folder = folder();
  t.path = "src/a.cpp";
  t.line = 4;
  t.span = 1;
  t.state = "open";
  t.turn = "agent";
  t.author = "you";
  t.rev = 12;
  return t;
}

// Belongs to the thread with id 7 that bare_thread() makes. Its rev of 11 differs from the
// thread's 12, so mixing up the two would show in the text.
store::CommentRow bare_comment() {
  store::CommentRow c;
  c.id = 9;
  c.thread = 7;
  c.author = "you";
  c.body = "look";
  c.created_at = 100;
  c.rev = 11;
  return c;
}

// Tells two kinds of empty value apart: snippet, unlinked, edited_at and token are sent as null,
// while agent, delivery, title and the other optional keys are absent altogether.
TEST(Wire, AThreadAndCommentWithNoOptionalKey) {
  auto t = thread(bare_thread(), {bare_comment()}, std::nullopt);
  ASSERT_TRUE(t);
  EXPECT_EQ(record::to_text(*t),
            R"({"id":7,"project":3,"folder":"0123456789abcdef0123456789abcdef","path":"src/a.cpp","line":4,)"
            R"("span":1,"snippet":null,"outdated":false,"unlinked":null,"state":"open","turn":"agent",)"
            R"("author":"you","rev":12,"comments":[{"id":9,"author":"you","body":"look","pending":false,)"
            R"("created_at":100,"edited_at":null,"token":null,"rev":11}]})");
}

TEST(Wire, AThreadAndCommentWithEveryOptionalKey) {
  auto row = bare_thread();
  row.snippet = "int a;";
  row.outdated = true;
  row.unlinked = "gone";
  row.agent = 5;
  row.fixed_at = -4;  // sent as 0
  row.title = "group";
  row.merged_into = 2;
  row.gh.origin = "github";
  row.gh.kind = "file";
  // Stored as a number but sent as the text "44".
  row.gh.pull = 44;
  row.gh.original_line = 3;
  row.gh.side = "left";
  row.gh.diff_hunk = "@@";
  row.gh.remote_total = 6;
  // This one stored word is a marker, not an error text: it goes out as read_only true, and the
  // thread gets no sync_error key. The comment's "boom" below is sent as it stands.
  row.gh.sync_error = "read-only-resolved";
  auto c = bare_comment();
  c.pending = true;
  c.edited_at = 101;
  c.token = "t";
  c.published_at = 102;
  c.agent_id = 5;
  c.identity = store::CommentIdentity{"Ann", "i", "m", "h"};
  c.gh.visibility = "github";
  // Author and kind travel together in one "github" object, as login and kind.
  c.gh.remote_author = "octo";
  c.gh.remote_kind = "bot";
  c.gh.verdict = "approved";
  c.gh.url = "u";
  c.gh.sync_error = "boom";
  // The third argument does not come from the row; it is sent as the thread's delivery.
  auto t = thread(row, {c}, std::string("ended"));
  ASSERT_TRUE(t);
  EXPECT_EQ(record::to_text(*t),
            R"({"id":7,"project":3,"folder":"0123456789abcdef0123456789abcdef","path":"src/a.cpp","line":4,)"
            R"("span":1,"snippet":"int a;","outdated":true,"unlinked":"gone","state":"open","turn":"agent",)"
            R"("author":"you","rev":12,"comments":[{"id":9,"author":"you","body":"look","pending":true,)"
            R"("created_at":100,"edited_at":101,"token":"t","rev":11,"published_at":102,"agent_id":5,)"
            R"("identity":{"name":"Ann","icon":"i","model":"m","harness":"h"},"visibility":"github",)"
            R"("github":{"login":"octo","kind":"bot"},"verdict":"approved","url":"u","sync_error":"boom"}],)"
            R"("agent":5,"delivery":"ended","fixed_at":0,"title":"group","merged_into":2,"origin":"github",)"
            R"("kind":"file","pull":"44","original_line":3,"side":"left","diff_hunk":"@@","remote_total":6,)"
            R"("read_only":true})");
}

TEST(Wire, StoredWordsAndLimits) {
  auto row = bare_thread();
  // "left" is sent as a side, but "right" is not and leaves the key out.
  row.gh.side = "right";
  // One more than the largest 32-bit unsigned value, 4294967295. It has to be dropped, since
  // cutting it to 32 bits would send a total of 0.
  row.gh.remote_total = 4294967296LL;
  // Text other than the read-only marker passes through as the error and leaves read_only unset.
  row.gh.sync_error = "a write failed";
  auto t = thread(row, {}, std::nullopt);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->origin.side);
  EXPECT_FALSE(t->origin.remote_total);
  EXPECT_EQ(t->origin.sync_error, "a write failed");
  EXPECT_FALSE(t->origin.read_only);

  // An unknown state fails the whole conversion, so no record with a made-up state reaches the
  // window.
  for (const char* bad : {"held", "closed"}) {
    row.state = bad;
    auto held = thread(row, {}, std::nullopt);
    ASSERT_FALSE(held) << bad;
    EXPECT_EQ(held.error().message, kUnknownValue);
  }
  auto c = bare_comment();
  c.author = "robot";
  // One comment with an unknown author refuses the whole thread. A fresh bare_thread() is needed
  // because `row` still holds the state "closed", which would fail by itself.
  EXPECT_FALSE(thread(bare_thread(), {c}, std::nullopt));
}

TEST(Failures, TokensTextsAndLogLines) {
  EXPECT_TRUE(check_token(std::string(32, 'A')));
  EXPECT_TRUE(check_token("0123456789abcdefABCDEF0123456789"));
  // One character short, one too many, and the right length with a "g" at the end, so both the
  // length and the characters are tested.
  for (std::string bad : {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "g"}) {
    auto r = check_token(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), Failure::of(ErrorCode::error, "a token is 32 hexadecimal characters"));
  }
  using review::rules::TextCheck;
  // The second argument is the noun placed after "the", which lets one function word the failure
  // for different fields.
  EXPECT_EQ(text_failure(TextCheck::empty, "body"), Failure::of(ErrorCode::empty, "the body is empty"));
  EXPECT_EQ(text_failure(TextCheck::over_limit, "text of the lines"),
            Failure::of(ErrorCode::too_long, "the text of the lines is over its limit"));
  EXPECT_EQ(text_failure(TextCheck::control, "body"),
            Failure::of(ErrorCode::not_allowed, "the body holds a control character"));

  // With no ids the gap between the two spaces stays empty, so the double space is part of the
  // expected line.
  EXPECT_EQ(failure_line("thread.clear", {}, ErrorCode::cannot_save), "thread.clear  fails with cannot-save");
  EXPECT_EQ(failure_line("thread.create", create::ids(ProjectId{3}, folder()), ErrorCode::link),
            "thread.create project 3 folder 0123456789abcdef0123456789abcdef fails with link");

  EXPECT_EQ(Failure::from(store::TableWrite::full()), Failure::of(ErrorCode::disk_full, "the disk is full"));
  // Of these two store failures only a full disk has a code of its own; a moved store falls back
  // to the general error.
  EXPECT_EQ(Failure::from(store::TableWrite::moved("/x")).code, ErrorCode::error);
}

TEST(Failures, UnplacedFilesByErrno) {
  using U = create::Unplaced;
  struct Case {
    U why;
    ErrorCode code;
  };
  // Link and Gone are decided by the kind alone. For Read the errno decides: a path that leads
  // nowhere, a loop of links included, is not_found, a refused permission is not_readable, and
  // another errno or none at all is a plain error.
  const std::vector<Case> cases = {
      {{U::Kind::Link, "", std::nullopt}, ErrorCode::link},
      {{U::Kind::Gone, "", std::nullopt}, ErrorCode::gone},
      {{U::Kind::Read, "m", ENOENT}, ErrorCode::not_found},
      {{U::Kind::Read, "m", ENOTDIR}, ErrorCode::not_found},
      {{U::Kind::Read, "m", ELOOP}, ErrorCode::not_found},
      {{U::Kind::Read, "m", EPERM}, ErrorCode::not_readable},
      {{U::Kind::Read, "m", EACCES}, ErrorCode::not_readable},
      {{U::Kind::Read, "m", EIO}, ErrorCode::error},
      {{U::Kind::Read, "m", std::nullopt}, ErrorCode::error},
  };
  for (const auto& c : cases) EXPECT_EQ(create::unplaced(c.why).code, c.code) << c.why.message << c.why.errnum.value_or(0);
  EXPECT_EQ(create::unplaced({U::Kind::Read, "no such file", ENOENT}).message, "no such file");
}

// The path carries the size, and with ids of one digit two records of equal `body` have texts of
// equal length, so page limits can be worked out from a single record.
control::Thread sized(std::uint64_t id, std::size_t body) {
  control::Thread t;
  t.id = id;
  t.folder = folder();
  t.path = std::string(body, 'x');
  return t;
}

TEST(Cut, PagesKeepOrderAndStayWithinTheLimit) {
  EXPECT_TRUE(events::cut({}).empty());
  // The extra 1 leaves room for a separator beside each record. With a limit of 2 * one, five
  // equal records split into pages of 2, 2 and 1.
  const std::uint64_t one = record::to_text(sized(1, 100)).size() + 1;
  // Two records fit in a page, a third does not.
  auto pages = events::cut({sized(1, 100), sized(2, 100), sized(3, 100), sized(4, 100), sized(5, 100)}, 2 * one);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].size(), 2u);
  EXPECT_EQ(pages[2].size(), 1u);
  EXPECT_EQ(pages[2][0].id, 5u);
  // A record larger than the limit travels alone.
  auto big = events::cut({sized(1, 10), sized(2, 1000), sized(3, 10)}, one);
  // The third record is small but cannot join the first one's page, because that would put it
  // ahead of the second.
  ASSERT_EQ(big.size(), 3u);
  EXPECT_EQ(big[1][0].id, 2u);
  // A record that no frame could carry is left out; the others still go.
  auto huge = events::cut({sized(1, 10), sized(2, events::record_limit() + 1), sized(3, 10)});
  ASSERT_EQ(huge.size(), 1u);
  // With the oversized record gone, its neighbours 1 and 3 share one page; the dropped record does
  // not break the page in two.
  ASSERT_EQ(huge[0].size(), 2u);
  EXPECT_EQ(huge[0][1].id, 3u);
}

TEST(Cut, DeletedIdsGoOutAsUnsigned) {
  // The negative id becomes 0 instead of wrapping round to a huge unsigned number, and it keeps
  // its place in the list.
  Deleted d{{-5, 7}, {3}};
  auto g = d.wire();
  EXPECT_EQ(g.threads, (std::vector<std::uint64_t>{0, 7}));
  EXPECT_EQ(g.comments, (std::vector<std::uint64_t>{3}));
}

}  // namespace
}  // namespace brelk::daemon::threads
