/*
 * Builds the requests for two GraphQL reads of review threads and folds their answers: a batched
 * count of unresolved threads and a full read of one thread. For the count, pick_aliases chooses
 * the pull requests, threads_argv puts their numbers and the query text into arguments, and
 * fold_threads reads the results through read_alias. List position ties the last two together: the
 * first number is sent as n0 and answered as p0, so both need the same numbers in the same order.
 * The single read pairs thread_input with fold_thread.
 */
#include "daemon/pulls/threads.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/pulls/detail_fold.hpp"
#include "daemon/pulls/queries.hpp"
#include "protocol/github.hpp"

namespace brelk::pulls {
namespace threads {

// Each pull request needs its own alias, as GraphQL does not merge one field asked with different
// arguments. For n = 2 the variables $n0 and $n1 feed the aliases p0 and p1.
std::string query(std::size_t n) {
  std::string q = "query($owner: String!, $name: String!";
  for (std::size_t i = 0; i < n; ++i) q += ", $n" + std::to_string(i) + ": Int!";
  q += ") {\n  repository(owner: $owner, name: $name) {\n";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string s = std::to_string(i);
    q += "    p" + s + ": pullRequest(number: $n" + s +
         ") { reviewThreads(last: 100) { totalCount nodes { isResolved } } }\n";
  }
  return q + "  }\n}";
}

std::vector<std::pair<std::int64_t, std::uint32_t>> pick_aliases(const std::vector<ThreadRow>& rows,
                                                                 const std::set<std::int64_t>& preferred,
                                                                 const std::map<std::int64_t, std::uint64_t>& last) {
  std::vector<const ThreadRow*> candidates;
  for (const auto& r : rows)
    if (!r.excluded && r.state <= 2) candidates.push_back(&r);
  auto counted = [&](const ThreadRow* r) -> std::optional<std::uint64_t> {
    auto it = last.find(r->key);
    return it == last.end() ? std::nullopt : std::optional(it->second);
  };
  std::stable_sort(candidates.begin(), candidates.end(), [&](const ThreadRow* a, const ThreadRow* b) {
    const bool pa = preferred.contains(a->group), pb = preferred.contains(b->group);
    if (pa != pb) return pa;
    const auto ta = counted(a), tb = counted(b);
    if (ta.has_value() != tb.has_value()) return !ta.has_value();
    // Both counts are set or both are missing here; two missing ones compare equal, so neither is
    // dereferenced.
    if (ta != tb) return *ta < *tb;
    return a->key < b->key;
  });
  std::vector<std::pair<std::int64_t, std::uint32_t>> out;
  for (const ThreadRow* r : candidates) {
    // The cap counts accepted rows, so a repeated number uses up no place; ten is also the most
    // threads_argv takes.
    if (out.size() == 10) break;
    if (std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.second == r->number; })) continue;
    out.emplace_back(r->key, r->number);
  }
  return out;
}

std::optional<std::vector<std::string>> threads_argv(const Slug& slug, const std::vector<std::int32_t>& numbers) {
  if (numbers.empty() || numbers.size() > 10 || !detail::slug_ok(slug)) return std::nullopt;
  // One bad number refuses the whole list, since skipping it would shift the later aliases.
  for (std::int32_t n : numbers)
    if (n < 1) return std::nullopt;
  std::vector<std::string> argv{"api", "graphql", "--hostname", std::string(github::kHost),
                                "-f", "query=" + query(numbers.size()), "-f", "owner=" + slug.owner,
                                "-f", "name=" + slug.name};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // -F sends a typed value, which Int! needs; -f above keeps owner and name strings even when
    // they look like numbers. For {12, 7} this adds n0=12 and n1=7.
    argv.emplace_back("-F");
    argv.push_back(fmt::format("n{}={}", i, numbers[i]));
  }
  return argv;
}

std::optional<Threads> read_alias(const json::Value* alias) {
  const json::Value* rt = detail::at(alias, "reviewThreads");
  const auto total = detail::count_at(rt, "totalCount");
  const json::Value* nodes = detail::at(rt, "nodes");
  if (!total || !nodes || !nodes->is_array()) return std::nullopt;
  Threads t;
  for (const auto& node : *nodes) {
    const json::Value* r = detail::at(&node, "isResolved");
    if (r && r->is_boolean() && !r->get<bool>() && t.open < 4294967295u) ++t.open;
  }
  t.capped = *total > 100;
  return t;
}

std::expected<std::vector<std::pair<std::uint32_t, std::optional<Threads>>>, CountError> fold_threads(
    std::string_view answer, const std::vector<std::uint32_t>& numbers) {
  auto doc = json::parse(answer);
  if (!doc) return std::unexpected(CountError::not_json);
  const json::Value* repo = detail::at(&*doc, {"data", "repository"});
  if (!repo || !repo->is_object()) return std::unexpected(CountError::no_repository);
  std::vector<std::pair<std::uint32_t, std::optional<Threads>>> out;
  // An alias without a usable count gives none for its number alone, which keeps unread apart from
  // zero open threads.
  for (std::size_t i = 0; i < numbers.size(); ++i)
    out.emplace_back(numbers[i], read_alias(detail::at(repo, fmt::format("p{}", i))));
  return out;
}

}  // namespace threads

namespace detail {

std::optional<std::string> thread_input(std::string_view id) {
  if (!node_id(id)) return std::nullopt;
  json::Ordered body = json::Ordered::object();
  body["query"] = graphql::kThreadQuery;
  body["variables"] = json::Ordered{{"id", id}};
  return json::dump(body);
}

std::expected<ThreadRead, fold::FoldError> fold_thread(std::string_view answer, const Slug& slug, std::uint32_t number) {
  auto doc = json::parse(answer);
  if (!doc) return std::unexpected(fold::FoldError::parse);
  const json::Value* errors = at(&*doc, "errors");
  const bool has_errors = errors && errors->is_array() && !errors->empty();
  const json::Value* node = at(&*doc, {"data", "node"});
  // Data is judged before errors, so a usable node in an answer with errors is still Present,
  // marked partial.
  if (node && node->is_object()) {
    // An id of another kind of node, or a missing type name, also counts as Vanished.
    if (text_at(node, "__typename") != "PullRequestReviewThread") return Vanished{};
    auto id = text_at(node, "id");
    if (!id || !node_id(*id)) return std::unexpected(fold::FoldError::shape);
    Present p;
    p.id = std::move(*id);
    p.comments = comments_of(at(node, "comments"), slug, number, false);
    const json::Value* resolved = at(node, "isResolved");
    const json::Value* outdated = at(node, "isOutdated");
    p.resolved = resolved && resolved->is_boolean() && resolved->get<bool>();
    p.outdated = outdated && outdated->is_boolean() && outdated->get<bool>();
    p.total = count_at(at(node, "comments"), "totalCount").value_or(p.comments.size());
    p.partial = has_errors;
    return p;
  }
  // Without a node, only NOT_FOUND counts as gone; other errors give shape, so a passing failure
  // is not taken for a deletion.
  if (has_errors)
    for (const auto& e : *errors)
      if (text_at(&e, "type") == "NOT_FOUND") return Vanished{};
  return std::unexpected(fold::FoldError::shape);
}

}  // namespace detail
}  // namespace brelk::pulls
