// GitHub threads: their place in the file from GitHub's line fields and hunk, and the merge
// plans of a thread read against the stored rows.
#include "daemon/review/github.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace brelk::review::github {
namespace {

// Stands for an absent line field, so the tables below can show which of GitHub's line fields were
// left out.
const std::optional<std::uint32_t> none;

// A hunk as GitHub gives it: a header, context, removed and added lines, and a note.
const std::string kHunk =
    "@@ -10,5 +10,6 @@ int main()\n"
    " context one\n"
    "-removed\n"
    "+  added one\n"
    "+added two\n"
    " context two\n"
    "\\ No newline at end of file\n";

TEST(Place, LineAndSpanFromGitHubsLineFields) {
  struct Case {
    std::optional<std::uint32_t> line, original_line, start_line, original_start_line;
    std::uint32_t expect_line, expect_span;
  };
  const std::vector<Case> cases = {
      {14, none, 10, none, 10, 4},
      {14, none, 20, none, 14, 0},  // a start after the end is no range
      {14, none, 14, none, 14, 0},
      {14, none, none, 10, 14, 0},  // with a line the original start is not used
      {none, 30, 20, 25, 25, 5},    // without a line both come from the original side
      {none, 30, none, none, 30, 0},
      {none, none, none, none, 1, 0},
      {12500, none, 500, none, 2501, 9999},
      {0, none, none, none, 1, 0},  // a line 0 is taken as line 1
      {5, none, 0, none, 1, 4},
  };
  for (const Case& c : cases) {
    // No hunk is given here, so the expected snippet is absent and the anchor is the hash of an
    // empty text, whatever the line numbers are.
    PlaceInput in{c.line,      c.original_line, c.start_line, c.original_start_line,
                  "src/a.cpp", std::nullopt,    false,        false};
    const Place p = place(in);
    EXPECT_EQ(p.line, c.expect_line) << c.line.value_or(0) << "/" << c.start_line.value_or(0);
    EXPECT_EQ(p.span, c.expect_span) << c.line.value_or(0) << "/" << c.start_line.value_or(0);
    // The original line is handed through as it came, absent or not, also when the place itself
    // was worked out from it.
    EXPECT_EQ(p.original_line, c.original_line);
    EXPECT_FALSE(p.snippet);
    EXPECT_EQ(p.anchor, line::hash(""));
  }
}

// The snippet is the last span + 1 lines of the hunk's new side, which are the context and added
// lines without their marker column. In kHunk those are four lines, so span 1 picks "added two"
// and "context two". The header, the removed line and the backslash note do not count. The anchor
// hashes the first line of the snippet after trimming, while the snippet itself keeps its
// indentation.
TEST(Place, SnippetOfTheLastNewSideLinesOfTheHunk) {
  struct Case {
    const char* what;
    std::string hunk;
    std::uint32_t span;
    std::optional<std::string> snippet;
    std::string anchor_line;
  };
  // A carriage return goes only when a line feed follows it, so "b\r" at the very end of a hunk
  // keeps its own. A hunk line without even a marker counts as an empty context line. A hunk with
  // no new-side line gives no snippet, and its anchor falls back to the hash of an empty text.
  const std::vector<Case> cases = {
      {"one line", kHunk, 0, "context two", "context two"},
      {"two lines", kHunk, 1, "added two\ncontext two", "added two"},
      {"the anchor is the trimmed first line", kHunk, 2, "  added one\nadded two\ncontext two",
       "added one"},
      {"more lines asked than there are", kHunk, 50,
       "context one\n  added one\nadded two\ncontext two", "context one"},
      {"a removed last line is not shown", "@@ -1,3 +1,2 @@\n keep\n+new\n-old\n", 1, "keep\nnew",
       "keep"},
      {"carriage returns before line feeds go", "@@ -1 +1 @@\r\n+a \r\n b\r", 1, "a \nb\r", "a"},
      {"an empty line stays an empty line", "@@ -1,3 +1,3 @@\n a\n\n b\n", 2, "a\n\nb", "a"},
      {"only a header", "@@ -1 +0,0 @@\n-gone\n", 0, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const Place p =
        place({20, 18, 20 - std::min(c.span, 19u), none, "src/a.cpp", c.hunk, false, false});
    EXPECT_EQ(p.snippet, c.snippet) << c.what;
    EXPECT_EQ(p.anchor, line::hash(c.anchor_line)) << c.what;
    EXPECT_EQ(p.diff_hunk, c.hunk) << c.what;
    EXPECT_EQ(p.original_line, 18u);
    EXPECT_FALSE(p.left);
    EXPECT_FALSE(p.file);
  }
}

TEST(Place, LeftSideSecretFilesAndFileComments) {
  const Place left = place({none, 12, none, none, "src/a.cpp", kHunk, true, false});
  EXPECT_FALSE(left.snippet);
  EXPECT_EQ(left.anchor, line::hash(""));
  EXPECT_EQ(left.diff_hunk, kHunk);
  EXPECT_TRUE(left.left);
  EXPECT_EQ(left.line, 12u);

  // For a path with a secret name neither the snippet nor the hunk is kept, because both would
  // carry the file's text into the stored place. The anchor then says nothing about the content
  // either.
  const Place secret = place({3, none, none, none, "infra/.aws/credentials", kHunk, false, false});
  EXPECT_FALSE(secret.snippet);
  EXPECT_FALSE(secret.diff_hunk);
  EXPECT_EQ(secret.anchor, line::hash(""));

  const Place file = place({40, 41, 30, none, "README.md", kHunk, true, true});
  EXPECT_EQ(file, (Place{std::nullopt, kHunk, std::nullopt, line::hash(""), 1, 0, false, true}));
  // The rule for secret names also holds for file comments, and an empty hunk is kept as no hunk
  // at all.
  EXPECT_FALSE(place({40, 41, 30, none, "id_rsa", kHunk, false, true}).diff_hunk);
  EXPECT_FALSE(place({40, none, none, none, "a.cpp", std::string(), false, false}).diff_hunk);
}

// Makes a comment as read from GitHub, without an edit time; a test that needs one sets edited
// afterwards. The default time of 100 matters only where a draft is matched by its time.
Remote remote(std::string id, std::string login, std::string body, std::int64_t created = 100,
              Kind kind = Kind::person) {
  return Remote{std::nullopt, std::move(id), std::move(login), std::move(body), created, kind};
}

// Makes a stored row of a comment that belongs on GitHub. The login is set only together with a
// remote id, so a row without an id has no remote author either, as with a draft that was never
// confirmed.
Have stored(std::int64_t id, std::optional<std::string> remote_id, std::string body,
            Author author = Author::reviewer, std::optional<std::string> login = "rev") {
  Have h;
  h.comment_id = id;
  if (remote_id) {
    h.remote_id = std::move(remote_id);
    h.remote_author = std::move(login);
  }
  h.body = std::move(body);
  h.github = true;
  h.author = author;
  return h;
}

// A draft of the user's that the daemon tried to post at `tried`.
Have draft(std::int64_t id, std::string body, std::int64_t tried) {
  Have h = stored(id, std::nullopt, std::move(body), Author::you);
  h.pending = true;
  h.tried_at = tried;
  return h;
}

// The viewer's login, then whether the read was complete, then whether the thread is a
// conversation rather than a review thread. The capital in the login is on purpose: the tests
// write it as dev, DEV and dEV to show that case does not count.
const Ctx kComplete{"Dev", true, false};

TEST(Merge, RefreshesStoredCopiesThatDiffer) {
  // C2's body, C3's author (the login is the viewer's now), C4's login and C5's edit differ.
  const HaveThread have{{stored(1, "C1", "same"), stored(2, "C2", "old body"),
                         stored(3, "C3", "mine", Author::reviewer, "dEV"), stored(4, "C4", "x"),
                         stored(5, "C5", "y")},
                        false,
                        Turn::you,
                        State::open};
  RemoteThread thread{
      {remote("C1", "rev", "same"), remote("C2", "rev", "new body"), remote("C3", "dEV", "mine"),
       remote("C4", "other", "x"), remote("C5", "rev", "y")},
      5,
      false,
      false};
  // Everything else in C5 equals its row, so the edit time alone must be enough to cause a
  // refresh.
  thread.comments[4].edited = 170;
  const Merged m = merge(have, thread, kComplete);
  // Each pair is the id of the stored comment and the index of its copy in the thread read from
  // GitHub. C1 is equal on both sides and gets no pair.
  EXPECT_EQ(m.refresh,
            (std::vector<std::pair<std::int64_t, std::size_t>>{{2, 1}, {3, 2}, {4, 3}, {5, 4}}));
  EXPECT_TRUE(m.insert.empty());
  EXPECT_TRUE(m.publish.empty());
  EXPECT_TRUE(m.deletes.empty());
  // Compares the whole plan, so a refresh must not move the state, the turn or the outdated flag:
  // comments already stored are not new, even when their text changed.
  EXPECT_EQ(m, (Merged{{}, m.refresh, {}, {}, std::nullopt, std::nullopt, std::nullopt}));
}

// A draft and a comment on GitHub are taken as the same when the viewer wrote it, the bodies are
// equal and it was created no earlier than 60 s before the attempt. With an attempt at 1000, a
// creation at 940 matches and 939 does not. A late creation is no obstacle.
TEST(Merge, PublishesADraftThatGitHubNowShows) {
  struct Case {
    const char* what;
    Remote shown;
    bool published;
  };
  const std::vector<Case> cases = {
      {"created 60 s before the attempt", remote("N1", "dev", "LGTM", 940), true},
      {"created 61 s before the attempt", remote("N1", "dev", "LGTM", 939), false},
      {"created long after the attempt", remote("N1", "DEV", "LGTM", 90000), true},
      {"written by someone else", remote("N1", "rev", "LGTM", 1000), false},
      {"another body", remote("N1", "dev", "LGTM!", 1000), false},
  };
  for (const Case& c : cases) {
    const HaveThread have{{draft(7, "LGTM", 1000)}, false, Turn::reviewer, State::open};
    const Merged m = merge(have, RemoteThread{{c.shown}, 1, false, false}, kComplete);
    // A shown comment ends up either in publish, tied to its draft, or in insert as a new row. In
    // both lists it would be stored twice.
    if (c.published) {
      EXPECT_EQ(m.publish, (std::vector<std::pair<std::int64_t, std::size_t>>{{7, 0}})) << c.what;
      EXPECT_TRUE(m.insert.empty()) << c.what;
    } else {
      EXPECT_TRUE(m.publish.empty()) << c.what;
      EXPECT_EQ(m.insert, (std::vector<std::size_t>{0})) << c.what;
    }
  }

  // Each draft is taken once: the second copy on GitHub is a comment of its own.
  Have local = draft(9, "LGTM", 1000);
  // Rows 9 and 10 have the right body but must not match: one is not meant for GitHub and the
  // other was never tried. They come first in the list, so taking either of them would change the
  // pairs expected below.
  local.github = false;
  Have untried = draft(10, "LGTM", 0);
  untried.tried_at.reset();
  const HaveThread have{{local, untried, draft(7, "LGTM", 1000), draft(8, "LGTM", 1000)},
                        false,
                        Turn::reviewer,
                        State::open};
  const RemoteThread thread{{remote("N1", "dev", "LGTM", 1000), remote("N2", "dev", "LGTM", 1001),
                             remote("N3", "dev", "LGTM", 1002)},
                            3,
                            false,
                            false};
  const Merged m = merge(have, thread, kComplete);
  // The drafts are used up in order, 7 by N1 and 8 by N2, which leaves N3 without a draft, so it
  // is inserted.
  EXPECT_EQ(m.publish, (std::vector<std::pair<std::int64_t, std::size_t>>{{7, 0}, {8, 1}}));
  EXPECT_EQ(m.insert, (std::vector<std::size_t>{2}));
  EXPECT_TRUE(m.deletes.empty()) << "pending and local comments are never deleted";
}

// A stored comment that is missing from the read is deleted only when the read surely saw the
// whole thread. Otherwise it may just not have been read, and deleting it would lose a comment
// that still exists.
TEST(Merge, DeletesOnlyAfterACompleteRead) {
  const HaveThread have{
      {stored(1, "C1", "kept"), stored(2, "C2", "gone on GitHub"), draft(3, "draft", 10)},
      false,
      Turn::you,
      State::open};
  // This row has a remote id that the read lacks, just like C2, and is spared only because it is
  // not marked as a GitHub comment.
  Have local = stored(4, "C4", "local copy");
  local.github = false;
  HaveThread with_local = have;
  with_local.comments.push_back(local);
  const RemoteThread thread{{remote("C1", "rev", "kept")}, 1, false, false};

  EXPECT_EQ(merge(with_local, thread, kComplete).deletes, (std::vector<std::int64_t>{2}));
  // Either sign of a partial read is enough to hold back the deletes: the flag in the context, or
  // a total above the number of comments at hand.
  EXPECT_TRUE(merge(have, thread, Ctx{"Dev", false, false}).deletes.empty());
  RemoteThread partial = thread;
  partial.total = 2;  // GitHub reports more comments than were read
  EXPECT_TRUE(merge(have, partial, kComplete).deletes.empty());
}

struct StateCase {
  const char* what;
  State state;
  Turn turn;
  bool resolved;                    // GitHub says resolved
  std::vector<std::string> logins;  // the new comments' authors ("bot:" marks a bot)
  // An absent expectation means that the plan leaves the stored value as it is.
  std::optional<State> expect_state;
  std::optional<Turn> expect_turn;
};

// The ids R0, R1 and so on match no stored row, so merge sees each comment as new. The total
// equals their number, so the thread counts as fully read.
RemoteThread with_new_comments(const std::vector<std::string>& logins, bool resolved) {
  RemoteThread t;
  for (std::size_t i = 0; i < logins.size(); ++i) {
    const bool bot = logins[i].starts_with("bot:");
    t.comments.push_back(remote("R" + std::to_string(i), bot ? logins[i].substr(4) : logins[i],
                                "text", 100, bot ? Kind::bot : Kind::person));
  }
  t.total = t.comments.size();
  t.resolved = resolved;
  return t;
}

// GitHub's resolved flag wins over the stored state, and a thread resolved on both sides keeps its
// turn even when someone writes on it. Elsewhere the last new comment sets the turn: reviewer
// after the viewer, you after anybody else. Only somebody else's comment opens a fixed thread
// again. A thread reopened without new comments goes to you.
TEST(Merge, ReviewThreadStateAndTurn) {
  const std::vector<StateCase> cases = {
      {"GitHub resolved it", State::open, Turn::you, true, {"rev"}, State::resolved, std::nullopt},
      {"GitHub reopened it", State::resolved, Turn::reviewer, false, {}, State::open, Turn::you},
      {"reopened, then the viewer answered",
       State::resolved,
       Turn::you,
       false,
       {"dev"},
       State::open,
       Turn::reviewer},
      {"resolved on both sides",
       State::resolved,
       Turn::agent,
       true,
       {"rev"},
       std::nullopt,
       std::nullopt},
      {"someone else wrote on a fixed thread",
       State::fixed,
       Turn::reviewer,
       false,
       {"rev"},
       State::open,
       Turn::you},
      {"a bot counts as someone else",
       State::fixed,
       Turn::reviewer,
       false,
       {"bot:ci"},
       State::open,
       Turn::you},
      {"the viewer wrote on a fixed thread",
       State::fixed,
       Turn::you,
       false,
       {"Dev"},
       std::nullopt,
       Turn::reviewer},
      {"the last new comment sets the turn",
       State::open,
       Turn::agent,
       false,
       {"dev", "rev", "dev"},
       std::nullopt,
       Turn::reviewer},
      {"nothing new", State::open, Turn::agent, false, {}, std::nullopt, std::nullopt},
  };
  for (const StateCase& c : cases) {
    const HaveThread have{{}, false, c.turn, c.state};
    const Merged m = merge(have, with_new_comments(c.logins, c.resolved), kComplete);
    EXPECT_EQ(m.state, c.expect_state) << c.what;
    EXPECT_EQ(m.turn, c.expect_turn) << c.what;
  }

  // The flag is part of the plan only when it differs from the stored one, and it moves both ways:
  // on, unchanged, and off again when GitHub no longer reports it.
  RemoteThread outdated = with_new_comments({}, false);
  outdated.outdated = true;
  EXPECT_EQ(merge(HaveThread{{}, false, Turn::you, State::open}, outdated, kComplete).outdated,
            true);
  EXPECT_EQ(merge(HaveThread{{}, true, Turn::you, State::open}, outdated, kComplete).outdated,
            std::nullopt);
  EXPECT_EQ(
      merge(HaveThread{{}, true, Turn::you, State::open}, with_new_comments({}, false), kComplete)
          .outdated,
      false);
}

// In a conversation a bot's comment neither sets nor clears the turn. With rev and then a bot, rev
// still decides and the turn goes to you; with a bot alone nothing changes. In a review thread the
// same bot would count as someone else.
TEST(Merge, ConversationTurnSkipsBots) {
  const Ctx conversation{"dev", true, true};
  const std::vector<StateCase> cases = {
      {"another user wrote",
       State::resolved,
       Turn::reviewer,
       false,
       {"rev"},
       State::open,
       Turn::you},
      {"the viewer wrote last",
       State::open,
       Turn::you,
       false,
       {"rev", "dev"},
       std::nullopt,
       Turn::reviewer},
      {"a bot wrote last",
       State::open,
       Turn::reviewer,
       false,
       {"rev", "bot:ci"},
       std::nullopt,
       Turn::you},
      {"only a bot", State::open, Turn::reviewer, false, {"bot:ci"}, std::nullopt, std::nullopt},
      {"a pending thread stays pending",
       State::pending,
       Turn::reviewer,
       false,
       {"rev"},
       std::nullopt,
       Turn::you},
  };
  for (const StateCase& c : cases) {
    const HaveThread have{{}, false, c.turn, c.state};
    RemoteThread thread = with_new_comments(c.logins, c.resolved);
    // The flag is set in each case to show that a conversation ignores it.
    thread.outdated = true;
    const Merged m = merge(have, thread, conversation);
    EXPECT_EQ(m.state, c.expect_state) << c.what;
    EXPECT_EQ(m.turn, c.expect_turn) << c.what;
    EXPECT_EQ(m.outdated, std::nullopt) << c.what;
  }
}

TEST(FirstTurn, AuthorsOfANewThread) {
  const Ctx review{"Dev", true, false};
  const Ctx conversation{"Dev", true, true};
  // Logins are compared without regard to case but as a whole, so dev2 is not Dev. When the viewer
  // is unknown, nobody can be recognized as you.
  EXPECT_EQ(author_of("dEv", std::string("Dev")), Author::you);
  EXPECT_EQ(author_of("dev2", std::string("Dev")), Author::reviewer);
  EXPECT_EQ(author_of("dev", std::nullopt), Author::reviewer);

  // A new thread follows the same rule as a merge: the last comment decides, and a conversation
  // skips bots. If no comment is left to decide, the turn is the reviewer's.
  const RemoteThread bot_only = with_new_comments({"bot:ci"}, false);
  EXPECT_EQ(first_turn(bot_only, review), Turn::you);
  EXPECT_EQ(first_turn(bot_only, conversation), Turn::reviewer);
  EXPECT_EQ(first_turn(with_new_comments({"rev", "dev"}, false), review), Turn::reviewer);
  EXPECT_EQ(first_turn(with_new_comments({"dev", "rev"}, false), review), Turn::you);
  EXPECT_EQ(first_turn(with_new_comments({"rev", "bot:ci"}, false), conversation), Turn::you);
  EXPECT_EQ(first_turn(RemoteThread{}, review), Turn::reviewer);

  // The author comes from the first comment, unlike the turn, which comes from the last: DEV then
  // rev is a thread of yours. An empty thread counts as the reviewer's.
  EXPECT_EQ(first_author(with_new_comments({"DEV", "rev"}, false), std::string("dev")),
            Author::you);
  EXPECT_EQ(first_author(with_new_comments({"rev"}, false), std::string("dev")), Author::reviewer);
  EXPECT_EQ(first_author(RemoteThread{}, std::string("dev")), Author::reviewer);
}

}  // namespace
}  // namespace brelk::review::github
