#pragma once
// The control envelope as the connection and the first hub need it, until the control module
// gives the full request decoder: a request's number and name with its body kept whole, and the
// reply and event frames.
//
//   request_names()          the 112 request names in their index order.
//   decode_request(value)    {"id": u64, "req": name or index, ...}: the request, or the failure
//                            ("missing field `id`", "unknown variant ...", ...).
//   reply_ok(id, value) / reply_err(id, message, code)
//                            the reply frame ({"ok":V,"re":N} / {"code":C,"err":M,"re":N}, keys
//                            in byte order). A reply whose body would pass the frame limit is
//                            sent as the failure "the reply is too large" (code "too-large").
//   event_frame(body)        the Control frame of an event; nothing (and a log line) when the
//                            body would pass the frame limit.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/failure.hpp"
#include "protocol/frame.hpp"
#include "protocol/json.hpp"

namespace brelk::daemon {

std::span<const std::string_view> request_names();

struct WireRequest {
  std::uint64_t id = 0;
  std::string name;
  json::Value body;  // the whole object, "id" and "req" included
};

Result<WireRequest> decode_request(const json::Value& value);

Frame reply_ok(std::uint64_t id, json::Value value);
Frame reply_err(std::uint64_t id, std::string_view message,
                std::optional<std::string_view> code = std::nullopt);
std::optional<Frame> event_frame(std::string body);

// The failure answer of a request that no part of the daemon handles yet.
inline constexpr std::string_view kNotYet = "the daemon does not do this yet";

}  // namespace brelk::daemon
