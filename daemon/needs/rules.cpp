/*
 * Derives the project list from a snapshot. For each project that is not archived, row_of gathers
 * its entries, settles the group first, and then works out the band, the wait and the sort key,
 * which depend on that group. derive sorts the finished rows and splits them into projects, bands
 * and a count. No state outlives a call.
 */
#include "daemon/needs/rules.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace brelk::needs::rules {

namespace {

// The pointers refer into `list`, so they hold only while the snapshot stays alive and unchanged.
// Entries keep their snapshot order, which settles some ties below.
template <class T>
std::vector<const T*> of_project(const std::vector<T>& list, ProjectId project) {
  std::vector<const T*> out;
  for (const T& entry : list) {
    if (entry.project == project) out.push_back(&entry);
  }
  return out;
}

// Unset when the review has no times at all. Threads {300, 100} with unsent {200} give 100.
std::optional<std::uint64_t> earliest(const ReviewIn& r) {
  std::optional<std::uint64_t> out;
  for (const auto* list : {&r.threads, &r.unsent}) {
    for (std::uint64_t t : *list) out = out ? std::min(*out, t) : t;
  }
  return out;
}

struct Row {
  Project project;
  std::optional<BandState> band;
  bool called = false;
  // Stays at the maximum without an attention item or a wait. derive compares it only within
  // `needs`, where one of the two is present.
  std::uint64_t order_key = std::numeric_limits<std::uint64_t>::max();
};

Row row_of(const Snapshot& s, const ProjectIn& in) {
  const auto agents = of_project(s.agents, in.id);
  const auto reviews = of_project(s.reviews, in.id);
  const auto attention = of_project(s.attention, in.id);
  const TaskWaitIn* task_wait = nullptr;
  // The first entry with lines wins and later ones are not added: 0, 4, 6 gives 4.
  for (const TaskWaitIn* w : of_project(s.task_waits, in.id)) {
    if (w->lines != 0) {
      task_wait = w;
      break;
    }
  }

  Row row;
  Project& p = row.project;
  p.id = in.id;
  p.name = in.name;
  p.kind = in.kind;
  p.state = in.state;
  p.made_at = in.made_at;
  p.folders = in.folders;
  p.terminals = in.terminals;
  p.pulls = in.pulls;
  p.offers = in.offers;
  p.worktrees = in.worktrees;
  p.collisions = in.collisions;
  p.unfinished = in.unfinished;
  p.ready = in.ready;
  p.snoozed_until = in.snoozed_until;
  // Starting from made_at gives a project without agents a time to sort by.
  p.active_at = in.made_at;
  for (const AgentIn* a : agents) {
    p.agents.push_back(a->id);
    p.active_at = std::max(p.active_at, a->seen);
  }
  std::uint64_t threads = 0, unsent = 0;
  for (const ReviewIn* r : reviews) {
    threads += r->threads.size();
    unsent += r->unsent.size();
  }
  // Sums are kept in 64 bits and clamped, so a huge count shows as UINT32_MAX and does not wrap to
  // a small one.
  const auto capped = [](std::uint64_t n) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
  };
  p.threads = capped(threads);
  p.unsent = capped(unsent);
  p.task_waits = task_wait ? task_wait->lines : 0;

  const auto any = [&](auto test) { return std::any_of(agents.begin(), agents.end(), test); };
  // Leaves before band, wait and call are set, so neither attention nor blocks affect a making
  // project; the sums above are already filled.
  if (in.state == ProjectState::making) {
    p.group = Group::quiet;
    return row;
  }

  const bool at_work =
      any([](const AgentIn* a) { return a->phase == AgentState::working || a->busy; }) || in.busy;
  const bool calls = !attention.empty() || any([](const AgentIn* a) { return a->phase == AgentState::waits; });
  const bool tasks_wait = task_wait != nullptr;
  const bool review_work = std::any_of(reviews.begin(), reviews.end(), [](const ReviewIn* r) {
    return !r->threads.empty() || !r->unsent.empty();
  });
  if (in.snoozed_until) {
    p.group = Group::snoozed;
  } else if (review_work) {
    p.group = at_work && !tasks_wait && !calls ? Group::working : Group::needs;
  } else {
    // `working` is provisional here: it only says that nothing calls. When nobody is at work
    // either, the agents decide below, and one background agent outranks a done one.
    p.group = !tasks_wait && !calls ? Group::working : Group::needs;
    if (p.group == Group::working && !at_work) {
      if (agents.empty()) {
        p.group = Group::quiet;
      } else if (any([](const AgentIn* a) { return a->background; })) {
        p.group = Group::background;
      } else if (any([](const AgentIn* a) {
                   return (a->phase == AgentState::idle && a->finished) || a->phase == AgentState::done;
                 })) {
        p.group = Group::done;
      } else if (any([](const AgentIn* a) { return a->phase != AgentState::ended; })) {
        // An unknown phase lands here too; only when all agents have ended is the project quiet.
        p.group = Group::idle;
      } else {
        p.group = Group::quiet;
      }
    }
  }

  if (in.state == ProjectState::active) {
    bool blocked = any([](const AgentIn* a) { return a->blocked; });
    for (const BlockCountIn* b : of_project(s.block_counts, in.id)) {
      blocked = blocked || (b->gate && (b->count > 0 || b->first || b->second));
    }
    for (const BlockPairIn* b : of_project(s.block_pairs, in.id)) {
      blocked = blocked || (b->first && b->second);
    }
    // Blocking changes the band but leaves the group alone, and a snooze silences it.
    if (blocked) {
      row.band = in.snoozed_until ? BandState::quiet : BandState::blocked;
    } else {
      switch (p.group) {
        case Group::needs: row.band = BandState::needs_you; break;
        case Group::working: row.band = BandState::at_work; break;
        case Group::done: row.band = BandState::done; break;
        default: row.band = BandState::quiet; break;
      }
    }
  }

  if (p.group == Group::needs) {
    const AgentIn* waiting = nullptr;
    for (const AgentIn* a : agents) {
      if (a->phase != AgentState::waits) continue;
      if (!waiting || std::tuple(a->since, a->id) < std::tuple(waiting->since, waiting->id)) waiting = a;
    }
    const ReviewIn* review = nullptr;
    std::uint64_t review_since = 0;
    for (const ReviewIn* r : reviews) {
      const auto at = earliest(*r);
      // The strict comparison keeps the review listed first when times are equal.
      if (at && (!review || *at < review_since)) {
        review = r;
        review_since = *at;
      }
    }
    // The kind decides before the time: an agent waiting since 900 is named ahead of a review
    // waiting since 100.
    if (waiting) {
      p.wait = Wait{project_wait::Agent{waiting->id, waiting->since}};
    } else if (review) {
      p.wait = Wait{project_wait::Review{review->id, capped(review->threads.size()),
                                         capped(review->unsent.size()), review_since}};
    } else if (task_wait) {
      p.wait = Wait{project_wait::Tasks{task_wait->lines, task_wait->since}};
    }
  }

  row.called = !attention.empty();
  if (row.called) {
    // The earliest attention time replaces the wait's time as the key, even where the wait is
    // older.
    row.order_key = attention.front()->at;
    for (const AttentionIn* a : attention) row.order_key = std::min(row.order_key, a->at);
  } else if (p.wait) {
    row.order_key = std::visit([](const auto& w) { return w.since; }, p.wait->value);
  }
  return row;
}

}  // namespace

Needs derive(const Snapshot& snapshot) {
  std::vector<Row> rows;
  for (const ProjectIn& in : snapshot.projects) {
    if (in.state != ProjectState::archived) rows.push_back(row_of(snapshot, in));
  }
  // Groups sort by the order of the enumerators in Group, so reordering that enum reorders the
  // list.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    const Project &x = a.project, &y = b.project;
    if (x.group != y.group) return x.group < y.group;
    if (x.group == Group::needs) {
      // Called projects first, then the oldest wait, then the smaller id.
      return std::tuple(!a.called, a.order_key, x.id) < std::tuple(!b.called, b.order_key, y.id);
    }
    return std::tuple(y.active_at, y.id) < std::tuple(x.active_at, x.id);
  });
  Needs out;
  for (Row& r : rows) {
    if (r.project.group == Group::needs) ++out.count;
    // The id must be read before the project is moved from on the next line.
    if (r.band) out.bands.push_back(Band{r.project.id, *r.band});
    out.projects.push_back(std::move(r.project));
  }
  return out;
}

}  // namespace brelk::needs::rules
