#pragma once
// The parts every hub rig starts from: the threads-end wait, the log's start, a fresh folder, the
// fake clock, the hub's channel, one window's outbox and the hub itself, made by the rig.
//
//   rig::HubRig(prefix)      the folder /tmp/<prefix>-XXXXXX; no hub yet
//   init(with_store)         the start-up values on the fake clock, with the folder watcher off
//   stop()                   closes the window and ends the hub (again: nothing). A rig whose own
//                            members the hub reaches calls it in its destructor, so that the hub
//                            ends before they do; the folder goes when the base does.
//   log()                    what the log got since the rig was made
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "daemon/core/tests/rig.hpp"

namespace brelk::daemon::rig {

struct HubRig {
  ThreadsEnd threads_end;  // first: the threads a test started end before it does
  std::size_t log_start = the_log().text().size();
  std::filesystem::path dir;
  Clock::time_point t = Clock::time_point{} + std::chrono::hours(1000);
  std::pair<HubSender, HubReceiver> ch = channel<ToHub>();
  std::shared_ptr<Outbox> box = std::make_shared<Outbox>();
  std::unique_ptr<Hub> hub;

  explicit HubRig(const std::string& prefix) : dir(temp_folder(prefix)) {}
  HubRig(const HubRig&) = delete;
  HubRig& operator=(const HubRig&) = delete;
  ~HubRig() {
    stop();
    std::filesystem::remove_all(dir);
  }

  HubInit init(bool with_store = true) {
    HubInit i = hub_init(dir, ch.first, [this] { return t; }, with_store);
    i.hooks.stop_watcher = true;
    return i;
  }
  void stop() {
    box->close();
    hub.reset();
  }
  std::string log() const { return the_log().text().substr(log_start); }
};

}  // namespace brelk::daemon::rig
