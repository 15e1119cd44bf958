#pragma once
// The output of the two status reads, folded into one record per pull request, and the failure
// class of any gh run.
//
//   fold::fold_list(out)   the list read's JSON array; one record that does not read sinks the
//                          whole list (the shape error), bytes that are not strict JSON give the
//                          parse error.
//   fold::fold_view(out)   the view read's one record.
//   fold::found(value)     one record: every text cleaned and bounded, every GitHub word mapped.
//   fold::clean_text(t, n) the first line of t without controls and bidirectional marks, cut to
//                          at most n bytes at a character boundary.
//   fold::parse_time(t)    a GitHub time "YYYY-MM-DDTHH:MM:SS..." (taken as UTC whatever follows)
//                          in milliseconds since 1970; an out-of-range day rolls into the next
//                          month; times before 1970 refuse.
//   failure::classify(..)  the class of a failed run from how it ended and its standard error.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.hpp"

namespace brelk::pulls {

namespace failure {

enum class Class : std::uint8_t { gh_missing, gh_login, rate_limit, offline, not_found, error };

// "gh-missing", "gh-login", "rate-limit", "offline", "not-found", "error".
std::string_view text(Class c);

// How the runner saw the program end.
enum class How : std::uint8_t { ran, missing, too_long, too_much };

Class classify(bool exited, int code, How how, std::string_view stderr_text);

}  // namespace failure

namespace fold {

enum class FoldError : std::uint8_t { parse, shape };
enum class State : std::uint8_t { draft, open, merged, closed };
enum class Review : std::uint8_t { approved, changes_requested, review_required };
enum class Merge : std::uint8_t { conflicts, behind, blocked, unstable, clean };
enum class ReviewerState : std::uint8_t { changes_requested, approved, commented, requested };

struct Reviewer {
  std::string login;
  ReviewerState state = ReviewerState::requested;
  bool operator==(const Reviewer&) const = default;
};

struct Found {
  std::optional<std::int64_t> created, merged, closed, updated;  // ms since the Unix epoch
  std::string title, head, base;
  std::vector<std::string> unknown_checks;
  std::vector<std::string> unknown_merge;
  std::vector<Reviewer> reviewers;
  std::optional<std::string> owner;  // lower-cased
  std::uint32_t number = 0;
  std::uint32_t checks_total = 0, failing = 0, pending = 0;
  std::uint32_t comments = 0;
  bool cross = false;
  State state = State::open;
  std::optional<Review> review;
  std::optional<Merge> merge;
  bool operator==(const Found&) const = default;
};

std::expected<std::vector<Found>, FoldError> fold_list(std::string_view out);
std::expected<Found, FoldError> fold_view(std::string_view out);
std::expected<Found, FoldError> found(const json::Value& v);

std::string clean_text(std::string_view text, std::size_t limit);
std::optional<std::int64_t> parse_time(std::string_view text);
std::optional<Merge> fold_merge(const std::optional<std::string>& mergeable,
                                const std::optional<std::string>& merge_state);

// Lower case by Unicode's full mapping (ICU's root locale): the order of reviewers.
std::string unicode_lower(std::string_view text);
// A non-negative decimal integer with at most one leading "+", no sign "-", no blanks.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

}  // namespace fold
}  // namespace brelk::pulls
