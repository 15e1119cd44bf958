// One review thread read again on its own, merged into its stored row: GitHub's comments and
// resolved flag come in; where the thread sits stays as the last detail read placed it.
#include "daemon/pulls/hub/merge.hpp"

namespace brelk::pulls::detail {

namespace gh = review::github;

store::TableResult<Change> merge_thread_tx(store::TableTx& tx, const store::PullRow& pull, std::string_view thread,
                                           const std::optional<Present>& read,
                                           const std::optional<std::string>& viewer) {
  Change change;
  auto stored = store::threads_of_pull(tx, pull.id);
  if (!stored) return std::unexpected(stored.error());
  const store::ThreadRow* row = nullptr;
  for (const auto& t : *stored) {
    if (t.gh.kind != "pull" && t.gh.remote_id && *t.gh.remote_id == thread) {
      row = &t;
      break;
    }
  }
  // A read-only thread waits for a detail read that shows it again.
  if (!row || read_only(row->gh.sync_error)) return change;
  auto comments = store::comments_of(tx, row->id);
  if (!comments) return std::unexpected(comments.error());
  if (!read) {
    // GitHub no longer has the thread: no comment of it waits for GitHub's answer any more.
    for (const auto& c : *comments) change.covered.insert(c.id);
    return change;
  }
  gh::RemoteThread remote;
  remote.comments = remotes(read->comments);
  remote.total = read->total;
  remote.resolved = read->resolved;
  remote.outdated = read->outdated;
  gh::Ctx ctx;
  ctx.viewer = viewer;
  ctx.complete = !read->partial && read->comments.size() >= read->total;
  auto merged = merge_one(tx, *row, *comments, remote, read->comments, ctx, change);
  if (!merged) return std::unexpected(merged.error());
  auto w = write_changed(tx, *merged, *row, change);
  if (!w) return std::unexpected(w.error());
  if (!read->partial) cover(change, *comments, ctx.complete, read->comments);
  return change;
}

}  // namespace brelk::pulls::detail
