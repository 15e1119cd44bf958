/*
 * Plugs the project requests and holds the text rules that their handling shares: the check of a
 * project name, built on a byte scan for control characters, and the reading of a files scope.
 * These rules look only at the text they are given and report a failure as a value.
 */
#include "protocol/control_project.hpp"

namespace brelk::control {

void plug_project(Table& table) {
  table.plug<req::ProjectList>(Name::ProjectList);
  table.plug<req::ProjectOpen>(Name::ProjectOpen);
  table.plug<req::ProjectRename>(Name::ProjectRename);
  table.plug<req::ProjectSnooze>(Name::ProjectSnooze);
  table.plug<req::ProjectRemove>(Name::ProjectRemove);
  // Select and touch share one record type, so only the request name tells them apart.
  table.plug<req::OnProject>(Name::ProjectSelect);
  table.plug<req::ProjectWatch>(Name::ProjectWatch);
  table.plug<req::OnProject>(Name::ProjectTouch);
  table.plug<req::ProjectHolders>(Name::ProjectHolders);
  table.plug<req::ProjectFiles>(Name::ProjectFiles);
}

bool holds_control(std::string_view text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for less than 0x20,
    // making "é" a control character.
    const auto b = static_cast<unsigned char>(text[k]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (b == 0xC2 && k + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[k + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::optional<ReplyError> check_project_name(std::string_view name) {
  if (name.empty()) return ReplyError("the name is empty", ErrorCode::invalid);
  // Bytes, not characters: 256 two-byte letters fit, 257 do not.
  if (name.size() > kLongestProjectName) {
    return ReplyError("the name has more than 512 bytes", ErrorCode::invalid);
  }
  if (holds_control(name)) return ReplyError("the name holds a control character", ErrorCode::invalid);
  return std::nullopt;
}

std::expected<FilesScope, ReplyError> files_scope(const std::optional<std::string>& scope) {
  // A missing scope means uncommitted, but an empty string is an unknown word and fails.
  if (!scope || *scope == "uncommitted") return FilesScope::uncommitted;
  if (*scope == "branch") return FilesScope::branch;
  return std::unexpected(ReplyError(std::string(kUnknownScope), ErrorCode::invalid));
}

}  // namespace brelk::control
