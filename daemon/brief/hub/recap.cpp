// Recaps asked of agents and recorded by them.
#include "daemon/brief/hub/recap.hpp"

#include <limits>

#include "daemon/agents/hub/state.hpp"
#include "daemon/agents/hub/transport.hpp"
#include "daemon/brief/hub/brief_hub.hpp"
#include "daemon/brief/text.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/tools/answer.hpp"
#include "daemon/tools/tool_error.hpp"
#include "platform/log.hpp"
#include "store/tables_brief.hpp"

namespace brelk::daemon::brief_hub {

namespace {

namespace bt = ::brelk::brief::text;

// Saturates instead of overflowing: the test subtracts from the top, so the sum is computed only
// when it fits.
std::int64_t plus_hour(std::int64_t t) {
  constexpr auto top = std::numeric_limits<std::int64_t>::max();
  return t > top - kRecapAfter ? top : t + kRecapAfter;
}

// Only a readable settings record with a boolean false turns recaps off. A closed store, a missing
// record, bad JSON or a value of another type all count as on.
RecapSwitch read_switch(Hub& hub) {
  auto* store = hub.store();
  if (!store) return RecapSwitch::on;
  auto body = store->read(store::Record::of(store::Record::Kind::Settings));
  if (!body || !*body) return RecapSwitch::on;
  auto v = json::parse(**body);
  if (!v || !v->is_object()) return RecapSwitch::on;
  auto it = v->find("ask_recap");
  if (it == v->end() || !it->is_boolean()) return RecapSwitch::on;
  return it->get<bool>() ? RecapSwitch::on : RecapSwitch::off;
}

// The agent's channel for a typed prompt, when it takes one now.
std::optional<harness::Transport> open_transport(const agents::Live& l) {
  auto t = agents::transport_of(l, kRecapPrompt);
  // A harness that refuses typed text leaves the developer to paste it: nothing to ask with.
  if (!t || std::holds_alternative<harness::Refusal>(*t)) return std::nullopt;
  // A channel that takes text only while the agent is idle is no use until the agent is ready.
  if (agents::idle_only(*t) && !l.ready) return std::nullopt;
  return t;
}

bool queued_messages(agents::State& st, std::int64_t agent) {
  auto it = st.pending.find(agent);
  // An entry can be present with an empty queue, so finding the key is not enough.
  return it != st.pending.end() && !it->second.empty();
}

void answer(ToolUse& use, std::string text, bool error) { use.reply.send(ToolAnswer::result(std::move(text), error)); }

}  // namespace

bool recap_on(Hub& hub) {
  auto& st = state(hub);
  // The record is read once and the answer kept, defaults included, until recap_settings sets the
  // switch back to unknown.
  if (st.recap == RecapSwitch::unknown) st.recap = read_switch(hub);
  return st.recap == RecapSwitch::on;
}

void recap_settings(Hub& hub) {
  auto& st = state(hub);
  st.recap = RecapSwitch::unknown;
  // recap_on reads the record afresh because the cache was just cleared. When the switch is off,
  // pending marks go too, or the next end of a turn would still find them once it is on again.
  if (recap_on(hub)) return;
  st.recap_due.clear();
  for (auto& [id, l] : agents::state(hub).table.live) l.recap_pending = false;
}

void recap_restore(Hub& hub) {
  if (!recap_on(hub) || !hub.store()) return;
  store::TableTx tx(*hub.store());
  auto marks = store::brief_marks(tx);
  if (!marks) return;
  auto& st = state(hub);
  // A mark older than an hour gives a time already past, so its project comes due at the first
  // poll.
  for (const auto& m : *marks) st.recap_due[ProjectId{m.project}] = plus_hour(m.interacted_at);
}

std::optional<Clock::duration> recap_wait(Hub& hub) {
  auto& st = state(hub);
  if (st.recap_due.empty()) return std::nullopt;
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (const auto& [p, at] : st.recap_due) best = std::min(best, at);
  const std::int64_t now = wall_seconds(hub);
  // Due times are whole seconds of the wall clock: wake at the next second past it.
  if (best <= now) return Clock::duration::zero();
  const std::int64_t left = best - now;
  // Times more than a year off set no wake. This also keeps a time that plus_hour saturated away
  // from the conversion to the clock's duration, where such a count of seconds could overflow.
  return left > 86'400 * 365 ? std::optional<Clock::duration>() : std::chrono::seconds(left);
}

// Takes the due projects off the list, then asks each of their agents now, marks it to be asked at
// the end of its turn, or passes it over. The entries are gone even when the switch is off or no
// agent can be asked.
void recap_poll(Hub& hub) {
  auto& st = state(hub);
  const std::int64_t now = wall_seconds(hub);
  std::vector<ProjectId> due;
  for (auto it = st.recap_due.begin(); it != st.recap_due.end();) {
    if (it->second <= now) {
      due.push_back(it->first);
      it = st.recap_due.erase(it);
    } else {
      ++it;
    }
  }
  if (due.empty() || !recap_on(hub)) return;
  auto& ag = agents::state(hub);
  for (ProjectId project : due) {
    if (!project_active(hub, project)) continue;
    // Ids are collected first and looked up one by one, because recap_send works on the same table
    // and could disturb a loop over it.
    std::vector<std::int64_t> ids;
    for (const auto& [id, l] : ag.table.live)
      if (l.project == project) ids.push_back(id);
    for (std::int64_t id : ids) {
      auto* l = ag.table.find(id);
      if (!l || l->archived || l->deleted || l->state == ::brelk::AgentState::unknown ||
          l->state == ::brelk::AgentState::ended || !open_transport(*l)) {
        continue;
      }
      // An agent that waits in the middle of its turn is passed over, with no ask left pending.
      if (l->state == ::brelk::AgentState::waits && !l->rest) continue;
      const bool resting =
          l->state == ::brelk::AgentState::idle || l->state == ::brelk::AgentState::done || l->rest;
      if (resting) {
        // No prompt since the last recap or ask means there is nothing new to tell.
        if (!l->worked_since_recap) continue;
        // Messages already queued for the agent go first. The ask stays pending, and recap_hook
        // sends it when a later turn ends.
        if (queued_messages(ag, id)) {
          l->recap_pending = true;
        } else {
          recap_send(hub, id);
        }
      } else {
        // The agent is still working, so the ask waits for the end of its turn.
        l->recap_pending = true;
      }
    }
  }
}

void recap_send(Hub& hub, std::int64_t agent) {
  auto& ag = agents::state(hub);
  auto* l = ag.table.find(agent);
  if (!l) return;
  // Cleared before the send, so neither a failure nor a second end of turn sends the same ask
  // again.
  l->recap_pending = false;
  auto transport = agents::transport_of(*l, kRecapPrompt);
  if (!transport) return;
  auto failure = ag.send(*transport, kRecapPrompt, std::nullopt, hub.tx());
  // Looked up again because the pointer from before the send may no longer hold.
  l = ag.table.find(agent);
  if (failure) {
    log::linef("agent {}: the ask for a recap is not delivered: {}", agent, *failure);
    return;
  }
  if (!l) return;
  state(hub).asked.insert(agent);
  // The agent counts as asked, so a later poll skips it until a new prompt brings new work. After
  // a failed delivery this line is not reached, and the work still counts.
  l->worked_since_recap = false;
  // The hook of this prompt carries it whole (89 characters), so the whole text is kept: its
  // first line, cut at 80, would never match and the ask would count as the developer's work.
  ag.table.record_injected_prompt(agent, std::string(kRecapPrompt), hub.now());
}

// A prompt starts work and ends rest; the end of a turn sets rest, which recap_poll reads, and
// releases an ask left pending there.
void recap_hook(Hub& hub, std::int64_t agent, bool prompt) {
  auto& ag = agents::state(hub);
  auto* l = ag.table.find(agent);
  if (!l) return;
  if (prompt) {
    l->worked_since_recap = true;
    l->rest = false;
    return;
  }
  l->rest = true;
  if (l->recap_pending && recap_on(hub)) recap_send(hub, agent);
}

// Order matters: trailing slashes must go before the test for the file name. "./plans/x/tasks.md/"
// becomes "./plans/x/tasks.md", then "./plans/x", then "plans/x". A bare "tasks.md" becomes empty,
// which the caller treats as no plan named.
std::string clean_spec_path(std::string_view path) {
  std::string s = bt::recap(path);
  auto trim = [](std::string& t) {
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    std::size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    t.erase(0, i);
  };
  auto slashes = [](std::string& t) {
    while (!t.empty() && t.back() == '/') t.pop_back();
  };
  trim(s);
  slashes(s);
  if (s == "tasks.md") {
    s.clear();
  } else if (s.ends_with("/tasks.md")) {
    s.resize(s.size() - 9);
    // Cutting off "/tasks.md" can expose further slashes, as in "plans/x//tasks.md".
    slashes(s);
  }
  if (s.starts_with("./")) s.erase(0, 2);
  return s;
}

void record_recap_call(Hub& hub, ToolUse& use) {
  const auto* args = std::get_if<tools::RecordRecap>(&use.checked);
  if (!args) {
    answer(use, tools::ToolError("E5").text("reason", "the call is not a recap").render(), true);
    return;
  }
  // The caller must be a live agent of the calling folder's project.
  auto& ag = agents::state(hub);
  agents::Live* l = use.scope.agent ? ag.table.find(*use.scope.agent) : nullptr;
  if (!l || l->project != use.scope.project || l->deleted) {
    answer(use, tools::ToolError("E55").text("project", use.scope.project_name).render(), true);
    return;
  }
  agents::Recap recap;
  recap.about = bt::recap(args->about);
  recap.done = bt::recap(args->done);
  recap.left = bt::recap(args->left);
  recap.next = bt::recap(args->next);
  // Tested after cleaning, so a text that cleans down to nothing is refused as well. The other
  // three may be empty.
  if (recap.about.empty()) {
    answer(use, tools::ToolError("I32").render(), true);
    return;
  }
  recap.at = wall_seconds(hub);
  const std::int64_t agent = l->id;
  const ProjectId project = l->project;
  if (args->spec) {
    const std::string path = clean_spec_path(*args->spec);
    if (!path.empty()) recap.spec = path;
  }
  l->recap = recap;
  l->recap_fresh = true;
  l->recap_just_recorded = true;
  // The recap covers the work so far, whether it was asked for or not, so the agent is not asked
  // again until its next prompt.
  l->worked_since_recap = false;
  state(hub).asked.erase(agent);
  ag.table.mark_changed(agent);
  if (recap.spec) {
    for (const auto& link : specs_hub::spec_flight_links(hub, project.value)) {
      // A plan may be named by the link's own path or by its folder on disk, so both are tried.
      std::vector<std::string> names{link.path};
      if (auto folder = specs_hub::spec_folder(hub, link)) names.push_back(folder->native());
      bool named = false;
      for (const auto& n : names) {
        // The added slash makes the match cover whole path parts: "x" fits "plans/x" but not
        // "plans/max".
        if (n == *recap.spec || n.ends_with("/" + *recap.spec)) named = true;
      }
      if (!named) continue;
      if (specs_hub::spec_touch(hub, link.id, project.value)) specs_hub::spec_flight_changed(hub, project.value, link.id);
      // Only the first link that fits is touched, even if a short name would fit several.
      break;
    }
  }
  mark_changed(hub, project);
  tools::Envelope out;
  out.project = use.scope.project_name;
  out.body.add("recorded", tools::J::boolean(true));
  answer(use, out.text(), false);
}

void plug_recaps(Plugs& plugs) {
  plugs.waits[static_cast<std::size_t>(WaitSource::Recap)] = [](Hub& hub, Clock::time_point) {
    return recap_wait(hub);
  };
  plugs.due[static_cast<std::size_t>(DueStep::Recap)] = [](Hub& hub, Clock::time_point) { recap_poll(hub); };
  // The agents' side calls recaps through this hook, which is set during wiring.
  plugs.wiring.push_back([](Hub& hub) {
    agents::state(hub).recap_hook = [](Hub& h, std::int64_t agent, bool prompt) { recap_hook(h, agent, prompt); };
  });
  plugs.before_loop.push_back([](Hub& hub) { recap_restore(hub); });
  // The handler already in place is captured and run first, so plugging in recaps does not replace
  // what others do after a settings write.
  plugs.settings_written = [before = plugs.settings_written](Hub& hub) {
    if (before) before(hub);
    recap_settings(hub);
  };
  plugs.tools[tool_index("record_recap")] = [](Hub& hub, ToolUse& use) { record_recap_call(hub, use); };
}

}  // namespace brelk::daemon::brief_hub
