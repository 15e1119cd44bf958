#pragma once
// The agents' replies and fixed marks on existing threads (create_comments, update_threads):
// each item is planned alone from what the store and the review rules say, the plan is written in
// the call's one transaction, and the answer is built from the plan and what was written. A
// refused item never stops the others; a store failure or an unknown stored value ends the call.
//
//   check_body(body)          the body rules of an agent's comment (I9, I10, I20)
//   found_text(lines)         the tail of I7: where the quoted text does stand
//   thread_refusal(r, p, id)  the agent's text for a refusal of the review rules
//   plan(tx, scope, call)     one item plan per item, or the call error
//   Plan::writes()            whether applying the plan writes anything
//   apply(plan, tx, scope, now)   the writes; "the plan did not apply" or a store failure drops all
//   answer(plan, applied)     the answer text and its error flag
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "daemon/core/tool_scope.hpp"
#include "daemon/review/rules.hpp"
#include "daemon/tools/checked.hpp"
#include "daemon/tools/tool_error.hpp"
#include "store/tables_threads.hpp"

namespace brelk::daemon::threads::plans {

std::optional<tools::ToolError> check_body(std::string_view body);
std::string found_text(const std::vector<std::uint32_t>& lines);
tools::ToolError thread_refusal(const review::rules::Refusal& refusal, const std::string& project, std::int64_t id);

struct ThreadStep {
  store::ThreadRow thread;
  std::optional<review::rules::Change> change;
  std::optional<std::string> body;
  std::optional<tools::Identity> identity;
  bool unchanged = false;
  bool held = false;
  bool mark_fixed = false;
};

using ItemPlan = std::variant<tools::ToolError, ThreadStep>;

struct Plan {
  std::string project;
  std::optional<std::int64_t> agent;
  bool update = false;  // update_threads (else create_comments)
  std::vector<ItemPlan> items;
  std::optional<tools::ToolError> call_error;
  bool writes() const;
};

using Call = std::variant<tools::UpdateThreads, tools::CreateComments>;

std::expected<Plan, store::TableWrite> plan(store::TableTx& tx, const OwnedScope& scope, const Call& call);

struct Outcome {
  enum class Kind { not_written, with_comment, without_comment };
  Kind kind = Kind::not_written;
  std::int64_t comment = 0;
  std::int64_t thread = 0;
};

struct Applied {
  std::vector<Outcome> items;
  std::set<std::int64_t> threads;
};

std::expected<Applied, store::TableWrite> apply(const Plan& plan, store::TableTx& tx, std::int64_t now);

struct Answer {
  std::string text;
  bool is_error = false;
};
Answer answer(const Plan& plan, const Applied& applied);

std::optional<store::CommentIdentity> store_identity(const std::optional<tools::Identity>& identity);

}  // namespace brelk::daemon::threads::plans
