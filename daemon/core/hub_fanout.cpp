// Replies to the one who asked, events to every window, and what store writes mean for the
// user: log lines, notices and the "notices" event.
#include "daemon/core/hub.hpp"
#include "platform/log.hpp"
#include "protocol/text.hpp"

namespace brelk::daemon {

void Hub::send_to(std::uint64_t target, const control::Reply& reply) {
  if (target >= kToolTargets) {
    // The projects keep the tool calls that wait for a window-style reply; a reply for a number
    // they no longer keep is dropped there without a word.
    if (plugs_.tool_replies) plugs_.tool_replies(*this, target, reply);
    return;
  }
  // The asker may have disconnected before its reply was ready; the reply is then dropped.
  auto it = outboxes_.find(target);
  if (it == outboxes_.end()) return;
  (void)it->second->push_frame(reply.to_frame());
}

void Hub::broadcast_quiet(const control::Event& event) {
  // Comes before the check for connections, so the plug sees events even when no window is open.
  if (plugs_.note_event) plugs_.note_event(*this, event);
  if (outboxes_.empty()) return;
  auto frame = event.to_frame();  // none (logged) when it passes the frame limit
  if (!frame) return;
  for (auto& [n, box] : outboxes_) (void)box->push_frame(*frame);
}

// Unlike a broadcast, an event for one connection does not pass through note_event.
void Hub::send_event(std::uint64_t target, const control::Event& event) {
  auto it = outboxes_.find(target);
  if (it == outboxes_.end()) return;
  if (auto frame = event.to_frame()) (void)it->second->push_frame(std::move(*frame));
}

control::Event Hub::notices_event() const { return {control::ev::Notices{notices_}}; }

// Takes the reason from the first such notice in the list; the fixed text serves when there is
// none.
CommitError Hub::cannot_save() const {
  for (const auto& n : notices_) {
    if (auto* c = std::get_if<control::notice::CannotSave>(&n.value)) {
      return CommitError::cannot_save(c->reason);
    }
  }
  return CommitError::cannot_save("state.db did not move aside");
}

// Brings the disk-full notice in line with the store and returns true only when the list changed,
// so the caller knows whether to send the event. With 3 changes waiting and no notice it adds one
// and returns true; with 2 still waiting it returns false; once none wait and the tables are not
// full it removes the notice and returns true.
bool Hub::full_notice_changes() {
  auto has_full = [&] {
    for (const auto& n : notices_) {
      if (std::holds_alternative<control::notice::DiskFull>(n.value)) return true;
    }
    return false;
  };
  if (store_ && store_->waiting() > 0) {
    if (has_full()) return false;
    log::line("the disk is full: the changes wait in memory");
    notices_.push_back(Notice::disk_full());
    return true;
  }
  if (store_ && store_->tables_full()) {
    if (has_full()) return false;
    log::line("the disk is full: a write of the review tables failed");
    notices_.push_back(Notice::disk_full());
    return true;
  }
  if (!has_full()) return false;
  log::line("the changes that waited are in state.db");
  std::erase_if(notices_, [](const Notice& n) {
    return std::holds_alternative<control::notice::DiskFull>(n.value);
  });
  return true;
}

bool Hub::replace_notice(Notice notice) {
  // Kind alone decides, except that two store-corrupt notices must also share a name, so each
  // moved file keeps its own.
  auto same = [&](const Notice& n) {
    if (n.value.index() != notice.value.index()) return false;
    auto* a = std::get_if<control::notice::StoreCorrupt>(&n.value);
    auto* b = std::get_if<control::notice::StoreCorrupt>(&notice.value);
    return !a || !b || a->name == b->name;
  };
  for (auto& n : notices_) {
    if (!same(n)) continue;
    // An equal notice leaves the list alone, which spares the windows a needless event.
    if (n == notice) return false;
    n = std::move(notice);
    return true;
  }
  notices_.push_back(std::move(notice));
  return true;
}

void Hub::after_commit(const store::WriteResult& result) {
  if (result) {
    if (result->moved) {
      log::linef("state.db was corrupt: the store moved it to {} and wrote each record again",
                 result->moved->native());
    }
    // Checked after a success too, since that is when a disk-full notice can go away.
    if (full_notice_changes()) broadcast_quiet(notices_event());
    return;
  }
  const auto& error = result.error();
  if (error.kind == store::StoreError::Kind::Move) {
    log::linef("state.db is corrupt and did not move aside: {}", error.fs.message);
    // From here store_broken() reports true; nothing in this function sets it back.
    store_broken_ = true;
    notices_.push_back(Notice::cannot_save(text::lossy_utf8(data_dir_.native()), error.text()));
    // The result is ignored because the notice added above already calls for the event, and one
    // event then carries both changes.
    full_notice_changes();
    broadcast_quiet(notices_event());
    return;
  }
  log::linef("a write to state.db failed: {}", error.text());
  // Other failures reach the windows only if they change the disk-full notice; otherwise the log
  // line is all.
  if (full_notice_changes()) broadcast_quiet(notices_event());
}

}  // namespace brelk::daemon
