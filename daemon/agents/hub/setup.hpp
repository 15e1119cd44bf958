#pragma once
// Harness set-up runs: install.state, install.add, install.undo and install.record. At most one
// set-up runs at a time, on thread "setup"; its end always comes back as msg::SetupDone (also
// when the adapter throws), which stores the harness's status and tells every window
// ("install.changed", with the reason whenever the run gave one).
//
//   perform(plan)   on the set-up thread: the harness's login variables (kept for later runs),
//                   the adapter's configure / unconfigure for add / undo, then its status.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "daemon/core/hub.hpp"
#include "harness/harness.hpp"
#include "protocol/control_install.hpp"

namespace brelk::daemon::agents {

inline constexpr std::string_view kUnknownHarness = "Brelk does not know this harness";
inline constexpr std::string_view kSetupRuns = "a setup runs";
inline constexpr std::string_view kNoHome = "the daemon has no home folder";
inline constexpr std::string_view kSetupFailed = "the setup of this harness failed";
inline constexpr auto kSetupCommandLimit = std::chrono::seconds(30);

enum class SetupAction { state, add, undo };

struct Plan {
  std::filesystem::path home;
  std::filesystem::path data;
  std::filesystem::path shell;
  std::vector<std::pair<std::string, std::string>> env;
  std::chrono::nanoseconds limit = kSetupCommandLimit;
  const harness::Harness* harness = nullptr;
  SetupAction action = SetupAction::state;
};

struct SetupOutcome {
  std::string harness;
  std::optional<std::string> reason;
  control::SetupStatus status = control::SetupStatus::needs_attention;
};

SetupOutcome perform(const Plan& plan);
// One whole run (the set-up thread's body): perform, then msg::SetupDone in every case.
void run_setup(HubSender tx, Plan plan);
void plug_setup(Plugs& plugs);

}  // namespace brelk::daemon::agents
