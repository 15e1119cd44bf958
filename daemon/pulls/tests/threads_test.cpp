// The batched count of open review threads and the one-thread read.
#include "daemon/pulls/threads.hpp"

#include <gtest/gtest.h>

#include "daemon/pulls/tests/fixture.hpp"

namespace brelk::pulls::threads {
namespace {

using test::fixture;

const Slug kSlug{"octo", "demo"};

// The two-alias text is compared whole with a recorded fixture. The other sizes are checked by
// line count and by fragments, so a change to the query's wording has to be made in the fixture
// too.
TEST(AliasQuery, TextsBySize) {
  EXPECT_EQ(query(2), fixture("alias_query_2.graphql"));
  const std::string one = query(1);
  // One alias gives 1 + 4 = 5 lines, and the text has no newline at its end, so 4 newlines are
  // counted. Ten aliases give 14 lines and 13 newlines.
  EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 4);  // n + 4 lines
  const std::string ten = query(10);
  EXPECT_EQ(std::count(ten.begin(), ten.end(), '\n'), 13);
  // Aliases count from zero, so the tenth is p9 with the variable $n9, and no comma may follow the
  // last variable.
  EXPECT_NE(ten.find(", $n9: Int!) {\n"), std::string::npos);
  EXPECT_NE(ten.find("    p9: pullRequest(number: $n9) {"), std::string::npos);
  EXPECT_TRUE(ten.ends_with("} } }\n  }\n}"));
}

TEST(PickAliases, PreferredFirstThenOldestCountDistinctNumbers) {
  std::vector<ThreadRow> rows;
  for (std::int64_t k = 1; k <= 12; ++k) rows.push_back({k, k, static_cast<std::uint32_t>(100 + k), 2, false});
  rows[11].number = rows[10].number;                      // keys 11 and 12 share a number
  rows.push_back({13, 13, 500, 3, false});               // merged
  rows.push_back({14, 14, 501, 4, false});               // closed
  rows.push_back({15, 15, 502, 1, true});                // excluded draft
  rows.push_back({16, 16, 503, 0, false});               // any other state takes part
  const std::set<std::int64_t> preferred = {16, 9};
  // Maps a key to the time of its last count; a key that is absent was never counted and goes
  // ahead of those that were. Of the preferred keys, 16 (time 1) therefore precedes 9 (time 5000).
  const std::map<std::int64_t, std::uint64_t> last = {{9, 5000}, {1, 10}, {2, 20}, {16, 1}};
  auto got = pick_aliases(rows, preferred, last);
  // Two preferred rows and eight never-counted ones reach the limit of ten, so keys 1 and 2,
  // counted at 10 and 20, are left for a later pick. The list is full before key 12 comes up,
  // which is why shared numbers get their own call below.
  std::vector<std::pair<std::int64_t, std::uint32_t>> want = {
      {16, 503}, {9, 109},                                    // preferred, oldest count first
      {3, 103},  {4, 104}, {5, 105}, {6, 106}, {7, 107}, {8, 108}, {10, 110}, {11, 111}};  // never counted
  EXPECT_EQ(got, want);
  // With room, a number already taken is not taken again and counted rows follow.
  rows.resize(12);
  // Keys 11 and 12 both carry number 111, so the first one takes it and 12 is dropped. Key 1 was
  // counted at 7 and comes last although its key is the smallest.
  got = pick_aliases({rows[10], rows[11], rows[0]}, {}, {{1, 7}});
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::uint32_t>>{{11, 111}, {1, 101}}));
}

TEST(ThreadsArgv, ListsAndRefusals) {
  auto argv = threads_argv(kSlug, {7, 9});
  ASSERT_TRUE(argv);
  // Ten arguments come before the numbers and each number adds two, so two numbers give 14. The
  // names n0 and n1 must match the variables that query(2) declares.
  EXPECT_EQ(argv->size(), 14u);
  EXPECT_EQ((*argv)[5], "query=" + query(2));
  EXPECT_EQ(std::vector<std::string>(argv->end() - 4, argv->end()),
            (std::vector<std::string>{"-F", "n0=7", "-F", "n1=9"}));
  EXPECT_FALSE(threads_argv(kSlug, {}));
  // Eleven numbers are over the limit and the list is refused, not cut. The ten accepted next are
  // all equal: repeats are not checked here, since pick_aliases already hands out distinct
  // numbers.
  EXPECT_FALSE(threads_argv(kSlug, std::vector<std::int32_t>(11, 1)));
  EXPECT_TRUE(threads_argv(kSlug, std::vector<std::int32_t>(10, 1)));
  // One number of zero refuses the whole list, even beside a valid 7.
  EXPECT_FALSE(threads_argv(kSlug, {7, 0}));
  EXPECT_FALSE(threads_argv({"-o", "demo"}, {7}));
}

TEST(FoldThreads, AliasesAndFailures) {
  std::string nodes;
  // A hundred nodes, of which the first three are unresolved.
  for (int i = 0; i < 100; ++i) nodes += std::string(i ? "," : "") + (i < 3 ? R"({"isResolved":false})" : R"({"isResolved":true})");
  const std::string answer = R"({"data":{"repository":{"p0":{"reviewThreads":{"totalCount":150,"nodes":[)" + nodes +
                             R"(]}},"p1":null,"p2":{"reviewThreads":{"totalCount":2,"nodes":[{"isResolved":false},{},{"isResolved":"no"}]}}}},"errors":[{"type":"NOT_FOUND"}]})";
  // Alias p<i> belongs to the number at index i. For 7, the total of 150 exceeds the 100 nodes
  // present, so its count of 3 is flagged as incomplete. For 9, only a literal false counts as
  // unresolved, so {} and "no" add nothing, and a total of 2 does not exceed 3 nodes. A null alias
  // (8) and an absent one (10) both give no count, and the errors beside the data do not spoil the
  // rest.
  auto got = fold_threads(answer, {7, 8, 9, 10});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0], (std::pair<std::uint32_t, std::optional<Threads>>{7, Threads{3, true}}));
  EXPECT_EQ((*got)[1], (std::pair<std::uint32_t, std::optional<Threads>>{8, std::nullopt}));
  EXPECT_EQ((*got)[2], (std::pair<std::uint32_t, std::optional<Threads>>{9, Threads{1, false}}));
  EXPECT_EQ((*got)[3], (std::pair<std::uint32_t, std::optional<Threads>>{10, std::nullopt}));
  EXPECT_EQ(fold_threads("{", {7}).error(), CountError::not_json);
  EXPECT_EQ(fold_threads(R"({"data":{"repository":null}})", {7}).error(), CountError::no_repository);
  // A negative total makes the alias unreadable instead of being taken as zero.
  const json::Value bad = {{"reviewThreads", {{"totalCount", -1}, {"nodes", json::Value::array()}}}};
  EXPECT_EQ(read_alias(&bad), std::nullopt);
}

TEST(ThreadRead, InputAndFold) {
  using namespace detail;
  // The dumped query begins with its own quote; substr(1) drops it because the literal before it
  // already ends in one.
  EXPECT_EQ(thread_input("PRRT_1"),
            R"({"query":")" + json::dump(json::Value(fixture("thread_query.graphql"))).substr(1) +
                R"(,"variables":{"id":"PRRT_1"}})");
  // Newlines of the query must arrive as a backslash and an n, since a raw newline is not allowed
  // inside a JSON string.
  EXPECT_NE(thread_input("PRRT_1")->find("query($id: ID!) {\\n  node(id: $id) {"), std::string::npos);
  EXPECT_EQ(thread_input("a/b"), std::nullopt);

  const std::string present =
      R"({"data":{"node":{"__typename":"PullRequestReviewThread","id":"PRRT_1","isResolved":true,"isOutdated":false,
          "comments":{"totalCount":60,"nodes":[{"id":"C_1","body":"x","author":{"login":"a"}},{"id":"bad id"}]}}}})";
  // The comment with the malformed id is dropped while the total stays 60 as reported. Having
  // fewer comments than the total does not make the thread partial; errors beside the node do, as
  // the next answer shows.
  auto p = fold_thread(present, kSlug, 7);
  ASSERT_TRUE(p);
  const auto& got = std::get<Present>(*p);
  EXPECT_EQ(got.id, "PRRT_1");
  EXPECT_TRUE(got.resolved);
  EXPECT_EQ(got.comments.size(), 1u);
  EXPECT_EQ(got.total, 60u);
  EXPECT_FALSE(got.partial);
  auto with_errors = fold_thread(
      R"({"errors":[{"type":"X"}],"data":{"node":{"__typename":"PullRequestReviewThread","id":"T_1"}}})", kSlug, 7);
  EXPECT_TRUE(std::get<Present>(*with_errors).partial);
  EXPECT_EQ(std::get<Present>(*with_errors).total, 0u);

  // Vanished means the id no longer leads to a review thread: either the node has another type, or
  // it is null and NOT_FOUND stands anywhere among the errors. A null node with only FORBIDDEN
  // proves nothing about the thread and stays an error.
  EXPECT_TRUE(std::holds_alternative<Vanished>(*fold_thread(R"({"data":{"node":{"__typename":"PullRequest","id":"PR_1"}}})", kSlug, 7)));
  EXPECT_TRUE(std::holds_alternative<Vanished>(
      *fold_thread(R"({"data":{"node":null},"errors":[{"type":"FORBIDDEN"},{"type":"NOT_FOUND"}]})", kSlug, 7)));
  EXPECT_EQ(fold_thread(R"({"data":{"node":null},"errors":[{"type":"FORBIDDEN"}]})", kSlug, 7).error(),
            fold::FoldError::shape);
  EXPECT_EQ(fold_thread(R"({"data":{"node":{"__typename":"PullRequestReviewThread","id":"a/b"}}})", kSlug, 7).error(),
            fold::FoldError::shape);
  EXPECT_EQ(fold_thread("", kSlug, 7).error(), fold::FoldError::parse);
}

}  // namespace
}  // namespace brelk::pulls::threads
