/*
 * Connects the agents to the hub by filling the tables of Plugs with handlers. Some entries are
 * set outright, such as restore steps, waits and due work, while the terminal route, the terminal
 * message and the event note are wrapped so that what was there before still runs first. Wrapping
 * captures the handler present at that moment, so plug has to run after the code whose handlers it
 * extends; a later plain assignment to the same entry would drop the agents' part.
 */
#include "daemon/agents/plug.hpp"

#include "daemon/agents/hub/hidden.hpp"
#include "daemon/agents/hub/hooks.hpp"
#include "daemon/agents/hub/life.hpp"
#include "daemon/agents/hub/calls.hpp"
#include "daemon/agents/hub/requests.hpp"
#include "daemon/agents/hub/setup.hpp"
#include "daemon/agents/hub/resume.hpp"
#include "daemon/agents/hub/state.hpp"
#include "daemon/agents/kept.hpp"
#include "daemon/core/intake.hpp"
#include "daemon/terminals/hub/plug.hpp"
#include "protocol/control_terminal.hpp"
#include "terminal/login_shell.hpp"

namespace brelk::daemon::agents {

namespace {

// Runs `after` once the route already plugged for `name` has run.
void after_route(Plugs& plugs, control::Name name,
                 std::function<void(Hub&, control::Request&)> after) {
  auto& slot = plugs.routes[static_cast<std::size_t>(name)];
  // The capture copies the old handler before the assignment replaces the slot. Capturing the
  // reference instead would make the new handler call itself without end.
  slot = [before = slot, after = std::move(after)](Hub& hub, std::uint64_t conn,
                                                   control::Request& r) {
    // An entry that nobody filled is an empty std::function, and calling it would throw.
    if (before) before(hub, conn, r);
    after(hub, r);
  };
}

template <class M>
void after_message(Plugs& plugs, std::function<void(Hub&, M&)> after) {
  auto& slot = plugs.messages[message_index<M>()];
  slot = [before = slot, after = std::move(after)](Hub& hub, ToHub& m) {
    if (before) before(hub, m);
    // std::get throws on a different alternative, so this relies on the table entry at
    // message_index<M>() being run for messages holding an M.
    after(hub, std::get<M>(m));
  };
}

}  // namespace

void plug(Plugs& plugs) {
  plugs.before_loop.push_back([](Hub& hub) {
    ::brelk::agents::login::warm_logins(
        terminal::choose_shell(terminal::shell_variable(), hub.hooks().login_shell));
  });
  plugs.restore[static_cast<std::size_t>(RestoreStep::Agents)] = restore_agents;
  plugs.restore[static_cast<std::size_t>(RestoreStep::HiddenAgents)] = restore_hidden;
  plugs.waits[static_cast<std::size_t>(WaitSource::Agents)] = payload_wait;
  plugs.due[static_cast<std::size_t>(DueStep::Agents)] = payload_due;
  // What the terminals learn reaches the agents: a terminal looked at, a title that changed.
  after_route(plugs, control::Name::TerminalSeen, [](Hub& hub, control::Request& r) {
    if (auto* b = r.req.get<control::req::TerminalSeen>()) agents_seen(hub, b->terminal);
  });
  // The result is inverted: the sink returns true when enqueue returned false.
  hook_gate::set_sink([](const HubSender& tx, msg::Hook hook) { return !enqueue(tx, std::move(hook)); });
  plug_requests(plugs);
  plug_setup(plugs);
  plug_calls(plugs);
  plugs.on<msg::Hook>([](Hub& hub, msg::Hook& m) { on_hook(hub, m); });
  plugs.on<msg::AgentExited>([](Hub& hub, msg::AgentExited& m) { on_exited(hub, m); });
  plugs.on<msg::CommandFailed>([](Hub& hub, msg::CommandFailed& m) { on_command_failed(hub, m); });
  // A closed terminal takes its agents with it. The terminals announce every close with one
  // "terminal.closed" event, which is where the agents learn of it.
  plugs.note_event = [before = plugs.note_event](Hub& hub, const control::Event& event) {
    // The earlier listener sees the event before the agents drop what belonged to the closed
    // terminal.
    if (before) before(hub, event);
    if (auto* closed = std::get_if<control::ev::TerminalClosed>(&event.value)) {
      agents_terminal_gone(hub, closed->terminal);
    }
  };
  after_message<msg::TerminalChanged>(plugs, [](Hub& hub, msg::TerminalChanged& m) {
    // The title is looked up after the earlier handler ran, so a change it made is visible here;
    // without a title nothing is shown.
    if (auto title = terminal_title(hub, m.terminal)) agents_show(hub, m.terminal, *title);
  });
}

}  // namespace brelk::daemon::agents
