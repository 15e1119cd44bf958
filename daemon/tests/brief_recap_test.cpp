// record_recap through the real daemon, called by the real `brelk mcp` run inside the agent's
// own terminal as a harness runs it: a blank about is refused and keeps nothing; a valid recap
// answers with the project's name and shows in the next brief under the agent.
#include <gtest/gtest.h>
#include <time.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "daemon/tests/harness_relay.hpp"
#include "protocol/brief.hpp"
#include "protocol/frame.hpp"
#include "protocol/hook.hpp"
#include "protocol/ids.hpp"
#include "protocol/record.hpp"

namespace brelk::e2e {
namespace {

// Types a whole MCP session into a shell terminal, then checks the tool's answer and the brief
// that follows. start_agent() reports a session start for that terminal, and record() runs the
// installed brelk there; the hook frame and the command both carry the session id kA. get() reads
// the outcome back through the window's connection. The order counts: start_agent() and record()
// both use the project's terminal, so open_terminal() comes first.
const std::string kA = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct Recap : ProjectTest {
  int calls = 0;

  void SetUp() override {
    // Linked before the base set-up, because record() later runs the copy under data()/bin, which
    // the daemon installs from the brelk beside it.
    fs::create_hard_link(fs::path(BRELK_BIN_DIR) / "brelk", install.dir.path / "brelk");
    ProjectTest::SetUp();
    fs::create_directories(work.path / "p");
    open(work.path / "p", "no-git");
  }
  void start_agent() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    HookFrame f;
    f.harness = "claude";
    f.input = json::Value{{"hook_event_name", "SessionStart"}, {"session_id", kA}, {"cwd", root.string()},
                          {"source", "startup"}};
    f.at = static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(t.tv_nsec);
    f.terminal = terminal;
    f.parent = shell;
    send_hook(terminal_relay(*this), f);
    // Waits until the daemon lists an agent, so that no tool call is typed before the session is
    // known.
    ASSERT_TRUE(w->event("agents.changed", [&](const json::Value& e) { return !e.at("agents").empty(); }));
  }
  // One record_recap call by `brelk mcp claude` typed into the agent's terminal; its tool result.
  json::Value record(const json::Value& arguments) {
    // A new name per call (mcp1.out, then mcp2.out), so the wait below can't end on the answer of
    // an earlier call.
    const auto out = work.path / ("mcp" + std::to_string(++calls) + ".out");
    // Wraps the JSON in single quotes for the shell, so the arguments must hold no single quote
    // themselves.
    auto line = [](const json::Value& v) { return "'" + json::dump(v) + "'"; };
    const json::Value init{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                           {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::Value::object()},
                                       {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}};
    const json::Value note{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
    const json::Value call{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                           {"params", {{"name", "record_recap"}, {"arguments", arguments}}}};
    // printf repeats its format for each argument, which puts the three messages on a line each.
    // The output goes to a .tmp name and is moved only after brelk ends with success, so a file at
    // `out` is always complete.
    type("printf '%s\\n' " + line(init) + " " + line(note) + " " + line(call) + " | CLAUDE_CODE_SESSION_ID=" + kA +
         " '" + (daemon->data() / "bin/brelk").string() + "' mcp claude > '" + out.string() + ".tmp' && mv '" +
         out.string() + ".tmp' '" + out.string() + "'\n");
    // 150 waits of 100 ms: about 15 seconds at most.
    for (int i = 0; i < 150 && !fs::exists(out); ++i) std::this_thread::sleep_for(100ms);
    std::ifstream in(out);
    std::string text;
    while (std::getline(in, text)) {
      auto v = json::parse(text);
      // The answer to "initialize" has id 1 and is passed over; a message without an id reads as
      // 0. Only id 2 belongs to the tool call.
      if (v && v->value("id", 0) == 2) return (*v)["result"];
    }
    ADD_FAILURE() << "no answer to the call in " << out;
    return nullptr;
  }
  brief::Brief get() {
    json::Value b = json::Value::object();
    b["project"] = project;
    auto r = w->ask("brief.get", b, 15s);
    auto read = record::from_value<brief::Brief>(r.value("ok", json::Value()));
    EXPECT_TRUE(read) << r.dump();
    return read ? *read : brief::Brief{};
  }
  // Searches the brief's JSON text, so `text` must hold nothing that JSON escapes, such as a
  // double quote.
  static bool mentions(const brief::Brief& b, const std::string& text) {
    return record::to_value(b).dump().find(text) != std::string::npos;
  }
};

TEST_F(Recap, ABlankAboutIsRefusedAndAValidRecapShowsInTheBrief) {
  open_terminal();
  start_agent();
  // Spaces and a tab only, so the refusal must look past the raw length. "done" is filled in to
  // give the check of the brief a text to look for.
  auto blank = record(json::Value{{"about", "  \t "}, {"done", "Wrote the parser."}, {"left", ""}, {"next", ""}});
  EXPECT_EQ(blank.value("isError", false), true) << blank.dump();
  EXPECT_EQ(blank["content"][0].value("text", ""),
            "\"about\" is empty, so Brelk keeps no recap. Say in one sentence what this project is about, then call "
            "this tool again.");
  EXPECT_FALSE(mentions(get(), "Wrote the parser.")) << "nothing stored";

  auto ok = record(json::Value{{"about", "A mail sorter."}, {"done", "Wrote the parser."}, {"left", "The tests."},
                               {"next", "Ship it."}});
  // The default is true here and false for the blank call: an answer with no "isError" fails both
  // checks.
  EXPECT_EQ(ok.value("isError", true), false) << ok.dump();
  EXPECT_EQ(ok["content"][0].value("text", ""), R"({"project":"p","recorded":true})");
  auto b = get();
  EXPECT_EQ(b.band, brief::Band::fresh) << "depth 1";
  const auto v = record::to_value(b);
  bool found = false;
  // The sentence sent as "done" is looked for in the section "left", on a line of kind "recap".
  for (const auto& s : v["sections"]) {
    if (s.value("section", "") != "left") continue;
    for (const auto& l : s["lines"])
      if (l.value("kind", "") == "recap" && l.value("text", "").find("Wrote the parser.") != std::string::npos)
        found = true;
  }
  EXPECT_TRUE(found) << v.dump();
}

}  // namespace
}  // namespace brelk::e2e
