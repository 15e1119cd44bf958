// The project-work, terminal and file commands as the page calls them, through the router
// against the scripted ui.sock: the exact requests sent, the replies with shown paths, the
// worktree parent from the session parent setting, and the failures in each command's shape.
#include <cstdlib>

#include "app/actions/commands.hpp"
#include "app/commands/table.hpp"
#include "app/shell/fake_shell.hpp"
#include "app/tests/link_fixture.hpp"

namespace brelk::app::link {
namespace {

const std::string kHome = "/home/u";
// This id is exactly 32 hexadecimal characters, the length that terminal_open demands. The last
// test appends one "0" to it, making 33, to get a refusal.
const std::string kFolder = "aa000000000000000000000000000000";

// HOME as the test sets it, put back at the end.
class Home {
 public:
  // The old value is copied into a std::string before set runs, because the pointer from getenv
  // may no longer be valid once setenv or unsetenv changes the variable.
  explicit Home(const std::optional<std::string>& value) {
    if (const char* was = std::getenv("HOME")) was_ = was;
    set(value);
  }
  ~Home() { set(was_); }
  // An absent value removes HOME instead of setting it to "", since a missing variable and an
  // empty one are different states. The destructor uses the same path, so a HOME that was unset
  // before the test is unset again after it.
  static void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv("HOME", value->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  // Empty when HOME did not exist at construction.
  std::optional<std::string> was_;
};

// A test here runs in a fixed rhythm: call() invokes a command, next() takes the request it
// produced, reply() answers with that request's id, and only then is the future read. Reading the
// future before replying would leave it waiting for an answer that has not been given.
class WorkCommandsTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    connected();
    // Two requests on connection 1 are already accounted for once connected() returns, so the
    // first next() asks for three and reads index 2. If connecting came to send more or fewer
    // requests, this number would have to change with it, or every test would compare against the
    // wrong request.
    seen_ = 2;
    // The commands get the fixture's own link holder, shell and kept settings, so a test can
    // change a setting or read the shell's calls after this registration.
    actions::add_action_commands(router_, shell_, holder_, std::make_shared<actions::HeldPath>(),
                                 std::make_shared<actions::IdeaParent>(), kept_);
  }

  // The arguments must be valid JSON, since the parse result is dereferenced without a check. The
  // promise lives in a shared_ptr because the callback may run after this function has returned,
  // and a lambda that captured the promise itself could not be copied.
  std::future<app::Answer> call(const std::string& command, const std::string& args) {
    auto answer = std::make_shared<std::promise<app::Answer>>();
    auto future = answer->get_future();
    router_.invoke(Invocation{"main", command, *json::parse(args)},
                   [answer](app::Answer a) { answer->set_value(std::move(a)); });
    return future;
  }
  // The next request: its text without the id, keys in the order written.
  std::pair<std::uint64_t, std::string> next() {
    // Raising seen_ first makes it the count that must exist before this request can be read. Each
    // request has to be taken by exactly one next(): a skipped one would be returned by the
    // following call in place of the request wanted there.
    auto sent = requests(1, ++seen_);
    EXPECT_GE(sent.size(), seen_);
    // EXPECT_GE records a failure but does not stop the function, so this return keeps the index
    // below inside the vector. The empty text then fails the caller's comparison too.
    if (sent.size() < seen_) return {0, ""};
    const std::string& text = sent[seen_ - 1].text;
    // The cut starts after the comma in front of "req" and the opening brace is put back, so
    // {"id":5,"req":"project.touch","project":7} becomes {"req":"project.touch","project":7}. If
    // the key is not found, npos + 1 wraps to 0 and the whole text follows an extra brace, which
    // matches no expected request.
    return {sent[seen_ - 1].id, "{" + text.substr(text.find(",\"req\"") + 1)};
  }
  // Compared with seen_, this shows whether anything went out that no next() has taken.
  std::size_t sent_count() { return requests(1).size(); }
  // The settings are read, changed in one field and stored whole, so the other settings keep their
  // values.
  void set_session_parent(std::optional<std::string> parent) {
    auto s = kept_->settings();
    s.session_parent = std::move(parent);
    kept_->set_settings(s);
  }

  // The number of requests on connection 1 that the test has accounted for, including those from
  // connecting.
  std::size_t seen_ = 0;
  FakeShell shell_;
  Pool pool_{"work-commands"};
  // Declared after pool_, which it is built with, so it is constructed later and destroyed earlier
  // than the pool.
  Router router_{pool_, commands::table()};
  // The aliasing constructor of shared_ptr pairs an empty owner with the address of link_, giving
  // a pointer that never deletes it.
  const actions::LinkHolder holder_{actions::LinkHolder{}, &link_};  // the fixture owns the link
  // Must stay below holder_, which its initializer reads.
  std::shared_ptr<kept::Kept> kept_ = std::make_shared<kept::Kept>(holder_);
};

TEST_F(WorkCommandsTest, EachWorkCommandSendsItsRequestAndShowsThePathsOfTheReply) {
  Home home(kHome);
  struct Case {
    std::string command;
    std::string args;
    std::string sent;
  };
  // The rows fix how optional keys travel. A null or missing key is usually left out, as is a
  // false "brief", but an "until" of 0 and an empty "launch" object are sent. project_watch
  // differs: its "project" goes out as null even when the page gave none. Keys the command does
  // not know, such as "extra" and "band", are dropped.
  const std::vector<Case> cases = {
      {"project_rename", R"({"project":7,"name":"Shop 2"})", R"({"req":"project.rename","project":7,"name":"Shop 2"})"},
      {"project_select", R"({"project":7})", R"({"req":"project.select","project":7})"},
      {"project_snooze", R"({"project":7,"until":0})", R"({"req":"project.snooze","project":7,"until":0})"},
      {"project_snooze", R"({"project":7,"until":null})", R"({"req":"project.snooze","project":7})"},
      {"project_snooze", R"({"project":7})", R"({"req":"project.snooze","project":7})"},
      {"project_snooze", R"({"project":7,"until":1767340800})", R"({"req":"project.snooze","project":7,"until":1767340800})"},
      {"project_watch", R"({})", R"({"req":"project.watch","project":null})"},
      {"project_watch", R"({"project":7,"brief":true})", R"({"req":"project.watch","project":7,"brief":true})"},
      {"project_watch", R"({"project":7,"brief":null})", R"({"req":"project.watch","project":7})"},
      {"project_watch", R"({"project":7,"brief":false})", R"({"req":"project.watch","project":7})"},
      {"project_watch", R"({"project":null,"brief":true})", R"({"req":"project.watch","project":null,"brief":true})"},
      {"project_touch", R"({"project":7})", R"({"req":"project.touch","project":7})"},
      {"project_files", R"({"project":7,"scope":"all"})", R"({"req":"project.files","project":7,"scope":"all"})"},
      {"project_files", R"({"project":7})", R"({"req":"project.files","project":7})"},
      {"project_files", R"({"project":7,"scope":null})", R"({"req":"project.files","project":7})"},
      {"project_dismiss_offer", R"({"project":7,"offer":"o1"})",
       R"({"req":"project.dismiss-offer","project":7,"offer":"o1"})"},
      {"project_open_worktree", R"({"project":7,"offer":"o1"})",
       R"({"req":"project.open-worktree","project":7,"offer":"o1"})"},
      {"project_resolve_start", R"({"project":7,"action":"remove"})",
       R"({"req":"project.resolve-start","project":7,"action":"remove"})"},
      {"brief_get", R"({"project":7,"extra":1})", R"({"req":"brief.get","project":7})"},
      {"brief_get", R"({"project":7,"band":"hours"})", R"({"req":"brief.get","project":7})"},
      {"project_resolve_start", R"({"project":7,"action":"keep"})",
       R"({"req":"project.resolve-start","project":7,"action":"keep"})"},
      {"project_worktree_preview", R"({"project":7,"name":null,"branch":null,"start":null,"parent":null})",
       R"({"req":"project.worktree-preview","project":7})"},
      {"project_worktree_start",
       R"({"project":7,"name":"n","checkouts":["a","b"],"branch":"n-b","start":"head","launch":{}})",
       R"({"req":"project.worktree-start","project":7,"name":"n","checkouts":["a","b"],"branch":"n-b","start":"head","launch":{}})"},
      {"project_worktree_start", R"({"project":7,"name":null,"checkouts":null,"branch":null,"start":null,"launch":null})",
       R"({"req":"project.worktree-start","project":7})"},
      {"project_worktree_preview", R"({"project":7,"name":"n","branch":"b","start":"head"})",
       R"({"req":"project.worktree-preview","project":7,"name":"n","branch":"b","start":"head"})"},
      {"project_worktree_start", R"({"project":7,"checkouts":["a"],"start":"default","launch":{"line":"go"},"parent":null})",
       R"({"req":"project.worktree-start","project":7,"checkouts":["a"],"start":"default","launch":{"line":"go"}})"},
      {"project_holders", R"({"project":7,"folder":")" + kFolder + R"(","path":"src/a.c"})",
       R"({"req":"project.holders","project":7,"folder":")" + kFolder + R"(","path":"src/a.c"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    auto answer = call(c.command, c.args);
    auto [id, sent] = next();
    EXPECT_EQ(sent, c.sent);
    reply(control::Reply::ok(id, json::Value{{"at", 3}, {"folders", {{{"path", kHome + "/src/shop"}}}}}));
    // An object with a "path" gains a "shown" text in which the home folder is written as "~":
    // with HOME at /home/u, /home/u/src/shop is shown as ~/src/shop. The original path stays
    // beside it, and "at" passes through unchanged.
    EXPECT_EQ(answer.get(), app::Answer(json::Value{{"at", 3}, {"folders", {{{"path", kHome + "/src/shop"}, {"shown", "~/src/shop"}}}}}));
  }
  // Equal counts mean that no case sent a second request behind the one compared.
  EXPECT_EQ(sent_count(), seen_);
}

TEST_F(WorkCommandsTest, WorkFailuresKeepTheDaemonsCodeAndNeedAConnection) {
  Home home(kHome);
  // The empty name is not refused on the app's side. It reaches the daemon, whose refusal is what
  // the page gets.
  auto renaming = call("project_rename", R"({"project":7,"name":""})");
  // next() is evaluated as an argument, so the request has been received before the reply with its
  // id is built.
  reply(control::Reply::err(next().first, "the name is empty", control::ErrorCode::invalid));
  EXPECT_EQ(renaming.get(), app::Answer(std::unexpected(json::Value{{"code", "invalid"}, {"reason", "the name is empty"}})));
  auto selecting = call("project_select", R"({"project":8})");
  reply(control::Reply::err(next().first, "no such project", control::ErrorCode::not_found));
  // The enumerator not_found reaches the page as the text "not-found", with a hyphen.
  EXPECT_EQ(selecting.get(), app::Answer(std::unexpected(json::Value{{"code", "not-found"}, {"reason", "no such project"}})));

  // Without a link nothing is asked.
  Pool pool("work-unlinked");
  // A second router is needed because the fixture's one is bound to a live link. Its holder points
  // to an empty optional, which is how the commands see that there is no connection.
  Router unlinked(pool, commands::table());
  FakeShell shell;
  actions::add_action_commands(unlinked, shell, std::make_shared<std::optional<Link>>(),
                               std::make_shared<actions::HeldPath>(), std::make_shared<actions::IdeaParent>(),
                               std::make_shared<kept::Kept>(std::make_shared<std::optional<Link>>()));
  std::promise<app::Answer> got;
  unlinked.invoke(Invocation{"main", "brief_get", json::Value{{"project", 7}}}, [&](app::Answer a) { got.set_value(std::move(a)); });
  // The get() blocks until the callback has run, so capturing the local promise by reference is
  // sound here. The missing link is reported in the same code and reason shape as a daemon
  // failure.
  EXPECT_EQ(got.get_future().get(),
            app::Answer(std::unexpected(json::Value{{"code", "error"}, {"reason", std::string(kNoConnection)}})));
  EXPECT_EQ(sent_count(), seen_);
}

// A daemon that does not answer ends a project ask after its 5 seconds, in the project shape.
TEST_F(WorkCommandsTest, ASilentDaemonEndsAProjectAskWithTheLinksText) {
  auto silent = call("project_touch", R"({"project":7})");
  // The request is taken but deliberately left without a reply.
  EXPECT_EQ(next().second, R"({"req":"project.touch","project":7})");
  // The limit is well above the 5 seconds, leaving room for a slow machine. ASSERT ends the test
  // if it passes, where the get() below would block without limit.
  ASSERT_EQ(silent.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(silent.get(), app::Answer(std::unexpected(json::Value{{"code", "error"}, {"reason", std::string(kNoAnswer)}})));
}

TEST_F(WorkCommandsTest, TheWorktreeParentComesFromTheSettingAndNeverFromThePage) {
  const std::string preview = R"({"project":7})";
  // The whole error object as dumped text, because the failures in this test are compared as
  // strings, key order included.
  const std::string refused = R"({"code":"error","reason":"the web view sends no parent folder for a worktree project"})";
  struct Case {
    std::string command;
    std::optional<std::string> setting;
    std::optional<std::string> home;
    std::string args;
    std::string sent;   // empty: nothing is sent
    std::string error;  // the failure when nothing is sent
  };
  // The setting "~/wt" with HOME as "/home/u/" gives "/home/u/wt", so a trailing slash on HOME
  // does not double. In the last row both failures apply, a parent from the page and an unknown
  // home, and the page's parent is the one reported.
  const std::vector<Case> cases = {
      // Unset: no parent, whether HOME is known or not.
      {"project_worktree_start", std::nullopt, std::nullopt, preview, R"({"req":"project.worktree-start","project":7})", ""},
      {"project_worktree_preview", std::nullopt, kHome, preview, R"({"req":"project.worktree-preview","project":7})", ""},
      // Set: the setting, "~" read as the home folder.
      {"project_worktree_start", "/srv/wt", kHome, preview,
       R"({"req":"project.worktree-start","project":7,"parent":"/srv/wt"})", ""},
      {"project_worktree_preview", "~/wt", kHome + "/", R"({"project":7,"branch":"b"})",
       R"({"req":"project.worktree-preview","project":7,"branch":"b","parent":"/home/u/wt"})", ""},
      // Set without HOME.
      {"project_worktree_start", "/srv/wt", std::nullopt, preview, "",
       R"({"code":"error","reason":"the home folder is not known"})"},
      {"project_worktree_preview", "/srv/wt", std::nullopt, preview, "",
       R"({"code":"error","reason":"the home folder is not known"})"},
      // A parent from the page, whatever its value and the setting.
      {"project_worktree_start", std::nullopt, kHome, R"({"project":7,"parent":"/tmp"})", "", refused},
      {"project_worktree_preview", "/srv/wt", kHome, R"({"project":7,"parent":{}})", "", refused},
      {"project_worktree_preview", "/srv/wt", std::nullopt, R"({"project":7,"parent":false})", "", refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args + " " + c.setting.value_or("unset"));
    // Both the setting and HOME are in place before the command is called. The Home object belongs
    // to one turn of the loop, so HOME is put back before the next case, also when the turn ends
    // with continue.
    set_session_parent(c.setting);
    Home home(c.home);
    auto answer = call(c.command, c.args);
    if (c.sent.empty()) {
      // Waiting for the answer first means that the command has finished when the requests are
      // counted.
      auto got = answer.get();
      ASSERT_FALSE(got);
      EXPECT_EQ(json::dump(got.error()), c.error);
      EXPECT_EQ(sent_count(), seen_) << "nothing is sent";
      continue;
    }
    auto [id, sent] = next();
    EXPECT_EQ(sent, c.sent);
    reply(control::Reply::ok(id, json::Value{{"branch", "b"}, {"directory", "/srv/wt/x"}}));
    // Only success matters here; the parent was already checked in the request.
    EXPECT_TRUE(answer.get());
  }
}

TEST_F(WorkCommandsTest, SeenAndClearAnswerNullAndFailWithAPlainText) {
  for (const std::string command : {"terminal_seen", "terminal_clear"}) {
    SCOPED_TRACE(command);
    const std::string name = command == "terminal_seen" ? "terminal.seen" : "terminal.clear";
    auto done = call(command, R"({"terminal":")" + kTerm.text() + R"("})");
    auto [id, sent] = next();
    EXPECT_EQ(sent, R"({"req":")" + name + R"(","terminal":")" + kTerm.text() + R"("})");
    // The body is filled on purpose, to show that none of it reaches the page.
    reply(control::Reply::ok(id, json::Value{{"ignored", true}}));
    EXPECT_EQ(done.get(), app::Answer(nullptr));
    auto refused = call(command, R"({"terminal":")" + kTerm.text() + R"("})");
    reply(control::Reply::err(next().first, "the daemon has no terminal", control::ErrorCode::not_found));
    // The error is a bare string, so the daemon's not_found code is lost, unlike in the project
    // commands, where it is kept beside the reason.
    EXPECT_EQ(refused.get(), app::Answer(std::unexpected(json::Value("the daemon has no terminal"))));
  }
  // No answer within 5 seconds: the link's text, not an object.
  auto silent = call("terminal_seen", R"({"terminal":")" + kTerm.text() + R"("})");
  // The result is not needed, but taking the request shows that it was sent and keeps seen_ in
  // step.
  next();
  ASSERT_EQ(silent.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(silent.get(), app::Answer(std::unexpected(json::Value(std::string(kNoAnswer)))));
}

TEST_F(WorkCommandsTest, ViewedListAndWatchSendTheirRequestsAndWatchAnswersNull) {
  auto listing = call("viewed_list", R"({"project":7,"folder":")" + kFolder + R"("})");
  auto [id, sent] = next();
  EXPECT_EQ(sent, R"({"req":"viewed.list","project":7,"folder":")" + kFolder + R"("})");
  reply(control::Reply::ok(id, json::Value{{"paths", {"a.c"}}}));
  EXPECT_EQ(listing.get(), app::Answer(json::Value{{"paths", {"a.c"}}}));
  auto refused = call("viewed_list", R"({"project":7,"folder":")" + kFolder + R"("})");
  reply(control::Reply::err(next().first, "no folder", control::ErrorCode::locked));
  // The locked code arrives as the general "error", while busy further down keeps its own name, so
  // not every daemon code is passed on as it is.
  EXPECT_EQ(refused.get(), app::Answer(std::unexpected(json::Value{{"code", "error"}, {"reason", "no folder"}})));

  struct Case {
    std::string args;
    std::string sent;
  };
  // A watch without a project sends an explicit null instead of leaving the key out.
  for (const auto& c : {Case{R"({"project":7})", R"({"req":"git.watch","project":7})"},
                        Case{R"({})", R"({"req":"git.watch","project":null})"}}) {
    SCOPED_TRACE(c.args);
    auto watching = call("git_watch", c.args);
    auto [wid, wsent] = next();
    EXPECT_EQ(wsent, c.sent);
    reply(control::Reply::ok(wid, json::Value{{"watching", true}}));
    EXPECT_EQ(watching.get(), app::Answer(nullptr)) << "the reply is dropped";
  }
  auto failing = call("git_watch", R"({"project":7})");
  reply(control::Reply::err(next().first, "busy", control::ErrorCode::busy));
  EXPECT_EQ(failing.get(), app::Answer(std::unexpected(json::Value{{"code", "busy"}, {"reason", "busy"}})));
}

TEST_F(WorkCommandsTest, CopyTextPutsTheTextOnTheClipboardWithoutTheDaemon) {
  Pool pool("copy-unlinked");
  Router unlinked(pool, commands::table());
  // The unlinked router shares the fixture's shell_, so its clipboard calls can be read from
  // there.
  actions::add_action_commands(unlinked, shell_, std::make_shared<std::optional<Link>>(),
                               std::make_shared<actions::HeldPath>(), std::make_shared<actions::IdeaParent>());
  // Empty text is a valid copy and must reach the clipboard as well.
  for (const std::string text : {"a line\nand more", ""}) {
    std::promise<app::Answer> got;
    unlinked.invoke(Invocation{"main", "copy_text", json::Value{{"text", text}}}, [&](app::Answer a) { got.set_value(std::move(a)); });
    EXPECT_EQ(got.get_future().get(), app::Answer(nullptr));
  }
  // A bad argument reaches no clipboard.
  std::promise<app::Answer> bad;
  unlinked.invoke(Invocation{"main", "copy_text", json::Value{{"text", 3}}}, [&](app::Answer a) { bad.set_value(std::move(a)); });
  // The refusal of a number as text is a plain string, not an object with a code.
  EXPECT_TRUE(bad.get_future().get().error().is_string());
  shell_.settle();
  std::vector<std::string> clipboard;
  for (const auto& c : shell_.calls()) {
    if (c.starts_with("clipboard")) clipboard.push_back(c);
  }
  // The comparison covers order and count: two good copies give two entries, the second being only
  // the prefix and its space for the empty text, and the refused call adds none.
  EXPECT_EQ(clipboard, (std::vector<std::string>{"clipboard a line\nand more", "clipboard "}));
  EXPECT_EQ(sent_count(), seen_);
}

// The file commands' optional keys may be null, as the router lets them be: each is sent as
// though absent.
TEST_F(WorkCommandsTest, OptionalFileArgumentsMayBeNull) {
  // A fragment without braces, spliced into both the arguments and the expected request so that
  // the two cannot drift apart.
  const std::string at = R"("project":7,"folder":")" + kFolder + R"(")";
  struct Case {
    std::string command;
    std::string args;
    std::string sent;
  };
  // Two rows treat a null "stamp" differently: file_write sends it on as null, while viewed_set
  // leaves it out. The pairs in "check" change form on the way, so ["<folder>","a.c"] becomes an
  // object with "folder" and "path". The request names do not simply follow the command names:
  // file_write sends files.write and viewed_set sends file.viewed.
  const std::vector<Case> cases = {
      {"files_search", R"({"project":7,"query":"q","check":null})", R"({"req":"files.search","project":7,"query":"q"})"},
      {"files_search", R"({"project":7,"query":"q","check":[[")" + kFolder + R"(","a.c"]]})",
       R"({"req":"files.search","project":7,"query":"q","check":[{"folder":")" + kFolder + R"(","path":"a.c"}]})"},
      {"git_diff", "{" + at + R"(,"path":"a.c","old":null,"against":null})", "{\"req\":\"git.diff\"," + at + R"(,"path":"a.c"})"},
      {"git_diff", "{" + at + R"(,"path":"a.c","against":"staged"})",
       "{\"req\":\"git.diff\"," + at + R"(,"path":"a.c","against":"staged"})"},
      {"files_list", "{" + at + R"(,"path":"","after":null})", "{\"req\":\"files.list\"," + at + R"(,"path":""})"},
      {"file_write", "{" + at + R"(,"path":"a.c","text":"t","stamp":null})",
       "{\"req\":\"files.write\"," + at + R"(,"path":"a.c","text":"t","stamp":null})"},
      {"viewed_set", "{" + at + R"(,"path":"a.c","viewed":true,"stamp":null})",
       "{\"req\":\"file.viewed\"," + at + R"(,"path":"a.c","viewed":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    auto answer = call(c.command, c.args);
    auto [id, sent] = next();
    EXPECT_EQ(sent, c.sent);
    reply(control::Reply::ok(id, json::Value::object()));
    auto got = answer.get();
    // The streamed text is evaluated only when the check fails, so error() is never read from an
    // answer that holds a value.
    EXPECT_TRUE(got) << json::dump(got.error());
  }
}

// The landed terminal commands as the page sees them: a new shell answers null once the daemon
// started it, and a terminal's folder that is no folder id is refused before anything is sent.
TEST_F(WorkCommandsTest, ANewShellAnswersNullAndAFolderThatIsNoIdIsRefused) {
  Home home(kHome);
  auto starting = call("terminal_new_shell", R"({"terminal":")" + kTerm.text() + R"("})");
  auto [id, sent] = next();
  EXPECT_EQ(sent, R"({"req":"terminal.new-shell","terminal":")" + kTerm.text() + R"("})");
  // The daemon's reply names the opened terminal, but the page's answer is still null.
  reply(control::Reply::ok_record(id, control::OpenedTerminal{kTerm}));
  EXPECT_EQ(starting.get(), app::Answer(nullptr));

  struct Case {
    std::string folder;
    std::string reason;
  };
  // The cases cover a short text that is not hexadecimal, an empty one, and 33 characters that are
  // all hexadecimal, so both the length and the empty value are checked.
  for (const auto& c : {Case{"shop", R"(the folder id "shop" is not 32 hexadecimal characters)"},
                        Case{"", R"(the folder id "" is not 32 hexadecimal characters)"},
                        Case{kFolder + "0", R"(the folder id ")" + kFolder + R"(0" is not 32 hexadecimal characters)"}}) {
    SCOPED_TRACE(c.folder);
    auto opening = call("terminal_open", R"({"project":"7","folder":")" + c.folder + R"("})");
    // This failure has a third key, "path", which is empty here, so the terminal_open shape
    // differs from that of the project commands.
    EXPECT_EQ(opening.get(), app::Answer(std::unexpected(json::Value{{"code", "error"}, {"path", ""}, {"reason", c.reason}})));
  }
  // The only request since connecting is the new shell's, so none of the refused folders reached
  // the daemon.
  EXPECT_EQ(sent_count(), seen_);
}

}  // namespace
}  // namespace brelk::app::link
