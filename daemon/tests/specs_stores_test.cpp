// Spec stores through the real daemon, with a stand-in login shell (SHELL) and openspec command
// (in $HOME/bin): a fresh listing reports the command's version and every home, the stores'
// table and the snapshot record follow it, the command runs in its own folder with a clean
// environment, two fresh requests share one run, and failures keep or drop the stores as they
// should. "specs.cli" reports what was found of the command.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "daemon/tests/fixture.hpp"
#include "protocol/record.hpp"
#include "protocol/spec_store.hpp"

namespace brelk::e2e {
namespace {

const fs::path kFixtures = fs::path(BRELK_SOURCE_DIR) / "tests/fixtures/openspec";

// Rows of one query on the daemon's state.db, each column as text ("" for NULL).
std::vector<std::vector<std::string>> query(const fs::path& db, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  sqlite3* h = nullptr;
  // Opened read-only, since the daemon has the same database in use. SQLite can hand back a handle
  // even when the open fails, so it is closed on that path too.
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return out;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        // The text is null for an SQL NULL and lasts only until the next step, so it is copied
        // into the row at once.
        const auto* t = sqlite3_column_text(st, i);
        row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
      out.push_back(std::move(row));
    }
  }
  // Finalizing comes before closing, as SQLite will not close a connection that still has a
  // statement. A null statement, left by a failed prepare, is accepted.
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

// A file that cannot be opened gives an empty string, so a missing log reads as a log without
// lines.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Moves on by one character after each hit, so overlapping hits count: "aa" is found twice in
// "aaa".
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Opens a repository of its own with a single change, add-x, and prepares a store folder outside
// it that is known to the daemon only once a test names it in stores.json.
struct SpecStores : ProjectTest {
  fs::path repo;
  fs::path store_a;

  void SetUp() override {
    ::setenv("SHELL", (kFixtures / "login/bash").c_str(), 1);
    fs::create_directories(home.path / "bin");
    fs::copy_file(kFixtures / "openspec", home.path / "bin/openspec");
    fs::permissions(home.path / "bin/openspec", fs::perms(0755));
    fs::create_directories(home.path / "openspec-fake");
    // Comes after SHELL and the command are in place: a process takes its environment when it
    // starts and does not see a later setenv here.
    DaemonTest::SetUp();
    repo = work.path / "repo";
    make_repo(repo);
    // One task of two is ticked, which the listing test expects back as the counts 1 and 2.
    write(repo / "openspec/changes/add-x/tasks.md", "- [x] 1.1 one\n- [ ] 1.2 two\n");
    // Only the parent is made canonical, because canonical fails on a path that does not exist
    // yet. Without links in it, the path can be compared directly with the canonical one in the
    // table.
    store_a = fs::canonical(work.path) / "store-a";
    write(store_a / "openspec/changes/from-store/tasks.md", "- [ ] 1.1 one\n");
    open(repo, "branch");
  }
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  void fake(const std::string& name, const std::string& text) const {
    write(home.path / "openspec-fake" / name, text);
  }
  // A stores reply read by its record; the test fails when it is none.
  std::optional<StoresReply> stores(bool fresh, std::chrono::milliseconds limit = 30s) {
    json::Value b{{"project", project}};
    // The key is left out rather than sent as false, which is the request that is served from the
    // snapshot.
    if (fresh) b["fresh"] = true;
    auto r = w->ask("specs.stores", b, limit);
    // EXPECT is used with an explicit return because ASSERT works only in functions that return
    // nothing.
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    if (!r.contains("ok")) return std::nullopt;
    auto reply = record::from_value<StoresReply>(r["ok"]);
    EXPECT_TRUE(reply) << r.dump();
    if (!reply) return std::nullopt;
    return std::move(*reply);
  }
  // The pointer leads into the reply that was passed in, so it is good only as long as that reply
  // lives. It is null when no home has the id.
  static const SpecHome* home_named(const StoresReply& r, const std::string& id) {
    for (const auto& h : r.homes)
      if (h.id == id) return &h;
    return nullptr;
  }
  fs::path data() const { return daemon->data(); }
  // The command's PATH: its own folder, node's folder where the stand-in login shell finds node
  // (it searches $HOME/bin, then the test's PATH), then the system's folders.
  std::string want_path() const {
    std::string path = (home.path / "bin").string();
    const char* inherited = ::getenv("PATH");
    // The command's folder is searched first, so a node found there wins over one in the inherited
    // PATH.
    std::stringstream dirs(path + ":" + (inherited ? inherited : ""));
    for (std::string d; std::getline(dirs, d, ':');) {
      if (d.empty() || ::access((fs::path(d) / "node").c_str(), X_OK) != 0) continue;
      // Only the first folder with node matters, and it is added unless it is in the result
      // anyway. With node in /opt/n, the path is the home's bin, /opt/n, then the system's
      // folders.
      if (d != path && d != "/usr/bin") path += ":" + d;
      break;
    }
    return path + ":/usr/bin:/bin:/usr/sbin:/sbin";
  }
};

TEST_F(SpecStores, AFreshListingReportsTheCommandTheStoresAndTheRepositoryHomes) {
  // Of these five only "team" and "gone" are kept: "-bad" starts with a dash, "rel" has a relative
  // root, and "again" repeats the root of "team". Homes are numbered after that choice, which
  // makes "gone" s1 although it is fifth in the list.
  fake("stores.json", R"({"stores":[
    {"id":"team","root":")" + store_a.string() + R"("},
    {"id":"-bad","root":"/srv/bad"},
    {"id":"rel","root":"srv/rel"},
    {"id":"again","root":")" + store_a.string() + R"("},
    {"id":"gone","root":"/nowhere/at/all"}
  ]})");
  auto r = stores(true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->class_, StoreClass::ok);
  EXPECT_EQ(r->version, "1.4.0");
  ASSERT_TRUE(r->at);
  EXPECT_EQ(*r->at % 1000, 0);
  EXPECT_EQ(r->ticket, "t1");

  // A repository's home id is "h" and the id of its folder, while a store's is "s" and its place
  // among the stores kept.
  const auto* repo_home = home_named(*r, "h" + folder);
  ASSERT_TRUE(repo_home) << "no home of the project's folder";
  EXPECT_EQ(repo_home->kind, HomeKind::repo);
  EXPECT_EQ(repo_home->name, "repo");
  EXPECT_EQ(repo_home->branch, "main");
  ASSERT_EQ(repo_home->entries.size(), 1u);
  EXPECT_EQ(repo_home->entries[0].name, "add-x");
  EXPECT_EQ(repo_home->entries[0].counts, (Counts{1, 2}));

  const auto* team = home_named(*r, "s0");
  ASSERT_TRUE(team);
  EXPECT_EQ(team->kind, HomeKind::store);
  EXPECT_EQ(team->name, "team");
  EXPECT_FALSE(team->error);
  ASSERT_EQ(team->entries.size(), 1u);
  EXPECT_EQ(team->entries[0].name, "from-store");
  const auto* gone = home_named(*r, "s1");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->name, "gone");
  // A store whose root cannot be read stays in the listing and carries an error, rather than being
  // dropped like a badly formed one.
  EXPECT_EQ(gone->error, "not read");
  EXPECT_FALSE(home_named(*r, "s2")) << "a bad or repeated store was taken";

  // The table and the snapshot follow the listing.
  auto rows = query(data() / "state.db", "SELECT id, root, coalesce(canonical, '') FROM spec_store ORDER BY id");
  // Sorted by id, so "gone" comes before "team" here, the other way round from the reply. Its
  // canonical path is NULL, as the root does not exist, and the query turns that into an empty
  // string.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"gone", "/nowhere/at/all", ""}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"team", store_a.string(), store_a.string()}));
  auto snap = query(data() / "state.db", "SELECT body FROM record WHERE name = 'specs_stores'");
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_NE(snap[0][0].find(R"("class":"ok")"), std::string::npos) << snap[0][0];
  EXPECT_NE(snap[0][0].find(R"("id":"gone","root":"/nowhere/at/all","error":"not read")"), std::string::npos)
      << snap[0][0];

  // The command ran in its own folder of the data folder with the environment built for it.
  const auto log = slurp(home.path / "openspec.log");
  EXPECT_NE(log.find("args:store list --json\ncwd:" + (data() / "openspec").string() + "\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("env:PATH=" + want_path() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("env:OPENSPEC_TELEMETRY=0\n"), std::string::npos);
  // SetUp put SHELL into this process's environment, from which the daemon is started, so finding
  // it in the log would mean that it was passed on.
  EXPECT_EQ(log.find("env:SHELL="), std::string::npos) << "the daemon's environment leaked";

  // A reply without fresh is served from the snapshot, with a new ticket and no run.
  fs::remove(home.path / "openspec.log");
  auto again = stores(false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ticket, "t2");
  EXPECT_EQ(again->homes, r->homes);
  // The log was removed just before the request, so a run of the command would have made it again.
  EXPECT_FALSE(fs::exists(home.path / "openspec.log"));

  // What is known of the command.
  auto cli = w->ask("specs.cli", json::Value::object(), 30s);
  ASSERT_TRUE(cli.contains("ok")) << cli.dump();
  auto known = record::from_value<CliReply>(cli["ok"]);
  ASSERT_TRUE(known) << cli.dump();
  EXPECT_EQ(known->path, (home.path / "bin/openspec").string());
  EXPECT_EQ(known->version, "1.4.0");
  EXPECT_TRUE(known->store_list);
  EXPECT_GT(known->at, 0);

  auto other = w->ask("specs.stores", json::Value{{"project", 999}});
  EXPECT_EQ(other.value("err", ""), "no such session") << other.dump();
}

TEST_F(SpecStores, TwoFreshRequestsDuringOneRunShareIt) {
  fake("stores.json", R"({"stores":[{"id":"team","root":")" + store_a.string() + R"("}]})");
  const json::Value body{{"project", project}, {"fresh", true}};
  json::Value one = body;
  one["req"] = "specs.stores";
  // The ids are taken from the window's own counter by hand because both requests have to be under
  // way together; w->ask would wait for the first reply before sending the second.
  one["id"] = w->next++;
  json::Value two = body;
  two["req"] = "specs.stores";
  two["id"] = w->next++;
  auto both = both_replies(*w, one, two);
  ASSERT_TRUE(both);
  for (const auto* r : {&both->first, &both->second}) {
    ASSERT_TRUE(r->contains("ok")) << r->dump();
    auto reply = record::from_value<StoresReply>((*r)["ok"]);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->class_, StoreClass::ok);
    EXPECT_TRUE(home_named(*reply, "s0"));
  }
  // Both replies hold the store, yet the log shows a single listing. The line break in the
  // searched text keeps longer argument lists from matching.
  EXPECT_EQ(count_of(slurp(home.path / "openspec.log"), "args:store list --json\n"), 1u);
}

TEST_F(SpecStores, FailedRunsKeepTheStoresAndAMissingCommandDropsThem) {
  fake("stores.json", R"({"stores":[{"id":"team","root":")" + store_a.string() + R"("}]})");
  auto first = stores(true);
  ASSERT_TRUE(first);
  // The store has to be known before the failures start, or the checks that it is kept would prove
  // nothing.
  ASSERT_TRUE(home_named(*first, "s0"));

  {
    SCOPED_TRACE("a command that sleeps past its limit");
    fake("mode", "sleep");
    // Waits longer than the default 30 seconds, because the reply comes only after the daemon has
    // given up on the command.
    auto r = stores(true, 40s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->class_, StoreClass::timeout);
    // The version is still reported, although the listing itself ran out of time.
    EXPECT_EQ(r->version, "1.4.0");
    EXPECT_TRUE(home_named(*r, "s0")) << "the previous stores were lost";
    // Removed so that the next case starts with a command that works normally.
    fs::remove(home.path / "openspec-fake/mode");
  }
  {
    SCOPED_TRACE("a command that fails");
    fake("mode", "fail");
    auto r = stores(true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->class_, StoreClass::failed);
    EXPECT_TRUE(home_named(*r, "s0"));
    fs::remove(home.path / "openspec-fake/mode");
  }
  {
    SCOPED_TRACE("a bad version line");
    fake("version", "openspec version 2\n");
    auto r = stores(true);
    ASSERT_TRUE(r);
    // The version is left out when its line cannot be read, but the listing still counts as good.
    EXPECT_EQ(r->class_, StoreClass::ok);
    EXPECT_FALSE(r->version);
  }
  {
    SCOPED_TRACE("no openspec");
    // This case is last because nothing puts the command back afterwards.
    fs::remove(home.path / "bin/openspec");
    auto r = stores(true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->class_, StoreClass::absent);
    EXPECT_FALSE(r->version);
    // An absent command drops the stores, unlike the timeout and the failure above, which keep
    // them.
    EXPECT_FALSE(home_named(*r, "s0"));
    EXPECT_TRUE(home_named(*r, "h" + folder)) << "the repository home went with the stores";
  }
}

}  // namespace
}  // namespace brelk::e2e

namespace brelk::e2e {
namespace {

TEST_F(SpecStores, HomesOfAReplyAreChosenAndTheirSpecsAttached) {
  fake("stores.json", R"({"stores":[{"id":"team","root":")" + store_a.string() + R"("}]})");
  auto r = stores(true);
  ASSERT_TRUE(r);
  const std::string repo_home = "h" + folder;
  auto attach = [&](const std::string& ticket, json::Value picks) {
    return w->ask("spec.attach", json::Value{{"project", project}, {"ticket", ticket}, {"picks", picks}});
  };
  // Reads an attach reply into pairs of name and result in the order given. Results are compared
  // by position, since one name can be picked more than once.
  auto results = [](const json::Value& reply) {
    std::vector<std::pair<std::string, PickResult>> out;
    auto read = record::from_value<AttachReply>(reply.at("ok"));
    EXPECT_TRUE(read) << reply.dump();
    if (read)
      for (const auto& p : read->results) out.emplace_back(p.name, p.result);
    return out;
  };
  // Mixes good and bad picks in one request: each gets its own result, and a bad one does not stop
  // those after it. The change add-x is there as "openspec" but not as "plain", so the same name
  // gives both "ok" and "gone".
  const json::Value picks = json::Value::array({
      json::Value{{"home", "s0"}, {"name", "from-store"}},
      json::Value{{"home", "s0"}, {"name", "nope"}},
      json::Value{{"home", repo_home}, {"name", "add-x"}, {"format", "openspec"}},
      json::Value{{"home", repo_home}, {"name", "add-x"}, {"format", "plain"}},
  });
  auto first = attach(r->ticket, picks);
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(results(first), (std::vector<std::pair<std::string, PickResult>>{
                                {"from-store", PickResult::ok},
                                {"nope", PickResult::gone},
                                {"add-x", PickResult::ok},
                                {"add-x", PickResult::gone},
                            }));
  auto links = query(data() / "state.db", "SELECT coalesce(folder, ''), path, how FROM spec_link ORDER BY id");
  // Four picks leave two rows, one for each "ok".
  ASSERT_EQ(links.size(), 2u);
  // A spec from a store has no project folder, so its link holds the full path. The one from the
  // repository holds the folder's id and a path relative to it.
  EXPECT_EQ(links[0], (std::vector<std::string>{"", (store_a / "openspec/changes/from-store").string(), "you"}));
  EXPECT_EQ(links[1], (std::vector<std::string>{folder, "openspec/changes/add-x", "you"}));
  EXPECT_TRUE(w->event("specs.changed", [&](const json::Value& e) { return e.value("project", json::Value()) == project; }));

  auto again = attach(r->ticket, json::Value::array({json::Value{{"home", "s0"}, {"name", "from-store"}}}));
  // The ticket is still good after the first attach, and a spec that is already linked answers
  // "unchanged" instead of failing.
  EXPECT_EQ(results(again), (std::vector<std::pair<std::string, PickResult>>{{"from-store", PickResult::unchanged}}));

  // A chosen folder becomes a home of the sheet, and its specs can be attached from it.
  const fs::path chosen = fs::canonical(work.path) / "notes";
  write(chosen / "tasks.md", "- [ ] one\n");
  auto home = w->ask("spec.choose", json::Value{{"project", project}, {"ticket", r->ticket}, {"path", chosen.string()}});
  ASSERT_TRUE(home.contains("ok")) << home.dump();
  auto read = record::from_value<SpecHome>(home["ok"]);
  ASSERT_TRUE(read) << home.dump();
  EXPECT_EQ(read->kind, HomeKind::folder);
  EXPECT_EQ(read->name, "notes");
  ASSERT_EQ(read->entries.size(), 1u);
  // In a folder chosen by hand the entry is the file itself, where the homes above give the name
  // of a change's folder.
  EXPECT_EQ(read->entries[0].name, "tasks.md");
  EXPECT_FALSE(read->entries[0].held);
  // The home's id is taken from the choose reply, as the daemon gives it out.
  auto plain = attach(r->ticket, json::Value::array({json::Value{{"home", read->id}, {"name", "tasks.md"}}}));
  EXPECT_EQ(results(plain), (std::vector<std::pair<std::string, PickResult>>{{"tasks.md", PickResult::ok}}));

  struct Case {
    const char* what;
    std::string req;
    json::Value body;
    std::string err;
  };
  // These run while the ticket is still open, so each request is refused for the one thing its
  // case names. The data folder is a full path that exists and is refused all the same.
  const std::vector<Case> refusals = {
      {"a relative chosen path", "spec.choose",
       json::Value{{"project", project}, {"ticket", r->ticket}, {"path", "notes"}}, "the path is not allowed"},
      {"the data folder", "spec.choose",
       json::Value{{"project", project}, {"ticket", r->ticket}, {"path", data().string()}}, "the path is not allowed"},
      {"an unknown ticket", "spec.choose",
       json::Value{{"project", project}, {"ticket", "t99"}, {"path", chosen.string()}},
       "the list of spec homes is closed; open it again"},
      {"a removed project", "spec.attach",
       json::Value{{"project", 999}, {"ticket", r->ticket}, {"picks", json::Value::array()}}, "no such session"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    auto reply = w->ask(c.req, c.body);
    EXPECT_EQ(reply.value("err", ""), c.err) << reply.dump();
  }

  // A stopped sheet is forgotten.
  auto stop = w->ask("specs.stores.stop", json::Value{{"ticket", r->ticket}});
  // A stop that worked has a null "ok", so the key is checked for being there before its value is
  // read.
  EXPECT_TRUE(stop.contains("ok") && stop["ok"].is_null()) << stop.dump();
  // The same pick answered "unchanged" before the stop, so "not-found" here comes from the ticket
  // and not from the spec.
  auto late = attach(r->ticket, json::Value::array({json::Value{{"home", "s0"}, {"name", "from-store"}}}));
  EXPECT_EQ(late.value("code", ""), "not-found") << late.dump();
}

}  // namespace
}  // namespace brelk::e2e
