/*
 * Plugs the layout, record and notice requests and decides which writes and closes are refused.
 * writable_name splits a record name into a prefix and a project, and check_record_write applies
 * it to both the written and the dropped name. Nothing is stored or changed here.
 */
#include "protocol/control_layout.hpp"

#include <array>

#include "protocol/text.hpp"

namespace brelk::control {

namespace {

constexpr std::array<std::string_view, 8> kWindowNames = {
    "layout", "open_items", "window", "appearance", "view", "settings", "keymaps", "walkthrough"};
constexpr std::array<std::string_view, 5> kProjectPrefixes = {"panes:", "stage:", "stack:",
                                                              "tasks:", "recent-items:"};

}  // namespace

void plug_layout(Table& table) {
  table.plug<req::LayoutGet>(Name::LayoutGet);
  table.plug<req::RecordWrite>(Name::RecordWrite);
  table.plug<req::NoticeClose>(Name::NoticeClose);
}

std::optional<WritableName> writable_name(std::string_view name) {
  for (const auto fixed : kWindowNames) {
    // The returned prefix views a literal of the tables, not the caller's text, so it stays valid
    // after that text is gone.
    if (name == fixed) return WritableName{fixed, std::nullopt};
  }
  for (const auto prefix : kProjectPrefixes) {
    if (!name.starts_with(prefix)) continue;
    const auto project = ProjectId::from_str(name.substr(prefix.size()));
    // No prefix begins another, so a failed id cannot match a later one. For "stage:7" the six
    // prefix bytes are cut and "7" is parsed.
    if (!project) return std::nullopt;
    return WritableName{prefix, *project};
  }
  return std::nullopt;
}

std::optional<ReplyError> check_record_write(const req::RecordWrite& write,
                                             const std::function<bool(ProjectId)>& knows) {
  const auto name = writable_name(write.name);
  // A malformed name and an unknown project get the same reply; an empty `knows` counts as knowing
  // no project.
  if (!name || (name->project && !(knows && knows(*name->project)))) {
    return ReplyError("the daemon has no record " + text::quoted(write.name));
  }
  if (write.drop) {
    const auto drop = writable_name(*write.drop);
    // Comparing projects also spares a second `knows` call, as the written name's project has
    // passed it: "stage:7" may drop "stack:7" but not "stack:8".
    const bool allowed = name->prefix == "stage:" && drop && drop->prefix == "stack:" &&
                         drop->project == name->project;
    if (!allowed) {
      return ReplyError("the daemon does not drop " + text::quoted(*write.drop) +
                        " with this write");
    }
  }
  // Counted in bytes; a body of exactly 65536 still passes.
  if (write.body.size() > kMaxRecordBody) {
    return ReplyError("the body is longer than 65536 bytes", ErrorCode::too_large);
  }
  return std::nullopt;
}

std::optional<ReplyError> check_notice_close(const req::NoticeClose& close) {
  if (close.notice == kClosableNotice) return std::nullopt;
  return ReplyError("the notice " + text::quoted(close.notice) + " has no \u2715");
}

}  // namespace brelk::control
