#pragma once
// The window's side of the control messages: what the daemon sends (a reply or one of the 31
// events, told apart by the "re" key), requests written with their id, terminal input cut into
// frames, the daemon's refusal file and identifiers, and the failure of an asking operation. The
// records are protocol/'s; the window reads them in one of three contexts, each more lenient
// than the daemon's own reading (below).
//
//   from_daemon(body)        a reply or an event; otherwise the failure's text, with the request
//                            id when the body is a reply whose "re" reads but whose rest does not.
//   code_from_field(member)  the ErrorCode of a reply's "code" member (null: absent): `error`
//                            unless it is a string spelling one of the 40 code words.
//   Request::of<name>(body)  a request to write later with the id it is given, its body the
//                            name's own type (app/codec/requests.hpp);
//   request.serialize(id, out)  appends its body: "id", "req", then the body's keys in table order;
//   request.to_frame(id)     its Control frame.
//   ThreadError              {"code": the code's word, "reason": text}; the link's own failures
//                            carry the code "error".
//   WriteResult              the reply of "record.write": "saved" or "waiting" (or the object
//                            form of that enumeration).
//   start_refusal(text)      the daemon's refusal file; "the refusal does not read" otherwise.
//   visibility_argument(args), optional_visibility_argument(args)   a command's "visibility".
//   threads_payload(event)   the web UI's "brelk:threads" payload.
//   terminal_id(v), folder_id(v)   an identifier from a JSON value (32 hexadecimal digits).
//
// Reading contexts: every value the window reads from the daemon or the web UI is read with one
// of kEventBody (an event's keys), kReplyValue (a reply's "ok" value) or kUiArgument (a web UI
// command's arguments). In all three a nested record may come as the array of its values (not
// one marked `no_array_form`: events, merged records, StartFailed), an enumeration as its
// one-key object {"word":null}, and the window's own fallbacks and defaults apply; an array may
// leave off trailing values of keys that are not required. Only event bodies read the tag of a
// union marked `integer_tag` (FolderState, AgentActivity, SessionChanges) as its position, and
// take {} for null in an enumeration's one-key object; "ev" is always a name.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/codec/requests.hpp"
#include "platform/failure.hpp"
#include "protocol/control.hpp"
#include "protocol/control_events.hpp"
#include "protocol/control_thread.hpp"
#include "protocol/frame.hpp"
#include "protocol/ids.hpp"
#include "protocol/record.hpp"
#include "protocol/refusal.hpp"

namespace brelk::app::codec {

inline constexpr record::Policy kEventBody{.nested_arrays = true,
                                           .enum_objects = true,
                                           .integer_tags = true,
                                           .window = true,
                                           .enum_empty_objects = true};
inline constexpr record::Policy kReplyValue{
    .nested_arrays = true, .enum_objects = true, .integer_tags = false, .window = true};
inline constexpr record::Policy kUiArgument{
    .nested_arrays = true, .enum_objects = true, .integer_tags = false, .window = true};

inline constexpr std::string_view kNotAnObject = "a control message is not an object";
inline constexpr std::string_view kNoRequestId = "a reply has no request id";
inline constexpr std::string_view kNeitherOkNorErr = "a reply holds neither ok nor err";
inline constexpr std::string_view kNeitherReplyNorEvent = "a control message is neither a reply nor an event";
inline constexpr std::string_view kRefusalDoesNotRead = "the refusal does not read";

using FromDaemon = std::variant<control::Reply, control::Event>;

// A body that does not read. `reply_to` is the request id of a reply whose "re" read: the
// request waiting for it can be failed at once.
struct BodyFailure {
  std::string message;
  std::optional<std::uint64_t> reply_to;
  bool operator==(const BodyFailure&) const = default;
};
std::expected<FromDaemon, BodyFailure> from_daemon(std::string_view body);

using control::ErrorCode;
ErrorCode code_from_field(const json::Value* member);

struct ThreadError {
  ErrorCode code = ErrorCode::error;
  std::string reason;
  bool reply_unread = false;  // the daemon answered, but its reply did not read

  // A failure made by the window app itself.
  static ThreadError own(std::string reason) { return ThreadError{ErrorCode::error, std::move(reason)}; }
  // The daemon's failure as a reply carried it (no code: "error").
  static ThreadError of(const control::ReplyError& error);
  // A reply that came but did not read: what the request did is not known.
  static ThreadError unread(std::string reason) { return ThreadError{ErrorCode::error, std::move(reason), true}; }
  std::string_view code_word() const { return control::as_str(code); }
  // {"code":C,"reason":R}, compact.
  std::string to_json() const;
  bool operator==(const ThreadError&) const = default;
};

enum class WriteResult { saved, waiting };
inline auto describe(WriteResult) {
  return record::words<WriteResult>("WriteResult", {{WriteResult::saved, "saved"}, {WriteResult::waiting, "waiting"}});
}
// The value of a "record.write" reply; the reader's text when it is neither.
Result<WriteResult> write_result(const json::Value& value);

// The "visibility" argument of a web UI command, read in the UI-argument context from the
// command's arguments: required (a pull request comment), or optional (creating and editing a
// comment: missing or null is none). A spelling but "local" or "github" fails before anything
// is sent.
Result<control::Visibility> visibility_argument(const json::Value& args);
Result<std::optional<control::Visibility>> optional_visibility_argument(const json::Value& args);

// The "brelk:threads" payload: the event's record, its threads and "gone", written again by the
// daemon's own writers, so the web UI gets the keys, order and omissions the daemon sent.
std::string threads_payload(const control::ev::ThreadsChanged& threads);

Result<StartRefusal> start_refusal(std::string_view text);
Result<TerminalId> terminal_id(const json::Value& value);
Result<FolderId> folder_id(const json::Value& value);

// The bytes of a "binary" terminal input: a text whose every character is U+0000 to U+00FF
// (the emulator's raw bytes, one per character), each written as that one byte; the reader's
// text for a character above U+00FF.
std::expected<std::string, std::string> binary_input(std::string_view text);

// Terminal input as Input frames, in order.
inline std::vector<Frame> input_frames(const TerminalId& terminal, std::string_view bytes) {
  return term::input_frames(terminal, bytes);
}

}  // namespace brelk::app::codec
