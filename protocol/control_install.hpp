#pragma once
// Install requests of ui.sock (setting a harness up to work with the daemon, or taking that
// out) and the records of their answers. Any string reads as a harness name, the empty one
// included: whether the daemon knows it is the daemon's check.
#include <optional>
#include <string>
#include <string_view>

#include "protocol/control.hpp"
#include "protocol/record.hpp"

namespace brelk::control {

// The harness that "install.record" means when it names none: the first of the list.
inline constexpr std::string_view kFirstHarness = "claude";

namespace req {

// "install.state", "install.add" and "install.undo": one type per request name.
template <Name N>
struct OnHarness {
  std::string harness;

  static constexpr std::string_view record_name = "InstallHarness";
  static auto fields() { return std::tuple{record::field("harness", &OnHarness::harness)}; }
};

using InstallState = OnHarness<Name::InstallState>;
using InstallAdd = OnHarness<Name::InstallAdd>;
using InstallUndo = OnHarness<Name::InstallUndo>;

struct InstallRecord {
  std::optional<std::string> harness;  // none (missing or null): the first harness

  std::string harness_or_first() const { return harness ? *harness : std::string(kFirstHarness); }

  static constexpr std::string_view record_name = "InstallRecord";
  static auto fields() {
    using namespace record;
    return std::tuple{field("harness", &InstallRecord::harness, opt_omit)};
  }
};

}  // namespace req

void plug_install(Table& table);

// The state of one harness's set-up.
enum class SetupStatus { configured, not_configured, needs_attention };
inline auto describe(SetupStatus) {
  return record::words<SetupStatus>("SetupStatus",
                                    {{SetupStatus::configured, "configured"},
                                     {SetupStatus::not_configured, "not-configured"},
                                     {SetupStatus::needs_attention, "needs-attention"}});
}

// The reply of "install.state", "install.add" and "install.undo": a job has started.
struct InstallRunning {
  bool running = true;

  static constexpr std::string_view record_name = "InstallRunning";
  static auto fields() { return std::tuple{record::field("running", &InstallRunning::running)}; }
};

// The reply of "install.record".
struct InstallRecord {
  std::string harness;
  bool installed = false;  // the last state learned is "configured"

  static constexpr std::string_view record_name = "InstallRecord";
  static auto fields() {
    using namespace record;
    return std::tuple{field("harness", &InstallRecord::harness),
                      field("installed", &InstallRecord::installed)};
  }
};

// One harness of the window's list, filled from the harness's own description.
struct HarnessRow {
  std::string id;
  std::string name;
  std::string short_name;
  std::string icon;  // SVG markup

  static constexpr std::string_view record_name = "HarnessRow";
  static constexpr bool no_array_form = true;  // an object on every road
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &HarnessRow::id), field("name", &HarnessRow::name),
                      field("short_name", &HarnessRow::short_name),
                      field("icon", &HarnessRow::icon)};
  }
  bool operator==(const HarnessRow&) const = default;
};

}  // namespace brelk::control
