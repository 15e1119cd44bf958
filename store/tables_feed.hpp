#pragma once
// The thread change feed, pages of a project's threads, the bulk clear of resolved threads,
// viewed marks, the developer's file-author mark, and the running of a batch's table steps.
//
//   since(tx, project, c)   every thread, comment and deleted-thread id of the project whose
//                           revision is above c, each list ascending by revision. Held threads
//                           ARE included: whoever lists threads to a window leaves them out.
//   page(tx, project, start, budget)   the project's threads that are not held, from `start`,
//                           with their comments, until the estimated size passes the budget;
//                           the first thread always enters. `next` names where the next page
//                           starts. The thread list handler passes kPageBudget.
//   clear(tx, project)      deletes the resolved top-level local threads without drafts and
//                           their members; answers every deleted id, ascending.
//   set_viewed / list_viewed / clear_viewed   the viewed marks of a folder's files.
//   set_author(tx, folder, path, author, at)  the author of a file saved from the window.
//   run_steps(db, steps)    runs a batch's table steps in order, the first failure ends it.
//   unlink_folder_threads_step / delete_file_rows_step   the steps of a folder leaving.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/table_step.hpp"
#include "store/tables_threads.hpp"

namespace brelk::store {

inline constexpr std::uint64_t kPageBudget = 8323072;

struct Since {
  std::vector<ThreadRow> threads;
  std::vector<CommentRow> comments;
  std::vector<std::int64_t> gone;
};

struct PageThread {
  ThreadRow thread;
  std::vector<CommentRow> comments;
};

struct Page {
  std::vector<PageThread> threads;
  std::optional<std::int64_t> next;
};

struct ViewedRow {
  std::string path;
  std::string mtime;
  std::uint64_t size = 0;
  std::int64_t at = 0;
  bool operator==(const ViewedRow&) const = default;
};

struct ViewStamp {
  std::string mtime;
  std::uint64_t size = 0;
};

struct ThreadMove {
  std::string path;
  std::int64_t id = 0;
  FolderId folder;
};

TableResult<Since> since(TableTx& tx, std::int64_t project, std::int64_t rev);
TableResult<Page> page(TableTx& tx, std::int64_t project, std::optional<std::int64_t> start, std::uint64_t budget);
TableResult<std::vector<std::int64_t>> clear(TableTx& tx, std::int64_t project);
TableResult<void> set_viewed(TableTx& tx, const FolderId& folder, const std::string& path, const ViewStamp& stamp,
                             std::int64_t at);
TableResult<std::vector<ViewedRow>> list_viewed(TableTx& tx, const FolderId& folder, std::uint64_t limit);
// The same in a transaction of its own, rolled back after the read.
TableResult<std::vector<ViewedRow>> list_viewed(Store& store, const FolderId& folder, std::uint64_t limit);
TableResult<void> clear_viewed(TableTx& tx, const FolderId& folder, const std::string& path);
TableResult<void> set_author(TableTx& tx, const FolderId& folder, const std::string& path, const std::string& author,
                             std::int64_t at);

sql::Result<void> delete_project_threads(sql::Db& db, std::int64_t project);
sql::Result<void> delete_file_rows(sql::Db& db, const FolderId& folder);
sql::Result<void> unlink_folder_threads(sql::Db& db, const FolderId& folder, const std::string& root,
                                        const std::vector<ThreadMove>& moves);

TableStep unlink_folder_threads_step(FolderId folder, std::string root, std::vector<ThreadMove> moves);
TableStep delete_file_rows_step(FolderId folder);

}  // namespace brelk::store
