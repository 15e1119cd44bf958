// The window's reading of the agents of an "agents.changed" event: required, optional and
// defaulted keys, the array form, the activity's tags, the counts and the resume records, and
// the bytes the page is given for them.
#include <gtest/gtest.h>

#include "app/codec/codec.hpp"

namespace brelk::app::codec {
namespace {

// Sends JSON texts for a single agent through from_daemon inside an "agents.changed" event, and
// compares the agent that comes out, written again by record::to_text, with the expected bytes.
// Table rows start from the least agent and append keys, so a row changes little at a time. A
// refusal is turned into text that starts with "fails", which lets accepted and refused input
// share one table. The later tests go the other way: they build agents in code, check their bytes,
// and read the daemon's own writing back to equal values.
const std::string kT = "00112233445566778899aabbccddeeff";
const std::string kF = "ffeeddccbbaa99887766554433221100";

// The nine required keys; `extra` goes after them (a key given again there counts, being last).
std::string least_keys(const std::string& extra = "") {
  // `extra` is pasted in before the closing brace, so it must bring its own leading comma, as in
  // `,"id":-1`.
  return R"({"id":7,"project":3,"harness":"claude","name":"Fix","renamed":false,"state":"working",)"
         R"("unseen":true,"started_at":100,"resume":{"can":true})" +
         extra + "}";
}

// The agent text is pasted unquoted into the event's list, so it may be an object, an array or any
// other JSON value. An agent that does not read fails the whole event, and its message is passed
// on under this helper's own error code. std::get throws if the text reads as another kind of
// message.
Result<Agent> read_agent(const std::string& agent) {
  auto read = from_daemon(R"({"ev":"agents.changed","project":3,"agents":[)" + agent + "]}");
  if (!read) return fail("invalid-data", read.error().message);
  const auto& agents = std::get<control::ev::AgentsChanged>(std::get<control::Event>(*read).value).agents;
  // Guards the index below, and catches a reader that skips an agent or splits it in two.
  if (agents.size() != 1) return fail("invalid-data", "not one agent");
  return agents[0];
}

// The agent written again as the page is given it, or "fails <message>".
std::string read_as(const std::string& agent) {
  auto read = read_agent(agent);
  if (!read) return "fails " + read.error().message;
  return record::to_text(*read);
}

// The least agent after one reading and writing. Terminal, folder, ended_at and fork appear as
// null, and rested, active_at, copy_id, archived and deleted with their defaults. Empty values of
// the other keys, such as model, tasks or subagents, are left out.
const std::string kLeastOut =
    R"({"id":7,"project":3,"terminal":null,"harness":"claude","name":"Fix","renamed":false,"state":"working",)"
    R"("unseen":true,"rested":false,"folder":null,"started_at":100,"active_at":0,"ended_at":null,)"
    R"("resume":{"can":true},"fork":null,"copy_id":false,"archived":false,"deleted":false})";

// The activity test uses this type too; there `agent` holds only the activity's JSON.
struct Case {
  std::string agent;
  std::string want;  // the written agent, or the start of "fails ..."
};

// A refusal is compared by its start, so a row may give just the telling part of a message. An
// accepted agent must match to the last byte.
void check(const Case& c) {
  const std::string got = read_as(c.agent);
  if (c.want.starts_with("fails")) {
    EXPECT_TRUE(got.starts_with(c.want)) << c.agent << "\n  read: " << got;
  } else {
    EXPECT_EQ(got, c.want) << c.agent;
  }
}

TEST(AgentReader, TheLeastAgentAndEachRequiredKey) {
  auto least = read_agent(least_keys());
  ASSERT_TRUE(least) << least.error().message;
  // Optional keys that are absent stay unset, rather than holding an empty text or a zero.
  EXPECT_FALSE(least->terminal || least->folder || least->activity || least->model || least->last_prompt ||
               least->ended_at || least->fork);
  EXPECT_EQ(least->active_at, 0u);
  EXPECT_EQ(least->subagents + least->held_threads, 0u);
  EXPECT_TRUE(least->tasks.is_empty());
  EXPECT_FALSE(least->rested || least->in_background || least->copy_id || least->archived || least->deleted ||
               least->route || least->outside || least->shown);
  // Written again it gains the keys always written, and nothing else.
  EXPECT_EQ(record::to_text(*least), kLeastOut);

  for (const std::string key : {"id", "project", "harness", "name", "renamed", "state", "unseen", "started_at", "resume"}) {
    // Parsed afresh for each key, so exactly one key is missing or null at a time.
    auto value = *json::parse(least_keys());
    value.erase(key);
    EXPECT_EQ(read_as(json::dump(value)), "fails missing field `" + key + "`");
    // Puts the erased key back as null. That is a different failure: the key is present, but null
    // is not a value of its type, so the message speaks of the type and not of a missing field.
    value[key] = nullptr;
    EXPECT_TRUE(read_as(json::dump(value)).starts_with("fails invalid type: null")) << key;
  }
}

TEST(AgentReader, OptionalKeysTakeNullAndDefaultedOnesRefuseIt) {
  for (const std::string key : {"terminal", "folder", "last_prompt", "activity", "model", "ended_at", "fork"}) {
    // For these keys null means the same as absence, so the output equals that of the least agent.
    EXPECT_EQ(read_as(least_keys(",\"" + key + "\":null")), kLeastOut) << key;
  }
  for (const std::string key : {"rested", "active_at", "subagents", "held_threads", "tasks", "in_background", "copy_id",
                                "archived", "deleted", "route", "outside", "shown"}) {
    // These keys may be absent and then take a default, but null does not stand for absence here:
    // it is refused like a value of the wrong type.
    EXPECT_TRUE(read_as(least_keys(",\"" + key + "\":null")).starts_with("fails invalid type: null")) << key;
  }
  std::string idle = kLeastOut;
  // 17 is the length of `"state":"working"`: 7 for the quoted key, 1 for the colon and 9 for the
  // quoted value. Only the state differs from the least output.
  idle.replace(idle.find(R"("state":"working")"), 17, R"("state":"idle")");
  // Repeated keys rely on the last one counting, so `"id":-1` replaces the 7. A state without
  // values may also be an object holding null or {}, but not one with keys. 4294967296 is one
  // above the largest u32. 1.0 is refused for an integer key although it is whole, and an unknown
  // key is passed over.
  const Case cases[] = {
      {least_keys(R"(,"state":"waiting")"), "fails unknown variant `waiting`"},
      {least_keys(R"(,"state":"Idle")"), "fails unknown variant `Idle`"},
      {least_keys(R"(,"state":{"idle":null})"), idle},
      {least_keys(R"(,"state":{"idle":{}})"), idle},
      {least_keys(R"(,"state":{"idle":{"a":1}})"), "fails invalid type: map"},
      {least_keys(R"(,"id":-1)"), "fails invalid value: integer `-1`, expected u64"},
      {least_keys(R"(,"project":"3")"), "fails invalid type: string \"3\", expected i64"},
      {least_keys(R"(,"subagents":4294967296)"), "fails invalid value: integer `4294967296`, expected u32"},
      {least_keys(R"(,"started_at":1.0)"), "fails invalid type: floating point"},
      {least_keys(R"(,"terminal":"xyz")"), "fails not a terminal id"},
      {least_keys(R"(,"last_prompt":5)"), "fails invalid type: integer `5`"},
      {least_keys(R"(,"other_key":[1,2])"), kLeastOut},
  };
  for (const Case& c : cases) check(c);
}

// The table has 28 values and "resume" is the 21st, the last required one. An array may stop
// anywhere after it, and the values left off take their defaults; 20 and 29 values are both
// refused.
TEST(AgentReader, TheArrayFormHoldsTwentyOneValuesAtLeast) {
  // The values of the least agent in table order, up to "resume".
  const std::string first21 = R"(7,3,null,"claude","Fix",false,"working",true,false,null,100,0,null,0,0,null,{},false,null,null,{"can":true})";
  EXPECT_EQ(read_as("[" + first21 + "]"), kLeastOut);
  // Cuts at the last `,{"can"`, which takes off just the resume value. The rest is kept on its own
  // so that a resume in array form can be put in its place.
  const std::string first20 = first21.substr(0, first21.rfind(",{\"can\""));
  EXPECT_TRUE(read_as("[" + first20 + "]").starts_with("fails invalid length 20")) << read_as("[" + first20 + "]");
  // The seven values after "resume": null for the fork, then false for copy_id, archived, deleted,
  // route, outside and shown. Spelling out the defaults gives the same agent as leaving them off.
  const std::string all28 = first21 + R"(,null,false,false,false,false,false,false)";
  EXPECT_EQ(read_as("[" + all28 + "]"), kLeastOut);
  EXPECT_TRUE(read_as("[" + all28 + ",false]").starts_with("fails invalid length 29"));
  // Nested records in their array forms too.
  EXPECT_EQ(read_as("[" + first20 + ",[false],[true]]"),
            kLeastOut.substr(0, kLeastOut.find("\"resume\"")) +
                R"("resume":{"can":false,"reason":null},"fork":{"can":true},"copy_id":false,"archived":false,"deleted":false})");
}

// The activity as the window keeps it: the written activity, "none", or "fails ...".
std::string activity_of(const std::string& activity) {
  // The activity goes in as one more key of the least agent, so a bad one shows up as a failure of
  // the whole event.
  auto read = read_agent(least_keys(",\"activity\":" + activity));
  if (!read) return "fails " + read.error().message;
  // "none" covers both a null activity and one dropped for its unknown tag; the agent itself is
  // kept in either case.
  return read->activity ? record::to_text(*read->activity) : "none";
}

TEST(AgentActivityReader, EveryClassOfTag) {
  // An unknown tag is dropped before its other keys are looked at: "compacting" with the number 5
  // as name gives none, while "tool" with the same name fails. The tag may follow other keys, and
  // the output order stays fixed. Words are matched by case, so "Shell" is unknown. The largest
  // u64 still counts as a position, but 2.0 and 1e30 are floating point and fail.
  const Case cases[] = {
      // Words: the four of the table, and any other as no activity.
      {R"({"kind":"permission"})", R"({"kind":"permission"})"},
      {R"({"command":"rm -rf b","kind":"permission"})", R"({"kind":"permission","command":"rm -rf b"})"},
      {R"({"kind":"permission","command":null})", R"({"kind":"permission"})"},
      {R"({"kind":"question","command":"x","name":5})", R"({"kind":"question"})"},
      {R"({"kind":"shell","command":"make"})", R"({"kind":"shell","command":"make"})"},
      {R"({"kind":"tool","name":"Edit"})", R"({"kind":"tool","name":"Edit"})"},
      {R"({"kind":"other"})", "none"},
      {R"({"kind":"compacting","name":5,"command":[]})", "none"},
      {R"({"kind":"Shell","command":"make"})", "none"},
      {R"({"kind":""})", "none"},
      // Positions: 0 to 3 pick their variant, larger ones no activity.
      {R"({"kind":0,"command":"ls"})", R"({"kind":"permission","command":"ls"})"},
      {R"({"kind":1})", R"({"kind":"question"})"},
      {R"({"kind":2,"command":"make"})", R"({"kind":"shell","command":"make"})"},
      {R"({"kind":3,"name":"Edit"})", R"({"kind":"tool","name":"Edit"})"},
      {R"({"kind":4})", "none"},
      {R"({"kind":7})", "none"},
      {R"({"kind":18446744073709551615})", "none"},
      // Anything else fails the agent.
      {R"({"kind":-1})", "fails invalid value: integer `-1`"},
      {R"({"kind":2.0,"command":"make"})", "fails invalid type: floating point"},
      {R"({"kind":1e30})", "fails invalid type: floating point"},
      {R"({"kind":true})", "fails invalid type: boolean"},
      {R"({"kind":null})", "fails invalid type: null"},
      {R"({"kind":["shell"]})", "fails invalid type: sequence"},
      {R"({"kind":{"shell":null}})", "fails invalid type: map"},
      {R"({"command":"make"})", "fails missing field `kind`"},
      {R"({})", "fails missing field `kind`"},
      {R"("shell")", "fails invalid type: string \"shell\""},
      {R"(2)", "fails invalid type: integer `2`"},
      // A variant's own keys are not covered by the fallback.
      {R"({"kind":"shell"})", "fails missing field `command`"},
      {R"({"kind":2})", "fails missing field `command`"},
      {R"({"kind":"tool","name":5})", "fails invalid type: integer `5`"},
      // The array form: the tag, then the variant's values.
      {R"(["shell","make"])", R"({"kind":"shell","command":"make"})"},
      {R"([2,"make"])", R"({"kind":"shell","command":"make"})"},
      {R"(["shell"])", "fails invalid length 1"},
      {R"(["permission"])", R"({"kind":"permission"})"},
      {R"(["tool","Edit","x"])", "fails invalid length 3"},
      {R"(["somewhere"])", "none"},
      {R"([])", "fails invalid length 0"},
      {"null", "none"},
  };
  for (const Case& c : cases) {
    const std::string got = activity_of(c.agent);
    // The same rule as in check(), which can't be used here because it would read the text as a
    // whole agent.
    if (c.want.starts_with("fails")) {
      EXPECT_TRUE(got.starts_with(c.want)) << c.agent << "\n  read: " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.agent;
    }
  }
  // The daemon's own reading keeps refusing a word it does not know, and a position.
  EXPECT_FALSE(record::from_value<AgentActivity>(*json::parse(R"({"kind":"compacting"})")));
  // The command is given, so the refusal comes from the position alone; the same object read as a
  // shell activity inside the event above.
  EXPECT_FALSE(record::from_value<AgentActivity>(*json::parse(R"({"kind":2,"command":"x"})")));
  // Outside an event body a position does not read in the window either; a word does.
  EXPECT_FALSE(record::from_value<AgentActivity>(*json::parse(R"({"kind":2,"command":"x"})"), kReplyValue));
  EXPECT_TRUE(record::from_value<AgentActivity>(*json::parse(R"({"kind":"compacting"})"), kReplyValue));
}

// The "tasks", "resume" or "fork" of an agent as the page is given it ("left out" when the
// agent's writer leaves it out), or "fails ...".
std::string key_of(const std::string& key, const std::string& value) {
  // The least agent already has a "resume", so a row for that key gives it twice, and the later
  // one counts.
  auto read = read_agent(least_keys(",\"" + key + "\":" + value));
  if (!read) return "fails " + read.error().message;
  // Looks for the key in the whole written agent first, because leaving a key out is the agent
  // writer's choice: the part written alone would still give text, such as "{}" for empty tasks.
  if (record::to_text(*read).find("\"" + key + "\":") == std::string::npos) return "left out";
  if (key == "tasks") return record::to_text(read->tasks);
  if (key == "fork") return read->fork ? record::to_text(*read->fork) : "null";
  // Any key other than "tasks" and "fork" ends here, so a row for a new key needs its own branch
  // above.
  return record::to_text(read->resume);
}

TEST(AgentTasksAndResumeReaders, AtTheirBounds) {
  struct Row {
    std::string key, value, want;
  };
  // Zero counts are not written, and when all are zero the agent loses the "tasks" key. 4294967295
  // is the largest count and one more is refused. A short array fills up with zeros, so [0,2] is
  // two shells; eight values are too many for seven counts. For "resume" and "fork", a reason is
  // dropped when `can` is true and written, as null if need be, when it is false.
  const Row rows[] = {
      {"tasks", "{}", "left out"},
      {"tasks", "[]", "left out"},
      {"tasks", R"({"shells":0,"mcp":0})", "left out"},
      {"tasks", R"({"other":4294967295,"workflows":1,"unknown":3})", R"({"workflows":1,"other":4294967295})"},
      {"tasks", R"({"cloud":4294967296})", "fails invalid value: integer `4294967296`, expected u32"},
      {"tasks", R"({"cloud":-1})", "fails invalid value: integer `-1`, expected u32"},
      {"tasks", R"({"cloud":null})", "fails invalid type: null"},
      {"tasks", R"({"cloud":"1"})", "fails invalid type: string"},
      {"tasks", "[1,2,3,4,5,6,7]", R"({"workflows":1,"shells":2,"monitors":3,"teammates":4,"cloud":5,"mcp":6,"other":7})"},
      {"tasks", "[0,2]", R"({"shells":2})"},
      {"tasks", "[1,2,3,4,5,6,7,8]", "fails invalid length 8"},
      {"tasks", "7", "fails invalid type: integer `7`"},
      {"resume", R"({"can":false})", R"({"can":false,"reason":null})"},
      {"resume", R"({"can":false,"reason":null})", R"({"can":false,"reason":null})"},
      {"resume", R"({"can":false,"reason":"busy"})", R"({"can":false,"reason":"busy"})"},
      {"resume", R"({"can":true,"reason":"busy"})", R"({"can":true})"},
      {"resume", R"({"reason":"busy"})", "fails missing field `can`"},
      {"resume", R"({"can":null})", "fails invalid type: null"},
      {"resume", R"({"can":"yes"})", "fails invalid type: string"},
      {"resume", R"({"can":false,"reason":1})", "fails invalid type: integer `1`"},
      {"resume", "[true]", R"({"can":true})"},
      {"resume", "[false]", R"({"can":false,"reason":null})"},
      {"resume", R"([false,"busy"])", R"({"can":false,"reason":"busy"})"},
      {"resume", "[]", "fails invalid length 0"},
      {"resume", R"([false,"busy",1])", "fails invalid length 3"},
      {"fork", R"({"can":false})", R"({"can":false,"reason":null})"},
      {"fork", "[true]", R"({"can":true})"},
  };
  for (const Row& row : rows) {
    const std::string got = key_of(row.key, row.value);
    if (row.want.starts_with("fails")) {
      EXPECT_TRUE(got.starts_with(row.want)) << row.key << ": " << row.value << "\n  read: " << got;
    } else {
      EXPECT_EQ(got, row.want) << row.key << ": " << row.value;
    }
  }
}

// Sets every key of the agent's table, so none is left out when it is written. The values sit at
// the edges: the largest u64 as id, a negative project, the largest u32 as held_threads, and
// quotes in the name that must be escaped. A field added to the agent should be set here too, and
// in the expected bytes below.
Agent full_agent() {
  Agent a;
  a.id = 18446744073709551615u;
  a.project = ProjectId{-3};
  a.terminal = *TerminalId::from_str(kT);
  a.harness = "codex";
  a.name = "Fix \"login\"";
  a.renamed = true;
  a.state = AgentState::waits;
  a.unseen = true;
  a.rested = true;
  a.folder = *FolderId::from_str(kF);
  a.started_at = 100;
  a.active_at = 200;
  // The Private wrapper does not mask the text in the page's payload: the expected bytes hold
  // "make it work" in full, and the command "rm x" likewise.
  a.last_prompt = Private("make it work");
  a.subagents = 2;
  a.held_threads = 4294967295u;
  a.activity = AgentActivity{activity::Permission{Private("rm x")}};
  // The counts go by position: workflows, shells, monitors, teammates, cloud, mcp, other. This is
  // 2 shells and 1 mcp, and the five zeros must not appear in the output.
  a.tasks = AgentTasks{0, 2, 0, 0, 0, 1, 0};
  a.in_background = true;
  a.model = "m1";
  a.ended_at = 300;
  a.resume = Resume::no(std::nullopt);
  a.fork = Resume::yes();
  a.copy_id = true;
  a.archived = true;
  a.deleted = true;
  a.route = true;
  a.outside = true;
  a.shown = true;
  return a;
}

TEST(AgentPayload, BytesOfALeastAndAFullAgentAndTheirParts) {
  auto least = read_agent(least_keys());
  ASSERT_TRUE(least);
  EXPECT_EQ(record::to_text(*least), kLeastOut);
  EXPECT_EQ(record::to_text(full_agent()),
            R"({"id":18446744073709551615,"project":-3,"terminal":")" + kT +
                R"(","harness":"codex","name":"Fix \"login\"","renamed":true,"state":"waits","unseen":true,"rested":true,)"
                R"("folder":")" + kF +
                R"(","started_at":100,"active_at":200,"last_prompt":"make it work","subagents":2,)"
                R"("held_threads":4294967295,"activity":{"kind":"permission","command":"rm x"},)"
                R"("tasks":{"shells":2,"mcp":1},"in_background":true,"model":"m1","ended_at":300,)"
                R"("resume":{"can":false,"reason":null},"fork":{"can":true},"copy_id":true,"archived":true,)"
                R"("deleted":true,"route":true,"outside":true,"shown":true})");
  // The page's "brelk:agents" payload is the event's body without "ev".
  const control::ev::AgentsChanged changed{ProjectId{3}, {*least, full_agent()}};
  // Put together from the two agents' own texts, so this line tests only the wrapping: the key
  // order, the comma and the absence of "ev".
  EXPECT_EQ(record::to_text(changed), R"({"project":3,"agents":[)" + kLeastOut + "," + record::to_text(full_agent()) + "]}");
  EXPECT_EQ(record::to_text(control::ev::AgentsChanged{ProjectId{3}, {}}), R"({"project":3,"agents":[]})");

  EXPECT_EQ(record::to_text(Resume::yes()), R"({"can":true})");
  // Built directly, a record can hold a reason beside a true `can`; the writer drops it, just as
  // the reader's rows above show.
  EXPECT_EQ(record::to_text(Resume{true, "ignored"}), R"({"can":true})");
  EXPECT_EQ(record::to_text(Resume::no(std::nullopt)), R"({"can":false,"reason":null})");
  EXPECT_EQ(record::to_text(Resume::no("busy")), R"({"can":false,"reason":"busy"})");
  // Written alone, empty tasks give an empty object; it is the agent's writer that leaves the key
  // out.
  EXPECT_EQ(record::to_text(AgentTasks{}), "{}");
  EXPECT_EQ(record::to_text(AgentTasks{1, 0, 0, 0, 0, 0, 7}), R"({"workflows":1,"other":7})");
}

// What the daemon writes for its agents, as event and as reply value, reads back equal.
TEST(AgentAgreement, TheDaemonsAgentsReadBackEqual) {
  // Everything but the name and the harness stays at its default, so this also shows that the
  // defaults are written in a form the reader takes.
  Agent bare;
  bare.name = "a";
  bare.harness = "claude";
  Agent shell = full_agent();
  shell.activity = AgentActivity{activity::Shell{Private("make")}};
  shell.fork = Resume::no("not here");
  Agent question = bare;
  question.activity = AgentActivity{activity::Question{}};
  Agent tool = bare;
  tool.activity = AgentActivity{activity::Tool{"Edit"}};
  tool.resume = Resume::yes();
  // Between them the agents have no activity, a permission, a shell, a question and a tool, and a
  // resume and fork with and without a reason.
  const std::vector<Agent> agents{bare, full_agent(), shell, question, tool};
  const control::Event event{control::ev::AgentsChanged{ProjectId{3}, agents}};
  const std::string text = event.to_text();
  auto read = from_daemon(text);
  ASSERT_TRUE(read) << text << ": " << read.error().message;
  // Compares whole agents and their order, so a field lost on the way fails here even if the text
  // still reads.
  EXPECT_EQ(std::get<control::ev::AgentsChanged>(std::get<control::Event>(*read).value).agents, agents);
  for (const Agent& a : agents) {
    // The second route skips the event and its text: each agent becomes a JSON value and is read
    // with the reply context. That context takes tags as words only, which is how the writer gives
    // them.
    auto value = record::from_value<Agent>(record::to_value(a), kReplyValue);
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(*value, a);
  }
  // The daemon's "other" activity is kept as none: the page never sees "other".
  Agent other = bare;
  other.activity = AgentActivity{activity::Other{}};
  const std::string with_other = control::Event{control::ev::AgentsChanged{ProjectId{3}, {other}}}.to_text();
  // Makes sure the daemon's text really holds the "other" activity; without it the checks below
  // would pass with nothing to drop.
  ASSERT_NE(with_other.find(R"("activity":{"kind":"other"})"), std::string::npos);
  auto kept = from_daemon(with_other);
  ASSERT_TRUE(kept);
  const auto& back = std::get<control::ev::AgentsChanged>(std::get<control::Event>(*kept).value).agents;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_FALSE(back[0].activity);
  // Searching the whole text works because the bare agent is named "a" and has no task counts,
  // whose "other" key would match as well.
  EXPECT_EQ(record::to_text(back[0]).find("other"), std::string::npos);
}

}  // namespace
}  // namespace brelk::app::codec
