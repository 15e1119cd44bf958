/*
 * Keeps an agent's Live entry in the hub's table in step with its store row from start to end. A
 * first hook comes in through agent_make, which revives a resumed agent or inserts a new row; both
 * ways then start an exit watch, whose message comes back to on_exited and leads to agent_end. The
 * end publishes the held threads before it marks the agent ended, so publish_round sees an agent
 * that still runs. Once the row itself is inserted or revived, a later column write that fails is
 * logged and the live entry goes on with the new value.
 */
#include "daemon/agents/hub/life.hpp"

#include <algorithm>

#include "daemon/agents/hub/hidden.hpp"
#include "daemon/core/intake.hpp"
#include "platform/log.hpp"
#include "store/table_tx.hpp"
#include "store/tables_agents.hpp"
#include "store/tables_threads.hpp"

namespace brelk::daemon::agents {
namespace {

// The error goes no further than the log, so after a failed write the row may lag behind the live
// entry.
template <class R>
void logged(const R& result, std::int64_t agent, std::string_view what) {
  if (!result) log::linef("agent {}: {}: {}", agent, what, result.error().text());
}

// An id that does not fit turns into none and the caller goes on without it. For agent_make that
// means an agent without a conversation, for revive that the old one stays.
std::optional<std::string> kept_conversation(std::string_view harness, const std::optional<std::string>& c) {
  if (c && registry::fits(harness, *c)) return c;
  return std::nullopt;
}

// A note issued to the terminal less than 60 s ago, taken off the list.
std::optional<std::string> take_note(Agents& table, const TerminalId& terminal, Clock::time_point now) {
  // Old notes of every terminal go first, so the search below needs no age check. A note exactly
  // kNoteAge old is already dropped.
  std::erase_if(table.notes, [&](const Note& n) { return now - n.at >= kNoteAge; });
  auto it = std::find_if(table.notes.begin(), table.notes.end(), [&](const Note& n) { return n.terminal == terminal; });
  if (it == table.notes.end()) return std::nullopt;
  auto text = std::move(it->text);
  table.notes.erase(it);
  return text;
}

// Nothing in the live entry moves until the row step has been applied, so a return of none from
// the checks above it leaves the entry as this function found it. The id must be one that the
// table holds.
std::optional<std::int64_t> revive(Hub& hub, std::int64_t id, const std::optional<TerminalId>& terminal,
                                   std::optional<std::string> conversation, const ProcessFacts& facts,
                                   bool outside = false) {
  auto& st = state(hub);
  if (auto written = agent_revive_written(hub, id); !written) {
    log::linef("agent {}: the revive is not written: {}", id, written.error());
    return std::nullopt;
  }
  auto* store = hub.store();
  if (!store) {
    log::linef("agent {}: the revive is not written: the store is closed", id);
    return std::nullopt;
  }
  auto result = store->apply({store::Apply::table(store::revive_rows_step(id, terminal))});
  // The result is handed on before it is checked, so after_commit hears of failures too.
  hub.after_commit(result);
  if (!result) {
    log::linef("agent {}: the revive is not written: {}", id, result.error().failure().message);
    return std::nullopt;
  }
  Live* l = st.table.find(id);
  Live::forget_facts(*l);
  l->state = AgentState::unknown;
  l->ended_at.reset();
  // The mark that agents_resume_started set is used up here.
  l->resume_started.reset();
  l->terminal = terminal;
  l->outside = outside;
  // The pid takes the new value even when that is none, while a missing conversation or folder
  // below leaves the old one standing.
  l->pid = facts.pid;
  if (outside) logged(store::agent_set_outside(*store, id, true), id, "the outside mark is not written");
  l->unseen = l->rested = false;
  if (conversation) {
    l->conversation = conversation;
    logged(store::agent_set_conversation(*store, id, conversation), id, "the conversation is not written");
  }
  if (facts.cwd) {
    l->cwd = facts.cwd;
    logged(store::agent_set_cwd(*store, id, facts.cwd), id, "the working folder is not written");
  }
  if (facts.pid) {
    logged(store::agent_set_pid(*store, id, facts.pid), id, "the process is not written");
    agent_watch(hub, id, *facts.pid, facts.start);
  }
  spec_flight_of_agent(hub, id);
  waiting_threads_of_agent(hub, id);
  st.table.mark_changed(id);
  return id;
}

}  // namespace

std::optional<std::int64_t> agent_revive(Hub& hub, std::int64_t agent, const std::optional<TerminalId>& terminal,
                                         std::optional<std::string> conversation, const ProcessFacts& facts,
                                         bool outside) {
  // The entry is needed here for its harness, whose pattern decides whether the conversation id is
  // kept.
  const Live* l = state(hub).table.find(agent);
  if (!l) return std::nullopt;
  return revive(hub, agent, terminal, kept_conversation(l->harness, conversation), facts, outside);
}

std::optional<std::int64_t> agent_make(Hub& hub, const TerminalId& terminal, std::string_view harness,
                                       std::optional<std::string> conversation, const ProcessFacts& facts) {
  auto& st = state(hub);
  auto t = st.terminals->facts(hub, terminal);
  if (!t) return std::nullopt;
  auto kept = kept_conversation(harness, conversation);
  auto now = hub.now();
  // This comes before the store and project checks, which concern new rows. When the revive fails
  // the call returns none, and no new row is inserted in its place.
  if (auto resumed = st.table.resuming(terminal, now)) return revive(hub, *resumed, terminal, kept, facts);

  auto* store = hub.store();
  if (!store) {
    log::line("the agent row is not written: the store is closed");
    return std::nullopt;
  }
  if (!t->project) {
    log::linef("the agent row is not written: terminal {} has no project", terminal.text());
    return std::nullopt;
  }
  store::NewAgent row{std::string(harness), std::string(harness), t->project->value,
                      static_cast<std::int64_t>(wall_seconds(st)), terminal, t->folder};
  auto inserted = store::agent_insert(*store, row);
  if (!inserted) {
    log::linef("the agent row is not written: {}", inserted.error().text());
    return std::nullopt;
  }
  auto id = inserted->id;
  // The insert does not carry these three values, so each has its own write, and a failure costs
  // that column and not the agent.
  if (kept) logged(store::agent_set_conversation(*store, id, kept), id, "the conversation is not written");
  if (facts.cwd) logged(store::agent_set_cwd(*store, id, facts.cwd), id, "the working folder is not written");
  if (facts.pid) logged(store::agent_set_pid(*store, id, facts.pid), id, "the process is not written");

  // The inserted row was returned before the three writes above, so conversation, folder and pid
  // are set by hand here.
  Live l = Live::from_row(*inserted);
  l.state = AgentState::unknown;
  l.ended_at.reset();
  l.terminal = terminal;
  l.conversation = kept;
  l.cwd = facts.cwd;
  l.pid = facts.pid;
  // The note is taken after the insert succeeded: taken earlier, a failed insert would use up the
  // name and a later try could not find it.
  if (auto note = take_note(st.table, terminal, now)) {
    auto named = store::agent_set_name(*store, id, *note, true);
    logged(named, id, "the name is not written");
    l.name = *note;
    l.named = l.renamed = true;
  }
  // The entry must be in the table before agent_watch runs, which looks the agent up and returns
  // without a watch when it is not there.
  st.table.live[id] = std::move(l);
  if (facts.pid) agent_watch(hub, id, *facts.pid, facts.start);
  st.table.mark_changed(id);
  agents_show(hub, terminal, t->title);
  holds_bind_start(hub, terminal, id);
  return id;
}

void agent_named(Hub& hub, std::int64_t agent, std::string name) {
  auto& st = state(hub);
  Live* l = st.table.find(agent);
  if (!l || l->name == name) return;
  l->name = std::move(name);
  // A name equal to the harness counts as no name: with harness "abc", the name "abc" gives false
  // and "fix tests" gives true. The renamed mark is written back unchanged.
  l->named = l->name != l->harness;
  if (auto* store = hub.store()) {
    logged(store::agent_set_name(*store, agent, l->name, l->renamed), agent, "the name is not written");
  }
  st.table.mark_changed(agent);
}

void agent_watch(Hub& hub, std::int64_t agent, std::uint32_t pid, std::optional<std::uint64_t> start) {
  auto& st = state(hub);
  Live* l = st.table.find(agent);
  if (!l) return;
  // Each attempt takes a fresh number. If watch 7 is replaced by watch 8, an exit message of 7
  // still in the queue no longer matches and on_exited drops it.
  auto number = ++st.next_watch;
  auto tx = hub.tx();
  // With the start time read beside the pid, a pid that another process took over since is not
  // watched in place of the agent's.
  auto watch = process::watch_exit(pid, start, [tx, agent, number]() mutable {
    tx.send(msg::AgentExited{agent, number});
  });
  if (!watch) {
    log::linef("agent {}: the exit watch does not start: {}", agent, watch.error().message());
    // The watch held before goes as well, so after a failed start the agent has none.
    l->watch.reset();
    return;
  }
  l->watch = std::make_shared<process::ExitWatch>(std::move(*watch));
  l->watch_number = number;
}

void on_exited(Hub& hub, const msg::AgentExited& m) {
  Live* l = state(hub).table.find(m.agent);
  // A watch the agent replaced (a revive watches the new process) says nothing of it.
  if (!l || m.watch != l->watch_number) return;
  agent_end(hub, m.agent);
}

// Reads the store, not the live entry. A closed store, a failed read and a missing row all give
// none, so a caller cannot tell them apart.
std::optional<ProjectId> agent_project_of(Hub& hub, std::int64_t agent) {
  auto* store = hub.store();
  if (!store) return std::nullopt;
  store::TableTx tx(*store);
  auto row = store::agent(tx, agent);
  if (!row || !*row) return std::nullopt;
  return ProjectId{(*row)->project};
}

void agent_end(Hub& hub, std::int64_t agent) {
  auto& st = state(hub);
  Live* l = st.table.find(agent);
  // Process exit and loss of the terminal can both lead here for one agent; the second call stops
  // at this line and keeps the first end time.
  if (!l || l->state == AgentState::ended) return;
  publish_round_logged(hub, agent);
  // Publishing runs other hub code, so the pointer is looked up afresh before it is written
  // through.
  l = st.table.find(agent);
  auto ns = st.wall_ns();
  auto seconds = wall_seconds(st);
  l->ended_at = seconds;
  l->state = AgentState::ended;
  l->watch.reset();
  // The harness and conversation are the key of the hook context. The conversation id itself stays
  // on the entry.
  if (l->conversation) Contexts::forget(l->harness, *l->conversation);
  Live::forget_facts(*l);
  l->subagents.clear();
  // New pairs go to the back, so the front is the oldest. With 256 young pairs one is popped,
  // leaving 255, and the push brings the list back to 256. An agent without a terminal or pid
  // leaves no pair.
  if (l->terminal && l->pid) {
    auto now = hub.now();
    std::erase_if(st.table.ended, [&](const EndedPair& e) { return now - e.at >= kEndedPairAge; });
    while (st.table.ended.size() >= kEndedPairs) st.table.ended.pop_front();
    st.table.ended.push_back({*l->terminal, *l->pid, now});
  }
  if (auto* store = hub.store()) {
    logged(store::agent_end(*store, agent, static_cast<std::int64_t>(seconds)), agent, "the end is not written");
  }
  spec_flight_of_agent(hub, agent);
  // A clock before 1970 gives a negative count, which the cast would turn into a huge unsigned
  // time; it becomes 0 instead.
  st.windows.stop(agent, ns < 0 ? 0 : static_cast<std::uint64_t>(ns));
  // The messages that waited for the agent are shown again, and the task holds they carried
  // learn that the agent ended before it took them (the holds themselves stay: records and
  // other projects still name an ended holder).
  std::vector<std::int64_t> threads, held;
  // The ids are copied out first, so neither call below runs while the pending list is being
  // walked.
  for (const auto& d : st.pending[agent]) {
    threads.insert(threads.end(), d.threads.begin(), d.threads.end());
    held.insert(held.end(), d.holds.begin(), d.holds.end());
  }
  announce_deliveries(hub, l->project, threads);
  holds_delivered(hub, held, Delivered::ended);
  st.table.mark_changed(agent);
}

void agents_terminal_gone(Hub& hub, const TerminalId& terminal) {
  auto& st = state(hub);
  holds_end_waiting(hub, terminal);
  // The agents end while their terminal is still set, because agent_end remembers it together with
  // the pid. The loop below then clears it from these and from agents that ended earlier.
  for (auto id : st.table.of_terminal(terminal)) agent_end(hub, id);
  for (auto& [id, l] : st.table.live) {
    if (l.state != AgentState::ended || l.terminal != terminal) continue;
    l.terminal.reset();
    if (auto* store = hub.store()) {
      logged(store::agent_set_terminal(*store, id, std::nullopt), id, "the terminal column is not cleared");
    }
    st.table.mark_changed(id);
  }
  st.table.shown.erase(terminal);
}

void agents_resume_started(Hub& hub, AskKey key, const TerminalId& terminal, std::int64_t agent,
                           const std::string& command) {
  auto& st = state(hub);
  st.table.take_ask(key);
  st.table.asks.erase(terminal);
  auto now = hub.now();
  // A fork's note is its name, so that the agent it starts is called so. The agent forked stays
  // where it runs: the fork is a new agent of the new terminal.
  if (auto fork = st.fork_asks.find(key); fork != st.fork_asks.end()) {
    st.fork_names.insert(terminal, fork->second.name, now);
    // agent_make finds this note through take_note when the fork's first hook arrives before the
    // note is kNoteAge old.
    st.table.note_issued(fork->second.name, terminal, now);
    st.fork_asks.erase(fork);
    return;
  }
  Live* l = st.table.find(agent);
  if (!l) return;
  // The agent is not yet running as far as the table goes: its state stays as it was until the
  // first hook leads to revive.
  l->resume_started = now;
  l->terminal = terminal;
  (void)command;
  if (auto* store = hub.store()) {
    logged(store::agent_set_terminal(*store, agent, terminal), agent, "the terminal is not written");
    logged(store::agent_set_outside(*store, agent, false), agent, "the outside mark is not cleared");
  }
  l->outside = false;
  st.table.mark_changed(agent);
}

void agents_resume_failed(Hub& hub, AskKey key, std::int64_t agent) {
  auto& st = state(hub);
  // The key may belong to a resume or to a fork, so both lists are cleared of it; erasing a key
  // that is not there does nothing. The agent's terminal is set only on a successful start, so
  // there is none to take back.
  st.table.take_ask(key);
  st.fork_asks.erase(key);
  st.table.mark_changed(agent);
}

std::expected<std::vector<std::int64_t>, Failure> publish_round(Hub& hub, std::int64_t agent) {
  auto* store = hub.store();
  if (!store) return std::unexpected(Failure::of("error", "the store is closed"));
  auto& st = state(hub);
  std::vector<std::int64_t> published;
  std::int64_t project = 0;
  std::int64_t since = 0;
  {
    // The transaction ends before the change is published: publishing reads the store.
    store::TableTx tx(*store);
    auto held = store::held_of_agent(tx, agent);
    if (!held) return std::unexpected(Failure::of("store", held.error().text()));
    // Nothing held is a success with an empty list, and no change is sent.
    if (held->empty()) return published;
    // One project stands for the whole round: the held threads of an agent are taken to belong to
    // the project of the first.
    project = held->front().first.project;
    // The change is published from the cursor before the writes, so the windows get the threads.
    auto cursor = tx.cursor(project);
    since = cursor ? *cursor : 0;
    for (const auto& [row, meta] : *held) {
      auto done = store::publish_held(tx, row.id, static_cast<std::int64_t>(wall_seconds(st)));
      // Leaving here skips the commit, so one failing thread keeps the whole round held.
      if (!done) return std::unexpected(Failure::of("store", done.error().text()));
      published.push_back(row.id);
    }
    auto committed = tx.commit();
    if (!committed) return std::unexpected(Failure::of("store", committed.error().text()));
  }
  // Reached only after the commit, so a failed round keeps its count.
  set_held_count(hub, agent, 0);
  send_threads_changed(hub, ProjectId{project}, since);
  return published;
}

// For callers that go on whatever happens: agent_end ends the agent even when its round could not
// be published.
void publish_round_logged(Hub& hub, std::int64_t agent) {
  auto done = publish_round(hub, agent);
  if (!done) log::linef("agent {}: the round does not publish: {} {}", agent, done.error().kind, done.error().message);
}

void set_held_count(Hub& hub, std::int64_t agent, std::uint64_t count) {
  Live* l = state(hub).table.find(agent);
  if (!l) return;
  // Larger counts stop at the top of 32 bits. A plain cast would turn 4294967296 into 0 and show
  // an agent that holds nothing.
  auto value = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 4'294'967'295u));
  if (l->held_threads == value) return;
  l->held_threads = value;
  state(hub).table.mark_changed(agent);
}

}  // namespace brelk::daemon::agents
