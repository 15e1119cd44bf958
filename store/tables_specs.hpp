#pragma once
// Spec links (`spec_link`: which spec files a project holds), their pins and activity
// (`spec_flight`) and the spec stores last listed by the spec tool (`spec_store`).
//
//   spec_attach(tx, NewSpecLink, limit)  looks the file up first: a new file is held below the
//                          limit of held links; a held one answers AlreadyHeld unchanged; a
//                          detached one is held again only by a `you` or `call` attach (Declined
//                          for `work` and `write`). A new link's flight gets the attach time.
//   spec_detach(tx, id)    detaches a held link, drops its holds, empties its flight, and prunes
//                          the project's oldest detached link (lowest rev, then id) once it has
//                          more than 100.
//   spec_set_read          stores the branch (an absent one keeps the stored) and the plan flag;
//                          answers the row only when it changed.
//   spec_set_active / specs::touch   raise the activity time, never lower it.
//   spec_pin / spec_unpin  the newest pin is always its project's highest value.
//   spec_store_replace / spec_store_set_canonical   the listed stores (first of equal roots wins).
// Link changes take the next revision; flight and store rows take none.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/ids.hpp"
#include "store/table_tx.hpp"

namespace brelk::store {

inline constexpr std::uint64_t kHeldSpecLimit = 20;
inline constexpr std::int64_t kDetachedSpecKeep = 100;

enum class SpecLinkState { Held, Detached };

struct SpecLink {
  std::int64_t id = 0;
  std::int64_t project = 0;
  std::optional<FolderId> folder;
  std::string format;
  std::string path;
  std::string how;  // "work", "write", "you" or "call"
  std::optional<std::int64_t> agent;
  SpecLinkState state = SpecLinkState::Held;
  bool has_plan = false;
  std::optional<std::string> branch;
  std::optional<std::string> end_state;
  std::optional<std::int64_t> end_done;
  std::optional<std::int64_t> end_total;
  std::int64_t attached_at = 0;
  std::int64_t rev = 0;
  bool operator==(const SpecLink&) const = default;
};

struct SpecFlight {
  std::int64_t spec = 0;
  std::optional<std::int64_t> pinned_at;
  std::optional<std::int64_t> active_at;
  bool operator==(const SpecFlight&) const = default;
};

struct SpecStoreRow {
  std::string root;
  std::string id;
  std::optional<std::string> canonical;
  std::int64_t listed_at = 0;
  bool operator==(const SpecStoreRow&) const = default;
};

struct NewSpecLink {
  std::int64_t project = 0;
  std::optional<FolderId> folder;
  std::string format;
  std::string path;
  std::string how;
  std::optional<std::int64_t> agent;
  bool has_plan = false;
  std::int64_t at = 0;
};

struct AttachOutcome {
  enum class Kind { Attached, AlreadyHeld, Reattached, Declined, AtLimit };
  Kind kind = Kind::Declined;
  std::optional<SpecLink> link;  // with Attached, AlreadyHeld and Reattached
};

namespace specs {

inline constexpr const char* kLinkColumns =
    "id, project, folder, format, path, how, agent, state, has_plan, branch, end_state, end_done, end_total, "
    "attached_at, rev";

sql::Result<SpecLink> row_of(const sql::Stmt& st);
sql::Result<std::optional<SpecLink>> by_id(sql::Db& db, std::int64_t id);
sql::Result<std::int64_t> held_count(sql::Db& db, std::int64_t project);
// Raises a link's activity time (its flight row); true when a row was inserted or changed.
sql::Result<bool> touch(sql::Db& db, std::int64_t spec, std::int64_t at);
sql::Result<std::optional<std::int64_t>> pin(sql::Db& db, std::int64_t spec, std::int64_t at);
sql::Result<AttachOutcome> attach(sql::Db& db, const NewSpecLink& link, std::uint64_t limit);
sql::Result<std::optional<SpecLink>> detach(sql::Db& db, std::int64_t spec);

}  // namespace specs

std::expected<std::vector<SpecLink>, TableWrite> spec_links(TableTx& tx, std::int64_t project);
std::expected<std::vector<SpecLink>, TableWrite> spec_links_open(TableTx& tx);
std::expected<std::vector<SpecLink>, TableWrite> spec_links_held_all(TableTx& tx);
std::expected<std::optional<SpecLink>, TableWrite> spec_link(TableTx& tx, std::int64_t id);
std::expected<std::vector<SpecFlight>, TableWrite> spec_flights(TableTx& tx, std::int64_t project);
std::expected<std::vector<SpecStoreRow>, TableWrite> spec_store_rows(TableTx& tx);

std::expected<AttachOutcome, TableWrite> spec_attach(TableTx& tx, const NewSpecLink& link, std::uint64_t limit);
std::expected<std::optional<SpecLink>, TableWrite> spec_detach(TableTx& tx, std::int64_t id);
std::expected<std::optional<SpecLink>, TableWrite> spec_set_read(TableTx& tx, std::int64_t id,
                                                                 const std::optional<std::string>& branch,
                                                                 bool has_plan);
std::expected<bool, TableWrite> spec_set_active(TableTx& tx, std::int64_t id, std::int64_t at);
std::expected<std::optional<std::int64_t>, TableWrite> spec_pin(TableTx& tx, std::int64_t id, std::int64_t at);
std::expected<bool, TableWrite> spec_unpin(TableTx& tx, std::int64_t id);
std::expected<void, TableWrite> spec_store_replace(TableTx& tx,
                                                   const std::vector<std::pair<std::string, std::string>>& stores,
                                                   std::int64_t listed_at);
std::expected<void, TableWrite> spec_store_set_canonical(TableTx& tx, const std::string& root,
                                                         const std::string& canonical);

}  // namespace brelk::store
