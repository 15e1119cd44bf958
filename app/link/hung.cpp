#include "app/link/hung.hpp"

#include <signal.h>

#include <filesystem>
#include <thread>

#include "platform/process.hpp"

namespace brelk::app::hung {

std::string_view stopped_name(Stopped s) {
  switch (s) {
    case Stopped::NotDaemon: return "NotDaemon";
    case Stopped::Ended: return "Ended";
    case Stopped::StillRuns: return "StillRuns";
  }
  // Reached just for a value outside the enum.
  return "StillRuns";
}

std::optional<std::string> System::binary_of(std::uint32_t pid) {
  auto path = process::path(pid);
  if (!path) return std::nullopt;
  return path->string();
}

void System::signal(std::uint32_t pid, int sig) { ::kill(static_cast<pid_t>(pid), sig); }

// Signal 0 delivers nothing; kill() merely checks whether the process could be signalled.
bool System::alive(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

void System::sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

Stopped stop(std::uint32_t pid, Processes& processes) {
  using namespace std::chrono_literals;
  auto binary = processes.binary_of(pid);
  // An executable that cannot be determined counts as not the daemon, so it gets no signal.
  if (!binary || std::filesystem::path(*binary).filename() != "brelk-daemon") return Stopped::NotDaemon;
  processes.signal(pid, SIGTERM);
  if (!processes.alive(pid)) return Stopped::Ended;
  // 60 sleeps of 50 ms make the 3 s, and an earlier end is noticed after the sleep in which it
  // happens.
  for (int i = 0; i < 60; ++i) {
    processes.sleep(50ms);
    if (!processes.alive(pid)) return Stopped::Ended;
  }
  processes.signal(pid, SIGKILL);
  if (!processes.alive(pid)) return Stopped::Ended;
  // 40 sleeps of 50 ms make the 2 s.
  for (int i = 0; i < 40; ++i) {
    processes.sleep(50ms);
    if (!processes.alive(pid)) return Stopped::Ended;
  }
  return Stopped::StillRuns;
}

}  // namespace brelk::app::hung
