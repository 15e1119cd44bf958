// The frame every command shares, through the real window app under Xvfb and the control
// socket, against a stand-in daemon that logs each request: the texts of the arguments that do
// not read (each kind, with nothing sent), the keys a command ignores or takes as absent, and
// the windows a command answers.
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/link/helpers.hpp"
#include "app/tests/support.hpp"

namespace brelk::app::testing {
namespace {

// This id and the next are pasted into raw JSON text, so neither may hold a quote or a backslash.
const std::string kFolder = "0123456789abcdef0123456789abcdef";
const std::string kTerminal = "fedcba9876543210fedcba9876543210";

// Each test builds its own instance against a daemon in "serve" mode; the cases inside a test
// share it, so the request log grows from case to case.
struct App : StartedApp {
  explicit App(const Install& install) : StartedApp(install, {{{"FAKE_DAEMON", "serve"}}, "", {}}) {}

  // The arguments come as JSON text rather than as a value, so a case can spell a token exactly,
  // such as 3.0 or 9223372036854775808. The text has to be well-formed: the parse result is
  // dereferenced at once. What a case gets wrong is the type, range or presence of a key, not the
  // syntax.
  json::Value invoke(const std::string& command, const std::string& args, const std::string& window = "main") {
    return ask({{"invoke", command}, {"window", window}, {"args", *json::parse(args)}}, 40s);
  }
  // The requests the stand-in logged, without their ids, key order kept; none of the link's own.
  std::vector<std::string> sent() const {
    // The whole log is read again on every call, so the result is cumulative and callers compare
    // its size before and after a command. A log that cannot be opened gives an empty list.
    std::vector<std::string> out;
    std::ifstream in(requests);
    for (std::string line; std::getline(in, line);) {
      // Parsing without exceptions turns a line that is not complete JSON into a discarded value,
      // which the next line skips instead of ending the test.
      auto v = json::Ordered::parse(line, nullptr, false);
      if (v.is_discarded() || !v.contains("req")) continue;
      const std::string req = v["req"];
      // These requests can arrive without a test asking for them, and one landing between two
      // counts would look like a command's own. A command that sends one of these four therefore
      // cannot be checked through this list.
      if (req == "layout.get" || req == "project.list" || req == "record.write" || req == "window.focus") continue;
      v.erase("id");
      // The dump is compact and starts with the first key left in the line, so expected texts need
      // the same key order and no spaces.
      out.push_back(v.dump());
    }
    return out;
  }
};

// The error here is a bare string under "err", not an object with a code and a reason.
json::Value err(const std::string& text) { return json::Value{{"err", text}}; }

std::string invalid(const std::string& command, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

TEST(GuiFrame, EachArgumentThatDoesNotReadIsNamedWithItsTextAndNothingIsSent) {
  Install install("gui_frame_arguments", false);
  App a(install);
  ASSERT_TRUE(a.connected()) << a.app->err();
  // These fragments carry no braces, so a case can splice them between its other keys.
  const std::string folder = R"("folder":")" + kFolder + R"(")";
  const std::string terminal = R"("terminal":")" + kTerminal + R"(")";
  // The key and the reason are only the variable parts of the answer; invalid() puts the command
  // and the fixed words around them.
  struct Case {
    std::string command;
    std::string args;
    std::string key;
    std::string reason;
  };
  // The integer cases sit just past a limit: 9223372036854775808 is one more than an i64 holds and
  // 65536 one more than a u16, so both are an invalid value. 80.0 is an invalid type although it
  // is whole, because the token is a floating point one. A bad element of a list is reported under
  // the key of the list.
  const std::vector<Case> cases = {
      // a key that is missing; a required key that is null
      {"project_holders", "{}", "project", "command project_holders missing required key project"},
      {"project_holders", R"({"project":3,)" + folder + "}", "path", "command project_holders missing required key path"},
      {"notice_close", R"({"notice":null})", "notice", "invalid type: null, expected a string"},
      // a project id is a JSON integer of 64 bits with a sign
      {"project_holders", R"({"project":"3",)" + folder + R"(,"path":"a"})", "project",
       R"(invalid type: string "3", expected i64)"},
      {"project_touch", R"({"project":3.0})", "project", "invalid type: floating point `3.0`, expected i64"},
      {"project_touch", R"({"project":9223372036854775808})", "project",
       "invalid value: integer `9223372036854775808`, expected i64"},
      // other numbers: integer tokens that fit the width
      {"terminal_resize", "{" + terminal + R"(,"cols":80.0,"rows":24})", "cols",
       "invalid type: floating point `80.0`, expected u16"},
      {"terminal_resize", "{" + terminal + R"(,"cols":80,"rows":65536})", "rows",
       "invalid value: integer `65536`, expected u16"},
      {"terminal_resize", "{" + terminal + R"(,"cols":-1,"rows":24})", "cols", "invalid value: integer `-1`, expected u16"},
      {"project_snooze", R"({"project":3,"until":1.5})", "until", "invalid type: floating point `1.5`, expected u64"},
      {"terminal_detach", "{" + terminal + R"(,"token":"7"})", "token", R"(invalid type: string "7", expected u32)"},
      // texts, booleans, lists and maps
      {"notice_close", R"({"notice":true})", "notice", "invalid type: boolean `true`, expected a string"},
      {"project_rename", R"({"project":3,"name":5})", "name", "invalid type: integer `5`, expected a string"},
      {"project_watch", R"({"brief":1})", "brief", "invalid type: integer `1`, expected a boolean"},
      {"git_stage", R"({"project":1,)" + folder + R"(,"paths":["a",1]})", "paths",
       "invalid type: integer `1`, expected a string"},
      {"git_stage", R"({"project":1,)" + folder + R"(,"paths":{}})", "paths", "invalid type: map, expected a sequence"},
      {"terminal_input", R"({"terminal":[],"data":"ls"})", "terminal", "invalid type: sequence, expected a string"},
      // an enumeration is one of its exact words
      {"project_resolve_start", R"({"project":3,"action":"Remove"})", "action",
       "unknown variant `Remove`, expected `remove` or `keep`"},
      {"project_worktree_preview", R"({"project":3,"start":"tip"})", "start",
       "unknown variant `tip`, expected `default` or `head`"},
      {"git_diff", R"({"project":1,)" + folder + R"(,"path":"a","against":{"staged":null}})", "against",
       "invalid type: map, expected variant identifier"},
      {"project_resolve_start", R"({"project":3,"action":{"remove":null}})", "action",
       "invalid type: map, expected variant identifier"},
      {"git_diff", R"({"project":1,)" + folder + R"(,"path":"a","against":3})", "against",
       "invalid type: integer `3`, expected variant identifier"},
      // the first key that does not read is the one named
      {"project_rename", R"({"project":"x","name":5})", "project", R"(invalid type: string "x", expected i64)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    // The count is taken afresh for each case, so a request that slips out fails its own case and
    // not the ones after it.
    const std::size_t before = a.sent().size();
    EXPECT_EQ(a.invoke(c.command, c.args), err(invalid(c.command, c.key, c.reason)));
    EXPECT_EQ(a.sent().size(), before) << "nothing is sent";
  }
}

TEST(GuiFrame, KeysACommandDoesNotReadAreIgnoredAndAnOptionalKeyMayBeMissingOrNull) {
  Install install("gui_frame_keys", false);
  App a(install);
  ASSERT_TRUE(a.connected()) << a.app->err();
  const std::string terminal = R"("terminal":")" + kTerminal + R"(")";
  // The last field is the exact text expected in the log, not a value to compare key by key.
  struct Case {
    std::string command;
    std::string args;
    std::string sent;
  };
  // A null "after" is left out of the request, not passed on as null. "After" with a capital is a
  // different key and is ignored. The "window" inside the arguments of terminal_resize is ignored
  // as well: the calling window stands beside the arguments in the control line.
  const std::vector<Case> cases = {
      {"thread_list", R"({"project":7})", R"({"req":"thread.list","project":7})"},
      {"thread_list", R"({"project":7,"after":null})", R"({"req":"thread.list","project":7})"},
      {"thread_list", R"({"project":7,"band":"hours","After":3})", R"({"req":"thread.list","project":7})"},
      {"thread_list", R"({"project":7,"after":3})", R"({"req":"thread.list","project":7,"after":3})"},
      {"notice_close", R"({"notice":"n1","extra":[1,2]})", R"({"req":"notice.close","notice":"n1"})"},
      {"terminal_resize", "{" + terminal + R"(,"cols":80,"rows":24,"app":"x","window":"settings"})",
       R"({"req":"terminal.resize","terminal":")" + kTerminal + R"(","cols":80,"rows":24})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const std::size_t before = a.sent().size();
    const json::Value answer = a.invoke(c.command, c.args);
    EXPECT_TRUE(answer.contains("ok")) << json::dump(answer);
    const auto sent = a.sent();
    // Exactly one request per command. The assertion also guards the next line, since back() needs
    // a list that is not empty.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back(), c.sent);
  }
}

TEST(GuiFrame, ACommandAnswersOnlyTheWindowsItsRowNamesAndSendsNothingForAnother) {
  Install install("gui_frame_windows", false);
  App a(install);
  ASSERT_TRUE(a.connected()) << a.app->err();
  struct Case {
    std::string command;
    std::string args;
    std::string window;
  };
  // The project_touch row with a text for its project shows the order of the checks: from the main
  // window a text there gives the invalid args answer, so the refusal here means the window is
  // checked before the arguments are read. The last row uses a window name that is neither main
  // nor settings.
  const std::vector<Case> refused = {
      {"thread_list", R"({"project":7})", "settings"},
      {"notice_close", R"({"notice":"n1"})", "settings"},
      {"project_touch", R"({"project":3})", "settings"},
      {"project_touch", R"({"project":"not even read"})", "settings"},
      {"settings_read", "{}", "main"},
      {"install_state", R"({"harness":"codex"})", "main"},
      {"thread_list", R"({"project":7})", "other"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.command + " from " + c.window);
    const std::size_t before = a.sent().size();
    // The refusal names the command but not the window, so the same text is expected whichever
    // window asked.
    EXPECT_EQ(a.invoke(c.command, c.args, c.window), err("Command " + c.command + " not allowed by ACL"));
    EXPECT_EQ(a.sent().size(), before) << "nothing is sent";
  }
  // The windows the rows name are answered.
  EXPECT_TRUE(a.invoke("thread_list", R"({"project":7})").contains("ok"));
  // Checked before the calls below, because back() sees only the newest request in the log.
  EXPECT_EQ(a.sent().back(), R"({"req":"thread.list","project":7})");
  // The same command with the same arguments was refused from the main window above, so only the
  // window makes the difference.
  EXPECT_TRUE(a.invoke("settings_read", "{}", "settings").contains("ok"));
  // Asked from both windows, this command shows that being open to one window does not shut out
  // the other.
  EXPECT_TRUE(a.invoke("harness_list", "{}", "settings").contains("ok"));
  EXPECT_TRUE(a.invoke("harness_list", "{}", "main").contains("ok"));
}

}  // namespace
}  // namespace brelk::app::testing
