#pragma once
// The two read tools of an agent on the review threads, answered inside the hub's transaction
// from the thread views. Neither writes to the store.
//
//   list_threads(tx, scope, args, limit)   the matching threads of the project as summaries, the
//       caller's held threads first; with `since` the changes after that cursor and the ids that
//       left the filter or were deleted ("left"); entries over `limit` bytes are dropped from the
//       newest changes on ("omitted"), and the cursor then carries the last kept revision.
//   get_threads(tx, scope, args, limit)    the asked threads in full, one item per id; an item
//       that does not fit becomes its own error while the others answer.
// The answer is the envelope text, or the ToolError that fails the whole call.
#include <cstdint>
#include <expected>
#include <string>

#include "daemon/review/hub/views.hpp"
#include "daemon/tools/checked.hpp"

namespace brelk::daemon::threads::reads {

inline constexpr std::uint64_t kLimit = 24'000;

using Answer = std::expected<std::string, views::Stop>;

Answer list_threads(store::TableTx& tx, const OwnedScope& scope, const tools::ListThreads& args,
                    std::uint64_t limit = kLimit);
Answer get_threads(store::TableTx& tx, const OwnedScope& scope, const tools::GetThreads& args,
                   std::uint64_t limit = kLimit);

}  // namespace brelk::daemon::threads::reads
