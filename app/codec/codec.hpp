#pragma once
// The window's side of the control messages: what the daemon sends (a reply or one of the 31
// events, told apart by the "re" key), requests written with their id, terminal input cut into
// frames, and the failure of an asking operation. The records are protocol/'s; the window reads
// them leniently (a nested record may come as an array, an enumeration as its one-key object
// form, a union's tag as its position).
//
//   from_daemon(body)        a reply or an event; the reader's failure when the body does not read.
//   Request::of(name, body)  a request to write later with the id it is given;
//   request.to_frame(id)     its Control frame: "id", "req", then the body's keys in table order.
//   ThreadError              {"code": the code's word, "reason": text}; the link's own failures
//                            carry the code "error".
//   WriteResult              the reply of "record.write": "saved" or "waiting" (or the object
//                            form of that enumeration).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/failure.hpp"
#include "protocol/control.hpp"
#include "protocol/control_events.hpp"
#include "protocol/frame.hpp"
#include "protocol/record.hpp"

namespace brelk::app::codec {

// The window's reading policy.
inline constexpr record::Policy kWindowPolicy{true, true, true};

using FromDaemon = std::variant<control::Reply, control::Event>;
Result<FromDaemon> from_daemon(std::string_view body);

using control::ErrorCode;

struct ThreadError {
  ErrorCode code = ErrorCode::error;
  std::string reason;

  // A failure made by the window app itself.
  static ThreadError own(std::string reason) { return ThreadError{ErrorCode::error, std::move(reason)}; }
  // The daemon's failure as a reply carried it (no code: "error").
  static ThreadError of(const control::ReplyError& error);
  std::string_view code_word() const { return control::as_str(code); }
  // {"code":C,"reason":R}, compact.
  std::string to_json() const;
  bool operator==(const ThreadError&) const = default;
};

class Request {
 public:
  template <class T>
  static Request of(control::Name name, T body) {
    Request out;
    out.name_ = name;
    out.write_ = [name, body = std::move(body)](std::uint64_t id) { return control::request_text(id, name, body); };
    return out;
  }
  control::Name name() const { return name_; }
  std::string to_text(std::uint64_t id) const { return write_(id); }
  Frame to_frame(std::uint64_t id) const { return Frame{write_(id), Kind::Control}; }

 private:
  control::Name name_ = control::Name::LayoutGet;
  std::function<std::string(std::uint64_t)> write_;
};

enum class WriteResult { saved, waiting };
inline auto describe(WriteResult) {
  return record::words<WriteResult>("WriteResult", {{WriteResult::saved, "saved"}, {WriteResult::waiting, "waiting"}});
}
// The value of a "record.write" reply; the reader's text when it is neither.
Result<WriteResult> write_result(const json::Value& value);

// The body of a terminal's "ended" stream message: {"cause":C,"reason":R,"path":P}, R and P
// null when the daemon gave none.
std::string stream_ended_text(const control::ev::TerminalEnded& ended);

// Terminal input as Input frames, in order.
inline std::vector<Frame> input_frames(const TerminalId& terminal, std::string_view bytes) {
  return term::input_frames(terminal, bytes);
}

}  // namespace brelk::app::codec
