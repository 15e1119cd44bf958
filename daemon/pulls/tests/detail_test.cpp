// The detail read: its query texts and arguments, the fold of recorded GraphQL answers, the body's
// stored JSON bytes and their reader, and the small readers of single values.
#include "daemon/pulls/detail_fold.hpp"

#include <random>

#include <gtest/gtest.h>

#include "harness/scan.hpp"

#include "daemon/pulls/tests/fixture.hpp"

namespace brelk::pulls::detail {
namespace {

using test::fixture;

const Slug kSlug{"octo", "demo"};

// Uses EXPECT because an ASSERT cannot return from a function with a result. When the fold fails,
// the caller gets an empty Detail, so its own checks fail one by one instead of reading an absent
// value.
Detail fold_fixture(const std::string& name, bool small = false) {
  auto d = fold_detail(fixture(name), kSlug, 7, small);
  EXPECT_TRUE(d) << name;
  return d ? *d : Detail{};
}

TEST(DetailArgv, QueryTextsAndRefusals) {
  for (bool small : {false, true}) {
    // In gh, -f sends a value as a plain string while -F converts it, so `number` arrives as the
    // integer that the query's Int! demands.
    auto argv = detail_argv(kSlug, 7, small);
    ASSERT_TRUE(argv);
    EXPECT_EQ(*argv, (std::vector<std::string>{
                         "api", "graphql", "--hostname", "github.com", "-f",
                         "query=" + fixture(small ? "detail_query_small.graphql" : "detail_query_full.graphql"),
                         "-f", "owner=octo", "-f", "name=demo", "-F", "number=7"}));
  }
  // Element 5 is the query argument, and 6 is the length of "query=". The small text is 3 bytes
  // shorter: three lists go from 100 to 50 and lose one digit each, while the change from 50 to 20
  // keeps its length.
  EXPECT_EQ((*detail_argv(kSlug, 7, false))[5].size(), 6u + 1957u);
  EXPECT_EQ((*detail_argv(kSlug, 7, true))[5].size(), 6u + 1954u);
  // An owner or name with a leading dash, the name "..", and a number of zero or below yield no
  // arguments at all.
  EXPECT_FALSE(detail_argv({"-octo", "demo"}, 7, false));
  EXPECT_FALSE(detail_argv({"octo", ".."}, 7, false));
  EXPECT_FALSE(detail_argv({"octo", "-demo"}, 7, false));
  EXPECT_FALSE(detail_argv(kSlug, 0, false));
  EXPECT_FALSE(detail_argv(kSlug, -5, false));
}

TEST(FoldDetail, FullAnswer) {
  const Detail d = fold_fixture("detail_full.json");
  EXPECT_EQ(d.id, "PR_kwDOAbc123");
  EXPECT_EQ(d.viewer, "me");
  // This time is in seconds, as are those of the checks below; the comment times further down are
  // in milliseconds.
  EXPECT_EQ(d.updated, 1709368200u);
  EXPECT_FALSE(d.partial);
  EXPECT_EQ(d.summary.number, 7u);
  EXPECT_EQ(d.summary.title, "Widgets: bidi title");
  EXPECT_EQ(d.summary.merge, fold::Merge::blocked);
  EXPECT_EQ(d.summary.comments, 3u);
  // The five checks are one failed, two pending, one passed and one skipped; the last two appear
  // in neither counter.
  EXPECT_EQ(d.summary.checks_total, 5u);
  EXPECT_EQ(d.summary.failing, 1u);
  EXPECT_EQ(d.summary.pending, 2u);  // IN_PROGRESS and a completed run without conclusion

  // Reviewers: bob's first review wins and his request is not listed again; Copilot is a bot.
  EXPECT_EQ(d.body.reviewers, (std::vector<ReviewerRow>{{"Zed", Kind::person, Verdict::changes},
                                                        {"bob", Kind::person, Verdict::approved},
                                                        {"Copilot", Kind::bot, Verdict::commented},
                                                        {"@docs", Kind::team, Verdict::requested},
                                                        {"@octo/core", Kind::team, Verdict::requested},
                                                        {"alice", Kind::person, Verdict::requested}}));
  // The rows of this answer come out as failed, then the two running ones, then passed, then
  // skipped.
  ASSERT_EQ(d.body.checks.size(), 5u);
  // Absent values stay empty optionals: this row has a time but no workflow, second time or
  // address.
  EXPECT_EQ(d.body.checks[0], (CheckRow{"ci/legacy", std::nullopt, CheckState::failed, 1709294520, std::nullopt,
                                        std::nullopt}));
  EXPECT_EQ(d.body.checks[1].name, "test");
  EXPECT_EQ(d.body.checks[1].workflow, std::nullopt);
  EXPECT_EQ(d.body.checks[2].name, "odd");
  // The two times are the start and the end in seconds, here 240 apart.
  EXPECT_EQ(d.body.checks[3], (CheckRow{"build", "CI", CheckState::passed, 1709294460, 1709294700,
                                        "https://github.com/octo/demo/actions/runs/1"}));
  EXPECT_EQ(d.body.checks[4], (CheckRow{"lint", std::nullopt, CheckState::skipped, std::nullopt, std::nullopt,
                                        std::nullopt}));
  // A label without a usable colour is still listed, with the colour left empty.
  EXPECT_EQ(d.body.labels, (std::vector<Label>{{"bug", "d73a4a"}, {"Needs Review", std::nullopt}}));
  EXPECT_EQ(d.body.author, (Actor{"Octo-Cat", Kind::person}));
  EXPECT_EQ(d.body.additions, 120u);
  EXPECT_EQ(d.body.deletions, 0u);
  EXPECT_EQ(d.body.files, 4u);
  EXPECT_EQ(d.body.commits, 3u);
  EXPECT_EQ(d.body.description, "Fixes the loader.\r\nTabs\tstay, bells go.\n\xC3\xA9t\xC3\xA9 \"quoted\" \\ back");

  ASSERT_EQ(d.comments.size(), 2u);
  // The address is kept with its own capitals although kSlug is in lower case, so owner and name
  // are compared without regard to case.
  EXPECT_EQ(d.comments[0].url, "https://github.com/Octo/Demo/pull/7#issuecomment-42");
  EXPECT_EQ(d.comments[0].created, 1709298000000u);
  EXPECT_EQ(d.comments[0].verdict, std::nullopt);
  EXPECT_EQ(d.comments[1].author, (Actor{"ghost", Kind::person}));  // a deleted account
  EXPECT_EQ(d.comments[1].created, 0u);
  EXPECT_EQ(d.comments[1].edited, 1709301600000u);
  EXPECT_EQ(d.comments[1].url, std::nullopt);  // another pull request
  // The total is 3 while two comments were kept above, so it must not be taken for the size of the
  // list.
  EXPECT_EQ(d.comments_total, 3u);
  ASSERT_EQ(d.reviews.size(), 1u);  // the blank review is left out
  EXPECT_EQ(d.reviews[0].verdict, Verdict::approved);

  ASSERT_EQ(d.threads.size(), 2u);  // the one without an id is left out and not counted
  // The second thread is resolved, as checked below, which leaves one open.
  EXPECT_EQ(d.open, 1u);
  const RemoteThread& t = d.threads[0];
  EXPECT_EQ(t.path, "src/loader.cpp");
  EXPECT_TRUE(t.placeable);
  EXPECT_EQ(t.line, 12u);
  EXPECT_EQ(t.start_line, std::nullopt);
  // The hunk keeps its header line and ends without a line break.
  EXPECT_EQ(t.hunk, "@@ -1,2 +1,3 @@\n a\n+b\n c");
  EXPECT_EQ(t.total, 2u);
  ASSERT_EQ(t.comments.size(), 2u);
  EXPECT_EQ(t.comments[0].author, (Actor{"lint-bot", Kind::bot}));
  EXPECT_EQ(t.comments[0].url, "https://github.com/octo/demo/pull/7#discussion_r100");
  EXPECT_EQ(t.comments[1].url, std::nullopt);  // a /files address
  const RemoteThread& old = d.threads[1];
  // The four flags are independent of each other: a thread can be resolved, outdated, on the left
  // side and about a whole file at once.
  EXPECT_TRUE(old.resolved && old.outdated && old.left && old.file);
  EXPECT_FALSE(old.placeable);  // "../etc/passwd" never reaches a folder
  EXPECT_EQ(old.line, std::nullopt);
  // The largest 32-bit value must come through unchanged, and it must not fill in for the missing
  // current line.
  EXPECT_EQ(old.original_line, 4294967295u);
  EXPECT_EQ(old.hunk, std::nullopt);
  EXPECT_EQ(old.total, 1u);  // no totalCount: the comments read
  // comments_complete holds here with a total of 3 and two comments kept, so it is not a plain
  // comparison of those two numbers.
  EXPECT_TRUE(d.threads_complete && d.comments_complete && d.reviews_complete);

  // Avatars: the blank review's author is still noted; a team without organisation is not;
  // Copilot is found under its login and under its shown name.
  EXPECT_EQ(d.body.avatars, (AvatarMap{{"alice", "https://avatars.githubusercontent.com/u/2?s=64&v=4"},
                                       {"bob", "https://avatars.githubusercontent.com/u/3?s=64&v=4"},
                                       {"copilot", "https://avatars.githubusercontent.com/in/946600?s=64&v=4"},
                                       {"copilot-pull-request-reviewer",
                                        "https://avatars.githubusercontent.com/in/946600?s=64&v=4"},
                                       {"lint-bot", "https://avatars.githubusercontent.com/in/6?s=64&v=4"},
                                       {"me", "https://avatars.githubusercontent.com/u/500?s=64&v=4"},
                                       {"octo-cat", "https://avatars.githubusercontent.com/u/1?s=64&v=4"},
                                       {"octo/core", "https://avatars.githubusercontent.com/t/9?s=64&v=4"},
                                       {"quiet", "https://avatars.githubusercontent.com/u/5?s=64&v=4"},
                                       {"zed", "https://avatars.githubusercontent.com/u/4?s=64&v=4"}}));
}

// Pins the stored form byte for byte, so a changed key order, spacing or escape shows up here even
// when the reader would still accept it.
TEST(FoldDetail, BodyGoldenBytesAndRoundTrip) {
  const Detail d = fold_fixture("detail_full.json");
  // Line breaks at the end of the fixture file are no part of the stored bytes and are taken off
  // before the exact comparison.
  std::string golden = fixture("body_golden.json");
  while (!golden.empty() && golden.back() == '\n') golden.pop_back();
  EXPECT_EQ(to_json(d.body), golden);
  // Reading back must give an equal body; a field that is written but not read would show up here.
  auto back = body_from_json(golden);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, d.body);
  // An author kind outside the known words makes the read fail instead of yielding a body with a
  // default kind.
  EXPECT_FALSE(body_from_json(R"({"author":{"login":"x","kind":"alien"}})"));
}

TEST(FoldDetail, PartialSmallAndFailures) {
  // An answer that came with errors is still folded, but none of its three lists counts as
  // complete: a missing entry in it is no proof that the entry is gone.
  const Detail e = fold_fixture("detail_errors.json");
  EXPECT_TRUE(e.partial);
  EXPECT_FALSE(e.threads_complete || e.comments_complete || e.reviews_complete);
  EXPECT_EQ(e.summary.state, fold::State::merged);
  EXPECT_EQ(e.body.author, (Actor{"ghost", Kind::person}));
  EXPECT_TRUE(e.body.reviewers.empty());

  // The same answer is folded twice, because the flag sets the list sizes it is measured against
  // and so must match the query that was sent. With 50 as the limit, the threads and reviews are
  // cut short; with 100 they are complete.
  const Detail s = fold_fixture("detail_small.json", true);
  EXPECT_TRUE(s.body.small);
  EXPECT_TRUE(s.body.more.threads);
  EXPECT_FALSE(s.threads_complete);
  EXPECT_FALSE(s.body.more.comments);  // 50 is within the small limit
  EXPECT_TRUE(s.comments_complete);
  EXPECT_TRUE(s.body.more.reviews);
  // The open count covers the threads that were read, even though the list is known to be
  // incomplete.
  EXPECT_EQ(s.open, 25u);
  const Detail f = fold_fixture("detail_small.json", false);
  EXPECT_FALSE(f.body.more.threads);
  EXPECT_TRUE(f.threads_complete && f.reviews_complete);

  // A null pull request is valid JSON without the needed content, hence `shape`; `parse` is for
  // text that is not JSON.
  EXPECT_EQ(fold_detail(fixture("detail_null_pr.json"), kSlug, 7, false).error(), fold::FoldError::shape);
  EXPECT_EQ(fold_detail("not json", kSlug, 7, false).error(), fold::FoldError::parse);
  // The id is good here and the state is not: state words are matched in their exact upper-case
  // form.
  EXPECT_EQ(fold_detail(R"({"data":{"repository":{"pullRequest":{"id":"PR_1","number":7,"state":"open"}}}})", kSlug,
                        7, false)
                .error(),
            fold::FoldError::shape);
  // Here the state is good, and the slash in the node id is refused.
  EXPECT_EQ(fold_detail(R"({"data":{"repository":{"pullRequest":{"id":"PR/1","number":7,"state":"OPEN"}}}})", kSlug,
                        7, false)
                .error(),
            fold::FoldError::shape);
}

TEST(DetailReaders, CommentUrl) {
  // The page address has 35 bytes and "#issuecomment-" 14, so the last two rows append 463 and 464
  // digits to reach 512 and 513 bytes, the two sides of the length limit. The row for pull request
  // 70 shows that the number must match whole, not just as a prefix, and the fragment needs both a
  // known word and digits right up to its end.
  const std::string page = "https://github.com/Octo/Demo/pull/7";
  struct Case {
    std::string url;
    bool kept;
  } cases[] = {
      {page + "#issuecomment-42", true},
      {"HTTPS://GITHUB.COM/octo/demo/pull/7#discussion_r9", true},
      {page + "#42", false},
      {page + "#discussion_r", false},
      {page + "#r12x", false},
      {page + "/files#r12", false},
      {page, false},
      {"https://github.com/octo/demo/pull/70#issuecomment-1", false},
      {page + "#issuecomment-" + std::string(512 - page.size() - 14, '1'), true},
      {page + "#issuecomment-" + std::string(513 - page.size() - 14, '1'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(comment_url(c.url, kSlug, 7).has_value(), c.kept) << c.url;
}

TEST(DetailReaders, CommentIdsAndVerdicts) {
  auto node = [](const std::string& id, const char* state) {
    // The body is not blank, so blankness cannot be the reason when a node is refused.
    return json::Value{{"id", id}, {"state", state}, {"body", "b"}};
  };
  // A node id may have 128 bytes but not 129, and a slash is refused at any length.
  EXPECT_FALSE(comment(node("a/b", "APPROVED"), kSlug, 7, true));
  EXPECT_FALSE(comment(node(std::string(129, 'a'), "APPROVED"), kSlug, 7, true));
  EXPECT_TRUE(comment(node(std::string(128, 'a'), "APPROVED"), kSlug, 7, true));
  // The last argument says whether the node is a review. For a review, PENDING has no verdict of
  // its own and falls back to commented; for a plain comment the state is ignored, as the last
  // check shows.
  EXPECT_EQ(comment(node("R_1", "PENDING"), kSlug, 7, true)->verdict, Verdict::commented);
  EXPECT_EQ(comment(node("R_1", "DISMISSED"), kSlug, 7, true)->verdict, Verdict::dismissed);
  EXPECT_EQ(comment(node("R_1", "APPROVED"), kSlug, 7, false)->verdict, std::nullopt);
}

TEST(DetailReaders, CleanBodyAndHunks) {
  // The literal is split because "\x07c" would be read as one longer hex escape, and the length 7
  // is given because the text holds a zero byte.
  EXPECT_EQ(clean_body(std::string("a\0b\x07" "c\td", 7), 100), "abc\td");
  // C2 9F is the control character U+009F and 7F is DEL; both go, while the carriage return and
  // line feed stay.
  EXPECT_EQ(clean_body("x\xC2\x9Fy\x7F\r\n", 100), "xy\r\n");
  // The limit counts bytes and does not split a character: the euro sign takes three, so after
  // "ab" it needs a limit of 5, and with 4 it is left out whole.
  EXPECT_EQ(clean_body("ab\xE2\x82\xAC", 4), "ab");
  EXPECT_EQ(clean_body("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");

  std::string fifty;
  // Of the lines l0 to l49 the last 40 stay, so the result begins at l10; the final line break is
  // dropped.
  for (int i = 0; i < 50; ++i) fifty += "l" + std::to_string(i) + "\n";
  const std::string kept = cut_hunk(fifty);
  EXPECT_TRUE(kept.starts_with("l10\n")) << kept;
  EXPECT_TRUE(kept.ends_with("\nl49"));
  // Whole lines are removed from the front until the rest fits. A last line that is too long by
  // itself leaves nothing, since it is not cut in the middle.
  EXPECT_EQ(cut_hunk("@@\n" + std::string(9000, 'x')), "");
  // With one line break counted, 8191 bytes make exactly 8192 and still fit.
  EXPECT_EQ(cut_hunk(std::string(8191, 'x')), std::string(8191, 'x'));
  // Lines of 3000 bytes: three of them plus their breaks pass 8192, so the first goes.
  EXPECT_EQ(cut_hunk("a\n" + std::string(3000, 'b') + "\n" + std::string(3000, 'c') + "\n" + std::string(3000, 'd')),
            std::string(3000, 'c') + "\n" + std::string(3000, 'd'));
  // CRLF becomes a single line feed, and the break after the last line goes.
  EXPECT_EQ(cut_hunk("a\r\nb\r\n"), "a\nb");
  EXPECT_EQ(cut_hunk(""), "");
}

// clean_body's rule read one character at a time, as a reference for its faster reading.
std::string clean_slowly(std::string_view text, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    // The decoder reports through `len` how many bytes it took, which must be at least one for the
    // loop to advance.
    const char32_t c = harness::scan::decode_utf8(text, i, len);
    // The source bytes are copied rather than encoded again from `c`, so ill-formed input that is
    // kept stays as it was.
    const std::string_view piece = text.substr(i, len);
    i += len;
    // This comes before the limit check, so dropped characters use up none of the limit.
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F)) continue;
    // Stops rather than skips, so a later, shorter character cannot fill the gap: "ab", the euro
    // sign and "c" at limit 4 give "ab", not "abc".
    if (out.size() + len > limit) break;
    out += piece;
  }
  return out;
}

TEST(DetailReaders, CleanBodyMatchesTheRuleAtEveryLimit) {
  // Kept, dropped and ill-formed pieces, 0xC2 both leading a C1 control and not, at every place
  // of the eight-byte blocks the reading goes by.
  const std::vector<std::string> pieces = {
      "a",        "bcdefgh",  "\t",       "\n",           "\r",               std::string(1, '\0'),
      "\x1F",     "\x7F",     "\xC2",     "\xC2\x80",      "\xC2\x9F",          "\xC2\xA0",
      "\xC3\xA9", "\x80",     "\xE2\x82", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\xA0\x80"};
  // The fixed seed, together with plain remainders instead of a library distribution, gives the
  // same texts on every run, so a failure can be repeated.
  std::mt19937 random(11);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // Between 0 and 23 pieces are joined, so the empty text can occur, and pieces that are
    // ill-formed alone may combine with their neighbours.
    const int n = static_cast<int>(random() % 24);
    for (int k = 0; k < n; ++k) text += pieces[random() % pieces.size()];
    // Runs one past the text's size, so the cut is tried at each byte position, at an exact fit
    // and with room to spare.
    for (std::size_t limit = 0; limit <= text.size() + 1; ++limit)
      ASSERT_EQ(clean_body(text, limit), clean_slowly(text, limit)) << testing::PrintToString(text) << " " << limit;
  }
}

TEST(DetailReaders, ActorsStatesUrls) {
  // Without a login the type does not count: an empty login gives the ghost person even when the
  // answer says Bot.
  const json::Value bot_empty = {{"login", ""}, {"__typename", "Bot"}};
  EXPECT_EQ(actor(&bot_empty), (Actor{"ghost", Kind::person}));
  const json::Value bot = {{"login", "dependabot"}, {"__typename", "Bot"}};
  EXPECT_EQ(actor(&bot), (Actor{"dependabot", Kind::bot}));
  // A JSON null and an absent field (a null pointer) are both read as a deleted account.
  const json::Value null_value;
  EXPECT_EQ(actor(&null_value), (Actor{"ghost", Kind::person}));
  EXPECT_EQ(actor(nullptr), (Actor{"ghost", Kind::person}));

  EXPECT_EQ(state_of("SUCCESS"), CheckState::passed);
  // Words are matched in upper case; an unknown or empty one counts as running, so it is not
  // mistaken for a finished result.
  EXPECT_EQ(state_of("success"), CheckState::running);
  EXPECT_EQ(state_of(""), CheckState::running);
  EXPECT_EQ(state_of("STARTUP_FAILURE"), CheckState::failed);
  EXPECT_EQ(state_of("NEUTRAL"), CheckState::skipped);

  // The scheme alone is enough to pass; what follows it is checked for forbidden characters and
  // length, not for a host.
  EXPECT_EQ(check_url("https://"), "https://");
  EXPECT_EQ(check_url("https:/"), std::nullopt);
  EXPECT_EQ(check_url("http://ci.example/x"), std::nullopt);
  EXPECT_EQ(check_url("https://a b"), std::nullopt);
  // C2 85 is the control character U+0085. The literal is split because "b" is itself a hex digit
  // and would join the escape.
  EXPECT_EQ(check_url("https://a\xC2\x85" "b"), std::nullopt);
  // The scheme has 8 bytes, so 2040 more make 2048, the longest address kept; one more is refused.
  EXPECT_EQ(check_url("https://" + std::string(2040, 'a')), "https://" + std::string(2040, 'a'));
  EXPECT_EQ(check_url("https://" + std::string(2041, 'a')), std::nullopt);
}

// The address is built anew from its path, not passed on: size and version are fixed, and other
// parameters vanish. Just `u` survives, when it has 40 hex digits; it is put in lower case and the
// first one wins. With 39 digits it is dropped but the address still stands. A wrong host, scheme
// or path shape, an id of 21 digits, a fragment, a backslash or a space refuses the whole address.
TEST(Avatars, RebuildUrl) {
  const std::string base = "https://avatars.githubusercontent.com/";
  const std::string hex40 = "0123456789ABCDEF0123456789abcdef01234567";
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {base + "u/12?v=4", base + "u/12?s=64&v=4"},
      {base + "in/946600", base + "in/946600?s=64&v=4"},
      {base + "u/12?x=1&u=" + hex40 + "&u=" + std::string(40, 'f'),
       base + "u/12?s=64&v=4&u=0123456789abcdef0123456789abcdef01234567"},
      {base + "u/12?u=" + hex40.substr(1), base + "u/12?s=64&v=4"},
      {base + "u/12#x", std::nullopt},
      {base + "u/12\\x", std::nullopt},
      {base + "u/12/3", std::nullopt},
      {base + "abcdefghi/12", std::nullopt},
      {base + "u/" + std::string(21, '1'), std::nullopt},
      {base + "u/" + std::string(20, '1'), base + "u/" + std::string(20, '1') + "?s=64&v=4"},
      {base + "u/", std::nullopt},
      {base + "u", std::nullopt},
      {"http://avatars.githubusercontent.com/u/1", std::nullopt},
      {"https://evil.example/u/1", std::nullopt},
      {base + "u/1?q=a b", std::nullopt},
      {base + "u/1?" + std::string(500, 'q'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(avatar::rebuild_url(c.in), c.out) << c.in;
}

TEST(Avatars, NoteCapsAndNames) {
  const json::Value holder = {{"avatarUrl", "https://avatars.githubusercontent.com/u/1?v=4"}};
  const json::Value other = {{"avatarUrl", "https://avatars.githubusercontent.com/u/2?v=4"}};
  AvatarMap m;
  note_avatar(m, holder, "");
  // Deleted accounts share the name ghost, so no picture is noted for it, in capitals or not.
  note_avatar(m, holder, "GHOST");
  EXPECT_TRUE(m.empty());
  // Keys are lower-cased by Unicode rules, which can lengthen them: the two bytes of this letter
  // become three.
  note_avatar(m, holder, "\xC4\xB0nci");  // U+0130 lower-cases to "i" and a combining dot
  EXPECT_TRUE(m.contains("i\xCC\x87nci"));
  note_avatar(m, json::Value{{"avatarUrl", "https://evil.example/u/1"}}, "x");
  EXPECT_FALSE(m.contains("x"));
  // The loop counts by the map's size because one entry is already in it; it ends once the map is
  // full.
  for (int i = 0; m.size() < kMaxAvatars; ++i) note_avatar(m, holder, "user" + std::to_string(i));
  note_avatar(m, holder, "one-more");
  EXPECT_FALSE(m.contains("one-more"));
  // The map is full and user0 is already in it: the first address stays, and the one ending in u/2
  // is ignored.
  note_avatar(m, other, "user0");
  EXPECT_EQ(m["user0"], "https://avatars.githubusercontent.com/u/1?s=64&v=4");
}

}  // namespace
}  // namespace brelk::pulls::detail
