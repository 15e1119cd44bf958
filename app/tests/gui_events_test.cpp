// The window beside the real daemon under Xvfb: the real brelk-app in its test mode starts the
// real brelk-daemon in a fresh HOME and is driven through its control socket. The project and
// terminal events the daemon sends reach the page as the window's writers write what it read,
// which a second window of the test's own asks the daemon for; no control frame goes unread,
// and the page still shows the link connected at the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "app/bridge/bridge.hpp"
#include "app/codec/codec.hpp"
#include "app/link/helpers.hpp"
#include "app/tests/support.hpp"
#include "protocol/frame.hpp"
#include "protocol/hello.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::testing {
namespace {

struct Started {
  TempDir dir;
  fs::path home = dir.path / "h";
  fs::path work = home / "shop";
  fs::path mirror = dir.path / "mirror";
  std::unique_ptr<Program> app;
  std::optional<LineClient> client;

  explicit Started(const Install& install) {
    fs::create_directories(work);
    std::ofstream(dir.path / "answers") << json::dump(json::Value{{"pick", work.string()}}) << "\n";
    app = std::make_unique<Program>(install.app, std::vector<std::string>{},
                                    std::map<std::string, std::string>{{"HOME", home.string()},
                                                                       {"BRELK_TEST_MIRROR", mirror.string()},
                                                                       {"BRELK_TEST_CONTROL", (dir.path / "control").string()},
                                                                       {"BRELK_TEST_ANSWERS", (dir.path / "answers").string()}},
                                    dir.path / "app");
  }
  ~Started() {
    app->signal(SIGTERM);
    app->wait(30s);
    // The daemon outlives the app by design; the test ends it.
    if (auto pid = read_lock_pid(data_of(home))) ::kill(static_cast<pid_t>(*pid), SIGTERM);
  }

  json::Value invoke(const std::string& command, json::Value args = json::Value::object()) {
    if (!client) client = LineClient::connect(dir.path / "control", 30s);
    if (!client) return "no control socket";
    if (!client->send({{"invoke", command}, {"args", std::move(args)}, {"window", "main"}})) return "not sent";
    auto answer = client->read(60s);
    return answer ? *answer : json::Value("no answer");
  }

  // The payloads of the page events of this name, in order, once `done` holds for them.
  std::vector<json::Value> emitted(const std::string& name,
                                   const std::function<bool(const std::vector<json::Value>&)>& done) {
    std::vector<json::Value> found;
    wait_until([&] {
      found.clear();
      for (auto& line : json_lines(mirror)) {
        if (line.value("emit", "") == name) found.push_back(line["payload"]);
      }
      return done(found);
    }, 60s);
    return found;
  }
};

// A window of the test's own on the daemon's ui.sock, to ask it what it holds: the tests' relay
// (which passes bytes between a socket and its standard input and output), run as the installed
// brelk-app, since the daemon takes only that program as a window.
class RelayWindow {
 public:
  RelayWindow(const Install& install, const fs::path& socket) {
    // The running app keeps its own program; the installed file becomes the relay.
    const fs::path relay = fs::path(BRELK_BIN_DIR).parent_path() / "tests" / "brelk_test_relay";
    fs::create_hard_link(relay, install.dir / "brelk-app.relay");
    fs::rename(install.dir / "brelk-app.relay", install.app);
    int to[2];
    int from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::execl(install.app.c_str(), install.app.c_str(), socket.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    out_ = to[1];
    in_ = from[0];
  }
  ~RelayWindow() {
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  bool send(const brelk::Frame& frame) {
    FdSink sink(out_);
    return write_frame(sink, frame).has_value();
  }
  std::optional<brelk::Frame> read(std::chrono::milliseconds limit) {
    pollfd p{in_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    FdSource source(in_);
    auto frame = read_frame_limited(source, kMaxBody);
    if (!frame) return std::nullopt;
    return std::move(*frame);
  }
  // The daemon's hello, after this window's own.
  bool hello() {
    if (!send(Hello::current().to_frame())) return false;
    auto frame = read(10s);
    return frame && frame->kind == Kind::Hello;
  }
  // The "ok" value of a request without keys, read by the window's own reader.
  std::optional<json::Value> ask(std::string_view req) {
    const std::uint64_t id = next_++;
    if (!send(brelk::Frame{json::dump(json::Value{{"id", id}, {"req", req}}), Kind::Control})) return std::nullopt;
    for (int frames = 0; frames < 200; ++frames) {
      auto frame = read(10s);
      if (!frame) return std::nullopt;
      if (frame->kind != Kind::Control) continue;
      auto read = codec::from_daemon(frame->body);
      EXPECT_TRUE(read) << frame->body << ": " << read.error().message;
      if (!read) continue;
      const auto* reply = std::get_if<control::Reply>(&*read);
      if (reply && reply->id == id) {
        if (!reply->value()) return std::nullopt;
        return *reply->value();
      }
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::uint64_t next_ = 1;
};

// The mirror shows each payload as its value; the writer's text, read as a value, is compared
// with it in the same form.
std::string shown(const json::Value& v) { return json::dump(v); }
std::string shown(const std::string& written) { return json::dump(*json::parse(written)); }

TEST(GuiEvents, TheRealDaemonsProjectsAndTerminalsReachThePageAsTheWritersWriteThem) {
  Install install("gui_events", true);
  Started s(install);
  ASSERT_TRUE(mirror_shows_connection(s.mirror, "connected", 60s)) << s.app->err();
  ASSERT_TRUE(mirror_shows_page_start(s.mirror, 30s)) << s.app->err();
  const std::string home = s.home.string();
  const std::string work = fs::canonical(s.work).string();

  // A folder of no project is held first; opened as a new project, the daemon says so.
  auto opened = s.invoke("open_folder");
  ASSERT_TRUE(opened.contains("ok")) << json::dump(opened) << s.app->err();
  if (opened["ok"].contains("held")) {
    opened = s.invoke("open_folder_new");
    ASSERT_TRUE(opened.contains("ok")) << json::dump(opened) << s.app->err();
  }
  ASSERT_TRUE(opened["ok"].contains("opened")) << json::dump(opened);
  const json::Value& project = opened["ok"]["opened"];
  const std::int64_t id = project["id"].get<std::int64_t>();
  const std::string folder = project["folders"][0]["id"].get<std::string>();

  // "project.changed" came after the open: its list, as the page got it, holds the project.
  const auto lists = s.emitted("brelk:projects", [&](const std::vector<json::Value>& found) {
    return !found.empty() && !found.back()["projects"].empty();
  });
  ASSERT_FALSE(lists.empty()) << s.app->err();
  const json::Value& page = lists.back();
  auto list = record::from_value<ProjectList>(page, codec::kReplyValue);
  ASSERT_TRUE(list) << list.error().message << "\n" << json::dump(page);
  ASSERT_EQ(list->projects.size(), 1u) << json::dump(page);
  EXPECT_EQ(list->projects[0].id, ProjectId{id});
  EXPECT_EQ(list->projects[0].name, "shop");
  ASSERT_EQ(list->projects[0].folders.size(), 1u);
  EXPECT_EQ(list->projects[0].folders[0].path, work);
  EXPECT_EQ(list->projects[0].folders[0].id.text(), folder);
  EXPECT_EQ(shown(page), shown(bridge::payload::projects(*list, home)));

  // A terminal in the project's folder: "terminal.opened" reaches the page as its record.
  auto terminal = s.invoke("terminal_open", {{"project", std::to_string(id)}, {"folder", folder}});
  ASSERT_TRUE(terminal.contains("ok")) << json::dump(terminal) << s.app->err();
  const std::string terminal_id = terminal["ok"].value("id", "");
  ASSERT_EQ(terminal_id.size(), 32u) << json::dump(terminal);
  const auto infos = s.emitted("brelk:terminal", [&](const std::vector<json::Value>& found) {
    for (const auto& f : found) {
      if (f.value("id", "") == terminal_id) return true;
    }
    return false;
  });
  const json::Value* sent = nullptr;
  for (const auto& f : infos) {
    if (f.value("id", "") == terminal_id) sent = &f;
  }
  ASSERT_TRUE(sent) << s.app->err();
  auto info = record::from_value<control::TerminalInfo>(*sent, codec::kReplyValue);
  ASSERT_TRUE(info) << info.error().message << "\n" << json::dump(*sent);
  EXPECT_EQ(info->project, ProjectId{id});
  EXPECT_EQ(info->folder_id, list->projects[0].folders[0].id);
  EXPECT_EQ(info->folder, work);
  EXPECT_EQ(shown(*sent), shown(bridge::payload::terminal(*info)));

  // What the daemon holds, asked by a window of the test's own: the page got exactly that,
  // written by the window's writers (the last payloads, once the daemon's state has settled).
  RelayWindow own(install, data_of(s.home) / "run" / "ui.sock");
  ASSERT_TRUE(own.hello());
  std::string page_list;
  std::string daemon_list;
  std::string page_terminal;
  std::string daemon_terminal;
  const bool agreed = wait_until([&] {
    auto asked_list = own.ask("project.list");
    auto asked_terminals = own.ask("terminal.list");
    if (!asked_list || !asked_terminals) return false;
    auto held = record::from_value<ProjectList>(*asked_list, codec::kReplyValue);
    auto terminals = record::from_value<std::vector<control::TerminalInfo>>(*asked_terminals, codec::kReplyValue);
    EXPECT_TRUE(held && terminals);
    if (!held || !terminals) return false;
    daemon_list = shown(bridge::payload::projects(*held, home));
    page_list = shown(s.emitted("brelk:projects", [](const auto&) { return true; }).back());
    std::optional<control::TerminalInfo> on_page;
    for (const auto& f : s.emitted("brelk:terminal", [](const auto&) { return true; })) {
      if (f.value("id", "") == terminal_id) {
        page_terminal = shown(f);
        on_page = record::from_value<control::TerminalInfo>(f, codec::kReplyValue).value_or(control::TerminalInfo{});
      }
    }
    daemon_terminal.clear();
    for (auto t : *terminals) {
      if (t.id.text() != terminal_id || !on_page) continue;
      // The output position moves on with every byte the shell writes, without an event: the
      // page has the one of its last record, no later than the daemon's now.
      EXPECT_LE(on_page->next_offset, t.next_offset);
      t.next_offset = on_page->next_offset;
      daemon_terminal = shown(bridge::payload::terminal(t));
    }
    return page_list == daemon_list && page_terminal == daemon_terminal;
  }, 20s);
  EXPECT_TRUE(agreed);
  EXPECT_EQ(page_list, daemon_list);
  EXPECT_EQ(page_terminal, daemon_terminal);
  EXPECT_NE(daemon_list.find("\"shop\""), std::string::npos) << daemon_list;
  EXPECT_NE(daemon_terminal.find(terminal_id), std::string::npos) << daemon_terminal;

  // Every control frame of the daemon read in the window.
  const std::string err = s.app->err();
  EXPECT_EQ(err.find("a control frame does not read"), std::string::npos) << err;

  // The screen: the page's link box is green (#1E7B34) while the link is connected.
  const fs::path shots = fs::path(BRELK_BIN_DIR).parent_path() / "tests" / "screens";
  fs::create_directories(shots);
  const fs::path shot = shots / "gui_events_main.png";
  fs::remove(shot);
  const std::string command = "import -window root " + shot.string() + " && convert " + shot.string() +
                              " -format %c histogram:info:- > " + (s.dir.path / "histogram").string();
  // The window may not be drawn yet when the page has started: taken again until it is.
  std::string histogram;
  wait_until([&] {
    if (std::system(command.c_str()) != 0) return false;
    histogram = read_file(s.dir.path / "histogram");
    return histogram.find("#1E7B34") != std::string::npos;
  }, 30s);
  const auto green = histogram.find("#1E7B34");
  ASSERT_NE(green, std::string::npos) << "the screenshot " << shot << " shows no connected link";
  const std::size_t line = histogram.rfind('\n', green);
  EXPECT_GT(std::atol(histogram.c_str() + (line == std::string::npos ? 0 : line + 1)), 2000)
      << "the link box is too small in " << shot;
  EXPECT_TRUE(mirror_shows_connection(s.mirror, "connected", 1s));
}

}  // namespace
}  // namespace brelk::app::testing
