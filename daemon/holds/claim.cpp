// The agents' claim_tasks tool: for each item, in call order, the plan file is checked off the
// hub, its plan found (and attached to the caller's project when it is not), the task line
// matched, and a hold with how "claim" written for the calling agent. Attach and hold go in one
// store transaction, so a failure leaves neither. The whole call has one budget of 4 seconds from
// its start; once it is spent every remaining item fails at once.
#include <fmt/format.h>

#include <memory>

#include "daemon/agents/hub/life.hpp"
#include "daemon/agents/hub/scope.hpp"
#include "daemon/agents/hub/state.hpp"
#include "daemon/holds/claim.hpp"
#include "daemon/holds/holds_hub.hpp"
#include "daemon/projects/queue.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/specs/paths.hpp"
#include "daemon/tools/tool_error.hpp"
#include "platform/log.hpp"
#include "platform/sys_error.hpp"
#include "platform/utf8.hpp"
#include "store/tables_holds.hpp"

namespace brelk::daemon::holds {

namespace fs = std::filesystem;
namespace paths = specs::paths;
using tools::ToolError;

namespace {

inline constexpr auto kBudget = std::chrono::seconds(4);

struct Run {
  OwnedScope scope;
  std::vector<tools::ClaimTaskItem> items;
  std::vector<ClaimResult> results;
  std::shared_ptr<ReplySender<ToolAnswer>> reply;
  Clock::time_point started{};
  std::int64_t project = 0;
  std::int64_t agent = 0;
  std::int64_t now = 0;
  bool changed = false;

  const tools::ClaimTaskItem& item() const { return items[results.size()]; }
  bool spent(Hub& hub) const { return hub.now() - started >= kBudget; }
};
using RunPtr = std::shared_ptr<Run>;

// The checked plan of one item.
struct ClaimPlan {
  std::string plan;  // the plan file, absolute
  fs::path spec;     // the plan's path as the check found it
  std::string key;   // relative to the folder that holds the plan, else the plan's whole path
  std::optional<FolderId> folder;
  SpecFormat format = SpecFormat::openspec;
};

void claim_next(Hub& hub, RunPtr run);

void claim_fail(Hub& hub, RunPtr run, const ToolError& error) {
  ClaimResult r;
  r.index = run->results.size();
  r.error = error.render();
  run->results.push_back(std::move(r));
  claim_next(hub, std::move(run));
}

ToolError slow(std::string_view path) { return ToolError("I17").text("path", std::string(path)); }

// Runs `job` on a "claim-check" thread under the shared count of checks; `then` runs on the hub
// with the job's result, or with none when four checks were in flight, the thread did not
// start, or the run's budget ended first. Exactly one of result and deadline runs `then`; both
// run on the hub, so the take-once slot needs no lock.
template <class T>
void claim_offload(Hub& hub, RunPtr run, std::move_only_function<T()> job,
                   std::move_only_function<void(Hub&, RunPtr, std::optional<T>)> then) {
  auto* checks = specs_hub::spec_checks(hub);
  auto place = checks ? checks->take() : std::nullopt;
  if (!place) return then(hub, std::move(run), std::nullopt);
  struct Slot {
    std::optional<std::pair<RunPtr, std::move_only_function<void(Hub&, RunPtr, std::optional<T>)>>> next;
  };
  auto slot = std::make_shared<Slot>();
  const auto deadline = run->started + kBudget;
  slot->next.emplace(std::move(run), std::move(then));
  auto held = std::make_shared<projects::CheckSlot>(std::move(*place));
  auto body = [tx = hub.tx(), slot, held, job = std::move(job)]() mutable {
    auto result = job();
    held.reset();
    tx.send(msg::RunOnHub::of([slot, result = std::move(result)](Hub& h) mutable {
      if (!slot->next) return;  // the deadline came first
      auto [r, t] = std::move(*slot->next);
      slot->next.reset();
      t(h, std::move(r), std::move(result));
    }));
  };
  auto& seams = specs_hub::state_of(hub).seams;
  auto started = seams.spawn ? seams.spawn("claim-check", std::move(body))
                             : SysResult<std::thread>(sys_fail(ENOTSUP, "no thread starter"));
  if (!started) {
    log::linef("claim_tasks: the check thread does not start: {}", started.error().message());
    auto [r, t] = std::move(*slot->next);
    slot->next.reset();
    return t(hub, std::move(r), std::nullopt);
  }
  started->detach();
  specs_hub::spec_wait_push(hub, deadline, [slot](Hub& h) {
    if (!slot->next) return;
    auto [r, t] = std::move(*slot->next);
    slot->next.reset();
    t(h, std::move(r), std::nullopt);
  });
}

std::optional<store::SpecLink> link_of_plan(const std::vector<store::SpecLink>& links, const ClaimPlan& plan) {
  for (const auto& l : links) {
    if (l.state != store::SpecLinkState::Held || l.path != plan.key) continue;
    if (plan.folder ? l.folder == plan.folder : !l.folder) return l;
  }
  return std::nullopt;
}

std::string glyph_of(Marker m) {
  switch (m) {
    case Marker::done: return "[x]";
    case Marker::deferred: return "[>]";
    case Marker::dropped: return "[-]";
    default: return "[ ]";
  }
}

// The first read of a plan that is not attached: the plan and its tasks at its home, and the
// key (branch) of the working tree that holds it.
struct FirstRead {
  std::expected<specs::Read, ToolError> read;
  std::optional<std::string> key;
};

// Found in the write: the link the hold went on, and whether this claim attached it.
struct Written {
  std::optional<store::SpecLink> link;  // none: the project holds 20 specs already
  bool attached = false;
  bool declined = false;  // the store refused the plan's path
};

void claim_match(Hub& hub, RunPtr run, const ClaimPlan& plan, std::optional<store::SpecLink> link,
                 std::optional<FirstRead> first, const std::vector<plans::Task>& tasks) {
  const auto& item = run->item();
  if (run->spent(hub)) return claim_fail(hub, std::move(run), slow(plan.plan));
  std::vector<const plans::Task*> found;
  const auto number = plans::number_of(item.task);
  const bool by_number = number && *number == item.task;
  for (const auto& t : tasks) {
    if (by_number ? t.number == number : (!t.number && t.title == item.task)) found.push_back(&t);
  }
  auto no_task = [&](const char* code) { return ToolError(code).text("task", item.task).text("plan", plan.plan); };
  if (found.empty()) return claim_fail(hub, std::move(run), no_task("I24"));
  if (found.size() > 1) return claim_fail(hub, std::move(run), no_task("I27"));
  const auto& task = *found.front();
  if (task.heading) return claim_fail(hub, std::move(run), no_task("I24"));
  if (task.marker == Marker::done || task.marker == Marker::deferred || task.marker == Marker::dropped) {
    return claim_fail(hub, std::move(run), ToolError("I25")
                                               .text("task", item.task)
                                               .text("plan", plan.plan)
                                               .text("marker", glyph_of(task.marker)));
  }
  const std::string task_number = task.number.value_or("");
  const std::string identity = plans::identity_text(task);
  if (!link) link = link_of_plan(links_of_project(hub, run->project).value_or(std::vector<store::SpecLink>{}), plan);
  if (link) {
    for (const auto& [id, h] : mirror(hub).holds) {
      if (h.project != run->project || h.agent != run->agent || h.spec != link->id) continue;
      if (h.number != task_number || h.text != identity) continue;
      if (specs_hub::spec_touch(hub, link->id, run->project)) specs_hub::spec_flight_changed(hub, run->project, link->id);
      ClaimResult r;
      r.index = run->results.size();
      r.ok = true;
      r.plan = plan.plan;
      r.task = item.task;
      r.unchanged = true;
      run->results.push_back(std::move(r));
      return claim_next(hub, std::move(run));
    }
  }
  if (auto hit = mirror(hub).check_bounds(run->project, run->agent, false, hidden_test(hub, run->project))) {
    const bool mine = hit->bound == HoldBound::Agent;
    const char* max = mine ? "100" : hit->bound == HoldBound::Shown ? "1,000" : "10,000";
    return claim_fail(hub, std::move(run),
                      ToolError("I30").text("max", max).text("scope", mine ? "you" : "your project"));
  }
  if (auto tie = check_claim_tie(hub, run->scope); !tie) return claim_fail(hub, std::move(run), tie.error());
  else if (tie->first != run->project || tie->second != run->agent)
    return claim_fail(hub, std::move(run), ToolError("E55").text("project", run->scope.project_name));
  const auto row = specs_hub::spec_project(hub, run->project);
  if (!row || row->state == store::ProjectState::Archived || !hub.store() || hub.store_broken())
    return claim_fail(hub, std::move(run), ToolError("E28"));

  store::NewSpecLink fresh;
  fresh.project = run->project;
  fresh.folder = plan.folder;
  fresh.format = specs_hub::format_text(plan.format);
  fresh.path = plan.key;
  fresh.how = "call";
  fresh.agent = run->agent;
  fresh.has_plan = true;
  fresh.at = run->now;
  store::HoldMake make;
  make.project = run->project;
  make.number = task_number;
  make.text = identity;
  make.agent = run->agent;
  make.how = store::HoldHow::Claim;
  make.at = run->now;
  auto written = specs_hub::spec_tx<Written>(hub, true, [&](store::TableTx& tx) -> std::expected<Written, store::TableWrite> {
    Written w{link, false};
    if (!w.link) {
      auto outcome = store::spec_attach(tx, fresh, specs_hub::kHeldSpecs);
      if (!outcome) return std::unexpected(outcome.error());
      using K = store::AttachOutcome::Kind;
      if (outcome->kind == K::AtLimit) return Written{};
      if (!outcome->link) return Written{std::nullopt, false, true};
      w.link = outcome->link;
      // Taken again from "detached" counts as a new attach: its reads start over.
      w.attached = outcome->kind == K::Attached || outcome->kind == K::Reattached;
      // The branch the first read found, so that the link's next read expects it (a detached
      // head's key is kept only when it is expected).
      if (w.attached && first && first->key && !first->key->empty()) {
        auto set = store::spec_set_read(tx, w.link->id, first->key, true);
        if (!set) return std::unexpected(set.error());
        if (*set) w.link = *set;
      }
    }
    make.spec = w.link->id;
    auto hold = store::hold_make(tx, make);
    if (!hold) return std::unexpected(hold.error());
    return w;
  });
  if (!written) {
    log::linef("claim_tasks: the write of {} failed: {}", plan.plan, written.error());
    return claim_fail(hub, std::move(run), slow(plan.plan));
  }
  if (written->declined) return claim_fail(hub, std::move(run), ToolError("I31"));
  if (!written->link) return claim_fail(hub, std::move(run), ToolError("I28").text("plan", plan.plan));
  const auto& got = *written->link;
  if (written->attached) {
    auto& st = specs_hub::state_of(hub);
    st.write_maps.erase(run->project);
    st.links_changed = true;
    if (first && first->read) {
      specs::Read read = std::move(*first->read);
      std::vector<plans::Task> parsed = read.parsed ? read.parsed->tasks : std::vector<plans::Task>{};
      // Rows get their ids here, as on any first read, so that the next read finds them again.
      st.next_row = plans::match_ids_from({}, parsed, st.next_row);
      if (read.parsed) read.parsed->tasks = parsed;
      const std::int64_t ms = st.seams.wall_ms ? st.seams.wall_ms() : 0;
      auto counts = read.parsed ? plans::count(*read.parsed) : std::nullopt;
      st.cache.insert_or_assign(got.id,
                                specs_hub::Entry{specs::Cached{std::move(read), std::move(parsed), false}, ms, counts});
    }
    (void)specs_hub::spec_submit_read(hub, got, specs_hub::spec_checkouts(hub, run->project));
  }
  holds_reload(hub);
  specs_hub::spec_flight_changed(hub, run->project, got.id);
  run->changed = true;
  ClaimResult r;
  r.index = run->results.size();
  r.ok = true;
  r.plan = plan.plan;
  r.task = item.task;
  r.spec_attached = written->attached;
  run->results.push_back(std::move(r));
  claim_next(hub, std::move(run));
}

// An attached spec: its tasks as the hub's spec cache holds them.
void claim_held(Hub& hub, RunPtr run, const ClaimPlan& plan, std::int64_t link_id) {
  if (run->spent(hub)) return claim_fail(hub, std::move(run), slow(plan.plan));
  auto link = specs_hub::spec_tx<std::optional<store::SpecLink>>(
      hub, false, [&](store::TableTx& tx) { return store::spec_link(tx, link_id); });
  auto& cache = specs_hub::state_of(hub).cache;
  auto it = cache.find(link_id);
  if (!link || !*link || (*link)->project != run->project || (*link)->state != store::SpecLinkState::Held ||
      it == cache.end())
    return claim_fail(hub, std::move(run), slow(plan.plan));
  const auto tasks = it->second.cached.tasks;
  claim_match(hub, std::move(run), plan, **link, std::nullopt, tasks);
}

// An attached plan with changes not read yet is read again first, so that the claim matches the
// file as it is; a read that does not come back in time gives its mark back to the schedule.
void claim_reread(Hub& hub, RunPtr run, const ClaimPlan& plan, const store::SpecLink& link) {
  auto& st = specs_hub::state_of(hub);
  auto made = st.due.marked(link.id) ? specs_hub::spec_job(hub, link, specs_hub::spec_checkouts(hub, run->project))
                                     : std::nullopt;
  if (!made) return claim_held(hub, std::move(run), plan, link.id);
  const auto mark = st.due.take_mark(link.id);
  std::move_only_function<specs::ReadOutcome()> job = [read = std::move(made->second)]() mutable {
    return std::move(read).run();
  };
  claim_offload<specs::ReadOutcome>(
      hub, std::move(run), std::move(job),
      [plan, id = link.id, mark](Hub& h, RunPtr r, std::optional<specs::ReadOutcome> got) {
        if (!got) {
          if (mark) specs_hub::state_of(h).due.restore_mark(id, *mark);
          return claim_fail(h, std::move(r), slow(plan.plan));
        }
        specs_hub::spec_apply(h, id, std::move(*got));
        claim_held(h, std::move(r), plan, id);
      });
}

void claim_planned(Hub& hub, RunPtr run, ClaimPlan plan) {
  auto links = links_of_project(hub, run->project).value_or(std::vector<store::SpecLink>{});
  if (auto link = link_of_plan(links, plan)) return claim_reread(hub, std::move(run), plan, *link);
  // The key is looked up where the plan lies: its change folder, or a plain list's folder.
  const fs::path where = plan.format == SpecFormat::plain ? plan.spec.parent_path() : plan.spec;
  std::move_only_function<FirstRead()> job = [format = plan.format, path = plan.spec, text = plan.plan, where]() {
    return FirstRead{specs_hub::peek(format, path, text), specs::reader::peek_key(where)};
  };
  claim_offload<FirstRead>(hub, std::move(run), std::move(job),
                           [plan](Hub& h, RunPtr r, std::optional<FirstRead> got) {
                             if (!got) return claim_fail(h, std::move(r), slow(plan.plan));
                             if (!got->read) return claim_fail(h, std::move(r), got->read.error());
                             const auto tasks =
                                 got->read->parsed ? got->read->parsed->tasks : std::vector<plans::Task>{};
                             claim_match(h, std::move(r), plan, std::nullopt, std::move(*got), tasks);
                           });
}

void claim_checked(Hub& hub, RunPtr run, const std::string& checked_text, std::optional<paths::Checked> got) {
  const std::string given = run->item().plan;
  if (!got) return claim_fail(hub, std::move(run), slow(given));
  namespace c = paths::checked;
  if (auto* none = std::get_if<c::NothingFound>(&*got))
    return claim_fail(hub, std::move(run), ToolError("I2").list("tried", none->tried));
  if (auto* several = std::get_if<c::Several>(&*got))
    return claim_fail(hub, std::move(run), ToolError("I19").text("rel", given).list("tried", several->paths));
  if (std::holds_alternative<c::Link>(*got))
    return claim_fail(hub, std::move(run), ToolError("I29").text("plan", checked_text));
  if (std::holds_alternative<c::Folder>(*got))
    return claim_fail(hub, std::move(run), ToolError("I3").text("path", checked_text));
  if (std::holds_alternative<c::NotTaskList>(*got))
    return claim_fail(hub, std::move(run), ToolError("I23").text("plan", checked_text));
  if (std::holds_alternative<c::Archived>(*got))
    return claim_fail(hub, std::move(run), ToolError("I26").text("plan", checked_text));
  if (std::holds_alternative<c::Outside>(*got)) return claim_fail(hub, std::move(run), ToolError("I31"));
  auto* found = std::get_if<c::Found>(&*got);
  if (!found) return claim_fail(hub, std::move(run), ToolError("I23").text("plan", given));
  ClaimPlan plan;
  plan.spec = found->spec.path;
  plan.format = found->spec.format;
  plan.plan = utf8::lossy(plan.format == SpecFormat::plain ? plan.spec.native() : (plan.spec / "tasks.md").native());
  const auto checkouts = specs_hub::spec_checkouts(hub, run->project);
  if (auto holder = specs_hub::checkout_of(checkouts, plan.spec)) {
    plan.folder = holder->folder;
    fs::path rel = plan.spec.lexically_relative(holder->path);
    plan.key = utf8::lossy(rel.native());
  } else {
    plan.key = utf8::lossy(plan.spec.native());
  }
  claim_planned(hub, std::move(run), std::move(plan));
}

void claim_next(Hub& hub, RunPtr run) {
  if (run->results.size() == run->items.size()) {
    if (run->changed) holds_announce(hub, run->project);
    const auto text = ClaimTasksResult::of(run->scope.project_name, std::move(run->results)).to_text();
    run->reply->send(ToolAnswer::result(text, false));
    return;
  }
  const std::string plan = run->item().plan;
  if (run->spent(hub)) return claim_fail(hub, std::move(run), slow(plan));
  std::vector<std::string> candidates;
  std::string checked_text = plan;
  if (!plan.starts_with('/')) {
    std::vector<std::string> folders;
    for (const auto& r : run->scope.rows) folders.push_back(r.path);
    std::optional<std::string> from;
    if (!run->scope.start.real.empty()) from = run->scope.start.real;
    candidates = scope::relative_candidates(plan, from, folders);
    if (!candidates.empty()) checked_text = candidates.front();
  } else if (auto n = paths::normalize(plan)) {
    checked_text = utf8::lossy(n->native());
  }
  auto check = state(hub).claim_check ? state(hub).claim_check : ClaimCheck([](std::string_view t, const std::vector<fs::path>& c, const fs::path& d) {
    return paths::check_path(t, c, d, true);
  });
  std::move_only_function<paths::Checked()> job = [check, plan, data = hub.data_dir(),
                                                    cands = std::vector<fs::path>(candidates.begin(), candidates.end())]() {
    return check(plan, cands, data);
  };
  claim_offload<paths::Checked>(hub, std::move(run), std::move(job),
                                [checked_text](Hub& h, RunPtr r, std::optional<paths::Checked> got) {
                                  claim_checked(h, std::move(r), checked_text, std::move(got));
                                });
}

}  // namespace

std::expected<std::pair<std::int64_t, std::int64_t>, ToolError> check_claim_tie(Hub& hub, const OwnedScope& scope) {
  auto refused = [&] { return std::unexpected(ToolError("E55").text("project", scope.project_name)); };
  if (!scope.agent) return refused();
  const auto* live = agents::state(hub).table.find(*scope.agent);
  if (!live || live->state == AgentState::ended) return refused();
  const auto project = agents::agent_project_of(hub, *scope.agent);
  if (!project || project->value != scope.project.value) return refused();
  return std::pair{scope.project.value, *scope.agent};
}

void claim_tasks_call(Hub& hub, ToolUse& use) {
  auto reply = std::make_shared<ReplySender<ToolAnswer>>(std::move(use.reply));
  const auto* call = std::get_if<tools::ClaimTasks>(&use.checked);
  if (!call) return reply->send(ToolAnswer::result("Brelk does not do this yet.", true));
  auto tie = check_claim_tie(hub, use.scope);
  if (!tie) return reply->send(ToolAnswer::result(tie.error().render(), true));
  auto run = std::make_shared<Run>();
  run->scope = std::move(use.scope);
  run->items = call->tasks;
  run->results.reserve(run->items.size());
  run->reply = std::move(reply);
  run->started = hub.now();
  run->project = tie->first;
  run->agent = tie->second;
  run->now = std::max<std::int64_t>(0, unix_now(hub));
  claim_next(hub, std::move(run));
}

}  // namespace brelk::daemon::holds
