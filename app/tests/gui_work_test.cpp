// The project-work, terminal and file commands of the real window under Xvfb, beside a
// stand-in daemon that answers from the replies the test gives it: the exact requests that
// reach the daemon, the answers with shown paths, the plain text failures of a terminal
// command, the refused worktree parent, and a text on the desktop's clipboard.
#include <signal.h>

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "app/link/helpers.hpp"
#include "app/tests/support.hpp"
#include "protocol/control.hpp"
#include "protocol/control_terminal.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::testing {
namespace {

const std::string kTerminal = "0123456789abcdef0123456789abcdef";
const std::string kFolder = "aa000000000000000000000000000000";

// A reply of the daemon as its own record writes it, without the request's id.
json::Value daemon_reply(const control::Reply& reply) {
  auto body = *json::parse(reply.to_text());
  body.erase("re");
  return body;
}

struct App : StartedApp {
  // The replies are made from the home folder of the app.
  App(const Install& install, const std::function<json::Value(const fs::path& home)>& replies)
      : StartedApp(install, {{{"FAKE_DAEMON", "serve"}}, std::nullopt, [&](const fs::path& home, Options& o) {
                               o.env["FAKE_REPLIES"] = json::dump(replies(home));
                             }}) {}

  json::Value invoke(const std::string& command, json::Value args) {
    return ask({{"invoke", command}, {"window", "main"}, {"args", std::move(args)}}, 30s);
  }
  // The requests named `req` that reached the daemon, without their ids.
  std::vector<json::Value> sent(const std::string& req) const {
    std::vector<json::Value> out;
    for (auto line : json_lines(requests)) {
      if (line.value("req", "") != req) continue;
      line.erase("id");
      out.push_back(line);
    }
    return out;
  }
};

json::Value ok(json::Value v) { return json::Value{{"ok", std::move(v)}}; }

TEST(GuiWork, CommandsReachTheDaemonAndAnswerInTheirShapes) {
  Install install("gui_work_commands", false);
  App a(install, [](const fs::path& home) {
    return json::Value{
        {"project.rename", daemon_reply(control::Reply::ok(0, json::Value{{"folders", {{{"path", (home / "src").string()}}}}}))},
        {"project.worktree-preview",
         daemon_reply(control::Reply::ok(0, json::Value{{"branch", "b"}, {"directory", (home / "wt" / "b").string()}}))},
        {"viewed.list", daemon_reply(control::Reply::ok(0, json::Value{{"paths", {"a.txt"}}}))},
        {"git.watch", daemon_reply(control::Reply::ok(0, json::Value{{"watching", true}}))},
        {"terminal.clear",
         daemon_reply(control::Reply::err(0, "the daemon has no terminal", control::ErrorCode::not_found))},
        {"brief.get", daemon_reply(control::Reply::err(0, "no brief yet", control::ErrorCode::not_found))},
        {"terminal.new-shell",
         daemon_reply(control::Reply::ok_record(0, control::OpenedTerminal{*TerminalId::from_str(kTerminal)}))},
    };
  });
  ASSERT_TRUE(a.connected()) << a.app->err();

  // Project work: the reply with shown paths, the daemon's failure as {"code","reason"}.
  EXPECT_EQ(a.invoke("project_rename", {{"project", 7}, {"name", "Shop"}}),
            ok(json::Value{{"folders", {{{"path", (a.home / "src").string()}, {"shown", "~/src"}}}}}));
  EXPECT_EQ(a.sent("project.rename"), (std::vector<json::Value>{{{"req", "project.rename"}, {"project", 7}, {"name", "Shop"}}}));
  EXPECT_EQ(a.invoke("brief_get", {{"project", 7}}),
            (json::Value{{"err", {{"code", "not-found"}, {"reason", "no brief yet"}}}}));
  EXPECT_EQ(a.invoke("project_snooze", {{"project", 7}, {"until", 0}}), ok(nullptr));
  EXPECT_EQ(a.sent("project.snooze"), (std::vector<json::Value>{{{"req", "project.snooze"}, {"project", 7}, {"until", 0}}}));

  // The worktree preview: no session parent set, so none is sent; one from the page is refused.
  EXPECT_EQ(a.invoke("project_worktree_preview", {{"project", 7}, {"branch", "b"}, {"start", "head"}}),
            ok(json::Value{{"branch", "b"}, {"directory", (a.home / "wt" / "b").string()}, {"shown", "~/wt/b"}}));
  EXPECT_EQ(a.invoke("project_worktree_start", {{"project", 7}, {"parent", "/tmp"}}),
            (json::Value{{"err", {{"code", "error"}, {"reason", "the web view sends no parent folder for a worktree project"}}}}));
  EXPECT_EQ(a.sent("project.worktree-preview"),
            (std::vector<json::Value>{{{"req", "project.worktree-preview"}, {"project", 7}, {"branch", "b"}, {"start", "head"}}}));
  EXPECT_TRUE(a.sent("project.worktree-start").empty());

  // Files: the viewed marks as the daemon gave them; a watch answers null whatever came back.
  EXPECT_EQ(a.invoke("viewed_list", {{"project", 7}, {"folder", kFolder}}), ok(json::Value{{"paths", {"a.txt"}}}));
  EXPECT_EQ(a.invoke("git_watch", {{"project", 7}}), ok(nullptr));
  EXPECT_EQ(a.invoke("git_watch", json::Value::object()), ok(nullptr));
  EXPECT_EQ(a.sent("git.watch"), (std::vector<json::Value>{{{"req", "git.watch"}, {"project", 7}},
                                                          {{"req", "git.watch"}, {"project", nullptr}}}));

  // Terminals: null, or the daemon's reason as a plain text.
  EXPECT_EQ(a.invoke("terminal_seen", {{"terminal", kTerminal}}), ok(nullptr));
  EXPECT_EQ(a.invoke("terminal_clear", {{"terminal", kTerminal}}), (json::Value{{"err", "the daemon has no terminal"}}));
  EXPECT_EQ(a.sent("terminal.seen"), (std::vector<json::Value>{{{"req", "terminal.seen"}, {"terminal", kTerminal}}}));
  EXPECT_EQ(a.sent("terminal.clear"), (std::vector<json::Value>{{{"req", "terminal.clear"}, {"terminal", kTerminal}}}));
  // A new shell starts in the same terminal: null. A folder that is no folder id goes nowhere.
  EXPECT_EQ(a.invoke("terminal_new_shell", {{"terminal", kTerminal}}), ok(nullptr));
  EXPECT_EQ(a.invoke("terminal_open", {{"project", "7"}, {"folder", "shop"}}),
            (json::Value{{"err", {{"code", "error"}, {"path", ""}, {"reason", "the folder id \"shop\" is not 32 hexadecimal characters"}}}}));
  EXPECT_TRUE(a.sent("terminal.open").empty());
  // A search's check sent as null is no check at all.
  EXPECT_EQ(a.invoke("files_search", {{"project", 7}, {"query", "q"}, {"check", nullptr}}), ok(nullptr));
  EXPECT_EQ(a.sent("files.search"), (std::vector<json::Value>{{{"req", "files.search"}, {"project", 7}, {"query", "q"}}}));
}

TEST(GuiWork, ATextReachesTheClipboard) {
  if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
  Install install("gui_work_copy", false);
  App a(install, [](const fs::path&) { return json::Value::object(); });
  ASSERT_TRUE(a.connected()) << a.app->err();
  const std::string text = "two words\nand a line";
  EXPECT_EQ(a.invoke("copy_text", {{"text", text}}), ok(nullptr));
  EXPECT_EQ(run("timeout 5 xclip -o -selection clipboard"), text);
  // A bad argument leaves the clipboard as it was.
  EXPECT_TRUE(a.invoke("copy_text", {{"text", 5}}).contains("err"));
  EXPECT_EQ(run("timeout 5 xclip -o -selection clipboard"), text);
  EXPECT_EQ(a.invoke("copy_text", {{"text", ""}}), ok(nullptr));
  EXPECT_EQ(run("timeout 5 xclip -o -selection clipboard"), "");
}

}  // namespace
}  // namespace brelk::app::testing
