// The terminal commands through the real window under Xvfb, driven through its control socket:
// against a scripted ui.sock (fixtures/fake-ui.py) each command's request byte for byte, its
// refusals with nothing sent, the input frames, the menu gate and the stream's messages as the
// page receives them; and against the real daemon a terminal opened, typed into, read on the
// page's channel and closed.
#include <signal.h>

#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/link/helpers.hpp"
#include "app/tests/support.hpp"
#include "protocol/control_all.hpp"
#include "protocol/control_events.hpp"
#include "protocol/control_layout.hpp"
#include "protocol/control_terminal.hpp"
#include "protocol/frame.hpp"
#include "protocol/hello.hpp"
#include "protocol/record_impl.hpp"
#include "protocol/text.hpp"

namespace brelk::app::testing {
namespace {

// Checks the terminal commands from both sides. In the Terminals suite one window talks to a
// script at ui.sock: the test sends a command with invoke, reads from the script's log what the
// window wrote (frames, requests) and answers as the daemon with send, reply and event; asked does
// one such round. The tests share the window, the log and the mirror, so they call connected first
// and compare with counts taken beforehand, and the menu test must run before any connection.
// GuiTerminalsReal starts its own window beside a real daemon and follows the output by its
// offsets.
const fs::path kFakeUi = BRELK_SOURCE_DIR "/app/tests/fixtures/fake-ui.py";
// Both ids are 32 lower-case hexadecimal characters, the form in which requests carry them, so
// they can be put into the expected texts as they are.
const std::string kTerm = "0123456789abcdef0123456789abcdef";
const std::string kFolder = "00112233445566778899aabbccddeeff";

json::Value ok(json::Value v) { return json::Value{{"ok", std::move(v)}}; }
json::Value err(json::Value v) { return json::Value{{"err", std::move(v)}}; }
// The shape in which terminal_open and terminals_search refuse a value. A wrong or missing
// argument gives a plain text under "err" instead, as the input test shows.
json::Value action_err(const std::string& reason) {
  return err(json::Value{{"code", "error"}, {"path", ""}, {"reason", reason}});
}

std::string hex(std::string_view bytes) {
  std::string out;
  // Taken as unsigned, so that the byte 0xff is written as "ff" and not handled as a negative
  // number.
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}
// Highest byte first, as the stream messages carry their offsets: 7 becomes seven zero bytes and
// then 07.
std::string u64_be(std::uint64_t v) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  return out;
}

// A request the window wrote, read with the daemon's own reader.
struct Sent {
  // A reply must carry this id. The expected texts are built with it as well, because the app
  // sends requests of its own and the number cannot be known in advance.
  std::uint64_t id = 0;
  std::string name;
  // The body as it came, not parsed and written again, so the comparisons also see the order of
  // the keys and a key that should have been left out.
  std::string text;
};

// The window against the scripted ui.sock; the test plays the daemon.
struct Terminals : ::testing::Test {
  static inline TempDir* dir = nullptr;
  static inline Install* install = nullptr;
  static inline Program* fake = nullptr;
  static inline Program* app = nullptr;
  // Filled by plug_all in SetUpTestSuite; requests() needs it to read a request body, so it has to
  // be ready before the first look at the log.
  static inline control::Table* table = nullptr;
  // Set by connected() and not reset; the menu test relies on it being false when it starts.
  static inline bool welcomed = false;

  // Functions and not constants, since dir exists only once SetUpTestSuite has run.
  static fs::path home() { return dir->path / "h"; }
  static fs::path mirror() { return dir->path / "mirror"; }
  static fs::path log() { return dir->path / "ui-log"; }

  static void SetUpTestSuite() {
    dir = new TempDir();
    install = new Install("gui_terminals_fake", false);
    table = new control::Table();
    control::plug_all(*table);
    // The script must listen in the data directory that belongs to the window's HOME, since that
    // is where the window looks for its daemon.
    const fs::path run = data_of(home()) / "run";
    fs::create_directories(run);
    fake = new Program("/usr/bin/python3",
                       {kFakeUi.string(), (run / "ui.sock").string(), (dir->path / "ui-control").string(), log().string()},
                       {}, dir->path / "fake");
    // The window is started after this wait, so that it finds the script's socket in place.
    wait_until([&] { return fs::exists(run / "ui.sock"); }, 10s);
    // The one alert of these tests, the close of a terminal that runs a command: confirmed.
    std::ofstream(dir->path / "answers") << "{\"alert\":true}\n";
    app = new Program(install->app, {},
                      {{"HOME", home().string()},
                       {"BRELK_TEST_MIRROR", mirror().string()},
                       {"BRELK_TEST_CONTROL", (dir->path / "control").string()},
                       {"BRELK_TEST_ANSWERS", (dir->path / "answers").string()}},
                      dir->path / "app");
  }
  static void TearDownTestSuite() {
    // Both processes are killed before the directory that holds their sockets, log and mirror is
    // deleted.
    app->signal(SIGKILL);
    app->wait(10s);
    fake->signal(SIGKILL);
    delete app;
    delete fake;
    delete table;
    delete install;
    delete dir;
  }

  // ---- the scripted daemon ----
  static std::optional<LineClient>& ui() {
    // Made on first use and kept; when the connect fails, the empty value is returned and the next
    // call tries again.
    static std::optional<LineClient> client;
    if (!client) client = LineClient::connect(dir->path / "ui-control", 10s);
    return client;
  }
  // Hands one frame to the script and waits for its "ok", so frames are passed on in the order of
  // the calls. The body goes as base64 because an output frame holds bytes that JSON text cannot
  // carry. A failed ASSERT leaves only this function: the caller goes on.
  static void send(const brelk::Frame& frame) {
    ASSERT_TRUE(ui());
    ASSERT_TRUE(ui()->send({{"frame", {{"kind", static_cast<int>(frame.kind)}, {"body", text::base64(frame.body)}}}}));
    auto answer = ui()->read(10s);
    ASSERT_TRUE(answer && answer->contains("ok")) << (answer ? json::dump(*answer) : "no answer");
  }
  static void reply(const control::Reply& r) { send(brelk::Frame{r.to_text(), Kind::Control}); }
  static void event(const control::Event& e) { send(brelk::Frame{e.to_text(), Kind::Control}); }
  // Reads the log anew and from its start on each call, so the result holds the frames of earlier
  // tests too. Callers note the size first and look only at what lies beyond it.
  static std::vector<brelk::Frame> frames(Kind kind) {
    std::vector<brelk::Frame> out;
    for (auto& line : json_lines(log())) {
      if (!line.contains("kind") || line["kind"].get<int>() != static_cast<int>(kind)) continue;
      out.push_back(brelk::Frame{*text::from_base64(line["body"].get<std::string>()), kind});
    }
    return out;
  }
  static std::vector<Sent> requests(const std::string& name = "") {
    std::vector<Sent> out;
    for (auto& f : frames(Kind::Control)) {
      auto r = control::Request::from_body(f.body, *table);
      // A body the daemon's reader refuses fails the test, but the loop goes on and the other
      // requests are still returned.
      EXPECT_TRUE(r) << f.body;
      if (!r) continue;
      const std::string req = json::parse(f.body)->value("req", "");
      if (name.empty() || req == name) out.push_back(Sent{r->id, req, f.body});
    }
    return out;
  }
  // The n-th request of this name (from 1), once it came.
  static std::optional<Sent> request(const std::string& name, std::size_t n) {
    std::optional<Sent> found;
    wait_until([&] {
      auto all = requests(name);
      // n counts over the whole log, earlier tests included, which is why callers pass the count
      // taken before their command plus one.
      if (all.size() >= n) found = all[n - 1];
      return found.has_value();
    }, 10s);
    return found;
  }

  // The daemon's hello and its answers to the window's first requests: a layout with panes,
  // and an empty project list.
  static void connected() {
    // One handshake serves the whole suite, so each test can call this first, whichever test ran
    // before it.
    if (welcomed) return;
    welcomed = true;
    // The window speaks first: the test waits for its hello and only then sends the daemon's,
    // after which the layout and project requests are answered in turn.
    ASSERT_TRUE(wait_until([] { return !frames(Kind::Hello).empty(); }, 30s)) << app->err();
    send(Hello::current().to_frame());
    auto layout = request("layout.get", 1);
    ASSERT_TRUE(layout);
    control::LayoutBodies bodies;
    // One pane is enough, but it has to be there: the menu test needs a layout that held panes for
    // the flag to rise.
    bodies.panes = std::map<std::string, std::string>{{"1", "{}"}};
    reply(control::Reply::ok_record(layout->id, bodies));
    auto projects = request("project.list", 1);
    ASSERT_TRUE(projects);
    reply(control::Reply::ok_record(projects->id, ProjectList{}));
    ASSERT_TRUE(mirror_shows_connection(mirror(), "connected", 30s)) << app->err();
  }

  // ---- the window ----
  static json::Value invoke(const std::string& name, json::Value args) {
    // Blocks until the app answers, at most 30 s after the connect. A command that waits for the
    // daemon would therefore hang here when called from the test's own thread, since that thread
    // also has to give the daemon's reply.
    static std::optional<LineClient> client;
    if (!client) client = LineClient::connect(dir->path / "control", 30s);
    if (!client) return "no control socket";
    if (!client->send({{"invoke", name}, {"args", std::move(args)}, {"window", "main"}})) return "not sent";
    auto answer = client->read(30s);
    return answer ? *answer : json::Value("no answer");
  }
  // An invoke that asks the daemon: its request of this name, answered with `answer`.
  static std::pair<json::Value, std::optional<Sent>> asked(const std::string& command, json::Value args,
                                                           const std::string& req, json::Value answer) {
    // Taken before the command starts; otherwise its request might already be counted and the wait
    // would be for one more that never comes.
    const std::size_t before = requests(req).size();
    // Runs the command on a second thread while this one plays the daemon. The lambda holds
    // references to the parameters, which is sound because done.get() waits for it before they go.
    // If no request comes, nothing is replied and the command's own answer, or its time limit,
    // ends the wait.
    auto done = std::async(std::launch::async, [&] { return invoke(command, args); });
    auto sent = request(req, before + 1);
    if (sent) reply(control::Reply::ok(sent->id, std::move(answer)));
    return {done.get(), sent};
  }
  // The last line for the item wins, since later changes are appended. Without any line the result
  // is empty, so the tests write EXPECT_NE(..., true) where off and never switched are equally
  // right.
  static std::optional<bool> menu(const std::string& id) {
    std::optional<bool> last;
    for (auto& line : json_lines(mirror())) {
      if (line.value("menu", "") == id && line.contains("enabled")) last = line["enabled"].get<bool>();
    }
    return last;
  }
  // The stream messages the page reported, as hexadecimal, in order.
  static std::vector<json::Value> streamed() {
    std::vector<json::Value> out;
    for (auto& line : json_lines(mirror())) {
      // The value is a text for a message and null for the end of the channel, so the end takes a
      // place in the list as well.
      if (line.contains("report") && line["report"].value("what", "") == "stream") out.push_back(line["report"]["hex"]);
    }
    return out;
  }
};

// The first test: the page asks for the terminal items before the window has a connection.
TEST_F(Terminals, TheMenuItemsStayOffUntilTheConnectionAndItsPanesFlag) {
  // Once another test has called connected(), the window can no longer be seen without a
  // connection.
  ASSERT_FALSE(welcomed) << "runs before the connection";
  ASSERT_TRUE(mirror_shows_page_start(mirror(), 30s)) << app->err();
  EXPECT_EQ(invoke("terminal_menu", {{"newTerminal", true}, {"closeTerminal", true}}), ok(nullptr));
  // Something that must not happen cannot be waited for, so a wrong switch gets 300 ms to show
  // itself before the items are read.
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(menu("new-terminal"), true);
  EXPECT_NE(menu("close-terminal"), true);
  connected();
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(menu("new-terminal"), true) << "connected, but no terminal list yet: no panes flag";
  // The first list on a connection whose layout held panes raises the flag.
  auto [listed, sent] = asked("terminal_list", json::Value::object(), "terminal.list", json::Value::array());
  EXPECT_EQ(listed, ok(json::Value::array()));
  ASSERT_TRUE(sent);
  // In these patterns {{ and }} stand for single braces, so with the id 5 the wanted text is
  // {"id":5,"req":"terminal.list"}.
  EXPECT_EQ(sent->text, fmt::format(R"({{"id":{},"req":"terminal.list"}})", sent->id));
  EXPECT_TRUE(wait_until([] { return menu("new-terminal") == true && menu("close-terminal") == true; }, 10s));
  // The flag stays up and only the page's wish changes: an item is on when both hold, so one goes
  // off and the other stays on.
  EXPECT_EQ(invoke("terminal_menu", {{"newTerminal", false}, {"closeTerminal", true}}), ok(nullptr));
  EXPECT_TRUE(wait_until([] { return menu("new-terminal") == false; }, 10s));
  EXPECT_EQ(menu("close-terminal"), true);
}

TEST_F(Terminals, OpenWithAndWithoutItsStartFolderAndItsRefusals) {
  connected();
  const json::Value opened{{"id", kTerm}};
  // The page gives the project id as a text, and the request carries it as a number: "12" becomes
  // 12.
  auto [with, sent] = asked("terminal_open", {{"project", "12"}, {"folder", kFolder}, {"at", "src/app"}},
                            "terminal.open", opened);
  EXPECT_EQ(with, ok(opened));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->text, fmt::format(R"({{"id":{},"req":"terminal.open","project":12,"folder":"{}","at":"src/app"}})",
                                    sent->id, kFolder));
  // Upper-case hexadecimal is a folder id too; it goes in lower case. No "at" at all without one.
  std::string upper = kFolder;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A null "at" counts as none, and the key is missing from the request; an empty text is a
  // different case and is refused below.
  auto [without, bare] = asked("terminal_open", {{"project", "12"}, {"folder", upper}, {"at", nullptr}}, "terminal.open",
                               opened);
  EXPECT_EQ(without, ok(opened));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->text, fmt::format(R"({{"id":{},"req":"terminal.open","project":12,"folder":"{}"}})", bare->id, kFolder));

  // Only requests these calls could send count: the app asks the daemon things of its own meanwhile.
  const std::size_t before = requests("terminal.open").size();
  // The reason is compared as a beginning only, so for "/etc" and "" the words after "is refused:
  // " are left open.
  struct Refused {
    json::Value args;
    std::string reason;
  };
  // The edges of each check: a leading zero, a letter, 2^63, which is one more than a signed
  // 64-bit number holds, a folder id of 8 characters instead of 32, and start folders that climb
  // with "..", begin at the root or are empty.
  const std::vector<Refused> refused{
      {{{"project", "012"}, {"folder", kFolder}}, R"(the project id "012" is not a number)"},
      {{{"project", "x"}, {"folder", kFolder}}, R"(the project id "x" is not a number)"},
      {{{"project", "9223372036854775808"}, {"folder", kFolder}}, R"(the project id "9223372036854775808" is not a number)"},
      {{{"project", "12"}, {"folder", "00112233"}}, R"(the folder id "00112233" is not 32 hexadecimal characters)"},
      {{{"project", "12"}, {"folder", kFolder}, {"at", "src/../.."}},
       R"(the start folder "src/../.." is refused: the path holds an empty component, . or ..)"},
      {{{"project", "12"}, {"folder", kFolder}, {"at", "/etc"}}, R"(the start folder "/etc" is refused: )"},
      {{{"project", "12"}, {"folder", kFolder}, {"at", ""}}, R"(the start folder "" is refused: )"},
  };
  for (const auto& r : refused) {
    const json::Value got = invoke("terminal_open", r.args);
    ASSERT_TRUE(got.contains("err")) << got;
    EXPECT_EQ(got["err"]["code"], "error") << got;
    EXPECT_EQ(got["err"]["path"], "") << got;
    EXPECT_TRUE(got["err"]["reason"].get<std::string>().starts_with(r.reason)) << got << " for " << r.args;
  }
  // Gives a request sent by mistake time to reach the log; the count must then be the one taken
  // before the loop.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(requests("terminal.open").size(), before) << "nothing sent for a refusal";
}

// A terminal that runs a command: the daemon asks, the user confirms, and the second request
// closes it.
TEST_F(Terminals, CloseAskedAndConfirmed) {
  connected();
  const std::size_t before = requests("terminal.close").size();
  // One command sends two requests here and waits for a reply to each, so it runs on its own
  // thread while the test answers.
  auto done = std::async(std::launch::async, [] { return invoke("terminal_close", {{"terminal", kTerm}}); });
  auto first = request("terminal.close", before + 1);
  ASSERT_TRUE(first);
  // The first request must say "confirm":false, so that the daemon can ask before anything is
  // closed; only the one after the alert says true.
  EXPECT_EQ(first->text, fmt::format(R"({{"id":{},"req":"terminal.close","terminal":"{}","confirm":false}})", first->id, kTerm));
  control::Asks asks;
  // A direction mark would show the command's end before its start ("rm -rf ~ exe.txt"), a
  // second line would be cut off by the title: the alert shows neither.
  asks.asks.push_back(
      control::Asked{*TerminalId::from_str(kTerm), Private{std::string("rm -rf ~ \u202Etxt.exe\nsecond line")}});
  // This reply lists the running command instead of closing, which makes the window show its
  // alert; the suite's only alert answer then confirms it.
  reply(control::Reply::ok_record(first->id, asks));
  auto second = request("terminal.close", before + 2);
  ASSERT_TRUE(second) << app->err();
  EXPECT_EQ(second->text, fmt::format(R"({{"id":{},"req":"terminal.close","terminal":"{}","confirm":true}})", second->id, kTerm));
  reply(control::Reply::ok(second->id));
  EXPECT_EQ(done.get(), ok("closed"));
  // The alert named the visible first line of the command only.
  std::vector<std::string> titles;
  for (auto& line : json_lines(mirror())) {
    if (line.contains("alert")) titles.push_back(line["alert"]["title"].get<std::string>());
  }
  // Exactly one alert in the whole mirror. The mark U+202E is gone and so is all from the line
  // break on, which leaves "rm -rf ~ txt.exe" in the order it was typed.
  EXPECT_EQ(titles, std::vector<std::string>{"Close the terminal that runs rm -rf ~ txt.exe?"});
}

TEST_F(Terminals, NewShellResizeAndTheStreamCommandsByteForByte) {
  connected();
  auto [shell, fresh] = asked("terminal_new_shell", {{"terminal", kTerm}}, "terminal.new-shell", json::Value{{"id", kTerm}});
  EXPECT_EQ(shell, ok(nullptr)) << "the new terminal comes as its record";
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->text, fmt::format(R"({{"id":{},"req":"terminal.new-shell","terminal":"{}"}})", fresh->id, kTerm));
  // Clear and seen: null, or the daemon's reason as a text.
  for (const auto& [command, req] : {std::pair{"terminal_clear", "terminal.clear"}, std::pair{"terminal_seen", "terminal.seen"}}) {
    auto [done, sent] = asked(command, {{"terminal", kTerm}}, req, nullptr);
    EXPECT_EQ(done, ok(nullptr)) << command;
    ASSERT_TRUE(sent) << command;
    EXPECT_EQ(sent->text, fmt::format(R"({{"id":{},"req":"{}","terminal":"{}"}})", sent->id, req, kTerm));
    // The good round above has already put one such request into the log, so the failing one is
    // found by counting on from there.
    const std::size_t before = requests(req).size();
    // The name is copied into the lambda by "command = command", as a structured binding could not
    // be captured by its name alone before C++20.
    auto failing = std::async(std::launch::async, [&, command = command] { return invoke(command, {{"terminal", kTerm}}); });
    auto again = request(req, before + 1);
    ASSERT_TRUE(again) << command;
    // The page gets only the reason, as a plain text; the not_found code does not appear in the
    // command's answer.
    reply(control::Reply::err(again->id, "no such terminal", control::ErrorCode::not_found));
    EXPECT_EQ(failing.get(), err("no such terminal")) << command;
  }
  // The two ends of a 16-bit number: both 65535 and 0 go to the daemon unchanged, without being
  // clamped or refused.
  auto [resized, size] = asked("terminal_resize", {{"terminal", kTerm}, {"cols", 65535}, {"rows", 0}}, "terminal.resize",
                               nullptr);
  EXPECT_EQ(resized, ok(nullptr));
  ASSERT_TRUE(size);
  EXPECT_EQ(size->text,
            fmt::format(R"({{"id":{},"req":"terminal.resize","terminal":"{}","cols":65535,"rows":0}})", size->id, kTerm));
  // Attached with an offset on a channel the page does not read, then again without one on the
  // page's channel 9: the newer attach replaces the older.
  auto [first, from] = asked("terminal_attach", {{"terminal", kTerm}, {"offset", 4096}, {"channel", 10}},
                             "terminal.attach", nullptr);
  EXPECT_EQ(first, ok(nullptr));
  ASSERT_TRUE(from);
  // The channel number is not part of the request; it stays on the window's side, where it later
  // serves as the token of the detach.
  EXPECT_EQ(from->text, fmt::format(R"({{"id":{},"req":"terminal.attach","terminal":"{}","offset":4096}})", from->id, kTerm));
  auto [second, chosen] = asked("terminal_attach", {{"terminal", kTerm}, {"channel", 9}}, "terminal.attach", nullptr);
  EXPECT_EQ(second, ok(nullptr));
  ASSERT_TRUE(chosen);
  // A missing offset is sent as null, unlike the "at" of terminal.open, whose key is left out.
  EXPECT_EQ(chosen->text, fmt::format(R"({{"id":{},"req":"terminal.attach","terminal":"{}","offset":null}})", chosen->id, kTerm));

  // The stream as the page receives it.
  const TerminalId term = *TerminalId::from_str(kTerm);
  // All eight bytes differ, so a wrong byte order or a lost byte shows in the message.
  const std::uint64_t at = 0x0102030405060708u;
  event(control::Event{control::ev::StreamStart{term, at, true, at + 5}});
  // The length is given because the bytes begin with a zero, at which a plain literal would end.
  // The 0xff is no valid UTF-8, so a detour through text would change it.
  const std::string raw("\x00\xff\x1b[0m", 6);
  send(brelk::Frame{*term::output_body(term, at, raw), Kind::Output});
  event(control::Event{control::ev::StreamStart{term, 7, false, std::nullopt}});
  event(control::Event{control::ev::TerminalEnded{term, control::EndCause::shell_could_not_start,
                                                  control::StartFailure::not_found, "/bin/nosh"}});
  ASSERT_TRUE(wait_until([] { return streamed().size() >= 4; }, 10s)) << app->err();
  // The first byte tells the kind: 1 a start, 0 output, 2 the end. A start is the offset, a flag
  // byte and, if there is one, a second offset: 1+8+1+8 = 18 bytes for the first, 1+8+1 = 10 for
  // the one without. Output is the offset and the raw bytes, 1+8+6 = 15. The end carries its cause
  // as JSON. std::string(1, '\0') is needed since "\0" as a literal would make an empty text.
  const std::vector<json::Value> want{
      hex("\x01" + u64_be(at) + std::string(1, '\x01') + u64_be(at + 5)),
      hex(std::string(1, '\0') + u64_be(at) + raw),
      hex("\x01" + u64_be(7) + std::string(1, '\0')),
      hex("\x02" + std::string(R"({"cause":"shell-could-not-start","reason":"not-found","path":"/bin/nosh"})")),
  };
  EXPECT_EQ(streamed(), want);

  // An acknowledgement sends nothing; a detach with another token neither; its own ends the
  // stream and the page's channel.
  auto stream_requests = [] { return requests("terminal.ack").size() + requests("terminal.detach").size(); };
  const std::size_t before = stream_requests();
  EXPECT_EQ(invoke("terminal_ack", {{"terminal", kTerm}, {"offset", 9}}), ok(nullptr));
  // The token is the channel of the attach it belongs to. 10 was replaced by 9, so a late detach
  // for 10 must not end the newer stream.
  EXPECT_EQ(invoke("terminal_detach", {{"terminal", kTerm}, {"token", 10}}), ok(nullptr));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(stream_requests(), before) << "no request for an acknowledgement or a stale token";
  auto [detached, detach] = asked("terminal_detach", {{"terminal", kTerm}, {"token", 9}}, "terminal.detach", nullptr);
  EXPECT_EQ(detached, ok(nullptr));
  ASSERT_TRUE(detach);
  EXPECT_EQ(detach->text, fmt::format(R"({{"id":{},"req":"terminal.detach","terminal":"{}"}})", detach->id, kTerm));
  // Four messages from before and then the null that marks the end, which must come last.
  EXPECT_TRUE(wait_until([] { return streamed().size() == 5 && streamed().back().is_null(); }, 10s))
      << "the channel's end after its messages";
}

TEST_F(Terminals, SearchWithAndWithoutItsOptionsAndItsLimits) {
  connected();
  const json::Value answer{{"terminals", json::Value::array()}, {"more", false}, {"stopped", false},
                           {"cancelled", false}, {"invalid", nullptr}};
  // False flags and empty lists are left out.
  auto [plain, bare] = asked("terminals_search",
                             {{"search", {{"query", "make"}, {"regex", false}, {"projects", json::Value::array()}}}},
                             "terminals.search", answer);
  EXPECT_EQ(plain, ok(answer));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->text, fmt::format(R"({{"id":{},"req":"terminals.search","query":"make"}})", bare->id));
  // With all options set, the keys must stand in exactly this order, with the projects as numbers
  // and the terminals as texts.
  auto [full, all] = asked("terminals_search",
                           {{"search", {{"query", "a.b"}, {"case_sensitive", true}, {"whole_word", true}, {"regex", true},
                                        {"projects", json::Value::array({3, 4})}, {"terminals", json::Value::array({kTerm})}}}},
                           "terminals.search", answer);
  EXPECT_EQ(full, ok(answer));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->text, fmt::format(R"({{"id":{},"req":"terminals.search","query":"a.b","case_sensitive":true,)"
                                   R"("whole_word":true,"regex":true,"projects":[3,4],"terminals":["{}"]}})",
                                   all->id, kTerm));

  // Only searches count: the app asks the daemon things of its own meanwhile.
  const std::size_t before = requests("terminals.search").size();
  json::Value many = json::Value::array();
  // One more than the 64 that are allowed. It is the same id 65 times, so the limit counts entries
  // and not different terminals.
  for (int i = 0; i < 65; ++i) many.push_back(kTerm);
  json::Value projects = json::Value::array();
  for (int i = 1; i <= 65; ++i) projects.push_back(i);
  // 257 bytes, one over the limit.
  EXPECT_EQ(invoke("terminals_search", {{"search", {{"query", std::string(257, 'q')}}}}),
            action_err("the query is over 256 bytes"));
  EXPECT_EQ(invoke("terminals_search", {{"search", {{"query", "a\tb"}}}}), action_err("the query holds a control character"));
  // U+0085 is a control character too, though its UTF-8 bytes c2 85 are both above the ASCII
  // controls; a check for bytes below 0x20 would let it pass.
  EXPECT_EQ(invoke("terminals_search", {{"search", {{"query", "a\u0085b"}}}}),
            action_err("the query holds a control character"));
  EXPECT_EQ(invoke("terminals_search", {{"search", {{"query", "q"}, {"terminals", many}}}}),
            action_err("terminals holds more than 64 entries"));
  EXPECT_EQ(invoke("terminals_search", {{"search", {{"query", "q"}, {"projects", projects}}}}),
            action_err("projects holds more than 64 entries"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(requests("terminals.search").size(), before) << "nothing sent for a refusal";
}

// The bytes of every Input frame of the terminal, in order, and their sizes.
std::pair<std::string, std::vector<std::size_t>> typed(const std::vector<brelk::Frame>& frames, std::size_t from) {
  std::string bytes;
  std::vector<std::size_t> sizes;
  // "from" is the number of input frames logged before the commands under test, so what earlier
  // steps typed is skipped.
  for (std::size_t i = from; i < frames.size(); ++i) {
    auto in = term::Input::from_body(frames[i].body);
    EXPECT_TRUE(in && in->terminal.text() == kTerm);
    if (!in) continue;
    bytes += in->data;
    sizes.push_back(in->data.size());
  }
  return {bytes, sizes};
}

TEST_F(Terminals, InputAsTextOrAsRawBytesInFramesOfAtMost64KiB) {
  connected();
  std::size_t from = frames(Kind::Input).size();
  std::string big;
  // The 26 letters do not divide 65,536 evenly (16 are left over), so two frames in the wrong
  // order would give a different text.
  for (int i = 0; i < 150'000; ++i) big.push_back(static_cast<char>('a' + i % 26));
  EXPECT_EQ(invoke("terminal_input", {{"terminal", kTerm}, {"data", big}}), ok(nullptr));
  // Waits for the sum of the bytes, not for a number of frames; how they were divided is checked
  // after that.
  ASSERT_TRUE(wait_until([&] { return typed(frames(Kind::Input), from).first.size() >= big.size(); }, 10s));
  auto [bytes, sizes] = typed(frames(Kind::Input), from);
  EXPECT_EQ(bytes, big);
  // 150,000 = 65,536 + 65,536 + 18,928: each frame is filled before the next one begins, and the
  // rest makes the last.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{65'536, 65'536, 18'928}));

  // Text goes as its UTF-8 bytes; a binary text as one byte per character (an X10 mouse report
  // beyond column 95); an empty text as no frame at all.
  from = frames(Kind::Input).size();
  EXPECT_EQ(invoke("terminal_input", {{"terminal", kTerm}, {"data", ""}}), ok(nullptr));
  EXPECT_EQ(invoke("terminal_input", {{"terminal", kTerm}, {"data", "é"}}), ok(nullptr));
  // Six characters that must become six bytes, 1b 5b 4d 20 c8 ff; sent as UTF-8 the last two would
  // take four and make it eight. The null "data" counts as absent, so this is not the refused case
  // of both.
  EXPECT_EQ(invoke("terminal_input", {{"terminal", kTerm}, {"binary", "\x1b[M \u00c8\u00ff"}, {"data", nullptr}}),
            ok(nullptr));
  const std::string want = "\xc3\xa9" + std::string("\x1b[M \xc8\xff");
  ASSERT_TRUE(wait_until([&] { return typed(frames(Kind::Input), from).first.size() >= want.size(); }, 10s));
  auto [raw, raw_sizes] = typed(frames(Kind::Input), from);
  EXPECT_EQ(hex(raw), hex(want));
  // Two bytes for the "é" and six for the binary text. An empty frame for the empty text would
  // stand here as a leading 0.
  EXPECT_EQ(raw_sizes, (std::vector<std::size_t>{2, 6}));

  // Both, neither, or a character that is no byte: refused, nothing sent.
  from = frames(Kind::Input).size();
  EXPECT_EQ(invoke("terminal_input", {{"terminal", kTerm}, {"data", "a"}, {"binary", "b"}}),
            err("invalid args `binary` for command `terminal_input`: command terminal_input takes data or binary, not both"));
  EXPECT_EQ(invoke("terminal_input", {{"terminal", kTerm}}),
            err("invalid args `data` for command `terminal_input`: command terminal_input missing required key data"));
  // U+0100 is the first character above a byte. The whole text is refused, so the "ok" in front of
  // it must not be sent either.
  EXPECT_EQ(invoke("terminal_input", {{"terminal", kTerm}, {"binary", "ok\u0100"}}),
            err("invalid args `binary` for command `terminal_input`: the binary text holds U+0100, which is not one "
                "byte (U+0000 to U+00FF)"));
  EXPECT_EQ(invoke("terminal_input", {{"terminal", kTerm}, {"binary", "\u20ac"}}),
            err("invalid args `binary` for command `terminal_input`: the binary text holds U+20AC, which is not one "
                "byte (U+0000 to U+00FF)"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(frames(Kind::Input).size(), from);
}

// Turns the page's hexadecimal back into bytes, two digits at a time: "1b5b" gives 1b 5b. A single
// digit left at the end is ignored.
std::string unhex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// The real daemon in a fresh HOME: a terminal opened in a project's folder, attached on the
// page's channel, typed into, its output read as the page got it, and closed.
TEST(GuiTerminalsReal, OpenTypeReadAndClose) {
  Install install("gui_terminals_real", true);
  TempDir dir;
  const fs::path home = dir.path / "h";
  const fs::path work = home / "shop";
  const fs::path mirror = dir.path / "mirror";
  fs::create_directories(work);
  // The pick answers open_folder with the project's directory; the alert is there in case the
  // daemon asks before it closes the terminal.
  std::ofstream(dir.path / "answers") << json::dump(json::Value{{"pick", work.string()}}) << "\n{\"alert\":true}\n";
  Program app(install.app, {},
              {{"HOME", home.string()},
               {"BRELK_TEST_MIRROR", mirror.string()},
               {"BRELK_TEST_CONTROL", (dir.path / "control").string()},
               {"BRELK_TEST_ANSWERS", (dir.path / "answers").string()}},
              dir.path / "app");
  // Runs on an early ASSERT too. It is declared after app and so destroyed before it, and ends the
  // window first. The daemon is a process of its own that outlives the window, so it is found
  // through its lock file and ended separately.
  struct Stop {
    Program& app;
    fs::path home;
    ~Stop() {
      app.signal(SIGTERM);
      app.wait(30s);
      if (auto pid = read_lock_pid(data_of(home))) ::kill(static_cast<pid_t>(*pid), SIGTERM);
    }
  } stop{app, home};
  std::optional<LineClient> client;
  auto invoke = [&](const std::string& name, json::Value args) -> json::Value {
    if (!client) client = LineClient::connect(dir.path / "control", 30s);
    if (!client) return "no control socket";
    if (!client->send({{"invoke", name}, {"args", std::move(args)}, {"window", "main"}})) return "not sent";
    auto answer = client->read(60s);
    return answer ? *answer : json::Value("no answer");
  };
  // The page's stream messages so far, as bytes.
  auto streamed = [&] {
    std::vector<std::string> out;
    for (auto& line : json_lines(mirror)) {
      // The channel's end is reported with null instead of a text and is skipped, so every entry
      // here is a message.
      if (line.contains("report") && line["report"].value("what", "") == "stream" && line["report"]["hex"].is_string()) {
        out.push_back(unhex(line["report"]["hex"].get<std::string>()));
      }
    }
    return out;
  };
  ASSERT_TRUE(mirror_shows_connection(mirror, "connected", 60s)) << app.err();
  ASSERT_TRUE(mirror_shows_page_start(mirror, 30s)) << app.err();

  auto opened = invoke("open_folder", json::Value::object());
  ASSERT_TRUE(opened.contains("ok")) << json::dump(opened) << app.err();
  // An answer with "held" has opened no project yet; open_folder_new goes on from there, and the
  // test continues only with an answer that holds "opened".
  if (opened["ok"].contains("held")) opened = invoke("open_folder_new", json::Value::object());
  ASSERT_TRUE(opened.contains("ok") && opened["ok"].contains("opened")) << json::dump(opened);
  // The id comes as a number, but terminal_open takes it as a text.
  const std::string project = std::to_string(opened["ok"]["opened"]["id"].get<std::int64_t>());
  const std::string folder = opened["ok"]["opened"]["folders"][0]["id"].get<std::string>();
  auto terminal = invoke("terminal_open", {{"project", project}, {"folder", folder}});
  ASSERT_TRUE(terminal.contains("ok")) << json::dump(terminal) << app.err();
  const std::string id = terminal["ok"]["id"].get<std::string>();

  // Channel 9 is the one whose messages the page reports; output on another would not show in the
  // mirror.
  ASSERT_EQ(invoke("terminal_attach", {{"terminal", id}, {"channel", 9}}), ok(nullptr)) << app.err();
  ASSERT_TRUE(wait_until([&] {
    auto got = streamed();
    // A start has at least ten bytes: its kind, eight of offset and the flag. Typing begins only
    // after it, so the output that follows has a known place to start.
    return !got.empty() && got[0].size() >= 10 && got[0][0] == '\x01';
  }, 20s)) << "a stream start first";
  // The shell has to work out 6*7. The terminal's echo of the typed line shows "brelk-$((6*7))",
  // so "brelk-42" can come only from the command having run. The "\r" is what the Enter key sends.
  EXPECT_EQ(invoke("terminal_input", {{"terminal", id}, {"data", "echo brelk-$((6*7))\r"}}), ok(nullptr));
  // The output, read from the page's messages; each run starts where the one before ended.
  std::string output;
  std::uint64_t next = 0;
  const bool echoed = wait_until([&] {
    // Each try puts the output together again from the first message, so what the last try
    // collected has to go.
    output.clear();
    auto got = streamed();
    for (std::size_t i = 0; i < got.size(); ++i) {
      const std::string& m = got[i];
      std::uint64_t offset = 0;
      // Builds the offset from bytes 1 to 8, highest first, the reverse of u64_be; the second
      // bound keeps a short message from being read past its end.
      for (int k = 1; k <= 8 && k < static_cast<int>(m.size()); ++k) offset = offset << 8 | static_cast<unsigned char>(m[k]);
      // A start sets the place where the next output must begin, so a stream need not begin at 0.
      if (m[0] == '\x01') next = offset;
      if (m[0] != '\0') continue;
      EXPECT_EQ(offset, next) << "message " << i;
      output += m.substr(9);
      // Nine bytes come before the data, the kind and the offset. A message of 15 bytes at offset
      // 100 holds 6, so the next must begin at 106; a gap or a repeat fails the check above.
      next = offset + (m.size() - 9);
    }
    return output.find("brelk-42") != std::string::npos;
  }, 30s);
  EXPECT_TRUE(echoed) << output;
  // Acknowledges up to the end of all the output read, the offset where the next message would
  // begin.
  EXPECT_EQ(invoke("terminal_ack", {{"terminal", id}, {"offset", next}}), ok(nullptr));
  EXPECT_EQ(invoke("terminal_close", {{"terminal", id}}), ok("closed")) << app.err();
  // The closed terminal must be gone from the daemon's list, not only from the page.
  EXPECT_EQ(invoke("terminal_list", json::Value::object()), ok(json::Value::array()));
}

}  // namespace
}  // namespace brelk::app::testing
