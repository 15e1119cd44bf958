// The commands that ask the daemon one request each (review threads and comments, agents,
// language servers, harness installs, the start of an idea), called through the router over
// the app's command table against the scripted ui.sock: the exact bodies that went out, read
// back with the daemon's own request reader, the answers handed on, and the failures of each
// family when there is no connection, no answer, an unknown request or a closed connection.
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>

#include "app/actions/commands.hpp"
#include "app/commands/asks.hpp"
#include "app/commands/table.hpp"
#include "app/install/install.hpp"
#include "app/kept/kept.hpp"
#include "app/shell/fake_shell.hpp"
#include "app/shell/pool.hpp"
#include "app/shell/router.hpp"
#include "app/tests/link_fixture.hpp"

namespace brelk::app::link {
namespace {

// Runs the page's commands from JSON arguments to JSON answer through a real router, pool and
// command table, with a scripted daemon at the far end. Most tests are tables of rows: call a
// command, compare the request text that left, reply by its id, compare the answer. The rest walk
// one probe per family through the ways a connection can fail. Requests are counted per
// connection, so a test notes the count before a call and expects one more, or none when the
// arguments are refused. The last test also depends on HOME and on the kept settings, which the
// fixture sets up.
const std::string kFolder = "0123456789abcdef0123456789abcdef";
// The same id in capitals. Commands accept it, and the request must carry the lower-case spelling
// of kFolder.
const std::string kUpper = "0123456789ABCDEF0123456789ABCDEF";

// The request's text without its id: {"req":...}.
std::string without_id(const Sent& s) {
  // Relies on the id being written first: {"id":5,"req":"x"} becomes {"req":"x"}. Were another key
  // to come first, that one would be cut instead.
  const auto comma = s.text.find(',');
  return "{" + s.text.substr(comma + 1);
}

// The sent text is compared byte for byte, so it fixes the order of the keys as well, whatever
// order the arguments came in. A row that sends nothing leaves the reply empty, since it is not
// read.
struct Row {
  std::string command;
  std::string args;   // JSON
  std::string sent;   // the request as written, without its id; empty: nothing is sent
  std::string reply;  // the daemon's value, JSON
  std::string answer; // what the page gets, JSON
};

// Registers the command families on one router over the fixture's link. The members depend on
// their order of declaration: the router takes the pool, and the shell takes the effects and the
// answers, so those must be built first and destroyed later.
class AsksTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    home_ = dir_.path / "home";
    fs::create_directories(home_);
    // The value is copied before setenv runs, because the pointer from getenv may not outlive a
    // change of the variable. An unset HOME stays nullopt, which TearDown treats differently from
    // an empty one.
    const char* home = std::getenv("HOME");
    if (home) old_home_ = home;
    ::setenv("HOME", home_.c_str(), 1);
    // Notes the wait the table gives for a command and hands back short_wait_ in its place. It is
    // consulted already while the commands are registered: EachCommandWaitsItsOwnTime finds the
    // map filled without having called a single command.
    commands::Waits waits{[this](std::string_view command, std::chrono::milliseconds wait) {
      std::lock_guard lock(mutex_);
      asked_[std::string(command)] = wait;
      return short_wait_;
    }};
    commands::add_daemon_commands(router_, shell_, holder_, waits);
    install::add_install_commands(router_, holder_, waits);
    // ideas_ and kept_ are shared with the commands, so a test that changes the settings through
    // kept_ changes what the next idea_start reads.
    actions::add_action_commands(router_, shell_, holder_, std::make_shared<actions::HeldPath>(), ideas_, kept_);
  }
  // HOME belongs to the whole process, so it has to be put back for the tests that follow; the
  // idea test even removes it. A variable that was not set before is unset again, not left empty.
  void TearDown() override {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    else ::unsetenv("HOME");
    LinkTest::TearDown();
  }

  std::future<app::Answer> call(std::string command, const std::string& args) {
    // Shared, because the callback holds the promise after this function has returned: the caller
    // gets the future while the command may still be running.
    auto answer = std::make_shared<std::promise<app::Answer>>();
    auto future = answer->get_future();
    // The braces evaluate from left to right, so caller_of reads the name before it is moved away.
    // With parentheses that order would not be guaranteed. The arguments must be valid JSON, as
    // the parse result is dereferenced unchecked.
    router_.invoke(app::Invocation{std::string(commands::caller_of(command)), std::move(command), *json::parse(args)},
                   [answer](app::Answer a) { answer->set_value(std::move(a)); });
    return future;
  }
  // The "error " prefix keeps a failure apart from a success with the same JSON. Object keys come
  // out sorted here, so a reply {"id":11,"body":"b"} is expected as {"body":"b","id":11}, while
  // requests keep their own written order.
  static std::string text_of(const app::Answer& a) { return a ? json::dump(*a) : "error " + json::dump(a.error()); }

  // Runs each row: the request it sends (answered with its reply), or none, and its answer.
  void run_rows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.command + " " + row.args);
      const std::size_t before = requests(1).size();
      auto answer = call(row.command, row.args);
      if (row.sent.empty()) {
        // The answer is awaited before the count is taken; comparing first could miss a request
        // that the command was still about to send.
        EXPECT_EQ(text_of(answer.get()), row.answer);
        EXPECT_EQ(requests(1).size(), before) << "nothing is sent";
        continue;
      }
      auto sent = requests(1, before + 1);
      ASSERT_EQ(sent.size(), before + 1);
      EXPECT_EQ(without_id(sent.back()), row.sent);
      reply(control::Reply::ok(sent.back().id, *json::parse(row.reply)));
      EXPECT_EQ(text_of(answer.get()), row.answer);
    }
  }

  // The invalid-args text starts so, and nothing is sent.
  void refused(const std::string& command, const std::string& args, const std::string& key) {
    SCOPED_TRACE(command + " " + args);
    const std::size_t before = requests(1).size();
    const app::Answer answer = call(command, args).get();
    ASSERT_FALSE(answer);
    // A refusal of the arguments is a plain string from the router, unlike the {"code","reason"}
    // object that a command gives when it fails itself.
    ASSERT_TRUE(answer.error().is_string()) << json::dump(answer.error());
    // Only the opening with the key and the command is fixed; what follows the colon may vary with
    // the kind of mistake.
    const std::string prefix = "invalid args `" + key + "` for command `" + command + "`: ";
    EXPECT_EQ(answer.error().get<std::string>().substr(0, prefix.size()), prefix);
    EXPECT_EQ(requests(1).size(), before);
  }

  // One call of each family, for the failure paths.
  struct Probe {
    std::string command;
    std::string args;
    bool install = false;  // its failures of the connection are "not-connected"
  };
  // The order matters in the test of the closing connection, which pairs futures with probes by
  // index, and the size enters its count of requests.
  const std::vector<Probe> probes_ = {
      {"thread_resolve", R"({"project":7,"thread":3})"},
      {"thread_list", R"({"project":7})"},
      {"agent_fork", R"({"agent":4})"},
      {"conversation_open", R"({"agent":4})"},
      {"lsp_request", R"({"project":7,"folder":")" + kFolder + R"(","language":"c","method":"m","params":null})"},
      {"lsp_symbols", R"({"search":{"projects":[7],"query":"q"}})"},
      {"install_state", R"({"harness":"codex"})", true},
      {"install_record", R"({})", true},
  };
  // Covers a missing and a closed connection only. When the daemon is silent or does not know the
  // request, the install commands report "error" like the rest.
  std::string connection_failure(const Probe& p, std::string_view reason) {
    return fmt::format(R"(error {{"code":"{}","reason":"{}"}})", p.install ? "not-connected" : "error", reason);
  }

  fs::path home_;
  std::optional<std::string> old_home_;
  // Guards asked_, which the wait hook writes and a test reads.
  std::mutex mutex_;
  std::map<std::string, std::chrono::milliseconds> asked_;
  std::chrono::milliseconds short_wait_ = 10s;  // no test here waits it out
  app::Pool pool_{"ask-commands"};
  app::Router router_{pool_, commands::table()};
  // The aliasing constructor with an empty owner gives a shared_ptr that points at link_ but never
  // deletes it. It refers to the optional itself, so the commands see whatever link it holds at
  // the time of a call.
  const commands::LinkHolder holder_{commands::LinkHolder{}, &link_};  // the fixture owns the link
  Answers answers_;
  MemoryEffects effects_;
  FakeShell shell_{&effects_, &answers_};
  std::shared_ptr<actions::IdeaParent> ideas_ = std::make_shared<actions::IdeaParent>();
  // Holds the same unowned link as holder_, so the kept state and the commands talk over one
  // connection.
  std::shared_ptr<kept::Kept> kept_ = std::make_shared<kept::Kept>(commands::LinkHolder{commands::LinkHolder{}, &link_});
};

// Commands that only change something drop the daemon's value and answer null, as comment_delete
// does with {"deleted":true}; those that create, count or list hand it on. An absent and a null
// visibility are both left out of the request. An enumeration may come as a word or as an object
// with a null, so {"github":null} is sent as "github". Agent 0 is a real id and goes out, unlike
// an absent one.
TEST_F(AsksTest, ThreadCommandsSendTheirRequestAndAnswerNullOrTheDaemonsValue) {
  connected();
  run_rows({
      {"comment_delete", R"({"project":7,"comment":9})", R"({"req":"comment.delete","project":7,"comment":9})",
       R"({"deleted":true})", "null"},
      {"comment_edit", R"({"project":7,"comment":9,"body":"b"})", R"({"req":"comment.edit","project":7,"comment":9,"body":"b"})",
       "{}", "null"},
      {"comment_edit", R"({"project":7,"comment":9,"body":"b","visibility":null})",
       R"({"req":"comment.edit","project":7,"comment":9,"body":"b"})", "{}", "null"},
      {"comment_edit", R"({"project":7,"comment":9,"body":"b","visibility":"github"})",
       R"({"req":"comment.edit","project":7,"comment":9,"body":"b","visibility":"github"})", "{}", "null"},
      {"comment_create", R"({"project":7,"thread":3,"body":"b","token":"t","visibility":"local"})",
       R"({"req":"comment.create","project":7,"thread":3,"body":"b","token":"t","visibility":"local"})",
       R"({"id":11,"body":"b"})", R"({"body":"b","id":11})"},
      {"comment_create", R"({"visibility":{"github":null},"token":"t","body":"b","thread":3,"project":7})",
       R"({"req":"comment.create","project":7,"thread":3,"body":"b","token":"t","visibility":"github"})", "{}", "{}"},
      {"thread_assign", R"({"project":7,"thread":3})", R"({"req":"thread.assign","project":7,"thread":3})", "{}", "null"},
      {"thread_assign", R"({"project":7,"thread":3,"agent":0})", R"({"req":"thread.assign","project":7,"thread":3,"agent":0})",
       "{}", "null"},
      {"thread_delete", R"({"project":7,"thread":3})", R"({"req":"thread.delete","project":7,"thread":3})", "{}", "null"},
      {"thread_common_replies", "{}", R"({"req":"thread.common_replies"})", R"({"replies":[{"text":"ok","uses":2}]})",
       R"({"replies":[{"text":"ok","uses":2}]})"},
      {"thread_ungroup", R"({"project":7,"thread":3})", R"({"req":"thread.ungroup","project":7,"thread":3})", "{}", "null"},
      {"thread_reopen", R"({"project":7,"thread":3})", R"({"req":"thread.reopen","project":7,"thread":3})", "{}", "null"},
      {"thread_resolve", R"({"project":-2,"thread":3})", R"({"req":"thread.resolve","project":-2,"thread":3})", "{}", "null"},
      {"thread_clear", R"({"project":7})", R"({"req":"thread.clear","project":7})", R"({"cleared":4})", R"({"cleared":4})"},
      {"thread_resolve_all", R"({"project":7,"scope":"fixed"})", R"({"req":"thread.resolve_all","project":7,"scope":"fixed"})",
       R"({"resolved":2})", R"({"resolved":2})"},
      {"thread_resolve_all", R"({"project":7,"scope":{"all":null}})", R"({"req":"thread.resolve_all","project":7,"scope":"all"})",
       R"({"resolved":5})", R"({"resolved":5})"},
      {"thread_send", R"({"project":7})", R"({"req":"thread.send","project":7})", R"({"sent":1})", R"({"sent":1})"},
      {"thread_send", R"({"project":7,"thread":3})", R"({"req":"thread.send","project":7,"thread":3})", R"({"sent":1})",
       R"({"sent":1})"},
      {"thread_send", R"({"thread":3,"agent":5,"project":7})", R"({"req":"thread.send","project":7,"agent":5,"thread":3})",
       R"({"sent":2})", R"({"sent":2})"},
      {"thread_list", R"({"project":7})", R"({"req":"thread.list","project":7})",
       R"({"epoch":1,"cursor":2,"threads":[],"next":null})", R"({"cursor":2,"epoch":1,"next":null,"threads":[]})"},
      {"thread_list", R"({"project":7,"after":40})", R"({"req":"thread.list","project":7,"after":40})",
       R"({"next":null})", R"({"next":null})"},
  });
  // Wrong types and words outside their enumeration: the router's text, nothing sent.
  refused("thread_resolve_all", R"({"project":7,"scope":"Fixed"})", "scope");
  // The key in the message is the one at fault, even when the others in the call are fine.
  refused("comment_edit", R"({"project":7,"comment":9,"body":"b","visibility":"public"})", "visibility");
  // Agents are unsigned, so -1 is refused, while a project may be negative: -2 went out in the
  // rows above.
  refused("thread_send", R"({"project":7,"agent":-1})", "agent");
  // A number written with a fraction is not an integer here, although 1.0 has a whole value.
  refused("thread_list", R"({"project":7,"after":1.0})", "after");
  // A required key that is absent is refused under its own name, the same way as one of the wrong
  // type.
  refused("comment_create", R"({"project":7,"thread":3,"body":"b"})", "token");
  refused("thread_delete", R"({"project":"7","thread":3})", "project");
}

// The page gets "older" as a success, so it can tell an old daemon from a failed list. The match
// is on the exact reason: one added full stop makes it an ordinary error, while the code sent
// along makes no difference. An error without a code is reported as "error".
TEST_F(AsksTest, OnlyTheThreadListTakesTheUnknownRequestAsAnOlderDaemon) {
  connected();
  struct Case {
    std::string command;
    std::string args;
    std::string reason;
    std::optional<control::ErrorCode> code;
    std::string answer;
  };
  const std::string unknown(control::kUnknownRequest);
  const std::vector<Case> cases = {
      {"thread_list", R"({"project":7})", unknown, std::nullopt, R"("older")"},
      {"thread_list", R"({"project":7})", unknown, control::ErrorCode::not_found, R"("older")"},
      {"thread_list", R"({"project":7})", unknown + ".", std::nullopt,
       R"(error {"code":"error","reason":"the daemon does not know this request."})"},
      {"thread_list", R"({"project":7})", "no such project", control::ErrorCode::not_found,
       R"(error {"code":"not-found","reason":"no such project"})"},
      {"thread_resolve", R"({"project":7,"thread":3})", unknown, std::nullopt,
       R"(error {"code":"error","reason":"the daemon does not know this request"})"},
      {"comment_create", R"({"project":7,"thread":3,"body":"","token":"t"})", "the comment is empty",
       control::ErrorCode::invalid, R"(error {"code":"invalid","reason":"the comment is empty"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.reason);
    const std::size_t before = requests(1).size();
    auto answer = call(c.command, c.args);
    auto sent = requests(1, before + 1);
    ASSERT_EQ(sent.size(), before + 1);
    // A nullopt code stands for a daemon that sends only a reason.
    reply(control::Reply::err(sent.back().id, c.reason, c.code));
    EXPECT_EQ(text_of(answer.get()), c.answer);
  }
}

// Unlike the thread commands, these hand the daemon's value on as it is, be it null or {}. Both
// flags of an open are written out each time, with false for an absent or null one. The largest
// 64-bit agent id must come through digit for digit, which a detour through a double would break,
// and a name of blanks is not trimmed.
TEST_F(AsksTest, AgentCommandsSendTheirRequestAndAlwaysBothFlagsOfAnOpen) {
  connected();
  const std::string terminal = R"({"terminal":"0123456789abcdef0123456789abcdef"})";
  run_rows({
      {"agent_delete", R"({"agent":4})", R"({"req":"agent.delete","agent":4})", "null", "null"},
      {"agent_unarchive", R"({"agent":4})", R"({"req":"agent.unarchive","agent":4})", "{}", "{}"},
      {"agent_archive", R"({"agent":0})", R"({"req":"agent.archive","agent":0})", "null", "null"},
      {"agent_fork", R"({"agent":4})", R"({"req":"agent.fork","agent":4})", terminal, terminal},
      {"agent_publish", R"({"agent":18446744073709551615})", R"({"req":"agent.publish","agent":18446744073709551615})",
       R"({"published":3})", R"({"published":3})"},
      {"conversation_open", R"({"agent":4})", R"({"req":"conversation.open","agent":4,"confirmed":false,"deliver":false})",
       R"({"action":"confirm"})", R"({"action":"confirm"})"},
      {"conversation_open", R"({"agent":4,"confirmed":null,"deliver":null})",
       R"({"req":"conversation.open","agent":4,"confirmed":false,"deliver":false})", R"({"action":"confirm"})",
       R"({"action":"confirm"})"},
      {"conversation_open", R"({"agent":4,"confirmed":true,"deliver":true})",
       R"({"req":"conversation.open","agent":4,"confirmed":true,"deliver":true})", R"({"action":"delivered"})",
       R"({"action":"delivered"})"},
      {"conversation_open", R"({"deliver":true,"agent":4})",
       R"({"req":"conversation.open","agent":4,"confirmed":false,"deliver":true})", R"({"action":"delivered"})",
       R"({"action":"delivered"})"},
      {"agent_resume", R"({"agent":4})", R"({"req":"agent.resume","agent":4})", terminal, terminal},
      {"agent_rename", R"({"agent":4,"name":"  "})", R"({"req":"agent.rename","agent":4,"name":"  "})", "{}", "{}"},
      // The list is handed on unread, also in a shape the page would refuse.
      {"agent_list", R"({"project":7})", R"({"req":"agent.list","project":7})", R"({"agents":[{"odd":1}]})",
       R"({"agents":[{"odd":1}]})"},
  });
  // The string "true" is not taken for a boolean, so a mistyped flag cannot pass as a
  // confirmation.
  refused("conversation_open", R"({"agent":4,"deliver":"true"})", "deliver");
  refused("agent_fork", R"({"agent":-1})", "agent");
  refused("agent_resume", R"({"agent":1.5})", "agent");
  refused("agent_delete", R"({"agent":"7"})", "agent");
  refused("agent_rename", R"({"agent":4})", "name");
  refused("agent_list", R"({})", "project");
}

// A symbol search is checked before it is sent; the other commands pass method and params on
// unread. The length of the query is looked at before the projects: a row with both an empty list
// and 257 bytes gets the message about the query. A no-break space is allowed, but U+0085 counts
// as a control character although it lies outside ASCII. The search may also come as an array,
// with its fields by position.
TEST_F(AsksTest, LspCommandsSendTheirRequestAndCheckOnlyASymbolSearch) {
  connected();
  // Rows that pass the upper-case folder still expect this one in the request.
  const std::string folder = R"("folder":")" + kFolder + R"(")";
  const std::string upper = R"("folder":")" + kUpper + R"(")";
  // One object in two orders: this is how the daemon writes it, and the next constant is how the
  // answer prints it, with sorted keys.
  const std::string symbols = R"({"symbols":[],"servers":1,"missed":[],"outside":0,"more":false,"stopped":false,"cancelled":false})";
  const std::string sorted = R"({"cancelled":false,"missed":[],"more":false,"outside":0,"servers":1,"stopped":false,"symbols":[]})";
  // Exactly at the limit and accepted; the rows that must fail add one more q to make 257.
  const std::string q256(256, 'q');
  std::string projects64 = "[";
  // Builds [0,1,...,63], the largest list allowed. The next constant cuts off the closing bracket
  // and appends 64, giving 65 entries.
  for (int i = 0; i < 64; ++i) projects64 += (i ? "," : "") + std::to_string(i);
  projects64 += "]";
  const std::string projects65 = projects64.substr(0, projects64.size() - 1) + ",64]";
  // Left open on purpose: each row appends its reason and the closing quote and brace.
  const std::string refused_as = R"(error {"code":"error","reason":")";
  run_rows({
      {"lsp_symbols", R"({"search":{"projects":[7,8],"query":"Foo"}})", R"({"req":"lsp.symbols","projects":[7,8],"query":"Foo"})",
       symbols, sorted},
      {"lsp_symbols", R"({"search":[[7],")" + q256 + R"("]})", R"({"req":"lsp.symbols","projects":[7],"query":")" + q256 + R"("})",
       "{}", "{}"},
      {"lsp_symbols", R"({"search":{"projects":)" + projects64 + R"(,"query":"a\u00a0b"}})",
       R"({"req":"lsp.symbols","projects":)" + projects64 + R"(,"query":"a)" "\xc2\xa0" R"(b"})", "{}", "{}"},
      // The checks, in their order, before anything is sent.
      {"lsp_symbols", R"({"search":{"projects":[7],"query":")" + q256 + R"(q"}})", "", "",
       refused_as + R"(the query is over 256 bytes"})"},
      {"lsp_symbols", R"({"search":{"projects":[],"query":")" + q256 + R"(q"}})", "", "",
       refused_as + R"(the query is over 256 bytes"})"},
      {"lsp_symbols", R"({"search":{"projects":[7],"query":"a\tb"}})", "", "",
       refused_as + R"(the query holds a control character"})"},
      {"lsp_symbols", R"({"search":{"projects":[7],"query":"a\u0085b"}})", "", "",
       refused_as + R"(the query holds a control character"})"},
      {"lsp_symbols", R"({"search":{"projects":[],"query":"q"}})", "", "", refused_as + R"(projects holds no project"})"},
      {"lsp_symbols", R"({"search":{"projects":)" + projects65 + R"(,"query":"q"}})", "", "",
       refused_as + R"(projects holds more than 64 entries"})"},
      {"lsp_diagnostics", R"({"project":7})", R"({"req":"lsp.diagnostics","project":7})", R"({"files":[]})", R"({"files":[]})"},
      {"lsp_status", R"({"project":7})", R"({"req":"lsp.status","project":7})", R"({"servers":[]})", R"({"servers":[]})"},
      {"lsp_restart", R"({"project":7})", R"({"req":"lsp.restart","project":7})", R"({"stopped":2})", R"({"stopped":2})"},
      {"lsp_restart", R"({"project":7,)" + upper + R"(})", R"({"req":"lsp.restart","project":7,)" + folder + R"(})", "{}", "{}"},
      {"lsp_restart", R"({"project":7,)" + folder + R"(,"language":"rust"})",
       R"({"req":"lsp.restart","project":7,)" + folder + R"(,"language":"rust"})", "{}", "{}"},
      {"lsp_notify", R"({"project":7,)" + upper + R"(,"language":"c","method":"textDocument/didOpen","params":null})",
       R"({"req":"lsp.notify","project":7,)" + folder + R"(,"language":"c","method":"textDocument/didOpen","params":null})",
       "null", "null"},
      {"lsp_request", R"({"params":[1,"a"],"method":"m","language":"c",)" + folder + R"(,"project":7})",
       R"({"req":"lsp.request","project":7,)" + folder + R"(,"language":"c","method":"m","params":[1,"a"]})",
       R"({"result":{"b":1,"a":2}})", R"({"result":{"a":2,"b":1}})"},
      {"lsp_request", R"({"project":7,)" + folder + R"(,"language":"c","method":"m","params":5})",
       R"({"req":"lsp.request","project":7,)" + folder + R"(,"language":"c","method":"m","params":5})", "null", "null"},
      {"lsp_ensure", R"({"project":7,)" + folder + R"(,"language":"c"})",
       R"({"req":"lsp.ensure","project":7,)" + folder + R"(,"language":"c"})", R"({"state":"running"})",
       R"({"state":"running"})"},
  });
  // The folder must be a full id; a short one is stopped by the router and does not reach the
  // daemon.
  refused("lsp_ensure", R"({"project":7,"folder":"abc","language":"c"})", "folder");
  // Params must be present: null is a value and is sent, as a row above shows, but leaving the key
  // out is refused.
  refused("lsp_notify", R"({"project":7,)" + folder + R"(,"language":"c","method":"m"})", "params");
  // A mistake deep inside the search is reported under the outer argument's name, since the search
  // is read as one value.
  refused("lsp_symbols", R"({"search":{"projects":["7"],"query":"q"}})", "search");
  // An optional argument is still checked for its type when it is given.
  refused("lsp_restart", R"({"project":7,"language":5})", "language");
}

// An id of 1 to 64 bytes without control characters is sent, and 65 is already too long. For
// install_record the harness is optional: absent and null both leave it out of the request, but a
// given one is checked like the rest.
TEST_F(AsksTest, InstallCommandsCheckTheHarnessIdBeforeSending) {
  connected();
  // This comes from the command, as an object with a code. A missing or mistyped harness is caught
  // earlier by the router and gives its plain text instead.
  const std::string not_valid = R"(error {"code":"error","reason":"the id of the harness is not valid"})";
  const std::string id64(64, 'h');
  run_rows({
      {"install_state", R"({"harness":"codex"})", R"({"req":"install.state","harness":"codex"})", R"({"status":"configured"})",
       R"({"status":"configured"})"},
      {"install_add", R"({"harness":")" + id64 + R"("})", R"({"req":"install.add","harness":")" + id64 + R"("})", "null", "null"},
      {"install_undo", R"({"harness":"a\u00a0b"})", R"({"req":"install.undo","harness":"a)" "\xc2\xa0" R"(b"})", "null", "null"},
      {"install_record", R"({})", R"({"req":"install.record"})", R"({"installed":true})", R"({"installed":true})"},
      {"install_record", R"({"harness":null})", R"({"req":"install.record"})", R"({"installed":false})",
       R"({"installed":false})"},
      {"install_record", R"({"harness":"codex"})", R"({"req":"install.record","harness":"codex"})", "{}", "{}"},
      {"install_add", R"({"harness":")" + id64 + R"(h"})", "", "", not_valid},
      {"install_state", R"({"harness":""})", "", "", not_valid},
      {"install_undo", R"({"harness":"a\tb"})", "", "", not_valid},
      {"install_record", R"({"harness":"a\u0085b"})", "", "", not_valid},
  });
  refused("install_add", R"({})", "harness");
  refused("install_state", R"({"harness":5})", "harness");
  // A daemon failure keeps its code; one that reads as the connection's own is "not-connected".
  for (auto [reason, want] : {std::pair{"the harness is busy", R"(error {"code":"busy","reason":"the harness is busy"})"},
                              std::pair{"the connection to the background process closed: gone",
                                        R"(error {"code":"not-connected","reason":"the connection to the background process closed: gone"})"}}) {
    const std::size_t before = requests(1).size();
    auto answer = call("install_add", R"({"harness":"codex"})");
    auto sent = requests(1, before + 1);
    ASSERT_EQ(sent.size(), before + 1);
    // Only the busy reply carries a code. The other arrives without one, so its "not-connected"
    // can come from nothing but the opening words of its reason.
    const bool busy = std::string_view(reason).starts_with("the harness");
    reply(control::Reply::err(sent.back().id, reason, busy ? std::optional(control::ErrorCode::busy) : std::nullopt));
    EXPECT_EQ(text_of(answer.get()), want);
  }
}

// The waits are the command table's, and each command asks with its own.
TEST_F(AsksTest, EachCommandWaitsItsOwnTime) {
  using namespace std::chrono_literals;
  // Compared as a whole in both directions: a command missing from this list fails just as a
  // changed wait does. A new command with a wait therefore needs an entry here.
  const std::map<std::string, std::chrono::milliseconds> want = {
      {"comment_delete", 5s}, {"comment_edit", 5s}, {"comment_create", 5s}, {"thread_assign", 5s},
      {"thread_delete", 5s}, {"thread_common_replies", 5s}, {"thread_ungroup", 5s}, {"thread_reopen", 5s},
      {"thread_resolve", 5s}, {"thread_clear", 5s}, {"thread_resolve_all", 5s}, {"thread_send", 5s},
      {"thread_list", 5s}, {"agent_delete", 5s}, {"agent_unarchive", 5s}, {"agent_archive", 5s},
      {"agent_fork", 10s}, {"agent_publish", 5s}, {"conversation_open", 10s}, {"agent_resume", 10s},
      {"agent_rename", 5s}, {"agent_list", 5s}, {"lsp_symbols", 6s}, {"lsp_diagnostics", 5s},
      {"lsp_status", 5s}, {"lsp_restart", 30s}, {"lsp_notify", 5s}, {"lsp_request", 30s},
      {"lsp_ensure", 30s}, {"install_state", 5s}, {"install_add", 5s}, {"install_undo", 5s},
      {"install_record", 5s}, {"task_clear", 5s}, {"task_assign", 5s}, {"task_hand", 5s},
      {"task_start", 5s}, {"task_links", 5s}, {"task_read", 5s}, {"task_holds", 5s},
      {"pull_comment", 5s}, {"pull_refresh", 5s}, {"avatars_get", 5s}, {"pull_detail", 5s},
      {"pull_list", 5s}, {"pull_attach", 5s}, {"pull_detach", 5s}, {"spec_read", 12s},
      {"spec_close", 12s}, {"spec_context", 12s}, {"spec_rows", 12s}, {"specs_lines", 12s},
      {"spec_write", 10s}, {"spec_pin", 12s}, {"spec_unpin", 12s}, {"spec_detach", 12s},
      {"spec_attach", 12s}, {"spec_choose_folder", 12s}, {"specs_list", 12s}, {"specs_stores", 12s},
      {"specs_stores_stop", 12s}, {"specs_waits", 12s}, {"specs_cli", 12s},
  };
  std::map<std::string, std::chrono::milliseconds> table;
  // A map, so the order of the rows in the table does not matter.
  for (const auto& row : commands::waits()) table[std::string(row.command)] = row.wait;
  EXPECT_EQ(table, want);
  // No command has been called in this test; the entries come from the registration in SetUp.
  std::lock_guard lock(mutex_);
  EXPECT_EQ(asked_, want) << "every command took its wait from the table";
}

TEST_F(AsksTest, WithoutAConnectionEachFamilyFailsAtOnce) {
  // No link at all, then a link that is not connected: nothing waits.
  const commands::LinkHolder none = std::make_shared<std::optional<Link>>();
  app::Router bare(pool_, commands::table());
  commands::add_daemon_commands(bare, shell_, none);
  install::add_install_commands(bare, none);
  start();
  for (const auto& p : probes_) {
    SCOPED_TRACE(p.command);
    auto answer = std::make_shared<std::promise<app::Answer>>();
    auto future = answer->get_future();
    bare.invoke(app::Invocation{std::string(commands::caller_of(p.command)), p.command, *json::parse(p.args)}, [answer](app::Answer a) { answer->set_value(std::move(a)); });
    // The page cannot tell the two states apart: both give the same reason, and only the code
    // differs between the install commands and the others.
    EXPECT_EQ(text_of(future.get()), connection_failure(p, kNoConnection));
    EXPECT_EQ(text_of(call(p.command, p.args).get()), connection_failure(p, kNoConnection));
  }
}

TEST_F(AsksTest, ASilentDaemonEndsEachFamilysWaitWithNoAnswer) {
  // The waits read from the table, shortened.
  app::Router silent(pool_, commands::table());
  // Ignores the command and its wait, so a probe such as lsp_request, with 30 seconds in the
  // table, ends after 300 ms too.
  const commands::Waits waits{[](std::string_view, std::chrono::milliseconds) { return 300ms; }};
  commands::add_daemon_commands(silent, shell_, holder_, waits);
  install::add_install_commands(silent, holder_, waits);
  connected();
  for (const auto& p : probes_) {
    SCOPED_TRACE(p.command);
    const std::size_t before = requests(1).size();
    auto answered = std::make_shared<std::promise<app::Answer>>();
    auto answer = answered->get_future();
    silent.invoke(app::Invocation{std::string(commands::caller_of(p.command)), p.command, *json::parse(p.args)}, [answered](app::Answer a) { answered->set_value(std::move(a)); });
    // Shows that the request did leave, so the failure below comes from the missing answer and not
    // from a missing connection.
    ASSERT_EQ(requests(1, before + 1).size(), before + 1);
    // The code is "error" for the install commands too: a silent daemon does not count as a lost
    // connection.
    EXPECT_EQ(text_of(answer.get()), R"(error {"code":"error","reason":"the background process did not answer"})");
  }
}

TEST_F(AsksTest, AnUnknownRequestAndAClosedConnectionReachEachFamily) {
  connected();
  const std::string unknown(control::kUnknownRequest);
  for (const auto& p : probes_) {
    SCOPED_TRACE(p.command);
    const std::size_t before = requests(1).size();
    auto answer = call(p.command, p.args);
    auto sent = requests(1, before + 1);
    ASSERT_EQ(sent.size(), before + 1);
    reply(control::Reply::err(sent.back().id, unknown));
    // The install probes also get "error" here, since this reason does not read as one of the
    // connection's own.
    const std::string want = p.command == "thread_list" ? R"("older")"
                                                          : R"(error {"code":"error","reason":")" + unknown + R"("})";
    EXPECT_EQ(text_of(answer.get()), want);
  }
  // The connection closes while each family waits.
  std::vector<std::future<app::Answer>> waiting;
  // All calls are started before any is answered, so they wait side by side when the connection
  // goes.
  for (const auto& p : probes_) waiting.push_back(call(p.command, p.args));
  // The connection's own 2 requests, the 8 probes answered above and the 8 now waiting make 18.
  // Closing earlier could catch a call that has not been sent yet, which would then fail for
  // another reason than the closed connection.
  wait_until([&] { return requests(1).size() >= 2 + 2 * probes_.size(); }, 10s);
  order({{"close", true}});
  for (std::size_t k = 0; k < probes_.size(); ++k) {
    SCOPED_TRACE(probes_[k].command);
    // One close must end every waiting call, each with the code of its own family.
    EXPECT_EQ(text_of(waiting[k].get()), connection_failure(probes_[k], kClosed));
  }
}

// Follows the parent folder of an idea from the page's word to the path in the request. "default"
// takes the setting or the fallback, and "panel" takes the last folder picked. The page sees a
// short form with "~", while the daemon gets the full path.
TEST_F(AsksTest, AnIdeaStartsUnderThePickOrTheIdeaFolderSetting) {
  connected();
  const std::string project = R"({"id":5,"name":"Tide","folders":[]})";
  const auto start = [&](std::string parent, std::optional<std::string> setting) {
    // Starts from the defaults on each call, so a setting from an earlier case cannot leak into
    // the next one.
    auto s = settings::Settings::defaults();
    s.idea_folder = std::move(setting);
    kept_->set_settings(s);
    return call("idea_start", R"({"slug":"tide","name":"Tide","parent":")" + parent + R"("})");
  };
  const std::string home = home_.string();
  struct Case {
    std::string parent;
    std::optional<std::string> setting;
    std::string sent_parent;
  };
  // The settings' idea folder (with "~" for the home folder), else Brelk in the home folder.
  for (const Case& c : std::vector<Case>{{"default", std::nullopt, home + "/Brelk"},
                                         {"default", "/data/ideas", "/data/ideas"},
                                         {"default", "~/made", home + "/made"}}) {
    SCOPED_TRACE(c.sent_parent);
    const std::size_t before = requests(1).size();
    auto answer = start(c.parent, c.setting);
    auto sent = requests(1, before + 1);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(without_id(sent.back()),
              fmt::format(R"({{"req":"idea.start","parent":{},"slug":"tide","name":"Tide"}})", json::dump(json::Value(c.sent_parent))));
    reply(control::Reply::ok(sent.back().id, *json::parse(project)));
    auto got = answer.get();
    ASSERT_TRUE(got) << json::dump(got.error());
    EXPECT_EQ((*got)["name"], "Tide");
  }
  // "panel" before any pick fails, even with the setting; nothing is sent.
  const std::size_t before = requests(1).size();
  // The setting must not step in for the missing pick: "panel" means a choice by the user.
  EXPECT_EQ(text_of(start("panel", "/data/ideas").get()),
            R"(error {"code":"error","reason":"no folder was chosen for the idea"})");
  EXPECT_EQ(requests(1).size(), before);
  // A pick below the home folder is shown with "~", and a cancel keeps it.
  answers_.add_pick(home + "/Code");
  EXPECT_EQ(text_of(call("choose_idea_parent", "{}").get()), R"("~/Code")");
  answers_.add_pick(std::nullopt);
  EXPECT_EQ(text_of(call("choose_idea_parent", "{}").get()), "null");
  // The home folder itself is shortened to a bare "~", without a slash.
  answers_.add_pick(home);
  EXPECT_EQ(text_of(call("choose_idea_parent", "{}").get()), R"("~")");
  // Picked again because the home folder has replaced the earlier pick, and the request below uses
  // the latest.
  answers_.add_pick(home + "/Code");
  EXPECT_EQ(text_of(call("choose_idea_parent", "{}").get()), R"("~/Code")");
  // The setting is given here as well and must lose against the pick.
  auto panel = start("panel", "/data/ideas");
  auto sent = requests(1, before + 1);
  // The count was taken before the picks, so one more request also shows that choosing a folder
  // asks the daemon nothing.
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(without_id(sent.back()),
            fmt::format(R"({{"req":"idea.start","parent":{},"slug":"tide","name":"Tide"}})", json::dump(json::Value(home + "/Code"))));
  reply(control::Reply::err(sent.back().id, "the folder is there already", control::ErrorCode::exists));
  // The daemon's own code and reason reach the page unchanged.
  EXPECT_EQ(text_of(panel.get()), R"(error {"code":"exists","reason":"the folder is there already"})");
  // Without a home folder nothing else is looked at.
  ::unsetenv("HOME");
  EXPECT_EQ(text_of(start("panel", std::nullopt).get()), R"(error {"code":"error","reason":"the home folder is not known"})");
  EXPECT_EQ(text_of(start("default", std::nullopt).get()), R"(error {"code":"error","reason":"the home folder is not known"})");
  // Still the single request of the panel start; neither call without a home folder sent one.
  EXPECT_EQ(requests(1).size(), before + 1);
}

}  // namespace
}  // namespace brelk::app::link
