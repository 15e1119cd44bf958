#pragma once
// Review threads and comments (tables `thread`, `comment`, `thread_gone`): rows, reads, the
// basic writes, groups, held drafts and GitHub drafts. Every write takes its revisions from the
// one counter, so that the change feed (store/tables_feed.hpp) sees exactly what changed.
//
// Writes (revisions taken, for callers that count them):
//   insert_thread 1; update_thread 1 + one per group member changed; delete_thread one per
//   released member + one per deleted thread (its `thread_gone` row); insert_comment 1, + 1 for
//   the thread when published; insert_comments one per comment + 1 for the thread when any is
//   published; update_comment 1, + 1 for the thread unless pending before and
//   after; delete_comment 1 for the thread (drafts included, so a window that received the
//   draft learns it is gone); set_thread_agent 1.
//   insert_held 1; publish_held 1 + members (0 when not held); set_held_fixed 1 + members;
//   merge_threads_group one per member + 1; ungroup_thread 2; resolve_all one per id + members.
// Single-row reads (`thread`, `comment`, `comment_by_token`, `conversation_of`) answer none for
// a missing row; `one_thread` is the strict form ("Query returned no rows").
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/ids.hpp"
#include "store/table_tx.hpp"
#include "store/tables_common.hpp"

namespace brelk::store {

struct ThreadGh {
  std::string kind = "line";
  std::string origin = "local";
  std::optional<std::int64_t> pull;
  std::optional<std::string> remote_id;
  std::optional<std::int64_t> remote_total;
  std::optional<std::uint32_t> original_line;
  std::optional<std::string> side;
  std::optional<std::string> diff_hunk;
  std::optional<std::string> sync_error;
  bool operator==(const ThreadGh&) const = default;
};

struct ThreadRow {
  std::int64_t id = 0;
  std::int64_t project = 0;
  FolderId folder;
  std::string path;
  std::uint32_t line = 1;
  std::uint32_t span = 0;
  Anchor anchor{};
  Context context{};
  std::optional<std::string> snippet;
  bool outdated = false;
  bool reanchor = false;
  std::int64_t gen = 0;
  std::optional<std::string> unlinked;
  std::string state;
  std::string turn;
  std::string author;
  std::int64_t created_at = 0;
  std::int64_t rev = 0;
  std::optional<std::int64_t> agent;
  std::optional<std::int64_t> fixed_at;
  ThreadGh gh;
  std::optional<std::int64_t> merged_into;
  std::optional<std::string> title;
  bool ungrouped_by_user = false;
  bool operator==(const ThreadRow&) const = default;
};

struct NewThread {
  std::int64_t project = 0;
  FolderId folder;
  std::string path;
  std::uint32_t line = 1;
  std::uint32_t span = 0;
  Anchor anchor{};
  Context context{};
  std::optional<std::string> snippet;
  bool outdated = false;
  bool reanchor = false;
  std::int64_t gen = 0;
  std::optional<std::string> unlinked;
  std::string state = "open";
  std::string turn = "agent";
  std::string author = "you";
  std::int64_t created_at = 0;
  std::optional<std::int64_t> agent;
  ThreadGh gh;
};

struct CommentGh {
  std::string visibility = "local";
  std::optional<std::string> remote_id;
  std::optional<std::string> remote_author;
  std::optional<std::string> remote_kind;
  std::optional<std::string> verdict;
  std::optional<std::string> url;
  std::optional<std::int64_t> tried_at;
  std::optional<std::string> sync_error;
  bool operator==(const CommentGh&) const = default;
};

struct CommentIdentity {
  std::string name;
  std::optional<std::string> icon;
  std::optional<std::string> model;
  std::optional<std::string> harness;
  bool operator==(const CommentIdentity&) const = default;
};

struct CommentRow {
  std::int64_t id = 0;
  std::int64_t thread = 0;
  std::string author;
  std::string body;
  bool pending = false;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> edited_at;
  std::optional<std::int64_t> published_at;
  std::optional<std::string> token;
  std::int64_t rev = 0;
  CommentGh gh;
  std::optional<std::int64_t> agent_id;
  std::optional<CommentIdentity> identity;
  bool operator==(const CommentRow&) const = default;
};

struct NewComment {
  std::int64_t thread = 0;
  std::string author = "you";
  std::string body;
  bool pending = false;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> edited_at;
  std::optional<std::int64_t> published_at;
  std::optional<std::string> token;
  std::optional<std::int64_t> agent_id;
  CommentGh gh;
  std::optional<CommentIdentity> identity;
};

struct TriageComment {
  std::int64_t project = 0;
  std::int64_t thread = 0;
  std::string state;
  std::string turn;
  bool pending = false;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> published_at;
  bool operator==(const TriageComment&) const = default;
};

struct NewHeld {
  std::int64_t project = 0;
  FolderId folder;
  std::string path;
  std::uint32_t line = 1;
  std::uint32_t span = 0;
  Anchor anchor{};
  Context context{};
  std::optional<std::string> snippet;
  std::int64_t gen = 0;
  std::int64_t created_at = 0;
  std::int64_t agent = 0;
};

struct HeldMeta {
  bool held_fixed = false;
  bool operator==(const HeldMeta&) const = default;
};

struct Merged {
  ThreadRow head;
  std::vector<ThreadRow> members;
};

struct CommonReply {
  std::string text;
  std::uint32_t uses = 0;
  bool operator==(const CommonReply&) const = default;
};

// The column lists, with a prefix in front of each name ("" or "c.").
std::string thread_cols(std::string_view prefix = "");
std::string comment_cols(std::string_view prefix = "");
sql::Result<ThreadRow> thread_of(const sql::Stmt& st);
sql::Result<CommentRow> comment_of(const sql::Stmt& st);

// The byte size of a text written as a JSON string.
std::uint64_t text_size(std::string_view text);

// Connection-level helpers shared with the feed and the groups.
sql::Result<ThreadRow> one_thread(sql::Db& db, std::int64_t id);
sql::Result<std::vector<CommentRow>> comments_from(sql::Db& db, std::int64_t thread);
sql::Result<void> delete_thread_row(sql::Db& db, std::int64_t id);
sql::Result<void> mark_thread(sql::Db& db, std::int64_t id);
sql::Result<void> set_group_state(sql::Db& db, std::int64_t head, const std::string& state,
                                  const std::string& turn, std::optional<std::int64_t> fixed_at);
sql::Result<std::vector<std::int64_t>> ids_in_states(sql::Db& db, std::int64_t project,
                                                      const std::vector<std::string>& states);
sql::Result<std::vector<std::pair<ThreadRow, HeldMeta>>> held_rows(sql::Db& db,
                                                                   std::optional<std::int64_t> agent);
// The project's threads that are not held, from id `start` on, ascending.
sql::Result<std::vector<ThreadRow>> threads_from(sql::Db& db, std::int64_t project, std::int64_t start);

template <class T>
using TableResult = std::expected<T, TableWrite>;

// Basic writes.
TableResult<ThreadRow> insert_thread(TableTx& tx, const NewThread& n);
TableResult<std::int64_t> update_thread(TableTx& tx, const ThreadRow& t);
TableResult<void> delete_thread(TableTx& tx, std::int64_t id);
TableResult<CommentRow> insert_comment(TableTx& tx, const NewComment& c);
// Comments of one thread in their order, the thread marked once after the last.
TableResult<void> insert_comments(TableTx& tx, std::int64_t thread, const std::vector<NewComment>& comments);
TableResult<std::int64_t> update_comment(TableTx& tx, const CommentRow& k);
TableResult<void> delete_comment(TableTx& tx, std::int64_t id);
TableResult<std::int64_t> set_thread_agent(TableTx& tx, std::int64_t thread, std::optional<std::int64_t> agent);

// Reads.
TableResult<std::optional<ThreadRow>> thread(TableTx& tx, std::int64_t id);
TableResult<std::optional<CommentRow>> comment(TableTx& tx, std::int64_t id);
TableResult<std::vector<CommentRow>> comments_of(TableTx& tx, std::int64_t thread);
TableResult<std::optional<CommentRow>> comment_by_token(TableTx& tx, const std::string& token);
TableResult<std::vector<ThreadRow>> threads_by_ids(TableTx& tx, const std::vector<std::int64_t>& ids);
TableResult<std::optional<ThreadRow>> conversation_of(TableTx& tx, std::int64_t pull);
TableResult<std::vector<ThreadRow>> threads_of_pull(TableTx& tx, std::int64_t pull);
TableResult<std::vector<ThreadRow>> merged_children(TableTx& tx, std::int64_t head);
TableResult<std::vector<ThreadRow>> merged_of_project(TableTx& tx, std::int64_t project);
TableResult<std::vector<ThreadRow>> threads_of_project(TableTx& tx, std::int64_t project);
TableResult<std::vector<ThreadRow>> threads_of_agent(TableTx& tx, std::int64_t agent);
TableResult<std::vector<ThreadRow>> threads_of_file(TableTx& tx, const FolderId& folder, const std::string& path);
TableResult<std::vector<ThreadRow>> threads_of_folder(TableTx& tx, const FolderId& folder);
TableResult<std::vector<std::pair<FolderId, std::string>>> files_with_threads(TableTx& tx);
TableResult<std::vector<TriageComment>> triage_comments(TableTx& tx);

// Groups and drafts.
TableResult<ThreadRow> insert_held(TableTx& tx, const NewHeld& n);
TableResult<ThreadRow> publish_held(TableTx& tx, std::int64_t thread, std::int64_t now);
TableResult<std::int64_t> set_held_fixed(TableTx& tx, std::int64_t thread, bool fixed);
TableResult<std::vector<std::pair<ThreadRow, HeldMeta>>> held_of_agent(TableTx& tx, std::int64_t agent);
TableResult<std::vector<std::pair<ThreadRow, HeldMeta>>> held_all(TableTx& tx);
TableResult<Merged> merge_threads_group(TableTx& tx, std::int64_t project, std::int64_t head,
                                        const std::vector<std::int64_t>& members,
                                        const std::optional<std::string>& title);
TableResult<std::pair<ThreadRow, ThreadRow>> ungroup_thread(TableTx& tx, std::int64_t project, std::int64_t member);
TableResult<std::vector<std::int64_t>> resolve_all(TableTx& tx, std::int64_t project,
                                                   const std::vector<std::string>& states);
TableResult<std::pair<std::uint32_t, std::uint32_t>> remove_counts(TableTx& tx, std::int64_t project);
TableResult<bool> thread_agent_by_hand(TableTx& tx, std::int64_t thread);
TableResult<void> set_thread_agent_by_hand(TableTx& tx, std::int64_t thread, bool by_hand);
TableResult<std::vector<CommonReply>> common_developer_replies(TableTx& tx, std::uint32_t limit);
TableResult<std::vector<CommentRow>> github_drafts_of_threads(TableTx& tx, const std::vector<std::int64_t>& ids);
TableResult<std::vector<CommentRow>> tried_drafts(TableTx& tx);

}  // namespace brelk::store
