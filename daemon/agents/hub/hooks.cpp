/*
 * Takes the hook messages of the harnesses, finds the agent each event belongs to and moves that
 * agent's live state. on_hook passes the events one by one to hook_one, which drops signals it has
 * already seen, then looks for the agent by its conversation, through attach::decide, or as a
 * conversation outside the terminals. Once the sender is accepted, apply carries out each signal
 * on the agent's entry in the live table and writes the lasting parts to the store. Calls such as
 * agent_named can change that table, so Live pointers are looked up again after them.
 */
#include "daemon/agents/hub/hooks.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "daemon/agents/hub/calls.hpp"
#include "daemon/agents/hub/hidden.hpp"
#include "daemon/agents/hub/life.hpp"
#include "daemon/agents/hub/resume.hpp"
#include "daemon/agents/text.hpp"
#include "daemon/core/intake.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/tools/hook_line.hpp"
#include "harness/harness.hpp"
#include "harness/registry.hpp"
#include "platform/log.hpp"
#include "store/tables_agents.hpp"
#include "store/tables_threads.hpp"

namespace brelk::daemon::agents {

namespace {

namespace hl = hookline;

// Store writes here are best effort: a failure is logged and the value already set in memory stays
// in use.
template <class R>
void logged(const R& result, std::int64_t agent, std::string_view what) {
  if (!result) log::linef("agent {}: {}: {}", agent, what, result.error().text());
}

// Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but may not
// be signalled, so it counts as alive.
bool alive(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

std::uint64_t wall_ns(State& st) {
  auto ns = st.wall_ns();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// The harness's own process among the ancestors: the nearest that runs one of its programs,
// else the child of the terminal's shell.
std::optional<std::uint32_t> harness_pid(const harness::Harness& adapter, const std::vector<std::uint32_t>& ancestors,
                                         std::optional<std::uint32_t> shell) {
  const auto& names = adapter.about().program_names;
  std::vector<std::string_view> views(names.begin(), names.end());
  // Index 0 is the process that sent the hook, so the search starts at its parent. With ancestors
  // 50, 40, 30, 20 and shell 20, processes 40 and 30 are tested; if neither runs the harness, the
  // second loop answers 30, the child of the shell.
  for (std::size_t i = 1; i < ancestors.size(); ++i) {
    // What lies above the shell started the terminal and is not part of what runs in it.
    if (shell && ancestors[i] == *shell) break;
    if (runs_harness(ancestors[i], views)) return ancestors[i];
  }
  if (shell) {
    // Starting at 1 keeps i - 1 in range; a shell that is itself the sender has no child here and
    // gives no answer.
    for (std::size_t i = 1; i < ancestors.size(); ++i) {
      if (ancestors[i] == *shell) return ancestors[i - 1];
    }
  }
  return std::nullopt;
}

// The start time read with `pid` among the ancestors; none when it was not read.
std::optional<std::uint64_t> start_of(const HookFrameContext& frame, std::optional<std::uint32_t> pid) {
  if (!pid) return std::nullopt;
  // Both lists go by the same index, and the starts may be fewer than the ancestors.
  for (std::size_t i = 0; i < frame.ancestors.size() && i < frame.starts.size(); ++i) {
    // A start of 0 stands for a time that was not read.
    if (frame.ancestors[i] == *pid) return frame.starts[i] ? std::optional(frame.starts[i]) : std::nullopt;
  }
  return std::nullopt;
}

// The active project folder nearest above `path` (the path itself first).
std::optional<std::pair<ProjectId, FolderId>> folder_holding(Hub& hub, const std::string& path) {
  auto& folders = hub.domains().folders;
  if (!folders || path.empty() || path.front() != '/') return std::nullopt;
  std::filesystem::path at(path);
  while (true) {
    // For /a/b/c the folders asked are /a/b/c, /a/b, /a and /. A folder whose project is not
    // active is passed over, so it does not hide an active project further up.
    for (const auto& [project, folder] : folders->table.folders_of(at.string())) {
      if (folders->table.is_active(project)) return std::pair{project, folder};
    }
    // The parent of the root is the root itself; without this test the loop would not end.
    if (!at.has_parent_path() || at.parent_path() == at) return std::nullopt;
    at = at.parent_path();
  }
}

// An agent row for a conversation that runs outside the daemon's terminals.
std::optional<std::int64_t> outside_agent(Hub& hub, const harness::Harness& adapter, const std::string& conversation,
                                          const std::string& cwd, std::optional<std::uint32_t> pid,
                                          std::optional<std::uint64_t> start) {
  auto& st = state(hub);
  const std::string name = adapter.about().key;
  ProcessFacts facts{pid, cwd.empty() ? std::nullopt : std::optional<std::string>(cwd), start};
  // Without the harness's process the conversation would be bound to nothing, and any process
  // could speak for it later.
  auto unbound = [] {
    log::line("the agent row of a conversation outside Brelk is not written: no process of its harness sent it");
    return std::nullopt;
  };
  // An ended row of the same conversation is taken up again before a new one is thought of, so the
  // conversation keeps its agent number. This road does not ask which project holds the folder.
  if (auto ended = ended_of_conversation(hub, name, conversation)) {
    if (!pid) return unbound();
    return agent_revive(hub, *ended, std::nullopt, conversation, facts, true);
  }
  auto* store = hub.store();
  if (!store) {
    log::line("the agent row of a conversation outside Brelk is not written: the store is closed");
    return std::nullopt;
  }
  auto holding = folder_holding(hub, cwd);
  if (!holding) {
    log::line("the agent row of a conversation outside Brelk is not written: no project holds its folder");
    return std::nullopt;
  }
  if (!pid) return unbound();
  store::NewAgent row{name, name, holding->first.value, static_cast<std::int64_t>(wall_seconds(st)), std::nullopt,
                      holding->second};
  auto inserted = store::agent_insert(*store, row);
  if (!inserted) {
    log::linef("the agent row of a conversation outside Brelk is not written: {}", inserted.error().text());
    return std::nullopt;
  }
  auto id = inserted->id;
  logged(store::agent_set_conversation(*store, id, conversation), id, "the conversation is not written");
  logged(store::agent_set_outside(*store, id, true), id, "the outside mark is not written");
  // The row was returned before the conversation, outside mark and folder were written, so these
  // are set again on the live entry by hand.
  Live l = Live::from_row(*inserted);
  // The agent is running, but no signal of it has been applied yet; the state stays unknown until
  // apply moves it.
  l.state = AgentState::unknown;
  l.ended_at.reset();
  l.conversation = conversation;
  l.outside = true;
  l.folder = holding->second;
  if (!cwd.empty()) {
    l.cwd = cwd;
    logged(store::agent_set_cwd(*store, id, l.cwd), id, "the working folder is not written");
  }
  st.table.live[id] = std::move(l);
  st.table.mark_changed(id);
  return id;
}

AgentActivity tool_activity(const signal::ToolStart& t) {
  if (t.shell && t.command) {
    // A shell command that gives no usable line falls through to the tool's name, and a tool
    // without a usable name to Other.
    if (auto line = hl::line::command_line(t.command->reveal())) return {activity::Shell{Private(*line)}};
  }
  if (t.tool) {
    if (auto name = hl::line::tool_name(*t.tool)) return {activity::Tool{*name}};
  }
  return {activity::Other{}};
}

void recount_held(Hub& hub, std::int64_t agent) {
  auto* store = hub.store();
  if (!store) return;
  store::TableTx tx(*store);
  auto held = store::held_of_agent(tx, agent);
  if (!held) {
    log::linef("agent {}: the held threads are not counted: {}", agent, held.error().text());
    // On a failed read the agent keeps its earlier count instead of dropping to zero.
    return;
  }
  std::uint64_t count = 0;
  // Held threads marked held_fixed are left out: three held threads, one of them fixed, count as
  // 2.
  for (const auto& [row, meta] : *held) count += meta.held_fixed ? 0 : 1;
  set_held_count(hub, agent, count);
}

void publish(Hub& hub, std::int64_t agent) {
  publish_round_logged(hub, agent);
  recount_held(hub, agent);
}

// The effect of one signal on its agent. False when the agent ended.
bool apply(Hub& hub, std::int64_t id, const Signal& signal, const harness::Event& event, std::uint64_t at) {
  auto& st = state(hub);
  Live* l = st.table.find(id);
  if (!l) return false;
  auto* store = hub.store();
  const AgentState before = l->state;
  // Hooks can arrive out of order; the larger time is kept so that a late one does not move the
  // activity back.
  l->active_ns = std::max(l->active_ns, at);
  bool end = false, stop = false;
  std::optional<std::string> answer;

  std::visit(
      [&](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, signal::Start>) {
          // A session id is taken only when it differs from the known one and fits this harness,
          // so an unfit id does not replace a good conversation.
          if (signal.session_id && l->conversation != signal.session_id &&
              registry::fits(l->harness, *signal.session_id)) {
            l->conversation = signal.session_id;
            if (store) logged(store::agent_set_conversation(*store, id, l->conversation), id, "the conversation is not written");
          }
          if (b.model) {
            if (auto m = harness::registry::short_model(l->harness, *b.model)) l->model = *m;
          }
        } else if constexpr (std::is_same_v<T, signal::Model>) {
          if (b.model) {
            if (auto m = harness::registry::short_model(l->harness, *b.model)) l->model = *m;
          }
        } else if constexpr (std::is_same_v<T, signal::Cwd>) {
          if (signal.cwd && l->cwd != signal.cwd) {
            l->cwd = signal.cwd;
            if (store) logged(store::agent_set_cwd(*store, id, l->cwd), id, "the working folder is not written");
          }
        } else if constexpr (std::is_same_v<T, signal::Prompt>) {
          if (b.line) {
            const auto& text = b.line->reveal();
            // A text that carries a prompt mark, or that the table knows as injected into this
            // agent, was not typed as a prompt: it changes neither the last prompt nor the name,
            // and goes to no recap.
            if (!hl::mark::prompt_mark(text) && !st.table.was_injected(id, text, hub.now())) {
              auto line = first_line(text);
              l->last_prompt = line.empty() ? std::nullopt : std::optional<std::string>(line);
              // The first real prompt names the agent. `named` keeps later prompts from doing it
              // again, and a name set by renaming wins over both.
              if (!l->renamed && !l->named && !line.empty()) {
                l->name = line;
                l->named = true;
                if (store) logged(store::agent_set_name(*store, id, line, false), id, "the name is not written");
              }
              recap_send(hub, id, text, true);
            }
          }
        } else if constexpr (std::is_same_v<T, signal::ToolStart>) {
          l->working = tool_activity(b);
        } else if constexpr (std::is_same_v<T, signal::ToolEnd>) {
          // The end of a tool leaves the activity at Other, not empty: the agent may still be
          // working between tools.
          l->working = AgentActivity{activity::Other{}};
        } else if constexpr (std::is_same_v<T, signal::Ask>) {
          if (b.kind == AskKind::Permission) {
            activity::Permission p;
            if (b.command) {
              if (auto line = hl::line::command_line(b.command->reveal())) p.command = Private(*line);
            }
            l->waiting = AgentActivity{p};
          } else {
            l->waiting = AgentActivity{activity::Question{}};
          }
        } else if constexpr (std::is_same_v<T, signal::SubagentStart>) {
          // The ids form a set, so a start reported twice still counts one subagent, and a stop
          // for an unknown id does nothing.
          if (signal.agent_id) l->subagents.insert(*signal.agent_id);
        } else if constexpr (std::is_same_v<T, signal::SubagentStop>) {
          if (signal.agent_id) l->subagents.erase(*signal.agent_id);
        } else if constexpr (std::is_same_v<T, signal::Stop>) {
          // Only noted here. The messages and the recap wait until the state has moved, after the
          // visit.
          stop = true;
          if (b.answer) answer = b.answer->reveal();
        } else if constexpr (std::is_same_v<T, signal::End>) {
          // The reasons "clear" and "resume" close a conversation while the agent goes on, so the
          // round is published and the agent is not ended.
          end = b.reason != "clear" && b.reason != "resume";
          if (!end) publish(hub, id);
        } else if constexpr (std::is_same_v<T, signal::Title>) {
          auto name = title_name(b.title.reveal());
          if (!name.empty() && name != l->name && !l->renamed) agent_named(hub, id, name);
          // agent_named may have changed the table, so the entry is looked up again before its
          // terminal is read.
          l = st.table.find(id);
          if (l && l->terminal) agents_show(hub, *l->terminal, b.title.reveal());
        }
      },
      signal.body);
  l = st.table.find(id);
  if (!l) return false;

  AgentState next = hl::state::next_state(l->state, event);
  if (stop) {
    Live::end_of_work(*l, at);
    Live::subagents_reset(*l, at);
  }
  // An end is carried out by agent_end, which moves the state itself: moved here first, the agent
  // looked ended already and agent_end skipped its time, its stored row and its clean-up.
  if (!(end && next == AgentState::ended)) l->state = next;
  if (next != before) {
    // Going from rest to work or waiting starts a new stretch, so the marks left by the last one
    // are cleared.
    if ((before == AgentState::idle || before == AgentState::done) &&
        (next == AgentState::working || next == AgentState::waits)) {
      l->rested = false;
      l->unseen = false;
    }
    if (next == AgentState::working && store) {
      logged(store::agent_set_worked(*store, id, static_cast<std::int64_t>(wall_seconds(st))), id,
             "the work time is not written");
    }
  }
  // The finished round is published before pending messages are delivered, since a delivery can
  // start the next one. A stop without an answer still sends its recap, with empty text.
  if (stop) {
    publish(hub, id);
    deliver_pending_messages(hub, id);
    recap_send(hub, id, answer ? std::string_view(*answer) : std::string_view(), false);
  }
  if (end) {
    // Published while the agent still has its live entry; agent_end comes last, and false tells
    // hook_one to apply no further signal to it.
    publish(hub, id);
    agent_end(hub, id);
    return false;
  }
  return true;
}

}  // namespace

namespace {
// Counts for the whole process, beside the count kept in the hub's state; on_hook raises both
// together.
std::uint64_t g_future_dropped = 0;
}

std::uint64_t future_dropped() { return g_future_dropped; }

std::vector<attach::Fact> terminal_facts(Hub& hub, std::string_view harness) {
  auto& st = state(hub);
  std::vector<attach::Fact> out;
  for (auto& t : st.terminals->all(hub)) {
    attach::Fact f;
    f.id = t.terminal.text();
    f.title = t.title;
    f.flag = t.running;
    f.shell_pid = t.shell_pid;
    f.harness = t.harness;
    f.cwd = t.cwd;
    f.agents = st.table.of_terminal(t.terminal);
    for (auto a : f.agents) {
      const Live* l = st.table.find(a);
      // One agent of this harness that has not ended is enough to say that the terminal shows it.
      if (l && l->harness == harness && l->state != AgentState::ended) f.shows_harness = true;
    }
    out.push_back(std::move(f));
  }
  return out;
}

std::optional<std::int64_t> ended_of_conversation(Hub& hub, std::string_view harness, std::string_view conversation) {
  std::optional<std::int64_t> best;
  for (const auto& [id, l] : state(hub).table.live) {
    // Deleted agents are passed over, so a conversation that comes back does not bring a deleted
    // row with it.
    if (l.state == AgentState::ended && !l.deleted && l.harness == harness && l.conversation &&
        *l.conversation == conversation) {
      best = id;  // ids grow: the last is the newest
    }
  }
  return best;
}

void agent_attach_conversation(Hub& hub, std::int64_t agent, const std::string& conversation, bool forget) {
  auto& st = state(hub);
  Live* l = st.table.find(agent);
  if (!l || l->conversation == conversation) return;
  // The old id is needed for this, so it has to come before the new conversation is set.
  if (forget && l->conversation) Contexts::forget(l->harness, *l->conversation);
  l->conversation = conversation;
  if (auto* store = hub.store()) {
    logged(store::agent_set_conversation(*store, agent, l->conversation), agent, "the conversation is not written");
  }
  st.table.mark_changed(agent);
}

// Answers true and the agent's number when the event was applied, and false with -1 when it was a
// repeat, declined, refused or matched no agent.
std::pair<bool, std::int64_t> hook_one(Hub& hub, const harness::Harness& adapter, std::uint64_t at,
                                       const harness::Event& event, const HookFrameContext& frame) {
  auto& st = state(hub);
  const std::string name = adapter.about().key;
  auto pairs = intake::signals_of(event);
  std::vector<intake::Pair> fresh;
  for (auto& p : pairs) {
    // The key joins harness, signal and time, so the same hook delivered twice is applied once,
    // while an equal signal at another time passes.
    if (st.table.first_time(intake::key({name, p.signal, at}))) fresh.push_back(std::move(p));
  }
  // An event of no signal of its own (an answered question) still moves the state.
  if (pairs.empty()) fresh.push_back({Signal{event.conversation, std::nullopt, event.agent, signal::Idle{}}, event});
  // Empty only when every signal was a repeat: an event with no signal has just been given its
  // Idle entry, which skips the repeat test.
  if (fresh.empty()) return {false, -1};
  // The Idle entry is made up to move the state, so it is kept from boundary_event and
  // pulls_event.
  const bool state_only = pairs.empty();
  const std::string& conversation = event.conversation;

  std::optional<std::int64_t> agent;
  if (!conversation.empty()) agent = st.table.of_conversation(name, conversation);
  // An agent that has its conversation already takes a hook for it only from its own processes:
  // the conversation id is on the harness's command line, for any process to read.
  bool claimed = agent.has_value();
  if (!agent) {
    auto facts = terminal_facts(hub, name);
    std::optional<TerminalId> own;
    if (frame.terminal) {
      if (auto parsed = TerminalId::from_str(*frame.terminal)) own = *parsed;
    }
    if (own) {
      for (auto a : st.table.of_terminal(*own)) {
        Live* l = st.table.find(a);
        // The terminal may still list an agent whose process died without an End signal. It is
        // ended first, so that it does not pass for the one that is sending now.
        if (l && l->harness == name && l->state != AgentState::ended && l->pid && !alive(*l->pid)) agent_end(hub, a);
      }
      // Read again, because ending an agent can change shows_harness for its terminal.
      facts = terminal_facts(hub, name);
    }
    if (st.declined.has(name, conversation)) return {false, -1};

    attach::Context c;
    c.harness = name;
    c.conversation = conversation;
    for (const auto& [id, l] : st.table.live) {
      // A conversation being resumed is paired with the terminal it was started in, so its first
      // hook can be led there.
      if (l.resume_started && l.conversation && l.terminal) c.pairs.emplace_back(*l.conversation, l.terminal->text());
    }
    if (own) c.own = own->text();
    // The terminals follow the order of the ancestors, so the one whose shell is nearest to the
    // sender comes first.
    for (auto pid : frame.ancestors) {
      for (const auto& f : facts) {
        if (f.shell_pid && *f.shell_pid == pid) c.terminals.push_back(f.id);
      }
    }
    c.must_not = event.agent.has_value();
    if (!event.cwd.empty()) c.folder = event.cwd;
    std::map<std::string, std::string> owned;
    for (const auto& [id, l] : st.table.live) {
      if (l.state != AgentState::ended && l.harness == name && l.conversation) owned[*l.conversation] = std::to_string(id);
    }
    auto decision = attach::decide(owned, facts, c);
    if (auto* o = std::get_if<attach::Owned>(&decision)) {
      // The owners were written as agent numbers in `owned` above, so the text always turns back
      // into a number.
      agent = std::stoll(o->owner);
      claimed = true;
    } else if (auto* a = std::get_if<attach::Attach>(&decision)) {
      auto terminal = TerminalId::from_str(a->terminal);
      if (!terminal) return {false, -1};
      std::optional<std::uint32_t> shell;
      for (const auto& f : facts) {
        if (f.id == a->terminal) shell = f.shell_pid;
      }
      const auto harness = harness_pid(adapter, frame.ancestors, shell);
      ProcessFacts pf{harness, event.cwd.empty() ? std::nullopt : std::optional<std::string>(event.cwd),
                      start_of(frame, harness)};
      for (auto id : st.table.of_terminal(*terminal)) {
        const Live* l = st.table.find(id);
        // An agent started in this terminal before its conversation was known is waiting for this
        // event. It takes the conversation, so no second row is made for the same run.
        if (l && l->harness == name && !l->conversation && l->state != AgentState::ended) {
          agent = id;
          break;
        }
      }
      if (agent) {
        if (!conversation.empty()) agent_attach_conversation(hub, *agent, conversation, false);
      } else if (auto ended = conversation.empty() ? std::nullopt : ended_of_conversation(hub, name, conversation)) {
        // Next choice: the newest ended agent of this conversation comes back in this terminal.
        // Only without one is a new agent made.
        agent = agent_revive(hub, *ended, *terminal, conversation, pf, false);
      } else {
        agent = agent_make(hub, *terminal, name, conversation.empty() ? std::nullopt : std::optional(conversation), pf);
      }
    } else {
      // A subagent's event says nothing of where its conversation runs: nothing is remembered.
      if (c.must_not) return {false, -1};
      // An event without a conversation names nothing to decline for good.
      if (!conversation.empty()) st.declined.remember(name, conversation);
      // Outside means that no ancestor is the shell of a known terminal and that the terminal the
      // sender named, if any, is not known either.
      const bool outside = c.terminals.empty() && !(own && st.terminals->facts(hub, *own));
      if (outside && !conversation.empty() && registry::fits(name, conversation)) {
        const auto harness = harness_pid(adapter, frame.ancestors, std::nullopt);
        agent = outside_agent(hub, adapter, conversation, event.cwd, harness, start_of(frame, harness));
      }
    }
  }

  if (!agent) {
    for (const auto& p : fresh) {
      if (state_only) break;
      // Signals that belong to no agent still reach these two, with no agent number.
      boundary_event(hub, std::nullopt, p.signal);
      pulls_event(hub, std::nullopt, p.signal);
    }
    return {false, -1};
  }
  const std::int64_t id = *agent;
  // The test is for agents that already owned the conversation. One attached, revived or made
  // during this call was chosen from the sender's own facts, and its next hook is tested here.
  if (claimed && !from_agent_tree(hub, id, frame.ancestors)) {
    log::linef("agent {}: a hook for its conversation from process {}, outside its harness and terminal, is refused",
               id, frame.ancestors.empty() ? 0u : frame.ancestors.front());
    return {false, -1};
  }
  Live* l = st.table.find(id);
  if (!l) return {false, -1};
  // The values are taken in only after the refusal above, so a refused sender cannot change what
  // is known of the conversation.
  if (!conversation.empty()) Contexts::absorb(name, conversation, frame.values);
  {
    std::optional<std::uint32_t> shell;
    if (l->terminal) {
      for (const auto& t : st.terminals->all(hub)) {
        if (t.terminal == *l->terminal) shell = t.shell_pid;
      }
    }
    auto pid = harness_pid(adapter, frame.ancestors, shell);
    // A harness restarted in the same terminal has a new process, and a restored agent may have a
    // process but no watch; both need a new watch. When no process is found, the earlier one
    // stays.
    if (pid && (l->pid != pid || !l->watch)) {
      l->pid = pid;
      if (auto* store = hub.store()) logged(store::agent_set_pid(*store, id, pid), id, "the process is not written");
      agent_watch(hub, id, *pid, start_of(frame, pid));
    }
  }

  l = st.table.find(id);
  // The view and activity are kept from before all signals, so an event that carries several marks
  // the agent changed at most once, and not at all when nothing visible moved.
  const View view_before = Live::view(*l);
  const auto activity_before = Live::activity(*l);
  bool going = true;
  for (const auto& p : fresh) {
    // After the agent has ended, the remaining signals are not applied to it, but they still go to
    // boundary_event and pulls_event.
    if (going) going = apply(hub, id, p.signal, p.event, at);
    if (state_only) continue;
    boundary_event(hub, id, p.signal);
    pulls_event(hub, id, p.signal);
  }
  if (Live* after = st.table.find(id)) {
    if (!(Live::view(*after) == view_before) || Live::activity(*after) != activity_before) st.table.mark_changed(id);
  }
  return {true, id};
}

void on_hook(Hub& hub, msg::Hook& m) {
  taken();
  auto& st = state(hub);
  // apply keeps the largest time it has seen, so one time far ahead would hold the agent's
  // activity there. A time exactly at the bound still passes.
  if (m.at > wall_ns(st) + kFutureBoundNs) {
    ++st.future_dropped;
    ++g_future_dropped;
    log::linef("a hook event with a time in the future is dropped ({} dropped so far)", st.future_dropped);
  } else if (m.harness) {
    HookFrameContext frame{m.terminal, m.ancestors, m.values, m.starts};
    // The events go in the order they came, each seeing the state the one before it left.
    for (const auto& e : m.events) hook_one(hub, *m.harness, m.at, e, frame);
  }
  // The sender is answered on each road, also when the message was dropped or named no harness,
  // and only after its events were applied.
  if (m.reply) m.reply->send(std::nullopt);
}

}  // namespace brelk::daemon::agents
