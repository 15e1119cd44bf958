#pragma once
// Task holds (`task_hold`), their base branches (`task_hold_base`) and the records of closed
// tasks (`task_record`). Writes are table steps run in a batch; make and hand also run inside an
// open transaction and answer the hold's id. Every step takes a revision before it writes.
//
//   hold_make_step / hold_hand_step   remember the hold's id in the batch's context; a base
//                          step given the id 0 uses it (the last hold made or handed in the same
//                          batch), and fails when the batch made none.
//   Limits: 20 waiting starts (distinct terminals of holds, besides the new hold's) and 10000 holds per project; 8 bases per hold;
//   8 holders per record; 4000 records per file and 50000 in all.
//   Texts are cut at a character boundary: number 32, text 512, path and repo 1024, branch and
//   holder name 512, harness 64 bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/ids.hpp"
#include "store/table_step.hpp"
#include "store/table_tx.hpp"

namespace brelk::store {

enum class HoldHow { Claim, Start, Hand, Assign };
const char* text_of(HoldHow h);

inline constexpr std::int64_t kHoldCap = 10000;
inline constexpr std::int64_t kWaitingStarts = 20;

struct HoldRow {
  std::int64_t id = 0;
  std::int64_t project = 0;
  std::int64_t spec = 0;
  std::string number;
  std::string text;
  std::optional<std::int64_t> agent;
  std::optional<TerminalId> terminal;
  HoldHow how = HoldHow::Claim;
  std::int64_t at = 0;
  std::int64_t rev = 0;
  bool operator==(const HoldRow&) const = default;
};

struct BaseRow {
  std::int64_t hold = 0;
  std::string branch;
  bool open = false;
  std::int64_t seen = 0;
  bool operator==(const BaseRow&) const = default;
};

struct RecordRow {
  std::int64_t id = 0;
  std::int64_t project = 0;
  std::optional<std::string> repo;
  std::string path;
  std::string number;
  std::string text;
  std::optional<std::int64_t> agent;
  std::string name;
  std::string harness;
  std::int64_t held_at = 0;
  std::int64_t done_at = 0;
  std::int64_t rev = 0;
  bool operator==(const RecordRow&) const = default;
};

struct RecordHolder {
  std::optional<std::int64_t> agent;
  std::string name;
  std::string harness;
  std::int64_t held_at = 0;
};

struct HoldRecord {
  std::int64_t project = 0;
  std::optional<std::string> repo;
  std::string path;
  std::string number;
  std::string text;
  std::vector<RecordHolder> holders;
  std::int64_t done_at = 0;
};

struct HoldMake {
  std::int64_t project = 0;
  std::int64_t spec = 0;
  std::string number;
  std::string text;
  std::optional<std::int64_t> agent;
  std::optional<TerminalId> terminal;
  HoldHow how = HoldHow::Claim;
  std::int64_t at = 0;
  std::optional<std::string> base;
};

struct HoldHand {
  std::int64_t project = 0;
  std::int64_t spec = 0;
  std::string number;
  std::string text;
  std::int64_t agent = 0;
  std::int64_t at = 0;
  std::optional<std::string> base;
};

// Step bodies on the running transaction's connection.
sql::Result<std::int64_t> step_hold_make(sql::Db& db, StepContext& ctx, const HoldMake& m);
sql::Result<std::int64_t> step_hold_hand(sql::Db& db, StepContext& ctx, const HoldHand& h);
sql::Result<void> step_hold_base(sql::Db& db, StepContext& ctx, std::int64_t hold, const std::string& branch,
                                 bool open, std::optional<std::int64_t> seen);
sql::Result<void> step_hold_bind(sql::Db& db, const TerminalId& terminal, std::int64_t agent);
sql::Result<void> step_hold_clear(sql::Db& db, std::int64_t hold);
sql::Result<void> step_hold_identity(sql::Db& db, std::int64_t hold, const std::string& number, const std::string& text);
sql::Result<void> step_hold_close(sql::Db& db, std::int64_t hold, const std::optional<HoldRecord>& record);
sql::Result<void> step_record_clear(sql::Db& db, const std::optional<std::string>& repo, const std::string& path,
                                    const std::string& number, const std::string& text);
sql::Result<void> step_record_identity(sql::Db& db, std::int64_t record, const std::string& number,
                                       const std::string& text);

TableStep hold_make_step(HoldMake m);
TableStep hold_hand_step(HoldHand h);
TableStep hold_base_step(std::int64_t hold, std::string branch, bool open, std::optional<std::int64_t> seen);
TableStep hold_bind_step(TerminalId terminal, std::int64_t agent);
TableStep hold_clear_step(std::int64_t hold);
TableStep hold_identity_step(std::int64_t hold, std::string number, std::string text);
TableStep hold_close_step(std::int64_t hold, std::optional<HoldRecord> record);
TableStep record_clear_step(std::optional<std::string> repo, std::string path, std::string number, std::string text);
TableStep record_identity_step(std::int64_t record, std::string number, std::string text);

std::expected<std::int64_t, TableWrite> hold_make(TableTx& tx, const HoldMake& m);
std::expected<std::int64_t, TableWrite> hold_hand(TableTx& tx, const HoldHand& h);

// Readers on a connection, and the same on the store (each in a transaction of its own that
// is rolled back after the read).
sql::Result<std::vector<HoldRow>> all_holds(sql::Db& db);
sql::Result<std::vector<RecordRow>> all_records(sql::Db& db);
sql::Result<std::vector<BaseRow>> all_bases(sql::Db& db);
sql::Result<std::vector<BaseRow>> bases_of_project(sql::Db& db, std::int64_t project);
sql::Result<std::pair<std::int64_t, std::int64_t>> read_holds_rev(sql::Db& db);  // (epoch, rev)

std::expected<std::vector<HoldRow>, TableWrite> all_holds(Store& store);
std::expected<std::vector<RecordRow>, TableWrite> all_records(Store& store);
std::expected<std::vector<BaseRow>, TableWrite> all_bases(Store& store);
std::expected<std::vector<BaseRow>, TableWrite> hold_bases(Store& store, std::int64_t project);
std::expected<std::pair<std::int64_t, std::int64_t>, TableWrite> holds_rev(Store& store);

}  // namespace brelk::store
