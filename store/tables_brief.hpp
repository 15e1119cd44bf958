#pragma once
// Brief marks (`brief_mark`: a project's last interaction and last snapshot) and task waits
// (`task_wait`). Neither table has a `rev`: nothing here takes a revision.
//
//   brief_touch   raises the interaction time, never lowers it; snapshot and its time stay.
//   brief_snap    stores the snapshot and its time; the interaction time, like a touch's, only
//                 rises.
//   task_waits_replace   the project's set replaced; a later row with the same key wins.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/table_tx.hpp"

namespace brelk::store {

struct TaskWaitRow {
  std::int64_t spec = 0;
  std::string number;
  std::string text;
  std::int64_t first_seen = 0;
  std::int64_t since = 0;
  bool operator==(const TaskWaitRow&) const = default;
};

struct BriefMark {
  std::int64_t project = 0;
  std::int64_t interacted_at = 0;
  std::optional<std::int64_t> snapped_at;
  std::optional<std::string> snapshot;
  bool operator==(const BriefMark&) const = default;
};

std::expected<std::vector<TaskWaitRow>, TableWrite> task_waits(TableTx& tx, std::int64_t project);
std::expected<std::vector<std::pair<std::int64_t, TaskWaitRow>>, TableWrite> task_waits_all(TableTx& tx);
std::expected<void, TableWrite> task_waits_replace(TableTx& tx, std::int64_t project,
                                                   const std::vector<TaskWaitRow>& rows);
std::expected<std::optional<BriefMark>, TableWrite> brief_mark(TableTx& tx, std::int64_t project);
std::expected<std::vector<BriefMark>, TableWrite> brief_marks(TableTx& tx);
std::expected<void, TableWrite> brief_snap(TableTx& tx, std::int64_t project, std::int64_t interacted_at,
                                           std::int64_t snapped_at, const std::string& snapshot);
std::expected<void, TableWrite> brief_touch(TableTx& tx, std::int64_t project, std::int64_t interacted_at);

}  // namespace brelk::store
