// The task, pull request and task list commands through the router against the scripted ui.sock:
// the exact request each call sends, the daemon's answer handed back unchanged, bad arguments
// refused with nothing sent, the link's own failures, the size limits of spec_write and
// specs_lines, the outcomes of a spec write in the window's file codes, and a cancelled folder
// pick.
#include "app/commands/asks.hpp"

#include "app/actions/actions.hpp"
#include "app/commands/table.hpp"
#include "app/shell/fake_shell.hpp"
#include "app/tests/link_fixture.hpp"
#include "protocol/spec_requests.hpp"

namespace brelk::app::link {
namespace {

// Ids travel as 32 hexadecimal digits in a JSON string. The refusal test gives "xyz" for a
// terminal and "nope" for a folder, and both are turned down, so a replacement value here must
// keep this form.
const std::string kTerminal = "0123456789abcdef0123456789abcdef";
const std::string kFolderText = "aa000000000000000000000000000000";

// Drives the commands the way the window does, through a router, while the scripted daemon on the
// other end of the link shows what was written and sends what the test tells it to. A test calls
// with_router(), then start_connected() if it needs a connection. After that the usual round is
// call(), next() for the request and its id, reply() with that id, and get() on the future. seen_
// ties these together: it has to match the number of requests read so far, or next() returns the
// wrong one.
class ForwardedTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    holder_ = commands::LinkHolder(commands::LinkHolder{}, &link_);  // the fixture owns the link
  }
  // The commands on two routers: one waits 10 s for every answer, `quick_` 300 ms (for a
  // daemon that stays silent).
  void with_router() {
    // The pairs hold pointers, so the registration reaches the two router members although the
    // loop variable is a copy. The wait function ignores both of its arguments, the command and
    // the time offered, so one fixed wait holds for whatever command is called on that router.
    for (auto [router, wait] : {std::pair{&router_, std::chrono::milliseconds(10s)}, std::pair{&quick_, std::chrono::milliseconds(300ms)}}) {
      const commands::Waits waits{[wait](std::string_view, std::chrono::milliseconds) { return wait; }};
      commands::add_task_commands(*router, holder_, waits);
      commands::add_pull_commands(*router, holder_, waits);
      // The spec commands alone are given the shell as well: spec_choose_folder opens its folder
      // picker there, which the tests read back from shell_.calls().
      commands::add_spec_commands(*router, shell_, holder_, waits);
    }
  }
  // A fresh connection sends two requests of its own before any command. Setting seen_ to 2 skips
  // them, so the first next() waits for the third request and returns index 2. If the handshake
  // ever sends more or fewer, this number and the sent_count() checks against 2 must change with
  // it.
  void start_connected() {
    connected();
    seen_ = 2;
  }
  std::future<app::Answer> call(std::string command, const std::string& args) { return call_on(router_, std::move(command), args); }
  std::future<app::Answer> quick(std::string command, const std::string& args) { return call_on(quick_, std::move(command), args); }
  // Starts a command and returns at once. The promise is shared with the callback, so it outlives
  // this function and the future can be filled later, when the answer, a refusal or a timeout
  // arrives. Arguments that don't parse fail the test but don't stop it, since a function that
  // returns a value can't use ASSERT; the command then goes out with an empty object.
  std::future<app::Answer> call_on(const app::Router& router, std::string command, const std::string& args) {
    auto answer = std::make_shared<std::promise<app::Answer>>();
    auto future = answer->get_future();
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed) << args;
    router.invoke(app::Invocation{"main", std::move(command), parsed ? *parsed : json::Value::object()},
                   [answer](app::Answer a) { answer->set_value(std::move(a)); });
    return future;
  }
  // The next request the link wrote.
  Sent next() {
    // Asks for one request more than were read before, on connection 1 only. seen_ goes up even
    // when the request doesn't come, and the list may then be too short, hence the size check
    // before indexing. Call this once for every request a test causes, in the order they were
    // sent, even where the content doesn't matter.
    auto sent = requests(1, ++seen_);
    EXPECT_GE(sent.size(), seen_);
    if (sent.size() < seen_) return {};
    return sent[seen_ - 1];
  }
  // Includes the connection's own two requests, so a result of 2 means that no command has sent
  // anything.
  std::size_t sent_count() { return requests(1).size(); }
  // The body of a request with its id in place of ID.
  static std::string with_id(const std::string& text, std::uint64_t id) {
    // Replaces the first upper-case "ID" only; the search is case-sensitive and so passes over the
    // key "id". With id 3, {"id":ID,"req":"specs.cli"} becomes {"id":3,"req":"specs.cli"}. The
    // text must contain the placeholder, because replace() throws when find() has found nothing.
    std::string out = text;
    out.replace(out.find("ID"), 2, std::to_string(id));
    return out;
  }

  FakeShell shell_;
  // Declared before the two routers because both are built from it: members are constructed in
  // this order and destroyed in reverse, so the pool is there for as long as the routers are.
  app::Pool pool_{"forwarded-test"};
  app::Router router_{pool_, app::commands::table()};
  app::Router quick_{pool_, app::commands::table()};
  commands::LinkHolder holder_;
  // How many requests of connection 1 have been read or skipped. start_connected() sets it and
  // next() advances it.
  std::size_t seen_ = 0;
};

// The parse result is dereferenced without a check, so the text must be valid JSON. The tests pass
// it literals from their own tables.
json::Value value(const std::string& text) { return *json::parse(text); }

// Besides the plain round trip, the table pins how arguments are normalised. An optional argument
// given as null is left out of the request, and so is an empty subtree. A list such as
// ["2.1.1","Its field"] stands for an object with its fields in that order. Keys a request doesn't
// use are dropped, like "via" for spec_close or "project" for pull_attach. The agent
// 18446744073709551615, the largest 64-bit unsigned number, must come through with every digit.
TEST_F(ForwardedTest, EachCallSendsItsRequestAndHandsTheAnswerBackAsItCame) {
  with_router();
  start_connected();
  struct Case {
    std::string command;
    std::string args;
    std::string body;    // the request as written, ID for its id
    std::string answer;  // the daemon's value, handed back unchanged
  };
  // The four fields the task commands share, without braces, so the same text can be put into both
  // the arguments and the expected body. An extra field is appended with its own leading comma, as
  // in ,"agent":3.
  const std::string task = R"("project":7,"spec":"add-login","number":"2.1","text":"Write the form")";
  const std::vector<Case> cases = {
      // tasks
      {"task_clear", "{" + task + "}", R"({"id":ID,"req":"task.clear",)" + task + "}", "null"},
      {"task_clear", "{" + task + R"(,"agent":null})", R"({"id":ID,"req":"task.clear",)" + task + "}", "{}"},
      {"task_clear", "{" + task + R"(,"agent":7})", R"({"id":ID,"req":"task.clear",)" + task + R"(,"agent":7})", "null"},
      {"task_assign", "{" + task + R"(,"agent":3})", R"({"id":ID,"req":"task.assign",)" + task + R"(,"agent":3})",
       R"({"result":"unchanged"})"},
      {"task_hand", "{" + task + R"(,"agent":18446744073709551615})",
       R"({"id":ID,"req":"task.hand",)" + task + R"(,"agent":18446744073709551615})", R"({"delivery":"waits","later":1})"},
      {"task_start", "{" + task + R"(,"harness":"claude","terminal":")" + kTerminal + R"("})",
       R"({"id":ID,"req":"task.start",)" + task + R"(,"harness":"claude","terminal":")" + kTerminal + R"("})",
       R"({"form":"argument","prompt":"Do 2.1"})"},
      {"task_start", "{" + task + R"(,"harness":"h","terminal":")" + kTerminal + R"(","subtree":null})",
       R"({"id":ID,"req":"task.start",)" + task + R"(,"harness":"h","terminal":")" + kTerminal + R"("})", R"({"form":"none"})"},
      {"task_start", "{" + task + R"(,"harness":"h","terminal":")" + kTerminal + R"(","subtree":[]})",
       R"({"id":ID,"req":"task.start",)" + task + R"(,"harness":"h","terminal":")" + kTerminal + R"("})", R"({"form":"none"})"},
      {"task_start",
       "{" + task + R"(,"harness":"h","terminal":")" + kTerminal +
           R"(","subtree":[{"text":"Write the form","number":"2.1"},["2.1.1","Its field"]]})",
       R"({"id":ID,"req":"task.start",)" + task + R"(,"harness":"h","terminal":")" + kTerminal +
           R"(","subtree":[{"number":"2.1","text":"Write the form"},{"number":"2.1.1","text":"Its field"}]})",
       R"({"form":"none"})"},
      {"task_links", R"({"project":7,"spec":"s","hrefs":[]})", R"({"id":ID,"req":"task.links","project":7,"spec":"s","hrefs":[]})",
       R"({"links":[]})"},
      {"task_links", R"({"project":7,"spec":"s","hrefs":["../a.md","b.md"]})",
       R"({"id":ID,"req":"task.links","project":7,"spec":"s","hrefs":["../a.md","b.md"]})",
       R"({"links":[{"href":"b.md","reason":"no-file"}]})"},
      {"task_read", "{" + task + "}", R"({"id":ID,"req":"task.read",)" + task + "}", R"({"found":false})"},
      {"task_holds", R"({"project":-3})", R"({"id":ID,"req":"task.holds","project":-3})",
       R"({"epoch":9,"holds":[],"others":[],"records":[],"rev":2})"},
      // pull requests and avatars
      {"pull_comment", R"({"project":7,"pull":"12","body":"Looks good","token":"not-hex","visibility":"github"})",
       R"({"id":ID,"req":"pull.comment","project":7,"pull":"12","body":"Looks good","token":"not-hex","visibility":"github"})",
       R"({"id":4,"body":"Looks good"})"},
      {"pull_refresh", R"({"project":7,"pull":"12"})", R"({"id":ID,"req":"pull.refresh","project":7,"pull":"12"})", "{}"},
      {"avatars_get", R"({"logins":[]})", R"({"id":ID,"req":"avatar.get","logins":[]})", R"({"avatars":[]})"},
      {"avatars_get", R"({"logins":["Octo","@b"]})", R"({"id":ID,"req":"avatar.get","logins":["Octo","@b"]})",
       R"({"avatars":[{"data":"AA==","login":"octo","mime":"image/png"}]})"},
      {"pull_detail", R"({"project":7,"pull":"12"})", R"({"id":ID,"req":"pull.detail","project":7,"pull":"12"})", R"({"pull":"12"})"},
      {"pull_detail", R"({"project":7,"pull":"12","cached":null})", R"({"id":ID,"req":"pull.detail","project":7,"pull":"12"})",
       R"({"pull":"12"})"},
      {"pull_detail", R"({"project":7,"pull":"12","cached":true})",
       R"({"id":ID,"req":"pull.detail","project":7,"pull":"12","cached":true})", R"({"pull":"12"})"},
      {"pull_list", R"({"project":7})", R"({"id":ID,"req":"pull.list","project":7})", R"({"folders":[]})"},
      {"pull_attach", R"({"pull":"12","project":7})", R"({"id":ID,"req":"pull.attach","pull":"12"})", R"({"id":"12","number":5})"},
      {"pull_detach", R"({"pull":"12"})", R"({"id":ID,"req":"pull.detach","pull":"12"})", "null"},
      // specs
      {"spec_read", R"({"project":7,"spec":"s","path":"proposal.md"})",
       R"({"id":ID,"req":"spec.read","project":7,"spec":"s","path":"proposal.md"})", R"({"kind":"text","text":"# P"})"},
      {"spec_read", R"({"project":7,"spec":"s","path":"proposal.md","via":"changes/a"})",
       R"({"id":ID,"req":"spec.read","project":7,"spec":"s","path":"proposal.md","via":"changes/a"})", R"({"kind":"binary","size":3})"},
      {"spec_close", R"({"project":7,"spec":"s","path":"proposal.md","via":"changes/a"})",
       R"({"id":ID,"req":"spec.close","project":7,"spec":"s","path":"proposal.md"})", "null"},
      {"spec_context", R"({"project":7,"path":"a.md"})", R"({"id":ID,"req":"spec.context","project":7,"path":"a.md"})",
       R"({"kind":"none"})"},
      {"spec_context", R"({"project":7,"folder":")" + kFolderText + R"(","spec":"s","path":"a.md"})",
       R"({"id":ID,"req":"spec.context","project":7,"folder":")" + kFolderText + R"(","spec":"s","path":"a.md"})",
       R"({"kind":"spec","spec":"s"})"},
      {"spec_rows", R"({"project":7,"spec":"s"})", R"({"id":ID,"req":"spec.rows","project":7,"spec":"s"})", R"({"rows":[]})"},
      {"specs_lines", R"({"project":7,"text":"- [ ] a","spec":"ignored"})", R"({"id":ID,"req":"specs.lines","project":7,"text":"- [ ] a"})",
       R"({"rows":[],"whole":true})"},
      {"specs_lines", R"({"project":7,"text":"t","initiative":true})",
       R"({"id":ID,"req":"specs.lines","project":7,"text":"t","initiative":true})", R"({"rows":[]})"},
      {"spec_pin", R"({"project":7,"spec":"s"})", R"({"id":ID,"req":"spec.pin","project":7,"spec":"s"})", "null"},
      {"spec_unpin", R"({"project":7,"spec":"s"})", R"({"id":ID,"req":"spec.unpin","project":7,"spec":"s"})", "{}"},
      {"spec_detach", R"({"project":7,"spec":"s"})", R"({"id":ID,"req":"spec.detach","project":7,"spec":"s"})", "null"},
      {"spec_attach", R"({"project":7,"ticket":"t1","picks":[{"home":"h","name":"a","format":null},["h","b","initiative"]]})",
       R"({"id":ID,"req":"spec.attach","project":7,"ticket":"t1","picks":[{"home":"h","name":"a"},{"home":"h","name":"b","format":"initiative"}]})",
       R"({"results":[]})"},
      {"specs_list", R"({"project":7})", R"({"id":ID,"req":"specs.list","project":7})", R"({"specs":[]})"},
      {"specs_stores", R"({"project":0})", R"({"id":ID,"req":"specs.stores","project":0})", R"({"ticket":"t2"})"},
      {"specs_stores", R"({"project":7,"fresh":null})", R"({"id":ID,"req":"specs.stores","project":7})", R"({"ticket":"t2"})"},
      {"specs_stores", R"({"project":7,"fresh":true})", R"({"id":ID,"req":"specs.stores","project":7,"fresh":true})",
       R"({"ticket":"t3","homes":[]})"},
      {"specs_stores_stop", R"({"ticket":"t3"})", R"({"id":ID,"req":"specs.stores.stop","ticket":"t3"})", "null"},
      {"specs_waits", R"({"project":7})", R"({"id":ID,"req":"specs.waits","project":7})", R"({"lines":[]})"},
      {"specs_cli", "{}", R"({"id":ID,"req":"specs.cli"})", R"({"at":1700000000123,"store_list":false})"},
      // spec_write: "stamp" always written, null when there is none
      {"spec_write", R"({"project":7,"spec":"s","path":"a.md","text":"x"})",
       R"({"id":ID,"req":"spec.write","project":7,"spec":"s","path":"a.md","text":"x","stamp":null})",
       R"({"stamp":{"mtime":"2","size":1}})"},
      {"spec_write", R"({"project":7,"spec":"s","path":"a.md","text":"x","stamp":null})",
       R"({"id":ID,"req":"spec.write","project":7,"spec":"s","path":"a.md","text":"x","stamp":null})",
       R"({"stamp":{"mtime":"2","size":1}})"},
      {"spec_write", R"({"project":7,"spec":"s","path":"a.md","text":"x","stamp":["1",5]})",
       R"({"id":ID,"req":"spec.write","project":7,"spec":"s","path":"a.md","text":"x","stamp":{"mtime":"1","size":5}})",
       R"({"stamp":{"mtime":"2","size":1}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    auto answer = call(c.command, c.args);
    // The request has to be read before the reply can be made, because the daemon's answer is
    // matched to the waiting command by the id found here.
    const Sent sent = next();
    // Compares the written text and not parsed JSON, so the order of the keys and the absence of a
    // field count too. One subtree case gives "text" before "number" and expects them the other
    // way round.
    EXPECT_EQ(sent.text, with_id(c.body, sent.id));
    reply(control::Reply::ok(sent.id, value(c.answer)));
    // Bounds the wait, so a lost answer ends the test with a failure instead of leaving get()
    // blocked.
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), app::Answer(value(c.answer)));
  }
}

// Covers missing arguments, wrong types, numbers out of range and unknown words. The limits are
// narrow: "GitHub" is refused where "github" is accepted, an agent of -1 is refused although a
// project may be negative, and task_assign needs the agent that task_clear can do without.
TEST_F(ForwardedTest, BadArgumentsAreRefusedAndNothingIsSent) {
  with_router();
  start_connected();
  const std::string task = R"("project":7,"spec":"s","number":"1","text":"t")";
  struct Case {
    std::string command;
    std::string args;
    std::string key;
  };
  // The key is the top-level argument, even when the fault lies deeper. A subtree entry with a
  // numeric "number" is reported as `subtree`, and a pick with four elements as `picks`.
  const std::vector<Case> cases = {
      {"task_read", R"({"project":7,"spec":"s","number":2,"text":"t"})", "number"},
      {"task_read", R"({"project":"7","spec":"s","number":"2","text":"t"})", "project"},
      {"task_assign", "{" + task + "}", "agent"},
      {"task_hand", "{" + task + R"(,"agent":-1})", "agent"},
      {"task_hand", "{" + task + R"(,"agent":"7"})", "agent"},
      {"task_clear", "{" + task + R"(,"agent":1.5})", "agent"},
      {"task_start", "{" + task + R"(,"harness":"h","terminal":"xyz"})", "terminal"},
      {"task_start", "{" + task + R"(,"harness":"h","terminal":")" + kTerminal + R"(","subtree":[{"number":1,"text":"t"}]})",
       "subtree"},
      {"task_start", "{" + task + R"(,"harness":"h","terminal":")" + kTerminal + R"(","subtree":[["1"]]})", "subtree"},
      {"task_links", R"({"project":7,"spec":"s","hrefs":["a",3]})", "hrefs"},
      {"pull_comment", R"({"project":7,"pull":"1","body":"b","token":"t"})", "visibility"},
      {"pull_comment", R"({"project":7,"pull":"1","body":"b","token":"t","visibility":"public"})", "visibility"},
      {"pull_comment", R"({"project":7,"pull":"1","body":"b","token":"t","visibility":"GitHub"})", "visibility"},
      {"pull_comment", R"({"project":7,"pull":"1","body":"b","visibility":"local"})", "token"},
      {"pull_detail", R"({"project":7,"pull":12})", "pull"},
      {"pull_detail", R"({"project":7,"pull":"12","cached":"true"})", "cached"},
      {"avatars_get", R"({"logins":"octo"})", "logins"},
      {"spec_read", R"({"project":7,"spec":"s","path":"a","via":5})", "via"},
      {"spec_context", R"({"project":7,"folder":"nope","path":"a"})", "folder"},
      {"spec_context", R"({"project":7,"spec":"s"})", "path"},
      {"specs_lines", R"({"project":7,"text":"t","initiative":"yes"})", "initiative"},
      {"specs_stores", R"({"project":7,"fresh":1})", "fresh"},
      {"spec_attach", R"({"project":7,"ticket":"t","picks":[{"home":"h","name":"a","format":"markdown"}]})", "picks"},
      {"spec_attach", R"({"project":7,"ticket":"t","picks":[{"home":"h"}]})", "picks"},
      {"spec_attach", R"({"project":7,"ticket":"t","picks":[["h","a","plain","more"]]})", "picks"},
      {"spec_attach", R"({"project":7,"ticket":"t","picks":{"home":"h","name":"a"}})", "picks"},
      {"spec_choose_folder", R"({"project":7,"ticket":3})", "ticket"},
      {"spec_write", R"({"project":7,"spec":"s","path":"a","text":"t","stamp":"m"})", "stamp"},
      {"spec_write", R"({"project":7,"spec":"s","path":"a","text":4})", "text"},
      {"specs_stores_stop", R"({})", "ticket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    // No reply is scripted, so the refusal has to come from the window's side alone.
    auto answer = call(c.command, c.args).get();
    ASSERT_FALSE(answer);
    // A refused argument gives a plain string, while failures of the link or the daemon give an
    // object with "code" and "reason". This check therefore also catches a request that was sent
    // by mistake and then timed out.
    ASSERT_TRUE(answer.error().is_string()) << json::dump(answer.error());
    // For an agent of -1 the prefix is "invalid args `agent` for command `task_hand`: ". What
    // follows the colon is not compared, so the detailed wording may change freely.
    const std::string prefix = "invalid args `" + c.key + "` for command `" + c.command + "`: ";
    EXPECT_EQ(answer.error().get<std::string>().substr(0, prefix.size()), prefix);
  }
  EXPECT_EQ(sent_count(), 2u) << "only the connection's own requests";
  EXPECT_EQ(shell_.calls(), std::vector<std::string>{}) << "no picker opened";
}

TEST_F(ForwardedTest, TheDaemonsRefusalAndTheLinksOwnFailuresAreThreadErrors) {
  with_router();
  // Before the link has started: no connection, at once.
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"task_holds", R"({"project":7})"}, {"pull_list", R"({"project":7})"}, {"specs_cli", "{}"}}) {
    // This has to run before start_connected(), and no request is read here, so seen_ isn't
    // touched.
    auto answer = call(command, args).get();
    EXPECT_EQ(answer, app::Answer(std::unexpected(json::Value{{"code", "error"}, {"reason", std::string(kNoConnection)}})))
        << command;
  }
  start_connected();
  // The daemon's code and reason, unchanged.
  auto refused = call("spec_rows", R"({"project":7,"spec":"gone"})");
  reply(control::Reply::err(next().id, "no document \"gone\"", control::ErrorCode::not_found));
  EXPECT_EQ(json::dump(refused.get().error()), R"({"code":"not-found","reason":"no document \"gone\""})");
  auto held = call("task_hand", R"({"project":7,"spec":"s","number":"1","text":"t","agent":2})");
  reply(control::Reply::err(next().id, "the task is held", control::ErrorCode::held));
  EXPECT_EQ(json::dump(held.get().error()), R"({"code":"held","reason":"the task is held"})");
  // No answer in time, and a late answer goes nowhere.
  auto silent = quick("pull_detail", R"({"project":7,"pull":"1"})");
  // Takes the id while the command is still waiting, so that a reply to it can be sent after the
  // 300 ms have run out.
  const auto late = next();
  EXPECT_EQ(json::dump(silent.get().error()), R"({"code":"error","reason":"the background process did not answer"})");
  reply(control::Reply::ok(late.id, value(R"({"pull":"1"})")));
  // The next command must receive its own {"folders":[]} and not the late {"pull":"1"}, which
  // shows that an abandoned id doesn't disturb later answers.
  auto after = call("pull_list", R"({"project":7})");
  reply(control::Reply::ok(next().id, value(R"({"folders":[]})")));
  EXPECT_EQ(after.get(), app::Answer(value(R"({"folders":[]})")));
  // The connection closes while a command waits.
  auto cut = call("specs_waits", R"({"project":7})");
  // Waits until the request is written before the connection is closed. Otherwise the close could
  // come first, and the command would fail for having no connection instead of losing one.
  next();
  order({{"close", true}});
  EXPECT_EQ(json::dump(cut.get().error()), R"({"code":"error","reason":"the connection to the background process closed"})");
}

// Writing differs from the other commands in two ways. Some daemon codes are folded into "error",
// and a failure after the request has gone out is "unknown", because the file may or may not have
// been changed.
TEST_F(ForwardedTest, ASpecWriteAnswersInTheWindowsFileCodes) {
  with_router();
  start_connected();
  const std::string args = R"({"project":7,"spec":"s","path":"tasks.md","text":"- [x] 1","stamp":{"mtime":"5","size":7}})";
  // Saved: the daemon's answer as it came.
  auto saved = call("spec_write", args);
  reply(control::Reply::ok(next().id, value(R"({"stamp":{"mtime":"6","size":7}})")));
  EXPECT_EQ(saved.get(), app::Answer(value(R"({"stamp":{"mtime":"6","size":7}})")));
  struct Case {
    control::ErrorCode code;
    std::string reason;
    std::string want;
  };
  using control::ErrorCode;
  // Of these codes, conflict, disk-full, not-found and unknown keep their names, while stale, gone
  // and read-only become "error". The reason passes through unchanged in every case, so it still
  // tells the folded ones apart.
  const std::vector<Case> cases = {
      {ErrorCode::stale, "the document changed", R"({"code":"error","reason":"the document changed"})"},
      {ErrorCode::gone, "the document is gone", R"({"code":"error","reason":"the document is gone"})"},
      {ErrorCode::conflict, "the file changed on disk", R"({"code":"conflict","reason":"the file changed on disk"})"},
      {ErrorCode::disk_full, "no room", R"({"code":"disk-full","reason":"no room"})"},
      {ErrorCode::not_found, "no such document", R"({"code":"not-found","reason":"no such document"})"},
      {ErrorCode::read_only, "read-only", R"({"code":"error","reason":"read-only"})"},
      {ErrorCode::unknown, "it may have", R"({"code":"unknown","reason":"it may have"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto failing = call("spec_write", args);
    reply(control::Reply::err(next().id, c.reason, c.code));
    EXPECT_EQ(json::dump(failing.get().error()), c.want);
  }
  // Silent: the write may have happened.
  auto silent = quick("spec_write", args);
  // The content doesn't matter here, but the request must be counted. Without this call the next()
  // of the following command would return this one.
  next();
  EXPECT_EQ(json::dump(silent.get().error()), R"({"code":"unknown","reason":"the background process did not answer"})");
  // The connection closes once the request is out: not known either.
  auto cut = call("spec_write", args);
  next();
  order({{"close", true}});
  EXPECT_EQ(json::dump(cut.get().error()), R"({"code":"unknown","reason":"the connection to the background process closed"})");
  // A text that is not UTF-8 never leaves: an error, not an unknown outcome.
  welcome(2);
  // The earlier connection was closed above, so this part runs on connection 2. Waiting for its
  // own two requests first makes the final count of 2 mean that the write sent nothing.
  ASSERT_EQ(requests(2, 2).size(), 2u);
  auto promise = std::make_shared<std::promise<app::Answer>>();
  auto refused = promise->get_future();
  // Invoked directly because call() takes JSON text and parses it. Building the value here puts
  // the lone 0xFF byte in front of the command itself.
  router_.invoke(app::Invocation{"main", "spec_write", json::Value{{"project", 7}, {"spec", "s"}, {"path", "a.md"}, {"text", "\xff"}}},
                 [promise](app::Answer a) { promise->set_value(std::move(a)); });
  EXPECT_EQ(refused.get(), app::Answer(std::unexpected(json::Value{{"code", "error"}, {"reason", codec::not_utf8("text")}})));
  EXPECT_EQ(requests(2).size(), 2u);
}

// start_connected() is left out on purpose. Nothing can have reached the daemon, so the outcome is
// certain and the code is "error", not "unknown".
TEST_F(ForwardedTest, ASpecWriteWithoutAConnectionIsAnError) {
  with_router();
  auto answer = call("spec_write", R"({"project":7,"spec":"s","path":"a.md","text":"x"})").get();
  EXPECT_EQ(json::dump(answer.error()), R"({"code":"error","reason":"the window app has no connection to the background process"})");
}

// The largest text that fits: the request written with the longest id takes the limit exactly.
std::size_t room_of(const codec::Request& empty) {
  // Measures the request with an empty text and gives the rest of the frame to the text. The
  // largest 64-bit id has 20 digits, so the room doesn't depend on how many requests came before.
  // The result counts bytes as written, which equals the length of the text only for characters
  // that JSON doesn't escape, such as the 'x' used below.
  return actions::kFrameTextLimit - empty.to_text(std::numeric_limits<std::uint64_t>::max()).size();
}

TEST_F(ForwardedTest, SpecWriteAndSpecsLinesAtTheirLimitAreSentAndOneByteMoreIsNot) {
  with_router();
  start_connected();
  // The missing stamp is part of the measure: it is written as "stamp":null, just as it is for the
  // arguments below, which give none. Adding a stamp in one place only would shift the limit.
  const std::size_t write_room =
      room_of(codec::Request::of<control::Name::SpecWrite>(SpecWrite{ProjectId{7}, "s", "a.md", "", std::nullopt}));
  const std::size_t lines_room =
      room_of(codec::Request::of<control::Name::SpecsLines>(SpecsLines{ProjectId{7}, "", false}));
  auto write_args = [](std::size_t n) {
    return json::dump(json::Value{{"project", 7}, {"spec", "s"}, {"path", "a.md"}, {"text", std::string(n, 'x')}});
  };
  auto lines_args = [](std::size_t n) { return json::dump(json::Value{{"project", 7}, {"text", std::string(n, 'x')}}); };
  // One byte over: refused, each in its own code, and nothing sent.
  EXPECT_EQ(json::dump(call("spec_write", write_args(write_room + 1)).get().error()),
            R"({"code":"too-large","reason":"the text is too large to send"})");
  // The same reason as for spec_write but under the general code "error": "too-large" is given for
  // the write alone.
  EXPECT_EQ(json::dump(call("specs_lines", lines_args(lines_room + 1)).get().error()),
            R"({"code":"error","reason":"the text is too large to send"})");
  EXPECT_EQ(sent_count(), 2u);
  // At the limit: sent whole.
  auto writing = call("spec_write", write_args(write_room));
  const Sent w = next();
  // The limit reserves 20 digits for the id, and the real one is shorter. With a one-digit id the
  // request is 20 - 1 = 19 bytes below the limit, with a two-digit id 18.
  EXPECT_EQ(w.text.size(), actions::kFrameTextLimit - (20 - std::to_string(w.id).size()));
  reply(control::Reply::ok(w.id, value(R"({"stamp":{"mtime":"1","size":1}})")));
  EXPECT_TRUE(writing.get());
  auto lining = call("specs_lines", lines_args(lines_room));
  const Sent l = next();
  EXPECT_EQ(l.text.size(), actions::kFrameTextLimit - (20 - std::to_string(l.id).size()));
  reply(control::Reply::ok(l.id, value(R"({"rows":[]})")));
  EXPECT_TRUE(lining.get());
}

TEST_F(ForwardedTest, ACancelledFolderPickAnswersNullAndSendsNothing) {
  with_router();
  start_connected();
  // Cancelling is a successful answer of null, not an error. next() isn't called, since no request
  // is expected.
  EXPECT_EQ(call("spec_choose_folder", R"({"project":7,"ticket":"t1"})").get(), app::Answer(json::Value(nullptr)));
  EXPECT_EQ(shell_.calls(), std::vector<std::string>{"pick -"}) << "the picker starts nowhere";
  EXPECT_EQ(sent_count(), 2u);
}

}  // namespace
}  // namespace brelk::app::link
