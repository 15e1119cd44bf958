#pragma once
// What the hub tests share: a temp folder, the process's one log file, a hub's start-up values
// on a fake clock with a real state.db, and the frames that wait in a window's outbox.
//
//   rig::temp_folder(prefix)         a new folder /tmp/<prefix>-XXXXXX, its real path.
//   rig::the_log()                   the log file of the process; `text()` all written so far.
//   rig::hub_init(dir, tx, clock, with_store)
//                                    a HubInit in `dir` (run/ made, state.db opened unless not
//                                    `with_store`), the core plugs, the fake clock.
//   rig::frame_bodies(box)           the bodies of the frames that wait now, taken.
//   rig::frames(box)                 the same, parsed.
//   rig::ThreadsEnd                  a rig's first member: destroyed last, it waits until the
//                                    threads the test started (folder readers, resolvers) ended.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/hub.hpp"
#include "daemon/core/outbox.hpp"
#include "platform/log.hpp"
#include "protocol/json.hpp"

namespace brelk::daemon::rig {

inline std::filesystem::path temp_folder(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  return std::filesystem::canonical(std::filesystem::path(::mkdtemp(tmpl.data())));
}

// The process's log goes to one file; tests look at what was written after their start.
struct LogFile {
  std::filesystem::path dir = temp_folder("brelk-log");
  LogFile() { log::init(log::Log::in_dir(dir, 50'000'000, false)); }
  // The log stays open to the end; a file unlinked at exit is still written safely.
  ~LogFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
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

inline HubInit hub_init(const std::filesystem::path& dir, HubSender tx, std::function<Clock::time_point()> clock,
                        bool with_store = true) {
  std::filesystem::create_directories(dir / "run");
  HubInit init;
  if (with_store) {
    auto opened = store::Store::open(store::HeldLock::folder_only(dir));
    EXPECT_TRUE(opened);
    if (opened) init.store.emplace(std::move(opened->store));
  }
  init.data_dir = dir;
  init.ui_socket = dir / "run/ui.sock";
  init.tx = std::move(tx);
  init.plugs = Plugs::core();
  init.clock = std::move(clock);
  return init;
}

inline std::vector<std::string> frame_bodies(Outbox& box) {
  std::vector<std::string> out;
  while (auto item = box.try_take()) {
    if (auto* f = std::get_if<out::FrameItem>(&*item)) out.push_back(f->frame.body);
  }
  return out;
}
inline std::vector<json::Value> frames(Outbox& box) {
  std::vector<json::Value> out;
  for (auto& body : frame_bodies(box)) out.push_back(*json::parse(body));
  return out;
}

inline std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// None of the threads a test started may outlive it with the per-thread state its libraries keep
// (their clean-up at exit would race the thread's own).
struct ThreadsEnd {
  std::size_t before = thread_count();
  ~ThreadsEnd() {
    for (int i = 0; i < 500 && thread_count() > before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

}  // namespace brelk::daemon::rig
