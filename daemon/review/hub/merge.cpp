/*
 * Checks each group of a merge call against the stored threads and writes the groups that pass.
 * Each reference is first turned into a row with derived facts, and a group's decision only reads,
 * so all its threads are judged before its write. Primary and members must agree on being held and
 * on being open or fixed. Merging stays one level deep: a merged thread cannot be a primary, and a
 * thread with children cannot become a member. Refusals turn into error items in the answer, while
 * a store failure leaves through the unexpected side and ends the call.
 */
#include "daemon/review/hub/merge.hpp"

#include <algorithm>

#include "daemon/tools/answer.hpp"
#include "daemon/tools/thread_ids.hpp"

namespace brelk::daemon::threads::merge {

namespace {

using tools::ToolError;

// Counts the children a primary already has plus the new ones: a primary with 18 children takes 2
// more, but a group that adds 3 is refused whole.
constexpr std::size_t kMostMerged = 20;

std::string tid(std::int64_t n) { return tools::id::encode_with(tools::id::kThread, n); }

// A reference without a number still holds the text the caller wrote, and that text is echoed so
// the error names what was asked for.
std::string given(const tools::Ref& ref) {
  if (auto* n = std::get_if<std::int64_t>(&ref.value)) return tid(*n);
  return std::get<std::string>(ref.value);
}

ToolError with_id(std::string_view code, std::int64_t id) { return std::move(ToolError(code).text("id", tid(id))); }
ToolError with_primary(std::string_view code, std::int64_t id, std::int64_t primary) {
  return std::move(ToolError(code).text("id", tid(id)).text("primary", tid(primary)));
}

// Why a thread cannot join a primary that it is not merged into yet, if it cannot.
std::optional<ToolError> member_refusal(const Named& t, const Named& primary) {
  const std::int64_t id = t.row.id;
  // The order of the checks picks the code when several apply: a GitHub thread that also has
  // children answers I35, not I36.
  if (t.github) return with_id("I35", id);
  if (t.children > 0) return with_id("I36", id);
  if (t.ungrouped) return with_id("I37", id);
  if (t.state == Class::resolved) return with_id("I41", id);
  if (!t.one_agent_comment) return with_id("I42", id);
  if (t.held != primary.held) return with_primary("I43", id, primary.row.id);
  // Resolved threads have left above, so the two states here can differ only as open against
  // fixed.
  if (t.state != primary.state)
    return std::move(ToolError("I45")
                         .text("id", tid(id))
                         .text("state", t.state == Class::fixed ? "fixed" : "open")
                         .text("primary", tid(primary.row.id)));
  return std::nullopt;
}

}  // namespace

std::expected<std::variant<Named, ToolError>, store::TableWrite> name(store::TableTx& tx, const OwnedScope& scope,
                                                                      const tools::Ref& ref) {
  // A missing thread, one of another project, a pending one and another agent's held one get the
  // same I11, so the answer does not tell the caller which of them it was.
  const auto unknown = [&] {
    return std::variant<Named, ToolError>(ToolError("I11").text("id", given(ref)).text("project", scope.project_name));
  };
  const auto* number = std::get_if<std::int64_t>(&ref.value);
  if (!number) return unknown();
  auto row = store::thread(tx, *number);
  if (!row) return std::unexpected(row.error());
  if (!*row || (*row)->project != scope.project.value || (*row)->state == "pending") return unknown();
  const bool held = (*row)->state == "held";
  // A held thread is visible to the agent that owns it and to nobody else; a scope without an
  // agent sees none. This also guarantees that the row has an agent for the lookup further down.
  if (held && !(scope.agent && (*row)->agent && *scope.agent == *(*row)->agent)) return unknown();
  auto comments = store::comments_of(tx, *number);
  if (!comments) return std::unexpected(comments.error());
  auto children = store::merged_children(tx, *number);
  if (!children) return std::unexpected(children.error());
  Named n;
  n.row = **row;
  n.children = children->size();
  n.github = n.row.gh.origin == "github";
  n.ungrouped = n.row.ungrouped_by_user;
  n.pull = n.row.gh.kind == "pull";
  n.held = held;
  // False as soon as anyone has replied, so a thread with a conversation in it is not folded away.
  n.one_agent_comment = comments->size() == 1 && comments->front().author == "agent" && !comments->front().pending;
  // The row's state word is "held" here and cannot tell open from fixed, so the mark is taken from
  // the agent's held records.
  if (held) {
    auto rows = store::held_of_agent(tx, *n.row.agent);
    if (!rows) return std::unexpected(rows.error());
    const bool fixed = std::any_of(rows->begin(), rows->end(),
                                   [&](const auto& h) { return h.first.id == n.row.id && h.second.held_fixed; });
    n.state = fixed ? Class::fixed : Class::open;
  } else {
    n.state = n.row.state == "fixed" ? Class::fixed : n.row.state == "resolved" ? Class::resolved : Class::open;
  }
  return std::variant<Named, ToolError>(std::move(n));
}

std::expected<Merged, store::TableWrite> merge_threads(store::TableTx& tx, const OwnedScope& scope,
                                                       const tools::MergeThreads& call) {
  Merged out;
  tools::J::Array items;
  std::uint64_t failed = 0;
  for (std::size_t index = 0; index < call.groups.size(); ++index) {
    const auto& group = call.groups[index];
    // The group's decision: its primary with the accepted and the new threads, or its refusal.
    auto decide = [&]() -> std::expected<std::variant<std::pair<Named, std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>>, ToolError>, store::TableWrite> {
      using Decision = std::variant<std::pair<Named, std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>>, ToolError>;
      // Resolved anew for each group, so the child count and the merged mark include the writes of
      // the groups before it.
      auto p = name(tx, scope, group.primary);
      if (!p) return std::unexpected(p.error());
      if (auto* e = std::get_if<ToolError>(&*p)) return Decision(std::move(*e));
      Named primary = std::get<Named>(std::move(*p));
      const std::int64_t pid = primary.row.id;
      if (primary.row.merged_into) return Decision(with_primary("I34", pid, *primary.row.merged_into));
      if (primary.pull) return Decision(with_id("I44", pid));
      if (primary.state == Class::resolved) return Decision(with_id("I41", pid));
      std::vector<std::int64_t> accepted, fresh;
      for (const auto& ref : group.threads) {
        auto t = name(tx, scope, ref);
        if (!t) return std::unexpected(t.error());
        if (auto* e = std::get_if<ToolError>(&*t)) return Decision(std::move(*e));
        const Named& n = std::get<Named>(*t);
        if (n.row.id == pid) return Decision(with_id("I33", n.row.id));
        if (n.row.merged_into) {
          // Already in this primary: reported as merged but not written again, so repeating a call
          // succeeds.
          if (*n.row.merged_into == pid) {
            accepted.push_back(n.row.id);
            continue;
          }
          // Same order as in member_refusal, so these reasons win over I38, which names the
          // primary the thread already belongs to.
          if (n.github) return Decision(with_id("I35", n.row.id));
          if (n.children > 0) return Decision(with_id("I36", n.row.id));
          if (n.ungrouped) return Decision(with_id("I37", n.row.id));
          return Decision(with_primary("I38", n.row.id, *n.row.merged_into));
        }
        if (auto refused = member_refusal(n, primary)) return Decision(std::move(*refused));
        accepted.push_back(n.row.id);
        fresh.push_back(n.row.id);
      }
      // Threads that were merged before the call are in the child count already, so only the new
      // ones are added to it.
      if (fresh.size() + primary.children > kMostMerged) return Decision(with_id("I40", pid));
      return Decision(std::pair{std::move(primary), std::pair{std::move(accepted), std::move(fresh)}});
    };
    auto decided = decide();
    if (!decided) return std::unexpected(decided.error());
    if (auto* e = std::get_if<ToolError>(&*decided)) {
      ++failed;
      items.push_back(tools::J::object(tools::item_error(index, e->render())));
      continue;
    }
    auto& [primary, lists] = std::get<0>(*decided);
    auto& [accepted, fresh] = lists;
    // A title alone is reason enough to write. Without a title and without new threads nothing is
    // written, and no thread is reported as changed.
    if (group.title || !fresh.empty()) {
      auto written = store::merge_threads_group(tx, scope.project.value, primary.row.id, fresh, group.title);
      if (!written) return std::unexpected(written.error());
      out.changed.insert(primary.row.id);
      for (const auto& m : written->members) out.changed.insert(m.id);
    }
    tools::Obj item = tools::item_ok(index);
    item.str("primary_id", tid(primary.row.id));
    tools::J::Array ids;
    // Holds the threads that were merged before as well as the new ones, in the order the group
    // gave them.
    for (auto id : accepted) ids.push_back(tools::J::string(tid(id)));
    item.add("merged_ids", tools::J::array(std::move(ids)));
    items.push_back(tools::J::object(std::move(item)));
  }
  tools::Envelope env;
  env.project = scope.project_name;
  env.body.add("results", tools::J::array(std::move(items)));
  env.failed = failed;
  out.text = env.text();
  return out;
}

}  // namespace brelk::daemon::threads::merge
