#pragma once
// One queued GitHub write of a review thread, and what the pull request side lends the writes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "daemon/core/hub.hpp"
#include "daemon/pulls/write.hpp"

namespace brelk::daemon::threads {

// What became of one write: the comment GitHub made, the thread's resolved flag, or the class of
// the failure.
using WriteResult = std::variant<pulls::write::Posted, pulls::write::Resolved, pulls::write::WriteClass>;

struct WriteJob {
  enum class Kind : std::uint8_t { comment = 0, resolve = 1, unresolve = 2 };
  std::optional<std::pair<std::uint64_t, std::uint64_t>> reply_to;  // (connection, request id)
  Kind kind = Kind::comment;
  std::int64_t comment = 0;  // comment writes
  pulls::write::Write write;
  std::string key;  // owner/name#number
  ProjectId project;
  std::int64_t thread = 0;
  bool keep_turn = false;  // a posted reply leaves the thread's turn as it is
};

// The calls into the pull request side. Unset, nothing runs a write: the requests that need one
// refuse with "not supported yet" and GitHub drafts stay pending.
struct GhSide {
  // Runs queued writes: the pump takes the front of `writes` when the gh worker is free and ends
  // each with gh_write_done.
  std::function<void(Hub&)> pump;
  // A detail read of the key is wanted (urgent or not).
  std::function<void(Hub&, const std::string&, bool)> detail_want;
  // The back-off of the key's detail read is lifted.
  std::function<void(Hub&, const std::string&)> lift_back_off;
};

}  // namespace brelk::daemon::threads
