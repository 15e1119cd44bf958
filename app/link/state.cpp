/*
 * Flattens a daemon's start refusal into the record the window shows, writes a state as JSON, and
 * tells which states end the wait for a layout.
 */
#include "app/link/state.hpp"

namespace brelk::app::link {

st::CannotStart st::CannotStart::of(const StartRefusal& refusal) {
  CannotStart out;
  std::visit(
      [&](const auto& r) {
        using R = std::remove_cvref_t<decltype(r)>;
        if constexpr (std::is_same_v<R, StartRefusal::SocketPathTooLong>) {
          out.reason = RefusalReason::socketPathTooLong;
          out.path = r.path;
          out.bytes = r.bytes;
        } else if constexpr (std::is_same_v<R, StartRefusal::NewerSchema>) {
          out.reason = RefusalReason::newerSchema;
          out.found = r.found;
          out.known = r.known;
        } else {
          // Takes every refusal not named above; such an alternative must have a path member or
          // the build fails.
          out.reason = RefusalReason::stateDoesNotOpen;
          out.path = r.path;
        }
      },
      refusal.value);
  return out;
}

std::string State::to_json() const { return record::to_text(*this); }

bool State::waits_end() const {
  return is<st::OtherProtocol>() || is<st::Hung>() || is<st::Refused>() || is<st::CrashLimit>() ||
         is<st::CannotStart>() || is<st::StateInUse>() || is<st::AfterShutdown>();
}

}  // namespace brelk::app::link
