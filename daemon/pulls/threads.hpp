#pragma once
// The two small reads of review threads besides the detail.
//
//   threads::query(n)       the batched count of the open threads of n (1 to 10) pull requests.
//   pick_aliases(rows, preferred, last)  which pull requests the next count reads: at most 10
//                           distinct numbers, preferred groups first, then those counted
//                           longest ago (never counted first), then by key.
//   threads_argv(slug, numbers)  the run's arguments, none for a bad slug or list.
//   fold_threads(answer, numbers)  one optional count per number; fails only when the answer is
//                           not JSON or holds no repository.
//   thread_input(id)        the body of the one-thread read (sent on standard input).
//   fold_thread(answer, slug, number)  Present or Vanished.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "daemon/pulls/detail.hpp"

namespace brelk::pulls::threads {

struct ThreadRow {
  std::int64_t key = 0;
  std::int64_t group = 0;
  std::uint32_t number = 0;
  std::uint8_t state = 0;  // 0 other, 1 draft, 2 open, 3 merged, 4 closed
  bool excluded = false;
};

struct Threads {
  std::uint32_t open = 0;
  bool capped = false;  // more than 100 threads: open counts the last 100 only
  bool operator==(const Threads&) const = default;
};

enum class CountError : std::uint8_t { not_json, no_repository };

std::string query(std::size_t n);
std::vector<std::pair<std::int64_t, std::uint32_t>> pick_aliases(const std::vector<ThreadRow>& rows,
                                                                 const std::set<std::int64_t>& preferred,
                                                                 const std::map<std::int64_t, std::uint64_t>& last);
std::optional<std::vector<std::string>> threads_argv(const Slug& slug, const std::vector<std::int32_t>& numbers);
std::expected<std::vector<std::pair<std::uint32_t, std::optional<Threads>>>, CountError> fold_threads(
    std::string_view answer, const std::vector<std::uint32_t>& numbers);
std::optional<Threads> read_alias(const json::Value* alias);

}  // namespace brelk::pulls::threads

namespace brelk::pulls::detail {

struct Present {
  std::string id;
  std::vector<RemoteComment> comments;
  bool resolved = false;
  bool outdated = false;
  std::uint64_t total = 0;
  bool partial = false;
  bool operator==(const Present&) const = default;
};
struct Vanished {
  bool operator==(const Vanished&) const = default;
};
using ThreadRead = std::variant<Present, Vanished>;

std::optional<std::string> thread_input(std::string_view id);
std::expected<ThreadRead, fold::FoldError> fold_thread(std::string_view answer, const Slug& slug, std::uint32_t number);

}  // namespace brelk::pulls::detail
