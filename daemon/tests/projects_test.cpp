// Project requests through the real daemon: rename, snoozes with their expiry, idea folders,
// resolve-start, recent selections across a restart, and the answer during a stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"
#include "protocol/project.hpp"
#include "protocol/record.hpp"

namespace brelk::e2e {
namespace {

// Snooze ends are sent as whole seconds since the epoch, so this needs the system clock; a steady
// clock has no such origin.
std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Projects : WindowTest {
  // The new daemon gets the same install and home, so what tests read afterwards was stored and
  // not just held in memory. Project ids taken earlier stay valid, but the window has to be made
  // anew for the new daemon's socket.
  void restart() {
    w.reset();
    daemon.reset();
    daemon.emplace(install, home.path);
    w.emplace(install, daemon->ui_sock());
  }
  // The folder is created first because fs::canonical fails on a path that doesn't exist. The id
  // comes back as JSON, ready for on() and listed().
  json::Value open(const std::string& name) {
    fs::create_directories(work.path / name);
    json::Value b = json::Value::object();
    b["path"] = fs::canonical(work.path / name).string();
    auto opened = w->ask("project.open", b);
    EXPECT_TRUE(opened.contains("ok")) << opened.dump();
    return opened["ok"]["opened"]["id"];
  }
  // project.list read by its record, as the window reads it.
  ProjectList list() {
    auto r = w->ask("project.list");
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    // Reading through the record also checks the answer's form. If it can't be read, the failure
    // is recorded and an empty list stands in, so callers never dereference a missing value here.
    auto read = record::from_value<ProjectList>(r["ok"]);
    EXPECT_TRUE(read) << r.dump();
    return read ? *read : ProjectList{};
  }
  // Sends a new project.list on every call, so two calls in a row may see different states; the
  // snooze test relies on that. A project that isn't listed gives nullopt.
  std::optional<Project> listed(const json::Value& id) {
    for (auto& p : list().projects) {
      if (p.id.value == id.get<std::int64_t>()) return p;
    }
    return std::nullopt;
  }
  // The body that most requests here start from; tests add further fields to the copy they get.
  json::Value on(const json::Value& project) {
    json::Value b = json::Value::object();
    b["project"] = project;
    return b;
  }
};

TEST_F(Projects, RenameChecksAndLastsAcrossARestart) {
  auto id = open("one");
  auto body = on(id);
  // One byte over the limit. The 512 bytes sent further down are accepted, so the limit itself is
  // still allowed.
  body["name"] = std::string(513, 'n');
  EXPECT_EQ(w->ask("project.rename", body)["err"], "the name has more than 512 bytes");
  body["name"] = "tab\there";
  EXPECT_EQ(w->ask("project.rename", body)["err"], "the name holds a control character");
  // The name is valid here, so the refusal can only come from the project.
  auto unknown = on(987);
  unknown["name"] = "x";
  auto r = w->ask("project.rename", unknown);
  EXPECT_EQ(r["err"], "the project has no such project");
  EXPECT_EQ(r["code"], "not-found");

  body["name"] = std::string(512, 'n');
  EXPECT_TRUE(w->ask("project.rename", body).contains("ok"));
  // A letter outside ASCII takes several bytes in UTF-8, and none of them may be mistaken for a
  // control character.
  body["name"] = "Neu ünd besser";
  EXPECT_EQ(w->ask("project.rename", body)["ok"], nullptr);
  EXPECT_EQ(listed(id)->name, "Neu ünd besser");

  restart();
  EXPECT_EQ(listed(id)->name, "Neu ünd besser");
  // Checks the stored row as well as the answer, so the name is shown to be in the database byte
  // for byte.
  EXPECT_EQ(sql(db(), "SELECT name FROM project WHERE id=" + id.dump()),
            "Neu ünd besser");
}

TEST_F(Projects, SnoozesSetEndWithoutEndAndExpire) {
  auto a = open("a");
  auto b = open("b");
  // "until" has three meanings: a time in the future snoozes up to then, 0 snoozes without end,
  // and leaving the field out ends the snooze. That is why the argument is optional and 0 can't
  // stand for "none".
  auto snooze = [&](const json::Value& p, std::optional<std::int64_t> until) {
    auto body = on(p);
    if (until) body["until"] = *until;
    return w->ask("project.snooze", body);
  };
  const auto later = wall_now() + 3600;
  EXPECT_EQ(snooze(a, later)["ok"], nullptr);
  EXPECT_EQ(listed(a)->group, Group::snoozed);
  // The request takes a signed number and the record holds an unsigned one, hence the cast.
  EXPECT_EQ(listed(a)->snoozed_until, static_cast<std::uint64_t>(later));
  EXPECT_EQ(snooze(a, std::nullopt)["ok"], nullptr);
  EXPECT_NE(listed(a)->group, Group::snoozed);
  EXPECT_FALSE(listed(a)->snoozed_until);

  EXPECT_EQ(snooze(b, 0)["ok"], nullptr);
  EXPECT_EQ(listed(b)->group, Group::snoozed);
  // Has to be a present 0: an empty optional would mean that the project isn't snoozed.
  EXPECT_EQ(listed(b)->snoozed_until, 0u) << "a snooze without end";

  // A snooze that ends two seconds from now: the daemon's due step ends it, without a request.
  snooze(a, wall_now() + 2);
  EXPECT_EQ(listed(a)->group, Group::snoozed);
  // One record per project, named by its id: project 1 has "snooze:1".
  const std::string name = "snooze:" + a.dump();
  // The record has to be seen first, or the loop below could succeed without anything having
  // expired.
  EXPECT_NE(sql(db(), "SELECT count(*) FROM record WHERE name='" + name + "'"), "0");
  bool gone = false;
  // Polls the database for about 5 s, well past the 2 s of the snooze. Sending requests here would
  // leave open whether one of them had caused the expiry.
  for (int k = 0; k < 50 && !gone; ++k) {
    ::usleep(100'000);
    gone = sql(db(), "SELECT count(*) FROM record WHERE name='" + name + "'") == "0";
  }
  EXPECT_TRUE(gone) << "the expired snooze is deleted";
  EXPECT_NE(listed(a)->group, Group::snoozed);

  restart();
  // The restart brings back the endless snooze of b but not the expired one of a.
  EXPECT_NE(listed(a)->group, Group::snoozed);
  EXPECT_EQ(listed(b)->group, Group::snoozed);
  auto none = w->ask("project.snooze", on(555));
  EXPECT_EQ(none["code"], "not-found");
}

TEST_F(Projects, IdeaStartMakesAFolderWithARepository) {
  // Neither "ideas" nor "deep" exists yet, so the request has to create the parent too. Only the
  // existing work path goes through fs::canonical, which would fail on the rest.
  const auto parent = fs::canonical(work.path) / "ideas" / "deep";
  json::Value body = json::Value::object();
  body["parent"] = parent.string();
  body["slug"] = "first-idea";
  body["name"] = "First idea";
  auto made = w->ask("idea.start", body);
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  auto project = record::from_value<Project>(made["ok"]);
  ASSERT_TRUE(project) << made.dump();
  EXPECT_EQ(project->name, "First idea");
  EXPECT_EQ(project->state, ProjectState::active);
  ASSERT_EQ(project->folders.size(), 1u);
  // The slug names the folder on disk, while the name is only what the project is called.
  EXPECT_EQ(project->folders[0].path, (parent / "first-idea").string());
  EXPECT_TRUE(fs::is_directory(parent / "first-idea/.git"));
  // HEAD can name main before there is a commit, which is the "unborn" branch that the folder
  // state reports below.
  EXPECT_EQ(git_out(parent / "first-idea", "symbolic-ref HEAD"), "refs/heads/main\n");
  // Earlier states of the folder may arrive first, so the wait goes on until its kind is "branch".
  auto state = w->event("folder.state", [&](const json::Value& e) {
    return e.value("folder", "") == project->folders[0].id.text() && e.at("state").value("kind", "") == "branch";
  });
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["state"]["name"], "main") << state->dump();
  EXPECT_EQ((*state)["state"]["unborn"], true) << state->dump();
  EXPECT_TRUE(listed(made["ok"]["id"]));

  // The same body again: the folder made a moment ago is now in the way.
  auto again = w->ask("idea.start", body);
  EXPECT_EQ(again["err"], "a folder named first-idea exists in the parent folder");
  EXPECT_EQ(again["code"], "exists");

  std::ofstream(work.path / "file") << "x";
  // The link's target is never created, so the link itself exists while the path it leads to
  // doesn't.
  fs::create_directory_symlink(work.path / "nowhere", work.path / "dangling");
  struct Case {
    fs::path parent;
    std::string err;
  };
  // The first two differ in where the file stands: as the parent itself it gets the daemon's own
  // text, as a part above the parent the system's error text.
  const Case cases[] = {
      {work.path / "file", "a part of the parent folder is not a folder"},
      {work.path / "file" / "below", "Not a directory"},
      {work.path / "dangling" / "below", "a link in the parent folder points nowhere"},
      {"relative/path", "the parent folder is not an absolute path"},
  };
  for (const auto& c : cases) {
    // Only the parent changes; slug and name stay from the successful request, so the parent is
    // the one cause of each refusal.
    body["parent"] = c.parent.string();
    auto r = w->ask("idea.start", body);
    EXPECT_EQ(r["err"], c.err) << c.parent;
    EXPECT_EQ(r["code"], "invalid") << c.parent;
  }
}

TEST_F(Projects, ResolveStartKeepsAndRefusesRemove) {
  auto id = open("one");
  auto body = on(id);
  body["action"] = "keep";
  auto kept = w->ask("project.resolve-start", body);
  ASSERT_TRUE(kept.contains("ok")) << kept.dump();
  // "keep" answers with the project itself, so its state and id can be read without asking for the
  // list.
  EXPECT_EQ(kept["ok"]["state"], "active");
  EXPECT_EQ(kept["ok"]["id"], id);
  body["action"] = "remove";
  auto removed = w->ask("project.resolve-start", body);
  EXPECT_EQ(removed["err"], "a start that did not finish removes nothing");
  EXPECT_EQ(removed["code"], "invalid");
  auto unknown = on(4242);
  unknown["action"] = "keep";
  EXPECT_EQ(w->ask("project.resolve-start", unknown)["code"], "not-found");
}

TEST_F(Projects, SelectOrdersWithinOneSecondAndRestoresRecent) {
  auto a = open("a");
  auto b = open("b");
  auto c = open("c");
  // Selects the project and returns the time that the daemon gave the selection.
  auto at = [&](const json::Value& p) { return w->ask("project.select", on(p))["ok"]["at"].get<std::uint64_t>(); };
  const auto ta = at(a);
  const auto tb = at(b);
  const auto tc = at(c);
  // The three requests usually fall within one second, so times in plain seconds would be equal;
  // the order has to be strict all the same.
  EXPECT_GT(tb, ta);
  EXPECT_GT(tc, tb);
  EXPECT_EQ(at(c), tc) << "the first again keeps its time";
  // A project the daemon does not have is refused by its text alone, with no code.
  auto unknown = w->ask("project.select", on(999));
  // "re" is copied from the answer itself, so the comparison comes down to "err" being the only
  // other key. An added "code" would fail it.
  EXPECT_EQ(unknown, (json::Value{{"re", unknown.value("re", 0)}, {"err", "the daemon has no project 999"}}));

  // The daemon ends before the database is read and edited, so it can't write its own copy over
  // the edit.
  daemon.reset();
  w.reset();
  // With ids 1, 2 and 3 this reads {"at":{"1":ta,"2":tb,"3":tc}}, each name replaced by its
  // number. The record is compared as text, so key order and spacing count.
  const std::string expected = "{\"at\":{\"" + a.dump() + "\":" + std::to_string(ta) + ",\"" + b.dump() +
                               "\":" + std::to_string(tb) + ",\"" + c.dump() + "\":" + std::to_string(tc) + "}}";
  EXPECT_EQ(sql(db(), "SELECT body FROM record WHERE name='recent'"), expected);
  // Project a goes behind the daemon's back: the next start drops it from "recent".
  sql(db(), "DELETE FROM folder WHERE project=" + a.dump() + "; DELETE FROM project WHERE id=" + a.dump());
  daemon.emplace(install, home.path);
  w.emplace(install, daemon->ui_sock());
  EXPECT_TRUE(daemon->wait_log("the record recent names project " + a.dump() +
                               ", which does not exist, so the daemon drops it"));
  // "recent" comes as a string holding JSON, not as an object, so it is again compared as text,
  // now without project a.
  auto layout = w->ask("layout.get");
  const std::string without = "{\"at\":{\"" + b.dump() + "\":" + std::to_string(tb) + ",\"" + c.dump() +
                              "\":" + std::to_string(tc) + "}}";
  EXPECT_EQ(layout["ok"]["recent"], without) << layout.dump();
  // b had an older time than c, so its new time has to pass the latest restored one and not just
  // its own.
  EXPECT_GT(at(b), tc) << "the restored times still order the next selection";
}

TEST_F(Projects, RequestsDuringAStopAreRefused) {
  auto id = open("one");
  // A shell that ignores the hang-up keeps the stop waiting for it for a few seconds.
  const auto shell = work.path / "stubborn.sh";
  // The temporary stream closes at the end of this statement, so the script is complete before
  // anything runs it.
  std::ofstream(shell) << "#!/bin/sh\ntrap '' HUP TERM\nwhile :; do sleep 1; done\n";
  fs::permissions(shell, fs::perms(0755));
  // The daemon from SetUp was started without this shell, so it is replaced by one created while
  // SHELL points at the script. The variable is removed right afterwards, so that later tests in
  // this process don't inherit it.
  w.reset();
  daemon.reset();
  ::setenv("SHELL", shell.c_str(), 1);
  daemon.emplace(install, home.path);
  ::unsetenv("SHELL");
  w.emplace(install, daemon->ui_sock());
  auto folder = listed(id)->folders.at(0).id.text();
  json::Value t = on(id);
  t["folder"] = folder;
  auto opened = w->ask("terminal.open", t);
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  ASSERT_TRUE(w->app->send(Frame{"", Kind::Stop}));
  // Requests sent before this event might still be answered normally; after it the stop is known
  // to have begun.
  ASSERT_TRUE(w->event("stopping", [](const json::Value&) { return true; }));
  auto body = on(id);
  body["name"] = "late";
  // Both a change and a plain read are refused, and each gets an answer instead of a closed
  // connection.
  EXPECT_EQ(w->ask("project.rename", body)["err"], "the daemon is stopping");
  EXPECT_EQ(w->ask("project.list")["err"], "the daemon is stopping");
  // The daemon still exits although the shell ignores both the hang-up and the terminate signal.
  EXPECT_TRUE(daemon->wait_exit(15s));
}

}  // namespace
}  // namespace brelk::e2e
