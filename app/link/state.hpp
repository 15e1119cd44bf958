/*
 * Models the link's condition as plain values that carry their own JSON description. Each enum has
 * a describe overload giving its words, the alternatives in st list their extra fields in
 * fields(), and State joins them to tag strings by position in variants(). Readers ask is<T>() for
 * one alternative or waits_end() for a group of them. The types hold no reference to the link, so
 * a state can be copied and compared freely.
 */
#pragma once
// The state of the link to the daemon, as the window shows it: a tagged union of 13 variants,
// the tag in "state" and the extra fields after it in declared order, written compactly, e.g.
// {"state":"connected","build":"same"} or
// {"state":"cannotStart","reason":"newerSchema","found":7,"known":6}.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "protocol/record.hpp"
#include "protocol/refusal.hpp"

namespace brelk::app::link {

enum class Age { older, newer };
enum class BuildAge { same, unknown, older, newer };
enum class StopKind { quit, restart, other, hung };
enum class RefusalReason { socketPathTooLong, newerSchema, stateDoesNotOpen };

// The argument has no name because its type alone picks the overload; an enumerator added to an
// enum also needs its word in the table.
inline auto describe(Age) { return record::words<Age>("Age", {{Age::older, "older"}, {Age::newer, "newer"}}); }
inline auto describe(BuildAge) {
  return record::words<BuildAge>("BuildAge", {{BuildAge::same, "same"},
                                              {BuildAge::unknown, "unknown"},
                                              {BuildAge::older, "older"},
                                              {BuildAge::newer, "newer"}});
}
inline auto describe(StopKind) {
  return record::words<StopKind>("StopKind", {{StopKind::quit, "quit"},
                                              {StopKind::restart, "restart"},
                                              {StopKind::other, "other"},
                                              {StopKind::hung, "hung"}});
}
inline auto describe(RefusalReason) {
  return record::words<RefusalReason>("RefusalReason", {{RefusalReason::socketPathTooLong, "socketPathTooLong"},
                                                        {RefusalReason::newerSchema, "newerSchema"},
                                                        {RefusalReason::stateDoesNotOpen, "stateDoesNotOpen"}});
}

namespace st {

// Tag has no meaning beyond making types with the same body distinct, since std::holds_alternative
// does not compile for a type that a variant lists twice. It is not the position in State:
// AfterShutdown is Plain<4> but the variant's index 12.
template <int Tag>
struct Plain {
  static constexpr std::string_view record_name = "State";
  // With no fields the tag stands alone, as in {"state":"starting"}.
  static auto fields() { return std::tuple{}; }
  bool operator==(const Plain&) const = default;
};
using Starting = Plain<0>;
using Connecting = Plain<1>;
using Reconnecting = Plain<2>;
using StateInUse = Plain<3>;
using AfterShutdown = Plain<4>;

struct Connected {
  BuildAge build = BuildAge::unknown;
  static constexpr std::string_view record_name = "Connected";
  static auto fields() { return std::tuple{record::field("build", &Connected::build)}; }
  bool operator==(const Connected&) const = default;
};
struct OtherProtocol {
  Age age = Age::older;
  static constexpr std::string_view record_name = "OtherProtocol";
  static auto fields() { return std::tuple{record::field("age", &OtherProtocol::age)}; }
  bool operator==(const OtherProtocol&) const = default;
};
struct Hung {
  std::optional<std::uint32_t> pid;  // null when the lock file names none
  static constexpr std::string_view record_name = "Hung";
  // An empty pid is written as null and not left out, unlike the optional fields of CannotStart.
  static auto fields() { return std::tuple{record::field("pid", &Hung::pid, record::opt_null)}; }
  bool operator==(const Hung&) const = default;
};
struct Refused {
  std::string path;
  static constexpr std::string_view record_name = "Refused";
  static auto fields() { return std::tuple{record::field("path", &Refused::path)}; }
  bool operator==(const Refused&) const = default;
};
struct CrashLimit {
  std::string log;
  static constexpr std::string_view record_name = "CrashLimit";
  static auto fields() { return std::tuple{record::field("log", &CrashLimit::log)}; }
  bool operator==(const CrashLimit&) const = default;
};
// The daemon's start refusal: "reason" and that reason's fields.
struct CannotStart {
  // The reason decides which optionals of() fills: path and bytes for socketPathTooLong, found and
  // known for newerSchema, path alone for stateDoesNotOpen. The others stay empty.
  RefusalReason reason = RefusalReason::stateDoesNotOpen;
  std::optional<std::string> path;
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint32_t> found;
  std::optional<std::uint32_t> known;
  static CannotStart of(const StartRefusal& refusal);
  static constexpr std::string_view record_name = "CannotStart";
  static auto fields() {
    using namespace record;
    // The order here is the order in the JSON text. Empty members are left out, so a newerSchema
    // refusal carries neither path nor bytes.
    return std::tuple{field("reason", &CannotStart::reason), field("path", &CannotStart::path, opt_omit),
                      field("bytes", &CannotStart::bytes, opt_omit), field("found", &CannotStart::found, opt_omit),
                      field("known", &CannotStart::known, opt_omit)};
  }
  bool operator==(const CannotStart&) const = default;
};
// Tag again only separates two types of the same shape, so that a stop under way and one that
// timed out stay different states with the same "stop" field.
template <int Tag>
struct OfStop {
  StopKind stop = StopKind::quit;
  static constexpr std::string_view record_name = "State";
  static auto fields() { return std::tuple{record::field("stop", &OfStop::stop)}; }
  bool operator==(const OfStop&) const = default;
};
using Stopping = OfStop<0>;
using StopTimeout = OfStop<1>;

}  // namespace st

// A default State holds Starting, the first alternative of the variant; moving another type to the
// front would change that start value.
struct State {
  std::variant<st::Starting, st::Connecting, st::Connected, st::OtherProtocol, st::Reconnecting, st::Hung,
               st::Refused, st::CrashLimit, st::CannotStart, st::StateInUse, st::Stopping, st::StopTimeout,
               st::AfterShutdown>
      value;

  static constexpr std::string_view record_name = "State";
  static auto variants() {
    // The words match the variant's alternatives by position: index 2 is Connected and
    // "connected", index 8 is CannotStart and "cannotStart". Add, remove or move an entry in both
    // lists together, or states are written under the wrong tag.
    return record::tags(&State::value, "state",
                        {"starting", "connecting", "connected", "otherProtocol", "reconnecting", "hung", "refused",
                         "crashLimit", "cannotStart", "stateInUse", "stopping", "stopTimeout", "afterShutdown"});
  }

  template <class T>
  bool is() const {
    // Exactly one alternative is held at a time, so this is true for a single T of the list.
    return std::holds_alternative<T>(value);
  }
  // The compact JSON text.
  std::string to_json() const;
  // True for the states in which no layout will come (the UI stops waiting for one).
  bool waits_end() const;
  bool operator==(const State&) const = default;
};

}  // namespace brelk::app::link
