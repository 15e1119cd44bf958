// terminals.search through the real daemon with real shells printing known lines: repeated lines
// counted once, the newest first, the bound of hits per terminal with its count and "more", the
// terminal order of a project, listed ids taken once and unknown ones passed over, the empty
// query, an invalid pattern answered as a success, and the summary log line.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "protocol/frame.hpp"
#include "protocol/json.hpp"

namespace brelk::e2e {
namespace {

struct TerminalSearch : DaemonTest {
  std::optional<Window> w;
  json::Value project;
  std::string folder;

  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    fs::create_directories(work.path / "proj");
    ::setenv("SHELL", "/bin/bash", 1);
    DaemonTest::SetUp();
    w.emplace(install, daemon->ui_sock());
    json::Value b = json::Value::object();
    b["path"] = (work.path / "proj").string();
    auto opened = w->ask("project.open", b);
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    project = opened["ok"]["opened"]["id"];
    folder = opened["ok"]["opened"]["folders"][0]["id"];
  }
  std::string shell() {
    json::Value b = json::Value::object();
    b["project"] = project;
    b["folder"] = folder;
    auto r = w->ask("terminal.open", b);
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r.contains("ok") ? r["ok"]["id"].get<std::string>() : "";
  }
  void type(const std::string& terminal, const std::string& text) {
    for (auto& f : term::input_frames(*TerminalId::from_str(terminal), text)) ASSERT_TRUE(w->app->send(f));
  }
  json::Value search(json::Value b) { return w->ask("terminals.search", std::move(b)); }
  json::Value query(const std::string& q, const std::vector<std::string>& terminals = {}) {
    json::Value b = json::Value::object();
    b["query"] = q;
    if (terminals.empty()) {
      b["projects"] = json::Value::array({project});
    } else {
      b["terminals"] = json::Value::array();
      for (const auto& t : terminals) b["terminals"].push_back(t);
    }
    return search(b);
  }
  // Searches until every terminal of `ids` has printed its "done" line.
  bool printed(const std::vector<std::string>& ids) {
    for (int k = 0; k < 200; ++k) {
      const auto r = query("done-", ids);
      if (r.contains("ok") && r["ok"]["terminals"].size() == ids.size()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

TEST_F(TerminalSearch, RecentDistinctLinesPerTerminalInTheProjectsOrder) {
  const auto a = shell();
  const auto b = shell();
  ASSERT_FALSE(a.empty() || b.empty());
  // The typed command lines come back as echo too: the quotes keep them from matching.
  type(a, "for i in $(seq 1 80); do echo \"h\"\"it-$i\"; done; echo sa''me; echo sa''me; echo sa''me; echo do''ne-a\n");
  type(b, "echo h''it-b; echo do''ne-b\n");
  ASSERT_TRUE(printed({a, b})) << daemon->log();

  const auto hits = query("hit-");
  ASSERT_TRUE(hits.contains("ok")) << hits.dump();
  const auto& r = hits["ok"];
  ASSERT_EQ(r["terminals"].size(), 2u) << r.dump();
  // Both shells run: the older first.
  EXPECT_EQ(r["terminals"][0]["terminal"], a);
  EXPECT_EQ(r["terminals"][0]["count"], 80);
  ASSERT_EQ(r["terminals"][0]["hits"].size(), 50u);
  EXPECT_EQ(r["terminals"][0]["hits"][0]["text"], "hit-80");
  EXPECT_EQ(r["terminals"][0]["hits"][49]["text"], "hit-31");
  EXPECT_GT(r["terminals"][0]["hits"][0]["offset"].get<std::uint64_t>(),
            r["terminals"][0]["hits"][1]["offset"].get<std::uint64_t>());
  EXPECT_EQ(r["terminals"][0]["hits"][0]["ranges"], json::Value::array({json::Value::array({0, 4})}));
  EXPECT_EQ(r["terminals"][1]["terminal"], b);
  EXPECT_EQ(r["terminals"][1]["count"], 1);
  EXPECT_EQ(r["more"], true);
  EXPECT_EQ(r["stopped"], false);
  EXPECT_EQ(r["cancelled"], false);
  EXPECT_TRUE(daemon->wait_log("text search of terminals ends: end, 2 terminals, 51 hits,")) << daemon->log();

  // A line printed three times: once, at its newest offset. An id listed twice is searched once;
  // an unknown one is passed over.
  const auto same = query("same", {a, a, "0123456789abcdef0123456789abcdef"});
  ASSERT_TRUE(same.contains("ok")) << same.dump();
  ASSERT_EQ(same["ok"]["terminals"].size(), 1u) << same.dump();
  EXPECT_EQ(same["ok"]["terminals"][0]["count"], 1);
  ASSERT_EQ(same["ok"]["terminals"][0]["hits"].size(), 1u);
  EXPECT_EQ(same["ok"]["more"], false);
  // Only the terminals of the named projects count.
  json::Value other = json::Value::object();
  other["query"] = "hit-";
  other["terminals"] = json::Value::array({b});
  other["projects"] = json::Value::array({project});
  EXPECT_EQ(search(other)["ok"]["terminals"].size(), 1u);

  // Neither projects nor terminals: none searched. An empty query: an empty reply at once.
  json::Value none = json::Value::object();
  none["query"] = "hit-";
  EXPECT_EQ(search(none)["ok"]["terminals"], json::Value::array());
  const auto empty = query("");
  EXPECT_EQ(empty["ok"]["terminals"], json::Value::array());
  EXPECT_TRUE(empty["ok"]["invalid"].is_null());
  // A pattern that does not compile is a success that says so.
  json::Value bad = json::Value::object();
  bad["query"] = "(hit";
  bad["regex"] = true;
  bad["projects"] = json::Value::array({project});
  const auto invalid = search(bad);
  ASSERT_TRUE(invalid.contains("ok")) << invalid.dump();
  EXPECT_EQ(invalid["ok"]["invalid"]["field"], "query") << invalid.dump();
  EXPECT_EQ(invalid["ok"]["terminals"], json::Value::array());

  // Refusals.
  json::Value unknown = json::Value::object();
  unknown["query"] = "x";
  unknown["projects"] = json::Value::array({999});
  const auto refused = search(unknown);
  EXPECT_EQ(refused.value("err", ""), "the daemon has no project 999") << refused.dump();
  EXPECT_EQ(refused.value("code", ""), "not-found");
  json::Value tab = json::Value::object();
  tab["query"] = "a\tb";
  EXPECT_EQ(search(tab).value("err", ""), "the query holds a control character");
}

// Five terminals of 60 matching lines each: 50 hits of each, the reply stops at 200 hits (after
// the fourth terminal) with more set.
TEST_F(TerminalSearch, TheReplyStopsAt200Hits) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(shell());
  for (const auto& id : ids) {
    ASSERT_FALSE(id.empty());
    type(id, "for i in $(seq 1 60); do echo \"l\"\"ine-$i\"; done; echo do''ne-x\n");
  }
  ASSERT_TRUE(printed(ids)) << daemon->log();
  const auto r = query("line-");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  ASSERT_EQ(r["ok"]["terminals"].size(), 4u) << r.dump();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r["ok"]["terminals"][i]["terminal"], ids[i]);
    EXPECT_EQ(r["ok"]["terminals"][i]["count"], 60);
    EXPECT_EQ(r["ok"]["terminals"][i]["hits"].size(), 50u);
  }
  EXPECT_EQ(r["ok"]["more"], true);
}

}  // namespace
}  // namespace brelk::e2e
