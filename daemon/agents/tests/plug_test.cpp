// The agents plugged into a hub: the hub's messages and the terminals' events reach them.
#include "daemon/agents/hub/life.hpp"
#include "daemon/agents/hub/resume.hpp"
#include "daemon/agents/plug.hpp"
#include "daemon/agents/tests/rig.hpp"
#include "protocol/control_terminal.hpp"

namespace brelk::daemon::agents {
namespace {

using namespace testing;

// The core plugs come first and plug() adds the agents' handlers to them, so the tests below go
// through the hub's real dispatch and not straight to the agents' functions.
Plugs plugged() {
  Plugs p = Plugs::core();
  plug(p);
  return p;
}

TEST(AgentsPlug, TheHubsMessagesAndATerminalCloseReachTheAgents) {
  Rig rig(true, plugged());
  rig.add(1, 'a', AgentState::idle).watch_number = 4;
  rig.add(2, 'b', AgentState::working);
  rig.add(3, 'b', AgentState::ended);

  // The message carries the agent and its watch number. Agent 1 is now on watch 4, so an exit
  // reported by watch 3 must not end it.
  rig.hub->handle(msg::AgentExited{1, 3});  // a stale watch
  EXPECT_EQ(rig.table().find(1)->state, AgentState::idle);
  rig.hub->handle(msg::AgentExited{1, 4});
  EXPECT_EQ(rig.table().find(1)->state, AgentState::ended);

  rig.hub->broadcast_quiet(control::Event{control::ev::TerminalClosed{tid('b')}});
  EXPECT_EQ(rig.table().find(2)->state, AgentState::ended);
  EXPECT_FALSE(rig.table().find(2)->terminal);
  // Agent 3 had already ended but still pointed at terminal b; the close clears that too.
  EXPECT_FALSE(rig.table().find(3)->terminal);

  rig.st().delivery[11] = std::string(kSent);
  Landing landing;
  landing.agent = 2;
  landing.threads = {11};
  rig.hub->handle(msg::CommandFailed{std::any(CommandFailure{landing, "the command exited with code 1"})});
  EXPECT_EQ(rig.st().delivery[11], kManual);

  // The wait source and the due step are the agents': one payload per changed agent.
  EXPECT_EQ(rig.hub->waits(rig.t)[static_cast<std::size_t>(WaitSource::Agents)], Clock::duration::zero());
  rig.hub->run_due();
  auto sent = rig.payloads();
  // All three agents changed above, agent 3 only by losing its terminal.
  EXPECT_EQ(sent.size(), 3u);
}

TEST(AgentsPlug, TheTerminalSeenRequestRestsItsAgent) {
  Rig rig(true, plugged());
  auto& l = rig.add(1, 'a', AgentState::done);
  l.unseen = true;
  control::Request r;
  r.id = 1;
  r.req = control::Req{control::Name::TerminalSeen, control::req::TerminalSeen{tid('a')}};
  rig.hub->handle(msg::Request{1, std::move(r)});
  // Seeing the terminal moves a done agent with an unseen result to idle and marks it rested.
  EXPECT_EQ(rig.table().find(1)->state, AgentState::idle);
  EXPECT_TRUE(rig.table().find(1)->rested);
}

}  // namespace
}  // namespace brelk::daemon::agents
