#include "app/codec/codec.hpp"

namespace brelk::app::codec {

namespace {

struct ErrorBody {
  std::string code;
  std::string reason;
  static constexpr std::string_view record_name = "ThreadError";
  static auto fields() {
    using namespace record;
    return std::tuple{field("code", &ErrorBody::code), field("reason", &ErrorBody::reason)};
  }
};

struct EndedBody {
  control::EndCause cause = control::EndCause::other;
  std::optional<control::StartFailure> reason;
  std::optional<std::string> path;
  static constexpr std::string_view record_name = "StreamEnded";
  static auto fields() {
    using namespace record;
    return std::tuple{field("cause", &EndedBody::cause), field("reason", &EndedBody::reason, opt_null),
                      field("path", &EndedBody::path, opt_null)};
  }
};

}  // namespace

std::string stream_ended_text(const control::ev::TerminalEnded& ended) {
  return record::to_text(EndedBody{ended.cause, ended.reason, ended.path});
}

Result<FromDaemon> from_daemon(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(value.error());
  if (control::is_reply(*value)) {
    auto reply = control::Reply::from_value(*value);
    if (!reply) return std::unexpected(reply.error());
    return FromDaemon{std::move(*reply)};
  }
  auto event = control::Event::from_value(*value, kWindowPolicy);
  if (!event) return std::unexpected(event.error());
  return FromDaemon{std::move(*event)};
}

ThreadError ThreadError::of(const control::ReplyError& error) {
  return ThreadError{error.code.value_or(ErrorCode::error), error.message};
}

std::string ThreadError::to_json() const { return record::to_text(ErrorBody{std::string(code_word()), reason}); }

Result<WriteResult> write_result(const json::Value& value) { return record::from_value<WriteResult>(value, kWindowPolicy); }

}  // namespace brelk::app::codec
