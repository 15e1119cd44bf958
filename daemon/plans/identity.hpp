#pragma once
// Recognising tasks again by what they say, since a task list stores no key of its own.
//
//   identity_of(task)         the task's number (empty when it has none) and its title cut to
//                             512 bytes at a character boundary.
//   RowIndex(rows)            lookups over the identities of a task list's rows, in row order.
//   RowIndex::candidate(id)   the row an identity stands for: exact when its number and text
//                             name one row; weak when its text alone (and a number that does not
//                             point elsewhere), or its number alone, names one row; else none.
//   RowIndex::match_one(id)   that row, exact or weak.
//   reconcile(wanted, rows)   one row (or none) per wanted identity, in wanted order. A row that
//                             several identities fall on goes to the one exact claim among them,
//                             or to nobody.
//   match_ids_from(old, rows, next_id)  gives every row of a fresh parse the id of the row it
//                             was in the previous parse: first by number and title, then by
//                             title and parent, then by number and parent, each key unique on
//                             both sides; the rest take next_id onwards. Returns the advanced
//                             counter.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/plans/tasks.hpp"

namespace brelk::plans {

struct Identity {
  std::string number;  // empty when the task has none
  std::string text;    // at most 512 bytes
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const Task& task);
std::vector<Identity> identities_of(const std::vector<Task>& rows);

struct Candidate {
  enum class Strength { none, weak, exact };
  std::size_t row = 0;
  Strength strength = Strength::none;
  bool operator==(const Candidate&) const = default;
};

class RowIndex {
 public:
  explicit RowIndex(const std::vector<Identity>& rows);
  Candidate candidate(const Identity& id) const;
  std::optional<std::size_t> match_one(const Identity& id) const;

 private:
  struct Unique {
    std::size_t row = 0;
    bool repeated = false;
  };
  std::map<std::pair<std::string, std::string>, Unique> pairs_;
  std::map<std::string, Unique> texts_;
  std::map<std::string, Unique> numbers_;
};

std::vector<std::optional<std::size_t>> reconcile(const std::vector<Identity>& wanted,
                                                  const std::vector<Identity>& rows);

std::uint64_t match_ids_from(const std::vector<Task>& old, std::vector<Task>& rows,
                             std::uint64_t next_id);

}  // namespace brelk::plans
