#include "daemon/agents/hub/resume.hpp"

#include "daemon/agents/hub/life.hpp"
#include "daemon/agents/hub/transport.hpp"
#include "daemon/agents/text.hpp"
#include "harness/registry.hpp"
#include "platform/log.hpp"

namespace brelk::daemon::agents {
namespace {

using control::ErrorCode;
using control::Reply;

struct Refusal {
  ErrorCode code;
  std::string_view text;
};

std::optional<Refusal> refusal(Hub& hub, std::int64_t agent, std::string* line, bool live_ok = false) {
  auto& st = state(hub);
  Live* l = st.table.find(agent);
  if (!l || l->deleted) return Refusal{ErrorCode::not_found, kNoSuchAgent};
  if (!live_ok && l->state != AgentState::ended) return Refusal{ErrorCode::invalid, kNotEnded};
  auto now = hub.now();
  if ((l->resume_started && now - *l->resume_started < kResumeAge) || st.table.asked(agent, now)) {
    return Refusal{ErrorCode::unavailable, kResumeUnderWay};
  }
  if (!harness::registry::lookup(l->harness)) return Refusal{ErrorCode::unavailable, kNoResumeHarness};
  if (!l->conversation || !registry::fits(l->harness, *l->conversation)) {
    return Refusal{ErrorCode::unavailable, kNoConversation};
  }
  auto typed = registry::resume_line(l->harness, *l->conversation);
  if (!typed) return Refusal{ErrorCode::unavailable, kNoResumeHarness};
  if (!l->folder || !st.terminals->folder_known(hub, *l->folder)) {
    return Refusal{ErrorCode::unavailable, kFolderMissing};
  }
  *line = std::move(*typed);
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<control::ErrorCode, std::string>> resume_refusal(Hub& hub, std::int64_t agent) {
  std::string line;
  if (auto refused = refusal(hub, agent, &line, true)) return std::pair{refused->code, std::string(refused->text)};
  return std::nullopt;
}

bool agent_resume(Hub& hub, std::uint64_t conn, std::uint64_t request, std::int64_t agent) {
  std::string line;
  if (auto refused = refusal(hub, agent, &line)) {
    if (conn != 0) hub.send_to(conn, Reply::err(request, std::string(refused->text), refused->code));
    return false;
  }
  auto& st = state(hub);
  AskKey key{conn, request};
  st.table.ask(key, agent, line, hub.now());
  st.table.mark_changed(agent);
  Live& l = *st.table.find(agent);
  std::optional<TerminalFacts> old;
  if (l.terminal) old = st.terminals->facts(hub, *l.terminal);
  // A shell that still runs there (the user typed the harness into it) keeps its terminal: the
  // resume then opens a new one.
  if (old && old->shell_ended) {
    st.terminals->new_shell_at(hub, key, *l.terminal, line, agent);
  } else {
    st.terminals->open_from(hub, key, l.project, *l.folder, line, l.cwd, agent);
  }
  return true;
}

bool send_resume(Hub& hub, std::int64_t agent) {
  auto& st = state(hub);
  Live* l = st.table.find(agent);
  if (!l) return false;
  auto now = hub.now();
  if ((l->resume_started && now - *l->resume_started < kResumeAge) || st.table.asked(agent, now)) return true;
  return agent_resume(hub, 0, ++st.next_ask, agent);
}

void queue_delivery(Hub& hub, std::int64_t agent, PendingDelivery delivery) {
  auto& st = state(hub);
  if (delivery.number == 0) delivery.number = ++st.next_message;
  for (auto t : delivery.threads) st.delivery[t] = std::string(kWaitsToSend);
  st.pending[agent].push_back(std::move(delivery));
}

void deliver_pending_messages(Hub& hub, std::int64_t agent) {
  auto& st = state(hub);
  auto it = st.pending.find(agent);
  if (it == st.pending.end() || it->second.empty()) return;
  auto list = std::move(it->second);
  st.pending.erase(it);
  Live* l = st.table.find(agent);
  ProjectId project = l ? l->project : ProjectId{};
  std::vector<std::int64_t> sent_holds, failed_holds, changed;
  auto mark = [&](const PendingDelivery& d, std::string_view what) {
    for (auto t : d.threads) {
      st.delivery[t] = std::string(what);
      changed.push_back(t);
    }
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto& d = list[i];
    std::optional<std::string> failure;
    l = st.table.find(agent);
    std::optional<harness::Transport> transport;
    if (l) transport = transport_of(*l, d.text);
    if (!transport) {
      failure = std::string(kNoChannel);
    } else {
      Landing landing{project, agent, d.threads, d.holds, d.number};
      failure = st.send(*transport, d.text, std::move(landing), hub.tx());
    }
    if (!failure) {
      log::linef("agent {}: a queued message is sent: {}", agent, first_line(d.text));
      mark(d, kSent);
      sent_holds.insert(sent_holds.end(), d.holds.begin(), d.holds.end());
      continue;
    }
    if (failure->starts_with("dead socket")) {
      log::linef("agent {}: the socket is dead, so the conversation ends: {}", agent, *failure);
      agent_end(hub, agent);
      bool resumed = send_resume(hub, agent);
      for (std::size_t j = i; j < list.size(); ++j) {
        if (resumed) {
          for (auto t : list[j].threads) changed.push_back(t);
          queue_delivery(hub, agent, std::move(list[j]));
        } else {
          mark(list[j], kEnded);
          failed_holds.insert(failed_holds.end(), list[j].holds.begin(), list[j].holds.end());
        }
      }
      break;
    }
    log::linef("agent {}: the queued message is not delivered: {}", agent, *failure);
    mark(d, kManual);
    failed_holds.insert(failed_holds.end(), d.holds.begin(), d.holds.end());
  }
  holds_delivered(hub, sent_holds, Delivered::sent);
  holds_delivered(hub, failed_holds, Delivered::failed);
  if (!changed.empty()) {
    std::int64_t cursor = 0;
    if (auto* store = hub.store()) {
      store::TableTx tx(*store);
      if (auto c = tx.cursor(project.value)) cursor = *c;
    }
    send_threads_changed(hub, project, cursor);
  }
}

void on_command_failed(Hub& hub, msg::CommandFailed& m) {
  auto* failure = std::any_cast<CommandFailure>(&m.landing);
  if (!failure) return;
  auto& st = state(hub);
  auto& landing = failure->landing;
  for (auto t : landing.threads) {
    auto it = st.delivery.find(t);
    if (it != st.delivery.end() && it->second == kSent) it->second = std::string(kManual);
  }
  log::linef("agent {}: the queued message is not delivered: {}", landing.agent, failure->failure);
  holds_delivered(hub, landing.holds, Delivered::failed);
  announce_deliveries(hub, landing.project, landing.threads);
}

}  // namespace brelk::daemon::agents
