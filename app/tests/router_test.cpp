// The command router over the app's command table: names outside it, the access table, the
// readers of the arguments with their texts (no body runs for a bad argument), the answers of
// commands not built yet in their failure shapes, the order of pool and inline answers, and an
// error that cannot be written.
#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/codec/arguments.hpp"
#include "app/commands/table.hpp"
#include "app/shell/pool.hpp"
#include "app/shell/router.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app {
namespace {

using namespace std::chrono_literals;

// Turns the router's callback into a plain return value. The future blocks until the router hands
// over an answer, so the same helper serves commands that run at once and those that run on the
// pool. The router has to answer exactly once: with no answer the test would hang, and a second
// one would make set_value throw.
Answer call(const Router& router, std::string command, json::Value args, std::string window = "main") {
  std::promise<Answer> answer;
  auto future = answer.get_future();
  router.invoke(Invocation{std::move(window), std::move(command), std::move(args)},
                [&answer](Answer a) { answer.set_value(std::move(a)); });
  return future.get();
}

// Gives the address of the row itself, so table() has to hand out rows that outlive this call, not
// a fresh container. A name without a row gives nullptr, so ask only for names the table holds
// before reading a member through the result.
const CommandSpec* spec_of(std::string_view name) {
  for (const auto& s : commands::table()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

TEST(CommandTable, HoldsEachNameOnceWithinItsLengthsAndTheKindsOfTheCommands) {
  const auto table = commands::table();
  // The count is pinned on purpose of the check: adding or removing a command has to change this
  // number too, so a row cannot appear or vanish unnoticed.
  EXPECT_EQ(table.size(), 153u);
  std::set<std::string_view> names;
  for (const auto& s : table) {
    // insert reports false in second when the name is already in the set, which is how a doubled
    // row shows up, with its name in the message.
    EXPECT_TRUE(names.insert(s.name).second) << s.name;
    EXPECT_GE(s.name.size(), kShortestName) << s.name;
    EXPECT_LE(s.name.size(), kLongestName) << s.name;
  }
  // Spot checks of single rows. Runs::main means the body runs inside invoke on the calling
  // thread, and Runs::pool means it goes to a pool thread. The failure kind decides the JSON shape
  // that an error of the command takes.
  EXPECT_EQ(spec_of("harness_list")->runs, Runs::main);
  EXPECT_EQ(spec_of("terminal_menu")->runs, Runs::pool);
  EXPECT_EQ(spec_of("remove_project_menu")->runs, Runs::pool);
  EXPECT_EQ(spec_of("terminal_input")->runs, Runs::main);
  EXPECT_EQ(spec_of("connection_get")->runs, Runs::main);
  EXPECT_EQ(spec_of("file_read")->failure, Failure::file);
  EXPECT_EQ(spec_of("unlink_folder")->failure, Failure::action);
  EXPECT_EQ(spec_of("record_write")->failure, Failure::write);
}

// Every command of the table gets a body that notes it ran: what reaches a body is what the
// router let through.
struct Noted {
  // The pool is declared before the router because members are built in this order and the
  // router's initializer uses the pool.
  Pool pool{"router-test"};
  Router router{pool, commands::table()};
  // Atomic because the bodies of pool commands count on another thread than the one that reads it.
  // A body counts before it returns its answer, so the count is settled once call() has returned.
  std::atomic<int> ran{0};
  Noted() {
    for (const auto& s : commands::table()) {
      // The body captures this, so a Noted must stay where it was built. The atomic member ensures
      // that, since it makes the struct impossible to copy or move.
      router.add(s.name, [this](const Invocation&) -> Answer {
        ++ran;
        // A null pointer becomes a successful answer that holds JSON null, which the tests compare
        // with Answer(json::Value(nullptr)).
        return nullptr;
      });
    }
  }
};

TEST(Router, NamesOutsideTheTableAreNotFound) {
  Noted n;
  // Near misses of real names: another case, one letter short, one letter more, a trailing space.
  // The rest are an empty name, short ones and one of 30 bytes, beyond the longest allowed.
  // Matching is exact, with no trimming and no folding of case.
  for (std::string name : {"File_read", "file_rea", "file_readx", "open", "x", "", "a_name_longer_than_twenty_four",
                           "terminal_attach "}) {
    // The text repeats the name as it was sent, so the empty name gives two spaces in a row
    // between "Command" and "not found".
    EXPECT_EQ(call(n.router, name, json::Value::object()), Answer(std::unexpected(json::Value("Command " + name + " not found"))))
        << name;
  }
  EXPECT_EQ(n.ran, 0);
  // Real names on the same router show that the refusals above came from the names and not from a
  // router that refuses everything.
  EXPECT_EQ(call(n.router, "read_state", json::Value::object()), Answer(json::Value(nullptr)));
  EXPECT_EQ(call(n.router, "project_worktree_preview", {{"project", 1}}), Answer(json::Value(nullptr)));  // 24 bytes
  // Two known names ran and the eight unknown ones did not, so the count ends at 2.
  EXPECT_EQ(n.ran, 2);
}

TEST(Router, EachCommandAnswersOnlyTheWindowsOfItsRowAndATestCommandOnlyItsOwn) {
  Noted n;
  // add_test registers a command that has no row in the table, so it brings what a row would
  // supply: where it runs and the list of windows that may call it.
  n.router.add_test("test_only", Runs::main, {"main"}, [](const Invocation&) -> Answer { return true; });
  const auto refused = [](const std::string& command) {
    return Answer(std::unexpected(json::Value("Command " + command + " not allowed by ACL")));
  };
  struct Case {
    std::string command;
    json::Value args;
    // Whether the page of each window may call the command. Both values are tested for each case,
    // so a right given by mistake fails as well as one that is lacking.
    bool main, settings;
  };
  // 32 hexadecimal characters, the form that the readers of folder and terminal ids accept. The
  // arguments of the cases have to be good, or a permitted call would fail in a reader and say
  // nothing about the windows.
  const std::string folder(32, 'a');
  const std::vector<Case> cases = {
      // the Settings window's own page
      {"open_whats_new", json::Value::object(), false, true},
      {"settings_read", json::Value::object(), false, true},
      {"appearance_set", {{"choice", "dark"}}, false, true},
      {"keys_record", {{"on", true}}, false, true},
      {"install_add", {{"harness", "codex"}}, false, true},
      {"thread_common_replies", json::Value::object(), false, true},
      {"settings_close", json::Value::object(), false, true},
      // both pages
      {"harness_list", json::Value::object(), true, true},
      {"keymaps_read", json::Value::object(), true, true},
      {"specs_cli", json::Value::object(), true, true},
      // the main window only
      {"project_select", {{"project", 3}}, true, false},
      {"open_settings", {{"section", "general"}}, true, false},
      {"install_record", json::Value::object(), true, false},
      {"file_read", {{"project", 1}, {"folder", folder}, {"path", "a"}}, true, false},
      {"terminal_input", {{"terminal", folder}, {"data", "ls"}}, true, false},
      {"read_state", json::Value::object(), true, false},
      // the menu's items (quit, save, ...) are the main window's; the Settings window closes itself
      {"menu_item", {{"id", "quit"}}, true, false},
      {"connection_get", json::Value::object(), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    for (const auto& [window, may] : {std::pair{"main", c.main}, std::pair{"settings", c.settings}}) {
      // Taken anew for each window, so the check after the call shows whether this one call
      // reached the body: one more when permitted, the same when refused.
      const int before = n.ran;
      EXPECT_EQ(call(n.router, c.command, c.args, window), may ? Answer(json::Value(nullptr)) : refused(c.command)) << window;
      EXPECT_EQ(n.ran, before + (may ? 1 : 0)) << window;
    }
    // A window that is neither of the two is refused even for commands that both pages share, so
    // sharing means those two names and not any window.
    EXPECT_EQ(call(n.router, c.command, c.args, "other"), refused(c.command));
    // caller_of names one window that may call the command. For a shared one such as harness_list
    // that is "main", and only a command of the Settings window alone gives "settings".
    EXPECT_EQ(commands::caller_of(c.command), c.main ? "main" : "settings");
  }
  // The refusal comes before the arguments are read.
  EXPECT_EQ(call(n.router, "settings_fit", {{"height", "x"}}, "main"), refused("settings_fit"));
  // Its body answers true, not null, so this value shows that the test command's own body ran.
  EXPECT_EQ(call(n.router, "test_only", json::Value::object(), "main"), Answer(json::Value(true)));
  EXPECT_EQ(call(n.router, "test_only", json::Value::object(), "settings"), refused("test_only"));
  // Only the Settings window's page and the shared four: everything else is the main window's.
  std::set<std::string_view> settings, both;
  // Collected from the rows themselves, so a command that moves to another window, or a new one
  // for the Settings window, changes a set and fails here until the list below is changed with it.
  for (const auto& s : commands::table()) {
    if (s.windows == Windows::settings) settings.insert(s.name);
    if (s.windows == Windows::both) both.insert(s.name);
  }
  // Sets compare in sorted order, so the order in which the names are written here does not
  // matter.
  EXPECT_EQ(settings, (std::set<std::string_view>{"keys_record", "keymaps_write", "install_undo", "install_add",
                                                  "install_state", "thread_common_replies", "choose_session_parent",
                                                  "choose_idea_folder", "open_whats_new", "settings_fit",
                                                  "settings_section", "appearance_set", "code_fonts",
                                                  "settings_write", "settings_read", "settings_close"}));
  EXPECT_EQ(both, (std::set<std::string_view>{"keymaps_read", "specs_cli", "harness_list"}));
}

// A body that throws fails in its command's shape; the pool and the router go on.
TEST(Router, AThrowingBodyFailsOnlyItselfInItsCommandsShape) {
  Pool pool("router-throw");
  Router router(pool, commands::table());
  const std::string folder(32, 'a');
  const std::string terminal(32, 'b');
  struct Case {
    std::string command;
    json::Value args;
    std::string window;
    std::string want;  // the error as compact JSON
  };
  // The router puts "the task failed: " before the text of the exception, and each shape below
  // carries this whole sentence.
  const std::string what = "the task failed: the disk fell off";
  // The shapes in use: an object with code and reason, the same with an empty path for
  // terminal_close, and a bare JSON string. A record_write that throws gives the bare string,
  // although its answer when it is not built is an object.
  const std::vector<Case> cases = {
      {"project_touch", {{"project", 3}}, "main", R"({"code":"error","reason":")" + what + R"("})"},
      {"file_read", {{"project", 1}, {"folder", folder}, {"path", "a"}}, "main",
       R"({"code":"error","reason":")" + what + R"("})"},
      {"install_state", {{"harness", "codex"}}, "settings", R"({"code":"error","reason":")" + what + R"("})"},
      {"terminal_close", {{"terminal", terminal}}, "main", R"({"code":"error","path":"","reason":")" + what + R"("})"},
      {"terminal_seen", {{"terminal", terminal}}, "main", "\"" + what + "\""},
      {"settings_write", {{"body", 1}}, "settings", "\"" + what + "\""},
      {"record_write", {{"name", "view"}, {"body", 1}}, "main", "\"" + what + "\""},
      {"settings_fit", {{"height", 400}}, "settings", "\"" + what + "\""},
  };
  for (const auto& c : cases) {
    router.add(c.command, [](const Invocation&) -> Answer { throw std::runtime_error("the disk fell off"); });
  }
  router.add("read_state", [](const Invocation&) -> Answer { return json::Value("still here"); });
  // Throws an int, which is not a std::exception and has no text, so the router has to catch it
  // separately and use fixed words.
  router.add("project_select", [](const Invocation&) -> Answer { throw 7; });
  for (const auto& c : cases) {
    const Answer answer = call(router, c.command, c.args, c.window);
    // ASSERT and not EXPECT, because the next line reads error(), which must not be read from an
    // answer that succeeded.
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(json::dump(answer.error()), c.want) << c.command;
    // Asked after each failure and not once at the end, so a throw that upsets the router is
    // traced to the command that did it.
    EXPECT_EQ(call(router, "read_state", json::Value::object()), Answer(json::Value("still here"))) << c.command;
  }
  // A git user name that cannot be read is none.
  router.add("git_user_name", [](const Invocation&) -> Answer { throw std::runtime_error("no config"); });
  // Here the throw turns into a success holding null, and the text "no config" is dropped, so the
  // caller needs no case for a failure.
  EXPECT_EQ(call(router, "git_user_name", json::Value::object()), Answer(json::Value(nullptr)));
  EXPECT_EQ(json::dump(call(router, "project_select", {{"project", 3}}).error()),
            R"({"code":"error","reason":"the task failed: an unknown exception"})");
  // A reason that is not UTF-8 still answers, as the writer's message.
  router.add("project_rename", [](const Invocation&) -> Answer { throw std::runtime_error("bad \xff"); });
  // The byte \xff never occurs in UTF-8, so the usual object with code and reason cannot be
  // written as JSON. The answer falls back to a plain string, which is why is_string is checked
  // before the text is read.
  const Answer bad = call(router, "project_rename", {{"project", 3}, {"name", "n"}});
  ASSERT_FALSE(bad);
  ASSERT_TRUE(bad.error().is_string()) << json::dump(bad.error());
  // Looks for a part of the message only, because the rest is the JSON writer's own wording.
  EXPECT_NE(bad.error().get<std::string>().find("invalid UTF-8"), std::string::npos);
}

TEST(Router, EachReaderRefusesWhatIsNotItsTypeAndNamesTheFirstBadKey) {
  Noted n;
  const std::string folder(32, 'a');
  // 32 characters like folder, but in upper case, to show that a folder id is read in either case.
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789";
  const std::string terminal = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string command;
    json::Value args;
    std::string key;     // empty: the call runs
    std::string reason;  // the start of the reader's reason
  };
  // Limits are tested from both sides: dirty takes 4294967295, the largest unsigned 32-bit number,
  // and refuses one more; project takes 9223372036854775807, the largest signed 64-bit number, and
  // refuses one more. In terminal_resize cols is 65535 and passes, so the fault falls on rows with
  // 65536. A float is refused for an integer even when it is whole, as 1.0 and 2.0 are.
  const std::vector<Case> cases = {
      // integers of each width, no float, no text
      {"agent_rename", {{"agent", 7}, {"name", "n"}}, "", ""},
      {"agent_rename", {{"agent", -1}, {"name", "n"}}, "agent", "invalid value: integer `-1`"},
      {"agent_rename", {{"agent", 1.5}, {"name", "n"}}, "agent", "invalid type: floating point `1.5`"},
      {"agent_rename", {{"agent", 1.0}, {"name", "n"}}, "agent", "invalid type: floating point"},
      {"agent_rename", {{"agent", "7"}, {"name", "n"}}, "agent", "invalid type: string \"7\""},
      {"editor_state", {{"canSave", true}, {"dirty", 4294967295u}}, "", ""},
      {"editor_state", {{"canSave", true}, {"dirty", 4294967296u}}, "dirty", "invalid value: integer `4294967296`"},
      {"terminal_resize", {{"terminal", terminal}, {"cols", 65535}, {"rows", 65536}}, "rows", "invalid value: integer `65536`"},
      {"terminal_detach", {{"terminal", terminal}, {"token", -3}}, "token", "invalid value: integer `-3`"},
      // project ids are signed 64-bit: the daemon answers a negative one
      {"lsp_status", {{"project", -5}}, "", ""},
      {"lsp_status", {{"project", 9223372036854775807}}, "", ""},
      {"lsp_status", {{"project", 9223372036854775808u}}, "project", "invalid value: integer `9223372036854775808`"},
      {"lsp_status", {{"project", 2.0}}, "project", "invalid type: floating point"},
      {"lsp_status", {{"project", "7"}}, "project", "invalid type: string"},
      // booleans are booleans
      {"quit_confirmed", {{"stop", "true"}}, "stop", "invalid type: string \"true\""},
      {"quit_confirmed", {{"stop", 1}}, "stop", "invalid type: integer `1`"},
      // folder ids: 32 hexadecimal characters in either case
      {"lsp_ensure", {{"project", 1}, {"folder", upper}, {"language", "c"}}, "", ""},
      {"lsp_ensure", {{"project", 1}, {"folder", folder.substr(1)}, {"language", "c"}}, "folder", "not a folder id"},
      {"lsp_ensure", {{"project", 1}, {"folder", 5}, {"language", "c"}}, "folder", "invalid type: integer `5`"},
      // terminal ids
      {"terminal_input", {{"terminal", "xyz"}, {"data", "ls"}}, "terminal", ""},
      {"terminal_input", {{"terminal", terminal}, {"data", 5}}, "data", "invalid type: integer `5`"},
      // a Stamp, from its object or its array, or none
      {"file_write", {{"project", 1}, {"folder", folder}, {"path", "a"}, {"text", "t"}}, "", ""},
      {"file_write", {{"project", 1}, {"folder", folder}, {"path", "a"}, {"text", "t"}, {"stamp", nullptr}}, "", ""},
      {"file_write", {{"project", 1}, {"folder", folder}, {"path", "a"}, {"text", "t"}, {"stamp", {"m", 3}}}, "", ""},
      {"file_write", {{"project", 1}, {"folder", folder}, {"path", "a"}, {"text", "t"}, {"stamp", {{"mtime", "m"}, {"size", 3}}}}, "", ""},
      {"file_write", {{"project", 1}, {"folder", folder}, {"path", "a"}, {"text", "t"}, {"stamp", "m"}}, "stamp", "invalid type"},
      // absent or null optional keys; a required key absent or null
      {"git_diff", {{"project", 1}, {"folder", folder}, {"path", "a"}}, "", ""},
      {"git_diff", {{"project", 1}, {"folder", folder}, {"path", "a"}, {"old", nullptr}, {"against", nullptr}}, "", ""},
      {"git_diff", {{"project", 1}, {"folder", folder}, {"path", "a"}, {"against", "sideways"}}, "against", "unknown variant"},
      {"file_read", {{"project", 1}, {"folder", folder}}, "path", "command file_read missing required key path"},
      {"file_read", {{"project", 1}, {"folder", folder}, {"path", nullptr}}, "path", "invalid type: null"},
      {"editor_state", {{"can_save", true}, {"dirty", 0}}, "canSave", "command editor_state missing required key canSave"},
      {"editor_state", json::Value::array(), "canSave", "command editor_state missing required key canSave"},
      // the first key that does not read is the one named; extra keys change nothing
      {"agent_rename", {{"agent", "x"}}, "agent", "invalid type"},
      {"agent_rename", {{"agent", 1}, {"name", "n"}, {"extra", {1, 2}}}, "", ""},
      // words, objects, numbers and the records of the searches
      {"settings_section", {{"section", "keyboard"}}, "", ""},
      {"settings_section", {{"section", "Keyboard"}}, "section", "unknown variant `Keyboard`"},
      {"appearance_set", {{"choice", "blue"}}, "choice", "unknown variant `blue`"},
      {"appearance_set", {{"choice", "dark"}}, "", ""},
      {"appearance_set", {{"choice", {{"dark", nullptr}}}}, "choice", "invalid type: map, expected variant identifier"},
      {"git_diff", {{"project", 1}, {"folder", folder}, {"path", "a"}, {"against", {{"staged", nullptr}}}}, "against",
       "invalid type: map, expected variant identifier"},
      {"project_worktree_start", {{"project", 3}, {"start", {{"head", nullptr}}}}, "start",
       "invalid type: map, expected variant identifier"},
      {"settings_section", {{"section", {{"keyboard", nullptr}}}}, "section", "invalid type: map, expected variant identifier"},
      {"menu_keys", {{"keys", json::Value::array()}}, "keys", "invalid type: sequence"},
      {"settings_fit", {{"height", 412.5}}, "", ""},
      {"settings_fit", {{"height", "412"}}, "height", "invalid type: string"},
      {"files_text_search", {{"search", {"q", true}}}, "", ""},
      {"files_text_search", {{"search", json::Value::array()}}, "search", "invalid length 0"},
      {"avatars_get", {{"logins", {"a", 1}}}, "logins", "invalid type: integer `1`"},
      {"idea_start", {{"slug", "s"}, {"name", "n"}, {"parent", "panel"}}, "", ""},
      {"idea_start", {{"slug", "s"}, {"name", "n"}, {"parent", "elsewhere"}}, "parent", "unknown variant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + json::dump(c.args));
    const int before = n.ran;
    // caller_of picks a window that may call the command. From a refused window the answer would
    // be the refusal, which comes before the arguments are read, and the reader would not be
    // tested.
    const Answer answer = call(n.router, c.command, c.args, std::string(commands::caller_of(c.command)));
    // An empty key marks a call that should pass its readers, so the body has to run once and
    // answer null.
    if (c.key.empty()) {
      EXPECT_EQ(answer, Answer(json::Value(nullptr)));
      EXPECT_EQ(n.ran, before + 1);
      continue;
    }
    ASSERT_FALSE(answer);
    // A bad argument is answered with a plain string whatever the failure kind of the command:
    // file_read fails in a body with an object, but a missing path gives text.
    ASSERT_TRUE(answer.error().is_string()) << json::dump(answer.error());
    const std::string prefix = "invalid args `" + c.key + "` for command `" + c.command + "`: ";
    // Compares only the start of the message, as long as the prefix and the expected reason
    // together. An empty reason, as for the terminal "xyz", therefore checks just the key and the
    // command. A message that is too short fails, since substr then gives less than is wanted.
    EXPECT_EQ(answer.error().get<std::string>().substr(0, prefix.size() + c.reason.size()), prefix + c.reason);
    EXPECT_EQ(n.ran, before) << "no body runs for a bad argument";
  }
}

TEST(Router, ACommandNotBuiltAnswersNotSupportedInItsShape) {
  Pool pool("router-test");
  // No body is added, so each known command falls through to the router's own answer for commands
  // that are not built.
  Router router(pool, commands::table());
  const std::string folder(32, 'a');
  struct Case {
    std::string command;
    json::Value args;
    std::string want;  // the error as compact JSON, keys in their order
  };
  // record_write differs from the others here: its object has the key message where theirs has
  // reason. terminal_seen, a command with text errors, gives the bare sentence without any code.
  const std::vector<Case> cases = {
      {"lsp_status", {{"project", 1}}, R"({"code":"not-supported","reason":"the window app does not do this yet"})"},
      {"viewed_list", {{"project", 1}, {"folder", folder}},
       R"({"code":"not-supported","reason":"the window app does not do this yet"})"},
      {"terminal_seen", {{"terminal", std::string(32, 'b')}}, R"("the window app does not do this yet")"},
      {"record_write", {{"name", "view"}, {"body", 1}},
       R"({"code":"not-supported","message":"the window app does not do this yet"})"},
  };
  for (const auto& c : cases) {
    // Called from "main", the default window of call(), so a case added here needs a command that
    // the main window may use.
    const Answer answer = call(router, c.command, c.args);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(json::dump(answer.error()), c.want) << c.command;
  }
  // Its arguments are still read first.
  EXPECT_EQ(call(router, "lsp_status", json::Value::object()),
            Answer(std::unexpected(json::Value(
                "invalid args `project` for command `lsp_status`: command lsp_status missing required key project"))));
  // Asks the static function directly, with no command in between, to cover the shape that carries
  // a path. The path is present but empty.
  EXPECT_EQ(json::dump(Router::not_supported(Failure::action).error()),
            R"({"code":"not-supported","path":"","reason":"the window app does not do this yet"})");
}

TEST(Router, ABodyThatThrowsFailsInItsCommandsShapeAndItsNeighboursGoOn) {
  Pool pool("router-throw");
  // Static, so the rows outlive the router whether it copies them or keeps a view. The small table
  // covers the failure kinds without leaning on real commands. Its rows name no windows, and calls
  // from "main" are let through.
  static const std::vector<CommandSpec> table = {
      {"throws_text", Runs::pool, Failure::text, {}},
      {"throws_code", Runs::pool, Failure::code_reason, {}},
      {"throws_file", Runs::main, Failure::file, {}},
      {"throws_action", Runs::pool, Failure::action, {}},
      {"throws_write", Runs::pool, Failure::write, {}},
      {"throws_other", Runs::pool, Failure::code_reason, {}},
      {"answers_fine", Runs::pool, Failure::code_reason, {}},
  };
  Router router(pool, table);
  const auto boom = [](const Invocation&) -> Answer { throw std::runtime_error("boom"); };
  // All rows first get the throwing body. The two add calls after the loop then replace it for
  // throws_other and answers_fine, so a later add for the same name has to win.
  for (const auto& row : table) router.add(row.name, boom);
  router.add("throws_other", [](const Invocation&) -> Answer { throw 7; });
  router.add("answers_fine", [](const Invocation&) -> Answer { return json::Value("fine"); });
  router.add_test("test_throws", Runs::pool, {"main"}, boom);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"throws_text", R"("the task failed: boom")"},
      {"throws_code", R"({"code":"error","reason":"the task failed: boom"})"},
      {"throws_file", R"({"code":"error","reason":"the task failed: boom"})"},
      {"throws_action", R"({"code":"error","path":"","reason":"the task failed: boom"})"},
      {"throws_write", R"("the task failed: boom")"},  // only a size refusal is an object
      {"throws_other", R"({"code":"error","reason":"the task failed: an unknown exception"})"},
      {"test_throws", R"("the task failed: boom")"},  // outside the table: a text
  };
  for (const auto& [command, want] : cases) {
    const Answer answer = call(router, command, json::Value::object());
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(json::dump(answer.error()), want) << command;
  }
  // Runs on the pool after several of its tasks have thrown. An exception that left a pool
  // thread's function would end the whole program, so an answer here also shows that the throws
  // were caught.
  EXPECT_EQ(call(router, "answers_fine", json::Value::object()), Answer(json::Value("fine")));
}

TEST(Router, PoolCommandsAnswerAsTheyEndAndAnInlineOneNeedNotWait) {
  // The pool needs at least two threads for this test: with one, pool_fast would queue behind
  // pool_slow, which waits for its gate, and the second answer would not arrive in time.
  Pool pool("router-order");
  static const std::vector<CommandSpec> table = {
      {"pool_slow", Runs::pool, Failure::text, {}},
      {"pool_fast", Runs::pool, Failure::text, {}},
      {"inline_now", Runs::main, Failure::text, {}},
      {"bad_error", Runs::main, Failure::code_reason, {}},
  };
  Router router(pool, table);
  // Two gates that hold the pool bodies until the test opens them, so the order of the answers is
  // fixed by the test and not by timing or sleeps.
  std::promise<void> slow_go, fast_go;
  // Shared futures can be copied, so each body captures its gate by value.
  std::shared_future<void> slow = slow_go.get_future().share(), fast = fast_go.get_future().share();
  router.add("pool_slow", [slow](const Invocation&) -> Answer {
    slow.wait();
    return json::Value("slow");
  });
  router.add("pool_fast", [fast](const Invocation&) -> Answer {
    fast.wait();
    return json::Value("fast");
  });
  router.add("inline_now", [](const Invocation&) -> Answer { return json::Value("inline"); });
  // Guards order, which done changes from the pool's threads as well as from the test's own
  // thread.
  std::mutex mutex;
  std::vector<std::string> order;
  // two is set at the second answer and both at the third. The size passes each number once, so
  // neither promise is set twice.
  std::promise<void> two, both;
  auto done = [&](Answer a) {
    std::lock_guard lock(mutex);
    order.push_back(a->get<std::string>());
    if (order.size() == 2) two.set_value();
    if (order.size() == 3) both.set_value();
  };
  // The inline command is sent last, behind two that are still blocked. It could not be the first
  // to answer if the router kept the order of the calls.
  router.invoke(Invocation{"main", "pool_slow", json::Value::object()}, done);
  router.invoke(Invocation{"main", "pool_fast", json::Value::object()}, done);
  router.invoke(Invocation{"main", "inline_now", json::Value::object()}, done);
  {
    // Both gates are still closed, so no pool body can have answered yet. The inline answer is
    // already in the list because its callback ran before invoke returned; no wait is needed.
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, std::vector<std::string>{"inline"});
  }
  fast_go.set_value();
  // The fast one answers while the slow one still works.
  ASSERT_EQ(two.get_future().wait_for(10s), std::future_status::ready);
  // Opened only after the second answer has arrived, so slow cannot overtake fast.
  slow_go.set_value();
  ASSERT_EQ(both.get_future().wait_for(10s), std::future_status::ready);
  // Read without the lock: the last push_back comes before both is set, and the wait on its future
  // makes that change visible here. No further answer is due.
  EXPECT_EQ(order, (std::vector<std::string>{"inline", "fast", "slow"}));

  // An error that cannot be written as JSON goes as the writer's message.
  router.add("bad_error", [](const Invocation&) -> Answer {
    // Here the body returns the error itself and does not throw, so the fallback for text that
    // cannot be written covers the errors that bodies build, too.
    return std::unexpected(json::Value{{"code", "error"}, {"reason", "\xff"}});
  });
  const Answer bad = call(router, "bad_error", json::Value::object());
  ASSERT_FALSE(bad);
  ASSERT_TRUE(bad.error().is_string()) << json::dump(bad.error());
  EXPECT_NE(bad.error().get<std::string>().find("invalid UTF-8"), std::string::npos) << bad.error().get<std::string>();
}

// A body sees an optional key given as null as absent; a required value that may be null stays.
TEST(Router, ABodyNeverSeesAnOptionalKeyAsNull) {
  Pool pool("router-nulls");
  Router router(pool, commands::table());
  // Needs no lock although a body may run on the pool: call() waits for each answer, so a body has
  // finished with the list before the next call or the comparison.
  std::vector<std::string> seen;
  const auto note = [&seen](const Invocation& call) -> Answer {
    // Records the arguments as the body receives them, after the router has read and trimmed them,
    // not as the test sent them.
    seen.push_back(json::dump(call.args));
    return nullptr;
  };
  router.add("project_worktree_start", note);
  router.add("record_write", note);
  // The optional keys name, launch and parent are null and get removed. The key x does not belong
  // to the command and passes through, null and all.
  call(router, "project_worktree_start", {{"project", 3}, {"name", nullptr}, {"launch", nullptr}, {"parent", nullptr}, {"x", nullptr}});
  call(router, "project_worktree_start", {{"project", 3}, {"name", "n"}});
  // Two nulls with different fates: body is required and may be null, so it stays, while the
  // optional drop is removed. A body can thus test an optional key for presence alone.
  call(router, "record_write", {{"name", "view"}, {"body", nullptr}, {"drop", nullptr}});
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"project":3,"x":null})", R"({"name":"n","project":3})",
                                            R"({"body":null,"name":"view"})"}));
}

// A body's record that disagrees with its row fails with the router's own text, never its own.
struct Disagrees {
  // A string, where the table's row for this command takes an integer. That is the disagreement
  // the test is about.
  std::string project;
  // The initial value does not make the key optional: a call without brief is refused below and
  // does not read as false.
  bool brief = false;
  static constexpr std::string_view record_name = "Disagrees";
  static auto fields() {
    return std::tuple{record::field("project", &Disagrees::project), record::field("brief", &Disagrees::brief)};
  }
};

TEST(CommandArgs, ABodysRecordReadsOrFailsInTheRoutersWords) {
  // Calls the reader directly, with no router, so the command's name serves for the texts alone.
  // The extra key more is ignored.
  auto read = codec::command_args<Disagrees>("project_watch", {{"project", "a"}, {"brief", true}, {"more", 1}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->project, "a");
  EXPECT_EQ(codec::command_args<Disagrees>("project_watch", {{"project", 3}, {"brief", true}}).error(),
            "invalid args `project` for command `project_watch`: invalid type: integer `3`, expected a string");
  // A missing key is worded exactly as the router words it, with the command named twice, so the
  // caller cannot tell which of the two readers refused.
  EXPECT_EQ(codec::command_args<Disagrees>("project_watch", {{"project", "a"}}).error(),
            "invalid args `brief` for command `project_watch`: command project_watch missing required key brief");
}

}  // namespace
}  // namespace brelk::app
