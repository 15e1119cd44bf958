// The commands that ask the daemon, through the real window app under Xvfb: the bodies that
// reach a stand-in daemon (as it logged them, key order kept), the answers the page gets, the
// failures of each family (no connection, silence, an older daemon, a closed connection), the
// start of an idea under the default parent and a pick, and the real daemon reading every one
// of these requests.
#include <signal.h>

#include <fstream>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "app/link/helpers.hpp"
#include "app/tests/support.hpp"

namespace brelk::app::testing {
namespace {

// Already in lower case: the lsp_restart case passes the same 32 hex digits in upper case and
// expects this form in the request, so the app's lowering of folder ids is checked too.
const std::string kFolder = "0123456789abcdef0123456789abcdef";
// Used both ways: the test without a daemon expects this exact reason, and the real-daemon test
// requires that it never comes back.
const std::string kNoConnection = "the window app has no connection to the background process";

struct App : StartedApp {
  using Of = std::function<std::string(const fs::path& home)>;
  // The home folder is made by StartedApp, so settings that depend on its path are filled in from
  // a callback. The callback holds answers by reference and is therefore valid only while the app
  // is being constructed.
  App(const Install& install, std::map<std::string, std::string> extra, const Of& answers = {})
      : StartedApp(install, {std::move(extra), std::nullopt, [&](const fs::path& home, Options& o) {
                               o.answers = answers ? answers(home) : std::string();
                               // The parent of home must be dir.path, because fake_pid() looks for
                               // the file there.
                               o.env["FAKE_PID"] = (home.parent_path() / "pid").string();
                             }}) {}
  // Runs before the base class is destroyed, so dir and the pid file in it are still there to
  // read. Without a readable pid nothing is killed.
  ~App() {
    if (auto pid = fake_pid()) ::kill(*pid, SIGKILL);
  }
  std::optional<pid_t> fake_pid() const {
    std::ifstream in(dir.path / "pid");
    long pid = 0;
    // A pid of 0 or below would make kill() signal a whole process group or every process it may
    // reach, and 1 is init. An empty or half-written file counts as no pid.
    if (!(in >> pid) || pid <= 1) return std::nullopt;
    return static_cast<pid_t>(pid);
  }
  // Returns false when the control socket can't be reached or the write fails, and doesn't wait
  // for an answer. The args must be valid JSON, since the parse result is used unchecked.
  bool send(const std::string& command, const std::string& args) {
    // The connection is opened on first use and then kept, so answers to earlier sends can still
    // be read from it.
    if (!client) client = LineClient::connect(control_socket, 30s);
    // The Settings window's own commands come from its page.
    static const std::set<std::string> settings_only = {"install_state", "install_add", "install_undo",
                                                        "thread_common_replies"};
    const std::string window = settings_only.contains(command) ? "settings" : "main";
    return client && client->send({{"invoke", command}, {"window", window}, {"args", *json::parse(args)}});
  }
  // Takes the next answer in line, whichever command it belongs to. Call it only after a send()
  // that succeeded, as client is empty before that. A timeout becomes a plain string, so the
  // comparison in the test fails with a readable value. The 40 seconds must outlast the app's own
  // wait for a silent daemon, or the "did not answer" cases would end here first.
  json::Value read() {
    auto answer = client->read(40s);
    return answer ? *answer : json::Value("no answer");
  }
  // Correct only while no other command is waiting, because read() doesn't match answers to
  // commands.
  json::Value invoke(const std::string& command, const std::string& args) {
    if (!send(command, args)) return "not sent";
    return read();
  }
  // The requests the stand-in logged, without their ids, key order kept; none of the link's own.
  std::vector<std::string> sent() const {
    // The log is read from its start on each call, so the result grows as requests arrive and
    // callers can compare sizes before and after a command.
    std::vector<std::string> out;
    std::ifstream in(requests);
    for (std::string line; std::getline(in, line);) {
      // Parsing without exceptions lets a line that is still being written be skipped; a later
      // call picks it up whole.
      auto v = json::Ordered::parse(line, nullptr, false);
      if (v.is_discarded() || !v.contains("req")) continue;
      const std::string req = v["req"];
      // These can arrive at any moment and would upset the exact counts the tests make.
      if (req == "layout.get" || req == "project.list" || req == "record.write" || req == "window.focus") continue;
      v.erase("id");
      out.push_back(v.dump());
    }
    return out;
  }
};

// The shape of a failure the app reports with a code. Refused arguments look different: there err
// is a bare string.
json::Value err(const std::string& code, const std::string& reason) {
  return json::Value{{"err", {{"code", code}, {"reason", reason}}}};
}

TEST(GuiAsks, EachFamilySendsItsBodiesAndHandsTheAnswersOn) {
  Install install("gui_asks_sent", false);
  App a(install,
        {{"FAKE_DAEMON", "serve"},
         {"FAKE_UNKNOWN", "thread.list,agent.list,lsp.diagnostics,install.record"},
         {"FAKE_SILENT", "thread.resolve,agent.rename,lsp.status,install.state"}});
  ASSERT_TRUE(a.connected()) << a.app->err();
  const std::string home = a.home.string();
  struct Call {
    std::string command;
    std::string args;
    // Null marks the refused scope, whose err is a string checked by its start alone.
    json::Value answer;
    std::string sent;  // empty: nothing is sent
  };
  const std::string unknown = "the daemon does not know this request";
  const std::string silent = "the background process did not answer";
  // The bodies show what the app changes on the way: a null visibility is dropped,
  // conversation_open gains confirmed and deliver as false, and the default parent becomes the
  // Brelk folder under home. The query of 257 bytes is one over the limit, so it is refused before
  // anything is sent. An unknown thread.list is answered with ok "older", while an unknown
  // agent.list is an error.
  const std::vector<Call> calls = {
      {"thread_send", R"({"project":7,"thread":3})", {{"ok", nullptr}}, R"({"req":"thread.send","project":7,"thread":3})"},
      {"comment_edit", R"({"project":7,"comment":9,"body":"b","visibility":null})", {{"ok", nullptr}},
       R"({"req":"comment.edit","project":7,"comment":9,"body":"b"})"},
      {"thread_list", R"({"project":7})", {{"ok", "older"}}, R"({"req":"thread.list","project":7})"},
      {"thread_resolve", R"({"project":7,"thread":3})", err("error", silent), R"({"req":"thread.resolve","project":7,"thread":3})"},
      {"thread_resolve_all", R"({"project":7,"scope":"every"})", json::Value(), ""},
      {"conversation_open", R"({"agent":4})", {{"ok", nullptr}},
       R"({"req":"conversation.open","agent":4,"confirmed":false,"deliver":false})"},
      {"agent_list", R"({"project":7})", err("error", unknown), R"({"req":"agent.list","project":7})"},
      {"agent_rename", R"({"agent":4,"name":"n"})", err("error", silent), R"({"req":"agent.rename","agent":4,"name":"n"})"},
      {"lsp_restart", R"({"project":7,"folder":"0123456789ABCDEF0123456789ABCDEF"})", {{"ok", nullptr}},
       R"({"req":"lsp.restart","project":7,"folder":")" + kFolder + R"("})"},
      {"lsp_diagnostics", R"({"project":7})", err("error", unknown), R"({"req":"lsp.diagnostics","project":7})"},
      {"lsp_status", R"({"project":7})", err("error", silent), R"({"req":"lsp.status","project":7})"},
      {"lsp_symbols", R"({"search":{"projects":[7],"query":")" + std::string(257, 'q') + R"("}})",
       err("error", "the query is over 256 bytes"), ""},
      {"install_add", R"({"harness":""})", err("error", "the id of the harness is not valid"), ""},
      {"install_record", R"({})", err("error", unknown), R"({"req":"install.record"})"},
      {"install_state", R"({"harness":"codex"})", err("error", silent), R"({"req":"install.state","harness":"codex"})"},
      {"idea_start", R"({"slug":"tide","name":"Tide","parent":"default"})", {{"ok", nullptr}},
       R"({"req":"idea.start","parent":")" + home + R"(/Brelk","slug":"tide","name":"Tide"})"},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.command + " " + c.args.substr(0, 80));
    const std::size_t before = a.sent().size();
    const json::Value answer = a.invoke(c.command, c.args);
    if (c.answer.is_null()) {
      ASSERT_TRUE(answer.contains("err") && answer["err"].is_string()) << json::dump(answer);
      EXPECT_TRUE(answer["err"].get<std::string>().starts_with("invalid args `scope` for command `thread_resolve_all`: "));
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    const auto sent = a.sent();
    if (c.sent.empty()) {
      EXPECT_EQ(sent.size(), before) << "nothing is sent";
    } else {
      // Asserted rather than expected, since back() on an empty list is undefined.
      ASSERT_EQ(sent.size(), before + 1);
      EXPECT_EQ(sent.back(), c.sent);
    }
  }
}

// The order of calls matters: "panel" is refused until a folder has been picked, and works
// afterwards. The page sees the pick as ~/Code, yet the daemon must get the full path.
TEST(GuiAsks, AnIdeaStartsInAPickShownWithTheHomeSign) {
  Install install("gui_asks_idea", false);
  App a(install, {{"FAKE_DAEMON", "serve"}},
        [](const fs::path& home) { return json::dump(json::Value{{"pick", (home / "Code").string()}}) + "\n"; });
  ASSERT_TRUE(a.connected()) << a.app->err();
  EXPECT_EQ(a.invoke("idea_start", R"({"slug":"tide","name":"Tide","parent":"panel"})"),
            err("error", "no folder was chosen for the idea"));
  EXPECT_EQ(a.invoke("choose_idea_parent", "{}"), (json::Value{{"ok", "~/Code"}}));
  EXPECT_EQ(a.invoke("idea_start", R"({"slug":"tide","name":"Tide","parent":"panel"})"), (json::Value{{"ok", nullptr}}));
  ASSERT_FALSE(a.sent().empty());
  EXPECT_EQ(a.sent().back(), R"({"req":"idea.start","parent":")" + (a.home / "Code").string() + R"(","slug":"tide","name":"Tide"})");
}

TEST(GuiAsks, WithoutADaemonEachFamilyFailsAtOnce) {
  Install install("gui_asks_none", false);
  App a(install, {{"FAKE_DAEMON", "exit:1"}});
  ASSERT_TRUE(mirror_shows_page_start(a.dir.path / "mirror", 30s)) << a.app->err();
  for (auto [command, args] : {std::pair{"thread_clear", R"({"project":7})"}, std::pair{"agent_fork", R"({"agent":4})"},
                               std::pair{"lsp_ensure", R"({"project":7,"folder":"0123456789abcdef0123456789abcdef","language":"c"})"}}) {
    EXPECT_EQ(a.invoke(command, args), err("error", kNoConnection)) << command;
  }
  // The install commands report a lost connection under their own code, where the other families
  // use "error".
  EXPECT_EQ(a.invoke("install_add", R"({"harness":"codex"})"), err("not-connected", kNoConnection));
}

TEST(GuiAsks, AConnectionThatClosesEndsTheWaitOfEachFamily) {
  Install install("gui_asks_closed", false);
  App a(install, {{"FAKE_DAEMON", "serve"}, {"FAKE_SILENT", "thread.delete,agent.resume,lsp.request,install.undo"}});
  ASSERT_TRUE(a.connected()) << a.app->err();
  const std::string closed = "the connection to the background process closed";
  struct Call {
    std::string command;
    std::string args;
    std::string code;
  };
  const std::vector<Call> calls = {
      {"agent_resume", R"({"agent":4})", "error"},
      {"thread_delete", R"({"project":7,"thread":3})", "error"},
      {"lsp_request", R"({"project":7,"folder":")" + kFolder + R"(","language":"c","method":"m","params":{}})", "error"},
      {"install_undo", R"({"harness":"codex"})", "not-connected"}};
  // All four wait at once; then the stand-in ends.
  const std::size_t before = a.sent().size();
  for (const Call& c : calls) ASSERT_TRUE(a.send(c.command, c.args)) << c.command;
  ASSERT_TRUE(wait_until([&] { return a.sent().size() >= before + calls.size(); }, 10s));
  auto pid = a.fake_pid();
  ASSERT_TRUE(pid);
  ::kill(*pid, SIGKILL);
  // The answers may come in any order and don't name their command, so they are compared as a bag.
  // A plain set would fold the three equal "error" entries into one and hide a missing answer.
  std::multiset<std::string> want, got;
  for (const Call& c : calls) {
    want.insert(json::dump(err(c.code, closed)));
    got.insert(json::dump(a.read()));
  }
  EXPECT_EQ(got, want);
}

// The real daemon reads every body these commands write: none is answered as a request it does
// not know. (A project it does not have, or a harness it lacks, is its own refusal.)
TEST(GuiAsks, TheRealDaemonReadsEveryRequest) {
  Install install("gui_asks_real", true);
  App a(install, {});
  ASSERT_TRUE(a.connected()) << a.app->err();
  const std::string folder = R"("folder":")" + kFolder + R"(")";
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"comment_delete", R"({"project":7,"comment":9})"},
      {"comment_edit", R"({"project":7,"comment":9,"body":"b","visibility":"local"})"},
      {"comment_create", R"({"project":7,"thread":3,"body":"b","token":"0123456789abcdef0123456789abcdef","visibility":"github"})"},
      {"thread_assign", R"({"project":7,"thread":3,"agent":2})"},
      {"thread_delete", R"({"project":7,"thread":3})"},
      {"thread_common_replies", "{}"},
      {"thread_ungroup", R"({"project":7,"thread":3})"},
      {"thread_reopen", R"({"project":7,"thread":3})"},
      {"thread_resolve", R"({"project":7,"thread":3})"},
      {"thread_clear", R"({"project":7})"},
      {"thread_resolve_all", R"({"project":7,"scope":"all"})"},
      {"thread_send", R"({"project":7,"agent":2,"thread":3})"},
      {"thread_list", R"({"project":7,"after":1})"},
      {"agent_delete", R"({"agent":4})"},
      {"agent_unarchive", R"({"agent":4})"},
      {"agent_archive", R"({"agent":4})"},
      {"agent_fork", R"({"agent":4})"},
      {"agent_publish", R"({"agent":4})"},
      {"conversation_open", R"({"agent":4,"deliver":true})"},
      {"agent_resume", R"({"agent":4})"},
      {"agent_rename", R"({"agent":4,"name":"n"})"},
      {"agent_list", R"({"project":7})"},
      {"lsp_symbols", R"({"search":{"projects":[7],"query":"q"}})"},
      {"lsp_diagnostics", R"({"project":7})"},
      {"lsp_status", R"({"project":7})"},
      {"lsp_restart", R"({"project":7,)" + folder + R"(,"language":"c"})"},
      {"lsp_notify", R"({"project":7,)" + folder + R"(,"language":"c","method":"initialized","params":{}})"},
      {"lsp_request", R"({"project":7,)" + folder + R"(,"language":"c","method":"m","params":{}})"},
      {"lsp_ensure", R"({"project":7,)" + folder + R"(,"language":"c"})"},
      {"install_state", R"({"harness":"codex"})"},
      {"install_record", R"({})"},
  };
  for (const auto& [command, args] : calls) {
    const json::Value answer = a.invoke(command, args);
    ASSERT_TRUE(answer.contains("ok") || answer.contains("err")) << command << " " << json::dump(answer);
    if (answer.contains("err")) {
      // A string here would mean the app itself refused the arguments, so the daemon would never
      // have read the request.
      ASSERT_TRUE(answer["err"].is_object()) << command << " " << json::dump(answer);
      EXPECT_NE(answer["err"].value("reason", ""), "the daemon does not know this request") << command;
      EXPECT_NE(answer["err"].value("reason", ""), "the background process did not answer") << command;
      EXPECT_NE(answer["err"].value("reason", ""), kNoConnection) << command;
    }
    // For this command an unknown request comes back as ok, which the checks on err above can't
    // catch.
    if (command == "thread_list") EXPECT_NE(answer, (json::Value{{"ok", "older"}}));
  }
}

}  // namespace
}  // namespace brelk::app::testing
