#pragma once
// How the test windows read what the daemon sends: every frame goes through the protocol's own
// readers, and an event is written back by its record. A frame that does not read, or an event
// whose text is not what its record writes (a key out of order, a key the record does not know,
// another spelling of a value), is a fault of the daemon's wire. Every control frame is also read
// by the window app's own reader (app/codec's from_daemon, with the window's rules for event
// bodies): a frame that the window would drop is a disagreement between the two programs.
//
//   wire::fault(frame)   nothing when the frame reads; else a text naming the frame and why.
//
// Header-only, so that the end-to-end fixtures and the benchmarks' windows share it; its users
// link brelk_app_codec (the window's codecs, without GTK).
#include <optional>
#include <string>

#include "app/codec/codec.hpp"
#include "protocol/control.hpp"
#include "protocol/control_events.hpp"
#include "protocol/frame.hpp"
#include "protocol/hello.hpp"
#include "protocol/json.hpp"

namespace brelk::wire {

inline std::string shown(const Frame& frame) {
  constexpr std::size_t kShown = 400;
  std::string body = frame.kind == Kind::Control ? frame.body : "<" + std::to_string(frame.body.size()) + " bytes>";
  if (body.size() > kShown) body = body.substr(0, kShown) + "...";
  return kind_name(frame.kind) + " frame " + body;
}

inline std::optional<std::string> fault(const Frame& frame) {
  const auto bad = [&](const std::string& why) { return std::optional<std::string>{shown(frame) + ": " + why}; };
  switch (frame.kind) {
    case Kind::Hello: {
      auto hello = Hello::from_body(frame.body);
      if (!hello) return bad(hello.error().message);
      return std::nullopt;
    }
    case Kind::Output: {
      auto out = term::Output::from_body(frame.body);
      if (!out) return bad(out.error().message);
      return std::nullopt;
    }
    case Kind::Control:
      break;
    default:
      return bad("the daemon does not send this kind to a window");
  }
  auto value = json::parse(frame.body);
  if (!value) return bad(value.error().message);
  if (!value->is_object()) return bad("a control body is a JSON object");
  if (auto window = app::codec::from_daemon(frame.body); !window) {
    return bad("the window app does not read it: " + window.error().message);
  }
  if (control::is_reply(*value)) {
    // A reply's value is read by the request that asked for it; its key order is not fixed
    // (the file service writes {"re":N,"ok":...} around bodies it wrote before).
    auto reply = control::Reply::from_value(*value);
    if (!reply) return bad(reply.error().message);
    return std::nullopt;
  }
  auto event = control::Event::from_text(frame.body);
  if (!event) return bad(event.error().message);
  if (auto again = event->to_text(); again != frame.body) return bad("its record writes " + again);
  return std::nullopt;
}

}  // namespace brelk::wire
