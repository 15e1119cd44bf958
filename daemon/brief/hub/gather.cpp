// The hub's half of a brief: the facts of one project as the hub and the store hold them, and
// the join of what the pool read back. Store reads that fail give empty lists.
#include <algorithm>
#include <set>

#include "daemon/agents/hub/state.hpp"
#include "daemon/brief/hub/brief_hub.hpp"
#include "daemon/brief/text.hpp"
#include "daemon/folders/folder_hub.hpp"
#if BRELK_BRIEF_HOLDS
#include "daemon/holds/holds_hub.hpp"
#endif
#if BRELK_BRIEF_PROJECTS
#include "daemon/projects/projects_hub.hpp"
#endif
#if BRELK_BRIEF_PULLS
#include "daemon/pulls/detail.hpp"
#include "daemon/pulls/hub/checkouts.hpp"
#include "daemon/pulls/hub/plug.hpp"
#include "daemon/pulls/hub/results.hpp"
#endif
#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/terminals/hub/plug.hpp"
#include "store/table_tx.hpp"
#include "store/tables_pulls.hpp"
#include "store/tables_threads.hpp"
#include "protocol/text.hpp"
#include "terminal/login_shell.hpp"

namespace brelk::daemon::brief_hub {

namespace {

namespace bt = ::brelk::brief::text;
using in::AgentState;

// Maps the agents' own state to the brief's. Unknown folds into idle, so an agent moving between
// those two shows no change in the brief.
AgentState state_of(::brelk::AgentState s) {
  switch (s) {
    case ::brelk::AgentState::unknown:
    case ::brelk::AgentState::idle: return AgentState::idle;
    case ::brelk::AgentState::working: return AgentState::working;
    case ::brelk::AgentState::waits: return AgentState::waiting;
    case ::brelk::AgentState::done: return AgentState::done;
    case ::brelk::AgentState::ended: return AgentState::ended;
  }
  return AgentState::idle;
}

// These words go into the agent facts of input.current, which has the same Snapshot type as the
// stored one, so they are data and not only display text.
std::string fact_word(AgentState s) {
  switch (s) {
    case AgentState::waiting: return "waiting";
    case AgentState::working: return "working";
    case AgentState::done: return "done";
    case AgentState::idle: return "idle";
    case AgentState::ended: return "ended";
  }
  return "idle";
}

// Last component of a path, as valid UTF-8: "/src/app" gives "app". A path that ends in a slash
// has an empty last component, so the whole path is used and the name is not blank.
std::string name_of(const std::string& path) {
  auto name = std::filesystem::path(path).filename().native();
  return name.empty() ? ::brelk::text::lossy_utf8(path) : ::brelk::text::lossy_utf8(name);
}

// Runs one read in its own table transaction. No store and a failed read both come back as an
// empty optional, which the callers treat as having nothing to add.
template <class T>
std::optional<T> read_tx(Hub& hub, const std::function<std::expected<T, store::TableWrite>(store::TableTx&)>& work) {
  if (!hub.store()) return std::nullopt;
  store::TableTx tx(*hub.store());
  auto out = work(tx);
  if (!out) return std::nullopt;
  return std::move(*out);
}

// The number of files in the folder's last changes result; 0 without one, or when it is an
// error.
std::uint64_t changed_files(Hub& hub, const FolderId& folder) {
#if BRELK_BRIEF_PROJECTS
  const auto* projects = projects::state_of(hub);
  if (!projects) return 0;
  // The unit key with no second part asks for the folder itself.
  const auto* result = projects->feed.result_of(projects::feed::UnitKey{folder, std::nullopt});
  if (!result) return 0;
  const auto* ok = std::get_if<::brelk::changes::ChangesOk>(&result->value);
  return ok ? ok->files.size() : 0;
#else
  (void)hub;
  (void)folder;
  return 0;
#endif
}

// Adds the project's agents twice: as AgentIn for the sections and as AgentFact for the current
// snapshot. Agents whose words are still unknown are also queued in g.words, so that the pool job
// can look them up.
void add_agents(Hub& hub, ProjectId project, Gathered& g) {
  auto& table = agents::state(hub).table;
  std::vector<const agents::Live*> live;
  for (const auto& [id, l] : table.live)
    if (l.project == project && !l.deleted) live.push_back(&l);
  // Running agents come first and ended ones last, each group by id: 3 (ended), 5 and 7 become 5,
  // 7, 3. The order carries over to input.agents and to the snapshot's facts.
  std::stable_sort(live.begin(), live.end(), [](const agents::Live* a, const agents::Live* b) {
    const bool ea = a->state == ::brelk::AgentState::ended, eb = b->state == ::brelk::AgentState::ended;
    if (ea != eb) return eb;
    return a->id < b->id;
  });
  // The first hold (by id) that each agent holds, from the hub's mirror of the holds.
  std::map<std::int64_t, in::Hold> held;
#if BRELK_BRIEF_HOLDS
  if (hub.domains().holds) {
    // try_emplace leaves an existing entry alone, which is what makes the first hold win when an
    // agent has several.
    for (const auto& [id, h] : holds::mirror(hub).holds)
      if (h.agent && h.project == project.value) held.try_emplace(*h.agent, in::Hold{h.text, h.number});
  }
#endif
  for (const auto* l : live) {
    in::AgentIn a;
    if (auto h = held.find(l->id); h != held.end()) a.hold = h->second;
    a.id = std::to_string(l->id);
    a.title = l->name;
    a.asked = l->asked_text;
    a.said = l->said_text;
    if (l->recap) {
      a.recap = in::Recap{l->recap->about, l->recap->done, l->recap->left, l->recap->next};
      a.recap_at = l->recap->at;
    }
    a.recap_new = l->recap_fresh;
    a.state = state_of(l->state);
    g.input.current.agents.push_back(::brelk::brief::AgentFact{a.id, fact_word(a.state)});
    // A lookup is queued only for a running agent with a known conversation and neither text yet.
    // words_read is set by keep_words once a read has come back, so an agent whose conversation
    // gave nothing is not looked up for every brief.
    if (l->state != ::brelk::AgentState::ended && l->conversation && !l->asked_text && !l->said_text &&
        !l->words_read && !l->words_fixed) {
      g.words.push_back(WordsEntry{l->id, l->harness, *l->conversation});
    }
    g.input.agents.push_back(std::move(a));
  }
}

// Adds the project's review threads and the count of its unsent comments. If the threads cannot be
// read it returns early, and unsent stays as it was too.
void add_threads(Hub& hub, ProjectId project, Gathered& g) {
  auto rows = read_tx<std::vector<store::ThreadRow>>(hub, [&](store::TableTx& tx) {
    return store::threads_of_project(tx, project.value);
  });
  if (!rows) return;
  for (const auto& t : *rows) {
    // Pending and held threads stay out of both the snapshot and the list.
    if (t.state == "pending" || t.state == "held") continue;
    // The fact is recorded before the resolved check: a resolved thread belongs in the snapshot,
    // but no longer in the list of threads.
    g.input.current.threads.push_back(::brelk::brief::ThreadFact{std::to_string(t.id), t.state, t.turn});
    if (t.state == "resolved") continue;
    in::ThreadIn th;
    th.id = std::to_string(t.id);
    // A thread without a title is named by its place, such as "src/a.cpp:12".
    th.title = t.title ? *t.title : fmt::format("{}:{}", t.path, t.line);
    th.your_turn = t.state == "open" && t.turn == "you";
    g.input.threads.push_back(std::move(th));
  }
  auto comments = read_tx<std::vector<store::TriageComment>>(hub, [](store::TableTx& tx) {
    return store::triage_comments(tx);
  });
  if (comments) {
    // The query is not limited to a project, so the filter is here.
    for (const auto& c : *comments)
      if (c.project == project.value && c.pending) ++g.input.unsent;
  }
}

// The worst outcome wins: 2 failing and 3 pending of 10 reads "failing", and "passing" needs a
// total above zero with neither of the others. Counts that are unset or zero throughout give an
// empty word.
std::string checks_word(const store::PullRow& r) {
  if (r.checks_failing.value_or(0) > 0) return "failing";
  if (r.checks_pending.value_or(0) > 0) return "pending";
  if (r.checks_total.value_or(0) > 0) return "passing";
  return "";
}

#if BRELK_BRIEF_PULLS
// The name of the first failing check in the stored detail of the key; the detail is read apart
// from the status, so it is asked only while the status counts failing checks.
std::optional<std::string> failing_check(Hub& hub, const std::string& key) {
  auto row = read_tx<std::optional<store::DetailRow>>(hub, [&](store::TableTx& tx) { return store::detail(tx, key); });
  // Two levels to check: the outer optional is empty when the read failed, the inner one when the
  // key has no stored detail.
  if (!row || !*row) return std::nullopt;
  auto body = ::brelk::pulls::detail::body_from_json((*row)->body);
  if (!body) return std::nullopt;
  for (const auto& c : body->checks) {
    if (c.state != ::brelk::pulls::DetailCheckState::failed) continue;
    // A failed check whose name comes out empty as plain text is passed over for the next failed
    // one.
    std::string name = bt::plain(c.name);
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

// When the last read of this run saw the row merged; a merged row is not read again, so after a
// restart the time is unknown until a read of its branch finds it.
std::optional<std::int64_t> merged_at(Hub& hub, std::int64_t row) {
  const auto& rows = pulls_hub::state(hub).pulls.rows;
  auto it = rows.find(row);
  return it == rows.end() ? std::nullopt : it->second.merged_at;
}
#endif

// Adds the attached pull requests, each as a PullIn for the sections and as a PullFact for the
// snapshot. Both are made from the same row r, so they agree on its status.
void add_pulls(Hub& hub, ProjectId project, Gathered& g) {
  auto rows = read_tx<std::vector<store::PullRow>>(hub, [&](store::TableTx& tx) { return store::pulls_of(tx, project.value); });
  if (!rows) return;
  for (const auto& stored : *rows) {
    if (stored.detached_at) continue;
#if BRELK_BRIEF_PULLS
    // The last read's status is newer than the stored one until the next write, and the merge
    // state lives only in the last read.
    const store::PullRow r = pulls_hub::overlay(hub, stored);
    const bool conflicts = pulls_hub::pulls_band(hub, stored).conflicts;
#else
    const store::PullRow& r = stored;
    const bool conflicts = false;
#endif
    in::PullIn p;
    p.key = r.key;
    p.title = r.title.value_or(r.key);
    // The number is taken from the last part of the URL: one ending in "/pull/42" gives "#42". A
    // URL with no slash, or with nothing after its last one, leaves the number empty.
    auto slash = r.url.find_last_of('/');
    if (slash != std::string::npos && slash + 1 < r.url.size()) p.number = "#" + r.url.substr(slash + 1);
    // The order of these tests matters. Merged and closed are final and come first; needs_work
    // comes before ready, so an approved pull with a failing check or a conflict is not shown as
    // ready. A pull that fits none of them keeps the default state of PullIn.
    if (r.state == "merged") {
      p.state = in::PullState::merged;
#if BRELK_BRIEF_PULLS
      // May stay empty for a merged pull, which latest_merged in brief.cpp then passes over.
      p.merged_at = merged_at(hub, r.id);
#endif
    } else if (r.state == "closed") {
      p.state = in::PullState::closed;
    } else if (r.review == "changes" || r.checks_failing.value_or(0) > 0 || conflicts) {
      p.state = in::PullState::needs_work;
#if BRELK_BRIEF_PULLS
      if (r.checks_failing.value_or(0) > 0) p.failing = failing_check(hub, r.key);
#endif
    } else if (r.review == "approved") {
      p.state = in::PullState::ready;
    }
    // The fact holds the row's own state word, not the derived PullState, so needs_work and ready
    // never reach the snapshot; the checks and review words stand beside it instead.
    g.input.current.pulls.push_back(::brelk::brief::PullFact{r.key, r.state, checks_word(r), r.review.value_or("")});
    g.input.pulls.push_back(std::move(p));
  }
}

// The reason sentence of a proposal, from the cache of plans: the lead plan's when it has one,
// else the first listed plan's that has one.
std::optional<std::string> proposal_of(Hub& hub, const SpecList& list) {
  const auto& cache = specs_hub::state_of(hub).cache;
  // Looks up one plan's reason. An id that does not parse, a plan not in the cache, and a missing
  // or blank reason all give none, so the search below moves on to the next plan.
  auto why = [&](const std::string& id) -> std::optional<std::string> {
    auto link = specs_hub::parse_spec_id(id);
    if (!link) return std::nullopt;
    auto it = cache.find(*link);
    if (it == cache.end() || !it->second.cached.read.why) return std::nullopt;
    std::string text = bt::plain(*it->second.cached.read.why);
    if (text.empty()) return std::nullopt;
    return text;
  };
  if (list.lead) {
    if (auto text = why(*list.lead)) return text;
  }
  for (const auto& h : list.specs) {
    if (h.gone) continue;
    if (auto text = why(h.id)) return text;
  }
  return std::nullopt;
}

// Adds the specs that are not gone, the marks of their numbered tasks, the proposal and the
// waiting tasks. One call to spec_heads serves both the loop and proposal_of.
void add_specs(Hub& hub, ProjectId project, Gathered& g) {
  auto list = specs_hub::spec_heads(hub, project.value);
  for (const auto& h : list.specs) {
    if (h.gone) continue;
    in::SpecIn s;
    s.id = h.id;
    s.title = h.title.empty() ? h.name : h.title;
    if (h.counts) {
      s.done = h.counts->done;
      s.total = h.counts->total;
    }
    s.in_flight = h.in_flight;
    // Zero stands for an id that did not parse; such a spec is still listed, but without a next
    // task or task marks.
    std::int64_t link = 0;
    if (auto id = specs_hub::parse_spec_id(h.id)) link = *id;
    if (link != 0) {
      if (auto next = specs_hub::spec_next_row(hub, link)) s.next = in::TaskRef{next->text, next->number};
      if (auto rows = specs_hub::spec_rows(hub, link)) {
        for (const auto& row : rows->first) {
          // Only numbered task rows are marked, since the spec id and the number together are what
          // identifies a task in the snapshot.
          if (!row.number || row.group || row.heading) continue;
          // "x" is done, "-" is dropped, and a blank covers every other marker.
          std::string marker = row.marker == Marker::done ? "x" : row.marker == Marker::dropped ? "-" : " ";
          g.input.current.tasks.push_back(::brelk::brief::TaskMark{h.id, *row.number, marker});
        }
      }
    }
    g.input.specs.push_back(std::move(s));
  }
  g.input.proposal = proposal_of(hub, list);
  // Each waiting task line as the window lists it: the task's row, its title, and whether it
  // is blocked or waits for a review.
  for (const auto& w : specs_hub::waits_reply(hub, project.value).lines) {
    in::TaskWaitIn t;
    t.row = w.row;
    t.title = bt::plain(w.title);
    // A task without a usable title is listed by the reason it waits.
    if (t.title.empty() && w.reason) t.title = bt::plain(*w.reason);
    t.number = w.number;
    t.blocked = w.kind == WaitKind::blocked;
    g.input.task_waits.push_back(std::move(t));
  }
}

// The project's shell terminals (those hosting no live agent): the last command each ran and
// its exit status.
void add_terminals(Hub& hub, ProjectId project, Gathered& g) {
  if (!hub.domains().terminals) return;
  // Collected from the running agents of every project, so a terminal is left out whichever
  // project its agent belongs to. An ended agent no longer claims its terminal, which then counts
  // as a shell again.
  std::set<TerminalId> hosting;
  for (const auto& [id, l] : agents::state(hub).table.live)
    if (l.terminal && l.state != ::brelk::AgentState::ended) hosting.insert(*l.terminal);
  for (const auto& [id, entry] : terminals::state(hub).entries) {
    if (entry.project != project || hosting.contains(id)) continue;
    const auto title = entry.terminal.title();
    in::TerminalIn t;
    // A title set by the program in the terminal wins over the base title; with neither, the name
    // stays empty.
    if (auto osc = entry.terminal.osc_title(); osc && !osc->empty()) {
      t.name = bt::plain(*osc);
    } else if (!title.base.empty()) {
      t.name = bt::plain(title.base);
    }
    if (title.last_command) t.command = bt::plain(*title.last_command);
    t.exit = title.status.value_or(0);
    g.input.terminals.push_back(std::move(t));
  }
}

}  // namespace

// Collects everything on the hub thread. The slow parts are only prepared here: g.folders and
// g.words list what the pool job must read, and join puts the answers back later.
Gathered gather(Hub& hub, ProjectId project) {
  Gathered g;
  g.input.now = wall_seconds(hub);
  g.input.last_look = last_interaction(hub, project);
  if (auto* table = folders_hub::table(hub)) {
    // Stays true only for the first listed folder, missing or not. Should that one be missing,
    // first_folder_ok stays false and no later folder takes its place for the changed file count,
    // the branch or the commits ahead.
    bool first = true;
    for (const auto& f : table->folders_of_project(project)) {
      const bool missing = std::holds_alternative<folder_state::Missing>(f.state.value);
      const std::string name = name_of(f.path);
      if (missing) {
        g.input.missing.push_back(name);
      } else {
        g.input.repositories.push_back(name);
        // Only folders that are present get an entry. The order matters, because join pairs these
        // entries with the read results by position.
        g.folders.push_back(FolderEntry{f.id.text(), name, f.path});
        if (first) {
          g.first_folder_ok = true;
          g.input.changed_files = changed_files(hub, f.id);
        }
      }
      first = false;
    }
  }
  add_agents(hub, project, g);
  add_threads(hub, project, g);
  add_pulls(hub, project, g);
  add_specs(hub, project, g);
  add_terminals(hub, project, g);
  g.shell = terminal::choose_shell(terminal::shell_variable(), hub.hooks().login_shell);
  return g;
}

// Merges what the pool read into the gathered facts. It moves strings out of the read, so anything
// else that needs them, such as keep_words, has to run before it.
void join(Gathered& g, Read read) {
  auto& input = g.input;
  std::optional<in::Commits> commits;
  // Entry i of the read belongs to folder i of the gathering; the second bound keeps a shorter
  // read from running past its end.
  for (std::size_t i = 0; i < g.folders.size() && i < read.folders.size(); ++i) {
    auto& r = read.folders[i];
    if (r.head) input.current.heads.push_back(::brelk::brief::Head{g.folders[i].key, *r.head});
    if (r.since) {
      // Created on the first folder that has a result, so input.commits stays unset when no folder
      // had one, which differs from a list with no commits.
      if (!commits) commits.emplace();
      for (auto& c : r.since->list) commits->list.push_back(std::move(c));
      commits->total += r.since->total;
      commits->more = commits->more || r.since->more;
      commits->broken = commits->broken || r.since->broken;
    }
  }
  if (commits) {
    // The lists are joined folder by folder, not by time, so the cut drops the later folders'
    // commits first: 15 and 12 make 27, and the last 7 of the second folder go. The total was
    // summed beforehand and may exceed the list.
    if (commits->list.size() > 20) commits->list.resize(20);
    input.commits = std::move(commits);
  }
  // The first entry read is the project's first folder only when that folder was present, so the
  // flag is checked too.
  if (!read.folders.empty() && g.first_folder_ok) {
    input.branch = read.folders.front().branch;
    input.ahead = read.folders.front().ahead;
  }
  input.readme = std::move(read.readme);
  for (auto& w : read.words) {
    const std::string id = std::to_string(w.agent);
    for (auto& a : input.agents) {
      if (a.id != id) continue;
      // Words the agent already had when gathered are kept; the read only fills gaps.
      if (!a.asked && w.asked) a.asked = bt::prompt(*w.asked);
      if (!a.said && w.said) a.said = bt::answer(*w.said);
    }
  }
  // Has to come last, since the heads were added to the snapshot only above and must fall under
  // the limits as well.
  input.current = ::brelk::brief::Snapshot::limited(std::move(input.current));
}

}  // namespace brelk::daemon::brief_hub
