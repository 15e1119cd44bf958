// The objects the thread tools show agents, as golden strings: heads of every kind of thread,
// the cuts at their bounds with multi-byte characters across them, summaries of one, two and
// many comments, full threads with merged ones, and the greedy fit.
#include <gtest/gtest.h>

#include "daemon/review/hub/forms.hpp"

namespace brelk::daemon::threads::forms {
namespace {

// Cases copy this form and change the fields under test. Id 1 is written t_aaaaab: six base-32
// digits with a as zero, so 33, which is 1*32+1, becomes t_aaaabb.
ThreadForm local() {
  ThreadForm t;
  t.id = 1;
  t.path = "/w/a.cpp";
  t.start_line = 3;
  t.end_line = 4;
  t.start_text = "int a;";
  t.state = "open";
  t.turn = "agent";
  return t;
}

CommentForm comment(std::int64_t id, std::string author, std::string body) {
  CommentForm c;
  c.id = id;
  c.author = std::move(author);
  c.body = std::move(body);
  return c;
}

TEST(Forms, HeadsOfLocalResolvedHeldAndGithubThreads) {
  EXPECT_EQ(thread_head(local()).text(),
            R"({"id":"t_aaaaab","path":"/w/a.cpp","start_line":3,"end_line":4,"start_text":"int a;","state":"open","turn":"agent"})");

  // `turn` is set here, yet the golden string has none: a resolved thread waits for nobody.
  auto resolved = local();
  resolved.state = "resolved";
  resolved.turn = "you";
  resolved.merged_into = 33;
  resolved.title = "Same fault";
  EXPECT_EQ(thread_head(resolved).text(),
            R"({"id":"t_aaaaab","path":"/w/a.cpp","start_line":3,"end_line":4,"start_text":"int a;","state":"resolved","merged_into":"t_aaaabb","title":"Same fault"})");

  auto held = local();
  // A held thread shows no turn either, and a start_text without a value leaves out its key
  // instead of writing null.
  held.held = true;
  held.state = "fixed";
  held.start_text.reset();
  EXPECT_EQ(thread_head(held).text(),
            R"({"id":"t_aaaaab","path":"/w/a.cpp","start_line":3,"end_line":4,"state":"fixed","held":true})");

  // Nothing here sets an origin: "github" comes out with the pull request's fields filled. The
  // form's "you" is shown as "developer".
  ThreadForm gh;
  gh.id = 2;
  gh.pull_number = 17;
  gh.pull_url = "https://example.org/o/r/pull/17";
  gh.state = "outdated";
  gh.turn = "you";
  EXPECT_EQ(thread_head(gh).text(),
            R"({"id":"t_aaaaac","origin":"github","pull_request":{"number":17,"url":"https://example.org/o/r/pull/17"},"state":"outdated","turn":"developer"})");
}

TEST(Forms, CutsAtTheirBoundsNeverSplitACharacter) {
  const std::string e = "\xc3\xa9";  // two bytes
  struct Case {
    std::string text;
    std::size_t limit;
    std::string kept;
    bool cut;
  };
  // Limits count bytes, and a cut backs up to the last whole character: 199 'a' and a two-byte
  // character make 201 bytes, so at 200 only the 199 stay. In the last row the stray byte becomes
  // the three-byte U+FFFD, and that repair does not count as a cut. Its literal is in two parts
  // because the hex escape would otherwise take the b as another digit.
  const std::vector<Case> cases = {
      {std::string(199, 'a'), 200, std::string(199, 'a'), false},
      {std::string(200, 'a'), 200, std::string(200, 'a'), false},
      {std::string(201, 'a'), 200, std::string(200, 'a'), true},
      {std::string(199, 'a') + e, 200, std::string(199, 'a'), true},  // 201 bytes, 'é' across 200
      {std::string(198, 'a') + e, 200, std::string(198, 'a') + e, false},
      {std::string(300, 'b'), 300, std::string(300, 'b'), false},
      {std::string(299, 'b') + e, 300, std::string(299, 'b'), true},
      {std::string(999, 'c') + "\xe2\x82\xac", 1000, std::string(999, 'c'), true},  // a 3-byte '€'
      {std::string(8001, 'd'), 8000, std::string(8000, 'd'), true},
      {"a\xff" "b", 10, "a\xef\xbf\xbd" "b", false},  // made valid first
  };
  for (const auto& c : cases) {
    auto [kept, was_cut] = cut(c.text, c.limit);
    EXPECT_EQ(kept, c.kept) << c.text.size() << " at " << c.limit;
    EXPECT_EQ(was_cut, c.cut) << c.text.size() << " at " << c.limit;
  }

  auto t = local();
  t.start_text = std::string(199, 'a') + e;
  const auto text = thread_head(t).text();
  EXPECT_NE(text.find("\"start_text\":\"" + std::string(199, 'a') + "\",\"start_text_cut\":true"), std::string::npos);
}

TEST(Forms, SummariesShowTheFirstAndTheLastComment) {
  auto one = local();
  // With a single comment `first` says it all, so no `last` key repeats it.
  one.comments = {comment(1, "you", "why?")};
  EXPECT_EQ(thread_summary(one).text(),
            R"({"id":"t_aaaaab","path":"/w/a.cpp","start_line":3,"end_line":4,"start_text":"int a;","state":"open","turn":"agent","comment_count":1,"first":{"author":"developer","body":"why?"}})");

  auto two = local();
  two.yours = true;
  // The second body is one byte over the 300 a summary keeps, so `cut` appears on `last` alone.
  // Identity fields without a value leave no keys.
  two.comments = {comment(1, "you", "why?"), comment(2, "agent", std::string(301, 'x'))};
  two.comments[1].identity = IdentityPart{"helper", std::nullopt, "m1", std::nullopt};
  EXPECT_EQ(thread_summary(two).text(),
            R"({"id":"t_aaaaab","path":"/w/a.cpp","start_line":3,"end_line":4,"start_text":"int a;","state":"open","turn":"agent","yours":true,"comment_count":2,"first":{"author":"developer","body":"why?"},"last":{"author":"agent","identity":{"name":"helper","model":"m1"},"body":")" +
                std::string(300, 'x') + R"(","cut":true}})");

  auto many = local();
  // The middle comment is left out, github part included, while comment_count still says 3.
  many.comments = {comment(1, "you", "a"), comment(2, "reviewer", "b"), comment(3, "you", "c")};
  many.comments[1].github = GithubPart{"octo", "bot"};
  MergedForm m;
  m.id = 9;
  many.merged = {m, m};
  many.merged[1].id = 10;
  const auto text = thread_summary(many).text();
  EXPECT_NE(text.find(R"("merged_count":2,"merged_ids":["t_aaaaaj","t_aaaaak"],"comment_count":3,"first":{"author":"developer","body":"a"},"last":{"author":"developer","body":"c"}})"),
            std::string::npos)
      << text;
}

TEST(Forms, FullThreadsWithGithubBodiesAndMergedThreads) {
  auto t = local();
  // The cut at 8000 bytes hits the GitHub comment; the developer's local 9000 bytes come back
  // whole and without `cut`.
  t.comments = {comment(5, "reviewer", std::string(8001, 'g')), comment(6, "you", std::string(9000, 'l'))};
  t.comments[0].github = GithubPart{"octo", "person"};
  MergedForm m;
  m.id = 7;
  m.path = "/w/b.cpp";
  m.start_line = 1;
  // 4294967290 plus 10 would pass the largest 32-bit number, 4294967295, and wrap round to 4;
  // end_line stops at that largest number instead.
  m.end_line = end_line(4'294'967'290u, 10);
  m.author = "agent";
  m.body = std::string(1001, 'm');
  t.merged = {m};
  // The two numbers are the comments and the merged threads left out. The 2 is written as
  // omitted_comments; the 0 writes no omitted_merged key at all.
  const auto text = full_thread(t, 2, 0).text();
  EXPECT_NE(text.find(R"({"id":"c_aaaaaf","author":"reviewer","github":{"login":"octo","kind":"person"},"body":")" +
                      std::string(8000, 'g') + R"(","cut":true})"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"id":"c_aaaaag","author":"developer","body":")" + std::string(9000, 'l') + "\"}"),
            std::string::npos);
  EXPECT_NE(text.find(R"("omitted_comments":2,"merged":[{"id":"t_aaaaah","path":"/w/b.cpp","start_line":1,"end_line":4294967295,"author":"agent","body":")" +
                      std::string(1000, 'm') + R"(","cut":true}]})"),
            std::string::npos);
  EXPECT_EQ(text.find("omitted_merged"), std::string::npos);
  EXPECT_EQ(end_line(4'294'967'295u, 0), 4'294'967'295u);
}

TEST(Forms, FitKeepsWhatFitsAndAlwaysTheFirst) {
  EXPECT_FALSE(fit({}, 10, 100));
  // 10 + 500 is far over 100, yet the entry stays: a large first entry must not lead to an empty
  // result.
  auto f = fit({{1, 500, std::nullopt, 0}}, 10, 100);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->last, 1);
  EXPECT_EQ(f->kept, 1u);
  EXPECT_EQ(f->dropped, 0u);
  // A group's size is paid once: 10 + (20 + 30) + 20 = 80 fits; the third entry's new group passes 100.
  f = fit({{1, 20, 7, 30}, {2, 20, 7, 30}, {3, 20, 8, 30}, {4, 1, std::nullopt, 0}}, 10, 100);
  // The third entry would bring the sum to 80 + 20 + 30 = 130. The fourth alone would still fit,
  // at 81, but fit stops at the first entry that does not, so the kept ones are an unbroken run
  // from the start and `last` marks its end.
  ASSERT_TRUE(f);
  EXPECT_EQ(f->last, 2);
  EXPECT_EQ(f->kept, 2u);
  EXPECT_EQ(f->dropped, 2u);
  f = fit({{1, 45, std::nullopt, 0}, {2, 45, std::nullopt, 0}}, 10, 100);  // exactly at the limit still fits
  EXPECT_EQ(f->kept, 2u);
}

}  // namespace
}  // namespace brelk::daemon::threads::forms
