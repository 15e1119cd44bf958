// Task holds through the real daemon: a hold left in state.db by an earlier run is in the
// mirror at start and listed by "task.holds" once its plan was read; "task.clear" drops it,
// tells the window, and a later start finds it gone.
#include <gtest/gtest.h>

#include <fstream>

#include "daemon/tests/fixture.hpp"
#include "daemon/tests/holds_window.hpp"
#include "protocol/record.hpp"
#include "protocol/task.hpp"
#include "store/store.hpp"
#include "store/table_tx.hpp"
#include "store/tables_agents.hpp"
#include "store/tables_holds.hpp"
#include "store/tables_specs.hpp"

namespace brelk::e2e {
namespace {

// Each test calls spec_repo() first, then seed(), since seeding needs the project and folder ids
// that open() leaves in the fixture. Requests then go to the second daemon, which loaded the
// seeded rows at its start.
struct HoldsE2e : ProjectTest {
  // Row id of the attached plan, 0 until seed() sets it. Requests send it as decimal text, so a
  // word such as "nope" can never name it.
  std::int64_t link = 0;

  // The plan's wording is part of the tests: seed() holds "1"/"one", the starts use "2"/"two" with
  // the nested "2.1"/"kid", and the note is looked for in the body of task 2.
  void spec_repo() {
    const fs::path repo = work.path / "repo";
    make_repo(repo);
    fs::create_directories(repo / "openspec/changes/x");
    std::ofstream(repo / "openspec/changes/x/tasks.md") << "- [ ] 1. one\n- [ ] 2. two\n  A note on two.\n  - [ ] 2.1 kid\n";
    git_in(repo, "add .");
    git_in(repo, "commit -q -m spec");
    open(repo, "branch");
  }
  // Waits until the read at start matched the seeded hold to its line.
  Holds read_holds() { return matched_holds(*w, project); }

  // Stops the daemon, seeds a held link, an agent and its hold on task 1, starts it again. With
  // `hidden`, that many more holds of the agent lie on a second plan that ended "elsewhere".
  void seed(int hidden = 0) {
    // Both ids are taken from the first daemon's project and stay valid after the restart, because
    // the new daemon starts on the same home folder.
    const std::int64_t project_id = project.get<std::int64_t>();
    const auto folder_id = FolderId::from_str(folder);
    ASSERT_TRUE(folder_id);
    // The window goes before the daemon it is connected to, and the daemon before the test opens
    // the same store itself.
    w.reset();
    daemon.reset();
    {
      // The enclosing block ends the test's own use of the store before the daemon is started on
      // it again.
      auto opened = store::Store::open(store::HeldLock::folder_only(home.path / ".local/share/com.quenor.brelk"));
      ASSERT_TRUE(opened);
      std::int64_t agent = 0;
      {
        // The link and the agent are committed first: the hold made below refers to both by their
        // row ids.
        store::TableTx tx(opened->store);
        store::NewSpecLink l{project_id, *folder_id, "openspec", "openspec/changes/x", "work", {}, false, 1};
        auto attached = store::spec_attach(tx, l, 20);
        ASSERT_TRUE(attached && attached->link);
        link = attached->link->id;
        auto a = store::agent_insert(tx, store::NewAgent{"claude", "ada", project_id, 1, std::nullopt, std::nullopt});
        ASSERT_TRUE(a);
        agent = a->id;
        ASSERT_TRUE(tx.commit());
      }
      // Number and text repeat the plan's line "1. one". With other words the hold would have no
      // line to match, and read_holds() would wait in vain.
      store::HoldMake h;
      h.project = project_id;
      h.spec = link;
      h.number = "1";
      h.text = "one";
      h.agent = agent;
      h.at = 5;
      ASSERT_TRUE(opened->store.apply({store::Apply::table(store::hold_make_step(h))}));
      if (hidden > 0) {
        store::TableTx tx(opened->store);
        // spec_repo() writes no plan at this path. The link exists in the store alone, to carry
        // the extra holds.
        store::NewSpecLink l{project_id, *folder_id, "openspec", "openspec/changes/moved", "work", {}, false, 1};
        auto attached = store::spec_attach(tx, l, 20);
        ASSERT_TRUE(attached && attached->link);
        const std::int64_t moved = attached->link->id;
        // The end state is set by plain SQL in the same transaction, so the link and its
        // "elsewhere" mark are committed together with the holds.
        ASSERT_TRUE(tx.write([&](store::sql::Db& db) {
          return db.exec("UPDATE spec_link SET end_state = 'elsewhere' WHERE id = " + std::to_string(moved));
        }));
        // The copies keep the number "1" and the agent of the first hold. Their texts "moved 0",
        // "moved 1" and so on keep them apart as separate holds.
        for (int i = 0; i < hidden; ++i) {
          store::HoldMake g = h;
          g.spec = moved;
          g.text = "moved " + std::to_string(i);
          ASSERT_TRUE(store::hold_make(tx, g));
        }
        ASSERT_TRUE(tx.commit());
      }
    }
    // The daemon comes first, as the window needs its socket. The same home folder is what makes
    // it find the seeded rows.
    daemon.emplace(install, home.path);
    w.emplace(install, daemon->ui_sock());
  }
  // For checks where the list may be empty or hold unmatched entries. read_holds() waits for a
  // match, which does not come once the hold is cleared.
  Holds holds() { return listed_holds(*w, project); }
};

TEST_F(HoldsE2e, ListedClearedAndGoneAfterARestart) {
  spec_repo();
  seed();
  const Holds h = read_holds();
  ASSERT_EQ(h.holds.size(), 1u);
  EXPECT_TRUE(h.holds[0].matched);
  EXPECT_EQ(h.holds[0].spec, std::to_string(link));
  EXPECT_EQ(h.holds[0].title, std::optional<std::string>("one"));
  EXPECT_EQ(h.holds[0].how, HoldHow::claim);

  // The refusal must leave the hold alone: the next request differs from this one in the spec only
  // and still has a hold to clear. Agent 1 is the seeded agent, the first one in this store.
  auto refused = w->ask("task.clear", json::Value{{"project", project}, {"spec", "nope"}, {"number", "1"},
                                                   {"text", "one"}, {"agent", 1}});
  EXPECT_EQ(refused["err"], "The session holds no such spec.") << refused.dump();
  auto cleared = w->ask("task.clear", json::Value{{"project", project}, {"spec", std::to_string(link)},
                                                   {"number", "1"}, {"text", "one"}, {"agent", 1}});
  EXPECT_TRUE(cleared.contains("ok") && cleared["ok"].is_null()) << cleared.dump();
  EXPECT_TRUE(w->event("holds.changed", [&](const json::Value& e) { return e["project"] == project; }));
  EXPECT_TRUE(holds().holds.empty());

  // This restart seeds nothing. The mirror ended with the old daemon, so an empty list now means
  // that the row is gone from state.db.
  w.reset();
  daemon.reset();
  daemon.emplace(install, home.path);
  w.emplace(install, daemon->ui_sock());
  EXPECT_TRUE(holds().holds.empty()) << "the clear reached the store";
}

TEST_F(HoldsE2e, AStartInATerminalWaitsForItsAgentWithItsSubTasks) {
  spec_repo();
  seed();
  ASSERT_EQ(read_holds().holds.size(), 1u);
  // Opened after seed(), because a terminal of the first daemon would not belong to the one now
  // asked.
  auto opened = w->ask("terminal.open", json::Value{{"project", project}, {"folder", folder}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  const auto terminal = opened["ok"]["id"];
  auto start = [&](const std::string& harness, json::Value subtree) {
    return w->ask("task.start", json::Value{{"project", project}, {"spec", std::to_string(link)}, {"number", "2"},
                                             {"text", "two"}, {"harness", harness}, {"terminal", terminal},
                                             {"subtree", std::move(subtree)}});
  };
  const json::Value kid = json::Value::array({json::Value{{"number", "2.1"}, {"text", "kid"}}});
  // An empty name, one of 65 characters and one with a tab fail on their form, while "nope" below
  // is well formed but unknown and gets another error. None of these refusals may reserve the
  // terminal, or the good start after them would fail too.
  for (const auto& bad : {std::string(), std::string(65, 'c'), std::string("cl\taude")}) {
    EXPECT_EQ(start(bad, kid)["err"], "The harness name is not good.") << bad;
  }
  EXPECT_EQ(start("nope", kid)["err"], "Brelk does not know this harness.");
  auto started = start("claude", kid);
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  EXPECT_EQ(started["ok"]["form"], "argument");
  const std::string prompt = started["ok"]["prompt"].get<std::string>();
  EXPECT_NE(prompt.find("kid"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("tasks.md"), std::string::npos) << prompt;
  EXPECT_TRUE(w->event("holds.changed", [&](const json::Value& e) { return e["project"] == project; }));
  const Holds h = holds();
  std::size_t waiting = 0;
  // Adds 1 for each waiting hold. The seeded hold on task 1 already has its agent and must not
  // count, so 2 stands for tasks 2 and 2.1.
  for (const auto& x : h.holds) waiting += x.waiting;
  EXPECT_EQ(waiting, 2u) << "the task and its sub-task wait for the agent";
  // Even without sub-tasks a second start is refused, since the first one still waits in this
  // terminal.
  EXPECT_EQ(start("claude", json::Value::array())["err"], "This terminal waits for an agent.");
}

TEST_F(HoldsE2e, AStartBeyondTheHardCapIsRefusedThoughMostHoldsAreHidden) {
  spec_repo();
  seed(9'998);  // 9,999 holds, one of them shown
  const Holds h = read_holds();
  ASSERT_FALSE(h.holds.empty());
  std::size_t shown = 0;
  for (const auto& x : h.holds) shown += !x.hidden;
  EXPECT_EQ(shown, 1u) << "the hidden holds are below the shown bound";
  // Each start gets a terminal of its own, so the second answer cannot depend on what the refused
  // start left in the first terminal.
  auto open_terminal_of = [&] {
    auto opened = w->ask("terminal.open", json::Value{{"project", project}, {"folder", folder}});
    EXPECT_TRUE(opened.contains("ok")) << opened.dump();
    return opened["ok"]["id"];
  };
  auto start = [&](json::Value terminal, json::Value subtree) {
    return w->ask("task.start", json::Value{{"project", project}, {"spec", std::to_string(link)}, {"number", "2"},
                                             {"text", "two"}, {"harness", "claude"}, {"terminal", std::move(terminal)},
                                             {"subtree", std::move(subtree)}});
  };
  // The task and its sub-task would make 10,001 holds.
  const json::Value kid = json::Value::array({json::Value{{"number", "2.1"}, {"text", "kid"}}});
  // The request is refused as a whole: 9,999 + 2 is over 10,000. Had one of the two holds been
  // kept, the store would be full and the single start below would fail as well.
  auto refused = start(open_terminal_of(), kid);
  EXPECT_EQ(refused["err"], "The session reached the limit of 10000 holds.") << refused.dump();
  EXPECT_EQ(refused["code"], "too-many") << refused.dump();
  // The task alone makes the ten thousandth.
  auto started = start(open_terminal_of(), json::Value::array());
  EXPECT_TRUE(started.contains("ok")) << started.dump();
}

TEST_F(HoldsE2e, TaskReadFindsTheLineOrAnswersNull) {
  spec_repo();
  seed();
  ASSERT_EQ(read_holds().holds.size(), 1u);
  auto read = [&](const std::string& number, const std::string& text) {
    return w->ask("task.read", json::Value{{"project", project}, {"spec", std::to_string(link)}, {"number", number},
                                            {"text", text}});
  };
  auto found = read("2", "two");
  ASSERT_TRUE(found.contains("ok")) << found.dump();
  auto reply = record::from_value<ReadReply>(found["ok"]);
  ASSERT_TRUE(reply) << found.dump();
  EXPECT_TRUE(reply->found);
  EXPECT_EQ(reply->line, 3u);
  EXPECT_NE(reply->body.find("A note on two."), std::string::npos) << reply->body;
  auto missing = read("9", "nine");
  ASSERT_TRUE(missing.contains("ok")) << missing.dump();
  // Two answers count as not found: a null reply, or a reply whose "found" is false. Either way it
  // is an "ok", unlike the unknown spec below, which is an error.
  EXPECT_TRUE(missing["ok"].is_null() || missing["ok"]["found"] == false) << missing.dump();
  EXPECT_EQ(w->ask("task.read", json::Value{{"project", project}, {"spec", "x"}, {"number", "1"}, {"text", "one"}})["err"],
            "The session holds no such spec.");
}

TEST_F(HoldsE2e, TaskLinksResolvesInsideTheFolderAndChecksAtMostAHundred) {
  spec_repo();
  // The links are resolved from the plan's own folder, so the file and the folder "sub" are put
  // beside tasks.md.
  std::ofstream(work.path / "repo/openspec/changes/x/design.md") << "# design\n";
  fs::create_directories(work.path / "repo/openspec/changes/x/sub");
  seed();
  ASSERT_EQ(read_holds().holds.size(), 1u);
  auto links = [&](json::Value hrefs) {
    return w->ask("task.links", json::Value{{"project", project}, {"spec", std::to_string(link)}, {"hrefs", std::move(hrefs)}});
  };
  // One href for each outcome. "design.md#goals" loses its fragment and is found. From
  // openspec/changes/x three steps up reach the repository's root, so the fourth "../" leaves the
  // folder. "missing.md" does not exist, "sub" is a directory, and the web address is left as
  // text.
  auto r = links(json::Value::array({"design.md#goals", "../../../../x.md", "missing.md", "sub", "https://a/b"}));
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  auto got = record::from_value<LinksReply>(r["ok"]);
  ASSERT_TRUE(got) << r.dump();
  ASSERT_EQ(got->links.size(), 5u);
  const auto folder_id = FolderId::from_str(folder);
  ASSERT_TRUE(folder_id);
  EXPECT_EQ(got->links[0].target,
            std::optional(LinkTarget{link_target::FolderFile{*folder_id, "openspec/changes/x/design.md"}}));
  EXPECT_FALSE(got->links[0].reason);
  EXPECT_EQ(got->links[1].reason, std::optional(LinkReason::outside));
  EXPECT_EQ(got->links[2].reason, std::optional(LinkReason::no_file));
  EXPECT_EQ(got->links[3].reason, std::optional(LinkReason::no_file)) << "a folder is no file";
  EXPECT_EQ(got->links[4].reason, std::optional(LinkReason::text));
  // A link without a target leaves the key out of the JSON altogether instead of sending null.
  EXPECT_FALSE(r["ok"]["links"][1].contains("target")) << r.dump();

  // Of 150 hrefs the first limit of 100 is answered and the rest are dropped without an error, so
  // a caller cannot expect one answer for each href it sent.
  json::Value many = json::Value::array();
  for (int i = 0; i < 150; ++i) many.push_back("design.md");
  auto bounded = links(std::move(many));
  ASSERT_TRUE(bounded.contains("ok")) << bounded.dump();
  EXPECT_EQ(bounded["ok"]["links"].size(), 100u);
  // The spec is checked even when there is no href to resolve: an empty list does not turn an
  // unknown spec into an empty answer.
  EXPECT_EQ(w->ask("task.links", json::Value{{"project", project}, {"spec", "x"}, {"hrefs", json::Value::array()}})["err"],
            "The session holds no such spec.");
}

}  // namespace
}  // namespace brelk::e2e
