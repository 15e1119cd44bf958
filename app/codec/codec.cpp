/*
 * Turns JSON from the daemon and the web UI into typed values, and writes a few values back as
 * text. The argument readers go through a small local record whose field table names the one key
 * they want, and pass a read failure on unchanged. A daemon body is parsed once, then sorted into
 * reply or event by its keys. The functions share no state and can be called in any order.
 */
#include "app/codec/codec.hpp"

#include <fmt/format.h>

#include "platform/utf8.hpp"

namespace brelk::app::codec {

namespace {

// Lists the keys to_json writes; reply_unread has no field here, so it does not reach the JSON.
struct ErrorBody {
  std::string code;
  std::string reason;
  static constexpr std::string_view record_name = "ThreadError";
  static auto fields() {
    using namespace record;
    return std::tuple{field("code", &ErrorBody::code), field("reason", &ErrorBody::reason)};
  }
};

struct VisibilityArgument {
  control::Visibility visibility = control::Visibility::local;
  static constexpr std::string_view record_name = "VisibilityArgument";
  static auto fields() { return std::tuple{record::field("visibility", &VisibilityArgument::visibility)}; }
};

struct OptionalVisibilityArgument {
  std::optional<control::Visibility> visibility;
  static constexpr std::string_view record_name = "VisibilityArgument";
  static auto fields() {
    // opt_null makes a missing key and an explicit null both read as no value; the required record
    // above has no such mark.
    return std::tuple{record::field("visibility", &OptionalVisibilityArgument::visibility, record::opt_null)};
  }
};

}  // namespace

Result<control::Visibility> visibility_argument(const json::Value& args) {
  auto read = record::from_value<VisibilityArgument>(args, kUiArgument);
  if (!read) return std::unexpected(read.error());
  return read->visibility;
}

Result<std::optional<control::Visibility>> optional_visibility_argument(const json::Value& args) {
  auto read = record::from_value<OptionalVisibilityArgument>(args, kUiArgument);
  if (!read) return std::unexpected(read.error());
  return read->visibility;
}

std::string threads_payload(const control::ev::ThreadsChanged& threads) { return record::to_text(threads); }

std::expected<std::string, std::string> binary_input(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = utf8::decode(text, at);
    if (c.value > 0xff) {
      return std::unexpected(fmt::format("the binary text holds U+{:04X}, which is not one byte (U+0000 to U+00FF)",
                                         static_cast<std::uint32_t>(c.value)));
    }
    // A character from U+0080 to U+00FF takes two bytes in the text but one here: U+00E9 arrives
    // as C3 A9 and leaves as E9.
    out.push_back(static_cast<char>(c.value));
    at += c.length;
  }
  return out;
}

std::expected<FromDaemon, BodyFailure> from_daemon(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(BodyFailure{value.error().message, std::nullopt});
  if (!value->is_object()) return std::unexpected(BodyFailure{std::string(kNotAnObject), std::nullopt});
  // "re" is tested before "ev", so a body with both keys is a reply, and one that fails to read as
  // a reply is not tried as an event.
  if (const auto re = value->find("re"); re != value->end()) {
    auto reply = control::Reply::from_value(*value);
    if (reply) return FromDaemon{std::move(*reply)};
    std::optional<std::uint64_t> id;
    // The id is taken from the raw value, as the reply itself did not read: "re": 7 gives 7, while
    // -1 or "7" gives no id.
    if (re->is_number_unsigned()) id = re->get<std::uint64_t>();
    return std::unexpected(BodyFailure{reply.error().message, id});
  }
  if (!value->contains("ev")) return std::unexpected(BodyFailure{std::string(kNeitherReplyNorEvent), std::nullopt});
  auto event = control::Event::from_value(*value, kEventBody);
  if (!event) return std::unexpected(BodyFailure{event.error().message, std::nullopt});
  return FromDaemon{std::move(*event)};
}

ErrorCode code_from_field(const json::Value* member) {
  // This test must come before get_ref, which throws when the value is not a string.
  if (!member || !member->is_string()) return ErrorCode::error;
  return control::code_from_word(member->get_ref<const std::string&>()).value_or(ErrorCode::error);
}

ThreadError ThreadError::of(const control::ReplyError& error) {
  return ThreadError{error.code.value_or(ErrorCode::error), error.message};
}

std::string ThreadError::to_json() const { return record::to_text(ErrorBody{std::string(code_word()), reason}); }

Result<WriteResult> write_result(const json::Value& value) { return record::from_value<WriteResult>(value, kReplyValue); }

Result<StartRefusal> start_refusal(std::string_view text) {
  auto refusal = StartRefusal::from_json(text);
  // The reader's own message is dropped here for one fixed text.
  if (!refusal) return fail("invalid-data", std::string(kRefusalDoesNotRead));
  return std::move(*refusal);
}

Result<TerminalId> terminal_id(const json::Value& value) { return record::from_value<TerminalId>(value); }

Result<FolderId> folder_id(const json::Value& value) { return record::from_value<FolderId>(value); }

}  // namespace brelk::app::codec
