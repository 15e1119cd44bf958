#pragma once
// Stopping a daemon that does not answer: SIGTERM, up to 3 s, then SIGKILL, up to 2 s; never a
// signal to a process whose executable is not brelk-daemon.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::app::hung {

enum class Stopped { NotDaemon, Ended, StillRuns };
std::string_view stopped_name(Stopped s);  // "NotDaemon", "Ended", "StillRuns"

// How the stop touches processes.
class Processes {
 public:
  virtual ~Processes() = default;
  virtual std::optional<std::string> binary_of(std::uint32_t pid) = 0;
  virtual void signal(std::uint32_t pid, int sig) = 0;
  virtual bool alive(std::uint32_t pid) = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;
};

// The system's processes (/proc for the executable, a replaced one included).
class System final : public Processes {
 public:
  std::optional<std::string> binary_of(std::uint32_t pid) override;
  void signal(std::uint32_t pid, int sig) override;
  bool alive(std::uint32_t pid) override;
  void sleep(std::chrono::milliseconds d) override;
};

Stopped stop(std::uint32_t pid, Processes& processes);

}  // namespace brelk::app::hung
