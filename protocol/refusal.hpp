#pragma once
// StartRefusal: why a daemon refused to start, left behind for the window app as the JSON body
// of run/daemon.refusal.
//
//   refusal.to_json()            compact JSON, keys sorted by byte order, e.g.
//                                {"found":26,"known":25,"reason":"newer-schema"}.
//   StartRefusal::from_json(t)   the refusal, or nothing when the text does not read (not JSON,
//                                an unknown "reason", a missing key or one of the wrong type).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brelk {

struct StartRefusal {
  // The path of ui.sock would be longer than the socket limit.
  struct SocketPathTooLong {
    std::string path;
    std::uint64_t bytes = 0;
    bool operator==(const SocketPathTooLong&) const = default;
  };
  // The state file has a schema version above the highest one this build reads.
  struct NewerSchema {
    std::uint32_t found = 0;
    std::uint32_t known = 0;
    bool operator==(const NewerSchema&) const = default;
  };
  // The state could not be opened.
  struct StateDoesNotOpen {
    std::string path;
    bool operator==(const StateDoesNotOpen&) const = default;
  };

  std::variant<SocketPathTooLong, NewerSchema, StateDoesNotOpen> value;

  // "socket-path-too-long", "newer-schema" or "state-does-not-open"
  std::string_view reason() const;
  std::string to_json() const;
  static std::optional<StartRefusal> from_json(std::string_view text);
  bool operator==(const StartRefusal&) const = default;
};

}  // namespace brelk
