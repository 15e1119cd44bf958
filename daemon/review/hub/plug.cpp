// The review threads' plugs into the hub.
#include <chrono>

#include "daemon/agents/hub/state.hpp"
#include "daemon/filesvc/file_hub.hpp"
#include "daemon/review/hub/checks.hpp"
#include "daemon/review/hub/deliveries.hpp"
#include "daemon/review/hub/hub_threads.hpp"
#include "daemon/review/hub/writes.hpp"

namespace brelk::daemon::threads {

// Makes the shared state with a clock of whole seconds since the system clock's epoch, then leaves
// the registering to the overload below. The clock is set first so that it is in place before any
// handler can see the state. The returned pointer shares ownership with the closures registered
// there.
std::shared_ptr<State> plug(Plugs& plugs, std::shared_ptr<filesvc_hub::FileHub> files) {
  auto st = std::make_shared<State>();
  st->wall = [] {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  plug(plugs, std::move(files), st);
  return st;
}

// Fills the hub's tables with closures that each hold a copy of st, so the state lives as long as
// any table keeps one. With null files the routes, steps and wiring are still registered, but no
// seams are, and st->files is null.
void plug(Plugs& plugs, std::shared_ptr<filesvc_hub::FileHub> files, std::shared_ptr<State> st) {
  // A plain pointer that does not keep the file hub alive. The seams below store st inside that
  // hub, so an owning pointer here would make a cycle that never frees either.
  st->files = files.get();
  plug_tools(plugs, st);
  using control::Name;
  // All these requests share one handler, which gets the whole request and has to tell the names
  // apart itself. A name left out of this list gets no route here.
  for (Name name : {Name::ThreadList, Name::ThreadResolveAll, Name::ThreadClear, Name::ThreadCreate,
                    Name::ThreadUngroup, Name::ThreadCommonReplies, Name::ThreadAssign, Name::ThreadResolve,
                    Name::ThreadReopen, Name::ThreadDelete, Name::ThreadSend, Name::CommentCreate, Name::CommentEdit,
                    Name::CommentDelete}) {
    plugs.routes[static_cast<std::size_t>(name)] = [st](Hub& hub, std::uint64_t conn, control::Request& request) {
      thread_request(hub, *st, conn, request);
    };
  }
  plugs.restore[static_cast<std::size_t>(RestoreStep::Anchors)] = [st](Hub& hub) { rebuild_anchors(hub, *st); };
  plugs.due[static_cast<std::size_t>(DueStep::AnchorJobs)] = [st](Hub& hub, Clock::time_point) { send_ready(hub, *st); };
  plugs.due[static_cast<std::size_t>(DueStep::AnchorChecks)] = [st](Hub& hub, Clock::time_point) { give_up(hub, *st); };
  plugs.due[static_cast<std::size_t>(DueStep::Moves)] = [st](Hub& hub, Clock::time_point) { after_moves(hub, *st); };
  plugs.waits[static_cast<std::size_t>(WaitSource::AnchorChecks)] = [st](Hub& hub, Clock::time_point) {
    return give_up_wait(hub, *st);
  };
  // The agents publish their own thread writes (rounds of held threads) through this.
  plugs.wiring.push_back([st](Hub& hub) {
    // The pull request side runs the GitHub writes and reads of this state.
    hub.domains().threads = st;
    // The agents' slots can be set only when the wiring runs, because agents::state needs a Hub.
    agents::state(hub).threads_changed = [st](Hub& h, ProjectId project, std::int64_t since) {
      send_threads_changed(h, *st, project, since, {}, Deleted{});
    };
    agents::state(hub).announce_threads = [st](Hub& h, ProjectId project, const std::vector<std::int64_t>& ids) {
      announce_threads(h, *st, project, ids);
    };
    agents::state(hub).waiting_threads = [st](Hub& h, std::int64_t agent) { queue_waiting_threads(h, *st, agent); };
    // The files whose threads an agent wrote are looked at again, as after a window's write.
    agents::state(hub).pair_changed = [st](Hub& h, const FolderId& folder, const std::string& path) {
      pair_changed(h, *st, AnchorKey{folder, path}, false);
    };
    agents::state(hub).detail_unsure = [st](Hub& h, const std::string& key,
                                            const std::set<std::int64_t>& covered) -> std::optional<std::size_t> {
      // No value and an empty result stay distinct: nullopt is passed on as it is, while an empty
      // result gives 0 and two left give 2.
      auto left = detail_unsure_of(h, *st, key, covered);
      if (!left) return std::nullopt;
      return left->size();
    };
  });
  if (files) {
    // The kind picks the handler, and a kind not named here is ignored. At most one branch
    // matches, so result is moved at most once. The pointer given to agent_reads_done is to this
    // call's parameter and must not be kept after it.
    files->seams.custom_done = [st](Hub& hub, std::uint64_t job, const filesvc::Open& open, std::any result,
                                    bool on_time) {
      if (open.kind == filesvc::Kind::ThreadCreate) create_done(hub, *st, job, std::move(result), on_time);
      // Reads that came after their deadline were answered as not read in time.
      if (open.kind == filesvc::Kind::CreateThreads) agent_reads_done(hub, *st, job, on_time ? &result : nullptr);
      // A check's answer counts even after the file service's deadline: the set gives it up.
      if (open.kind == filesvc::Kind::AnchorCheck) check_done(hub, *st, job, std::move(result));
    };
    files->seams.folder_changed = [st](Hub& hub, const std::string& root) { folder_changed(hub, *st, root); };
    files->seams.check_for_read = [st](Hub& hub, const FolderId& folder, const std::string& path) {
      return check_for_read(hub, *st, folder, path);
    };
    files->seams.check_refused = [st](Hub& hub, std::uint64_t check, const FolderId& folder, bool full) {
      check_refused(hub, *st, check, folder, full);
    };
    // Despite its name this seam leads to checked; the function check_done is reached from
    // custom_done above.
    files->seams.check_done = [st](Hub& hub, std::uint64_t check, std::any result) {
      checked(hub, *st, check, std::move(result));
    };
    files->seams.reported = [st](Hub&, const FolderId& folder) { st->busy.erase(folder); };
  }
}

}  // namespace brelk::daemon::threads
