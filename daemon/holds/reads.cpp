// What one read of a plan does to its holds and records: bases per branch, tasks followed
// through renumbering, closes of checked-off tasks (after a confirming read in git, at once
// outside it), records that follow their lines and go when a line goes.
#include <algorithm>

#include "daemon/holds/holds_hub.hpp"
#include "daemon/plans/identity.hpp"
#include "daemon/specs/hub/spec_hub.hpp"

namespace brelk::daemon::holds {

namespace {

// Turns a read into store steps first and changes holds and bases in the mirror only when
// holds_apply succeeds. In git a task closes its hold when it was seen open on the branch, is then
// seen finished, and a confirming read still finds it so. Between those reads pending_close keeps
// the plan's waiting holds and record identities, for one branch at a time. Counted and outside
// reads end in records_read, which treats records in a like way and uses seen_identities to know
// which lines the branch had before.
struct BaseChange {
  std::int64_t hold = 0;
  std::string branch;
  bool open = false;
};
struct IdentityChange {
  std::int64_t hold = 0;
  std::string number;
  std::string text;
};

template <class T>
void add_once(std::vector<T>& list, const T& v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

// A task without a number gets an empty one, the form build_hold_record also writes, so rows and
// records compare as equal pairs.
IdPair id_of(const plans::Task& t) { return {t.number.value_or(""), plans::identity_text(t)}; }

// A read confirms when the caller says so, or when the plan's entry has fired or come due; with no
// entry a plain read does not confirm. The entry's branch is not looked at, so drop_other_branch
// has to run first.
bool is_confirmed(Hub& hub, std::int64_t spec, bool confirm) {
  if (confirm) return true;
  auto& pending = mirror(hub).pending_close;
  auto it = pending.find(spec);
  if (it == pending.end()) return false;
  return it->second.fired || it->second.due <= hub.now();
}

// A confirmation does not carry over to another branch: an entry begun on one goes, holds and
// identities alike, when the plan is read on a different one.
void drop_other_branch(Hub& hub, std::int64_t spec, const std::string& branch) {
  auto& pending = mirror(hub).pending_close;
  if (auto it = pending.find(spec); it != pending.end() && it->second.branch != branch) pending.erase(it);
}

// Takes the holds off the plan's confirmation; the entry goes once it waits for nothing.
void unpend_holds(Hub& hub, std::int64_t spec, const std::vector<std::int64_t>& holds) {
  auto& pending = mirror(hub).pending_close;
  auto it = pending.find(spec);
  if (it == pending.end()) return;
  std::erase_if(it->second.holds,
                [&](std::int64_t h) { return std::find(holds.begin(), holds.end(), h) != holds.end(); });
  if (it->second.empty()) pending.erase(it);
}

// Close steps for (hold, task) pairs: a done task's first close of this read carries the
// record, with the holders of its row built once.
struct Closing {
  store::SpecLink link;
  std::int64_t hold = 0;
  std::size_t task = 0;
};
std::vector<store::TableStep> close_steps(Hub& hub, const store::SpecLink& link, const std::vector<Closing>& closing,
                                          const std::vector<plans::Task>& tasks) {
  std::optional<std::map<std::size_t, std::vector<store::RecordHolder>>> holders;
  // Holders are gathered only if some closing task is done; deferred and dropped tasks close their
  // holds without a record. The use of holders in the loop relies on this same test.
  if (std::any_of(closing.begin(), closing.end(), [&](const Closing& c) { return tasks[c.task].marker == Marker::done; }))
    holders = holders_by_row(hub, link, tasks);
  std::set<std::size_t> recorded;
  const std::int64_t now = unix_now(hub);
  std::vector<store::TableStep> steps;
  for (const auto& c : closing) {
    std::optional<store::HoldRecord> record;
    // With holds 5 and 6 both on a done row 2, the step for 5 carries the record naming the
    // holders of both, and the step for 6 carries none.
    if (tasks[c.task].marker == Marker::done && recorded.insert(c.task).second) {
      auto it = holders->find(c.task);
      // The record takes the link of the hold, not the link that was read: an outside read closes
      // holds of several projects in one go.
      if (it != holders->end()) record = build_hold_record(hub, c.link, tasks[c.task], it->second, now);
    }
    steps.push_back(store::hold_close_step(c.hold, std::move(record)));
  }
  return steps;
}

// A record whose line is gone has three ways to go: with at_once it is dropped now; on a
// confirming read it is dropped only if its identity was already waiting; otherwise it starts to
// wait if the last read of this branch still had it. A branch that was never seen with the line
// therefore does not cost the record.
void records_read(Hub& hub, const store::SpecLink& link, const std::string& branch, bool locked,
                  const std::vector<plans::Task>& tasks, bool confirmed, bool at_once) {
  auto& m = mirror(hub);
  const std::int64_t spec = link.id;
  // A busy git keeps what waits for confirmation; the retry is the holds' to schedule.
  if (locked) return;
  // Only the identities go here, the holds of the entry stay. An outside read passes an empty
  // branch, so it clears the identities that waited on a git branch.
  if (auto it = m.pending_close.find(spec); it != m.pending_close.end() && it->second.branch != branch)
    it->second.identities.clear();
  const auto key = record_key(hub, link);
  std::vector<RecordRow> recs;
  for (const auto& r : m.records)
    if (r.repo == key.repo && r.path == key.path) recs.push_back(r);
  const std::pair<std::int64_t, std::string> seen_key{spec, branch};
  // The empty set is stored too, so that a record made later does not count as seen on this branch
  // before a read has found it.
  if (recs.empty()) {
    m.seen_identities[seen_key] = {};
    return;
  }
  // Each record on its own: a record is one row per holder, and the rows of one task must not
  // claim their line against each other.
  const plans::RowIndex index(plans::identities_of(tasks));
  std::vector<std::optional<std::size_t>> matched;
  for (const auto& r : recs) matched.push_back(index.match_one(plans::Identity{r.number, r.text}));
  const std::set<IdPair> previous = m.seen_identities[seen_key];
  std::set<IdPair> fresh;
  std::vector<store::TableStep> identity_steps;
  std::vector<IdPair> clears, to_confirm;
  // Looked up again at each use, because the steps below can erase or replace the entry and a kept
  // pointer would dangle.
  auto pending = [&]() -> PendingClose* {
    auto it = m.pending_close.find(spec);
    return it == m.pending_close.end() ? nullptr : &it->second;
  };
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const IdPair mine{recs[i].number, recs[i].text};
    if (matched[i]) {
      // A record of task 2.1 whose line is now 2.2 is rewritten to 2.2. The seen set takes the new
      // identity, and the old one stops waiting to be dropped, since its line was found.
      const IdPair now_id = id_of(tasks[*matched[i]]);
      if (now_id != mine) identity_steps.push_back(store::record_identity_step(recs[i].id, now_id.first, now_id.second));
      fresh.insert(now_id);
      if (auto* p = pending()) std::erase(p->identities, mine);
      continue;
    }
    if (at_once) {
      // Several holder rows can share one identity; add_once leaves a single clear step for them.
      add_once(clears, mine);
    } else if (confirmed) {
      if (auto* p = pending(); p && std::find(p->identities.begin(), p->identities.end(), mine) != p->identities.end())
        add_once(clears, mine);
    } else if (previous.contains(mine)) {
      add_once(to_confirm, mine);
    }
  }
  bool changed = false;
  if (!identity_steps.empty() && holds_apply(hub, "a record identity", std::move(identity_steps))) {
    holds_records_reload(hub);
    changed = true;
  }
  if (!clears.empty()) {
    std::vector<store::TableStep> steps;
    for (const auto& c : clears) steps.push_back(store::record_clear_step(key.repo, key.path, c.first, c.second));
    if (holds_apply(hub, "the drop of a record", std::move(steps))) {
      holds_records_reload(hub);
      changed = true;
      if (auto* p = pending()) {
        // Only a written drop ends the wait, so after a failed write the identities stay for a
        // later confirming read.
        std::erase_if(p->identities,
                      [&](const IdPair& x) { return std::find(clears.begin(), clears.end(), x) != clears.end(); });
        if (p->empty()) m.cancel_pending_close(spec);
      }
    }
  }
  if (changed) holds_announce(hub, link.project);
  for (const auto& id : to_confirm) {
    auto* p = pending();
    if (!p || p->branch != branch) p = &pending_start(hub, spec, branch);
    add_once(p->identities, id);
  }
  // A line that went missing leaves the seen set here; from now on only the pending entry
  // remembers it.
  m.seen_identities[seen_key] = std::move(fresh);
}

}  // namespace

void on_records_counted_read(Hub& hub, const store::SpecLink& link, const std::string& branch, bool locked,
                             const std::vector<plans::Task>& tasks, bool confirmed) {
  records_read(hub, link, branch, locked, tasks, confirmed, false);
}

void on_counted_read(Hub& hub, const store::SpecLink& link, const std::optional<std::string>& branch_in, bool locked,
                     const std::vector<plans::Task>& tasks, bool confirm) {
  // Without a branch there is no base to compare with, so the read changes nothing.
  if (!branch_in || branch_in->empty()) return;
  const std::string& branch = *branch_in;
  auto& m = mirror(hub);
  const std::int64_t spec = link.id;
  if (!specs_hub::spec_project(hub, link.project)) {
    m.cancel_pending_close(spec);
    return;
  }
  // 2.
  drop_other_branch(hub, spec, branch);
  // Taken once, before the steps below can erase the pending entry; records_read needs the same
  // answer at the end.
  const bool confirmed = is_confirmed(hub, spec, confirm);
  // 3.-5.
  const auto holds = m.holds_of_spec(spec);
  std::vector<store::TableStep> steps;
  std::vector<BaseChange> base_changes;
  std::vector<IdentityChange> identity_changes;
  std::vector<Closing> closing;
  std::vector<std::int64_t> to_confirm, reopened;
  bool locked_retry = false;
  const auto matched = match_holds(holds, tasks);
  for (std::size_t i = 0; i < holds.size(); ++i) {
    // A hold whose task is not in the list stays as it is: a counted read does not take a missing
    // line for a finished task.
    if (!matched[i]) continue;
    const auto& h = holds[i];
    const auto& task = tasks[*matched[i]];
    const bool open = is_open(task.marker);
    auto base = m.bases.find({h.id, branch});
    // The first sight on a branch only notes whether the task is open. A task already done then
    // gets the base false and does not close its hold; once seen open the base turns true, and the
    // next done counts. While git is busy no base is written, so a later read makes the first
    // note.
    if (base == m.bases.end()) {
      if (!locked) {
        steps.push_back(store::hold_base_step(h.id, branch, open, std::nullopt));
        base_changes.push_back({h.id, branch, open});
      }
      continue;
    }
    if (open) {
      reopened.push_back(h.id);
      if (!base->second) {
        steps.push_back(store::hold_base_step(h.id, branch, true, std::nullopt));
        base_changes.push_back({h.id, branch, true});
      }
    } else if (base->second) {
      // A busy git puts the close off: the hold keeps waiting, and one retry is asked for after
      // the loop, however many holds met this.
      if (confirmed && locked) {
        locked_retry = true;
        continue;
      }
      if (confirmed) closing.push_back({link, h.id, *matched[i]});
      else to_confirm.push_back(h.id);
    }
    // The hold takes over the row's present number and text, so the next read matches against what
    // the file says now.
    const IdPair now_id = id_of(task);
    if (now_id != IdPair{h.number, h.text}) {
      steps.push_back(store::hold_identity_step(h.id, now_id.first, now_id.second));
      identity_changes.push_back({h.id, now_id.first, now_id.second});
    }
  }
  // A reopened task takes only its own hold off the confirmation.
  unpend_holds(hub, spec, reopened);
  // 6.
  for (auto hold : to_confirm) {
    auto it = m.pending_close.find(spec);
    PendingClose* p = it != m.pending_close.end() && it->second.branch == branch ? &it->second : nullptr;
    if (!p) p = &pending_start(hub, spec, branch);
    add_once(p->holds, hold);
  }
  // 7.
  if (locked_retry) on_confirm_locked(hub, spec);
  // 8.
  std::vector<std::int64_t> closed;
  for (const auto& c : closing) closed.push_back(c.hold);
  for (auto& s : close_steps(hub, link, closing, tasks)) steps.push_back(std::move(s));
  // 9.
  if (!steps.empty() && holds_apply(hub, "a read of a spec", std::move(steps))) {
    for (const auto& b : base_changes) {
      m.bases.insert_or_assign({b.hold, b.branch}, b.open);
      ++m.rev;
    }
    for (const auto& c : identity_changes) {
      if (auto it = m.holds.find(c.hold); it != m.holds.end()) {
        it->second.number = c.number;
        it->second.text = c.text;
      }
      ++m.rev;
    }
    if (!closed.empty()) {
      for (auto h : closed) (void)m.apply_clear(h);
      // The closed holds leave the confirmation; record identities waiting beside them stay.
      unpend_holds(hub, spec, closed);
      holds_prune_queue(hub);
    }
    if (auto* store = hub.store()) {
      // The stored rows replace the project's bases; if they cannot be read, the changes made
      // above stand.
      if (auto rows = store::hold_bases(*store, link.project)) m.sync_bases_of_session(link.project, *rows);
    }
    holds_records_reload(hub);
    holds_announce(hub, link.project);
  }
  // 10.
  records_read(hub, link, branch, locked, tasks, confirmed, false);
  // A confirming read that met a busy git keeps its record identities and retries once.
  if (locked && confirmed && !locked_retry) {
    auto it = m.pending_close.find(spec);
    if (it != m.pending_close.end() && !it->second.identities.empty()) on_confirm_locked(hub, spec);
  }
}

// On a branch the first archived read only starts a confirmation, and a busy git at the confirming
// read puts it off again. Without a branch nothing is awaited and the plan's holds are all taken
// at once.
void on_archived_read(Hub& hub, const store::SpecLink& link, const std::optional<std::string>& branch, bool locked,
                      const std::vector<plans::Task>& tasks, bool confirm) {
  auto& m = mirror(hub);
  const std::int64_t spec = link.id;
  std::vector<HoldRow> taken;
  if (branch && !branch->empty()) {
    drop_other_branch(hub, spec, *branch);
    const bool confirmed = is_confirmed(hub, spec, confirm);
    if (!confirmed) {
      (void)pending_start(hub, spec, *branch);
      return;
    }
    if (locked) {
      on_confirm_locked(hub, spec);
      return;
    }
    m.cancel_pending_close(spec);
    // A hold without a base on this branch was not recorded there by a counted read, so the
    // archive on this branch leaves it open.
    for (const auto& h : m.holds_of_spec(spec))
      if (m.bases.contains({h.id, *branch})) taken.push_back(h);
  } else {
    taken = m.holds_of_spec(spec);
  }
  if (taken.empty()) return;
  const auto matched = match_holds(taken, tasks);
  std::vector<Closing> with_task;
  std::vector<store::TableStep> steps;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    // A hold that matches no row closes as well, but without a record, as there is no task to
    // describe.
    if (matched[i]) with_task.push_back({link, taken[i].id, *matched[i]});
    else steps.push_back(store::hold_close_step(taken[i].id, std::nullopt));
  }
  for (auto& s : close_steps(hub, link, with_task, tasks)) steps.push_back(std::move(s));
  if (!holds_apply(hub, "the archive of a spec", std::move(steps))) return;
  for (const auto& h : taken) (void)m.apply_clear(h.id);
  holds_records_reload(hub);
  holds_ended(hub, {link.project});
}

// No bases and no confirmation here: a matched task that is not open closes its holds at once,
// across the links of active projects on the same file.
void on_outside_or_no_git_read(Hub& hub, const store::SpecLink& link, const std::vector<plans::Task>& tasks) {
  auto& m = mirror(hub);
  std::vector<Closing> closing;
  std::vector<std::int64_t> projects;
  for (const auto& l : same_file_links(hub, link)) {
    const auto holds = m.holds_of_spec(l.id);
    const auto matched = match_holds(holds, tasks);
    for (std::size_t i = 0; i < holds.size(); ++i) {
      if (!matched[i] || is_open(tasks[*matched[i]].marker)) continue;
      closing.push_back({l, holds[i].id, *matched[i]});
      projects.push_back(l.project);
    }
  }
  if (!closing.empty()) {
    auto steps = close_steps(hub, link, closing, tasks);
    if (holds_apply(hub, "the end of a task", std::move(steps))) {
      for (const auto& c : closing) (void)m.apply_clear(c.hold);
      holds_records_reload(hub);
      // Each project is told once, however many holds it lost: 7, 3, 7 becomes 3, 7.
      std::sort(projects.begin(), projects.end());
      projects.erase(std::unique(projects.begin(), projects.end()), projects.end());
      holds_ended(hub, projects);
    }
  }
  // Nothing to confirm against: a line gone from the list drops its record now.
  records_read(hub, link, "", false, tasks, true, true);
}

}  // namespace brelk::daemon::holds
