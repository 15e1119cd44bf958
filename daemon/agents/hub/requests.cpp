/*
 * Answers the control requests about agents. plug_requests enters a route per request name; a
 * route checks that the body is there and passes it to a function that works on the hub's shared
 * live table. Most of these return a Reply for the route to send, while open_conversation and fork
 * take the connection and send for themselves, because a resume or a terminal opening may have to
 * answer instead. Checks come before changes throughout, so that a refused request leaves the
 * agent as it was.
 */
#include "daemon/agents/hub/requests.hpp"

#include <algorithm>
#include <tuple>

#include "daemon/agents/hub/hidden.hpp"
#include "daemon/agents/hub/life.hpp"
#include "daemon/agents/hub/resume.hpp"
#include "daemon/agents/hub/state.hpp"
#include "daemon/agents/text.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "harness/registry.hpp"
#include "harness/scan.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"
#include "protocol/control_agent.hpp"
#include "protocol/control_events.hpp"
#include "store/table_tx.hpp"
#include "store/tables_agents.hpp"

namespace brelk::daemon::agents {
namespace {

using control::ErrorCode;
using control::Reply;

Reply failure(std::uint64_t id, const Failure& f) {
  return Reply::err(id, f.message, control::code_from_word(f.kind));
}
Reply no_agent(std::uint64_t id) { return Reply::err(id, std::string(kNoSuchAgent), ErrorCode::not_found); }

// The live entry of a request's agent, none for a negative, unknown or deleted one.
Live* known(Hub& hub, std::uint64_t agent) {
  // The request's id is unsigned and the table's is signed: a value above INT64_MAX would turn
  // negative in the cast, so it is turned away first.
  if (agent > static_cast<std::uint64_t>(INT64_MAX)) return nullptr;
  Live* l = state(hub).table.find(static_cast<std::int64_t>(agent));
  return l && !l->deleted ? l : nullptr;
}

// The first loop moves begin to the first character that is not a space; the second moves end
// behind each such character it meets, so it stops after the last. For "  a b ", begin is 2 and
// end goes to 3, then 5, which gives "a b". Text of spaces alone gives an empty string. Decoding
// runs forward only, as characters differ in length.
std::string trimmed(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto d = utf8::decode(text, begin);
    if (!harness::scan::unicode_space(d.value)) break;
    begin += d.length;
  }
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    auto d = utf8::decode(text, at);
    at += d.length;
    if (!harness::scan::unicode_space(d.value)) end = at;
  }
  return std::string(text.substr(begin, end - begin));
}

Reply list(Hub& hub, const control::req::AgentList& b, std::uint64_t id) {
  auto& folders = hub.domains().folders;
  if (!folders || !folders->table.is_active(b.project)) {
    return Reply::err(id, "the daemon has no project " + std::to_string(b.project.value), ErrorCode::not_found);
  }
  control::AgentsReply reply;
  for (auto n : list_order(hub, b.project)) {
    // An agent without an object is passed over after the limit was applied, so the reply can be
    // shorter than list_order's result.
    if (auto a = agent_object(hub, n)) reply.agents.push_back(std::move(*a));
  }
  return Reply::ok_record(id, reply);
}

Reply rename(Hub& hub, const control::req::AgentRename& b, std::uint64_t id) {
  Live* l = known(hub, b.agent);
  if (!l) return no_agent(id);
  auto name = trimmed(b.name);
  // The limit counts bytes of the trimmed name, not characters, so a name in a non-Latin script
  // reaches it sooner.
  if (name.empty() || name.size() > kNameBytes) return Reply::err(id, std::string(kBadName), ErrorCode::invalid);
  auto* store = hub.store();
  if (!store) return Reply::err(id, std::string(kStoreClosed));
  // The store is written before the live entry, so a failed write leaves the old name in both.
  auto written = store::agent_set_name(*store, l->id, name, true);
  if (!written) return Reply::err(id, written.error().text());
  l->name = name;
  l->renamed = true;
  l->named = true;
  state(hub).table.mark_changed(l->id);
  return Reply::ok(id, nullptr);
}

// Serves both directions: add puts the agent on the list or takes it off, and check_ended is told
// which.
Reply hidden(Hub& hub, std::uint64_t agent, std::uint64_t id, HiddenList list, bool add) {
  if (!known(hub, agent)) return no_agent(id);
  auto n = static_cast<std::int64_t>(agent);
  if (auto ended = check_ended(hub, n, add); !ended) return failure(id, ended.error());
  auto changed = hidden_change(hub, n, list, add);
  if (!changed) return failure(id, changed.error());
  state(hub).table.mark_changed(n);
  return Reply::ok(id, json::Value::object());
}

Reply remove(Hub& hub, std::uint64_t agent, std::uint64_t id) {
  if (!known(hub, agent)) return no_agent(id);
  auto n = static_cast<std::int64_t>(agent);
  if (auto ended = check_ended(hub, n, true); !ended) return failure(id, ended.error());
  if (!hub.store()) return Reply::err(id, std::string(kStoreClosed));
  auto& st = state(hub);
  Live& l = *st.table.find(n);
  // Copied out because l refers to the table entry that is erased below, while the event still
  // needs the project.
  const ProjectId project = l.project;
  const auto terminal = l.terminal;
  prune_cleared(hub, project, n);
  auto changed = hidden_change(hub, n, HiddenList::deleted, true);
  // A failure here returns before the live entry is touched, so the agent stays in the table and
  // no event goes out.
  if (!changed) return failure(id, changed.error());
  holds_gone_of_agent(hub, n);
  if (terminal) agents_guard(hub, *terminal, static_cast<std::uint32_t>(n), true);
  // The entry is moved out so that the stub can still be built from it after the erase. The id
  // leaves changed and unsent too, or they would name an agent that the table no longer has.
  Live gone = std::move(st.table.live[n]);
  gone.deleted = true;
  st.table.live.erase(n);
  st.table.changed.erase(n);
  st.table.unsent.erase(n);
  control::ev::AgentsChanged ev{project, {stub_object(gone)}};
  // The event is sent directly, as there is no live entry left to mark as changed.
  hub.broadcast_quiet(control::Event{ev});
  return Reply::ok(id, json::Value::object());
}

Reply publish(Hub& hub, std::uint64_t agent, std::uint64_t id) {
  if (!known(hub, agent)) return no_agent(id);
  auto done = publish_round(hub, static_cast<std::int64_t>(agent));
  if (!done) return failure(id, done.error());
  return Reply::ok_record(id, control::PublishReply{done->size()});
}

Reply conversation(Hub& hub, std::uint64_t agent, std::uint64_t id) {
  Live* l = known(hub, agent);
  if (!l) return no_agent(id);
  // A conversation that does not fit the agent's harness is answered just like a missing one.
  if (!l->conversation || !registry::fits(l->harness, *l->conversation)) {
    return Reply::err(id, std::string(kNoConversation), ErrorCode::unavailable);
  }
  return Reply::ok_record(id, control::ConversationReply{*l->conversation});
}

// The agent runs in a daemon terminal that still exists.
bool attached(Hub& hub, const Live& l) {
  return l.state != AgentState::ended && l.terminal && state(hub).terminals->facts(hub, *l.terminal).has_value();
}

// The cases are tried in order: an ended agent is resumed, one in an existing terminal is focused,
// and an unconfirmed request gets a Confirm. After that the messages are delivered over the
// transport, refused, or carried by a restart. A confirmed request without deliver skips the two
// delivery cases and restarts the agent.
void open_conversation(Hub& hub, std::uint64_t conn, const control::req::ConversationOpen& b, std::uint64_t id) {
  Live* l = known(hub, b.agent);
  if (!l) return hub.send_to(conn, no_agent(id));
  auto n = l->id;
  if (l->state == AgentState::ended) {
    agent_resume(hub, conn, id, n);
    return;
  }
  if (attached(hub, *l)) {
    return hub.send_to(conn, Reply::ok_record(id, control::ConversationAction{control::Focus{*l->terminal}}));
  }
  // Nothing has been changed up to here, so the same request can simply come again with confirmed
  // set.
  if (!b.confirmed) return hub.send_to(conn, Reply::ok_record(id, control::ConversationAction{control::Confirm{}}));

  auto& st = state(hub);
  // The messages that waited for the agent to be continued here join its queue, behind any
  // that wait already, and go out by the rules below like them.
  if (auto waiting = st.continues.extract(n)) {
    auto& queue = st.pending[n];
    for (auto& d : waiting.mapped()) queue.push_back(std::move(d));
  }
  const auto* adapter = harness::registry::lookup(l->harness).value_or(nullptr);
  const bool restart = adapter && adapter->about().resume_to_deliver;
  auto transport = transport_of(*l, "");
  // A transport can also hold a Refusal, so having a value is not enough to carry messages.
  const bool carries = transport && !std::holds_alternative<harness::Refusal>(*transport);
  // Thread ids come out in queue order, with repeats if messages share a thread. The lookup
  // creates an empty queue for an agent that has none.
  auto threads_of = [&](std::int64_t agent) {
    std::vector<std::int64_t> threads;
    for (const auto& d : st.pending[agent]) threads.insert(threads.end(), d.threads.begin(), d.threads.end());
    return threads;
  };
  if (b.deliver && carries) {
    deliver_pending_messages(hub, n);
    return hub.send_to(conn, Reply::ok_record(id, control::ConversationAction{control::Delivered{}}));
  }
  if (b.deliver && !restart) {
    // Nothing can carry the messages: they turn manual and the window hears why.
    std::string reason = transport ? std::get<harness::Refusal>(*transport).text : std::string(kNoChannel);
    // The threads are collected before the queue is erased, since the queue is the only place they
    // are read from.
    auto threads = threads_of(n);
    for (auto t : threads) st.delivery[t] = std::string(kManual);
    st.pending.erase(n);
    if (!threads.empty()) announce_deliveries(hub, l->project, threads);
    return hub.send_to(conn, Reply::err(id, reason, ErrorCode::unavailable));
  }
  // A restart carries the messages: the resume is checked before the live agent ends, so that
  // a refused resume leaves the agent running and its messages queued.
  if (auto refused = resume_refusal(hub, n)) return hub.send_to(conn, Reply::err(id, refused->second, refused->first));
  // Copied before agent_end: from there on the code uses only n and project and no longer relies
  // on l.
  const ProjectId project = l->project;
  agent_end(hub, n);
  // The list is taken before the resume, so the states set below cover what was queued then,
  // whatever the resume does to the queue.
  auto threads = threads_of(n);
  // If the resume starts, the messages stay queued and wait to be sent. If it fails after all, the
  // agent has already ended, so the queue is dropped and the threads show that.
  if (agent_resume(hub, conn, id, n)) {
    for (auto t : threads) st.delivery[t] = std::string(kWaitsToSend);
  } else {
    for (auto t : threads) st.delivery[t] = std::string(kEnded);
    st.pending.erase(n);
  }
  if (!threads.empty()) announce_deliveries(hub, project, threads);
}

void fork(Hub& hub, std::uint64_t conn, std::uint64_t agent, std::uint64_t id) {
  Live* l = known(hub, agent);
  if (!l) return hub.send_to(conn, no_agent(id));
  if (!registry::forks(l->harness)) return hub.send_to(conn, Reply::err(id, std::string(kNoFork), ErrorCode::unavailable));
  auto may = fork_of(*l);
  if (!may || !may->can) {
    // The agent's own reason is used when it gives one; otherwise the missing conversation is
    // named.
    std::string reason = may && may->reason ? *may->reason : std::string(kNoConversation);
    return hub.send_to(conn, Reply::err(id, reason, ErrorCode::unavailable));
  }
  auto line = l->conversation ? registry::fork_line(l->harness, *l->conversation) : std::nullopt;
  if (!line) return hub.send_to(conn, Reply::err(id, std::string(kNoConversation), ErrorCode::unavailable));
  auto& st = state(hub);
  // The new terminal opens in the agent's folder, so an agent without one, or with one the
  // terminals do not know, cannot be forked.
  if (!l->folder || !st.terminals->folder_known(hub, *l->folder)) {
    return hub.send_to(conn, Reply::err(id, std::string(kFolderMissing), ErrorCode::unavailable));
  }
  AskKey key{conn, id};
  // The ask is stored under connection and request id before open_from gets the same key, so it is
  // in place when the outcome has to be matched. No reply is sent on this path.
  st.fork_asks[key] = ForkAsk{fork_name_for(hub, l->project, l->name), l->id, l->project};
  st.terminals->open_from(hub, key, l->project, *l->folder, *line, l->cwd, l->id);
}

template <class B>
const B* body(control::Request& r) {
  return r.req.get<B>();
}

}  // namespace

std::vector<std::int64_t> list_order(Hub& hub, ProjectId project) {
  std::vector<std::tuple<bool, bool, std::uint64_t, std::int64_t>> keys;
  for (const auto& [n, l] : state(hub).table.live) {
    if (l.project != project) continue;
    // A missing end time counts as 0, which puts an ended agent without one behind those that have
    // it.
    keys.emplace_back(l.deleted, l.state == AgentState::ended, l.ended_at.value_or(0), n);
  }
  // Deleted agents go last and running ones come before ended ones; then the latest end comes
  // first, then the highest id. Running 3 and 7 with no end time, 5 ended at 100 and 9 ended at
  // 200 give 7, 3, 9, 5.
  std::sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) {
    if (std::get<0>(x) != std::get<0>(y)) return !std::get<0>(x);
    if (std::get<1>(x) != std::get<1>(y)) return !std::get<1>(x);
    if (std::get<2>(x) != std::get<2>(y)) return std::get<2>(x) > std::get<2>(y);
    return std::get<3>(x) > std::get<3>(y);
  });
  // The cut follows the sort, so the entries lost are the last in the order.
  if (keys.size() > kListLimit) keys.resize(kListLimit);
  std::vector<std::int64_t> out;
  for (const auto& k : keys) out.push_back(std::get<3>(k));
  return out;
}

void plug_requests(Plugs& plugs) {
  using control::Name;
  namespace q = control::req;
  // The name's number is the slot in the route table, so plugging a name again replaces its route.
  auto route = [&](Name name, Plugs::Route f) { plugs.routes[static_cast<std::size_t>(name)] = std::move(f); };
  auto no_body = [](Hub& hub, std::uint64_t conn, std::uint64_t id) {
    hub.send_to(conn, Reply::err(id, "the request has no body"));
  };
  // The routes capture by value, because they are called after plug_requests has returned and its
  // locals are gone.
  route(Name::AgentList, [=](Hub& hub, std::uint64_t conn, control::Request& r) {
    auto* b = body<q::AgentList>(r);
    b ? hub.send_to(conn, list(hub, *b, r.id)) : no_body(hub, conn, r.id);
  });
  route(Name::AgentRename, [=](Hub& hub, std::uint64_t conn, control::Request& r) {
    auto* b = body<q::AgentRename>(r);
    b ? hub.send_to(conn, rename(hub, *b, r.id)) : no_body(hub, conn, r.id);
  });
  route(Name::AgentResume, [=](Hub& hub, std::uint64_t conn, control::Request& r) {
    auto* b = body<q::AgentResume>(r);
    if (!b) return no_body(hub, conn, r.id);
    // Only the range is checked here, to keep the cast below from turning negative; the rest of
    // the answer is left to agent_resume.
    if (b->agent > static_cast<std::uint64_t>(INT64_MAX)) return hub.send_to(conn, no_agent(r.id));
    agent_resume(hub, conn, r.id, static_cast<std::int64_t>(b->agent));
  });
  route(Name::ConversationOpen, [=](Hub& hub, std::uint64_t conn, control::Request& r) {
    auto* b = body<q::ConversationOpen>(r);
    // open_conversation gets the connection and sends its own reply, so the route sends one only
    // when the body is missing.
    b ? open_conversation(hub, conn, *b, r.id) : no_body(hub, conn, r.id);
  });
  route(Name::AgentFork, [=](Hub& hub, std::uint64_t conn, control::Request& r) {
    auto* b = body<q::AgentFork>(r);
    b ? fork(hub, conn, b->agent, r.id) : no_body(hub, conn, r.id);
  });
  route(Name::AgentConversation, [=](Hub& hub, std::uint64_t conn, control::Request& r) {
    auto* b = body<q::AgentConversation>(r);
    b ? hub.send_to(conn, conversation(hub, b->agent, r.id)) : no_body(hub, conn, r.id);
  });
  route(Name::AgentArchive, [=](Hub& hub, std::uint64_t conn, control::Request& r) {
    auto* b = body<q::AgentArchive>(r);
    b ? hub.send_to(conn, hidden(hub, b->agent, r.id, HiddenList::archived, true)) : no_body(hub, conn, r.id);
  });
  route(Name::AgentUnarchive, [=](Hub& hub, std::uint64_t conn, control::Request& r) {
    auto* b = body<q::AgentUnarchive>(r);
    // Unarchiving is the archive route with the last argument turned to false.
    b ? hub.send_to(conn, hidden(hub, b->agent, r.id, HiddenList::archived, false)) : no_body(hub, conn, r.id);
  });
  route(Name::AgentDelete, [=](Hub& hub, std::uint64_t conn, control::Request& r) {
    auto* b = body<q::AgentDelete>(r);
    b ? hub.send_to(conn, remove(hub, b->agent, r.id)) : no_body(hub, conn, r.id);
  });
  route(Name::AgentPublish, [=](Hub& hub, std::uint64_t conn, control::Request& r) {
    auto* b = body<q::AgentPublish>(r);
    b ? hub.send_to(conn, publish(hub, b->agent, r.id)) : no_body(hub, conn, r.id);
  });
}

}  // namespace brelk::daemon::agents
