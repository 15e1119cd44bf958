#pragma once
// Layout, record and notice requests of ui.sock. The window keeps its own state as JSON texts
// that the daemon stores for it as named records: "layout.get" reads them all (LayoutBodies),
// "record.write" stores one, "notice.close" closes a notice.
//
// check_record_write and check_notice_close are the refusals the requests get before anything
// is changed; the store write itself is the hub's.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/control.hpp"
#include "protocol/control_install.hpp"
#include "protocol/ids.hpp"
#include "protocol/record.hpp"

namespace brelk::control {

namespace req {

struct LayoutGet {
  static constexpr std::string_view record_name = "LayoutGet";
  static auto fields() { return std::tuple{}; }
};

struct RecordWrite {
  std::string name;
  std::string body;                  // a JSON text
  std::optional<std::string> drop;  // a record deleted in the same store write

  static constexpr std::string_view record_name = "RecordWrite";
  static auto fields() {
    using namespace record;
    return std::tuple{field("name", &RecordWrite::name), field("body", &RecordWrite::body),
                      field("drop", &RecordWrite::drop, opt_omit)};
  }
};

struct NoticeClose {
  std::string notice;  // the notice's "kind" word

  static constexpr std::string_view record_name = "NoticeClose";
  static auto fields() { return std::tuple{record::field("notice", &NoticeClose::notice)}; }
};

}  // namespace req

void plug_layout(Table& table);

// The largest body "record.write" stores.
inline constexpr std::size_t kMaxRecordBody = 65'536;

// A record name that "record.write" may write: one of the window's own names, or a per-project
// prefix ("panes:", "stage:", "stack:", "tasks:", "recent-items:") with its project.
struct WritableName {
  std::string_view prefix;  // the name itself for the names without a project
  std::optional<ProjectId> project;
  bool operator==(const WritableName&) const = default;
};
// Only the form is judged here; whether the daemon knows the project is the caller's question.
std::optional<WritableName> writable_name(std::string_view name);

// The checks of "record.write" in their order: the name (`knows` tells whether the daemon has
// the project of a per-project name), the drop (only "stage:P" may drop "stack:P" of the same
// P) and the body's size. None when the write may go to the store.
std::optional<ReplyError> check_record_write(const req::RecordWrite& write,
                                             const std::function<bool(ProjectId)>& knows);

// The one notice kind the window can close.
inline constexpr std::string_view kClosableNotice = "store-corrupt";
// None for "store-corrupt"; the "has no ✕" failure for any other kind.
std::optional<ReplyError> check_notice_close(const req::NoticeClose& close);

// The value of the "layout.get" reply. The maps are keyed by the project id in decimal; a map is
// none when no record of its prefix exists (never an empty map), and its keys are held in byte
// order ("10" before "7"). The daemon always writes "harnesses"; the window reads it missing as
// no rows (null stays refused).
struct LayoutBodies {
  std::vector<HarnessRow> harnesses;
  std::optional<std::string> layout;
  std::optional<std::string> open_items;
  std::optional<std::string> window;
  std::optional<std::string> appearance;
  std::optional<std::map<std::string, std::string>> panes;
  std::optional<std::map<std::string, std::string>> stages;
  std::optional<std::map<std::string, std::string>> stacks;
  std::optional<std::map<std::string, std::string>> recents;
  std::optional<std::string> view;
  std::optional<std::string> settings;
  std::optional<std::string> keymaps;
  std::optional<std::string> recent;
  std::optional<std::string> walkthrough;

  static constexpr std::string_view record_name = "LayoutBodies";
  static constexpr bool no_array_form = true;  // an object on every road
  static auto fields() {
    using namespace record;
    return std::tuple{field("harnesses", &LayoutBodies::harnesses, window_def(std::vector<HarnessRow>{})),
                      field("layout", &LayoutBodies::layout, opt_null),
                      field("open_items", &LayoutBodies::open_items, opt_null),
                      field("window", &LayoutBodies::window, opt_null),
                      field("appearance", &LayoutBodies::appearance, opt_null),
                      field("panes", &LayoutBodies::panes, opt_null),
                      field("stages", &LayoutBodies::stages, opt_omit),
                      field("stacks", &LayoutBodies::stacks, opt_null),
                      field("recents", &LayoutBodies::recents, opt_omit),
                      field("view", &LayoutBodies::view, opt_null),
                      field("settings", &LayoutBodies::settings, opt_omit),
                      field("keymaps", &LayoutBodies::keymaps, opt_omit),
                      field("recent", &LayoutBodies::recent, opt_omit),
                      field("walkthrough", &LayoutBodies::walkthrough, opt_omit)};
  }
  bool operator==(const LayoutBodies&) const = default;
};

}  // namespace brelk::control
