// The window-state commands through the router, over a real link to the scripted ui.sock and
// the fake shell: what each sends to the daemon (read with the daemon's request reader), what it
// answers the page, and what the windows receive.
#include "app/commands/window_state.hpp"

#include <future>

#include "app/bridge/bridge.hpp"
#include "app/commands/table.hpp"
#include "app/link/confirm.hpp"
#include "app/keymaps/record.hpp"
#include "app/shell/fake_shell.hpp"
#include "app/shell/pool.hpp"
#include "app/tests/link_fixture.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::link {
namespace {

// A terminal id as the page sends it: 32 hexadecimal digits.
const std::string kTerm32 = "0123456789abcdef0123456789abcdef";
using Answer = app::Answer;
using LinkHolder = kept::LinkHolder;

// Puts the window-state commands behind a router over the test's link, with a fake shell in place
// of the windows. Members are built in the order they are declared, and router and app are made
// from the ones above them, so the order must stay.
struct Commands {
  FakeShell shell;
  Pool pool{"window-state-test"};
  Router router{pool, commands::table()};
  LinkHolder holder = std::make_shared<std::optional<Link>>();
  std::shared_ptr<kept::Kept> kept = std::make_shared<kept::Kept>(holder);
  std::shared_ptr<bridge::EditorState> editor = std::make_shared<bridge::EditorState>();
  std::shared_ptr<commands::SettingsWindow> section = std::make_shared<commands::SettingsWindow>();
  std::shared_ptr<relays::App> app =
      std::make_shared<relays::App>(relays::App{shell, holder, editor, kept, [] {}, {}, {}, {}, false, {}, {}, {}, {}, {}});

  explicit Commands(const Link& link) {
    *holder = link;
    // Both windows exist from the start, since the keymaps events are expected in each of them.
    shell.add_window("main");
    shell.add_window("settings");
    commands::add_window_state_commands(router, app, section);
  }

  // Starts a command and returns at once, so the test can read the request it sends and script the
  // daemon's reply before taking the answer.
  std::future<Answer> invoke(std::string command, json::Value args = json::Value::object()) {
    // The promise is shared with the callback, because the answer can come after this function has
    // returned.
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    // Braced values are evaluated from left to right, so the caller is looked up before the
    // command is moved away.
    router.invoke(Invocation{std::string(commands::caller_of(command)), std::move(command), std::move(args)},
                  [answer](Answer a) { answer->set_value(std::move(a)); });
    return future;
  }
  // Waits for the answer on the test's own thread. It fits only commands that end without a
  // scripted reply; with others the test would wait here and never get to reply.
  Answer call(std::string command, json::Value args = json::Value::object()) {
    return invoke(std::move(command), std::move(args)).get();
  }
  // The keymaps events the windows got, as "label payload".
  std::vector<std::string> keymaps_events() {
    shell.settle();
    std::vector<std::string> out;
    for (const auto& d : shell.delivered()) {
      const auto at = d.find(" event brelk:keymaps ");
      // The text searched for is 21 characters long. "main event brelk:keymaps {}" is cut at 4 and
      // goes on at 25, which gives "main {}".
      if (at != std::string::npos) out.push_back(d.substr(0, at) + " " + d.substr(at + 21));
    }
    return out;
  }
};

// Answers as text, so that a failing comparison shows them.
std::string said(const Answer& a) { return a ? "ok " + json::dump(*a) : "err " + json::dump(a.error()); }
// These two build the expected text in the form of said(), so a success and a failure with the
// same value stay different.
std::string ok(const json::Value& v) { return "ok " + json::dump(v); }
std::string err(const json::Value& v) { return "err " + json::dump(v); }

TEST_F(LinkTest, RecordWritesGoOnlyUnderTheNamesAndDropsThePageMayUse) {
  connected();
  Commands c(*link_);
  struct Case {
    std::string command;
    json::Value args;
    std::optional<std::string> refused;  // none: written and answered
  };
  const json::Value body{{"a", 1}};
  // The refusals cover records the page may not write, numbers with a leading zero, a drop whose
  // number is not that of the stage (7 against 8) and a drop beside a record that takes none. A
  // drop of null counts as no drop.
  const std::vector<Case> cases{
      {"record_write", {{"name", "view"}, {"body", body}}, std::nullopt},
      {"record_write", {{"name", "walkthrough"}, {"body", body}, {"drop", nullptr}}, std::nullopt},
      {"record_write", {{"name", "recent-items:7"}, {"body", body}}, std::nullopt},
      {"write_layout", {{"body", body}}, std::nullopt},
      {"write_open_items", {{"body", body}}, std::nullopt},
      {"record_write", {{"name", "keymaps"}, {"body", body}}, R"(the UI writes no record "keymaps")"},
      {"record_write", {{"name", "settings"}, {"body", body}}, R"(the UI writes no record "settings")"},
      {"record_write", {{"name", "panes:07:1"}, {"body", body}}, R"(the UI writes no record "panes:07:1")"},
      {"record_write", {{"name", "stage:7:01"}, {"body", body}}, R"(the UI writes no record "stage:7:01")"},
      {"record_write", {{"name", "stage:7"}, {"body", body}, {"drop", "stack:8"}},
       R"(the UI cannot drop Some("stack:8") with the record "stage:7")"},
      {"record_write", {{"name", "view"}, {"body", body}, {"drop", "stack:7"}},
       R"(the UI cannot drop Some("stack:7") with the record "view")"},
  };
  // The connection has sent two requests of its own, so the first write is the third.
  std::size_t sent = 2;
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.command + " " + json::dump(k.args));
    // An accepted write stays open until the daemon replies, so the command is started without
    // waiting.
    auto answer = c.invoke(k.command, k.args);
    if (k.refused) {
      // The refusal arrives with no reply scripted, and sent does not grow. A request sent all the
      // same would break the exact count of the next accepted case or the one at the end.
      EXPECT_EQ(said(answer.get()), err(*k.refused));
      continue;
    }
    auto requests_now = requests(1, ++sent);
    ASSERT_EQ(requests_now.size(), sent);
    const auto* write = requests_now.back().request.req.get<control::req::RecordWrite>();
    ASSERT_NE(write, nullptr);
    // The two older forms of the command carry no name; each stands for one fixed record.
    const std::string name = k.command == "write_layout"       ? "layout"
                             : k.command == "write_open_items" ? "open_items"
                                                               : k.args["name"].get<std::string>();
    EXPECT_EQ(write->name, name);
    // The body goes out as compact JSON text inside the request, not as a nested object.
    EXPECT_EQ(write->body, R"({"a":1})");
    EXPECT_FALSE(write->drop);
    // The daemon's two answers, in turn.
    const std::string word = n++ % 2 ? "waiting" : "saved";
    reply(control::Reply::ok(requests_now.back().id, word));
    EXPECT_EQ(said(answer.get()), ok(word));
  }
  EXPECT_EQ(requests(1).size(), sent) << "a refused name sends nothing";
}

TEST_F(LinkTest, ABodyOverTheLimitIsRefusedInBothFormsAndTheDaemonsRefusalsKeepTheirCode) {
  connected();
  Commands c(*link_);
  // {"s":"..."} of exactly 65,536 bytes passes; one byte more is refused before anything goes out.
  const std::string fits(65'536 - 8, 'x');
  const json::Value over{{"s", fits + "x"}};
  const std::string text = "the body is 65537 bytes, over the limit of 65536 bytes";
  // record_write answers with an object that has a code, while the two older commands answer the
  // same refusal as plain text.
  EXPECT_EQ(said(c.call("record_write", {{"name", "view"}, {"body", over}})),
            err(json::Value{{"code", "too-large"}, {"message", text}}));
  EXPECT_EQ(said(c.call("write_layout", {{"body", over}})), err(text));
  EXPECT_EQ(said(c.call("write_open_items", {{"body", over}})), err(text));
  // Just the connection's own two requests are there: none of the three bodies left the app.
  EXPECT_EQ(requests(1).size(), 2u);

  auto fitting = c.invoke("record_write", {{"name", "view"}, {"body", {{"s", fits}}}});
  auto sent = requests(1, 3);
  ASSERT_EQ(sent.size(), 3u);
  // The daemon's own size refusal keeps the code; any other refusal is the text alone.
  reply(control::Reply::err(sent.back().id, "too-large: the store keeps at most 65536 bytes"));
  // The code comes from the "too-large:" at the start of the daemon's text, and the message keeps
  // that text whole behind the name of the record.
  EXPECT_EQ(said(fitting.get()), err(json::Value{{"code", "too-large"},
                                           {"message", "cannot write the record view: too-large: the store keeps at most 65536 bytes"}}));
  auto layout = c.invoke("write_layout", {{"body", {{"s", fits}}}});
  sent = requests(1, 4);
  reply(control::Reply::err(sent.back().id, "too-large: no room"));
  // The same kind of refusal through write_layout stays plain text, even with the prefix in it.
  EXPECT_EQ(said(layout.get()), err("cannot write the record layout: too-large: no room"));
  // A bare number is a valid body as well, so it goes out and the failure is the daemon's.
  auto other = c.invoke("record_write", {{"name", "view"}, {"body", 1}});
  sent = requests(1, 5);
  reply(control::Reply::err(sent.back().id, "the disk is full", control::ErrorCode::disk_full));
  EXPECT_EQ(said(other.get()), err("cannot write the record view: the disk is full"));
}

TEST_F(LinkTest, KeymapsWritesCheckInOrderAnnounceBeforeTheWriteAndComeBackWhenTheWriteFails) {
  connected();
  Commands c(*link_);
  (void)c.kept->take_keymaps(std::nullopt);  // the default keymaps, as a layout without them gives
  const json::Value former = keymaps::default_body();
  // The answer comes from what is kept in the app; no reply is scripted for it.
  EXPECT_EQ(said(c.call("keymaps_read")), ok(former));

  json::Value mine = former;
  mine["active"] = "vscode";
  // The checks, each before anything is kept or sent.
  json::Value huge = mine;
  // The padding alone is over the limit. The exact size depends on the rest of the body, so the
  // expected text is worked out from the dump.
  huge["pad"] = std::string(70'000, 'x');
  const std::string size_text =
      fmt::format("the body is {} bytes, over the limit of 65536 bytes", json::dump(huge).size());
  json::Value newer_version = mine;
  newer_version["v"] = 2;
  json::Value bad = mine;
  // The copies have to be a list, so a text there is refused by the check of the body itself.
  bad["copies"] = "none";
  EXPECT_EQ(said(c.call("keymaps_write", {{"body", huge}})), err(size_text));
  EXPECT_EQ(said(c.call("keymaps_write", {{"body", newer_version}})), err("the body is of a newer version"));
  auto refused = c.call("keymaps_write", {{"body", bad}});
  ASSERT_FALSE(refused);
  // Only the start is compared, as the rest is the checker's own wording.
  EXPECT_TRUE(refused.error().get<std::string>().starts_with("the keymaps body is refused: ")) << refused.error();
  // A refused body must leave no trace: no event in a window and, on the next line, no request to
  // the daemon.
  EXPECT_TRUE(c.keymaps_events().empty());
  EXPECT_EQ(requests(1).size(), 2u);

  // Saved: both windows hear the body before the daemon answers.
  auto saved = c.invoke("keymaps_write", {{"body", mine}});
  auto sent = requests(1, 3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent.back().request.req.get<control::req::RecordWrite>()->name, "keymaps");
  const std::string shown = json::dump(mine);
  // The reply has not been sent at this point, so events found here prove that the announcing does
  // not wait for the daemon.
  EXPECT_EQ(c.keymaps_events(), (std::vector<std::string>{"main " + shown, "settings " + shown}));
  reply(control::Reply::ok(sent.back().id, "saved"));
  // The daemon's "saved" becomes "ok" for the page, while "waiting" below is passed on as it is.
  EXPECT_EQ(said(saved.get()), ok("ok"));

  // Waiting: the daemon holds the new body, and so does the window.
  json::Value next = former;
  auto waiting = c.invoke("keymaps_write", {{"body", next}});
  sent = requests(1, 4);
  reply(control::Reply::ok(sent.back().id, "waiting"));
  EXPECT_EQ(said(waiting.get()), ok("waiting"));
  // Reading back shows that a waiting write is kept and not rolled back.
  EXPECT_EQ(said(c.call("keymaps_read")), ok(next));

  // Refused by the daemon: the former body comes back in both windows, so nothing changed.
  // The main thread is busy all along (as a loaded machine may keep it), so both announces
  // wait in the windows' queues together.
  std::promise<void> release;
  // A shared future can be copied into the posted task, and the task holds the main thread until
  // release is set.
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(c.shell.post_main([released] { released.wait(); }));
  const json::Value third = mine;
  auto failed = c.invoke("keymaps_write", {{"body", third}});
  // The request reaches the daemon although the main thread is held, so the write does not depend
  // on the windows having heard of it.
  sent = requests(1, 5);
  reply(control::Reply::err(sent.back().id, "the disk is full", control::ErrorCode::disk_full));
  EXPECT_EQ(said(failed.get()), err("cannot write the record keymaps: the disk is full"));
  // The main thread has to be let go before keymaps_events, which waits for the shell to settle.
  release.set_value();
  // The kept body is again the one from before the failed write, which is the default body that
  // was left waiting.
  EXPECT_EQ(said(c.call("keymaps_read")), ok(next));
  // Each window hears its bodies in order; how the two windows' events interleave is the main
  // thread's timing.
  const auto events = c.keymaps_events();
  // Each of the two windows gets four bodies: the saved one, the waiting one, the failed one and
  // the one that is put back.
  ASSERT_EQ(events.size(), 8u);
  for (const std::string label : {"main", "settings"}) {
    std::vector<std::string> heard;
    for (const auto& e : events) {
      // The label and the space after it are cut off, so for "main {}" the text from position 5 on
      // is kept.
      if (e.starts_with(label + " ")) heard.push_back(e.substr(label.size() + 1));
    }
    EXPECT_EQ(heard, (std::vector<std::string>{shown, json::dump(next), json::dump(third), json::dump(next)})) << label;
  }

  // Keymaps of a newer build are never written, whatever the body.
  Commands fresh(*link_);
  (void)fresh.kept->take_keymaps(R"({"v":3,"active":"brelk","copies":[]})");
  // The body is also too large, yet the answer names the newer build, so this check has to come
  // before the one of the size.
  EXPECT_EQ(said(fresh.call("keymaps_write", {{"body", huge}})), err("the keymaps are of a newer build, so this build writes none"));
  // Still the two requests of the connection and the three writes made through the first set of
  // commands.
  EXPECT_EQ(requests(1).size(), 5u);
}

TEST_F(LinkTest, TheProjectListIsOlderOnlyOnTheExactUnknownRequestReason) {
  connected();
  Commands c(*link_);
  // The connection's own list first.
  reply(control::Reply::ok_record(requests(1, 2)[1].id, ProjectList{}));
  // The reply is built by a function, because it must carry the id of a request that is not known
  // until the command has sent it.
  struct Case {
    std::function<control::Reply(std::uint64_t)> answer;
    bool fails = false;
    std::string text;  // the answer, or the start of the failure's text
  };
  const std::string unknown(control::kUnknownRequest);
  // The exact text counts as an older daemon with or without an error code. One more full stop or
  // a capital first letter makes it an ordinary failure, and so does a successful reply that holds
  // 7 instead of a list.
  const std::vector<Case> cases{
      {[](std::uint64_t id) { return control::Reply::ok_record(id, ProjectList{}); }, false, "ok"},
      {[&](std::uint64_t id) { return control::Reply::err(id, unknown); }, false, "older"},
      {[&](std::uint64_t id) { return control::Reply::err(id, unknown, control::ErrorCode::not_found); }, false, "older"},
      {[&](std::uint64_t id) { return control::Reply::err(id, unknown + "."); }, true, unknown + "."},
      {[&](std::uint64_t id) { return control::Reply::err(id, "T" + unknown.substr(1)); }, true, "T" + unknown.substr(1)},
      {[](std::uint64_t id) { return control::Reply::err(id, "the store is closed", control::ErrorCode::disk_full); }, true,
       "the store is closed"},
      {[](std::uint64_t id) { return control::Reply::ok(id, 7); }, true, "the list of the projects does not read: "},
  };
  // Two requests belong to the connection, so the cases use the third to the ninth.
  std::size_t n = 2;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    auto answer = c.invoke("project_list");
    auto sent = requests(1, ++n);
    ASSERT_EQ(sent.size(), n);
    EXPECT_TRUE(sent.back().request.req.get<control::req::ProjectList>());
    reply(k.answer(sent.back().id));
    auto got = answer.get();
    ASSERT_EQ(got.has_value(), !k.fails);
    // A success must match in full, while a failure is compared by its start, since the reader
    // adds its own details after the colon.
    if (!k.fails) EXPECT_EQ(*got, k.text);
    else EXPECT_TRUE(got.error().get<std::string>().starts_with(k.text)) << got.error();
  }
}

TEST_F(LinkTest, TerminalListAckResizeAndNoticeClose) {
  connected();
  Commands c(*link_);
  control::TerminalInfo info;
  info.id = kTerm;
  info.folder = "/w";
  info.running = true;
  auto listed = c.invoke("terminal_list");
  auto sent = requests(1, 3);
  reply(control::Reply::ok_record(sent.back().id, std::vector<control::TerminalInfo>{info}));
  // The page must see a terminal here in the same form as the bridge's own payload gives it.
  EXPECT_EQ(said(listed.get()), ok(json::Value::array({*json::parse(bridge::payload::terminal(info))})));

  // The acknowledgement gets its null without a reply from the daemon. It adds no request either:
  // the resize after it is the fourth.
  EXPECT_EQ(said(c.call("terminal_ack", {{"terminal", kTerm32}, {"offset", 9}})), ok(nullptr));
  // Resize and notice close drop whatever value the daemon gives back; its refusal is the text.
  auto resized = c.invoke("terminal_resize", {{"terminal", kTerm32}, {"cols", 120}, {"rows", 40}});
  sent = requests(1, 4);
  // The whole line is compared, so the names and the order of the fields on the wire are fixed
  // here as well.
  EXPECT_EQ(sent.back().text, fmt::format(R"({{"id":{},"req":"terminal.resize","terminal":"{}","cols":120,"rows":40}})",
                                          sent.back().id, kTerm32));
  reply(control::Reply::ok(sent.back().id, json::Value{{"cols", 120}}));
  EXPECT_EQ(said(resized.get()), ok(nullptr));
  auto closed = c.invoke("notice_close", {{"notice", "diskFull"}});
  sent = requests(1, 5);
  EXPECT_EQ(sent.back().request.req.get<control::req::NoticeClose>()->notice, "diskFull");
  reply(control::Reply::ok(sent.back().id, "closed"));
  EXPECT_EQ(said(closed.get()), ok(nullptr));
  // A width of 0 is not caught in the app; it goes out, and the daemon's refusal comes back as
  // plain text.
  auto refused = c.invoke("terminal_resize", {{"terminal", kTerm32}, {"cols", 0}, {"rows", 40}});
  sent = requests(1, 6);
  reply(control::Reply::err(sent.back().id, "the size is refused", control::ErrorCode::not_allowed));
  EXPECT_EQ(said(refused.get()), err("the size is refused"));
}

TEST_F(LinkTest, OnlyTheCurrentStreamsTokenDetaches) {
  connected();
  Commands c(*link_);
  auto sink = std::make_shared<Messages>();
  // attach waits for the daemon's reply, which this thread has to give, so it runs on another one.
  // The 5 is the token of the stream.
  auto attached = std::async(std::launch::async, [&] { return link_->attach(kTerm, 0, 5, sink); });
  auto sent = requests(1, 3);
  reply(control::Reply::ok(sent.back().id));
  ASSERT_TRUE(attached.get());
  event(control::Event{control::ev::StreamStart{kTerm, 0, false, std::nullopt}});
  // Waits until the start of the stream has reached the sink, so that the detach below meets a
  // running stream.
  sink->got(1);
  // Another view's token: nothing goes out and the stream runs on.
  EXPECT_EQ(said(c.call("terminal_detach", {{"terminal", kTerm32}, {"token", 4}})), ok(nullptr));
  // Output that still arrives after the wrong token proves that the stream was not cut, which the
  // null answer alone would not show.
  output(0, "still");
  EXPECT_EQ(sink->got(2).size(), 2u);
  EXPECT_EQ(requests(1).size(), 3u);
  // The same command with the stream's own token goes out and waits for the daemon's reply.
  auto detached = c.invoke("terminal_detach", {{"terminal", kTerm32}, {"token", 5}});
  sent = requests(1, 4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_TRUE(sent.back().request.req.get<control::req::TerminalDetach>());
  reply(control::Reply::ok(sent.back().id));
  EXPECT_EQ(said(detached.get()), ok(nullptr));
}

TEST_F(LinkTest, SettingsReadGivesTheSettingsTheSectionAndTheChoice) {
  start();
  Commands c(*link_);
  c.kept->set_choice(look::Choice::dark);
  {
    // The section is shared with the command, which reads it on another thread, so it is set under
    // its mutex.
    std::lock_guard lock(c.section->mutex);
    c.section->section = "keyboard";
  }
  auto answer = c.call("settings_read");
  ASSERT_TRUE(answer) << answer.error();
  // No settings were stored in this test, so the defaults are what the page has to get.
  EXPECT_EQ((*answer)["settings"], *json::parse(settings::payload(settings::Settings::defaults())));
  // The field is left out altogether and not given as null.
  EXPECT_FALSE(answer->contains("idea_folder_shown"));
  EXPECT_TRUE((*answer)["shells"].is_array());
  EXPECT_EQ((*answer)["section"], "keyboard");
  EXPECT_EQ((*answer)["choice"], "dark");
}

// A restart of an older daemon goes out only once the user confirms it; the command answers
// null either way.
TEST_F(LinkTest, ARestartDeclinedSendsNothingAndConfirmedStopsTheDaemon) {
  start();
  ASSERT_TRUE(opened(1));
  ASSERT_GE(wait_frames(1, 1).size(), 1u);
  send(Hello{1, BuildId::of("abc", 999), 4242}.to_frame());  // older than the app
  ASSERT_TRUE(events_->wait_for(R"(state {"state":"connected","build":"older"})"));
  FakeShell shell;
  shell.add_window("main");
  // What the command daemon_restart runs, and its answer.
  auto restart = [&] {
    auto done = confirmed(shell, *link_, Command::restart);
    // A declined question is no error: it counts as done, just like a confirmed one.
    return done ? ok(nullptr) : err(done.error().message);
  };
  auto stops = [&] {
    std::size_t n = 0;
    // The comparison adds 1 for each stop frame on the first connection and 0 for the others.
    for (const auto& f : frames(1)) n += f.kind == Kind::Stop;
    return n;
  };
  shell.set_alert_answer(false);
  EXPECT_EQ(restart(), ok(nullptr));
  // That nothing is sent can only be seen by waiting a while before counting.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(stops(), 0u);
  shell.set_alert_answer(true);
  EXPECT_EQ(restart(), ok(nullptr));
  // The stop travels over the link after the command has answered, so it is polled for.
  EXPECT_TRUE(wait_until([&] { return stops() == 1; }, 10s));
  shell.settle();
  const auto calls = shell.calls();
  // Each restart asks once, the declined one included, and the confirmed one does not ask again.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("alert "); }), 2);
}

// The user answered the quit question and the app stayed (the stop did not end it): edits
// reported after that answer are not covered by it, so the next quit is held again.
TEST(QuitAnswer, EditsReportedAfterTheAnswerHoldTheNextQuit) {
  FakeShell shell;
  shell.add_window("main");
  Pool pool{"quit-answer-test"};
  Router router{pool, commands::table()};
  // The holder stays empty, as the gate works on the reported edits without a daemon.
  LinkHolder holder = std::make_shared<std::optional<Link>>();
  auto editor = std::make_shared<bridge::EditorState>();
  auto kept = std::make_shared<kept::Kept>(holder);
  auto app = std::make_shared<relays::App>(
      relays::App{shell, holder, editor, kept, [] {}, {}, {}, {}, false, {}, {}, {}, {}, {}});
  bridge::add_bridge_commands(router, shell, holder, std::make_shared<bridge::TerminalGate>(), editor);
  // Reports a number of unsaved edits as the main window's page would and returns the answer as
  // text.
  auto state = [&](int dirty) {
    // The promise can live on the stack here, since the wait at the end keeps this function from
    // returning before the answer is set.
    std::promise<Answer> answer;
    router.invoke(Invocation{"main", "editor_state", {{"canSave", true}, {"dirty", dirty}}},
                  [&](Answer a) { answer.set_value(std::move(a)); });
    return said(answer.get_future().get());
  };
  ASSERT_EQ(state(2), ok(nullptr));
  ASSERT_TRUE(relays::quit_gate(app, true));  // held: asked
  editor->quit_confirmed = true;              // what quit_confirmed with stop true sets
  // The same call that was held above passes now; the confirmed answer is the only thing that
  // changed.
  EXPECT_FALSE(relays::quit_gate(app, true)) << "the confirmed quit-and-stop passes";
  ASSERT_EQ(state(0), ok(nullptr));
  EXPECT_TRUE(editor->quit_confirmed) << "no edits: the answer stands";
  ASSERT_EQ(state(3), ok(nullptr));
  // The report of three edits itself takes the answer back, before a quit is tried.
  EXPECT_FALSE(editor->quit_confirmed);
  EXPECT_TRUE(relays::quit_gate(app, false)) << "new edits: the quit asks again";
  // A stop that timed out leaves the window: the answer is gone as well.
  editor->quit_confirmed = true;
  relays::stop_stayed(app);
  EXPECT_FALSE(editor->quit_confirmed);
  shell.settle();
  std::size_t asked = 0;
  for (const auto& d : shell.delivered()) asked += d.starts_with("main event brelk:quit-asked ");
  // The two held quits asked the page, the first with 2 edits and the later one with 3. The one
  // that passed in between sent no question.
  EXPECT_EQ(asked, 2u);
}

}  // namespace
}  // namespace brelk::app::link
