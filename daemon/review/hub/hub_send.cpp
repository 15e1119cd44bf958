// "thread.send": publishing the pending comments of one thread or of a whole project, choosing
// the agent of each sent thread, and telling each chosen agent once.
#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <map>
#include <tuple>

#include "daemon/agents/hub/state.hpp"
#include "daemon/review/hub/actions.hpp"
#include "daemon/review/hub/checks.hpp"
#include "daemon/review/hub/deliveries.hpp"
#include "daemon/review/hub/hub_steps.hpp"
#include "daemon/review/hub/writes.hpp"
#include "daemon/review/words.hpp"
#include "platform/log.hpp"
#include "protocol/record_impl.hpp"
#include "store/tables_agents.hpp"
#include "store/tables_pulls.hpp"

namespace brelk::daemon::threads {

using control::ErrorCode;
using control::Reply;
namespace req = control::req;
namespace rules = review::rules;

namespace {

// Takes either error type through the overloads of failed: a table error is logged on the way, and
// a StepError that holds a Failure passes as it is. Like any early return, it leaves an open
// transaction uncommitted.
#define TRY_STEP(var, expr) \
  auto var = (expr);        \
  if (!var) return std::unexpected(failed(hub, var.error()))

// What one agent is told in a single message: the ids of its threads, and how many of them are new
// to it. The second number never exceeds the count of ids.
struct Group {
  std::vector<std::int64_t> ids;
  std::uint64_t fresh = 0;
};

}  // namespace

// Has no hub to report to, so errors go back as a StepError for the caller to log. One unreadable
// comment list fails the whole read. The result is in ascending order of thread id.
Step<std::vector<Owned>> project_threads(store::TableTx& tx, ProjectId project) {
  auto rows = store::threads_of_project(tx, project.value);
  if (!rows) return std::unexpected(StepError{rows.error()});
  std::vector<Owned> out;
  for (auto& t : *rows) {
    auto comments = store::comments_of(tx, t.id);
    if (!comments) return std::unexpected(StepError{comments.error()});
    out.push_back(Owned{std::move(t), std::move(*comments)});
  }
  std::sort(out.begin(), out.end(), [](const Owned& a, const Owned& b) { return a.thread.id < b.thread.id; });
  return out;
}

// Translates stored rows into the form that rules::decide reads. A single row whose facts or
// author do not convert refuses the whole set, so no decision rests on part of the threads.
Res<std::vector<rules::WholeThread>> rule_threads(const std::vector<Owned>& threads) {
  std::vector<rules::WholeThread> out;
  for (const auto& o : threads) {
    auto facts = rule_thread(o.thread);
    if (!facts) return std::unexpected(facts.error());
    rules::WholeThread w;
    w.id = o.thread.id;
    w.outdated = facts->outdated;
    w.reanchor = facts->reanchor;
    w.turn = facts->turn;
    w.state = facts->state;
    for (const auto& c : o.comments) {
      auto author = rule_author_of(c.author);
      if (!author) return std::unexpected(author.error());
      // A draft meant for GitHub is published by GitHub's answer, never by the send itself.
      const bool pending = c.pending && c.gh.visibility != "github";
      w.comments.push_back(rules::CommentRow{c.id, *author, pending});
    }
    out.push_back(std::move(w));
  }
  return out;
}

// The last choice of agent for a thread. The remembered agent wins if preferred and still listed
// for this project, even if it has ended. Otherwise the most recently active living agent is
// taken, then the most recent ended one. Unreadable agent rows count as no agent and do not stop
// the send.
std::optional<std::int64_t> fallback_agent(store::TableTx& tx, ProjectId project, bool prefer,
                                           std::optional<std::int64_t> remembered) {
  auto rows = store::agents_all(tx);
  if (!rows) return std::nullopt;
  if (prefer && remembered)
    for (const auto& r : *rows)
      if (r.id == *remembered && r.project == project.value) return r.id;
  // Compared from left to right: an agent that worked at 70 beats one at 50 whatever their start
  // times. One that never worked counts as 0. Equal times fall to the later start, then to the
  // higher id.
  auto key = [](const store::AgentRow& r) { return std::tuple(r.worked_at.value_or(0), r.started_at, r.id); };
  for (bool ended : {false, true}) {
    const store::AgentRow* best = nullptr;
    for (const auto& r : *rows) {
      if (r.project != project.value || r.ended_at.has_value() != ended) continue;
      if (!best || key(r) > key(*best)) best = &r;
    }
    if (best) return best->id;
  }
  return std::nullopt;
}

// Decides and stores the whole send in one transaction, then acts on it: events first, then GitHub
// writes, then one message for each agent. The work is gathered in the locals below, so a refusal
// or failed commit leaves nothing queued and no agent told.
Out thread_send(Hub& hub, State& st, std::uint64_t id, const req::ThreadSend& b) {
  std::set<std::int64_t> hidden;
  const agents::Live* named = nullptr;
  if (b.agent) {
    named = hub.domains().agents ? agents::state(hub).table.find(*b.agent) : nullptr;
    if (!named || named->project != b.project)
      return std::unexpected(Failure::of(ErrorCode::not_found, "the project has no such agent"));
  }
  if (hub.domains().agents)
    for (const auto& [aid, l] : agents::state(hub).table.live)
      if (l.hidden) hidden.insert(aid);
  std::optional<std::int64_t> remembered;
  if (auto r = st.remembered.find(b.project); r != st.remembered.end()) remembered = r->second;
  const bool prefer = remembered && !hidden.contains(*remembered);
  if (writes_run(st)) detail_mark_once(hub, st);
  // Copies keep both filters steady through the transaction, whatever later calls do to the state.
  const auto sending = st.comments_sending;
  const auto unsure = st.unsure_comments;

  auto store = writable(hub);
  if (!store) return std::unexpected(store.error());
  const std::int64_t now = std::min<std::int64_t>(std::max<std::int64_t>(st.wall(), 0), INT64_MAX);

  std::map<std::int64_t, Group> groups;
  std::set<std::int64_t> touched;
  std::set<AnchorKey> reopened;
  std::uint64_t published = 0;
  std::set<std::string> unsure_keys;
  std::vector<WriteJob> jobs;
  {
    store::TableTx tx(**store);
    TRY_STEP(before, tx.cursor(b.project.value));
    TRY_STEP(all, project_threads(tx, b.project));
    std::vector<Owned> kept;
    // A single merged thread is refused, so the user learns why nothing was sent. In a whole
    // project, merged threads are passed over quietly.
    if (b.thread) {
      const auto want = static_cast<std::int64_t>(std::min<std::uint64_t>(*b.thread, INT64_MAX));
      auto it = std::find_if(all->begin(), all->end(), [&](const Owned& o) { return o.thread.id == want; });
      if (it == all->end()) return std::unexpected(Failure::of(ErrorCode::not_found, "the project has no such thread"));
      if (auto g = merged_guard(*it); !g) return std::unexpected(g.error());
      kept.push_back(std::move(*it));
    } else {
      for (auto& o : *all)
        if (!o.thread.merged_into) kept.push_back(std::move(o));
    }
    auto whole = rule_threads(kept);
    if (!whole) return std::unexpected(whole.error());
    rules::Snapshot snap;
    snap.threads = std::move(*whole);
    auto decision = rules::decide(rules::Send{}, snap);
    if (auto* r = std::get_if<rules::Refusal>(&decision)) return std::unexpected(Failure::from(*r));
    // Stays empty when the decision is neither a refusal nor a change. GitHub drafts can still go
    // out in that case.
    rules::Change change;
    if (auto* c = std::get_if<rules::Change>(&decision)) change = std::move(*c);

    std::vector<std::int64_t> kept_ids;
    for (const auto& o : kept) kept_ids.push_back(o.thread.id);
    TRY_STEP(drafts, store::github_drafts_of_threads(tx, kept_ids));
    // A draft whose write is already under way must not be queued again, or it would be posted
    // twice.
    std::erase_if(*drafts, [&](const store::CommentRow& c) { return sending.contains(c.id); });
    // A draft whose last write may have reached GitHub waits for a read to tell.
    std::erase_if(*drafts, [&](const store::CommentRow& c) {
      auto u = unsure.find(c.id);
      if (u == unsure.end()) return false;
      unsure_keys.insert(u->second);
      return true;
    });
    if (!drafts->empty() && !writes_run(st)) {
      // The drafts stay pending and untouched on a hub that runs no GitHub writes.
      log::linef("project {}: {} GitHub drafts are not sent: this hub runs no GitHub writes", b.project.value,
                 drafts->size());
      drafts->clear();
    }

    // The pointers refer into kept, which must not grow or be reordered while they are in use.
    auto find = [&](std::int64_t tid) -> const Owned* {
      for (const auto& o : kept)
        if (o.thread.id == tid) return &o;
      return nullptr;
    };
    if (!change.updates.empty() || !change.publish.empty() || !drafts->empty()) {
      for (const auto& [tid, update] : change.updates) {
        const Owned* o = find(tid);
        if (!o) continue;
        const auto& t = o->thread;
        // Drops an agent that is hidden, so the next source is tried. The agent named in the
        // request and the one set by hand do not go through this filter.
        auto usable = [&](std::optional<std::int64_t> a) -> std::optional<std::int64_t> {
          if (a && !hidden.contains(*a)) return a;
          return std::nullopt;
        };
        // The first source that yields an agent wins: the request, a choice by hand, the pull's
        // steward, the newest agent comment, the last agent recorded for the file, then
        // fallback_agent. If all are empty, the thread is still sent and belongs to no group.
        std::optional<std::int64_t> agent;
        bool by_hand = false;
        if (b.agent) agent = *b.agent;
        if (!agent && t.agent) {
          TRY_STEP(hand, store::thread_agent_by_hand(tx, t.id));
          if (*hand) agent = t.agent, by_hand = true;
        }
        if (!agent && t.gh.kind == "pull" && t.gh.pull) {
          TRY_STEP(pull, store::pull(tx, *t.gh.pull));
          if (*pull) agent = usable((*pull)->steward);
        }
        if (!agent) {
          // Only the newest agent comment counts: older ones may name an agent the thread left.
          for (auto c = o->comments.rbegin(); c != o->comments.rend(); ++c)
            if (c->author == "agent") {
              agent = usable(c->agent_id);
              break;
            }
        }
        if (!agent) {
          // A failed read here is treated like a missing entry, so the search goes on to the
          // fallback.
          auto entry = store::author_get(tx, t.folder, t.path, b.project.value);
          if (entry && *entry) agent = usable((*entry)->last_agent);
        }
        if (!agent) agent = fallback_agent(tx, b.project, prefer, remembered);
        if (agent) {
          auto& g = groups[*agent];
          g.ids.push_back(t.id);
          // A thread is fresh when it was pending or changes agent. An open thread of agent 3 that
          // stays with 3 is not counted, and the same thread moving to 5 is.
          if (t.state == "pending" || !t.agent || *t.agent != *agent) ++g.fresh;
        }
        auto row = t;
        row.agent = agent;
        row.state = review::state_word(update.state);
        row.turn = review::turn_word(update.turn);
        row.outdated = update.outdated;
        row.reanchor = update.reanchor;
        if (update.bump) row.gen += 1;
        TRY_STEP(written, store::update_thread(tx, row));
        // The mark survives only when it decided the agent. An agent named in the request replaces
        // the choice by hand, and the mark is cleared with it.
        if (!by_hand) {
          TRY_STEP(cleared, store::set_thread_agent_by_hand(tx, t.id, false));
        }
        touched.insert(t.id);
      }
      for (auto cid : change.publish) {
        for (const auto& o : kept)
          for (const auto& c : o.comments) {
            // Tests the stored pending flag again, so published counts only the comments that
            // change here.
            if (c.id != cid || !c.pending) continue;
            auto row = c;
            row.pending = false;
            row.published_at = now;
            TRY_STEP(written, store::update_comment(tx, row));
            ++published;
          }
      }
      for (auto tid : change.reopened)
        if (const Owned* o = find(tid)) reopened.emplace(o->thread.folder, o->thread.path);
      // Threads whose turn was just set by an update. Their jobs carry keep_turn.
      std::set<std::int64_t> updated;
      for (const auto& u : change.updates) updated.insert(u.first);
      for (const auto& draft : *drafts) {
        const Owned* o = find(draft.thread);
        if (!o) continue;
        const auto& t = o->thread;
        std::optional<store::PullRow> pull;
        if (t.gh.pull) {
          TRY_STEP(row, store::pull(tx, *t.gh.pull));
          pull = *row;
        }
        // Stores the reason on a copy of the draft, which stays pending, and touches the thread so
        // that the window shows it.
        auto mark = [&](std::optional<std::string> error) -> Res<void> {
          auto row = draft;
          row.gh.sync_error = std::move(error);
          auto w = store::update_comment(tx, row);
          if (!w) return std::unexpected(failed(hub, w.error()));
          touched.insert(t.id);
          return {};
        };
        // A missing, detached, merged or closed pull cannot take the comment, so the draft is
        // marked and no job is made.
        if (!pull || pull->detached_at || pull->state == "merged" || pull->state == "closed" ||
            is_read_only(t.gh.sync_error)) {
          if (auto m = mark("read-only"); !m) return std::unexpected(m.error());
          continue;
        }
        pulls::write::Write write;
        // A thread on the pull itself becomes a new comment and needs the pull's stored detail for
        // its node. Any other thread needs its remote id, to which the reply is attached.
        if (t.gh.kind == "pull") {
          TRY_STEP(detail, store::detail(tx, pull->key));
          if (!*detail) {
            if (auto m = mark("error"); !m) return std::unexpected(m.error());
            continue;
          }
          write = pulls::write::Comment{(*detail)->node, draft.body};
        } else if (t.gh.remote_id) {
          write = pulls::write::Reply{*t.gh.remote_id, draft.body};
        } else {
          continue;  // not on GitHub yet: the draft waits
        }
        auto row = draft;
        row.gh.sync_error.reset();
        // The attempt is stored in the same transaction as the rest, before the job can start.
        row.gh.tried_at = now;
        auto w = store::update_comment(tx, row);
        if (!w) return std::unexpected(failed(hub, w.error()));
        touched.insert(t.id);
        WriteJob job;
        job.kind = WriteJob::Kind::comment;
        job.comment = draft.id;
        job.write = std::move(write);
        job.key = pull->key;
        job.project = b.project;
        job.thread = t.id;
        job.keep_turn = updated.contains(t.id);
        jobs.push_back(std::move(job));
      }
    }
    // The jobs are still only in a local list here, so a failed commit sends nothing to GitHub.
    if (auto f = finish(hub, st, tx, b.project, *before, touched, Deleted{}); !f) return std::unexpected(f.error());
  }
  // The change reaches the window before the agents are told about it.
  for (const auto& key : reopened) st.recheck.emplace_back(key, true);
  flush_publish(hub, st);

  for (const auto& key : unsure_keys) {
    // Both hooks may be unset. The back-off is lifted before the read is asked for, and that read
    // settles what became of the unsure drafts.
    if (st.gh.lift_back_off) st.gh.lift_back_off(hub, key);
    if (st.gh.detail_want) st.gh.detail_want(hub, key, true);
  }
  const std::uint64_t github = jobs.size();
  std::set<std::int64_t> job_threads;
  for (auto& j : jobs) {
    job_threads.insert(j.thread);
    write_queue(hub, st, std::move(j));
  }
  if (!job_threads.empty()) {
    // The sending marks reach the window.
    std::int64_t cursor = 0;
    if (auto* s = hub.store()) {
      store::TableTx tx(*s);
      auto c = tx.cursor(b.project.value);
      if (c) cursor = *c;
      else after_tables(hub, c.error());
    }
    send_threads_changed(hub, st, b.project, cursor, job_threads, Deleted{});
  }

  std::vector<std::int64_t> dispatched;
  for (const auto& [agent, g] : groups) {
    // The groups run in ascending order of agent id, so the highest id is the one remembered:
    // after a send to agents 3 and 8, it is 8.
    st.remembered[b.project] = agent;
    dispatch_send_message(hub, st, b.project, agent, g.ids, g.fresh);
    dispatched.insert(dispatched.end(), g.ids.begin(), g.ids.end());
  }
  announce_deliveries(hub, st, b.project, dispatched);
  // The GitHub number counts the writes queued, not the ones GitHub has accepted.
  return Reply::ok_record(id, control::Sent{published, github});
}

// With no ids there is nothing to tell, and the return spares two transactions.
void announce_deliveries(Hub& hub, State& st, ProjectId project, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return;
  announce_threads(hub, st, project, ids);
}

}  // namespace brelk::daemon::threads
