// The hub's side of worktree starts: the plan input, project.worktree-preview and
// project.worktree-start, the new project in state making, its adds, and the end of the start
// (active, or rolled back and removed with "project.removed" then "project.start-failed").
#include <fmt/format.h>

#include "daemon/folders/folder_hub.hpp"
#include "daemon/projects/projects_hub.hpp"
#include "platform/log.hpp"
#include "protocol/control_brief.hpp"
#include "protocol/control_events.hpp"
#include "protocol/json.hpp"

namespace brelk::daemon::projects {

namespace {

using control::ErrorCode;
using control::Reply;
namespace fst = folder_state;

// How long a roll-back waits after its thread did not start.
constexpr auto kRollbackRetry = std::chrono::seconds(1);

Reply fail(std::uint64_t id, const ReplyError& e) { return Reply::err(id, e.message, e.code); }

// The root keeps its slash, because the loop stops at one byte.
std::string trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The repositories of a project's folders, in folder order, each working folder once.
std::vector<start::Repo> repos_of(const folders::Folders& table, ProjectId project) {
  std::vector<start::Repo> out;
  auto add = [&](std::string workdir, std::string repository) {
    // The first folder that leads to a working folder decides its place in the list; a later one
    // with the same path adds nothing.
    for (const auto& r : out) {
      if (r.workdir == workdir) return;
    }
    // A braced list is evaluated from left to right, so `workdir` is still whole when
    // last_component() reads it.
    out.push_back(start::Repo{start::last_component(workdir), std::move(workdir), std::move(repository)});
  };
  // A state without a working folder falls back to the path it was found at. A state that is
  // neither a branch nor a detached head adds nothing.
  auto of_state = [&](const FolderState& s, const std::string& fallback) {
    if (const auto* b = std::get_if<fst::Branch>(&s.value)) return add(b->workdir.value_or(fallback), b->repository);
    if (const auto* d = std::get_if<fst::Detached>(&s.value)) add(d->workdir.value_or(fallback), d->repository);
  };
  for (const auto& f : table.folders_of_project(project)) {
    if (const auto* n = std::get_if<fst::NoGit>(&f.state.value)) {
      // A folder outside git counts only through the repositories found below it, whose paths are
      // joined to its own.
      if (!n->found) continue;
      for (const auto& found : n->found->repositories) of_state(found.state, trimmed(f.path) + "/" + found.path);
    } else {
      of_state(f.state, f.path);
    }
  }
  return out;
}

// The "worktree_parent" of the settings record, read once until the record is written again; a
// value that is no absolute, clean path counts as absent.
std::optional<std::string> settings_parent(Hub& hub, State& st) {
  // The outer optional is empty until the first read, the inner one when there is no usable
  // parent. Both outcomes are kept, so a missing value is not looked up again for each plan.
  if (st.worktree_parent) return *st.worktree_parent;
  std::optional<std::string> value;
  if (auto* store = hub.store()) {
    auto read = store->read(store::Record::of(store::Record::Kind::Settings));
    if (read && *read) {
      if (auto parsed = json::parse(**read); parsed && parsed->is_object()) {
        auto it = parsed->find("worktree_parent");
        if (it != parsed->end() && it->is_string()) {
          auto text = it->get<std::string>();
          if (!text.empty() && text.starts_with('/') && !control::check_parent(text)) value = std::move(text);
        }
      }
    }
  }
  st.worktree_parent = value;
  return value;
}

// One lock for each repository path, made when first asked for, so starts of different projects
// from one repository share it. A thread holds it as a shared pointer, which keeps it alive while
// in use.
std::shared_ptr<std::mutex> lock_of(State& st, const std::string& repository) {
  auto& lock = st.repo_locks[repository];
  if (!lock) lock = std::make_shared<std::mutex>();
  return lock;
}

// The first chosen repository gives the new project its home folder.
store::FolderRole role_at(std::size_t k) { return k == 0 ? store::FolderRole::Home : store::FolderRole::Attached; }

// Hands the thread copies of what it needs. The start itself stays in st.starts until
// rolled_back() gets the report, so a further try can build the same list again.
void start_rollback(Hub& hub, State& st, ProjectId project) {
  auto it = st.starts.find(project);
  if (it == st.starts.end()) return;
  auto& a = it->second;
  std::vector<start::MadeWorktree> made;
  for (const auto& job : a.jobs) {
    // Skipped and failed adds are not in `made`, so the roll-back is not given their paths.
    if (std::find(a.made.begin(), a.made.end(), job.folder) != a.made.end()) {
      made.push_back(start::MadeWorktree{job.planned, lock_of(st, job.planned.repository)});
    }
  }
  auto body = [tx = hub.tx(), roll = st.seams.roll_back, made = std::move(made), branch = a.branch,
               parent = a.parent, project]() mutable {
    auto report = roll(made, branch, parent);
    // The report goes back as a message, so that the hub's state is changed on the hub and not on
    // this thread. The state is looked up again there, as it may be gone by then.
    tx.send(msg::RunOnHub::of([project, report = std::move(report)](Hub& hub) mutable {
      if (auto* st = state_of(hub)) rolled_back(hub, *st, project, std::move(report));
    }));
  };
  auto started = st.seams.spawn("project-rollback", std::move(body));
  if (!started) {
    log::linef("the thread of a roll-back does not start: {}", started.error().message());
    // Only the time of the next try is kept; rollback_wait() and retry_rollbacks() go by it.
    a.retry = hub.now() + kRollbackRetry;
    return;
  }
  // Without this the start would stay due, and a second roll-back would begin while the first one
  // runs.
  a.retry.reset();
  started->detach();
}

// The folders entered the tables before their worktrees existed, so their readers must look again
// once the adds are done. A folder without a reader is passed over.
void read_again(Hub& hub, const std::vector<start::Job>& jobs) {
  auto* fh = hub.domains().folders.get();
  if (!fh) return;
  for (const auto& job : jobs) {
    auto folder = fh->table.folder(job.folder);
    if (!folder) continue;
    auto* entry = fh->table.entry(folder->path);
    if (entry && entry->reader) (void)entry->reader->inbox.send(folders::to_reader::Rescan{});
  }
}


}  // namespace

// Gathers copies on the hub, so the job thread does not read the hub's tables. A project that is
// not active or has no home folder is refused before a job is made.
std::expected<start::PlanInput, ReplyError> plan_input(Hub& hub, State& st, ProjectId project) {
  auto* fh = hub.domains().folders.get();
  if (!fh || !fh->table.is_active(project)) {
    return std::unexpected(ReplyError(fmt::format("the daemon has no project {}", project.text())));
  }
  auto home = fh->table.home_of(project);
  auto folder = home ? fh->table.folder(*home) : std::nullopt;
  if (!folder) return std::unexpected(ReplyError("the project has no such folder"));
  start::PlanInput in;
  in.project_name = fh->table.projects().at(project).name;
  in.home = folder->path;
  if (auto parent = settings_parent(hub, st)) {
    in.parent = *parent;
  } else {
    const auto path = trimmed(folder->path);
    const auto slash = path.rfind('/');
    // "/home/u/app" gives "/home/u". In "/app" the only slash is at 0, and cutting there would
    // leave an empty text, so it gives "/".
    in.parent = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
  }
  in.repos = repos_of(fh->table, project);
  return in;
}

void worktree_preview(Hub& hub, State& st, std::uint64_t conn, std::uint64_t id,
                      const control::req::ProjectWorktreePreview& r) {
  if (r.parent) {
    if (auto bad = control::check_parent(*r.parent)) return hub.send_to(conn, fail(id, *bad));
  }
  auto input = plan_input(hub, st, r.project);
  if (!input) return hub.send_to(conn, fail(id, input.error()));
  // A parent in the request replaces the settings' one for this request alone.
  if (r.parent) input->parent = *r.parent;
  start::Ask ask{r.name, r.branch, r.start.value_or(StartKind::default_)};
  Entry entry{conn, id, hub.now() + kJobWait, job::Preview{*input}};
  // The lambda owns its copies of the input and the ask, so nothing it reads from them changes
  // while the plan runs.
  wait_for(hub, st, std::move(entry), [input = *input, ask]() -> JobResult {
    return done::Plan{start::plan(input, ask)};
  });
}

void worktree_start(Hub& hub, State& st, std::uint64_t conn, std::uint64_t id,
                    const control::req::ProjectWorktreeStart& r) {
  // check_branch() gives a fault or nothing, so a valid name is the case without a value.
  auto valid = [](std::string_view b) { return !start::check_branch(b); };
  if (auto bad = control::check_worktree_keys(r, valid)) return hub.send_to(conn, fail(id, *bad));
  if (r.parent) {
    if (auto bad = control::check_parent(*r.parent)) return hub.send_to(conn, fail(id, *bad));
  }
  auto input = plan_input(hub, st, r.project);
  if (!input) return hub.send_to(conn, fail(id, input.error()));
  if (r.parent) input->parent = *r.parent;
  start::Ask ask{r.name, r.branch, r.start.value_or(StartKind::default_)};
  std::optional<std::string> line;
  if (r.launch) line = r.launch->line;
  // finish_start() works from this job and not from the request, so the source, the checkouts and
  // the launch line must travel in it.
  Entry entry{conn, id, hub.now() + kJobWait, job::Start{r.project, *input, r.checkouts, line}};
  wait_for(hub, st, std::move(entry), [input = *input, ask]() -> JobResult {
    return done::Plan{start::plan(input, ask)};
  });
}

// Refusals of single repositories are part of a successful preview; only a fault of the whole plan
// becomes an error.
Reply finish_preview(Hub&, State&, std::uint64_t id, done::Plan& plan) {
  if (!plan.plan) return fail(id, plan.plan.error());
  return Reply::ok_record(id, plan.plan->preview());
}

// Turns the plan into a project in state Making and registers its start. The repositories are not
// touched here; spawn_adds() does that later.
Reply finish_start(Hub& hub, State& st, std::uint64_t id, const job::Start& job, done::Plan& result) {
  if (!result.plan) return fail(id, result.plan.error());
  auto& plan = *result.plan;
  auto* fh = hub.domains().folders.get();
  // Time has passed since plan_input(), so the source may have gone while the plan ran.
  if (!fh || !fh->table.is_active(job.source)) {
    return Reply::err(id, fmt::format("the daemon has no project {}", job.source.text()), ErrorCode::not_found);
  }
  control::req::ProjectWorktreeStart asked;
  asked.checkouts = job.checkouts;
  std::vector<Candidate> candidates;
  for (const auto& p : plan.repos) candidates.push_back(p.wire());
  if (auto refused = control::plan_failure(asked, candidates)) return fail(id, *refused);
  std::vector<start::Planned> chosen;
  if (job.checkouts) {
    // The order of the request counts, not that of the plan: asked as "b", "a", the worktree of
    // "b" becomes the home folder.
    for (const auto& name : *job.checkouts) {
      for (const auto& p : plan.repos) {
        if (p.name == name) {
          chosen.push_back(p);
          break;
        }
      }
    }
  } else {
    chosen = plan.repos;
  }

  const auto now = st.seams.wall();
  store::NewProject project;
  project.name = plan.name;
  project.kind = store::ProjectKind::Worktree;
  project.state = store::ProjectState::Making;
  project.made_at = now;
  std::vector<start::Job> jobs;
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    auto folder = st.seams.random();
    // The project is not made yet, so there is nothing to undo.
    if (!folder) return Reply::err(id, fmt::format("no random id: {}", folder.error()));
    store::NewFolder f;
    f.id = *folder;
    f.role = role_at(k);
    f.path = chosen[k].worktree;
    f.linked_at = now;
    f.made = true;
    f.start = chosen[k].commit;
    project.folders.push_back(std::move(f));
    jobs.push_back(start::Job{chosen[k], *folder});
  }
  auto written = make_project(hub, st, std::move(project), std::nullopt, {});
  if (!written) return fail(id, written.error());

  const ProjectId made = written->id;
  start::ActiveStart a;
  a.parent = plan.parent;
  a.branch = plan.branch;
  a.jobs = std::move(jobs);
  a.launch = job.launch;
  // Set for all adds before one of them starts; added() counts it down and ends the start at zero.
  a.out = a.jobs.size();
  a.name = plan.name;
  st.starts.insert_or_assign(made, std::move(a));
  st.jobs.begin_start(made);
  st.spawn_after_reply = made;
  return Reply::ok_record(id, *written);
}

void spawn_adds(Hub& hub, State& st, ProjectId project) {
  auto it = st.starts.find(project);
  if (it == st.starts.end()) return;
  // The loop works on copies, because added() changes the entry in st.starts when a thread does
  // not start.
  const auto jobs = it->second.jobs;
  const auto branch = it->second.branch;
  const auto parent = it->second.parent;
  const auto stop = it->second.stop;
  for (const auto& job : jobs) {
    auto lock = lock_of(st, job.planned.repository);
    auto body = [tx = hub.tx(), work = st.seams.add_work, parent, branch, planned = job.planned, stop, lock,
                 project, folder = job.folder]() mutable {
      // Stays Skipped when another add has failed before this one gets the lock.
      start::AddResult result = start::added::Skipped{};
      {
        std::lock_guard held(*lock);
        if (!stop->load()) {
          result = work(parent, planned, branch);
          // Set while the lock is held, so the next add of the same repository sees it when its
          // turn comes. Adds already at work run to their end.
          if (std::holds_alternative<start::added::Failed>(result)) stop->store(true);
        }
      }
      // Sent for a skipped add too: without a result from each job `out` would not reach zero, and
      // the project would stay in Making.
      tx.send(msg::RunOnHub::of([project, folder, result = std::move(result)](Hub& hub) mutable {
        if (auto* st = state_of(hub)) added(hub, *st, project, folder, std::move(result));
      }));
    };
    auto started = st.seams.spawn("project-add", std::move(body));
    if (!started) {
      log::linef("the thread of an add does not start: {}", started.error().message());
      // Counts as a failed add at once. If the second of three threads does not start, its own job
      // is taken off `out` and the other two still report.
      added(hub, st, project, job.folder, start::added::Failed{"the thread does not start", ErrorCode::error});
      continue;
    }
    started->detach();
  }
}

// Takes the result of one add, and with the last one makes the project active or starts the
// roll-back. If the second of three adds fails, the third may still be made or be skipped. The
// roll-back waits until `out` is 0, so that it knows all worktrees made and no add is still at
// work.
void added(Hub& hub, State& st, ProjectId project, const FolderId& folder, start::AddResult result) {
  auto it = st.starts.find(project);
  if (it == st.starts.end()) return;
  auto& a = it->second;
  if (std::holds_alternative<start::added::Made>(result)) {
    a.made.push_back(folder);
  } else if (auto* failed = std::get_if<start::added::Failed>(&result)) {
    a.stop->store(true);
    // Only the first failure to arrive is reported; a later one just lowers the count.
    if (!a.failure) {
      std::string name;
      for (const auto& job : a.jobs) {
        if (job.folder == folder) name = job.planned.name;
      }
      a.failure = std::make_pair(std::move(name), failed->message);
    }
  }
  // `out` is unsigned, so the guard keeps it from wrapping round below zero.
  if (a.out > 0) --a.out;
  if (a.out > 0) return;
  if (a.failure) {
    a.launch.reset();
    a.rolling = true;
    return start_rollback(hub, st, project);
  }
  // `a` refers into the map, so the start is moved out before erase() ends that reference; its
  // jobs and launch line are needed below.
  start::ActiveStart done = std::move(a);
  st.starts.erase(it);
  st.jobs.end_start(project);
  auto written = write_tables(hub, [&](store::TableTx& tx) {
    return store::set_project_state(tx, project.value, store::ProjectState::Active);
  });
  // A failed write is only logged, and the project becomes active in memory all the same.
  if (!written) log::linef("the state of project {} was not written: {}", project.text(), written.error().message);
  if (auto* fh = hub.domains().folders.get()) fh->table.set_state(project, ProjectState::active);
  read_again(hub, done.jobs);
  st.list_changed = true;
  // Comes last, so the launch is queued for a project that is already active in memory.
  if (done.launch) queue_launch(hub, st, project, std::move(*done.launch));
}

void rolled_back(Hub& hub, State& st, ProjectId project, start::RollReport report) {
  auto it = st.starts.find(project);
  if (it == st.starts.end()) return;
  // Moved out before the erase, because the name and the failure are needed for the event at the
  // end. A second report would find no start and do nothing.
  start::ActiveStart a = std::move(it->second);
  st.starts.erase(it);
  st.jobs.end_start(project);
  auto items = project_records(st, project);
  items.push_back(store::Apply::table(store::project_remove_step(project.value)));
  // A failed write does not stop the removal: memory is cleared and the events are sent
  // regardless.
  if (auto w = write_records(hub, std::move(items)); !w) {
    log::linef("the roll-back of a start does not write: {}", w.error().text());
  }
  const auto key = static_cast<std::uint64_t>(project.value);
  st.recent.retain([&](std::uint64_t p) { return p != key; });
  st.snoozed.erase(project);
  st.dismissed.erase(project);
  if (auto* fh = hub.domains().folders.get()) {
    // remove_project() takes the project out of the table and gives back what has to follow, which
    // run_effects() carries out.
    folders_hub::run_effects(hub, *fh, fh->table.remove_project(project));
  }
  st.list_changed = true;
  hub.broadcast_quiet({control::ev::ProjectRemoved{project}});
  StartFailed failed;
  failed.project = project;
  // Taken from the start, as the project has left the table by now.
  failed.name = a.name;
  if (a.failure) {
    failed.image = a.failure->first;
    failed.reason = a.failure->second;
  }
  failed.removed = std::move(report.removed);
  failed.kept = std::move(report.kept);
  failed.made_by = a.made_by;
  hub.broadcast_quiet({control::ev::ProjectStartFailed{std::move(failed)}});
}

// None means that no roll-back waits for another try, zero that one is already due.
std::optional<Clock::duration> rollback_wait(const State& st, Clock::time_point now) {
  std::optional<Clock::duration> best;
  for (const auto& [p, a] : st.starts) {
    if (!a.retry) continue;
    const auto left = *a.retry > now ? *a.retry - now : Clock::duration::zero();
    if (!best || left < *best) best = left;
  }
  return best;
}

void retry_rollbacks(Hub& hub, State& st) {
  // The due projects are gathered first, because start_rollback() changes the entries this loop
  // reads. One whose thread fails again gets a new time.
  std::vector<ProjectId> due;
  for (const auto& [p, a] : st.starts) {
    if (a.retry && *a.retry <= hub.now()) due.push_back(p);
  }
  for (auto p : due) start_rollback(hub, st, p);
}

}  // namespace brelk::daemon::projects
