#pragma once
// The window's own code words for the failures of its project and terminal actions (24 words),
// mapped from the protocol's 41 codes: a protocol word that the window also has keeps it, every
// other one becomes "error".
//
//   ActionError   {"code","path","reason"} in this order; `path` is the shown path of the
//                 folder concerned, or empty (an early failure, before any request).
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/control.hpp"
#include "protocol/record.hpp"

namespace brelk::app::actions {

enum class ActionCode : std::uint8_t {
  cannot_save, not_found, not_readable, disk_full, busy, bad_path, too_many, no_git,
  not_supported, outside, missing, does_not_answer, failed, unknown, conflict, link,
  not_allowed, too_large, folder_missing, no_default_branch, no_merge_base, making, refused, error,
};
inline constexpr std::size_t kActionCodeCount = 24;

std::string_view action_word(ActionCode code);
ActionCode action_code_of(control::ErrorCode code);

struct ActionCodeWords {
  static void write(json::Ordered& out, ActionCode code) { out = std::string(action_word(code)); }
  static bool read(const json::Value& in, ActionCode& out, record::Reader& r);
};

struct ActionError {
  ActionCode code = ActionCode::error;
  std::string path;
  std::string reason;
  static constexpr std::string_view record_name = "ActionError";
  static auto fields() {
    using namespace record;
    return std::tuple{field("code", &ActionError::code, req, ActionCodeWords{}), field("path", &ActionError::path),
                      field("reason", &ActionError::reason)};
  }
  static ActionError early(std::string reason) { return ActionError{ActionCode::error, "", std::move(reason)}; }
  bool operator==(const ActionError&) const = default;
};

}  // namespace brelk::app::actions
