// Harness events to signals, the dedup key, the declined pairs and the attach decision.
#include <gtest/gtest.h>

#include "daemon/agents/signals.hpp"

namespace brelk::daemon::agents {
namespace {

namespace w = harness::what;

// A base event with a fixed conversation and folder and no model or agent, so a test sets only
// what it is about.
harness::Event ev(harness::What what) {
  harness::Event e;
  e.conversation = "c1";
  e.cwd = "/w";
  e.what = std::move(what);
  return e;
}

std::vector<std::string> types(const std::vector<intake::Pair>& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs) out.emplace_back(word(p.signal.body));
  return out;
}

// A model adds a `model` pair at the end, but not for `start` and `end`. Compact gives nothing by
// itself, so with a model that pair stands alone. A tool end gives one `write` for all its valid
// paths and none when no path is valid.
TEST(Signals, KindsGiveTheirBodiesInOrder) {
  using V = std::vector<std::string>;
  w::Stop idle;
  idle.idle = true;
  w::Stop failed;
  failed.outcome = harness::Outcome::Failed;
  failed.tasks = harness::Tasks{1, 2, 3};
  failed.answer = "done";
  struct Case {
    const char* what;
    harness::What kind;
    bool model;
    V want;
  } cases[] = {
      {"start", w::Start{harness::Source::Resume}, true, V{"start"}},
      {"prompt", w::Prompt{"fix it", 0}, false, V{"prompt"}},
      {"idle stop", idle, false, V{"idle"}},
      {"stop with a model", failed, true, V{"stop", "model"}},
      {"permission", w::Ask{"rm -rf x", harness::AskKind::Permission}, false, V{"ask"}},
      {"question", w::Ask{std::nullopt, harness::AskKind::Question}, false, V{"ask"}},
      {"tool start", w::ToolStart{"t1", harness::ToolKind::Shell, true, "ls"}, false, V{"tool-start"}},
      {"tool end with writes", w::ToolEnd{"t1", false, {"/w/a", "/w/\xFF", "/w/b"}}, true,
       V{"tool-end", "write", "model"}},
      {"tool end, no valid path", w::ToolEnd{"", true, {"\xFF"}}, false, V{"tool-end"}},
      {"subagent start", w::Subagent::start(), false, V{"subagent-start"}},
      {"subagent stop", w::Subagent::stop(harness::Tasks{0, 0, 1}), false, V{"subagent-stop"}},
      {"compact", w::Compact{}, false, V{}},
      {"compact with a model", w::Compact{}, true, V{"model"}},
      {"answered", w::Answered{"yes"}, false, V{}},
      {"end with a model", w::End{harness::EndReason::Idle}, true, V{"end"}},
      {"title", w::Title{"Refactor"}, false, V{"title"}},
      {"folder news", w::Update{}, false, V{"cwd"}},
  };
  for (const auto& c : cases) {
    auto e = ev(c.kind);
    // Set only where the case asks for it, so the other cases also show that no `model` pair
    // appears without a model.
    if (c.model) e.model = "m-1";
    EXPECT_EQ(types(intake::signals_of(e)), c.want) << c.what;
  }
}

// Checks the fields behind the words: what is copied to each signal, what is left out as unknown,
// and which event goes with each pair.
TEST(Signals, BodiesCarryTheEventsFacts) {
  w::Stop stop;
  stop.outcome = harness::Outcome::Failed;
  stop.tasks = harness::Tasks{1, 2, 3};
  stop.answer = "the answer";
  auto e = ev(stop);
  e.model = "m-2";
  e.agent = "sub-1";
  auto pairs = intake::signals_of(e);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].signal.session_id, "c1");
  EXPECT_EQ(pairs[0].signal.cwd, "/w");
  EXPECT_EQ(pairs[0].signal.agent_id, "sub-1");
  const auto& s = std::get<signal::Stop>(pairs[0].signal.body);
  EXPECT_TRUE(s.failed);
  EXPECT_EQ(s.tasks.subagents, 1u);
  EXPECT_EQ(s.tasks.workflows, 2u);
  EXPECT_EQ(s.tasks.other, 3u);
  // The answer is held in a wrapper, and its text is read only through `reveal`.
  EXPECT_EQ(s.answer->reveal(), "the answer");
  const auto& m = std::get<signal::Model>(pairs[1].signal.body);
  EXPECT_EQ(m.model, "m-2");
  // Marks the model as one filled in from another event, here a stop.
  EXPECT_TRUE(m.fill);
  // The model pair's event moves no state.
  EXPECT_TRUE(std::holds_alternative<w::Update>(pairs[1].event.what));
  EXPECT_TRUE(std::holds_alternative<w::Stop>(pairs[0].event.what));

  auto starts = intake::signals_of(ev(w::Start{harness::Source::Other}));
  EXPECT_EQ(std::get<signal::Start>(starts[0].signal.body).source, std::nullopt);  // unknown source
  EXPECT_EQ(std::get<signal::Start>(intake::signals_of(ev(w::Start{harness::Source::Fork}))[0].signal.body).source,
            "fork");

  // The paths that are not valid UTF-8 drop out. Of the rest, the first becomes `path` and the
  // others follow in `more` in their order: `/w/a`, then `/w/b` and `/w/c`.
  auto writes = intake::signals_of(ev(w::ToolEnd{"t9", false, {"\xFE", "/w/a", "/w/\xFF", "/w/b", "/w/c"}}));
  const auto& wr = std::get<signal::Write>(writes[1].signal.body);
  EXPECT_EQ(wr.tool_use_id, "t9");
  EXPECT_EQ(wr.path, "/w/a");
  EXPECT_EQ(wr.more, (std::vector<std::string>{"/w/b", "/w/c"}));
  EXPECT_FALSE(std::get<signal::ToolEnd>(writes[0].signal.body).failed);

  // An empty tool id becomes an absent one, and a question has no tool name, whereas an MCP tool
  // is named `MCP`.
  auto tool = intake::signals_of(ev(w::ToolStart{"", harness::ToolKind::Question, false, std::nullopt}));
  const auto& ts = std::get<signal::ToolStart>(tool[0].signal.body);
  EXPECT_EQ(ts.tool_use_id, std::nullopt);
  EXPECT_EQ(ts.tool, std::nullopt);
  EXPECT_FALSE(ts.shell);
  EXPECT_EQ(std::get<signal::ToolStart>(
                intake::signals_of(ev(w::ToolStart{"x", harness::ToolKind::Mcp, false, {}}))[0].signal.body)
                .tool,
            "MCP");

  // A folder that is not valid UTF-8 is left out of the signal, but the signal itself is still
  // made.
  auto bad_folder = ev(w::Prompt{"p", 0});
  bad_folder.cwd = "/w/\xFF";
  EXPECT_EQ(intake::signals_of(bad_folder)[0].signal.cwd, std::nullopt);
  // A question drops the command text even when the event carries one.
  EXPECT_EQ(std::get<signal::Ask>(
                intake::signals_of(ev(w::Ask{"cmd", harness::AskKind::Question}))[0].signal.body).command,
            std::nullopt);
}

TEST(Signals, SipHashMatchesItsReference) {
  // Reference values of SipHash-1-3 with zero keys.
  EXPECT_EQ(intake::siphash13("abc"), 0xc03bc3a0042630f2ull);
  // These 19 bytes make two full 8-byte blocks and a tail of three, while `abc` is a tail only;
  // together they cover both paths of the hash.
  EXPECT_EQ(intake::siphash13("0123456789abcdefXYZ"), 0x283e7687cd67183bull);
}

// Equal events must give equal keys, and a change in any one of the time, harness, conversation or
// text must give another key.
TEST(Signals, KeyTellsRepeatsFromNewEvents) {
  auto sig = intake::signals_of(ev(w::Prompt{"fix", 0}))[0].signal;
  intake::HookEvent a{"claude", sig, 100};
  EXPECT_EQ(intake::key(a), intake::key(a));
  auto later = a;
  later.at = 101;
  auto other_harness = a;
  other_harness.harness = "codex";
  auto no_conversation = a;
  no_conversation.signal.session_id.reset();
  auto empty_conversation = a;
  // An empty conversation must not hash like an absent one, so both variants are in the set.
  empty_conversation.signal.session_id = "";
  auto other_text = a;
  other_text.signal.body = signal::Prompt{Private("fix!")};
  // A set drops repeats, so six entries mean that no two of the six variants share a key.
  std::set<std::uint64_t> keys;
  for (const auto& e : {a, later, other_harness, no_conversation, empty_conversation, other_text}) {
    keys.insert(intake::key(e));
  }
  EXPECT_EQ(keys.size(), 6u);
}

// The store works on pairs of harness and conversation, which is why `c0` is known for `claude`
// and not for `codex`.
TEST(Signals, DeclinedKeepsTheLast256) {
  Declined d;
  for (int i = 0; i < 256; ++i) d.remember("claude", "c" + std::to_string(i));
  d.remember("claude", "c0");  // already there: it does not move to the back
  EXPECT_EQ(d.size(), 256u);
  EXPECT_TRUE(d.has("claude", "c0"));
  EXPECT_FALSE(d.has("codex", "c0"));
  // The 257th pair pushes out the oldest. That is still `c0`, since remembering it again did not
  // renew its place, and `c1` stays.
  d.remember("claude", "new");
  EXPECT_FALSE(d.has("claude", "c0"));
  EXPECT_TRUE(d.has("claude", "c1"));
  EXPECT_TRUE(d.has("claude", "new"));
  EXPECT_EQ(d.size(), 256u);
}

// The defaults describe a terminal with no known harness or folder and no agent on show, so a case
// names only what its rule looks at.
attach::Fact fact(std::string id, bool runs, std::optional<std::string> harness = std::nullopt,
                  std::optional<std::string> cwd = std::nullopt, bool shows = false) {
  attach::Fact f;
  f.id = std::move(id);
  f.flag = runs;
  f.harness = std::move(harness);
  f.cwd = std::move(cwd);
  f.shows_harness = shows;
  return f;
}

// Flattens a decision to one text so that the cases can compare owner, terminal, rule number and
// second text at once.
std::string result(const attach::Decision& d) {
  if (auto* o = std::get_if<attach::Owned>(&d)) return "owned " + o->owner;
  if (auto* a = std::get_if<attach::Attach>(&d)) {
    return "attach " + a->terminal + " rule " + std::to_string(a->rule) + (a->second ? " " + *a->second : "");
  }
  return "declined";
}

TEST(Attach, RulesInOrder) {
  std::vector<attach::Fact> facts = {fact("A", true, "claude", "/w"), fact("B", true), fact("C", false),
                                     fact("D", true, "claude", "/v")};
  // With no change this context fits terminal A by rule 3: same harness, same folder, running.
  // Each case changes it to reach another rule or to block this one.
  auto base = [] {
    attach::Context c;
    c.harness = "claude";
    c.conversation = "c1";
    c.folder = "/w";
    return c;
  };
  struct Case {
    const char* what;
    std::function<void(attach::Context&)> set;
    std::map<std::string, std::string> owned;
    std::vector<attach::Fact> facts;
    std::string want;
  };
  // An owner wins over everything, even over `must_not`. Rule 0 takes the terminal paired with
  // this conversation, rule 1 the own terminal if it is also in `terminals`, and rule 2 the first
  // running one in that list. Rule 3 needs exactly one running terminal with the same harness and
  // folder that does not already show an agent; two fits are declined.
  std::vector<Case> cases = {
      {"owned", [](auto&) {}, {{"c1", "7"}}, facts, "owned 7"},
      {"owned wins over a subagent", [](auto& c) { c.must_not = true; }, {{"c1", "7"}}, facts, "owned 7"},
      {"subagent", [](auto& c) { c.must_not = true; c.terminals = {"B"}; }, {}, facts, "declined"},
      {"rule 0", [](auto& c) { c.pairs = {{"c0", "A"}, {"c1", "B"}}; c.terminals = {"A"}; }, {}, facts,
       "attach B rule 0"},
      {"rule 0 skips a stopped shell", [](auto& c) { c.pairs = {{"c1", "C"}}; c.terminals = {"B"}; }, {}, facts,
       "attach B rule 2"},
      {"rule 1", [](auto& c) { c.own = "B"; c.terminals = {"A", "B"}; }, {}, facts, "attach B rule 1"},
      {"rule 1 needs the ancestry", [](auto& c) { c.own = "B"; c.no_fit = true; }, {}, facts, "declined"},
      {"rule 2 nearest first", [](auto& c) { c.terminals = {"C", "B", "A"}; }, {}, facts, "attach B rule 2"},
      {"rule 3 fit", [](auto&) {}, {}, facts, "attach A rule 3"},
      {"rule 3 with the agent shown", [](auto&) {}, {},
       {fact("A", true, "claude", "/w", true), fact("D", true, "claude", "/v")}, "declined"},
      {"rule 3 with two fits", [](auto&) {}, {}, {fact("A", true, "claude", "/w"), fact("E", true, "claude", "/w")},
       "declined"},
      {"rule 3 another harness", [](auto& c) { c.harness = "codex"; }, {}, facts, "declined"},
      {"rule 3 stopped", [](auto&) {}, {}, {fact("A", false, "claude", "/w")}, "declined"},
      {"rule 3 refused", [](auto& c) { c.no_fit = true; }, {}, facts, "declined"},
      {"no kind refused", [](auto& c) { c.no_kind_refusal = true; c.terminals = {"B"}; }, {}, facts, "declined"},
      {"outside: no terminal at all", [](auto& c) { c.folder = "/elsewhere"; }, {}, facts, "declined"},
  };
  for (const auto& c : cases) {
    // A fresh context for each case, so no change carries over to the next one.
    auto ctx = base();
    c.set(ctx);
    EXPECT_EQ(result(attach::decide(c.owned, c.facts, ctx)), c.want) << c.what;
  }
}

// A terminal with waiting texts is taken only under conditions, and the result then carries the
// first text, `x`, and not `y`.
TEST(Attach, SecondTexts) {
  auto f = fact("A", true);
  f.texts = {"x", "y"};
  std::vector<attach::Fact> facts = {f};
  attach::Context c;
  c.conversation = "c1";
  c.terminals = {"A"};
  EXPECT_EQ(result(attach::decide({}, facts, c)), "declined");  // no kind, none accepted
  c.anyway = true;
  // `anyway` lets the terminal be taken without a kind, but no text is handed over.
  EXPECT_EQ(result(attach::decide({}, facts, c)), "attach A rule 2");
  c.anyway = false;
  c.accepted = {"k"};
  EXPECT_EQ(result(attach::decide({}, facts, c)), "declined");  // rule 2 takes no text without a kind
  c.own = "A";
  // Rule 1 is less strict than rule 2: for the own terminal an accepted list is enough, even when
  // the context has no kind.
  EXPECT_EQ(result(attach::decide({}, facts, c)), "attach A rule 1 x");
  c.kind = "k";
  c.own.reset();
  // With the own terminal cleared, rule 2 applies again, and it now passes because the kind `k` is
  // in the accepted list.
  EXPECT_EQ(result(attach::decide({}, facts, c)), "attach A rule 2 x");
  c.kind = "other";
  // A kind outside the accepted list is declined, just as a missing kind is under rule 2.
  EXPECT_EQ(result(attach::decide({}, facts, c)), "declined");
}

}  // namespace
}  // namespace brelk::daemon::agents
