// Review threads through the real daemon on a real folder: creating a thread on a file (its line,
// span, snippet and first comment, the event every window gets, the token that makes it once),
// the refusals of a create, secret files, listing, resolving, clearing, assigning, ungrouping,
// the developer's common replies, and threads that outlive a restart.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"
#include "store/store.hpp"
#include "store/tables_projects.hpp"
#include "store/tables_threads.hpp"

namespace brelk::e2e {
namespace {

using namespace std::chrono_literals;

// Runs a real daemon on a small project folder and talks to it as a window does, with thread and
// comment requests, then checks the replies, the "threads.changed" events and the listing. The
// fixture writes a four-line source file and opens its folder as a project, and short helpers
// build the request bodies. States that these requests do not produce, such as a fixed thread or
// an agent's comment, are written straight into the store by between_runs, which stops the daemon
// first and starts it again after. The tests lean on thread order in the listing matching the
// order of creation.
fs::path data_of(const fs::path& home) { return home / ".local/share/com.quenor.brelk"; }

// Pads n with zeros to 32 lowercase hexadecimal digits, the form a create accepts; the 33rd byte
// of the buffer holds the terminator. token(11) is 31 zeros and a "b". Different numbers give
// different tokens, so a test that repeats a number means to repeat the request.
std::string token(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

// Folds a reply into one word to compare: "ok" without an "err", else its "code", and plain
// "error" for a refusal that carries only a message.
std::string code_of(const json::Value& reply) {
  if (!reply.contains("err")) return "ok";
  return reply.value("code", "error");
}

struct Threads : ProjectTest {
  void SetUp() override {
    ProjectTest::SetUp();
    fs::create_directories(work.path / "p/src");
    // The stream is a temporary that closes at the end of the statement, so the whole file is on
    // disk before the project is opened.
    std::ofstream(work.path / "p/src/a.cpp") << "int a;\nint b;\nint c;\nint d;\n";
    open(work.path / "p", "no-git");
  }

  // Starts from the base class's body for the path and adds the thread's own fields. The call is
  // qualified because the parameter named body hides the inherited function.
  json::Value create_body(const std::string& path, std::uint32_t line, std::uint32_t span, const std::string& text,
                          const std::string& body, const std::string& tok) {
    auto b = ProjectTest::body(path);
    b["line"] = line;
    b["span"] = span;
    b["text"] = text;
    b["body"] = body;
    b["token"] = tok;
    return b;
  }

  // Sends a span of 0, which is one line alone, since the span counts the further lines after the
  // first.
  json::Value create(const std::string& path, std::uint32_t line, const std::string& text, const std::string& tok) {
    return w->ask("thread.create", create_body(path, line, 0, text, "look here", tok));
  }

  // Asks without "after", so the reply starts at the first thread of the project.
  json::Value list() {
    json::Value b = json::Value::object();
    b["project"] = project;
    return w->ask("thread.list", b);
  }

  // Takes the body by value and writes the fixture's project over whatever "project" it had. A
  // request for another project therefore has to go through w->ask directly.
  json::Value on_project(const std::string& req, json::Value b = json::Value::object()) {
    b["project"] = project;
    return w->ask(req, b);
  }

  // Stops the daemon, lets `edit` change the store as an earlier run would have left it, and
  // starts the daemon again with a fresh window.
  template <class F>
  void between_runs(F&& edit) {
    // The window closes before its daemon, and both are gone before the store is opened, so the
    // edit never runs beside a daemon that uses the same store.
    w.reset();
    daemon.reset();
    {
      // The inner scope destroys the transaction and the opened store before the new daemon starts
      // on the same folder.
      auto opened = store::Store::open(store::HeldLock::folder_only(data_of(home.path)));
      ASSERT_TRUE(opened);
      store::TableTx tx(opened->store);
      // The whole edit is one transaction: nothing it wrote is kept unless the commit after it
      // succeeds.
      edit(tx);
      ASSERT_TRUE(tx.commit());
    }
    daemon.emplace(install, home.path);
    // The socket is asked of the new daemon, and this window has seen no event from before the
    // restart.
    w.emplace(install, daemon->ui_sock());
  }
};

// Makes three creates, of which the second repeats the first one's token and the third names a
// line its text is not on, and then checks that the listing holds two threads.
TEST_F(Threads, ACreatedThreadComesBackListedAndAnnouncedOnce) {
  // Connected before the create, so that the announcement is checked on a window that did not make
  // the request.
  Window other(install, daemon->ui_sock());
  auto made = create("src/a.cpp", 2, "int b;", token(1));
  ASSERT_EQ(code_of(made), "ok") << made.dump();
  const auto& t = made["ok"];
  EXPECT_EQ(t["path"], "src/a.cpp");
  EXPECT_EQ(t["line"], 2);
  EXPECT_EQ(t["span"], 0);
  EXPECT_EQ(t["snippet"], "int b;");
  // A new thread and its comment are both pending until they are sent. That is why tests of later
  // states have to write those states into the store.
  EXPECT_EQ(t["state"], "pending");
  EXPECT_EQ(t["author"], "you");
  ASSERT_EQ(t["comments"].size(), 1u);
  EXPECT_EQ(t["comments"][0]["body"], "look here");
  EXPECT_EQ(t["comments"][0]["token"], token(1));
  EXPECT_TRUE(t["comments"][0]["pending"]);
  const std::uint64_t id = t["id"];

  // The wait passes over events that do not match. This one must belong to the project and carry
  // exactly the thread just made.
  auto seen = other.event("threads.changed", [&](const json::Value& e) {
    return e["project"] == project && e["threads"].size() == 1 && e["threads"][0]["id"] == id;
  });
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["threads"][0]["comments"][0]["body"], "look here");

  // The same token again is the same thread, and nothing new is made.
  auto again = create("src/a.cpp", 3, "int c;", token(1));
  ASSERT_EQ(code_of(again), "ok") << again.dump();
  EXPECT_EQ(again["ok"]["id"], id);
  EXPECT_EQ(again["ok"]["line"], 2);

  // A thread whose selected text moved is placed where the text is now.
  auto moved = create("src/a.cpp", 1, "int d;", token(2));
  ASSERT_EQ(code_of(moved), "ok") << moved.dump();
  EXPECT_EQ(moved["ok"]["line"], 4);

  auto listed = list();
  ASSERT_EQ(code_of(listed), "ok") << listed.dump();
  ASSERT_EQ(listed["ok"]["threads"].size(), 2u);
  EXPECT_EQ(listed["ok"]["threads"][0]["id"], id);
  // A null "next" means that the listing ended within this page.
  EXPECT_TRUE(listed["ok"]["next"].is_null());
  EXPECT_GT(listed["ok"]["cursor"].get<std::uint64_t>(), 0u);

  // A page from after the first thread holds the second only.
  json::Value b = json::Value::object();
  b["project"] = project;
  // The bound is id + 1 rather than id, and the second thread must still be in the page. With
  // neighbouring ids 1 and 2, "after" would be 2 and thread 2 is returned, so it acts as the first
  // id wanted and not as the last one seen.
  b["after"] = id + 1;
  auto tail = w->ask("thread.list", b);
  ASSERT_EQ(tail["ok"]["threads"].size(), 1u);
  EXPECT_EQ(tail["ok"]["threads"][0]["id"], moved["ok"]["id"]);
}

// Each case takes a body that would be accepted and spoils one part of it. The cases without a
// token of their own share one token, so the accepted create at the end also shows that a refusal
// does not use a token up.
TEST_F(Threads, CreateRefusals) {
  // The length is given because the text holds a NUL byte; built from the literal alone, the
  // string would end after "ab".
  std::ofstream(work.path / "p/bin.dat", std::ios::binary) << std::string("ab\0cd", 5);
  fs::create_directories(work.path / "p/dir");
  // Link targets are relative to the folder the link is in, so both links lead to places inside
  // the project. They are refused for being links, not for leaving the folder.
  fs::create_symlink("src/a.cpp", work.path / "p/link.cpp");
  fs::create_symlink("src", work.path / "p/via");

  struct Case {
    std::string what;
    json::Value body;
    std::string code;
    std::string message;  // empty: not checked
  };
  const std::string ok = token(7);
  auto base = [&](const std::string& path) { return create_body(path, 1, 0, "int a;", "a body", ok); };
  std::vector<Case> cases;
  {
    auto b = base("src/a.cpp");
    b["project"] = 999;
    cases.push_back({"unknown project", b, "error", "the daemon has no project 999"});
  }
  {
    auto b = base("src/a.cpp");
    b["folder"] = "0123456789abcdef0123456789abcdef";
    cases.push_back({"unknown folder", b, "error", ""});
  }
  cases.push_back({"a path out of the folder", base("../x.cpp"), "error", ""});
  cases.push_back({"a link", base("link.cpp"), "link", "a part of the path is a link"});
  // Here the last part, a.cpp, is an ordinary file and the link is a folder before it, so checking
  // only the last part would miss it.
  cases.push_back({"a folder that is a link", base("via/a.cpp"), "link", "a part of the path is a link"});
  cases.push_back({"a missing file", base("src/none.cpp"), "gone", "the file is gone, is not a text file, or is over 5 MB"});
  // The file exists, yet its code is the same as for a missing one: "gone" covers whatever cannot
  // be read as a text file, and so a folder too.
  cases.push_back({"a binary file", base("bin.dat"), "gone", ""});
  cases.push_back({"a folder", base("dir"), "gone", ""});
  {
    auto b = base("src/a.cpp");
    // The escape has to end the literal, because a hexadecimal digit after it would be read as
    // part of the same character.
    b["body"] = "bell\x07";
    cases.push_back({"a control character", b, "not-allowed", "the body holds a control character"});
  }
  {
    auto b = base("src/a.cpp");
    // A body of spaces alone counts as empty.
    b["body"] = "   ";
    cases.push_back({"an empty body", b, "empty", "the body is empty"});
  }
  {
    auto b = base("src/a.cpp");
    b["body"] = std::string(8001, 'x');
    cases.push_back({"a body over its limit", b, "too-long", "the body is over its limit"});
  }
  {
    auto b = base("src/a.cpp");
    // This text also stands nowhere in the file, but the refusal must name its length.
    b["text"] = std::string(4097, 'x');
    cases.push_back({"a selection over its limit", b, "too-long", "the text of the lines is over its limit"});
  }
  {
    auto b = base("src/a.cpp");
    // Lines count from 1, so 0 is the value just below the range.
    b["line"] = 0;
    cases.push_back({"line 0", b, "error", "a thread starts on line 1 or later, and spans at most 9999 more lines"});
  }
  {
    auto b = base("src/a.cpp");
    // One more than the 9999 further lines that a thread may span.
    b["span"] = 10000;
    b["text"] = "int a;";
    cases.push_back({"a span of 10000", b, "error", ""});
  }
  {
    auto b = base("src/a.cpp");
    // The token has the right length, 31 and 1 characters, so only the letter outside 0-9 and a-f
    // can be the reason for the refusal.
    b["token"] = std::string(31, 'a') + "g";
    cases.push_back({"a token with a g", b, "error", "a token is 32 hexadecimal characters"});
  }
  for (const auto& c : cases) {
    auto reply = w->ask("thread.create", c.body);
    // EXPECT lets the loop go on, so one failing case does not hide the others, and the reply is
    // cut to 300 characters because a body can be thousands long.
    EXPECT_EQ(code_of(reply), c.code) << c.what << ": " << reply.dump().substr(0, 300);
    if (!c.message.empty()) EXPECT_EQ(reply.value("err", ""), c.message) << c.what;
  }
  // The daemon writes its log in its own process, so the line is waited for rather than read once.
  EXPECT_TRUE(daemon->wait_log("thread.create project " + project.dump() + " folder " + folder + " fails with link"));
  EXPECT_EQ(list()["ok"]["threads"].size(), 0u);

  // Nothing was made by any of them: the right request still makes its thread.
  auto made = w->ask("thread.create", base("src/a.cpp"));
  EXPECT_EQ(code_of(made), "ok") << made.dump();
}

// The thread is still made, on the line asked for, but the reply gives a null snippet even though
// the request carried the line's text.
TEST_F(Threads, ASecretFileGetsNoSnippet) {
  std::ofstream(work.path / "p/.env") << "KEY=secret\n";
  auto made = create(".env", 1, "KEY=secret", token(3));
  ASSERT_EQ(code_of(made), "ok") << made.dump();
  EXPECT_TRUE(made["ok"]["snippet"].is_null());
  EXPECT_EQ(made["ok"]["line"], 1);
}

TEST_F(Threads, ArchivedProjectsTakeNoThread) {
  const std::int64_t p = project.get<std::int64_t>();
  // The state is set while the daemon is down, so the refusal also shows that the new daemon reads
  // it from the store. The project's id stays good across the restart.
  between_runs([&](store::TableTx& tx) { ASSERT_TRUE(store::set_project_state(tx, p, store::ProjectState::Archived)); });
  auto reply = create("src/a.cpp", 1, "int a;", token(4));
  EXPECT_EQ(code_of(reply), "not-allowed") << reply.dump();
  EXPECT_EQ(reply.value("err", ""), "this project is archived");
}

// Threads in each state, as the sending and the agents would have left them.
TEST_F(Threads, ResolveClearUngroupAssignAndCommonRepliesSurviveARestart) {
  // Kept in order of creation, which is also the order of the listing: ids[3] is found at
  // threads[3] until the clear removes some.
  std::vector<std::uint64_t> ids;
  for (int i = 1; i <= 5; ++i) {
    // The tokens 11 to 15 are all different; a repeated one would give back an earlier thread
    // instead of a new one.
    auto made = create("src/a.cpp", 1, "int a;", token(10 + i));
    ASSERT_EQ(code_of(made), "ok") << made.dump();
    ids.push_back(made["ok"]["id"]);
  }
  const std::int64_t p = project.get<std::int64_t>();
  // 1 open, 2 fixed, 3 fixed with a pending reply, 4 resolved with 5 merged into it.
  between_runs([&](store::TableTx& tx) {
    auto set = [&](std::uint64_t id, const std::string& state) {
      // The outer test is for a failed read and the inner one for a missing row, so both must pass
      // before the row is taken. The update gets the whole row, which is why it is copied and
      // changed in one field.
      auto row = store::thread(tx, static_cast<std::int64_t>(id));
      ASSERT_TRUE(row && *row);
      auto t = **row;
      t.state = state;
      ASSERT_TRUE(store::update_thread(tx, t));
      auto comments = store::comments_of(tx, t.id);
      ASSERT_TRUE(comments);
      for (auto c : *comments) {
        // A comment left pending would count as unsent text, and the resolve and clear requests
        // below would then pass over its thread.
        c.pending = false;
        c.published_at = 1;
        ASSERT_TRUE(store::update_comment(tx, c));
      }
    };
    set(ids[0], "open");
    set(ids[1], "fixed");
    set(ids[2], "fixed");
    set(ids[3], "resolved");
    set(ids[4], "resolved");
    // Inserted after the states are set, because set() clears the pending mark of each comment the
    // thread has by then.
    store::NewComment draft;
    draft.thread = static_cast<std::int64_t>(ids[2]);
    draft.body = "not sent yet";
    draft.pending = true;
    ASSERT_TRUE(store::insert_comment(tx, draft));
    // Puts ids[4] into the group of ids[3]. The listing then shows "merged" on the thread that
    // took it in and "merged_into" on the member.
    ASSERT_TRUE(store::merge_threads_group(tx, p, static_cast<std::int64_t>(ids[3]),
                                           {static_cast<std::int64_t>(ids[4])}, std::string("group")));
    // The developer's reply used three times is a common reply.
    for (auto id : {ids[0], ids[1], ids[3]}) {
      store::NewComment reply;
      reply.thread = static_cast<std::int64_t>(id);
      // The spaces and the line break around the text are there to be trimmed: the reply is
      // expected as "done, thanks".
      reply.body = "  done, thanks\n";
      reply.published_at = 2;
      reply.created_at = 2;
      ASSERT_TRUE(store::insert_comment(tx, reply));
    }
  });

  // The threads outlived the restart.
  auto listed = list();
  ASSERT_EQ(code_of(listed), "ok") << listed.dump();
  ASSERT_EQ(listed["ok"]["threads"].size(), 5u);
  EXPECT_EQ(listed["ok"]["threads"][3]["merged"].size(), 1u);
  EXPECT_EQ(listed["ok"]["threads"][4]["merged_into"], ids[3]);

  auto common = w->ask("thread.common_replies");
  ASSERT_EQ(code_of(common), "ok") << common.dump();
  // The text "look here" opens all five threads but is not in the reply, so a thread's first
  // comment is not counted as a use. The unsent draft is not there either.
  ASSERT_EQ(common["ok"]["replies"].size(), 1u);
  EXPECT_EQ(common["ok"]["replies"][0]["text"], "done, thanks");
  EXPECT_EQ(common["ok"]["replies"][0]["uses"], 3);

  // "fixed" leaves the open thread and the one with pending text.
  auto fixed = on_project("thread.resolve_all", json::Value{{"scope", "fixed"}});
  ASSERT_EQ(code_of(fixed), "ok") << fixed.dump();
  // Only ids[1] qualifies: ids[0] is open, ids[2] holds the draft, and ids[3] and ids[4] were
  // resolved already.
  EXPECT_EQ(fixed["ok"]["resolved"], 1);
  auto ev = w->event("threads.changed", [&](const json::Value& e) {
    return e["threads"].size() == 1 && e["threads"][0]["id"] == ids[1];
  });
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["threads"][0]["state"], "resolved");
  auto all = on_project("thread.resolve_all", json::Value{{"scope", "all"}});
  EXPECT_EQ(all["ok"]["resolved"], 1);  // the open one; the one with pending text stays
  // A repeat finds nothing more to do and is still no error; the draft keeps holding ids[2] back.
  EXPECT_EQ(on_project("thread.resolve_all", json::Value{{"scope", "all"}})["ok"]["resolved"], 0);

  // Ungroup: the member leaves its group and is open again.
  auto not_merged = on_project("thread.ungroup", json::Value{{"thread", ids[0]}});
  // ids[0] is in no group, so there is nothing for it to leave.
  EXPECT_EQ(code_of(not_merged), "not-allowed");
  auto ungrouped = on_project("thread.ungroup", json::Value{{"thread", ids[4]}});
  ASSERT_EQ(code_of(ungrouped), "ok") << ungrouped.dump();
  auto after = list();
  EXPECT_FALSE(after["ok"]["threads"][4].contains("merged_into"));
  EXPECT_EQ(after["ok"]["threads"][4]["state"], "open");
  // When the last member leaves, the key is absent rather than an empty list.
  EXPECT_FALSE(after["ok"]["threads"][3].contains("merged"));

  // Clear deletes the resolved threads, never the one with pending text.
  auto cleared = on_project("thread.clear");
  ASSERT_EQ(code_of(cleared), "ok") << cleared.dump();
  EXPECT_EQ(cleared["ok"]["cleared"], 3);  // ids 0, 1 and 3
  // Deleted threads are announced by id under "gone", apart from the changed ones under "threads".
  auto gone = w->event("threads.changed", [&](const json::Value& e) { return e["gone"]["threads"].size() == 3; });
  ASSERT_TRUE(gone);
  auto left = list();
  // ids[2] is still kept by its draft, and ids[4] stays because the ungroup before this clear made
  // it open again.
  ASSERT_EQ(left["ok"]["threads"].size(), 2u);
  EXPECT_EQ(left["ok"]["threads"][0]["id"], ids[2]);
  EXPECT_EQ(left["ok"]["threads"][1]["id"], ids[4]);

  // Assign: an agent that the project does not have is refused; none clears the agent.
  auto nobody = on_project("thread.assign", json::Value{{"thread", ids[2]}, {"agent", 77}});
  EXPECT_EQ(code_of(nobody), "not-found");
  EXPECT_EQ(nobody.value("err", ""), "the project has no such agent");
  // ids[2] is first in the list now that the clear took the two before it. The refused request
  // must not have left an agent on it.
  EXPECT_FALSE(list()["ok"]["threads"][0].contains("agent"));
  auto unassigned = on_project("thread.assign", json::Value{{"thread", ids[2]}});
  EXPECT_EQ(code_of(unassigned), "ok") << unassigned.dump();
  auto missing = on_project("thread.assign", json::Value{{"thread", 0}});
  EXPECT_EQ(code_of(missing), "not-found");
  EXPECT_EQ(missing.value("err", ""), "the project has no such thread");
}

// Comments and the thread actions, with threads seeded open as a send would have left them.
TEST_F(Threads, CommentsAndActions) {
  auto made = create("src/a.cpp", 1, "int a;", token(20));
  ASSERT_EQ(code_of(made), "ok") << made.dump();
  const std::uint64_t t = made["ok"]["id"];
  // The id of the opening comment, used further down to ask for it through the wrong project.
  const std::uint64_t first = made["ok"]["comments"][0]["id"];

  // A pending thread is not sent, so it is neither resolved nor reopened yet.
  auto early = on_project("thread.resolve", json::Value{{"thread", t}});
  EXPECT_EQ(code_of(early), "not-allowed") << early.dump();

  auto comment = [&](const std::string& body, const std::string& tok) {
    return on_project("comment.create", json::Value{{"thread", t}, {"body", body}, {"token", tok}});
  };
  auto c1 = comment("second thought", token(21));
  ASSERT_EQ(code_of(c1), "ok") << c1.dump();
  EXPECT_EQ(c1["ok"]["body"], "second thought");
  auto again = comment("second thought, again", token(21));
  ASSERT_EQ(code_of(again), "ok");
  // The whole comment is compared, so the different text sent with the repeated token must not
  // have changed it.
  EXPECT_EQ(again["ok"], c1["ok"]);  // the same comment, and nothing new
  EXPECT_EQ(list()["ok"]["threads"][0]["comments"].size(), 2u);
  const std::uint64_t c1_id = c1["ok"]["id"];

  auto edited = on_project("comment.edit", json::Value{{"comment", c1_id}, {"body", "better words"}});
  ASSERT_EQ(code_of(edited), "ok") << edited.dump();
  auto shown = list()["ok"]["threads"][0]["comments"][1];
  EXPECT_EQ(shown["body"], "better words");
  EXPECT_TRUE(shown["edited_at"].is_number());
  auto deleted = on_project("comment.delete", json::Value{{"comment", c1_id}});
  ASSERT_EQ(code_of(deleted), "ok") << deleted.dump();
  auto gone = w->event("threads.changed", [&](const json::Value& e) {
    // The list is tested for being empty first, since other events carry no deleted comment. Its
    // items are plain ids, not comment objects.
    return !e["gone"]["comments"].empty() && e["gone"]["comments"][0] == c1_id;
  });
  EXPECT_TRUE(gone);
  EXPECT_EQ(list()["ok"]["threads"][0]["comments"].size(), 1u);

  // A second project, and a comment an agent wrote, as other runs left them.
  fs::create_directories(work.path / "q");
  std::ofstream(work.path / "q/b.txt") << "b\n";
  json::Value other = json::Value::object();
  other["path"] = fs::canonical(work.path / "q").string();
  auto opened = w->ask("project.open", other);
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  const json::Value other_project = opened["ok"]["opened"]["id"];
  // Declared outside the edit because the store gives the id on insert, and the refusals below
  // need it after the restart.
  std::int64_t agents_comment = 0;
  between_runs([&](store::TableTx& tx) {
    auto row = store::thread(tx, static_cast<std::int64_t>(t));
    ASSERT_TRUE(row && *row);
    auto r = **row;
    r.state = "open";
    // Seeded as "agent" so that the two actions below can be told apart: resolving leaves the turn
    // alone, while reopening hands it to "you".
    r.turn = "agent";
    ASSERT_TRUE(store::update_thread(tx, r));
    auto comments = store::comments_of(tx, r.id);
    ASSERT_TRUE(comments);
    for (auto c : *comments) {
      c.pending = false;
      ASSERT_TRUE(store::update_comment(tx, c));
    }
    store::NewComment k;
    k.thread = r.id;
    k.author = "agent";
    k.body = "fixed it";
    k.created_at = 5;
    k.published_at = 5;
    auto inserted = store::insert_comment(tx, k);
    ASSERT_TRUE(inserted);
    agents_comment = inserted->id;
  });

  auto resolved = on_project("thread.resolve", json::Value{{"thread", t}});
  ASSERT_EQ(code_of(resolved), "ok") << resolved.dump();
  auto after = list()["ok"]["threads"][0];
  EXPECT_EQ(after["state"], "resolved");
  EXPECT_EQ(after["turn"], "agent");
  auto reopened = on_project("thread.reopen", json::Value{{"thread", t}});
  ASSERT_EQ(code_of(reopened), "ok") << reopened.dump();
  after = list()["ok"]["threads"][0];
  EXPECT_EQ(after["state"], "open");
  EXPECT_EQ(after["turn"], "you");

  struct Case {
    std::string what;
    std::string req;
    json::Value body;
    std::string code;
  };
  // A thread or comment asked for through another project gets the same "not-found" as id 0,
  // although it exists. The agent's comment does belong to the project asked for, so it is found
  // and then refused with "not-allowed".
  const std::vector<Case> cases = {
      {"thread 0", "thread.resolve", {{"project", project}, {"thread", 0}}, "not-found"},
      {"comment 0", "comment.delete", {{"project", project}, {"comment", 0}}, "not-found"},
      {"a thread of another project", "thread.resolve", {{"project", other_project}, {"thread", t}}, "not-found"},
      {"a comment of another project", "comment.edit",
       {{"project", other_project}, {"comment", first}, {"body", "x"}}, "not-found"},
      {"a comment on a thread of another project", "comment.create",
       {{"project", other_project}, {"thread", t}, {"body", "x"}, {"token", token(30)}}, "not-found"},
      {"a comment of someone else", "comment.edit",
       {{"project", project}, {"comment", agents_comment}, {"body", "mine now"}}, "not-allowed"},
      {"a deleted comment of someone else", "comment.delete",
       {{"project", project}, {"comment", agents_comment}}, "not-allowed"},
      {"a bad token", "comment.create", {{"project", project}, {"thread", t}, {"body", "x"}, {"token", "x"}}, "error"},
  };
  for (const auto& c : cases) {
    // Sent with w->ask, as on_project would replace the other project's id with the fixture's.
    auto reply = w->ask(c.req, c.body);
    EXPECT_EQ(code_of(reply), c.code) << c.what << ": " << reply.dump();
  }
  auto wrong = w->ask("comment.edit", json::Value{{"project", other_project}, {"comment", first}, {"body", "x"}});
  EXPECT_EQ(wrong.value("err", ""), "the project has no such comment");

  const std::int64_t p = project.get<std::int64_t>();
  between_runs([&](store::TableTx& tx) { ASSERT_TRUE(store::set_project_state(tx, p, store::ProjectState::Archived)); });
  // The token is a new one, so the request cannot be answered as a repeat of an earlier comment.
  auto archived = on_project("comment.create", json::Value{{"thread", t}, {"body", "late"}, {"token", token(31)}});
  EXPECT_EQ(code_of(archived), "not-allowed") << archived.dump();
  EXPECT_EQ(archived.value("err", ""), "this project is archived");

  // A sent thread stays; an unsent one goes with its delete.
  between_runs([&](store::TableTx& tx) { ASSERT_TRUE(store::set_project_state(tx, p, store::ProjectState::Active)); });
  // The project has to be active again here: an archived project also answers "not-allowed", and
  // the check would then say nothing about the thread.
  auto kept = on_project("thread.delete", json::Value{{"thread", t}});
  EXPECT_EQ(code_of(kept), "not-allowed") << kept.dump();  // a sent thread is resolved, not deleted
  auto draft = create("src/a.cpp", 2, "int b;", token(40));
  ASSERT_EQ(code_of(draft), "ok");
  auto removed = on_project("thread.delete", json::Value{{"thread", draft["ok"]["id"]}});
  EXPECT_EQ(code_of(removed), "ok") << removed.dump();
  EXPECT_TRUE(w->event("threads.changed", [&](const json::Value& e) {
    // Compares the whole list, so the event must name this thread and no other.
    return e["gone"]["threads"] == json::Value::array({draft["ok"]["id"]});
  }));
  EXPECT_EQ(list()["ok"]["threads"].size(), 1u);
}

// The threads of a file follow their lines as the file changes on disk.
TEST_F(Threads, ThreadsFollowTheirLinesAsTheFileChanges) {
  auto made = create("src/a.cpp", 2, "int b;", token(50));
  ASSERT_EQ(code_of(made), "ok") << made.dump();
  const std::uint64_t t = made["ok"]["id"];
  // The thread as the first "threads.changed" that `is` accepts carries it.
  auto change = [&](const std::function<bool(const json::Value&)>& is) -> std::optional<json::Value> {
    // Holds a copy, so the thread can be examined after the wait for the event is over.
    std::optional<json::Value> found;
    (void)w->event("threads.changed", [&](const json::Value& e) {
      // The id is compared first, so the test passed in sees no thread but this one.
      for (const auto& x : e["threads"])
        if (x["id"] == t && is(x)) found = x;
      return found.has_value();
    });
    return found;
  };
  const fs::path file = work.path / "p/src/a.cpp";

  std::ofstream(file) << "// one\n// two\nint a;\nint b;\nint c;\nint d;\n";
  auto moved = change([](const json::Value& x) { return x["line"] == 4; });
  ASSERT_TRUE(moved) << "the thread did not move down with its line";
  EXPECT_FALSE((*moved)["outdated"]);

  fs::remove(file);
  ASSERT_TRUE(change([](const json::Value& x) { return x["outdated"] == true; })) << "a deleted file left the thread as it was";
  // The file comes back only after the deletion was announced. Written sooner, the two changes
  // could be seen as one, with no outdated thread in between.
  std::ofstream(file) << "// one\n// two\nint a;\nint b;\nint c;\nint d;\n";
  auto back = change([](const json::Value& x) { return x["outdated"] == false; });
  ASSERT_TRUE(back) << "the restored file did not bring the thread back";
  EXPECT_EQ((*back)["line"], 4);

  std::ofstream(file) << "// one\n// two\nint a;\nlong b;\nint c;\n";
  auto edited = change([](const json::Value& x) { return x["outdated"] == true; });
  ASSERT_TRUE(edited) << "an edit of its line did not mark the thread outdated";
  EXPECT_LE((*edited)["line"].get<std::uint32_t>(), 5u);
  EXPECT_EQ(list()["ok"]["threads"][0]["outdated"], true);
}

}  // namespace
}  // namespace brelk::e2e
