/*
 * Lets a test play the daemon while a real link runs against a Python script that listens on
 * ui.sock. The test gives the script its orders as JSON values over a second socket, and reads
 * what the link wrote from the log the script keeps, so those readers poll the log until enough
 * has come. Calls to the window gather in one recorder and stream messages in another, each behind
 * its own mutex because the link calls them from its threads. The usual order is SetUp, then
 * connected(), which starts the link and exchanges the hellos, then orders and checks.
 */
#pragma once
// The link against a scripted ui.sock (tests/fixtures/fake-ui.py): what it writes is read back
// with the protocol's request reader, and what the daemon sends is written with the protocol's
// own records.
#include "app/link/link.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/link/reader.hpp"
#include "app/tests/support.hpp"
#include "protocol/control_all.hpp"
#include "protocol/control_events.hpp"
#include "protocol/control_layout.hpp"
#include "protocol/control_terminal.hpp"
#include "protocol/text.hpp"

namespace brelk::app::link {
inline namespace fixture {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace brelk::app::testing;

// BRELK_SOURCE_DIR has to be a string literal, since it is joined to the path at compile time.
const fs::path kFakeUi = BRELK_SOURCE_DIR "/app/tests/fixtures/fake-ui.py";
const TerminalId kTerm = *TerminalId::from_str("0123456789abcdef0123456789abcdef");
// Both the link's configuration and the daemon's hello carry this build, which is why the
// connected state says "build":"same".
const BuildId kBuild = BuildId::of("abc", 1000);

// The link's calls to the window, as words.
class Recorder final : public Events {
 public:
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Looks through the whole history since the last clear(), so a call made earlier satisfies it at
  // once. To see a call happen again, clear() first.
  bool wait_for(const std::string& call, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  void state(const State& s) override { add("state " + s.to_json()); }
  void show_window() override { add("show_window"); }
  void quit() override { add("quit"); }
  void list_flags(bool p, bool t) override { add(fmt::format("list_flags {} {}", p, t)); }
  void panes_flag(bool w) override { add(fmt::format("panes_flag {}", w)); }
  void stages_flag(bool w) override { add(fmt::format("stages_flag {}", w)); }
  void projects_unknown() override { add("projects_unknown"); }
  void notices(const std::vector<control::Notice>& list) override { add(fmt::format("notices {}", list.size())); }
  void projects(const ProjectList& list) override { add(fmt::format("projects {}", list.projects.size())); }
  void terminal_closed(const TerminalId& t) override { add("terminal_closed " + t.text()); }
  void terminal_ended(const control::ev::TerminalEnded& e) override { add("terminal_ended " + record::to_text(e)); }
  void files_indexed(const ProjectId& p) override { add("files_indexed " + p.text()); }
  void brief_changed(const ProjectId& p) override { add("brief_changed " + p.text()); }
  // Keeps the event's name only; a test cannot tell from it which project the event was for.
  void spec_event(const control::Event& e) override { add("spec_event " + std::string(e.name())); }

 private:
  // The push is made under the lock, so a waiter cannot miss it. The lock is released before the
  // notice, so the woken waiter does not have to wait for it.
  void add(std::string call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

// Terminal stream messages as the view would get them.
class Messages final : public Sink {
 public:
  // Told under the lock: a test may end (and this sink go) as soon as its wait sees the message.
  void message(std::string bytes) override {
    std::lock_guard lock(mutex_);
    got_.push_back(std::move(bytes));
    changed_.notify_all();
  }
  // Gives back what has come after at most 10 seconds, even when that is fewer than asked. Check
  // the size before using an index.
  std::vector<std::string> got(std::size_t at_least = 0) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return got_.size() >= at_least; });
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> got_;
};

// Most significant byte first: 5 gives seven zero bytes and then 05. The shift is signed because
// the loop ends when it reaches -8.
inline std::string u64_be(std::uint64_t v) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  return out;
}

// A request the link wrote, read with the daemon's own reader.
struct Sent {
  std::uint64_t id = 0;
  control::Request request;
  std::string text;
};

class LinkTest : public ::testing::Test {
 protected:
  // The order matters: the run directory has to exist before the script can put its socket there,
  // and ui.sock is waited for so that a later start() finds a listener.
  void SetUp() override {
    control::plug_all(table_);
    fs::create_directories(dir_.path / "d" / "run");
    fake_ = std::make_unique<Program>("/usr/bin/python3",
                                      std::vector<std::string>{kFakeUi.string(), ui().string(),
                                                               (dir_.path / "control").string(), log().string()},
                                      std::map<std::string, std::string>{}, dir_.path / "fake");
    auto client = LineClient::connect(dir_.path / "control", 10s);
    ASSERT_TRUE(client) << read_file(dir_.path / "fake.err");
    control_.emplace(std::move(*client));
    ASSERT_TRUE(wait_until([&] { return fs::exists(ui()); }, 10s));
  }
  // TearDown also runs when an assertion ended the test before start() had filled link_.
  void TearDown() override {
    if (link_) link_->stop();
  }

  fs::path ui() const { return dir_.path / "d" / "run" / "ui.sock"; }
  fs::path log() const { return dir_.path / "log"; }

  void start() {
    Config config;
    config.data_dir = dir_.path / "d";
    config.daemon = dir_.path / "no-daemon";  // never started: the fake always listens
    config.build = kBuild;
    auto started = Link::start(std::move(config), events_);
    ASSERT_TRUE(started) << started.error().message;
    link_.emplace(std::move(*started));
  }

  // The frames the link wrote on connection n (the app's hello first).
  std::vector<brelk::Frame> frames(int conn) {
    std::vector<brelk::Frame> out;
    for (auto& line : json_lines(log())) {
      // Lines without a kind, such as the one that says a connection opened, are no frames.
      if (line.value("conn", 0) != conn || !line.contains("kind")) continue;
      out.push_back(brelk::Frame{*text::from_base64(line["body"].get<std::string>()), Kind{line["kind"].get<std::uint8_t>()}});
    }
    return out;
  }
  std::vector<brelk::Frame> wait_frames(int conn, std::size_t n) {
    wait_until([&] { return frames(conn).size() >= n; }, 10s);
    return frames(conn);
  }
  // The requests (Control frames) of connection n, waiting for at least n of them.
  std::vector<Sent> requests(int conn, std::size_t at_least = 0) {
    // Every poll reads the whole log again, so the list is emptied each time; otherwise a request
    // would be counted once per poll. On a time-out the shorter list is returned, so tests check
    // its size.
    std::vector<Sent> out;
    wait_until([&] {
      out.clear();
      for (auto& f : frames(conn)) {
        if (f.kind != Kind::Control) continue;
        auto r = control::Request::from_body(f.body, table_);
        EXPECT_TRUE(r) << f.body;
        // A braced list is evaluated from left to right, so the id is read before the request is
        // moved away.
        if (r) out.push_back(Sent{r->id, std::move(*r), f.body});
      }
      return out.size() >= at_least;
    }, 10s);
    return out;
  }
  bool opened(int conn) {
    return wait_until([&] {
      for (auto& line : json_lines(log())) {
        if (line.value("conn", 0) == conn && line.contains("open")) return true;
      }
      return false;
    }, 10s);
  }
  // Waits for the script's answer, which keeps frames in order. That answer does not say the link
  // has handled the frame, so a test waits for the effect as well.
  void send(const brelk::Frame& frame) {
    ASSERT_TRUE(control_->send({{"frame", {{"kind", static_cast<int>(frame.kind)}, {"body", text::base64(frame.body)}}}}));
    auto answer = control_->read(10s);
    ASSERT_TRUE(answer && answer->contains("ok")) << (answer ? json::dump(*answer) : "no answer");
  }
  void order(json::Value command) {
    ASSERT_TRUE(control_->send(command));
    auto answer = control_->read(10s);
    ASSERT_TRUE(answer && answer->contains("ok"));
  }
  void event(control::Event e) { send(brelk::Frame{e.to_text(), Kind::Control}); }
  void reply(control::Reply r) { send(brelk::Frame{r.to_text(), Kind::Control}); }
  void output(std::uint64_t offset, const std::string& data) {
    send(brelk::Frame{*term::output_body(kTerm, offset, data), Kind::Output});
  }
  // Connection n opens and gets the daemon's hello; the link then asks layout.get and
  // project.list (the first two requests).
  void welcome(int conn, std::uint32_t protocol = 1) {
    ASSERT_TRUE(opened(conn));
    // The link's own hello has to be in the log before the daemon answers it.
    ASSERT_GE(wait_frames(conn, 1).size(), 1u);
    Hello hello{protocol, kBuild, 4242};
    send(hello.to_frame());
  }
  // Leaves exactly layout.get and project.list in the log, so the first request a test causes is
  // number three, at index 2.
  void connected() {
    start();
    welcome(1);
    ASSERT_TRUE(events_->wait_for(R"(state {"state":"connected","build":"same"})"));
    ASSERT_EQ(requests(1, 2).size(), 2u);
  }
  // Runs `job` on a thread while the test plays the daemon.
  template <class F>
  auto async(F job) {
    // The link's calls block until a reply comes, and the test thread has to send that reply. The
    // future waits for its job when it is destroyed, so a test that fails early still lasts until
    // the call gives up.
    return std::async(std::launch::async, std::move(job));
  }
  // An attached terminal whose stream started at `offset`.
  void attached(Messages& sink, std::uint64_t offset = 0) {
    // The sink belongs to the test, so the pointer's deleter does nothing.
    auto sink_ptr = std::shared_ptr<Sink>(&sink, [](Sink*) {});
    auto done = async([&] { return link_->attach(kTerm, offset, 1, sink_ptr); });
    // Takes the third request of the connection for the attach, so call this right after
    // connected(), before any other request.
    auto sent = requests(1, 3);
    reply(control::Reply::ok(sent.back().id));
    ASSERT_TRUE(done.get());
    event(control::Event{control::ev::StreamStart{kTerm, offset, false, std::nullopt}});
    // Waits for the start message, which is therefore at index 0 of the sink in each test that
    // uses this.
    sink.got(1);
  }

  // Members are destroyed in reverse order: the link goes first, while the recorder and the script
  // are still there, and the directory goes last.
  TempDir dir_;
  control::Table table_;
  std::unique_ptr<Program> fake_;
  std::optional<LineClient> control_;
  std::shared_ptr<Recorder> events_ = std::make_shared<Recorder>();
  std::optional<Link> link_;
};

}  // namespace fixture
}  // namespace brelk::app::link
