// The review rules on every action and thread state, the text checks, secret names, and what
// agents are shown and checked against.
#include "daemon/review/rules.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "daemon/review/agent.hpp"
#include "daemon/review/secrets.hpp"
#include "daemon/review/words.hpp"
#include "protocol/text.hpp"

namespace brelk::review {
namespace {

using namespace rules;

std::string name(Turn t) { return std::string(turn_word(t)); }
std::string name(State s) { return std::string(state_word(s)); }

// An empty list prints as [], which keeps it visible in an expected string.
std::string ids(const std::vector<std::int64_t>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
  return out + "]";
}

// Prints the flags as digits: update(o0,r1,b0,you,open) is outdated off, reanchor on, bump off,
// the turn with you and the state open.
std::string describe(const ThreadUpdate& u) {
  return std::string("update(o") + (u.outdated ? "1" : "0") + ",r" + (u.reanchor ? "1" : "0") +
         ",b" + (u.bump ? "1" : "0") + "," + name(u.turn) + "," + name(u.state) + ")";
}

// A decision in one line, so that a table of expected decisions stays readable.
std::string describe(const Decision& d) {
  if (const auto* r = std::get_if<Refusal>(&d)) {
    return std::string(r->kind() == Refusal::Kind::not_found ? "not-found: " : "not-allowed: ") +
           std::string(r->message());
  }
  if (std::holds_alternative<NothingToDo>(d)) return "nothing";
  // What is neither a refusal nor nothing has to be a Change. If Decision gained another
  // alternative, std::get would throw here until describe handled it.
  const Change& c = std::get<Change>(d);
  std::vector<std::string> parts;
  // The parts are added in a fixed order, whatever the order of the effects, and the expected
  // strings in the tables rely on that order.
  if (c.thread) {
    parts.push_back(std::string("thread(") + name(c.thread->turn) + "," + name(c.thread->author) +
                    "," + name(c.thread->state) + ")");
  }
  if (c.comment) {
    parts.push_back(std::string("comment(") + (c.comment->pending ? "pending," : "published,") +
                    name(c.comment->author) + ")");
  }
  if (c.edit) parts.push_back("edit=" + std::to_string(*c.edit));
  // The list is printed even when it is empty if the thread goes too, so deleting a thread without
  // comments reads "delete=[] delete-thread".
  if (!c.delete_comments.empty() || c.delete_thread)
    parts.push_back("delete=" + ids(c.delete_comments));
  if (c.delete_thread) parts.push_back("delete-thread");
  if (c.update) parts.push_back(describe(*c.update));
  if (!c.publish.empty()) parts.push_back("publish=" + ids(c.publish));
  // Updates of several threads, as a Send makes them, carry the thread id in front:
  // "1:update(...)".
  for (const auto& [id, u] : c.updates) parts.push_back(std::to_string(id) + ":" + describe(u));
  if (!c.reopened.empty()) parts.push_back("reopened=" + ids(c.reopened));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// The values serve as indexes into the state array of snapshot() and into the six expectations of
// each row, so their order must stay the same in all three places.
enum Facts { absent, pending, open, outdated, fixed, resolved };

// The facts of a thread in each condition: reanchor on and the turn with the reviewer, so that
// a kept or a changed value shows. Comment 1 is the user's pending one; the sent threads also
// have the agent's published comment 2.
Snapshot snapshot(Facts f) {
  Snapshot s;
  if (f == absent) return s;
  // Indexed by f. The first entry only fills the place of absent, which has returned above.
  // Outdated is not a state of its own but an open thread with its flag set.
  const State state[] = {State::pending, State::pending, State::open,
                         State::open,    State::fixed,   State::resolved};
  s.thread = ThreadFacts{f == outdated, true, Turn::reviewer, state[f]};
  s.comments = {{1, Author::you, true}};
  // A pending thread has not been sent, so nothing on it can be published yet.
  if (f != pending) s.comments.push_back({2, Author::agent, false});
  return s;
}

// The agent's actions get this same answer on a pending thread, so the agent does not learn that
// an unsent thread exists.
constexpr const char* kNoThread = "not-found: the thread does not exist";

TEST(Decide, EveryActionOnEveryThreadState) {
  // The name appears only in the failure message; it tells the two AgentFixed rows apart.
  struct Row {
    Action action;
    const char* name;
    // absent, pending, open, open and outdated, fixed, resolved
    std::array<std::string, 6> expect;
  };
  // Creating does not look at the existing thread, so all six columns agree. What the user writes
  // starts as pending with the turn at the agent, while what the agent writes is published at once
  // and gives the turn to you.
  const std::string created = "thread(agent,you,pending) comment(pending,you)";
  const std::string agent_created = "thread(you,agent,open) comment(published,agent)";
  const std::string pending_comment = "comment(pending,you)";
  // Comment 2 of the snapshot is what blocks the deletion: once a thread has a published comment,
  // only single pending ones can be removed from it.
  const std::string published = "not-allowed: a thread with a published comment cannot be deleted";
  // A resolved thread is closed to the agent's replies and fixed marks until it is reopened, while
  // the user can still add a pending comment.
  const std::string reply_resolved =
      "not-allowed: the thread is resolved, so the agent cannot reply on it";
  const std::string fixed_resolved =
      "not-allowed: the thread is resolved, so the agent cannot mark it fixed";
  // Ends in a space so that the text of an update can be put straight after it.
  const std::string reply = "comment(published,agent) ";
  // The snapshot starts with reanchor on and the turn at the reviewer, so r0 or another turn shows
  // a change. Resolve turns reanchor off but keeps the outdated flag. Reopen also acts on an open
  // thread if it is outdated: it clears the flag and hands the turn to the agent, while a resolved
  // thread comes back with the turn at you. A reply moves only the turn. AgentFixed with a reply
  // on a fixed thread does just what a plain reply does, and Send finds nothing because the
  // snapshot lists no whole threads.
  const std::vector<Row> rows = {
      {CreateThread{}, "CreateThread", {created, created, created, created, created, created}},
      {Comment{},
       "Comment",
       {kNoThread, pending_comment, pending_comment, pending_comment, pending_comment,
        pending_comment}},
      {EditComment{1},
       "EditComment",
       {kNoThread, "edit=1", "edit=1", "edit=1", "edit=1", "edit=1"}},
      {DeleteComment{1},
       "DeleteComment",
       {kNoThread, "delete=[1] delete-thread", "delete=[1]", "delete=[1]", "delete=[1]",
        "delete=[1]"}},
      {DeleteThread{},
       "DeleteThread",
       {kNoThread, "delete=[1] delete-thread", published, published, published, published}},
      {Resolve{},
       "Resolve",
       {kNoThread, "not-allowed: a pending thread is not sent, so it cannot be resolved",
        "update(o0,r0,b1,reviewer,resolved)", "update(o1,r0,b1,reviewer,resolved)",
        "update(o0,r0,b1,reviewer,resolved)", "nothing"}},
      {Reopen{},
       "Reopen",
       {kNoThread, "not-allowed: a pending thread is not sent, so it cannot be reopened", "nothing",
        "update(o0,r1,b1,agent,open)", "update(o0,r1,b1,agent,open)", "update(o0,r0,b1,you,open)"}},
      {Send{}, "Send", {"nothing", "nothing", "nothing", "nothing", "nothing", "nothing"}},
      {AgentCreate{},
       "AgentCreate",
       {agent_created, agent_created, agent_created, agent_created, agent_created, agent_created}},
      {AgentReply{},
       "AgentReply",
       {kNoThread, kNoThread, reply + "update(o0,r1,b0,you,open)",
        reply + "update(o1,r1,b0,you,open)", reply + "update(o0,r1,b0,you,fixed)", reply_resolved}},
      {AgentFixed{false},
       "AgentFixed",
       {kNoThread, kNoThread, "update(o0,r0,b1,you,fixed)", "update(o0,r0,b1,you,fixed)", "nothing",
        fixed_resolved}},
      {AgentFixed{true},
       "AgentFixed with a reply",
       {kNoThread, kNoThread, reply + "update(o0,r0,b1,you,fixed)",
        reply + "update(o0,r0,b1,you,fixed)", reply + "update(o0,r1,b0,you,fixed)",
        fixed_resolved}},
  };
  const char* facts[] = {"absent", "pending", "open", "outdated", "fixed", "resolved"};
  for (const Row& row : rows) {
    // Runs up to resolved, so that value has to stay the last of the enum. Each check gets a fresh
    // snapshot.
    for (int f = absent; f <= resolved; ++f) {
      EXPECT_EQ(describe(decide(row.action, snapshot(Facts(f)))), row.expect[f])
          << row.name << " on a thread that is " << facts[f];
    }
  }
}

TEST(Decide, CommentsThatAreNotTheUsersPendingOnes) {
  struct Case {
    Action action;
    Snapshot snapshot;
    std::string expect;
  };
  // With comments 1 and 3 both pending, deleting 3 leaves 1 behind and the thread stays. In the
  // table above, comment 1 was the only one on the pending thread, so its deletion took the thread
  // along.
  Snapshot two_pending = snapshot(pending);
  two_pending.comments.push_back({3, Author::you, true});
  Snapshot bare = snapshot(pending);
  bare.comments.clear();
  // Whether the comment is on the thread is settled before whether it may change: 9 does not exist
  // and gives not-found, while 2 exists but is the agent's published one and gives not-allowed.
  const std::vector<Case> cases = {
      {EditComment{9}, snapshot(open), "not-found: the comment is not on the thread"},
      {EditComment{2}, snapshot(open), "not-allowed: only a pending comment of yours can change"},
      {DeleteComment{9}, snapshot(open), "not-found: the comment is not on the thread"},
      {DeleteComment{2}, snapshot(open),
       "not-allowed: only a pending comment of yours can be deleted"},
      {DeleteComment{3}, two_pending, "delete=[3]"},
      {DeleteThread{}, bare, "delete=[] delete-thread"},
      {DeleteThread{}, two_pending, "delete=[1,3] delete-thread"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(decide(c.action, c.snapshot)), c.expect);
}

TEST(Decide, SendPublishesPendingCommentsAndReopensWhatWasDone) {
  Snapshot s;
  // Each thread starts with the turn at you, so the agent's turn in the result is a change made by
  // Send.
  auto thread = [](std::int64_t id, State state, bool outdated, bool reanchor,
                   std::vector<CommentRow> comments) {
    return WholeThread{std::move(comments), id, outdated, reanchor, Turn::you, state};
  };
  // Thread 1 is fixed and thread 3 is outdated, so both are reopened, with reanchor switched on
  // and the outdated flag off. Thread 2 is resolved: it reopens too, but keeps its outdated flag
  // and loses reanchor. Threads 4 and 5 only become open or stay so, with no bump, and are not
  // listed as reopened. Thread 6 has nothing pending and is left out.
  s.threads = {
      thread(1, State::fixed, false, false, {{10, Author::agent, false}, {11, Author::you, true}}),
      thread(2, State::resolved, true, true, {{21, Author::you, true}, {22, Author::you, true}}),
      thread(3, State::open, true, false, {{31, Author::you, true}}),
      thread(4, State::pending, false, false, {{41, Author::you, true}}),
      thread(5, State::open, false, true, {{51, Author::you, true}}),
      thread(6, State::resolved, false, false, {{61, Author::you, false}}),
  };
  EXPECT_EQ(describe(decide(Send{}, s)),
            "publish=[11,21,22,31,41,51] "
            "1:update(o0,r1,b1,agent,open) 2:update(o1,r0,b1,agent,open) "
            "3:update(o0,r1,b1,agent,open) 4:update(o0,r0,b0,agent,open) "
            "5:update(o0,r1,b0,agent,open) reopened=[1,2,3]");

  // A fixed thread is not reopened by Send alone; it takes a pending comment to do that.
  s.threads = {thread(6, State::fixed, false, false, {{61, Author::you, false}})};
  EXPECT_EQ(describe(decide(Send{}, s)), "nothing");
}

TEST(CheckBody, LimitThenEmptyThenControlCharacters) {
  struct Case {
    std::string body;
    TextCheck expect;
  };
  // The order of the checks shows where two of them apply: 8001 spaces are over the limit rather
  // than empty, and a lone "\r" is empty although "a\r" fails as a control character. Tab and line
  // feed are the controls let through. The string with a zero byte needs its length, or it would
  // end before that byte.
  const std::vector<Case> cases = {
      {std::string(8001, ' '), TextCheck::over_limit},
      {std::string(8000, 'a'), TextCheck::ok},
      {"", TextCheck::empty},
      {"\r", TextCheck::empty},
      {" \t\n\v\f\xE3\x80\x80\xC2\xA0\xE2\x80\xA8", TextCheck::empty},  // U+3000, U+00A0, U+2028
      {"\xC2\x85", TextCheck::empty},  // U+0085 is white space before it is a control
      {"a\r", TextCheck::control},
      {"a\x01", TextCheck::control},
      {"a\x7F", TextCheck::control},
      {"a\xC2\x85", TextCheck::control},
      {std::string("a\0", 2), TextCheck::control},
      {"a\tb\nc", TextCheck::ok},
      {"\xE2\x80\x8B", TextCheck::ok},  // U+200B is not white space
      {"\xFF", TextCheck::ok},          // a bad byte reads as U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(check_body(c.body), c.expect) << text::quoted(c.body);
}

TEST(CheckAnchorText, BytesAndLinesAgainstTheSpan) {
  struct Case {
    std::string text;
    std::uint32_t span;
    TextCheck expect;
  };
  std::string twenty, twenty_one;
  // Puts line feeds only between the x's, so there are exactly 20 lines and no empty one at the
  // end.
  for (int i = 0; i < 20; ++i) twenty += (i ? "\nx" : "x");
  twenty_one = twenty + "\nx";
  // A text may have span + 1 lines, but no more than 20 lines and 4096 bytes. Three lines fit span
  // 2 and not span 1, and 21 lines fail even with span 30. The largest span is there because span
  // + 1 would wrap to 0 in 32 bits and refuse everything.
  const std::vector<Case> cases = {
      {std::string(4096, 'a'), 0, TextCheck::ok},
      {std::string(4097, 'a'), 99, TextCheck::over_limit},
      {"a\nb\nc", 1, TextCheck::over_limit},
      {"a\nb\nc", 2, TextCheck::ok},
      {"a\n", 0, TextCheck::over_limit},  // the line feed starts a second, empty line
      {"a\r\n", 1, TextCheck::ok},
      {twenty, 19, TextCheck::ok},
      {twenty_one, 30, TextCheck::over_limit},
      {twenty, 0xFFFFFFFF, TextCheck::ok},
      {"", 0, TextCheck::ok},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_anchor_text(c.text, c.span), c.expect) << text::quoted(c.text) << " " << c.span;
  }
}

TEST(Secrets, NamesPathsAndFolderRoots) {
  struct Case {
    std::string path;
    bool secret;
  };
  // Case does not count, and a secret folder anywhere in the path is enough; empty parts, as in
  // "deploy//.aws/", do no harm. A suffix counts only at the very end, so "config.pem.bak" passes.
  // The example, sample and template forms of .env are exempt, and ".env" must start the name:
  // "my.env" is no match.
  const std::vector<Case> paths = {
      {"ID_RSA", true},         {".Env.Local", true},
      {"server.PEM", true},     {"x/.ssh/config", true},
      {"cert.keystore", true},  {".pem", true},
      {"id_rsa.pub", true},     {"a/b/.GNUPG/trustdb", true},
      {".npmrc", true},         {"vault.kdbx", true},
      {".env", true},           {"deploy//.aws/", true},
      {".env.example", false},  {".env.SAMPLE", false},
      {".env.template", false}, {".envrc", false},
      {"key", false},           {"config.pem.bak", false},
      {"src/main.cpp", false},  {"", false},
      {"ssh/config", false},    {"my.env", false},
  };
  for (const Case& c : paths) EXPECT_EQ(secrets::is_secret(c.path), c.secret) << c.path;

  // is_secret_name does not lower the case itself, so a caller has to do that first or a name like
  // .ENV slips through.
  EXPECT_TRUE(secrets::is_secret_name(".env.local"));
  EXPECT_FALSE(secrets::is_secret_name(".ENV")) << "the name is already lower-case";

  struct Root {
    std::string folder;
    bool secret;
  };
  // Only the last part of a root folder counts, with a trailing slash ignored. So a project inside
  // .ssh can be a root, although is_secret looks at each folder of a path.
  const std::vector<Root> roots = {
      {"/home/dev/.ssh", true},
      {"/home/dev/.SSH/", true},
      {"/srv/keys.p12", true},
      {"/home/dev/.ssh/project", false},
      {"/", false},
      {"", false},
      {"relative/.aws", true},
  };
  for (const Root& r : roots) EXPECT_EQ(secrets::root_is_secret(r.folder), r.secret) << r.folder;
}

TEST(AgentCheck, TheQuotedLineAgainstTheFile) {
  std::string text = "\xEF\xBB\xBF  first\n\nx\n";
  for (int i = 0; i < 8; ++i) text += "dup\n";
  const Lines file(text);  // 12 lines: first, blank, x, dup x 8, the empty last line
  struct Case {
    std::uint32_t line;
    std::string quoted;
    AgentCheck::Result result;
    std::vector<std::uint32_t> found;
  };
  using R = AgentCheck::Result;
  const std::vector<Case> cases = {
      {0, "x", R::no_line, {}},
      {13, "x", R::no_line, {}},
      {2, "anything", R::blank, {}},
      {12, "", R::blank, {}},
      {3, " x\t", R::same, {}},
      {1,
       "\xEF\xBB\xBF"
       "first",
       R::same,
       {}},
      {1, "first  ", R::same, {}},
      {3, "dup", R::differs, {4, 5, 6, 7, 8}},
      {3, "  ", R::differs, {}},
      {3, "nowhere", R::differs, {}},
  };
  for (const Case& c : cases) {
    const AgentCheck check = agent_check(file, c.line, c.quoted);
    EXPECT_EQ(check.result, c.result) << c.line << " " << c.quoted;
    EXPECT_EQ(check.lines, c.found) << c.line << " " << c.quoted;
    // The line count and the line asked for are filled in for every result, also when the line
    // does not exist.
    EXPECT_EQ(check.count, 12u);
    EXPECT_EQ(check.line, c.line);
  }

  // Only a check that came out as same gives an anchor, and it is the one anchor_at makes for that
  // line and span. A differing quote gives none, so a thread cannot be tied to a line the agent
  // misread.
  const auto anchor = agent_check(file, 3, "x").anchor("a.txt", file, 1);
  ASSERT_TRUE(anchor);
  EXPECT_EQ(*anchor, reanchor::anchor_at("a.txt", file, 3, 1));
  EXPECT_FALSE(agent_check(file, 3, "dup").anchor("a.txt", file, 1));
}

TEST(AgentView, HidesPendingCommentsAndCountsTheRest) {
  // Thread 10 has only a pending comment and thread 16 has none, so both drop out. Thread 11
  // stays, but without its pending comment 3.
  const std::vector<WholeThread> threads = {
      {{{1, Author::you, true}}, 10, false, false, Turn::agent, State::pending},
      {{{2, Author::you, false}, {3, Author::you, true}}, 11, true, true, Turn::agent, State::open},
      {{{4, Author::agent, false}}, 12, false, false, Turn::you, State::open},
      {{{5, Author::you, false}}, 13, false, false, Turn::reviewer, State::open},
      {{{6, Author::agent, false}}, 14, false, false, Turn::you, State::fixed},
      {{{7, Author::you, false}}, 15, false, false, Turn::agent, State::resolved},
      {{}, 16, false, false, Turn::agent, State::open},
  };
  const AgentView view = agent_view(threads);
  std::vector<std::int64_t> kept;
  for (const ViewThread& t : view.threads) kept.push_back(t.id);
  EXPECT_EQ(kept, (std::vector<std::int64_t>{11, 12, 13, 14, 15}));
  EXPECT_EQ(view.threads[0].comments, (std::vector<CommentRow>{{2, Author::you, false}}));
  EXPECT_TRUE(view.threads[0].outdated);
  EXPECT_TRUE(view.threads[0].reanchor);
  // Counts comments 1 and 3, so a pending comment is counted even when its whole thread is hidden.
  EXPECT_EQ(view.pending, 2u);
  // The turns are counted for the open threads that are shown: 11, 12 and 13, one each. Threads 14
  // and 15 also have a turn but go only into fixed and resolved, so no thread is counted twice.
  EXPECT_EQ(view.agent_turn, 1u);
  EXPECT_EQ(view.your_turn, 1u);
  EXPECT_EQ(view.reviewer_turn, 1u);
  EXPECT_EQ(view.fixed, 1u);
  EXPECT_EQ(view.resolved, 1u);
}

}  // namespace
}  // namespace brelk::review
