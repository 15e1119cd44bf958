#pragma once
// The small rules of the hub's specs state: which read result may be applied, how long a
// prepared sheet stays usable and how many one owner keeps, the end state of a cached read,
// when HEAD counts as moved, and when two task lists differ only in line numbers.
//
//   Specs::admit(spec, number)  true unless a higher read number was admitted for the plan
//                     (equal numbers are admitted again).
//   Specs::sheet / sheet_mut(name, now)  a sheet made less than 600 whole seconds ago.
//   Specs::remember(name, sheet, now)   drops sheets 600 seconds old or more, stores the sheet
//                     (a sheet of the same name is replaced, in `order` too), then keeps at most
//                     4 sheets of its owner, dropping the oldest.
//   Specs::forget(name)   drops the sheet of that name, if any.
//   Cached::end(all_done)  elsewhere, done/open (live), archived:<date>, open (unreadable) or
//                     missing.
//   head_text(head)   the branch name (unborn too), "@" and the commit id when detached.
//   head_moved(before, after)  both known and different; an unknown side is no move.
//   same_lines(a, b)  equal task lists apart from their line numbers.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/plans/tasks.hpp"
#include "daemon/specs/read.hpp"
#include "git/locate.hpp"
#include "protocol/spec.hpp"

namespace brelk::specs {

using SpecClock = std::chrono::steady_clock;

constexpr std::chrono::seconds kSheetLife{600};
constexpr std::size_t kSheetsPerOwner = 4;

// One home a sheet offers: its id in the reply ("h<folder>", "s<n>", or a chosen folder's), the
// folder its entries lie under, and the entries.
struct SheetHome {
  std::string id;
  std::filesystem::path root;
  std::vector<read::Found> entries;
};
// A sheet the hub side prepared for one client: the homes of one stores reply (and those the
// client chose later), for the project it asked about.
struct Sheet {
  std::uint64_t owner = 0;
  SpecClock::time_point made{};
  std::int64_t project = 0;
  std::vector<SheetHome> homes;
};

struct Specs {
  std::map<std::int64_t, std::uint64_t> admitted;
  std::map<std::string, Sheet> sheets;
  std::vector<std::string> order;  // the names of `sheets`, oldest first

  bool admit(std::int64_t spec, std::uint64_t number);
  const Sheet* sheet(const std::string& name, SpecClock::time_point now) const;
  Sheet* sheet_mut(const std::string& name, SpecClock::time_point now);
  void remember(const std::string& name, Sheet sheet, SpecClock::time_point now);
  void forget(const std::string& name);
};

// The cached read of one spec, as far as its end state goes.
struct Cached {
  Read read;
  std::vector<plans::Task> tasks;
  bool elsewhere = false;  // the hub side found the plan living in another place

  SpecEnd end(bool all_done) const;
};

std::optional<std::string> head_text(const git::Head& head);
bool head_moved(const std::optional<git::Head>& before, const std::optional<git::Head>& after);
bool same_lines(const std::vector<plans::Task>& a, const std::vector<plans::Task>& b);

}  // namespace brelk::specs
