// The review threads' side of an agent's revival, on the agents' hub rig with the threads plugged
// in: the agent's threads that wait to be sent to it queue again as one message, the window
// hears of them, and a thread that a queued message already carries is not sent twice.
#include <gtest/gtest.h>

#include "daemon/agents/hub/life.hpp"
#include "daemon/agents/hub/resume.hpp"
#include "daemon/agents/tests/rig.hpp"
#include "daemon/review/hub/hub_threads.hpp"
#include "protocol/agent_text.hpp"
#include "store/tables_threads.hpp"

namespace brelk::daemon::threads {
namespace {

using namespace agents::testing;

const std::string kUuid = "0f6e3c52-6d0e-4bd6-9b0a-6c8f1f0f3d11";
const std::string kOther = "1a2b3c4d-0000-4bd6-9b0a-6c8f1f0f3d11";

Plugs with_threads() {
  Plugs plugs = Plugs::core();
  auto st = std::make_shared<State>();
  st->wall = [] { return std::int64_t{1'700'000'000}; };
  plug(plugs, nullptr, st);
  return plugs;
}

struct Revival : ::testing::Test {
  Rig rig{true, with_threads()};
  ProjectId project = rig.project();
  FolderId folder = *FolderId::from_str(std::string(32, 'a'));

  void SetUp() override {
    rig.hub->before_loop();
    rig.terms->terminals[tid('a')] = agents::TerminalFacts{project, folder, "", false};
    rig.terms->terminals[tid('b')] = agents::TerminalFacts{project, folder, "", false};
  }
  // A thread of `agent` on a.txt; with `answered`, the agent replied on it already.
  std::int64_t thread(std::int64_t agent, bool answered = false) {
    store::TableTx tx(*rig.hub->store());
    store::NewThread n;
    n.project = project.value;
    n.folder = folder;
    n.path = "a.txt";
    n.agent = agent;
    auto made = store::insert_thread(tx, n);
    EXPECT_TRUE(made) << made.error().text();
    if (!made) return 0;
    if (answered) {
      store::NewComment c;
      c.thread = made->id;
      c.author = "agent";
      c.body = "done";
      c.agent_id = agent;
      EXPECT_TRUE(store::insert_comment(tx, c));
    }
    EXPECT_TRUE(tx.commit());
    return made->id;
  }
  // The threads the window was told of, with their delivery texts.
  std::map<std::uint64_t, std::string> told() {
    std::map<std::uint64_t, std::string> out;
    for (auto& e : rig.events())
      if (auto* t = std::get_if<control::ev::ThreadsChanged>(&e.value))
        for (const auto& one : t->threads) out[one.id] = one.delivery.value_or("");
    return out;
  }
};

TEST_F(Revival, TheThreadsThatWaitForARevivedAgentQueueAgainOnce) {
  const auto agent = *agents::agent_make(*rig.hub, tid('a'), "claude", kUuid, {});
  const auto other = *agents::agent_make(*rig.hub, tid('b'), "claude", kOther, {});
  const auto fresh = thread(agent);
  const auto answered = thread(agent, true);
  const auto queued = thread(agent);
  const auto sent = thread(agent);
  const auto others = thread(other);
  auto& st = rig.st();
  agents::agent_end(*rig.hub, agent);
  for (auto t : {fresh, answered, others}) st.delivery[t] = std::string(agents::kWaitsToSend);
  st.delivery[sent] = std::string(agents::kSent);
  agents::queue_delivery(*rig.hub, agent, agents::PendingDelivery{"earlier", {queued}, {}, 0});
  rig.events();

  // The resume was typed into the terminal; the agent's first hook there revives it.
  agents::agents_resume_started(*rig.hub, {1, 1}, tid('a'), agent, "claude --resume");
  ASSERT_EQ(agents::agent_make(*rig.hub, tid('a'), "claude", kUuid, {}), agent);

  const auto& pending = st.pending[agent];
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].threads, std::vector<std::int64_t>{queued});
  EXPECT_EQ(pending[1].threads, (std::vector<std::int64_t>{fresh, answered}));
  EXPECT_EQ(pending[1].text, agent_text::format_send_message(2, 1, 1));
  EXPECT_EQ(told(), (std::map<std::uint64_t, std::string>{{static_cast<std::uint64_t>(fresh), "waits to send"},
                                                          {static_cast<std::uint64_t>(answered), "waits to send"}}));

  // Once queued they are carried: a second revival sends nothing more.
  agents::agent_end(*rig.hub, agent);
  agents::agents_resume_started(*rig.hub, {1, 2}, tid('a'), agent, "claude --resume");
  rig.events();
  ASSERT_EQ(agents::agent_make(*rig.hub, tid('a'), "claude", kUuid, {}), agent);
  EXPECT_EQ(st.pending[agent].size(), 2u);
  EXPECT_TRUE(told().empty());
}

}  // namespace
}  // namespace brelk::daemon::threads
