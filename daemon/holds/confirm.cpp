// The confirmation of closes and record drops: one per spec, its timer, the forced read and
// the back-off while git's index.lock exists.
#include <algorithm>

#include "daemon/holds/holds_hub.hpp"
#include "daemon/specs/hub/spec_hub.hpp"

namespace brelk::daemon::holds {

using namespace std::chrono_literals;

void schedule_timer(Hub& hub, std::int64_t spec, HoldClock::time_point due) {
  // The timer holds the plan and its due instant only: a later reschedule makes it stale.
  specs_hub::spec_wait_push(hub, due, [spec, due](Hub& h) { on_timer_fired(h, spec, due); });
}

PendingClose& pending_start(Hub& hub, std::int64_t spec, const std::string& branch) {
  const auto now = hub.now();
  PendingClose p;
  p.branch = branch;
  p.started = now;
  p.due = now + kFirstDelay;
  p.spec = spec;
  auto& slot = mirror(hub).pending_close[spec] = std::move(p);
  schedule_timer(hub, spec, slot.due);
  return slot;
}

void on_timer_fired(Hub& hub, std::int64_t spec, HoldClock::time_point due) {
  auto& pending = mirror(hub).pending_close;
  auto it = pending.find(spec);
  if (it == pending.end() || it->second.due != due) return;
  it->second.fired = true;
  // A mark whose instants both lie in the past: the plan is read again at once, and that read
  // carries the confirm flag.
  const auto now = hub.now();
  auto& marks = specs_hub::state_of(hub).due;
  (void)marks.take_mark(spec);
  marks.restore_mark(spec, specs::Mark{now - 1s, now - 250ms});
}

void on_confirm_locked(Hub& hub, std::int64_t spec) {
  auto& pending = mirror(hub).pending_close;
  auto it = pending.find(spec);
  if (it == pending.end()) return;
  auto& p = it->second;
  ++p.attempts;
  const auto delay = kFirstDelay * (1 << std::min<std::uint64_t>(p.attempts - 1, 4));
  const auto now = hub.now();
  if (now - p.started < kLongestConfirmation) {
    p.due = std::min(now + delay, p.started + kLongestConfirmation);
    p.fired = false;
    schedule_timer(hub, spec, p.due);
    return;
  }
  // Git stayed busy too long: the holds stay open and the records stay until a later read.
  pending.erase(it);
}

bool confirm_flag(Hub& hub, std::int64_t spec) {
  auto& pending = mirror(hub).pending_close;
  auto it = pending.find(spec);
  return it != pending.end() && it->second.fired;
}

}  // namespace brelk::daemon::holds
