/*
 * Reads one key each from a web UI command's argument object. Every reader follows the same path:
 * a local one-field record describes the key, record::from_value fills it in the UI-argument
 * context, and either the failure or the bare field is returned.
 */
#include "app/codec/project.hpp"

#include "app/codec/codec.hpp"

namespace brelk::app::codec {

namespace {

struct StartArg {
  std::optional<StartKind> start;
  static constexpr std::string_view record_name = "StartArgument";
  static auto fields() { return std::tuple{record::field("start", &StartArg::start, record::opt_null)}; }
};

struct LaunchArg {
  std::optional<Launch> launch;
  static constexpr std::string_view record_name = "LaunchArgument";
  static auto fields() { return std::tuple{record::field("launch", &LaunchArg::launch, record::opt_null)}; }
};

struct ActionArg {
  // The field has no opt_null mark, so a missing "action" fails the read; keep is only the value
  // held before reading, not a fallback.
  ResolveStart action = ResolveStart::keep;
  static constexpr std::string_view record_name = "ActionArgument";
  static auto fields() { return std::tuple{record::field("action", &ActionArg::action)}; }
};

}  // namespace

Result<std::optional<StartKind>> start_argument(const json::Value& args) {
  auto read = record::from_value<StartArg>(args, kUiArgument);
  if (!read) return std::unexpected(read.error());
  return read->start;
}

Result<std::optional<Launch>> launch_argument(const json::Value& args) {
  auto read = record::from_value<LaunchArg>(args, kUiArgument);
  if (!read) return std::unexpected(read.error());
  // Moved out, since the record is a local that ends with this call.
  return std::move(read->launch);
}

Result<ResolveStart> action_argument(const json::Value& args) {
  auto read = record::from_value<ActionArg>(args, kUiArgument);
  if (!read) return std::unexpected(read.error());
  return read->action;
}

}  // namespace brelk::app::codec
