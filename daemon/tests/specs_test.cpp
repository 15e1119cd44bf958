// Specs through the real daemon: spec links seeded in state.db over a real repository are read
// at start without any window action (the read stores the branch), an edit of a held change's
// tasks.md is announced to the window as "specs.changed", and the temporary of a plan write that
// a killed daemon left is gone after the next start. Pins and unpins answer the window; task
// waits are listed, kept and cleared when the last held spec is detached. An archived plan's
// files are read from its archive entry.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"
#include "store/table_tx.hpp"
#include "store/tables_specs.hpp"

namespace brelk::e2e {
namespace {

// The stored branch and plan flag of one link, read beside the running daemon.
std::optional<std::pair<std::string, int>> link_read(const fs::path& db, std::int64_t id) {
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return std::nullopt;
  }
  std::optional<std::pair<std::string, int>> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, "SELECT branch, has_plan FROM spec_link WHERE id = ?", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(st, 1, id);
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
      out.emplace(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), sqlite3_column_int(st, 1));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

fs::path daemon_data(const fs::path& home) { return home / ".local/share/com.quenor.brelk"; }

struct Specs : ProjectTest {
  // Stops the daemon, seeds held links of the project's folder at `paths`, starts it again with
  // a new window; the link ids in the order of `paths`.
  // A path starting with "/" is a plan outside every project folder; a name after "|" its format.
  std::vector<std::int64_t> seed(const std::vector<std::string>& paths, bool outside = false) {
    const std::int64_t project_id = project.get<std::int64_t>();
    const auto folder_id = FolderId::from_str(folder);
    EXPECT_TRUE(folder_id);
    w.reset();
    daemon.reset();
    std::vector<std::int64_t> ids;
    {
      auto opened = store::Store::open(store::HeldLock::folder_only(daemon_data(home.path)));
      EXPECT_TRUE(opened);
      store::TableTx tx(opened->store);
      for (const auto& given : paths) {
        const auto bar = given.find('|');
        const std::string p = given.substr(0, bar);
        const std::string format = bar == std::string::npos ? "openspec" : given.substr(bar + 1);
        store::NewSpecLink l{project_id, *folder_id, format, p, "work", {}, false, 1};
        if (outside || p.starts_with('/')) l.folder.reset();
        auto attached = store::spec_attach(tx, l, 20);
        EXPECT_TRUE(attached && attached->link);
        ids.push_back(attached && attached->link ? attached->link->id : 0);
      }
      EXPECT_TRUE(tx.commit());
    }
    daemon.emplace(install, home.path);
    w.emplace(install, daemon->ui_sock());
    return ids;
  }
  json::Value pin(const std::string& req, const std::string& spec) {
    return w->ask(req, json::Value{{"project", project}, {"spec", spec}});
  }
};

constexpr std::size_t plans_limit = 1'048'576;  // the largest tasks.md the row reader takes

void write_tasks(const fs::path& change, const std::string& text) {
  fs::create_directories(change);
  std::ofstream(change / "tasks.md") << text;
}

TEST_F(Specs, AHeldChangeIsReadAtStartAndItsEditsAnnounced) {
  const fs::path repo = work.path / "repo";
  make_repo(repo);
  fs::create_directories(repo / "openspec/changes/add-x");
  std::ofstream(repo / "openspec/changes/add-x/tasks.md") << "## 1. Work\n- [ ] 1.1 first\n";
  git_in(repo, "add .");
  git_in(repo, "commit -q -m spec");
  open(repo, "branch");
  const std::int64_t project_id = project.get<std::int64_t>();
  const auto folder_id = FolderId::from_str(folder);
  ASSERT_TRUE(folder_id);

  // Seed the link while the daemon is down, as an earlier run would have left it; that run was
  // killed in the middle of a plan write, whose journal line and temporary are left.
  w.reset();
  daemon.reset();
  const fs::path change = fs::canonical(repo / "openspec/changes/add-x");
  const std::string temp = ".brelk-write-00000000000000aa";
  std::ofstream(change / temp) << "half a write";
  std::ofstream(daemon_data(home.path) / "write-pending", std::ios::app) << change.string() << "\t" << temp << "\n";
  std::int64_t link = 0;
  {
    auto opened = store::Store::open(store::HeldLock::folder_only(daemon_data(home.path)));
    ASSERT_TRUE(opened);
    store::TableTx tx(opened->store);
    store::NewSpecLink l{project_id, *folder_id, "openspec", "openspec/changes/add-x", "work", {}, false, 1};
    auto attached = store::spec_attach(tx, l, 20);
    ASSERT_TRUE(attached && attached->link);
    ASSERT_TRUE(tx.commit());
    link = attached->link->id;
  }
  ASSERT_FALSE(link_read(daemon_data(home.path) / "state.db", link));

  daemon.emplace(install, home.path);
  std::optional<std::pair<std::string, int>> stored;
  for (int i = 0; i < 200 && !stored; ++i) {
    std::this_thread::sleep_for(50ms);
    stored = link_read(daemon->data() / "state.db", link);
  }
  ASSERT_TRUE(stored) << "the held change was not read at start";
  EXPECT_TRUE(daemon->wait_log("a temporary file of an interrupted write went"));
  EXPECT_FALSE(fs::exists(change / temp));
  EXPECT_EQ(stored->first, "main");
  EXPECT_EQ(stored->second, 1);

  w.emplace(install, daemon->ui_sock());
  std::ofstream(repo / "openspec/changes/add-x/tasks.md", std::ios::app) << "- [ ] 1.2 second\n";
  auto changed = w->event("specs.changed", [&](const json::Value& e) {
    return e.value("project", std::int64_t{0}) == project_id;
  });
  ASSERT_TRUE(changed) << "no specs.changed after the edit";
  EXPECT_EQ((*changed)["specs"], json::Value::array({std::to_string(link)}));
}

TEST_F(Specs, PinsAndUnpinsAnswerTheWindow) {
  const fs::path repo = work.path / "repo";
  make_repo(repo);
  write_tasks(repo / "openspec/changes/open-a", "## 1. Work\n- [ ] 1.1 first\n");
  write_tasks(repo / "openspec/changes/done-b", "## 1. Work\n- [x] 1.1 first\n");
  git_in(repo, "add .");
  git_in(repo, "commit -q -m spec");
  open(repo, "branch");
  const auto ids = seed({"openspec/changes/open-a", "openspec/changes/done-b"});
  const std::string a = std::to_string(ids[0]);
  const std::string b = std::to_string(ids[1]);

  // Until the read at start is in, no spec is open; then a pin answers null.
  json::Value pinned;
  for (int i = 0; i < 100; ++i) {
    pinned = pin("spec.pin", a);
    if (pinned.contains("ok")) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(pinned.contains("ok")) << pinned.dump();
  EXPECT_TRUE(pinned["ok"].is_null());
  auto changed = w->event("specs.changed", [&](const json::Value& e) {
    return e["specs"] == json::Value::array({a});
  });
  EXPECT_TRUE(changed) << "the pinned spec was not announced";

  struct Case {
    std::string req, spec, err, code;
  };
  for (const auto& c : std::vector<Case>{
           {"spec.pin", "999", "no such spec", "not-found"},
           {"spec.unpin", "a", "no such spec", "not-found"},
           {"spec.pin", a + " ", "no such spec", "not-found"},
           {"spec.pin", b, "a spec that is all done, archived or missing takes no pin", "refused"},
       }) {
    auto r = pin(c.req, c.spec);
    EXPECT_EQ(r.value("err", std::string()), c.err) << c.req << " " << c.spec;
    EXPECT_EQ(r.value("code", std::string()), c.code) << c.req << " " << c.spec;
  }
  auto un = pin("spec.unpin", "+" + a);
  ASSERT_TRUE(un.contains("ok")) << un.dump();
  EXPECT_TRUE(w->event("specs.changed", [&](const json::Value& e) { return e["specs"] == json::Value::array({a}); }));
  EXPECT_TRUE(pin("spec.unpin", b).contains("ok"));  // a plan never pinned unpins
}

TEST_F(Specs, TaskWaitsAreListedKeptAndClearedWithTheLastSpec) {
  const fs::path repo = work.path / "repo";
  make_repo(repo);
  const fs::path change = repo / "openspec/changes/wait-d";
  write_tasks(change, "## 1. Work\n- [r] 1.1 review me\n- [ ] 1.2 next\n");
  git_in(repo, "add .");
  git_in(repo, "commit -q -m spec");
  open(repo, "branch");
  const auto ids = seed({"openspec/changes/wait-d"});
  const std::string d = std::to_string(ids[0]);
  auto waits = [&] { return w->ask("specs.waits", json::Value{{"project", project}}); };
  json::Value first;
  for (int i = 0; i < 100; ++i) {
    first = waits();
    if (first.contains("ok") && first["ok"]["lines"].size() == 1) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(first["ok"]["lines"].size(), 1u) << first.dump();
  const auto line = first["ok"]["lines"][0];
  EXPECT_EQ(line["spec"], d);
  EXPECT_EQ(line["title"], "review me");
  EXPECT_EQ(line["kind"], "review");
  EXPECT_EQ(line["number"], "1.1");

  // An edit that leaves the wait as it was: announced, the same wait, no waits event.
  w->events.clear();
  std::ofstream(change / "tasks.md", std::ios::app) << "- [ ] 1.3 more\n";
  ASSERT_TRUE(w->event("specs.changed", [&](const json::Value& e) { return e["specs"] == json::Value::array({d}); }));
  auto same = waits();
  EXPECT_EQ(same["ok"]["lines"], first["ok"]["lines"]);
  EXPECT_TRUE(std::none_of(w->events.begin(), w->events.end(),
                           [](const json::Value& e) { return e.value("ev", std::string()) == "specs.waits"; }));
  // A second task blocked: the waits event, two lines.
  std::ofstream(change / "tasks.md") << "## 1. Work\n- [r] 1.1 review me\n- [h] 1.2 next\n- [ ] 1.3 more\n";
  ASSERT_TRUE(w->event("specs.waits", [&](const json::Value& e) { return e["project"] == project; }));
  auto two = waits();
  ASSERT_EQ(two["ok"]["lines"].size(), 2u) << two.dump();
  EXPECT_EQ(two["ok"]["lines"][0]["since"], line["since"]);

  // Detach: the announcement comes before the null reply; the waits go with the last spec.
  w->events.clear();
  auto detached = w->ask("spec.detach", json::Value{{"project", project}, {"spec", d}});
  ASSERT_TRUE(detached.contains("ok")) << detached.dump();
  EXPECT_TRUE(detached["ok"].is_null());
  EXPECT_TRUE(std::any_of(w->events.begin(), w->events.end(), [&](const json::Value& e) {
    return e.value("ev", std::string()) == "specs.changed" && e["specs"] == json::Value::array({d});
  }));
  EXPECT_TRUE(waits()["ok"]["lines"].empty());
  EXPECT_EQ(w->ask("spec.detach", json::Value{{"project", project}, {"spec", d}}).value("err", std::string()),
            "no such spec");
  EXPECT_EQ(w->ask("specs.waits", json::Value{{"project", 999}}).value("err", std::string()), "no such session");
}

TEST_F(Specs, ReadsWritesAndRowsAnswerTheWindow) {
  const fs::path repo = work.path / "repo";
  make_repo(repo);
  const fs::path change = repo / "openspec/changes/req-a";
  write_tasks(change, "## 1. Work\n- [ ] 1.1 first\n- [ ] 1.2 T-7 second\n");
  std::ofstream(change / "proposal.md") << "# Ask\n";
  fs::create_symlink("../../../a.txt", change / "outside.md");
  git_in(repo, "add .");
  git_in(repo, "commit -q -m spec");
  open(repo, "branch");
  const auto ids = seed({"openspec/changes/req-a"});
  const std::string a = std::to_string(ids[0]);
  auto ask = [&](const std::string& req, json::Value keys) { return w->ask(req, std::move(keys)); };
  auto ref = [&](const std::string& spec) { return json::Value{{"project", project}, {"spec", spec}}; };
  auto path = [&](const std::string& spec, const std::string& p) {
    return json::Value{{"project", project}, {"spec", spec}, {"path", p}};
  };
  // The rows wait for the read at start.
  json::Value rows;
  for (int i = 0; i < 50 && !(rows = ask("spec.rows", ref("+" + a))).contains("ok"); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(rows.contains("ok")) << rows.dump();
  EXPECT_EQ(rows["ok"]["rows"].size(), 3u);  // the group and its two tasks

  auto via = path(a, "outside.md");
  via["via"] = "tasks.md";
  struct Case {
    std::string req;
    json::Value keys;
    std::string err, code;
  };
  const std::string big(plans_limit + 1, 'x');
  for (const auto& c : std::vector<Case>{
           {"spec.rows", ref(a + " "), "no such spec", "not-found"},
           {"spec.rows", ref(" " + a), "no such spec", "not-found"},
           {"spec.rows", ref("99999999999999999999"), "no such spec", "not-found"},
           {"spec.rows", ref(""), "no such spec", "not-found"},
           {"spec.read", path("999", "tasks.md"), "no session holds this spec", "not-allowed"},
           {"spec.read", path(a, "design.md"), "the document is not there", "not-found"},
           {"spec.read", path(a, "../a.txt"), "the path is not allowed", "bad-path"},
           {"spec.read", path(a, "/etc/passwd"), "the path is not allowed", "bad-path"},
           {"spec.read", via, "the path is not allowed", "not-allowed"},
           {"specs.list", json::Value{{"project", 999}}, "no such session", "not-found"},
           {"specs.lines", json::Value{{"project", 999}, {"text", "- [ ] 1. a\n"}}, "no such session", "not-found"},
           {"specs.lines", json::Value{{"project", project}, {"text", big}}, "tasks.md is too large", "too-large"},
           {"spec.write", json::Value{{"project", project}, {"spec", a}, {"path", "tasks.md"},
                                      {"text", std::string(5'000'001, 'x')}},
            "the text is over 5,000,000 bytes", "too-large"},
       }) {
    auto r = ask(c.req, c.keys);
    EXPECT_EQ(r.value("err", std::string()), c.err) << c.req << " " << c.keys.dump().substr(0, 200);
    EXPECT_EQ(r.value("code", std::string()), c.code) << c.req;
  }
  // A request kind the daemon does not know is refused, not dropped.
  auto unknown = ask("spec.nope", ref(a));
  EXPECT_EQ(unknown.value("err", std::string()), "the daemon does not know this request") << unknown.dump();
  // A document read at the size limit comes whole; one byte over, only its size.
  for (const auto& [size, kind] : std::vector<std::pair<std::size_t, std::string>>{{5'000'000, "text"}, {5'000'001, "too-large"}}) {
    std::ofstream(change / "proposal.md", std::ios::trunc) << std::string(size, 'p');
    auto r = ask("spec.read", path(a, "proposal.md"));
    ASSERT_TRUE(r.contains("ok")) << r.dump().substr(0, 300);
    EXPECT_EQ(r["ok"]["kind"], kind) << size;
    if (kind == "text") EXPECT_EQ(r["ok"]["text"].get<std::string>().size(), size);
    else EXPECT_EQ(r["ok"]["size"], size);
  }
  auto lines = ask("specs.lines", json::Value{{"project", project}, {"text", std::string(plans_limit - 20, ' ') + "\n- [ ] 1. a\n"}});
  ASSERT_TRUE(lines.contains("ok")) << lines.dump().substr(0, 300);
  EXPECT_EQ(lines["ok"]["rows"].size(), 1u);
  // The context of a change's proposal names what it can link to; a path out of the folder is
  // refused.
  auto context = ask("spec.context", json::Value{{"project", project}, {"folder", folder},
                                                 {"path", "openspec/changes/req-a/proposal.md"}});
  ASSERT_TRUE(context.contains("ok")) << context.dump();
  EXPECT_EQ(context["ok"]["kind"], "prose") << context.dump();
  EXPECT_EQ(ask("spec.context", json::Value{{"project", project}, {"folder", folder}, {"path", "../x"}})
                .value("code", std::string()),
            "bad-path");
  auto list = ask("specs.list", json::Value{{"project", project}});
  ASSERT_TRUE(list.contains("ok")) << list.dump();
  ASSERT_EQ(list["ok"]["specs"].size(), 1u);
  EXPECT_EQ(list["ok"]["specs"][0]["id"], a);

  // A read records the copy; a write with its stamp saves and is announced.
  auto read = ask("spec.read", path(a, "tasks.md"));
  ASSERT_TRUE(read.contains("ok")) << read.dump();
  EXPECT_EQ(read["ok"]["kind"], "text");
  const auto stamp = read["ok"]["stamp"];
  auto write = [&](const std::string& text, std::optional<json::Value> base) {
    json::Value keys = path(a, "tasks.md");
    keys["text"] = text;
    if (base) keys["stamp"] = *base;
    return ask("spec.write", keys);
  };
  w->events.clear();
  const std::string saved = "## 1. Work\n- [x] 1.1 first\n- [ ] 1.2 T-7 second\n";
  auto ok = write(saved, stamp);
  ASSERT_TRUE(ok.contains("ok")) << ok.dump();
  EXPECT_TRUE(ok["ok"].contains("stamp"));
  auto on_disk = [&] {
    std::ifstream in(change / "tasks.md");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(on_disk(), saved);
  EXPECT_TRUE(w->event("specs.changed", [&](const json::Value& e) { return e["specs"] == json::Value::array({a}); }));
  // The old stamp is stale now: refused, the file as it was.
  auto stale = write("lost\n", stamp);
  EXPECT_EQ(stale.value("code", std::string()), "conflict") << stale.dump();
  EXPECT_EQ(stale.value("err", std::string()), "the file changed on disk");
  EXPECT_EQ(on_disk(), saved);
  // Without a stamp the open copy is the base: an agent's edit meanwhile is not overwritten.
  std::ofstream(change / "tasks.md", std::ios::app) << "- [ ] 1.3 agent's line\n";
  auto over = write("lost\n", std::nullopt);
  EXPECT_EQ(over.value("code", std::string()), "conflict") << over.dump();
  EXPECT_NE(on_disk().find("agent's line"), std::string::npos);
  // Once the window closed its copy, a write without a stamp goes against the file as it is.
  EXPECT_TRUE(ask("spec.close", path(a, "tasks.md")).contains("ok"));
  auto after_close = write(saved, std::nullopt);
  EXPECT_TRUE(after_close.contains("ok")) << after_close.dump();
  EXPECT_EQ(on_disk(), saved);
}

TEST_F(Specs, AHeldSpecOutsideEveryProjectFolderIsHeard) {
  const fs::path repo = work.path / "repo";
  make_repo(repo);
  open(repo, "branch");
  // One store whose change is there at start, one whose changes folder comes after arming.
  const fs::path store_a = fs::canonical(work.path) / "store-a";
  const fs::path store_b = fs::canonical(work.path) / "store-b";
  write_tasks(store_a / "openspec/changes/out-a", "## 1. Work\n- [ ] 1.1 first\n");
  fs::create_directories(store_b);
  const auto ids = seed({(store_a / "openspec/changes/out-a").string(), (store_b / "openspec/changes/out-b").string()},
                        true);
  const std::string a = std::to_string(ids[0]);
  const std::string b = std::to_string(ids[1]);
  json::Value rows;
  for (int i = 0; i < 50 && !(rows = w->ask("spec.rows", json::Value{{"project", project}, {"spec", a}})).contains("ok"); ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(rows.contains("ok")) << rows.dump();
  std::this_thread::sleep_for(500ms);  // the arming job's watches stand after the first read
  w->events.clear();
  std::ofstream(store_a / "openspec/changes/out-a/tasks.md", std::ios::app) << "- [ ] 1.2 second\n";
  EXPECT_TRUE(w->event("specs.changed", [&](const json::Value& e) { return e["specs"] == json::Value::array({a}); }))
      << "an edit of a spec outside the project was not heard";

  write_tasks(store_b / "openspec/changes/out-b", "## 1. Work\n- [ ] 1.1 late\n");
  std::this_thread::sleep_for(300ms);
  std::ofstream(store_b / "openspec/changes/out-b/tasks.md", std::ios::app) << "- [ ] 1.2 later\n";
  auto late = w->event("specs.changed", [&](const json::Value& e) {
    auto specs = e["specs"];
    return std::find(specs.begin(), specs.end(), json::Value(b)) != specs.end();
  }, 20s);
  EXPECT_TRUE(late) << "a spec whose folder came after arming was not heard";
}

TEST_F(Specs, AnInitiativeIsAnnouncedWhenTheChangeItPointsToMovesOn) {
  const fs::path repo = work.path / "repo";
  make_repo(repo);
  const fs::path init = repo / "openspec-initiative/changes/init-i";
  write_tasks(init, "## 1. Work\n- [ ] 1.1 land the store change\n  - spec: `store-c/add-c`\n");
  git_in(repo, "add .");
  git_in(repo, "commit -q -m initiative");
  open(repo, "branch");
  const fs::path store_c = fs::canonical(work.path) / "store-c";
  write_tasks(store_c / "openspec/changes/add-c", "## 1. Work\n- [ ] 1.1 first\n");
  const auto ids = seed({"openspec-initiative/changes/init-i|initiative", (store_c / "openspec/changes/add-c").string()});
  const std::string i = std::to_string(ids[0]);
  json::Value rows;
  for (int n = 0; n < 50 && !(rows = w->ask("spec.rows", json::Value{{"project", project}, {"spec", i}})).contains("ok"); ++n)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(rows.contains("ok")) << rows.dump();
  std::this_thread::sleep_for(800ms);  // the leaf's first read and the outside watch stand
  // The initiative's head shows the next task of the change it points to.
  auto list = w->ask("specs.list", json::Value{{"project", project}});
  ASSERT_TRUE(list.contains("ok")) << list.dump();
  bool shown = false;
  for (const auto& head : list["ok"]["specs"]) {
    if (head["id"] != i) continue;
    ASSERT_TRUE(head.contains("leaf_next")) << head.dump();
    EXPECT_EQ(head["leaf_next"]["spec"], std::to_string(ids[1]));
    EXPECT_EQ(head["leaf_next"]["title"], "first");
    shown = true;
  }
  EXPECT_TRUE(shown) << list.dump();
  w->events.clear();
  std::ofstream(store_c / "openspec/changes/add-c/tasks.md") << "## 1. Work\n- [x] 1.1 first\n";
  auto moved = w->event("specs.changed", [&](const json::Value& e) {
    auto specs = e["specs"];
    return std::find(specs.begin(), specs.end(), json::Value(i)) != specs.end();
  });
  EXPECT_TRUE(moved) << "the initiative was not announced when its leaf moved on";
}

// The rows of an initiative carry its pointers: the state of each target in the homes the
// pointer names, the projects that hold it, and whether the default branch holds it.
TEST_F(Specs, TheRowsOfAnInitiativeCarryItsPointers) {
  const fs::path repo = work.path / "repo";
  make_repo(repo);
  write_tasks(repo / "openspec-initiative/changes/plan-i",
              "## 1. Work\n"
              "- [ ] 1.1 held here\n  - spec: add-a\n"
              "- [ ] 1.2 in the folder, not held\n  - spec: `add-b`\n"
              "- [ ] 1.3 another initiative\n  - initiative: other-i\n"
              "- [ ] 1.4 held nowhere\n  - spec: no-such\n"
              "- [ ] 1.5 a home no one has\n  - spec: elsewhere/add-a\n"
              "- [ ] 1.6 no pointer\n");
  write_tasks(repo / "openspec/changes/add-a", "- [x] 1 one\n  - spec: add-b\n- [ ] 2 two\n");
  write_tasks(repo / "openspec-initiative/changes/other-i", "- [ ] 1 one\n");
  git_in(repo, "add .");
  git_in(repo, "commit -q -m specs");
  // Not committed: the default branch does not hold it.
  write_tasks(repo / "openspec/changes/add-b", "- [ ] 1 one\n- [ ] 2 two\n- [x] 3 three\n");
  open(repo, "branch");
  const auto ids = seed({"openspec-initiative/changes/plan-i|initiative", "openspec/changes/add-a"});
  const std::string i = std::to_string(ids[0]);
  // Until the targets are read their pointers are pending; each read announces the list again.
  json::Value rows;
  auto settled = [&] {
    rows = w->ask("spec.rows", json::Value{{"project", project}, {"spec", i}});
    if (!rows.contains("ok")) return false;
    for (const auto& r : rows["ok"]["rows"]) {
      if (!r.contains("pointer")) continue;
      if (r["pointer"]["end"] == "pending") return false;
      // The held target's branch comes with its own read.
      if (r["pointer"].contains("owners"))
        for (const auto& o : r["pointer"]["owners"])
          if (!o.contains("branch")) return false;
    }
    return true;
  };
  for (int n = 0; n < 100 && !settled(); ++n) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(rows.contains("ok")) << rows.dump();
  std::map<std::string, json::Value> by_title;
  for (const auto& r : rows["ok"]["rows"]) by_title[r["title"].get<std::string>()] = r;
  const json::Value owner_a = json::Value::array({json::Value{{"project", project}, {"name", "repo"},
                                                              {"spec", std::to_string(ids[1])}, {"branch", "main"},
                                                              {"counts", {{"done", 1}, {"total", 2}}}, {"end", "open"}}});
  struct Case {
    std::string title;
    json::Value pointer;  // null: the row has none
  } cases[] = {
      {"held here", {{"kind", "spec"}, {"id", "add-a"}, {"end", "open"}, {"owners", owner_a},
                     {"counts", {{"done", 1}, {"total", 2}}}, {"in_start", true}}},
      {"in the folder, not held", {{"kind", "spec"}, {"id", "add-b"}, {"end", "open"},
                                   {"counts", {{"done", 1}, {"total", 3}}}, {"in_start", false}}},
      {"another initiative", {{"kind", "initiative"}, {"id", "other-i"}, {"end", "open"},
                              {"counts", {{"done", 0}, {"total", 1}}}, {"in_start", true}}},
      {"held nowhere", {{"kind", "spec"}, {"id", "no-such"}, {"end", "missing"}}},
      {"a home no one has", {{"kind", "spec"}, {"home", "elsewhere"}, {"id", "add-a"}, {"end", "text"}}},
      {"no pointer", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_TRUE(by_title.contains(c.title)) << rows.dump();
    const auto& row = by_title[c.title];
    if (c.pointer.is_null()) {
      EXPECT_FALSE(row.contains("pointer")) << row.dump();
      continue;
    }
    ASSERT_TRUE(row.contains("pointer")) << row.dump();
    json::Value got = row["pointer"];
    EXPECT_EQ(got, c.pointer) << got.dump();
  }
  // A plain change's rows have no pointers, even where a line reads like one.
  auto plain = w->ask("spec.rows", json::Value{{"project", project}, {"spec", std::to_string(ids[1])}});
  ASSERT_TRUE(plain.contains("ok")) << plain.dump();
  for (const auto& r : plain["ok"]["rows"]) EXPECT_FALSE(r.contains("pointer")) << r.dump();
}

// Sets the end a read left on a link, beside a stopped daemon.
void set_end(const fs::path& data, std::int64_t id, const std::string& end) {
  auto opened = store::Store::open(store::HeldLock::folder_only(data));
  ASSERT_TRUE(opened);
  store::TableTx tx(opened->store);
  ASSERT_TRUE(tx.write([&](store::sql::Db& db) -> store::sql::Result<void> {
    return db.run("UPDATE spec_link SET end_state = ?1 WHERE id = ?2", end, id);
  }));
  ASSERT_TRUE(tx.commit());
}

// A plain list is its tasks.md alone: the window opens and saves that file from the list's
// folder, and nothing else in the folder is a document of it.
TEST_F(Specs, APlainListOpensAndSavesItsTasksFile) {
  const fs::path repo = work.path / "repo";
  make_repo(repo);
  fs::create_directories(repo / "notes");
  std::ofstream(repo / "notes/tasks.md") << "- [ ] one\n";
  std::ofstream(repo / "notes/other.md") << "beside\n";
  git_in(repo, "add .");
  git_in(repo, "commit -q -m notes");
  open(repo, "branch");
  const auto ids = seed({"notes/tasks.md|plain"});
  const std::string a = std::to_string(ids[0]);
  auto path = [&](const std::string& p) { return json::Value{{"project", project}, {"spec", a}, {"path", p}}; };
  json::Value rows;
  for (int i = 0; i < 50 && !(rows = w->ask("spec.rows", json::Value{{"project", project}, {"spec", "+" + a}})).contains("ok"); ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(rows.contains("ok")) << rows.dump();

  auto read = w->ask("spec.read", path("tasks.md"));
  ASSERT_TRUE(read.contains("ok")) << read.dump();
  EXPECT_EQ(read["ok"]["text"], "- [ ] one\n");
  auto keys = path("tasks.md");
  keys["text"] = "- [x] one\n";
  keys["stamp"] = read["ok"]["stamp"];
  auto saved = w->ask("spec.write", keys);
  EXPECT_TRUE(saved.contains("ok")) << saved.dump();
  std::ifstream in(repo / "notes/tasks.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "- [x] one\n");
  EXPECT_EQ(w->ask("spec.read", path("other.md")).value("code", std::string()), "not-found");
}

// An archived spec is read no more, yet its files are read from its archive entry, also after a
// restart has emptied every cache.
TEST_F(Specs, TheFilesOfAnArchivedSpecAreReadFromItsArchiveEntry) {
  const fs::path repo = work.path / "repo";
  make_repo(repo);
  write_tasks(repo / "openspec/changes/archive/2026-03-04-old-y", "- [x] 1. done\n");
  std::ofstream(repo / "openspec/changes/archive/2026-03-04-old-y/proposal.md") << "# Old\n";
  std::ofstream(repo / "notes.txt") << "beside\n";
  fs::create_symlink("../../../../notes.txt", repo / "openspec/changes/archive/2026-03-04-old-y/linked.md");
  git_in(repo, "add .");
  git_in(repo, "commit -q -m spec");
  open(repo, "branch");
  const auto ids = seed({"openspec/changes/old-y"});
  w.reset();
  daemon.reset();
  set_end(daemon_data(home.path), ids[0], "archived:2026-03-04");
  daemon.emplace(install, home.path);
  w.emplace(install, daemon->ui_sock());
  auto read = [&](const std::string& p) {
    return w->ask("spec.read", json::Value{{"project", project}, {"spec", std::to_string(ids[0])}, {"path", p}});
  };
  auto proposal = read("proposal.md");
  ASSERT_TRUE(proposal.contains("ok")) << proposal.dump();
  EXPECT_EQ(proposal["ok"]["text"], "# Old\n");
  EXPECT_EQ(read("design.md").value("err", std::string()), "the file is not there");
  EXPECT_EQ(read("../old-z/proposal.md").value("code", std::string()), "bad-path");
  // A file that is a link: a plain read names the link, a read reached from the plan's text is
  // refused outright.
  struct Case {
    std::optional<std::string> via;
    std::string err, code;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, "the path goes through a link", "link"},
                                         {"tasks.md", "the path is not allowed", "not-allowed"}}) {
    json::Value keys{{"project", project}, {"spec", std::to_string(ids[0])}, {"path", "linked.md"}};
    if (c.via) keys["via"] = *c.via;
    auto r = w->ask("spec.read", keys);
    EXPECT_EQ(r.value("err", std::string()), c.err) << r.dump();
    EXPECT_EQ(r.value("code", std::string()), c.code);
  }
}

}  // namespace
}  // namespace brelk::e2e
