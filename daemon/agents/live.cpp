/*
 * Holds the hub's agents and answers questions about them by terminal, conversation and age.
 * mark_changed queues an agent, due hands out those whose last payload is old enough, and wait
 * says how long the caller may sleep before due or resumes_expired has work. The current time
 * comes in as a parameter, so one value can serve a whole round of calls. Ended agents can stay in
 * the live map, which is why lookups by terminal or conversation test the state.
 */
#include "daemon/agents/live.hpp"

#include <algorithm>

namespace brelk::daemon::agents {

Live Live::from_row(const store::AgentRow& row) {
  Live l;
  l.id = row.id;
  l.project = ProjectId{row.project};
  l.harness = row.harness;
  l.name = row.name;
  // Says only that the two strings differ; whether the user chose the name is kept apart, in
  // renamed.
  l.named = row.name != row.harness;
  l.renamed = row.renamed;
  l.conversation = row.conversation;
  l.terminal = row.terminal;
  l.folder = row.folder;
  l.cwd = row.cwd;
  l.outside = row.outside;
  // Negative times become 0, because the cast alone would turn -1 into 18446744073709551615.
  l.started_at = row.started_at < 0 ? 0 : static_cast<std::uint64_t>(row.started_at);
  if (row.ended_at) l.ended_at = *row.ended_at < 0 ? 0 : static_cast<std::uint64_t>(*row.ended_at);
  l.state = AgentState::ended;
  return l;
}

// Only a resting agent counts: idle with a shell still in its tasks gives true, working with the
// same shell gives false.
bool Live::in_background(const Live& l) {
  if (l.state != AgentState::idle && l.state != AgentState::done) return false;
  const auto& t = l.tasks;
  return t.shells || t.monitors || t.teammates || t.cloud || t.mcp || t.other;
}

View Live::view(const Live& l) {
  View v;
  v.name = l.name;
  v.last_prompt = l.last_prompt;
  v.model = l.model;
  // The larger count wins: two known ids with a floor of 3 show 3, with a floor of 1 they show 2.
  v.subagents = std::max<std::uint32_t>(static_cast<std::uint32_t>(l.subagents.size()), l.subagent_floor);
  v.held_threads = l.held_threads;
  v.tasks = l.tasks;
  v.unseen = l.unseen;
  v.rested = l.rested;
  v.in_background = in_background(l);
  v.state = l.state;
  return v;
}

// The state picks the field, since the other one may still hold an old value: end_of_work, for
// one, leaves waiting as it was.
std::optional<AgentActivity> Live::activity(const Live& l) {
  if (l.state == AgentState::working) return l.working;
  if (l.state == AgentState::waits) return l.waiting;
  return std::nullopt;
}

// Tasks are left alone, so an agent whose turn just ended can be in the background at once.
void Live::end_of_work(Live& l, std::uint64_t now_ns) {
  l.state = AgentState::done;
  l.unseen = true;
  l.working.reset();
  l.subagents.clear();
  l.turn_ended_at = now_ns;
  // Activity never moves back: with 500 stored and now_ns 400 it stays 500, while turn_ended_at
  // becomes 400.
  l.active_ns = std::max(l.active_ns, now_ns);
}

void Live::subagents_reset(Live& l, std::uint64_t now_ns) {
  l.subagents.clear();
  l.turn_ended_at = now_ns;
}

// State, subagent ids and last prompt stay; a caller that wants those gone must clear them too.
void Live::forget_facts(Live& l) {
  l.working.reset();
  l.waiting.reset();
  l.model.reset();
  l.subagent_floor = 0;
  l.tasks = AgentTasks{};
  l.turn_ended_at = 0;
}

// ---- Agents

Live* Agents::find(std::int64_t id) {
  // The pointer goes into a map node: adding or removing other agents leaves it valid, erasing
  // this one does not.
  auto it = live.find(id);
  return it == live.end() ? nullptr : &it->second;
}

void Agents::mark_changed(std::int64_t id) {
  if (!live.contains(id)) return;
  changed.insert(id);
  // due takes ids out of changed but not out of unsent.
  unsent.insert(id);
}

std::vector<std::int64_t> Agents::of_terminal(const TerminalId& terminal) const {
  std::vector<const Live*> found;
  for (const auto& [id, l] : live) {
    if (l.state != AgentState::ended && l.terminal == terminal) found.push_back(&l);
  }
  // Ids are unique, so the order is total. Agents 3 and 7 active at 900 and agent 5 at 950 come
  // out as 5, 7, 3.
  std::sort(found.begin(), found.end(), [](const Live* a, const Live* b) {
    if (a->active_ns != b->active_ns) return a->active_ns > b->active_ns;
    return a->id > b->id;
  });
  std::vector<std::int64_t> out;
  out.reserve(found.size());
  for (const auto* l : found) out.push_back(l->id);
  return out;
}

// The id is returned even when the flag is false (the agent ended, left the terminal or is gone),
// so test the flag before using it; 0 stands for no entry.
std::pair<bool, std::int64_t> Agents::shown_of(const TerminalId& terminal) const {
  auto it = shown.find(terminal);
  if (it == shown.end()) return {false, 0};
  auto l = live.find(it->second);
  bool ok = l != live.end() && l->second.state != AgentState::ended && l->second.terminal == terminal;
  return {ok, it->second};
}

bool Agents::current_of(const TerminalId& terminal) const {
  return shown_of(terminal).first || !of_terminal(terminal).empty();
}

// The map runs in id order, so the lowest id wins when several live agents match.
std::optional<std::int64_t> Agents::of_conversation(std::string_view harness,
                                                    std::string_view conversation) const {
  for (const auto& [id, l] : live) {
    if (l.state != AgentState::ended && l.harness == harness && l.conversation &&
        *l.conversation == conversation) {
      return id;
    }
  }
  return std::nullopt;
}

// Looks in two places, because an ended agent may still be in the live map or be remembered only
// as a terminal and pid pair. The age of a pair is not tested.
bool Agents::ended_with(const TerminalId& terminal, bool exited, std::uint32_t pid) const {
  if (!exited) return false;
  for (const auto& [id, l] : live) {
    if (l.state == AgentState::ended && l.terminal == terminal && l.pid == pid) return true;
  }
  return std::any_of(ended.begin(), ended.end(),
                     [&](const EndedPair& e) { return e.terminal == terminal && e.pid == pid; });
}

// The bound mirrors resumes_expired: at exactly 60 s a resume stops counting here and expires
// there.
std::optional<std::int64_t> Agents::resuming(const TerminalId& terminal, Clock::time_point now) const {
  for (const auto& [id, l] : live) {
    if (l.state == AgentState::ended && l.terminal == terminal && l.resume_started &&
        now - *l.resume_started < kResumeAge) {
      return id;
    }
  }
  return std::nullopt;
}

bool Agents::first_time(std::uint64_t key) {
  // A repeated key keeps its old place in the queue, so keys leave in the order they were first
  // met. The 2,049th distinct key pushes out the first, which would then count as new again.
  if (!seen.insert(key).second) return false;
  seen_order.push_back(key);
  if (seen_order.size() > kSeenKeys) {
    // Set and queue must hold the same keys, and the key has to be read from the front before it
    // is popped.
    seen.erase(seen_order.front());
    seen_order.pop_front();
  }
  return true;
}

void Agents::record_injected_prompt(std::int64_t agent, std::string text, Clock::time_point now) {
  std::erase_if(injected, [&](const Injected& e) { return now - e.at >= kInjectedAge; });
  injected.push_back({agent, std::move(text), now});
}

// A match is used up: a text recorded once is recognised once, and recorded twice, twice.
bool Agents::was_injected(std::int64_t agent, std::string_view text, Clock::time_point now) {
  std::erase_if(injected, [&](const Injected& e) { return now - e.at >= kInjectedAge; });
  auto it = std::find_if(injected.begin(), injected.end(),
                         [&](const Injected& e) { return e.agent == agent && e.text == text; });
  if (it == injected.end()) return false;
  injected.erase(it);
  return true;
}

void Agents::note_issued(std::string text, const TerminalId& terminal, Clock::time_point now) {
  std::erase_if(notes, [&](const Note& n) { return now - n.at >= kNoteAge; });
  notes.push_back({std::move(text), terminal, now});
}

void Agents::ask(const TerminalId& terminal, std::int64_t agent, std::string text,
                 Clock::time_point now) {
  std::erase_if(asks, [&](const auto& e) { return now - e.second.at >= kAskAge; });
  // A terminal holds one ask. A newer one replaces it and starts the 15 s afresh.
  asks[terminal] = Ask{std::move(text), agent, now};
}

void Agents::ask(const AskKey& key, std::int64_t agent, std::string text, Clock::time_point now) {
  std::erase_if(asks_by_request, [&](const auto& e) { return now - e.second.at >= kAskAge; });
  asks_by_request[key] = Ask{std::move(text), agent, now};
}

std::optional<Ask> Agents::take_ask(const AskKey& key) {
  auto it = asks_by_request.find(key);
  if (it == asks_by_request.end()) return std::nullopt;
  auto a = std::move(it->second);
  asks_by_request.erase(it);
  return a;
}

bool Agents::asked(std::int64_t agent, Clock::time_point now) const {
  // Testing the age here keeps the answer right even when no sweep has removed the old entries
  // yet.
  auto names = [&](const auto& e) { return e.second.agent == agent && now - e.second.at < kAskAge; };
  return std::any_of(asks.begin(), asks.end(), names) ||
         std::any_of(asks_by_request.begin(), asks_by_request.end(), names);
}

// An id can appear more than once: an agent with an expired ask and an expired resume is listed
// for each.
std::vector<std::int64_t> Agents::resumes_expired(Clock::time_point now) {
  std::vector<std::int64_t> out;
  for (auto it = asks.begin(); it != asks.end();) {
    if (now - it->second.at >= kAskAge) {
      out.push_back(it->second.agent);
      it = asks.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = asks_by_request.begin(); it != asks_by_request.end();) {
    if (now - it->second.at >= kAskAge) {
      out.push_back(it->second.agent);
      it = asks_by_request.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [id, l] : live) {
    if (l.resume_started && now - *l.resume_started >= kResumeAge) {
      // Clearing the start reports the resume once and stops wait from counting it as overdue.
      l.resume_started.reset();
      out.push_back(id);
    }
  }
  return out;
}

// An agent without a sent time is due at once. One sent at 0 ms and marked again at 30 ms stays
// queued until a call at 100 ms or later.
std::vector<std::int64_t> Agents::due(Clock::time_point now) {
  std::vector<std::int64_t> out;
  for (auto it = changed.begin(); it != changed.end();) {
    auto sent = sent_at.find(*it);
    if (sent == sent_at.end() || now - sent->second >= kPayloadGap) {
      out.push_back(*it);
      // The time is set on hand-out, so the caller is expected to send a payload for each id
      // returned.
      sent_at[*it] = now;
      it = changed.erase(it);
    } else {
      ++it;
    }
  }
  // Times older than the gap throttle nothing: they go, so the map stays as small as the set.
  std::erase_if(sent_at, [&](const auto& e) { return now - e.second >= kPayloadGap; });
  return out;
}

// No value means no timer is pending; zero means something is already due. With a payload sent 40
// ms ago and an ask 12 s old, the candidates are 60 ms and 3 s, and 60 ms is returned. Injected
// prompts and notes set no timer, as they are dropped when their lists are next used.
std::optional<Clock::duration> Agents::wait(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  auto take = [&](Clock::time_point at) {
    if (!next || at < *next) next = at;
  };
  for (auto id : changed) {
    auto sent = sent_at.find(id);
    take(sent == sent_at.end() ? now : sent->second + kPayloadGap);
  }
  for (const auto& [id, l] : live) {
    if (l.resume_started) take(*l.resume_started + kResumeAge);
  }
  for (const auto& [t, a] : asks) take(a.at + kAskAge);
  for (const auto& [k, a] : asks_by_request) take(a.at + kAskAge);
  if (!next) return std::nullopt;
  return *next <= now ? Clock::duration::zero() : *next - now;
}

}  // namespace brelk::daemon::agents
