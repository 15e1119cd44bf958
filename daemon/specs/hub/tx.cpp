// The specs state of the hub, its store transactions, its timed callbacks and the pool.
#include <algorithm>
#include <chrono>

#include "daemon/specs/hub/spec_hub.hpp"
#include "platform/thread.hpp"

namespace brelk::daemon::specs_hub {

// Leaves `checks`, `check` and `submit` empty. The code that uses them tests for that and takes
// its own default.
Seams standard_seams() {
  Seams s;
  s.wall_ms = [] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A wall clock set before 1970 reads as zero, so the time is never negative.
    return ms < 0 ? std::int64_t{0} : static_cast<std::int64_t>(ms);
  };
  s.touch = [](Hub& hub, std::int64_t link, std::int64_t project) { return spec_touch(hub, link, project); };
  s.flight_arm = [](Hub& hub, std::int64_t project) { spec_flight_arm(hub, project); };
  s.pointing = [](Hub& hub, const std::vector<store::SpecLink>& links) { return spec_pointing(hub, links); };
  s.spawn = [](std::string name, std::move_only_function<void()> body) {
    return thread::spawn(std::move(name), std::move(body));
  };
  s.perform = [](const specs::stores::StoresJob& job) { return specs::stores::perform(job); };
  s.perform_cli = [](const specs::stores::StoresJob& job) { return specs::stores::perform_cli(job); };
  return s;
}

// The state is made on first use with the standard seams, so a test replaces a seam after this
// call.
State& state_of(Hub& hub) {
  auto& slot = hub.domains().specs;
  if (!slot) {
    slot = std::make_shared<State>();
    slot->seams = standard_seams();
  }
  return *slot;
}

// A broken store refuses writes but still serves reads. When the work fails, the function returns
// before the commit and nothing is kept.
std::expected<void, TxText> spec_tx_void(Hub& hub, bool write, const TxWork<std::monostate>& work) {
  if (!hub.store()) return std::unexpected(TxText("the store is closed"));
  if (write && hub.store_broken()) return std::unexpected(hub.cannot_save().text());
  store::TableTx tx(*hub.store());
  auto done = work(tx);
  if (!done) return std::unexpected(done.error().text());
  if (write) {
    // Work that changed nothing is still committed, but the hub is not told of a write.
    if (tx.wrote()) hub.note_write();
    if (auto committed = tx.commit(); !committed) return std::unexpected(committed.error().text());
  }
  // A read ends with the transaction, which rolls back what it began.
  return {};
}

// A wait cannot be withdrawn. Its callback must see for itself whether it is still needed, as the
// tool's deadline does with `answered`.
void spec_wait_push(Hub& hub, Clock::time_point deadline, std::move_only_function<void(Hub&)> callback) {
  state_of(hub).waits.push_back(Wait{deadline, std::move(callback)});
}

// The list is in order of pushing, not of time, so the whole of it is searched. Empty when nothing
// waits.
std::optional<Clock::time_point> next_wait(const State& st) {
  std::optional<Clock::time_point> best;
  for (const auto& w : st.waits)
    if (!best || w.at < *best) best = w.at;
  return best;
}

void run_waits(Hub& hub, Clock::time_point now) {
  auto& st = state_of(hub);
  if (std::none_of(st.waits.begin(), st.waits.end(), [&](const Wait& w) { return w.at <= now; })) return;
  std::vector<Wait> due;
  std::vector<Wait> rest;
  // Due waits keep their order of pushing: with waits pushed for 5 and then 3, a run at 5 calls
  // the one for 5 first.
  for (auto& w : st.waits) (w.at <= now ? due : rest).push_back(std::move(w));
  // Must come before the callbacks, since one that pushes while the old list is being walked would
  // change it underfoot.
  st.waits = std::move(rest);
  // Callbacks that push new waits add them to the list kept above: they run in a later turn.
  for (auto& w : due) w.run(hub);
}

// The pool is made at the first job that no seam takes, so a test with its own `submit` starts
// none.
bool pool_submit(Hub& hub, Lane lane, specs::PoolJob job) {
  auto& st = state_of(hub);
  if (st.seams.submit) return st.seams.submit(hub, std::move(lane), std::move(job));
  if (!st.pool) st.pool = std::make_unique<specs::Pool>(hub.tx());
  return st.pool->submit(std::move(lane), std::move(job));
}

}  // namespace brelk::daemon::specs_hub
