// Agent records in both writing modes, their omitted and null keys, and activity equality.
#include "protocol/agent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelk {
namespace {

// Builds an agent in the middle of a turn, the shared starting point of the two record tests.
// Fields it doesn't assign keep their defaults, and the expected JSON spells out both groups, so a
// changed value here means changed strings there.
Agent live() {
  Agent a;
  a.id = 7;
  a.project = ProjectId{3};
  a.harness = "claude";
  a.name = "Fix login";
  a.state = AgentState::working;
  a.started_at = 1700000000;
  a.active_at = 1700000100;
  a.resume = Resume::no("The agent is in a turn.");
  return a;
}

// Collects the names in iteration order. Comparing the result as a vector therefore checks the
// order of the keys as well as their presence.
std::vector<std::string> keys_of(const json::Ordered& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : v.items()) out.push_back(k);
  return out;
}

TEST(Agent, LiveAgentWritesTheseKeysInOrder) {
  const Agent a = live();
  // An unset terminal, folder, ended_at and fork still have a key. Fields such as last_prompt,
  // subagents, activity, tasks, model and route have none until they are set, as the full agent
  // shows.
  EXPECT_EQ(keys_of(record::to_ordered(a)),
            (std::vector<std::string>{"id", "project", "terminal", "harness", "name", "renamed",
                                      "state", "unseen", "rested", "folder", "started_at",
                                      "active_at", "ended_at", "resume", "fork", "copy_id",
                                      "archived", "deleted"}));
  // Text follows the record's own key order, so it starts with "id", while the sorted reply form
  // starts with "active_at". Unset keys such as terminal appear as null rather than going missing.
  EXPECT_EQ(record::to_text(a),
            R"({"id":7,"project":3,"terminal":null,"harness":"claude","name":"Fix login",)"
            R"("renamed":false,"state":"working","unseen":false,"rested":false,"folder":null,)"
            R"("started_at":1700000000,"active_at":1700000100,"ended_at":null,)"
            R"("resume":{"can":false,"reason":"The agent is in a turn."},"fork":null,)"
            R"("copy_id":false,"archived":false,"deleted":false})");
  // The reply form: the same keys, sorted.
  EXPECT_EQ(json::dump(record::to_value(a)),
            R"({"active_at":1700000100,"archived":false,"copy_id":false,"deleted":false,)"
            R"("ended_at":null,"folder":null,"fork":null,"harness":"claude","id":7,)"
            R"("name":"Fix login","project":3,"renamed":false,)"
            R"("rested":false,"resume":{"can":false,"reason":"The agent is in a turn."},)"
            R"("started_at":1700000000,"state":"working","terminal":null,"unseen":false})");
}

TEST(Agent, FullAgentBothModes) {
  Agent a = live();
  // This id and the folder id below hold different digits, so a mix-up of the two fields would
  // show in the expected text.
  a.terminal = TerminalId::from_str("00112233445566778899aabbccddeeff").value();
  a.renamed = true;
  a.state = AgentState::idle;
  a.unseen = true;
  a.rested = true;
  a.folder = FolderId::from_str("ffeeddccbbaa99887766554433221100").value();
  // The inner quotes check JSON escaping. They also show that a Private value is written out in
  // full in the record.
  a.last_prompt = Private("make it \"work\"");
  a.subagents = 2;
  a.held_threads = 1;
  a.activity = AgentActivity{activity::Shell{Private("make")}};
  // One nonzero count is enough for "tasks" to appear, and the counts left at zero stay out of it:
  // {"shells":2}.
  a.tasks.shells = 2;
  a.in_background = true;
  a.model = "opus";
  a.ended_at = 1700000200;
  a.resume = Resume::yes();
  // A refusal with no reason is an object with a null reason. That differs from an unset fork,
  // which is written as a plain null in the live agent.
  a.fork = Resume::no(std::nullopt);
  a.copy_id = true;
  a.archived = true;
  a.deleted = true;
  a.route = true;
  a.outside = true;
  a.shown = true;
  // The optional keys take fixed places among the others: last_prompt to model stand between
  // active_at and ended_at, while route, outside and shown follow deleted.
  EXPECT_EQ(record::to_text(a),
            R"({"id":7,"project":3,"terminal":"00112233445566778899aabbccddeeff","harness":"claude",)"
            R"("name":"Fix login","renamed":true,"state":"idle","unseen":true,"rested":true,)"
            R"("folder":"ffeeddccbbaa99887766554433221100","started_at":1700000000,)"
            R"("active_at":1700000100,"last_prompt":"make it \"work\"","subagents":2,)"
            R"("held_threads":1,"activity":{"kind":"shell","command":"make"},"tasks":{"shells":2},)"
            R"("in_background":true,"model":"opus","ended_at":1700000200,"resume":{"can":true},)"
            R"("fork":{"can":false,"reason":null},"copy_id":true,"archived":true,"deleted":true,)"
            R"("route":true,"outside":true,"shown":true})");
  // Sorting reaches nested objects too: activity starts with "command" here but with "kind" in the
  // text form.
  EXPECT_EQ(json::dump(record::to_value(a)),
            R"({"active_at":1700000100,"activity":{"command":"make","kind":"shell"},"archived":true,)"
            R"("copy_id":true,"deleted":true,"ended_at":1700000200,)"
            R"("folder":"ffeeddccbbaa99887766554433221100","fork":{"can":false,"reason":null},)"
            R"("harness":"claude","held_threads":1,"id":7,"in_background":true,)"
            R"("last_prompt":"make it \"work\"","model":"opus","name":"Fix login","outside":true,)"
            R"("project":3,"renamed":true,"rested":true,"resume":{"can":true},"route":true,)"
            R"("shown":true,"started_at":1700000000,"state":"idle","subagents":2,)"
            R"("tasks":{"shells":2},"terminal":"00112233445566778899aabbccddeeff","unseen":true})");
  // What the window reads back is what was written.
  for (const Agent& x : {a, live()}) {
    // The full agent proves that set values survive the round trip. The live one proves that
    // omitted and null keys read back as the defaults.
    const auto back = record::from_value<Agent>(record::to_value(x));
    // An ASSERT, because the next line dereferences the result. A failure ends the test and prints
    // the reader's own message.
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, x);
  }
}

TEST(Agent, Parts) {
  AgentTasks t;
  EXPECT_TRUE(t.is_empty());
  EXPECT_EQ(record::to_text(t), "{}");
  t.other = 1;
  EXPECT_FALSE(t.is_empty());
  // The seven counts differ, so two swapped names or positions would change the text.
  const AgentTasks all{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(record::to_text(all),
            R"({"workflows":1,"shells":2,"monitors":3,"teammates":4,"cloud":5,"mcp":6,"other":7})");

  struct Case {
    AgentActivity activity;
    std::string text;
  };
  // A permission without a command leaves the key out instead of writing null, unlike the reason
  // of a refused Resume.
  const Case activities[] = {
      {{activity::Permission{}}, R"({"kind":"permission"})"},
      {{activity::Permission{Private("rm -rf build")}}, R"({"kind":"permission","command":"rm -rf build"})"},
      {{activity::Question{}}, R"({"kind":"question"})"},
      {{activity::Shell{Private("make")}}, R"({"kind":"shell","command":"make"})"},
      {{activity::Tool{"Edit"}}, R"({"kind":"tool","name":"Edit"})"},
      {{activity::Other{}}, R"({"kind":"other"})"},
  };
  for (const Case& c : activities) {
    EXPECT_EQ(record::to_text(c.activity), c.text);
    // Reading has to pick the right alternative from "kind" and tell a missing command from a
    // present one, since the comparison below covers both.
    const auto back = record::from_text<AgentActivity>(c.text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c.activity);
  }

  EXPECT_EQ(record::to_text(Resume::no(std::nullopt)), R"({"can":false,"reason":null})");
  EXPECT_EQ(record::to_text(Resume::no("Brelk does not resume this harness.")),
            R"({"can":false,"reason":"Brelk does not resume this harness."})");
  EXPECT_EQ(record::to_text(Resume::yes()), R"({"can":true})");
  // The reason is dropped when can is true, so this value's text is the same as that of
  // Resume::yes().
  EXPECT_EQ(record::to_text(Resume{true, "ignored"}), R"({"can":true})");
  EXPECT_EQ(Resume::no(std::nullopt), (Resume{false, std::nullopt}));
}

// Two activities are equal when both the kind and its contents match.
TEST(Agent, ActivityEquality) {
  const AgentActivity p{activity::Permission{}};
  const AgentActivity p_ls{activity::Permission{Private("ls")}};
  const AgentActivity p_rm{activity::Permission{Private("rm")}};
  const AgentActivity shell_ls{activity::Shell{Private("ls")}};
  const AgentActivity tool_ls{activity::Tool{"ls"}};
  EXPECT_EQ(p, (AgentActivity{activity::Permission{}}));
  EXPECT_EQ(p_ls, (AgentActivity{activity::Permission{Private("ls")}}));
  EXPECT_NE(p, p_ls);
  // No command and an empty command are different values.
  EXPECT_NE(p, (AgentActivity{activity::Permission{Private("")}}));
  EXPECT_NE(p_ls, p_rm);
  // The same text under another kind doesn't make two activities equal.
  EXPECT_NE(p_ls, shell_ls);
  EXPECT_NE(shell_ls, tool_ls);
  // Kinds that carry no data still differ from each other.
  EXPECT_NE((AgentActivity{activity::Question{}}), (AgentActivity{activity::Other{}}));
  EXPECT_EQ((AgentActivity{activity::Other{}}), (AgentActivity{activity::Other{}}));
}

}  // namespace
}  // namespace brelk
