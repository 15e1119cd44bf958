// The agents' replies and fixed marks on a real store: the body rules, the refusals of resolved,
// foreign and held threads, what is written and answered, and a store failure in the middle of a
// call that leaves nothing of it.
#include <gtest/gtest.h>

#include <fstream>

#include "daemon/review/hub/plans.hpp"
#include "daemon/review/hub/tests/agent_tables.hpp"
#include "protocol/json.hpp"
#include "store/tables_pulls.hpp"
#include "store/tests/tables_fixture.hpp"

namespace brelk::daemon::threads::plans {
namespace {

using namespace store::testing;

TEST(Plans, BodyRules) {
  struct Case {
    std::string body;
    std::string text;  // the rendered refusal, or "" when the body passes
  };
  // Sizes are in bytes, and 8000 still passes. 8001 blanks are called empty, not too long, so
  // emptiness is checked before size. A control character is placed by its byte offset from zero:
  // in the last row é fills bytes 0 and 1, so U+0007 is at 2. U+0085 takes two bytes in UTF-8, so
  // a look at single bytes below 0x20 would miss it; its literal is split to keep c from being
  // read as a hex digit.
  const std::vector<Case> cases = {
      {"fine", ""},
      {"tab\tline\nreturn\r\nend", ""},
      {" \n\t \r\n", "\"body\" is empty. Write the comment in \"body\"."},
      {std::string(8001, ' '), "\"body\" is empty. Write the comment in \"body\"."},
      {std::string(8000, 'x'), ""},
      {std::string(8001, 'x'),
       "\"body\" has 8001 bytes. The limit is 8000 bytes. Make it shorter, or put the rest in a second reply with "
       "create_comments."},
      {"ab\xc2\x85" "c",
       "\"body\" holds the control character U+0085 at byte 2. Remove it, then send this item again. Tabs and line "
       "ends are allowed."},
      {"\xc3\xa9\x07",
       "\"body\" holds the control character U+0007 at byte 2. Remove it, then send this item again. Tabs and line "
       "ends are allowed."},
  };
  for (const auto& c : cases) {
    auto refused = check_body(c.body);
    EXPECT_EQ(refused ? refused->render() : "", c.text) << c.body.substr(0, 20);
  }
  // The text begins with a space because it is added to the end of a refusal, as the mismatch
  // answers further down show; with no lines found it adds nothing.
  EXPECT_EQ(found_text({}), "");
  EXPECT_EQ(found_text({4}), " start_text is at line 4.");
  EXPECT_EQ(found_text({4, 9, 12}), " start_text is at lines 4, 9, 12.");
  EXPECT_EQ(publish_answer("api", 0), R"({"project":"api","published":0,"unchanged":true})");
  EXPECT_EQ(publish_answer("api", 2), R"({"project":"api","published":2})");
}

// Two projects and two agents, so that a thread can be foreign to the caller's project or held by
// somebody else.
struct Writes : ::testing::Test {
  Tables t;
  std::int64_t project = 0, other = 0, agent = 0, second = 0;

  void SetUp() override {
    store::TableTx tx(t.store());
    project = make_project(tx, "api", 1);
    other = make_project(tx, "web", 2);
    agent = make_agent(tx, project);
    second = make_agent(tx, project, "second");
    ASSERT_TRUE(tx.commit());
  }
  OwnedScope scope(std::int64_t who = 0) const { return api_scope(project, who ? who : agent); }
  std::int64_t open(store::TableTx& tx, const std::string& state = "open", std::int64_t in = 0,
                    const std::string& origin = "local") {
    // Project and number go together as in SetUp, 1 with api and 2 with web, so a value given for
    // `in` has to be `other`.
    auto n = new_thread(in ? in : project, in ? 2 : 1);
    n.state = state;
    n.turn = "agent";
    if (origin == "github") {
      store::NewPull pr{project, fid(1), "github.com/o/r#7", "https://github.com/o/r/pull/7", "you", std::nullopt, 1, false};
      auto pulled = store::attach_checked(tx, pr, 100);
      EXPECT_TRUE(pulled && pulled->row);
      n.gh.origin = origin;
      n.gh.pull = pulled->row->id;
      n.gh.remote_id = "PRRT_1";
    }
    auto row = add_thread(tx, n);
    // Each thread starts with this comment, so a test that counts comments on it has to add one.
    add_comment(tx, row.id, "please fix");
    return row.id;
  }
  std::int64_t held(store::TableTx& tx, std::int64_t by) { return add_held(tx, project, by); }
  // Plans, applies and answers one call as the hub does; the answer.
  json::Value call(store::TableTx& tx, const Call& c, std::int64_t who = 0, std::int64_t now = 5000) {
    // plan works out the writes, apply makes them with `now` as their time, and answer needs both
    // results. A refused item is no error of the call: it stands in `results`, and is_error stays
    // false.
    auto p = plan(tx, scope(who), c);
    EXPECT_TRUE(p);
    auto a = apply(*p, tx, now);
    EXPECT_TRUE(a);
    auto out = answer(*p, *a);
    EXPECT_FALSE(out.is_error) << out.text;
    return *json::parse(out.text);
  }
  static tools::UpdateThreads fixed(std::int64_t id, std::optional<std::string> body = std::nullopt) {
    return tools::UpdateThreads{{tools::MarkFixed{tools::Ref{id}, std::move(body), std::nullopt}}};
  }
  static tools::CreateComments reply(std::int64_t id, std::string body = "done") {
    return tools::CreateComments{{tools::NewComment{tools::Ref{id}, std::move(body), std::nullopt}}};
  }
};

TEST_F(Writes, MarkingFixedWritesOnceAndKeepsItsTime) {
  store::TableTx tx(t.store());
  const auto id = open(tx);
  // One item does two things: it adds the comment, and it marks the thread, which moves the turn
  // from the "agent" that open() set to the developer.
  auto first = call(tx, fixed(id, "fixed it"), 0, 5000);
  EXPECT_EQ(first["results"][0]["state"], "fixed");
  EXPECT_EQ(first["results"][0]["turn"], "developer");
  EXPECT_TRUE(first["results"][0].contains("comment_id"));
  auto row = *store::thread(tx, id);
  EXPECT_EQ(row->state, "fixed");
  EXPECT_EQ(row->fixed_at, 5000);

  // The later time, 9000, must not replace 5000: with the thread fixed already and no body to add,
  // nothing is written and the counter stays.
  const auto before = counter(tx);
  auto again = call(tx, fixed(id), 0, 9000);
  EXPECT_EQ(again["results"][0]["unchanged"], true);
  EXPECT_EQ(counter(tx), before);
  EXPECT_EQ((*store::thread(tx, id))->fixed_at, 5000);
}

TEST_F(Writes, RefusalsOfResolvedForeignAndHeldThreads) {
  store::TableTx tx(t.store());
  const auto resolved = open(tx, "resolved");
  const auto foreign = open(tx, "open", other);
  const auto theirs = held(tx, second);
  auto r = call(tx, reply(resolved));
  EXPECT_EQ(r["results"][0]["error"], "Thread " + tid(resolved) +
                                          " is resolved, so you cannot reply on it. The developer can open it again. If "
                                          "the problem is still there, open a new thread with create_threads.");
  r = call(tx, fixed(resolved));
  EXPECT_EQ(r["results"][0]["error"], "Thread " + tid(resolved) + " is resolved. Its state stays \"resolved\".");
  const std::string unknown = " is in the project api. Call list_threads to get the ids.";
  // `foreign` does exist, but in the project web, and from api it is answered as an unknown id.
  r = call(tx, fixed(foreign));
  EXPECT_EQ(r["results"][0]["error"], "No thread with the id \"" + tid(foreign) + "\"" + unknown);
  // A held thread is marked fixed by the agent that holds it; any other agent does not find it.
  r = call(tx, fixed(theirs));
  EXPECT_EQ(r["results"][0]["error"], "No thread with the id \"" + tid(theirs) + "\"" + unknown);
  EXPECT_EQ(r["failed"], 1);
  r = call(tx, fixed(theirs), second);
  EXPECT_EQ(r["results"][0]["held"], true);
  auto rows = *store::held_of_agent(tx, second);
  ASSERT_EQ(rows.size(), 1u);
  // The pair holds the thread's row first and its held part second; the mark of a held thread is
  // kept in the held part.
  EXPECT_TRUE(rows[0].second.held_fixed);
}

TEST_F(Writes, AReplyOnAGithubThreadIsLocal) {
  store::TableTx tx(t.store());
  const auto gh = open(tx, "open", 0, "github");
  auto r = call(tx, reply(gh));
  EXPECT_EQ(r["results"][0]["visibility"], "local");
  auto comments = *store::comments_of(tx, gh);
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[1].gh.visibility, "local");
  EXPECT_EQ(comments[1].author, "agent");
}

TEST_F(Writes, AStoreFailureMidCallLeavesNothing) {
  std::int64_t a = 0, b = 0, before = 0, comments = 0;
  {
    // Committed on its own, so that dropping the next transaction loses the call's writes and not
    // the two threads.
    store::TableTx tx(t.store());
    a = open(tx);
    b = open(tx);
    ASSERT_TRUE(tx.commit());
  }
  {
    store::TableTx tx(t.store());
    before = counter(tx);
    comments = count(tx, "SELECT count(*) FROM comment");
    // The second item's comment is refused by the file; the first item's mark was written before.
    exec(tx, "CREATE TEMP TRIGGER refuse BEFORE INSERT ON comment WHEN NEW.thread = " + std::to_string(b) +
                 " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // RAISE(ABORT) undoes only the insert that met it and leaves the transaction open, so the
    // first item's mark is still in there when apply fails; only dropping the transaction removes
    // it. Item `a` has no body and inserts no comment, so `b` alone meets the trigger. The trigger
    // was made inside this transaction and goes with it.
    tools::UpdateThreads u{{tools::MarkFixed{tools::Ref{a}, std::nullopt, std::nullopt},
                            tools::MarkFixed{tools::Ref{b}, std::string("also"), std::nullopt}}};
    // The plan still succeeds, because the trigger acts on inserts and planning makes none; the
    // failure has to come from apply, halfway through its writes.
    auto p = plan(tx, scope(), u);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->writes());
    EXPECT_FALSE(apply(*p, tx, 5000));
  }  // dropped, as the hub drops it
  // A new transaction sees only what the store kept. `a` must read "open" here, although its mark
  // had been written before the failure.
  store::TableTx tx(t.store());
  EXPECT_EQ(counter(tx), before);
  EXPECT_EQ(count(tx, "SELECT count(*) FROM comment"), comments);
  EXPECT_EQ((*store::thread(tx, a))->state, "open");
}


// create_threads: the checks before any read, the reads of real files, the writes and answers.
struct Creates : ::testing::Test {
  Tables t;
  // A real folder, because read_answer works on files on the disk.
  TempFolder work;
  std::int64_t project = 0, agent = 0;

  void SetUp() override {
    std::ofstream(work.path / "a.txt") << "int a;\n\nint b;\n";
    std::string many;
    for (int i = 1; i <= 8; ++i) many += "same\n";
    std::ofstream(work.path / "many.txt") << many << "other\n";
    store::TableTx tx(t.store());
    store::NewProject p;
    p.name = "api";
    p.made_at = 1;
    p.folders.push_back(new_folder(1, store::FolderRole::Home, work.path.string()));
    project = store::insert_project(tx, p)->project.id;
    agent = make_agent(tx, project);
    ASSERT_TRUE(tx.commit());
  }
  OwnedScope scope(bool held = false) const {
    OwnedScope s = api_scope(project, agent);
    // With agent_flag set, new threads are held for the agent instead of published.
    s.agent_flag = held;
    // This row has to agree with the home folder stored in SetUp, in path, folder id and project,
    // or the items' paths would not lead to this project.
    s.rows = {FolderRow{work.path.string(), std::nullopt, fid(1), ProjectId{project}}};
    return s;
  }
  static tools::NewThread item(std::string path, std::uint64_t line, std::string text, std::string body = "fix this") {
    return tools::NewThread{std::move(path), line, std::nullopt, std::move(text), std::move(body), std::nullopt};
  }
  // Reads every item as the file worker does, then plans, writes and answers.
  json::Value run(store::TableTx& tx, const tools::CreateThreads& call, bool held = false) {
    // One answer for each item, at the same index, since plan_create gets the items and the
    // answers as two lists. A path that candidates refuses puts its error in that slot and is not
    // read.
    std::vector<std::optional<FileAnswer>> answers;
    for (const auto& i : call.threads) {
      auto c = candidates(i.path, scope(held));
      if (!c) answers.emplace_back(std::move(c.error()));
      else answers.emplace_back(read_answer({}, ReadRequest{*c, i.start_line, i.end_line, i.start_text, i.path}));
    }
    auto p = plan_create(scope(held), call, answers);
    auto a = apply(p, tx, 7000);
    EXPECT_TRUE(a) << (a ? "" : a.error().text());
    return *json::parse(answer(p, *a).text);
  }
  static std::string error(const json::Value& a, std::size_t i) {
    return a["results"][i].contains("error") ? a["results"][i]["error"].get<std::string>() : "ok";
  }
};

TEST_F(Creates, ItemsAreCheckedBeforeAnyRead) {
  struct Case {
    tools::NewThread item;
    std::string code;
  };
  auto with_end = item("a.txt", 3, "int b;");
  with_end.end_line = 2;
  auto same_end = item("a.txt", 3, "int b;");
  same_end.end_line = 3;
  // An empty code means that the item passes. end_line may equal start_line but not lie before it.
  // 1000 bytes of quoted text pass although a.txt has no such line, because before_read does not
  // look at the file. The row with 1001 bytes and a line end gives I8, not I16: the line end is
  // looked for before the size.
  const std::vector<Case> cases = {
      {with_end, "I6"},
      {same_end, ""},
      {item("a.txt", 1, std::string(1000, 'x')), ""},
      {item("a.txt", 1, std::string(1001, 'x')), "I16"},
      {item("a.txt", 1, std::string(1001, 'x') + "\r"), "I8"},
      {item("a.txt", 1, "a\nb"), "I8"},
      {item("a.txt", 1, "int a;", "  \n"), "I9"},
  };
  for (const auto& c : cases) {
    auto e = before_read(c.item);
    EXPECT_EQ(e ? std::string(e->code()) : "", c.code) << c.item.start_text.size();
  }
}

TEST_F(Creates, MismatchesBlankLinesAndMissingFiles) {
  store::TableTx tx(t.store());
  const std::string root = work.path.string();
  auto a = run(tx, {{item("a.txt", 1, "int x;"), item("many.txt", 9, "same"), item("a.txt", 3, "int a;"),
                     item("a.txt", 2, "int a;"), item("a.txt", 9, "int a;"), item("nope.txt", 1, "x"),
                     item("/elsewhere/a.txt", 1, "x"), item("a.txt", 1, "  int a;\t", "fine")}});
  EXPECT_EQ(error(a, 0), "Line 1 of " + root + "/a.txt does not match start_text. Read the file again, then send this item again.");
  EXPECT_EQ(error(a, 1), "Line 9 of " + root +
                             "/many.txt does not match start_text. Read the file again, then send this item again. "
                             "start_text is at lines 1, 2, 3, 4, 5.");
  EXPECT_EQ(error(a, 2), "Line 3 of " + root +
                             "/a.txt does not match start_text. Read the file again, then send this item again. "
                             "start_text is at line 1.");
  EXPECT_EQ(error(a, 3), "Line 2 of " + root + "/a.txt is blank. Put the thread on a line that has text.");
  EXPECT_EQ(error(a, 4), root + "/a.txt has 4 lines. start_line and end_line must be from 1 to 4.");  // the empty line after the last line end counts
  EXPECT_EQ(error(a, 5), "No file is at " + root + "/nope.txt. Give an absolute path, then send this item again.");
  EXPECT_NE(error(a, 6).find("is not in the project api"), std::string::npos);
  EXPECT_EQ(error(a, 7), "ok");  // blanks and tabs around the quoted text
  EXPECT_EQ(a["failed"], 7);
}

TEST_F(Creates, ANewThreadWritesOneThreadAndOneComment) {
  store::TableTx tx(t.store());
  const auto before = count(tx, "SELECT count(*) FROM thread");
  auto a = run(tx, {{item("a.txt", 3, "int b;")}});
  const auto& r = a["results"][0];
  // The answer gives the absolute path, while the row keeps "a.txt", relative to its folder. The
  // agent wrote the opening comment, so the turn is the developer's.
  EXPECT_EQ(r["path"], work.path.string() + "/a.txt");
  EXPECT_EQ(r["state"], "open");
  EXPECT_EQ(r["turn"], "developer");
  EXPECT_EQ(count(tx, "SELECT count(*) FROM thread"), before + 1);
  // SetUp makes no threads, so the project holds just the new one and the loop ends on its id.
  std::int64_t id = 0;
  auto all = store::threads_of_project(tx, project);
  ASSERT_TRUE(all);
  for (const auto& x : *all) id = x.id;
  EXPECT_EQ(r["thread_id"], tid(id));
  auto row = *store::thread(tx, id);
  EXPECT_EQ(row->line, 3u);
  EXPECT_EQ(row->path, "a.txt");
  EXPECT_EQ(row->agent, agent);
  auto comments = *store::comments_of(tx, id);
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].body, "fix this");
  EXPECT_EQ(comments[0].author, "agent");
}

TEST_F(Creates, TheHeldNoteStaysWhileHeldThreadsRemain) {
  store::TableTx tx(t.store());
  auto a = run(tx, {{item("a.txt", 1, "int a;")}}, true);
  // Two different keys share a name: the item's `held` is a flag, while the answer's own `held` is
  // an object with a count of threads.
  EXPECT_EQ(a["results"][0]["held"], true);
  ASSERT_TRUE(a.contains("held"));
  EXPECT_EQ(a["held"]["threads"], 1);
  auto rows = *store::held_of_agent(tx, agent);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(store::set_held_fixed(tx, rows[0].first.id, true));
  a = run(tx, {{item("a.txt", 9, "int a;")}}, true);  // refused: nothing new is held
  EXPECT_FALSE(a.contains("held"));
}

}  // namespace
}  // namespace brelk::daemon::threads::plans
