#pragma once
// The review threads of a project as an agent's tools see them: read from the store inside the
// caller's transaction, passed through the review rules' view (no user's unsent text, the
// rules' order and counts), and turned into the forms the tools show. Nothing here writes.
//
//   load(tx, scope)                 the epoch, revision, deleted threads and the view
//   view_data(threads, pulls, children)   the view of loaded threads
//   children_by_primary(threads)    merged threads under their primary, each with its standing
//                                   comment (its first sent one), by thread number
//   children_of(tx, primary)        the same for one primary, read from the store
//   held_forms_with(tx, scope, m)   the calling agent's held threads as forms
//   owned(tx, scope, id)            one thread of the scope's project that is not held
//   thread_form / comment_form / merged_form   the forms of 11.132's objects
//   rule_thread / rule_comments     the rules' facts of stored rows; E5 for a stored value this
//                                   build does not know
//   absolute(scope, thread)         the thread's absolute path
//   joined(root, rel)               root/rel, the root's trailing slashes dropped
//   folder_holding(scope, path)     the folder whose root holds an absolute path, and the rest
//   not_in_project(scope, path)     I1: a path that no folder of the project holds
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/core/tool_scope.hpp"
#include "daemon/review/hub/forms.hpp"
#include "daemon/review/rules.hpp"
#include "daemon/tools/tool_error.hpp"
#include "store/tables_threads.hpp"

namespace brelk::daemon::threads::views {

using Stop = std::variant<store::TableWrite, tools::ToolError>;
template <class T>
using Got = std::expected<T, Stop>;

// "Brelk could not do this: ... Tell the developer." for a stored value this build does not know.
tools::ToolError unknown_value();

struct ChildData {
  store::ThreadRow thread;
  store::CommentRow standing;
};
using Children = std::map<std::int64_t, std::vector<ChildData>>;

struct PullData {
  std::uint32_t number = 0;
  std::string url;
};

struct ThreadData {
  store::ThreadRow thread;
  std::vector<store::CommentRow> comments;
  std::optional<PullData> pull;
  std::vector<ChildData> children;
};

struct Counts {
  std::uint64_t agent = 0, developer = 0, reviewer = 0, fixed = 0, resolved = 0;
};

struct View {
  std::vector<ThreadData> threads;
  Counts counts;
};

struct GoneThread {
  std::int64_t id = 0;
  std::int64_t rev = 0;
  // The file it lay on; none for a thread deleted before deletions kept it.
  std::optional<FolderId> folder;
  std::optional<std::string> path;
};

struct Loaded {
  std::int64_t epoch = 0;
  std::int64_t revision = 0;
  std::vector<GoneThread> gone;  // ascending by revision
  View view;
};

struct Stored {
  store::ThreadRow thread;
  std::vector<store::CommentRow> comments;
};

struct HeldForm {
  forms::ThreadForm form;
  store::HeldMeta meta;
  std::int64_t rev = 0;
};

struct Owned {
  store::ThreadRow thread;
  std::vector<store::CommentRow> comments;
  std::optional<ThreadData> entry;  // none when the rules' view leaves the thread out
};

Got<review::rules::WholeThread> rule_thread(const store::ThreadRow& t);
Got<std::vector<review::rules::CommentRow>> rule_comments(const std::vector<store::CommentRow>& comments);

Children children_by_primary(const std::vector<Stored>& threads);
Got<std::vector<ChildData>> children_of(store::TableTx& tx, std::int64_t primary);
Got<View> view_data(std::vector<Stored> threads, const std::map<std::int64_t, PullData>& pulls, Children children);
Got<Loaded> load(store::TableTx& tx, const OwnedScope& scope);
Got<std::vector<HeldForm>> held_forms_with(store::TableTx& tx, const OwnedScope& scope, bool with_merged);
Got<std::optional<Owned>> owned(store::TableTx& tx, const OwnedScope& scope, std::int64_t id);

std::string absolute(const OwnedScope& scope, const store::ThreadRow& t);
std::string absolute(const OwnedScope& scope, const FolderId& folder, const std::string& path);
std::string joined(std::string_view root, std::string_view rel);

// An absolute path inside one folder of the project: the folder and the path below its root.
struct Within {
  const FolderRow* row = nullptr;
  std::string_view rest;
};
// The folder whose root (or the root's real path) holds the path at a component boundary, the
// longest one when folders nest; none when no folder holds it.
std::optional<Within> folder_holding(const OwnedScope& scope, std::string_view path);
tools::ToolError not_in_project(const OwnedScope& scope, std::string_view path);
Got<forms::ThreadForm> thread_form(const OwnedScope& scope, const ThreadData& data);
forms::CommentForm comment_form(const store::CommentRow& c);
forms::MergedForm merged_form(const OwnedScope& scope, const ChildData& child);

}  // namespace brelk::daemon::threads::views
