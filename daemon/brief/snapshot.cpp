/*
 * Stores a snapshot as JSON text, reads it back, caps its lists and works out what differs between
 * two of them. The comparison indexes one side by key and walks the other: threads and pull
 * requests are walked in the new snapshot, agents in the old one, which decides whether things
 * that appear or things that vanish are reported. Specs are compared as sets of finished ids.
 * Heads take no part in it.
 */
#include "daemon/brief/snapshot.hpp"

#include <algorithm>
#include <map>

#include "platform/utf8.hpp"

namespace brelk::brief {

bool OneCharacter::read(const json::Value& in, std::string& out, record::Reader& r) const {
  if (!in.is_string()) return r.invalid_type(in, "a character");
  const auto& s = in.get_ref<const std::string&>();
  // The first character must span the whole string: a two-byte "é" passes, "ab" does not. Testing
  // for empty first keeps the decoder from being called with nothing to read.
  if (s.empty() || utf8::decode(s, 0).length != s.size()) return r.invalid_value(in, "a character");
  out = s;
  return true;
}

namespace {

template <class X>
bool keep_first(std::vector<X>& list, std::size_t limit) {
  if (list.size() <= limit) return false;
  // Keeps the front of the list and drops the tail; a list exactly at its limit is left alone and
  // not reported as cut.
  list.resize(limit);
  return true;
}

// The last element of each key, as the comparisons take it when a key is repeated.
template <class X, class Key>
std::map<std::string, const X*> last_of(const std::vector<X>& list, Key key) {
  std::map<std::string, const X*> out;
  // Assignment overwrites, so a later element replaces an earlier one with the same key. The map
  // points into `list`, which must outlive it.
  for (const X& x : list) out[key(x)] = &x;
  return out;
}

template <class X, class Key>
const X* find(const std::map<std::string, const X*>& index, const X& x, Key key) {
  const auto it = index.find(key(x));
  return it == index.end() ? nullptr : it->second;
}

}  // namespace

Snapshot Snapshot::limited(Snapshot s) {
  bool cut = false;
  // `|=` evaluates its right side even when `cut` is already true; a short-circuiting `||` would
  // leave the later lists uncut.
  cut |= keep_first(s.heads, kHeads);
  cut |= keep_first(s.tasks, kTasks);
  cut |= keep_first(s.threads, kThreads);
  cut |= keep_first(s.pulls, kPulls);
  cut |= keep_first(s.agents, kAgents);
  s.cut = s.cut || cut;
  return s;
}

std::string write(const Snapshot& s) { return record::to_text(s); }

Result<Snapshot> read(std::string_view text) { return record::from_text<Snapshot>(text); }

namespace since {

std::set<std::string> done_specs(const std::vector<TaskMark>& marks) {
  std::map<std::string, bool> all_finished;
  for (const TaskMark& m : marks) {
    const bool finished = m.marker == "x" || m.marker == "-";
    // `emplace` keeps an existing entry, so repeats are combined here: the markers "x", " ", "x"
    // give true, then false, and stay false.
    const auto [it, fresh] = all_finished.emplace(m.spec, finished);
    if (!fresh) it->second = it->second && finished;
  }
  std::set<std::string> out;
  for (const auto& [spec, finished] : all_finished) {
    if (finished) out.insert(spec);
  }
  return out;
}

Changes changes(const Snapshot& old, const Snapshot& now) {
  Changes out;

  const auto thread_id = [](const ThreadFact& t) { return t.id; };
  const auto old_threads = last_of(old.threads, thread_id);
  for (const ThreadFact& t : now.threads) {
    const ThreadFact* before = find(old_threads, t, thread_id);
    if (before == nullptr || before->state != t.state || before->turn != t.turn) {
      out.threads.push_back(t);
    }
  }

  const auto pull_key = [](const PullFact& p) { return p.key; };
  const auto old_pulls = last_of(old.pulls, pull_key);
  for (const PullFact& p : now.pulls) {
    const PullFact* before = find(old_pulls, p, pull_key);
    if (before != nullptr && *before == p) continue;
    out.pulls.push_back(p);
    // A pull request first seen already merged counts as well. One that was merged before and
    // changed in another field goes into `pulls` but not here.
    if (p.state == "merged" && (before == nullptr || before->state != "merged")) {
      out.merged.push_back(p.key);
    }
  }

  const auto done_before = done_specs(old.tasks);
  std::set<std::string> known_before;
  for (const TaskMark& m : old.tasks) known_before.insert(m.spec);
  for (const std::string& spec : done_specs(now.tasks)) {  // a set: byte order
    // A spec without marks in the old snapshot is not reported, even if it is finished when first
    // seen.
    if (!done_before.contains(spec) && known_before.contains(spec)) out.done.push_back(spec);
  }

  const auto agent_id = [](const AgentFact& a) { return a.id; };
  const auto now_agents = last_of(now.agents, agent_id);
  // Walks the old agents, so one that is new in `now` is not looked at, and one that had already
  // ended is not reported again.
  for (const AgentFact& a : old.agents) {
    if (a.state == "ended") continue;
    const AgentFact* after = find(now_agents, a, agent_id);
    if (after == nullptr || after->state == "ended") out.ended.push_back(a.id);
  }
  return out;
}

}  // namespace since

}  // namespace brelk::brief
