#pragma once
// The agents' new threads, replies and fixed marks (create_threads, create_comments,
// update_threads):
// each item is planned alone from what the store and the review rules say, the plan is written in
// the call's one transaction, and the answer is built from the plan and what was written. A
// refused item never stops the others; a store failure or an unknown stored value ends the call.
//
//   check_body(body)          the body rules of an agent's comment (I9, I10, I20)
//   found_text(lines)         the tail of I7: where the quoted text does stand
//   thread_refusal(r, p, id)  the agent's text for a refusal of the review rules
//   plan(tx, scope, call)     one item plan per item, or the call error
//   candidates / before_read / read_answer / plan_create   create_threads: the files an item's
//                             path can name, the checks made before any read, the read on the
//                             file worker, and the plan from what the reads found
//   Plan::writes()            whether applying the plan writes anything
//   apply(plan, tx, scope, now)   the writes; "the plan did not apply" or a store failure drops all
//   answer(plan, applied)     the answer text and its error flag
#include <cstdint>
#include <filesystem>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "daemon/core/tool_scope.hpp"
#include "daemon/review/agent.hpp"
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

// A new thread of create_threads, as its file read and the review rules settled it.
struct NewThreadStep {
  FolderId folder;
  std::string rel;   // relative to the folder
  std::string path;  // the absolute path Brelk used
  review::NewAnchor anchor;
  std::uint32_t span = 0;
  std::string body;
  std::optional<tools::Identity> identity;
  review::rules::NewThread thread;
  std::optional<review::rules::NewComment> comment;
};

using ItemPlan = std::variant<tools::ToolError, ThreadStep, NewThreadStep>;

// What the file worker reads for one create_threads item.
struct ReadRequest {
  std::vector<Mapped> candidates;  // the files the item's path can name, in order
  std::uint64_t start_line = 0;
  std::optional<std::uint64_t> end_line;
  std::string start_text;
  std::string given;  // the path as the item gave it
};

struct FileRead {
  std::string rel;
  std::string path;
  FolderId folder;
  review::AgentCheck check;
  std::optional<review::NewAnchor> anchor;
};
using FileAnswer = std::variant<FileRead, tools::ToolError>;

// The files a path can name: an absolute one mapped into the project, a relative one under
// each folder; I1 when none.
std::expected<std::vector<Mapped>, tools::ToolError> candidates(std::string_view path, const OwnedScope& scope);
// Why an item is refused before any file is read (I6, I8, I16, the body rules), if it is.
std::optional<tools::ToolError> before_read(const tools::NewThread& item);
// On the file worker: reads the item's candidates and checks start_text against its line.
FileAnswer read_answer(const std::filesystem::path& unused_root, const ReadRequest& request);

struct Plan {
  std::string project;
  std::int64_t project_id = 0;
  std::optional<std::int64_t> agent;
  bool update = false;  // update_threads (else create_comments)
  bool create = false;  // create_threads
  bool held = false;    // new threads are the caller's held threads
  std::vector<ItemPlan> items;
  std::optional<tools::ToolError> call_error;
  bool writes() const;
};

using Call = std::variant<tools::UpdateThreads, tools::CreateComments>;

std::expected<Plan, store::TableWrite> plan(store::TableTx& tx, const OwnedScope& scope, const Call& call);
// create_threads: the item at k uses answers[k] (none: its read gave no answer in time).
Plan plan_create(const OwnedScope& scope, const tools::CreateThreads& call,
                 const std::vector<std::optional<FileAnswer>>& answers);

struct Outcome {
  enum class Kind { not_written, with_comment, without_comment };
  Kind kind = Kind::not_written;
  std::int64_t comment = 0;
  std::int64_t thread = 0;
};

struct Applied {
  std::vector<Outcome> items;
  std::set<std::int64_t> threads;
  std::vector<std::pair<FolderId, std::string>> files;  // of the new threads
  std::uint32_t held_count = 0;  // the caller's held threads not marked fixed, after the writes
};

std::expected<Applied, store::TableWrite> apply(const Plan& plan, store::TableTx& tx, std::int64_t now);

struct Answer {
  std::string text;
  bool is_error = false;
};
Answer answer(const Plan& plan, const Applied& applied);
// publish_threads: {"project":P,"published":N}, with "unchanged": true when nothing was held.
std::string publish_answer(const std::string& project, std::uint64_t published);

std::optional<store::CommentIdentity> store_identity(const std::optional<tools::Identity>& identity);

}  // namespace brelk::daemon::threads::plans
