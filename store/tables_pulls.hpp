#pragma once
// The GitHub pull requests that projects follow (`pull_request`, one row per key and project)
// and the last fetched detail of each key (`pull_detail`, shared by all projects).
//
//   attach_checked(tx, NewPull, limit)  one of: inserted, already attached, re-attached (a
//                          detached row brought back by any source but "observed"), detached
//                          before (an observed attach of a detached row), held elsewhere (the key
//                          is live in another active project on a folder of another path), full.
//                          At the limit an observed attach evicts the project's oldest detached
//                          row that has no review threads; when every detached row has threads
//                          nothing is evicted, the attach answers full and the skip is logged.
//   detach_pull / undo_detach            only on rows of active projects; each takes a revision.
//   rehome_pull                          moves a row an agent's call placed by itself (no head
//                                        known yet) to another folder of its project.
//   set_pull_status                      writes (with a revision and the seen time) only when a
//                                        status value differs.
//   pull / pull_of_key / live_pull_of_key / live_pulls_of_key / pulls_of / open_pulls /
//   pulls_attached_all / known_head      reads, lists by id. "Live": attached, project active.
//   detail_put / detail / detail_bodies  the fetched details; no revision.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/ids.hpp"
#include "store/table_tx.hpp"

namespace brelk::store {

struct PullRow {
  std::int64_t id = 0;
  std::int64_t project = 0;
  FolderId folder;
  std::string key;
  std::string url;
  std::string source;  // "call", "observed" or "you"
  std::optional<std::int64_t> steward;
  std::string state;  // "unknown", "draft", "open", "merged" or "closed"
  std::optional<std::string> title;
  std::optional<std::string> head;
  std::optional<std::string> base;
  std::optional<std::string> review;
  std::optional<std::int64_t> checks_total;
  std::optional<std::int64_t> checks_failing;
  std::optional<std::int64_t> checks_pending;
  std::optional<std::int64_t> comments;
  std::optional<std::int64_t> seen_at;
  std::int64_t added_at = 0;
  std::optional<std::int64_t> detached_at;
  std::int64_t rev = 0;
  bool folder_given = false;

  // The number after the last "#" of the key, as an unsigned 32-bit decimal (one leading "+"
  // allowed); none when there is no such number.
  std::optional<std::uint32_t> number() const;
  bool operator==(const PullRow&) const = default;
};

struct NewPull {
  std::int64_t project = 0;
  FolderId folder;
  std::string key;
  std::string url;
  std::string source;
  std::optional<std::int64_t> steward;
  std::int64_t added_at = 0;
  bool folder_given = false;
};

struct PullStatus {
  std::string state;
  std::optional<std::string> title;
  std::optional<std::string> head;
  std::optional<std::string> base;
  std::optional<std::string> review;
  std::optional<std::int64_t> checks_total;
  std::optional<std::int64_t> checks_failing;
  std::optional<std::int64_t> checks_pending;
  std::optional<std::int64_t> comments;
};

struct DetailRow {
  std::string key;
  std::string node;
  std::optional<std::string> viewer;
  std::string body;
  std::optional<std::int64_t> updated_at;
  std::optional<std::int64_t> comments;
  std::optional<std::int64_t> unresolved;
  std::int64_t fetched_at = 0;
  bool operator==(const DetailRow&) const = default;
};

struct PullAttach {
  enum class Kind { Inserted, AlreadyAttached, Reattached, DetachedBefore, HeldElsewhere, Full };
  Kind kind = Kind::Full;
  std::optional<PullRow> row;            // with Inserted, AlreadyAttached and Reattached
  std::optional<std::int64_t> elsewhere;  // with HeldElsewhere: the other project
};

namespace pulls {

inline constexpr const char* kPullColumns =
    "id, project, folder, key, url, source, steward, state, title, head, base, review, checks_total, "
    "checks_failing, checks_pending, comments, seen_at, added_at, detached_at, rev, folder_given";

std::optional<std::uint32_t> number_of(std::string_view key);
sql::Result<PullRow> row_of(const sql::Stmt& st);
sql::Result<std::optional<PullRow>> by_id(sql::Db& db, std::int64_t id);
sql::Result<std::optional<PullRow>> of_key(sql::Db& db, std::int64_t project, const std::string& key);
sql::Result<std::optional<std::int64_t>> live_elsewhere(sql::Db& db, std::int64_t project, const FolderId& folder,
                                                        const std::string& key);
sql::Result<PullRow> insert(sql::Db& db, const NewPull& p);
sql::Result<PullAttach> attach_checked(sql::Db& db, const NewPull& p, std::uint64_t limit);

}  // namespace pulls

std::expected<PullAttach, TableWrite> attach_checked(TableTx& tx, const NewPull& p, std::uint64_t limit);
std::expected<std::optional<std::int64_t>, TableWrite> held_elsewhere(TableTx& tx, std::int64_t project,
                                                                      const FolderId& folder, const std::string& key);
std::expected<bool, TableWrite> detach_pull(TableTx& tx, std::int64_t id, std::int64_t at);
std::expected<std::optional<PullRow>, TableWrite> undo_detach(TableTx& tx, std::int64_t id);
std::expected<bool, TableWrite> rehome_pull(TableTx& tx, std::int64_t id, const FolderId& folder);
std::expected<std::optional<PullRow>, TableWrite> set_pull_status(TableTx& tx, std::int64_t id,
                                                                  const PullStatus& status, std::int64_t seen_at);

std::expected<std::optional<PullRow>, TableWrite> pull(TableTx& tx, std::int64_t id);
std::expected<std::optional<PullRow>, TableWrite> pull_of_key(TableTx& tx, std::int64_t project,
                                                              const std::string& key);
std::expected<std::optional<PullRow>, TableWrite> live_pull_of_key(TableTx& tx, const std::string& key);
std::expected<std::vector<PullRow>, TableWrite> live_pulls_of_key(TableTx& tx, const std::string& key);
std::expected<std::vector<PullRow>, TableWrite> pulls_of(TableTx& tx, std::int64_t project);
std::expected<std::vector<PullRow>, TableWrite> open_pulls(TableTx& tx);
std::expected<std::vector<PullRow>, TableWrite> pulls_attached_all(TableTx& tx);
std::expected<std::optional<std::string>, TableWrite> known_head(TableTx& tx, const std::string& key);

std::expected<void, TableWrite> detail_put(TableTx& tx, const DetailRow& d);
std::expected<std::optional<DetailRow>, TableWrite> detail(TableTx& tx, const std::string& key);
std::expected<std::vector<std::string>, TableWrite> detail_bodies(TableTx& tx);

}  // namespace brelk::store
