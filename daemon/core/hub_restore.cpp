// The restore at start: the ordered steps that rebuild the daemon's memory from the store, each
// filled by its domain, and the writing of one repair.
#include <exception>

#include "daemon/core/hub.hpp"
#include "platform/log.hpp"

namespace brelk::daemon {

void Hub::wire() {
  if (wired_) return;
  wired_ = true;
  for (auto& step : plugs_.wiring) {
    if (!step) continue;
    try {
      step(*this);
    } catch (const std::exception& e) {
      log::linef("a step of the wiring failed: {}", e.what());
    } catch (...) {
      log::line("a step of the wiring failed");
    }
  }
}

void Hub::restore() {
  // A restore step may already reach another domain through the hooks the wiring fills.
  wire();
  for (std::size_t i = 0; i < kRestoreSteps; ++i) {
    if (!plugs_.restore[i]) continue;
    // A step that fails is logged; the restore goes on with the next.
    try {
      plugs_.restore[i](*this);
    } catch (const std::exception& e) {
      log::linef("a step of the restore failed: {}", e.what());
    } catch (...) {
      log::line("a step of the restore failed");
    }
  }
}

bool Hub::write_repair(Repair repair, std::string_view what) {
  // The notes come first, so that they stand in the log even when the write then fails.
  for (const auto& note : repair.notes) log::line(note);
  if (repair.writes.empty()) return true;
  std::optional<CommitError> failure;
  if (store_broken_) {
    failure = cannot_save();
  } else if (!store_) {
    failure = CommitError::closed();
  } else {
    note_write();
    auto result = store_->apply(std::move(repair.writes));
    after_commit(result);
    if (result) return true;
    failure = result.error().kind == store::StoreError::Kind::Move
                  ? cannot_save()
                  : CommitError::of(result.error());
  }
  log::linef("cannot write the repairs of {}: {}", what, failure->text());
  return false;
}

}  // namespace brelk::daemon
