// The UI state and record commands of the real window under Xvfb, driven through its control
// socket, against a scripted ui.sock (fake-ui.py) that the test plays the daemon on: what each
// command asks of the daemon (read back with the protocol's reader) and what it answers.
#include <signal.h>

#include <future>

#include "app/tests/link_fixture.hpp"

namespace brelk::app::link {
namespace {

struct Window {
  TempDir dir;
  fs::path home = dir.path / "h";
  fs::path mirror = dir.path / "mirror";
  fs::path log = dir.path / "log";
  control::Table table;
  std::unique_ptr<Program> fake;
  std::unique_ptr<Program> app;
  std::optional<LineClient> daemon;
  std::optional<LineClient> client;

  explicit Window(const Install& install) {
    control::plug_all(table);
    const fs::path run = data_of(home) / "run";
    fs::create_directories(run);
    fake = std::make_unique<Program>("/usr/bin/python3",
                                     std::vector<std::string>{kFakeUi.string(), (run / "ui.sock").string(),
                                                              (dir.path / "fake-control").string(), log.string()},
                                     std::map<std::string, std::string>{}, dir.path / "fake");
    daemon = LineClient::connect(dir.path / "fake-control", 10s);
    wait_until([&] { return fs::exists(run / "ui.sock"); }, 10s);
    std::map<std::string, std::string> extra;
    extra["HOME"] = home.string();
    extra["XDG_CONFIG_HOME"] = (dir.path / "config").string();
    extra["BRELK_TEST_MIRROR"] = mirror.string();
    extra["BRELK_TEST_CONTROL"] = (dir.path / "control").string();
    app = std::make_unique<Program>(install.app, std::vector<std::string>{}, extra, dir.path / "app");
  }
  ~Window() {
    if (app) app->signal(SIGKILL);
  }

  json::Value control(const json::Value& line) {
    if (!client) client = LineClient::connect(dir.path / "control", 30s);
    if (!client) return "no control socket";
    if (!client->send(line)) return "not sent";
    auto answer = client->read(60s);
    return answer ? *answer : json::Value("no answer");
  }
  json::Value invoke(const std::string& name, json::Value args = json::Value::object(),
                     const std::string& from = "main") {
    return control({{"invoke", name}, {"window", from}, {"args", std::move(args)}});
  }
  // An invoke whose answer waits for the daemon's reply, which the test gives meanwhile.
  std::future<json::Value> later(const std::string& name, json::Value args, const std::string& from = "main") {
    return std::async(std::launch::async, [this, name, args, from] { return invoke(name, args, from); });
  }

  void send(const brelk::Frame& frame) {
    ASSERT_TRUE(daemon->send({{"frame", {{"kind", static_cast<int>(frame.kind)}, {"body", text::base64(frame.body)}}}}));
    auto answer = daemon->read(10s);
    ASSERT_TRUE(answer && answer->contains("ok")) << (answer ? json::dump(*answer) : "no answer");
  }
  void reply(control::Reply r) { send(brelk::Frame{r.to_text(), Kind::Control}); }

  std::vector<Sent> requests(std::size_t at_least) {
    std::vector<Sent> out;
    wait_until([&] {
      out.clear();
      for (auto& line : json_lines(log)) {
        if (line.value("conn", 0) != 1 || !line.contains("kind")) continue;
        if (line["kind"].get<std::uint8_t>() != static_cast<std::uint8_t>(Kind::Control)) continue;
        auto body = *text::from_base64(line["body"].get<std::string>());
        auto r = control::Request::from_body(body, table);
        if (r) out.push_back(Sent{r->id, std::move(*r), body});
      }
      return out.size() >= at_least;
    }, 20s);
    return out;
  }
  // The first request of this name (for record.write: of this record) not taken yet.
  std::optional<Sent> request(control::Name name, std::string_view record = "") {
    std::optional<Sent> found;
    wait_until([&] {
      for (auto& s : requests(0)) {
        if (s.request.req.name != name || s.id <= taken) continue;
        if (const auto* write = s.request.req.get<control::req::RecordWrite>(); write && write->name != record) continue;
        found = s;
        return true;
      }
      return false;
    }, 20s);
    if (found) taken = found->id;
    return found;
  }
  std::uint64_t taken = 0;
  std::vector<json::Value> emitted(const std::string& name, const std::string& to) const {
    std::vector<json::Value> out;
    for (auto& line : json_lines(mirror)) {
      if (line.value("emit", "") == name && line.value("to", "") == to) out.push_back(line);
    }
    return out;
  }
};

json::Value ok(json::Value v) { return json::Value{{"ok", std::move(v)}}; }
json::Value err(json::Value v) { return json::Value{{"err", std::move(v)}}; }

TEST(GuiUiState, EachCommandAsksTheDaemonAsItShouldAndAnswersThePage) {
  Install install("gui_ui_state", false);
  Window w(install);
  ASSERT_TRUE(w.daemon) << read_file(w.dir.path / "fake.err");
  // The window's hello, then the daemon's.
  ASSERT_TRUE(wait_until([&] { return !json_lines(w.log).empty(); }, 30s)) << w.app->err();
  ASSERT_TRUE(wait_until([&] {
    for (auto& line : json_lines(w.log)) {
      if (line.contains("kind")) return true;
    }
    return false;
  }, 30s)) << w.app->err();
  w.send(Hello{kProtocolVersion, BuildId::current(), 4242}.to_frame());
  ASSERT_TRUE(mirror_shows_connection(w.mirror, "connected", 30s)) << w.app->err();

  // The bodies of an older daemon: no pane layouts, stages, stacks nor view.
  control::LayoutBodies bodies;
  bodies.layout = R"({"split":0.5})";
  bodies.open_items = "{not json";
  bodies.appearance = R"({"choice":"dark"})";
  auto layout = w.request(control::Name::LayoutGet);
  ASSERT_TRUE(layout) << w.app->err();
  w.reply(control::Reply::ok_record(layout->id, bodies));

  const json::Value state = w.invoke("read_state");
  ASSERT_TRUE(state.contains("ok")) << state;
  EXPECT_EQ(state["ok"]["layout"], (json::Value{{"split", 0.5}}));
  EXPECT_TRUE(state["ok"]["openItems"].is_null());
  EXPECT_EQ(state["ok"]["unreadable"], json::Value::array({"openItems"}));
  EXPECT_EQ(state["ok"]["choice"], "dark");

  const json::Value got = w.invoke("layout_get");
  ASSERT_TRUE(got.contains("ok")) << got;
  EXPECT_EQ(got["ok"], (json::Value{{"layout", {{"split", 0.5}}},
                                    {"openItems", nullptr},
                                    {"unreadable", {"openItems"}},
                                    {"choice", "dark"},
                                    {"panes", nullptr}}));

  // write_layout: record.write "layout" with the compact sorted body and no drop.
  auto written = w.later("write_layout", {{"body", {{"b", 1}, {"a", {{"d", 2}, {"c", 3}}}}}});
  auto write = w.request(control::Name::RecordWrite, "layout");
  ASSERT_TRUE(write);
  const auto* layout_write = write->request.req.get<control::req::RecordWrite>();
  ASSERT_TRUE(layout_write);
  EXPECT_EQ(layout_write->name, "layout");
  EXPECT_EQ(layout_write->body, R"({"a":{"c":3,"d":2},"b":1})");
  EXPECT_FALSE(layout_write->drop);
  w.reply(control::Reply::ok(write->id, "waiting"));
  EXPECT_EQ(written.get(), ok("waiting"));

  // A refusal of the daemon: write_open_items gives the text, record_write the text too.
  written = w.later("write_open_items", {{"body", json::Value::array()}});
  write = w.request(control::Name::RecordWrite, "open_items");
  ASSERT_TRUE(write);
  EXPECT_EQ(write->request.req.get<control::req::RecordWrite>()->name, "open_items");
  w.reply(control::Reply::err(write->id, "the store is read-only"));
  EXPECT_EQ(written.get(), err("cannot write the record open_items: the store is read-only"));

  // record_write with a null drop is a write without one; a stage drops its stack.
  written = w.later("record_write", {{"name", "view"}, {"body", {{"wrap", true}}}, {"drop", nullptr}});
  write = w.request(control::Name::RecordWrite, "view");
  ASSERT_TRUE(write);
  EXPECT_EQ(write->request.req.get<control::req::RecordWrite>()->name, "view");
  EXPECT_FALSE(write->request.req.get<control::req::RecordWrite>()->drop);
  w.reply(control::Reply::ok(write->id, "saved"));
  EXPECT_EQ(written.get(), ok("saved"));
  // A stage with its stack dropped waits for a terminal list on a connection with stages.
  EXPECT_EQ(w.invoke("record_write", {{"name", "stage:7"}, {"body", json::Value::object()}, {"drop", "stack:7"}}),
            err("cannot write the record stage:7: the link writes a stage layout only after a list of the terminals "
                "on a connection whose layout held stages"));
  EXPECT_EQ(w.invoke("record_write", {{"name", "view"}, {"body", 1}, {"drop", "stack:7"}}),
            err(R"(the UI cannot drop Some("stack:7") with the record "view")"));
  // The window's own refusals, before the daemon: the size as an object for record_write.
  EXPECT_EQ(w.invoke("record_write", {{"name", "settings"}, {"body", 1}}), err(R"(the UI writes no record "settings")"));
  const json::Value over{{"s", std::string(69'992, 'x')}};
  const std::string too_large = "the body is 70000 bytes, over the limit of 65536 bytes";
  EXPECT_EQ(w.invoke("record_write", {{"name", "view"}, {"body", over}}),
            err(json::Value{{"code", "too-large"}, {"message", too_large}}));
  EXPECT_EQ(w.invoke("write_layout", {{"body", over}}), err(too_large));

  // notice_close sends the kind unchanged and answers null; the daemon's refusal is the text.
  auto closed = w.later("notice_close", {{"notice", "store-corrupt"}});
  auto close = w.request(control::Name::NoticeClose);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->request.req.get<control::req::NoticeClose>()->notice, "store-corrupt");
  w.reply(control::Reply::ok(close->id, {{"anything", 1}}));
  EXPECT_EQ(closed.get(), ok(nullptr));
  closed = w.later("notice_close", {{"notice", "disk-full"}});
  close = w.request(control::Name::NoticeClose);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->request.req.get<control::req::NoticeClose>()->notice, "disk-full");
  w.reply(control::Reply::err(close->id, "the notice \"disk-full\" has no \u2715"));
  EXPECT_EQ(closed.get(), err("the notice \"disk-full\" has no \u2715"));

  // settings_read: the kept settings, the shells, the section and the choice.
  const json::Value read = w.invoke("settings_read", json::Value::object(), "settings");
  ASSERT_TRUE(read.contains("ok")) << read;
  EXPECT_TRUE(read["ok"]["settings"].is_object());
  EXPECT_TRUE(read["ok"]["shells"].is_array());
  EXPECT_EQ(read["ok"]["section"], "general");
  EXPECT_EQ(read["ok"]["choice"], "dark");
  EXPECT_FALSE(read["ok"].contains("idea_folder_shown"));

  // settings_write with the Settings window open: a bad value is refused with nothing sent; a
  // write the daemon never answers fails after 30 s while both windows have the new settings.
  ASSERT_EQ(w.control({{"menu", "settings"}}), ok(nullptr));
  ASSERT_TRUE(wait_until([&] {
    for (auto& line : json_lines(w.mirror)) {
      if (line.value("window", "") == "settings") return true;
    }
    return false;
  }, 20s)) << w.app->err();
  json::Value next = read["ok"]["settings"];
  next["interface_size"] = 40u;
  EXPECT_EQ(w.invoke("settings_write", {{"body", next}}, "settings"), err("the interface size is not an integer from 12 to 16"));
  const std::size_t writes = w.requests(0).size();
  const std::uint64_t before = w.taken;
  next = read["ok"]["settings"];
  next["terminal_scrollback"] = 2000u;
  const auto main_told = w.emitted("brelk:settings", "main").size();
  const auto settings_told = w.emitted("brelk:settings", "settings").size();
  auto saved = w.later("settings_write", {{"body", next}}, "settings");
  auto settings_write = w.request(control::Name::RecordWrite, "settings");
  ASSERT_TRUE(settings_write);
  // The bad value sent nothing: the settings write is the only request since.
  std::size_t since = 0;
  for (auto& r : w.requests(0)) since += r.id > before ? 1 : 0;
  EXPECT_EQ(since, 1u);
  (void)writes;
  EXPECT_EQ(settings_write->request.req.get<control::req::RecordWrite>()->name, "settings");
  EXPECT_THAT(settings_write->request.req.get<control::req::RecordWrite>()->body, HasSubstr(R"("terminal_scrollback":2000)"));
  EXPECT_EQ(saved.get(), err("the background process did not answer the write of the record settings in 30000 ms"));
  auto main_now = w.emitted("brelk:settings", "main");
  auto settings_now = w.emitted("brelk:settings", "settings");
  ASSERT_EQ(main_now.size(), main_told + 1);
  ASSERT_EQ(settings_now.size(), settings_told + 1);
  EXPECT_EQ(main_now.back()["payload"]["settings"]["terminal_scrollback"], 2000);
  EXPECT_EQ(settings_now.back()["payload"]["settings"]["terminal_scrollback"], 2000);
  EXPECT_EQ(w.invoke("settings_read", json::Value::object(), "settings")["ok"]["settings"]["terminal_scrollback"], 2000);
}

}  // namespace
}  // namespace brelk::app::link
