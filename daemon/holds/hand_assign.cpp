// The window's "task.hand" (a running agent gets the task by message and becomes its only
// holder) and "task.assign" (an agent is recorded as a holder; nothing is sent).
#include <limits>

#include "daemon/agents/hub/state.hpp"
#include "daemon/agents/hub/transport.hpp"
#include "daemon/holds/holds_hub.hpp"
#include "daemon/holds/requests.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "protocol/agent_text.hpp"

namespace brelk::daemon::holds {

namespace {

using control::ErrorCode;
using control::Reply;

Reply refused(std::uint64_t id, const Refusal& r) { return Reply::err(id, r.text, r.code); }

// A clock before 1970 gives a negative time; it is stored as 0.
std::int64_t unix_or_zero(Hub& hub) {
  const auto now = unix_now(hub);
  return now < 0 ? 0 : now;
}

// The agent of the request among the live agents, when its id can name one.
agents::Live* live_of(Hub& hub, std::uint64_t agent) {
  // The request's id is unsigned and the table's is signed. Without this test 2^63 would turn
  // negative in the cast and be looked up as a different id.
  if (agent > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return nullptr;
  return agents::state(hub).table.find(static_cast<std::int64_t>(agent));
}

// Compares the same five fields that task_hand and task_assign write, so a task without a number
// matches through the empty string they store for it.
bool holds_already(Hub& hub, const Target& t, std::int64_t agent) {
  for (const auto& [id, h] : mirror(hub).holds)
    if (h.project == t.link.project && h.agent == agent && h.spec == t.link.id && h.number == t.number.value_or("") &&
        h.text == t.text)
      return true;
  return false;
}

// An empty result reaches the window as the control character error in task_hand.
std::optional<std::string> prompt_of(const Target& t, const std::string& plan) {
  if (t.number) return agent_text::task_prompt(*t.number, t.text, plan);
  return agent_text::task_prompt_no_number(t.text, plan);
}

}  // namespace

// Every refusal comes before the store write, so a refused hand changes nothing. After the write
// the order matters: the mirror is reloaded, the message goes out under the new hold's id, its
// delivery state is noted, and only then is the project announced.
Reply task_hand(Hub& hub, std::uint64_t id, const TaskHand& req) {
  auto target = task_target(hub, req.project.value, req.spec, req.number, req.text);
  if (!target) return refused(id, target.error());
  auto* live = live_of(hub, req.agent);
  if (!live || live->project.value != target->link.project)
    return Reply::err(id, "The agent is not in this session.", ErrorCode::not_found);
  if (live->state == AgentState::ended) return Reply::err(id, "The agent has ended.", ErrorCode::not_allowed);
  // A probe with an empty message: it only finds out whether a route exists before anything is
  // written. hold_dispatch asks for the transport again with the real text.
  const auto transport = live->may_send ? agents::transport_of(*live, "") : std::nullopt;
  if (!transport || std::holds_alternative<harness::Refusal>(*transport))
    return Reply::err(id, "Brelk has no route for a message to this agent.", ErrorCode::not_allowed);
  auto plan = spec_tasks_file(hub, target->link);
  if (!plan) return Reply::err(id, "The plan file is not there.", ErrorCode::unavailable);
  auto prompt = prompt_of(*target, plan->string());
  if (!prompt) return Reply::err(id, "The path of the plan has a control character.", ErrorCode::invalid);
  const std::int64_t agent = live->id;
  // An agent that already holds this task skips the bounds, so one that stands at its limit can
  // still be handed the same task again.
  if (!holds_already(hub, *target, agent)) {
    if (auto bound = holds_bounds(hub, target->link.project, agent, false)) return refused(id, *bound);
  }
  store::HoldHand h;
  h.project = target->link.project;
  h.spec = target->link.id;
  h.number = target->number.value_or("");
  h.text = target->text;
  h.agent = agent;
  h.at = unix_or_zero(hub);
  // The result is the id of the hold, which ties the message and its delivery state to it. On a
  // failure the function returns with the mirror untouched and no message sent.
  auto written = specs_hub::spec_tx<std::int64_t>(hub, true, [&](store::TableTx& tx) { return store::hold_hand(tx, h); });
  if (!written) return Reply::err(id, "Brelk cannot save the hold.", ErrorCode::unavailable);
  holds_reload(hub);
  specs_hub::spec_flight_changed(hub, h.project, h.spec);
  const Delivery delivery = hold_dispatch(hub, agent, *written, agent_text::hand_message(*prompt));
  // holds_reload returns without a word when the load fails, and the mirror then lacks the new
  // hold. The test keeps a delivery state from being stored for a hold the mirror does not have.
  if (mirror(hub).holds.contains(*written)) mirror(hub).deliveries[*written] = delivery;
  holds_announce(hub, h.project);
  // The reply is ok even when the delivery is manual or ended: the hold is saved, and the delivery
  // state tells the window what became of the message.
  return Reply::ok_record(id, HandReply{delivery});
}

// Neither the ended state nor a message route is checked here, unlike in task_hand, because
// nothing is sent.
Reply task_assign(Hub& hub, std::uint64_t id, const TaskAssign& req) {
  auto target = task_target(hub, req.project.value, req.spec, req.number, req.text);
  if (!target) return refused(id, target.error());
  auto* live = live_of(hub, req.agent);
  if (!live || live->out_of_session) return Reply::err(id, "The agent is not in this session.", ErrorCode::not_found);
  if (live->archived) return Reply::err(id, "The agent is archived.", ErrorCode::not_allowed);
  if (live->project.value != target->link.project)
    return Reply::err(id, "The agent is not in this session.", ErrorCode::not_found);
  const std::int64_t agent = live->id;
  // Tested before the bounds, so an agent at its limit gets "unchanged" for a task it already
  // holds and not a refusal. Nothing is written or announced.
  if (holds_already(hub, *target, agent)) return Reply::ok_record(id, AssignReply{AssignResult::unchanged});
  if (auto bound = holds_bounds(hub, target->link.project, agent, false)) return refused(id, *bound);
  store::HoldMake m;
  m.project = target->link.project;
  m.spec = target->link.id;
  m.number = target->number.value_or("");
  m.text = target->text;
  m.agent = agent;
  m.how = store::HoldHow::Assign;
  m.at = unix_or_zero(hub);
  auto written = specs_hub::spec_tx<std::int64_t>(hub, true, [&](store::TableTx& tx) { return store::hold_make(tx, m); });
  if (!written) return Reply::err(id, "Brelk cannot save the hold.", ErrorCode::unavailable);
  holds_reload(hub);
  specs_hub::spec_flight_changed(hub, m.project, m.spec);
  holds_announce(hub, m.project);
  return Reply::ok_record(id, AssignReply{AssignResult::ok});
}

}  // namespace brelk::daemon::holds
