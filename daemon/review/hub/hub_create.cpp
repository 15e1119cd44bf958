// The end of "thread.create": the placing job's answer is decided, inserted, committed and
// replied to the window that asked.
#include <fmt/format.h>

#include <chrono>

#include "daemon/folders/folder_hub.hpp"
#include "daemon/review/hub/anchor_read.hpp"
#include "daemon/review/hub/hub_threads.hpp"
#include "daemon/review/words.hpp"
#include "files/path_checks.hpp"
#include "platform/log.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::daemon::threads {

using control::ErrorCode;
using control::Reply;

namespace {

// Copies the whole hash without a bound, so the store's Anchor must be at least as long as
// review::Hash.
store::Anchor anchor_bytes(const review::Hash& h) {
  store::Anchor a{};
  std::copy(h.begin(), h.end(), a.begin());
  return a;
}

// Copies at most the size of the store's array; shorter contexts leave zero bytes at the end.
store::Context context_bytes(const review::Context& c) {
  store::Context out{};
  const std::string bytes = c.to_bytes();
  std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
  return out;
}

using Placed = std::expected<review::CreatedPlace, create::Unplaced>;

// Runs after the placing job, when project and store may have changed since the request, so both
// are checked again. Thread and comment are inserted in one transaction, and each failure returns
// before the commit. Publishing and rechecking are queued only after it.
Res<control::Thread> finish_create(Hub& hub, State& st, const Creating& c, const Placed& placed) {
  const auto& b = c.body;
  if (!placed) return std::unexpected(create::unplaced(placed.error()));
  auto* table = folders_hub::table(hub);
  if (!table || !filesvc::path::check_coded(*table, b.project, b.folder, b.path, false))
    return std::unexpected(Failure::of(ErrorCode::gone, "the folder is not in the project any more"));
  if (hub.store_broken()) return std::unexpected(Failure::of(ErrorCode::cannot_save, hub.cannot_save().reason));
  auto* store = hub.store();
  if (!store) return std::unexpected(Failure::of(ErrorCode::error, std::string(kStoreClosed)));
  const std::int64_t now = st.wall();
  store::TableTx tx(*store);
  auto since = tx.cursor(b.project.value);
  if (!since) return std::unexpected(failed(hub, since.error()));
  auto known = create::known(tx, b.project, b.token);
  if (!known) return std::unexpected(failed(hub, known.error()));
  // A repeated request with the same token gets the thread that the first one made; nothing is
  // inserted or published.
  if (*known) return std::move(**known);

  // The snapshot is empty because the thread does not exist yet; the rules supply its first state,
  // turn and author and those of the comment.
  auto decision = review::rules::decide(review::rules::CreateThread{}, review::rules::Snapshot{});
  if (auto* r = std::get_if<review::rules::Refusal>(&decision)) return std::unexpected(Failure::from(*r));
  auto* change = std::get_if<review::rules::Change>(&decision);
  if (!change || !change->thread || !change->comment)
    return std::unexpected(Failure::of(ErrorCode::error, "the rules gave no comment"));

  store::NewThread n;
  n.project = b.project.value;
  n.folder = b.folder;
  n.path = b.path;
  n.line = placed->anchor.line;
  n.span = b.span;
  n.anchor = anchor_bytes(placed->anchor.anchor);
  n.context = context_bytes(placed->anchor.context);
  n.snippet = placed->anchor.snippet;
  n.state = review::state_word(change->thread->state);
  n.turn = review::turn_word(change->thread->turn);
  n.author = review::turn_word(change->thread->author);
  n.created_at = now;
  auto row = store::insert_thread(tx, n);
  if (!row) return std::unexpected(failed(hub, row.error()));
  store::NewComment k;
  // The comment needs the id that the insert gave the thread, which fixes the order of the two
  // inserts.
  k.thread = row->id;
  k.author = review::turn_word(change->comment->author);
  k.body = b.body;
  k.pending = change->comment->pending;
  k.created_at = now;
  k.token = b.token;
  auto comment = store::insert_comment(tx, k);
  if (!comment) return std::unexpected(failed(hub, comment.error()));
  // Read again after the comment insert, so the reply shows the row as it now stands; the inserted
  // row is the fallback when the read finds none.
  auto stored = store::thread(tx, row->id);
  if (!stored) return std::unexpected(failed(hub, stored.error()));
  // The record is built before the commit, so a stored word with no wire form ends the create
  // without committing it.
  auto wire = thread(stored->value_or(*row), {*comment}, std::nullopt);
  if (!wire) return std::unexpected(wire.error());
  auto committed = tx.commit();
  if (!committed) return std::unexpected(failed(hub, committed.error()));
  hub.note_write();
  after_tables(hub, std::nullopt);
  // Uses the revision read before the inserts, so the new thread counts as changed since then.
  st.publish.push_back(Publish{b.project, *since, {row->id}, Deleted{}});
  st.recheck.emplace_back(AnchorKey{b.folder, b.path}, false);
  return wire;
}

}  // namespace

// Ends one placing job. Its entry is taken out of st.creating before anything else, so a second
// call for the same job finds nothing and returns; a late result is dropped, with no thread made.
void create_done(Hub& hub, State& st, std::uint64_t job, std::any result, bool on_time) {
  auto it = st.creating.find(job);
  if (it == st.creating.end()) return;
  // Moved out first, because the erase below destroys the entry and the reply still needs its
  // connection, request id and body.
  Creating c = std::move(it->second);
  st.creating.erase(it);
  if (!on_time) return;  // the window was told that the folder does not answer
  // The pointer form of any_cast gives null for an empty or differently typed result instead of
  // throwing, and the window then still gets an error reply.
  auto* placed = std::any_cast<Placed>(&result);
  if (!placed) {
    log::linef("job {}: the placing of a thread gave no answer", job);
    return hub.send_to(c.conn, Reply::err(c.id, "the folder does not answer"));
  }
  auto out = finish_create(hub, st, c, *placed);
  if (!out) {
    log_failure("thread.create", create::ids(c.body.project, c.body.folder), out.error().code);
    return hub.send_to(c.conn, reply_err(c.id, out.error()));
  }
  // Sent before the flush, so the asking window has its answer before the events of this create
  // are published.
  hub.send_to(c.conn, Reply::ok_record(c.id, *out));
  flush_publish(hub, st);
}

}  // namespace brelk::daemon::threads
