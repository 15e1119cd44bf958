#pragma once
// A hub for the agents' tests: a fake clock, a real state.db in a temp folder, one window
// connection whose frames are read back through the protocol's event reader, and the daemon log
// in a temp folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "daemon/agents/hub/state.hpp"
#include "daemon/agents/tests/fake_terminals.hpp"
#include "platform/log.hpp"
#include "protocol/control_events.hpp"
#include "store/table_tx.hpp"
#include "store/tables_agents.hpp"
#include "store/tables_projects.hpp"

namespace brelk::daemon::agents::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A terminal id made of one repeated byte.
inline TerminalId tid(char c) { return TerminalId::from_raw(std::string(16, c)); }

inline fs::path temp_folder() {
  char tmpl[] = "/tmp/brelk-agents-XXXXXX";
  return fs::canonical(fs::path(::mkdtemp(tmpl)));
}

struct LogFile {
  fs::path dir = temp_folder();
  LogFile() { log::init(log::Log::in_dir(dir, 50'000'000, false)); }
  // The log stays open to the end; a file unlinked at exit is still written safely.
  ~LogFile() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string text() const {
    std::ifstream in(dir / "daemon.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};
inline LogFile& the_log() {
  static LogFile file;
  return file;
}

struct Rig {
  std::size_t log_start = the_log().text().size();
  fs::path dir = temp_folder();
  Clock::time_point t = Clock::time_point{} + 1000h;
  std::pair<HubSender, HubReceiver> ch = channel<ToHub>();
  std::unique_ptr<Hub> hub;
  std::shared_ptr<Outbox> box = std::make_shared<Outbox>();
  std::int64_t wall = 1'700'000'000'000'000'000;  // Unix ns
  std::shared_ptr<FakeTerminals> terms = std::make_shared<FakeTerminals>();

  explicit Rig(bool with_store = true, Plugs plugs = Plugs::core()) {
    fs::create_directories(dir / "run");
    HubInit init;
    if (with_store) {
      auto opened = store::Store::open(store::HeldLock::folder_only(dir));
      EXPECT_TRUE(opened);
      init.store.emplace(std::move(opened->store));
    }
    init.data_dir = dir;
    init.ui_socket = dir / "run/ui.sock";
    init.tx = ch.first;
    init.plugs = std::move(plugs);
    init.clock = [this] { return t; };
    init.hooks.stop_watcher = true;
    hub = std::make_unique<Hub>(std::move(init));
    hub->handle(msg::Connected{1, box});
    events();
    st().terminals = terms;
    st().wall_ns = [this] { return wall; };
  }
  ~Rig() {
    box->close();
    hub.reset();
    // A shell that a test started may still write in the folder as it ends (the throwing form of
    // remove_all then ended the test program from this destructor): try again for a second, and
    // leave the folder rather than fail.
    std::error_code ec;
    for (int i = 0; i < 50 && fs::remove_all(dir, ec) == static_cast<std::uintmax_t>(-1); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  State& st() { return state(*hub); }
  Agents& table() { return st().table; }
  std::string log() const { return the_log().text().substr(log_start); }

  // Every event frame that went to the window, read by the protocol's reader.
  std::vector<control::Event> events() {
    std::vector<control::Event> out;
    while (auto item = box->try_take()) {
      if (auto* f = std::get_if<out::FrameItem>(&*item)) {
        auto ev = control::Event::from_text(f->frame.body);
        if (ev) out.push_back(std::move(*ev));
      }
    }
    return out;
  }
  // Every reply frame that went to the window (events are dropped), read by the protocol's reader.
  std::vector<control::Reply> replies() {
    std::vector<control::Reply> out;
    while (auto item = box->try_take()) {
      auto* f = std::get_if<out::FrameItem>(&*item);
      if (!f) continue;
      auto v = json::parse(f->frame.body);
      if (!v || !v->contains("re")) continue;
      auto r = control::Reply::from_value(*v);
      if (r) out.push_back(std::move(*r));
    }
    return out;
  }
  // The agents sent in "agents.changed" events, in order.
  std::vector<Agent> payloads() {
    std::vector<Agent> out;
    for (auto& e : events()) {
      if (auto* a = std::get_if<control::ev::AgentsChanged>(&e.value)) {
        for (auto& one : a->agents) out.push_back(one);
      }
    }
    return out;
  }

  // A project row (no folders) in the store; its id.
  ProjectId project(const std::string& name = "p") {
    store::TableTx tx(*hub->store());
    auto made = store::insert_project(tx, store::NewProject{name, store::ProjectKind::InPlace,
                                                            store::ProjectState::Active, 0, {}});
    EXPECT_TRUE(made);
    EXPECT_TRUE(tx.commit());
    return ProjectId{made ? made->project.id : 0};
  }

  // A live agent entered straight into the table.
  Live& add(std::int64_t id, std::optional<char> terminal, AgentState s = AgentState::idle,
            std::string harness = "claude") {
    Live l;
    l.id = id;
    l.project = ProjectId{1};
    l.harness = harness;
    l.name = harness;
    if (terminal) l.terminal = tid(*terminal);
    l.state = s;
    return table().live[id] = std::move(l);
  }
};


}  // namespace brelk::daemon::agents::testing
