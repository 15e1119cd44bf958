// The projects' plugs into the hub: routes, waits, due steps, the job message and the restore
// of recent selections, all sharing one State.
#include <algorithm>
#include <memory>

#include "daemon/folders/folder_hub.hpp"
#include "daemon/projects/projects_hub.hpp"
#if BRELK_PROJECTS_TRIAGE
#include "daemon/brief/hub/triage.hpp"
#endif

namespace brelk::daemon::projects {

void plug(Plugs& plugs, Seams seams) {
  auto st = std::make_shared<State>();
  st->seams = std::move(seams);
  using control::Name;
  for (auto name : {Name::ProjectList, Name::ProjectRename, Name::ProjectSnooze,
                    Name::ProjectResolveStart, Name::IdeaStart, Name::ProjectSelect,
                    Name::ProjectWorktreePreview, Name::ProjectWorktreeStart,
                    Name::ProjectDismissOffer, Name::ProjectOpenWorktree, Name::ProjectWatch,
                    Name::ProjectFiles}) {
    plugs.routes[static_cast<std::size_t>(name)] =
        [st](Hub& hub, std::uint64_t conn, control::Request& request) {
          project_request(hub, *st, conn, request);
        };
  }
  plugs.waits[static_cast<std::size_t>(WaitSource::Projects)] =
      [st](Hub&, Clock::time_point now) {
        std::optional<Clock::duration> best;
        for (auto w : {st->jobs.wait(now), rollback_wait(*st, now), launch_wait(*st), changes_wait(*st, now)}) {
          if (w && (!best || *w < *best)) best = w;
        }
        return best;
      };
  plugs.due[static_cast<std::size_t>(DueStep::ProjectWaits)] =
      [st](Hub& hub, Clock::time_point) {
        due_waits(hub, *st);
        retry_rollbacks(hub, *st);
        due_launches(hub, *st);
      };
  // A write of "settings" may change the worktree parent: it is read again at the next plan.
  plugs.settings_written = [st, before = plugs.settings_written](Hub& hub) {
    st->worktree_parent.reset();
    if (before) before(hub);
  };
  plugs.waits[static_cast<std::size_t>(WaitSource::Snoozes)] =
      [st](Hub&, Clock::time_point) { return snooze_wait(*st); };
  plugs.due[static_cast<std::size_t>(DueStep::Snoozes)] =
      [st](Hub& hub, Clock::time_point) { expire_snoozes(hub, *st); };
  plug_feed(plugs, st);
  plugs.tool_replies = [st](Hub& hub, std::uint64_t target, const control::Reply& reply) {
    attach_replied(hub, *st, target, reply);
  };
  plugs.tools[tool_index("attach_folder")] = [st](Hub& hub, ToolUse& use) { attach_folder_call(hub, *st, use); };
  plugs.waits[static_cast<std::size_t>(WaitSource::ParkedCalls)] = [st](Hub&, Clock::time_point now) {
    return st->sinks.wait(now);
  };
  plugs.due[static_cast<std::size_t>(DueStep::ParkedCalls)] = [st](Hub& hub, Clock::time_point) {
    answer_parked(hub, *st);
    expire_sinks(hub, *st);
  };
#if BRELK_PROJECTS_TRIAGE
  // The project push: at most every 100 ms while windows are connected.
  plugs.waits[static_cast<std::size_t>(WaitSource::Triage)] = [st](Hub& hub, Clock::time_point now) {
    return brief_hub::triage_push_wait(hub, now, st->list_changed);
  };
  plugs.due[static_cast<std::size_t>(DueStep::Triage)] = [st](Hub& hub, Clock::time_point now) {
    if (brief_hub::triage_push(hub, now, st->list_changed, [st](Hub& h) { return triage_snapshot(h, *st); })) {
      st->list_changed = false;
    }
  };
#endif
  plugs.on<msg::ProjectsDone>([st](Hub& hub, msg::ProjectsDone& m) { on_done(hub, *st, m); });
  // After every restore step, so that the projects that "recent" names are known.
  plugs.before_loop.push_back([st](Hub& hub) {
    hub.domains().projects = st;
    restore_recent(hub, *st);
    join_status(hub, *st);
    // Every folder state that names a repository has its worktrees listed again.
    if (auto* fh = hub.domains().folders.get()) {
      fh->on_state = [st](Hub& hub, const FolderState& state) {
        for (auto& [repository, workdir] : repositories_named(state)) {
          refresh_worktrees(hub, *st, repository, std::move(workdir));
        }
        // A parked attach_folder answer waits for exactly this.
        answer_parked(hub, *st);
      };
      for (const auto& [id, body] : fh->table.folder_bodies()) fh->on_state(hub, fh->table.state_of(body.path));
    }
  });
}

State* state_of(Hub& hub) { return hub.domains().projects.get(); }

}  // namespace brelk::daemon::projects
