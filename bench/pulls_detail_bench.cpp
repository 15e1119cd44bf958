// The detail fold of a maximal answer, run on the gh worker for every detail read: 100 review
// threads of 50 comments, 100 pull request comments and 100 reviews, 100 checks, 50 labels,
// 50 requests and 50 latest reviews, the description at its 262144-byte bound and hunks past
// theirs; comment bodies are sized so that the whole answer stays just under the 16 MiB that a
// detail read's output may hold. Bound: 50 ms. Reference: parsing the same text into a generic
// JSON value and nothing more (the fold reads it once into its own tree, then reads every field).
#include <cstdio>
#include <string>

#include "bench/measure.hpp"
#include "daemon/pulls/detail_fold.hpp"

namespace brelk::bench {
namespace {

using json::Value;

std::string text_of(std::size_t n, int seed) {
  static const std::string piece = "A line of review text, \xC3\xA9t\xC3\xA9 \"quoted\" \\ and a tab\t.\n";
  std::string s = "comment " + std::to_string(seed) + ": ";
  while (s.size() + piece.size() < n) s += piece;
  return s;
}

Value author(int i) {
  return {{"__typename", i % 7 ? "User" : "Bot"},
          {"login", "user-" + std::to_string(i % 300)},
          {"avatarUrl", "https://avatars.githubusercontent.com/u/" + std::to_string(1000 + i % 300) + "?v=4"}};
}

Value comment(int i, std::size_t body, const char* prefix) {
  return {{"id", std::string(prefix) + std::to_string(i)},
          {"author", author(i)},
          {"body", text_of(body, i)},
          {"createdAt", "2024-03-01T12:00:00Z"},
          {"lastEditedAt", "2024-03-02T12:00:00Z"},
          {"url", "https://github.com/octo/demo/pull/7#discussion_r" + std::to_string(i)}};
}

std::string maximal_answer(std::size_t body) {
  Value pr = {{"id", "PR_kwDOAbc"}, {"number", 7}, {"state", "OPEN"}, {"isDraft", false}, {"title", "Maximal"},
              {"createdAt", "2024-03-01T12:00:00Z"}, {"updatedAt", "2024-03-02T12:00:00Z"},
              {"author", author(1)}, {"headRefName", "feature/x"}, {"baseRefName", "main"},
              {"isCrossRepository", false}, {"headRepositoryOwner", {{"login", "octo"}}},
              {"additions", 1}, {"deletions", 2}, {"changedFiles", 3}, {"locked", false},
              {"body", text_of(262144, 0)}, {"mergeable", "MERGEABLE"}, {"mergeStateStatus", "CLEAN"},
              {"reviewDecision", "APPROVED"}, {"commits", {{"totalCount", 9}}}};
  Value checks = Value::array();
  for (int i = 0; i < 100; ++i)
    checks.push_back({{"__typename", "CheckRun"}, {"name", "check " + std::to_string(i)}, {"status", "COMPLETED"},
                      {"conclusion", i % 3 ? "SUCCESS" : "FAILURE"}, {"startedAt", "2024-03-01T12:00:00Z"},
                      {"completedAt", "2024-03-01T12:10:00Z"},
                      {"detailsUrl", "https://github.com/octo/demo/actions/runs/" + std::to_string(i)},
                      {"checkSuite", {{"workflowRun", {{"workflow", {{"name", "CI"}}}}}}}});
  pr["last"] = {{"nodes", {{{"commit", {{"statusCheckRollup", {{"contexts", {{"totalCount", 140}, {"nodes", checks}}}}}}}}}}};
  Value labels = Value::array(), requests = Value::array(), latest = Value::array();
  for (int i = 0; i < 50; ++i) {
    labels.push_back({{"name", "label " + std::to_string(i)}, {"color", "a1b2c3"}});
    requests.push_back({{"requestedReviewer", author(400 + i)}});
    latest.push_back({{"author", author(500 + i)}, {"state", "APPROVED"}});
  }
  pr["labels"] = {{"nodes", labels}};
  pr["reviewRequests"] = {{"nodes", requests}};
  pr["latestReviews"] = {{"nodes", latest}};
  Value comments = Value::array(), reviews = Value::array(), threads = Value::array();
  for (int i = 0; i < 100; ++i) {
    comments.push_back(comment(i, body, "IC_"));
    Value r = comment(i, body, "PRR_");
    r["state"] = "COMMENTED";
    reviews.push_back(std::move(r));
    Value tc = Value::array();
    for (int k = 0; k < 50; ++k) tc.push_back(comment(i * 100 + k, body, "PRRC_"));
    threads.push_back({{"id", "PRRT_" + std::to_string(i)}, {"isResolved", i % 2 == 0}, {"isOutdated", false},
                       {"path", "src/dir" + std::to_string(i) + "/file.cpp"}, {"line", 10 + i}, {"originalLine", 10},
                       {"startLine", nullptr}, {"originalStartLine", nullptr}, {"diffSide", "RIGHT"},
                       {"subjectType", "LINE"}, {"comments", {{"totalCount", 50}, {"nodes", tc}}},
                       {"root", {{"nodes", {{{"diffHunk", text_of(9000, i)}}}}}}});
  }
  pr["comments"] = {{"totalCount", 100}, {"nodes", comments}};
  pr["reviews"] = {{"totalCount", 100}, {"nodes", reviews}};
  pr["reviewThreads"] = {{"totalCount", 100}, {"nodes", threads}};
  Value doc = {{"data", {{"viewer", author(2)}, {"repository", {{"pullRequest", pr}}}}}};
  return json::dump(doc);
}

}  // namespace
}  // namespace brelk::bench

int main() {
  using namespace brelk::bench;
  // The largest comment body that keeps the answer within 16 MiB.
  std::size_t body = 4096;
  std::string answer = maximal_answer(body);
  while (answer.size() > 16777216 && body > 256) answer = maximal_answer(body -= 128);
  const brelk::pulls::Slug slug{"octo", "demo"};
  auto d = brelk::pulls::detail::fold_detail(answer, slug, 7, false);
  if (!d || d->threads.size() != 100 || d->threads[0].comments.size() != 50 || d->body.checks.size() != 100) {
    std::printf("fold_detail did not fold the maximal answer\n");
    return 1;
  }
  note("answer " + std::to_string(answer.size()) + " bytes, comment bodies " + std::to_string(body) + " bytes");
  const Pair p = side_by_side(
      15, [&] { keep(brelk::pulls::detail::fold_detail(answer, slug, 7, false)); },
      [&] { keep(brelk::json::parse(answer)); });
  shown("fold_detail maximal answer vs parse only", p.ours * 1e3, p.ref * 1e3, "ms", "parse");
  bound("fold_detail maximal answer", p.ours * 1e3, "ms", 50);
  return 0;
}
