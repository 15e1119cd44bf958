#pragma once
// The bodies of the window's spec requests, the reply of "specs.waits" and the three spec
// events.
//
// A body's keys stand beside "req" and "id" in the request object; keys a body does not name
// are ignored, a key given twice in the text is refused, a missing required key is refused and
// an optional key given as null reads as absent (booleans too: null is false).
//
//   "specs.list", "specs.waits"                       SessionRef
//   "spec.rows", "spec.detach", "spec.pin", "spec.unpin"  SpecRef
//   "specs.lines"                                     SpecsLines
//   "spec.context"                                    SpecContext
//   "specs.stores"                                    SpecsStoresReq
//   "specs.stores.stop"                               BrowseRef
//   "specs.cli"                                       SpecsCli (no keys)
//   "spec.choose"                                     SpecChoose
//   "spec.attach"                                     SpecAttach
//   "spec.read", "spec.close"                         SpecPath
//   "spec.write"                                      SpecWrite ("stamp" written as null when
//                                                     absent, read missing or null as absent)
//
// Events, written "ev" first and then the record's keys in table order: "specs.changed"
// (SpecsChanged), "specs.waits" (SpecsWaits), "spec.file.changed" (SpecFileChanged).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/domain_kit.hpp"
#include "protocol/ids.hpp"
#include "protocol/record.hpp"
#include "protocol/spec_store.hpp"
#include "protocol/stamp.hpp"

namespace brelk {

struct SessionRef {
  ProjectId project;
  static constexpr std::string_view record_name = "SessionRef";
  static auto fields() { return std::tuple{record::field("project", &SessionRef::project)}; }
  bool operator==(const SessionRef&) const = default;
};

struct SpecRef {
  ProjectId project;
  std::string spec;
  static constexpr std::string_view record_name = "SpecRef";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &SpecRef::project), field("spec", &SpecRef::spec)};
  }
  bool operator==(const SpecRef&) const = default;
};

struct SpecsLines {
  ProjectId project;
  std::string text;
  bool initiative = false;
  static constexpr std::string_view record_name = "SpecsLines";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &SpecsLines::project), field("text", &SpecsLines::text),
                      field("initiative", &SpecsLines::initiative, def_omit(),
                            NullIsDefault<bool>{})};
  }
  bool operator==(const SpecsLines&) const = default;
};

struct SpecContext {
  ProjectId project;
  std::optional<FolderId> folder;
  std::optional<std::string> spec;
  std::string path;
  static constexpr std::string_view record_name = "SpecContext";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &SpecContext::project),
                      field("folder", &SpecContext::folder, opt_omit),
                      field("spec", &SpecContext::spec, opt_omit),
                      field("path", &SpecContext::path)};
  }
  bool operator==(const SpecContext&) const = default;
};

struct SpecsStoresReq {
  ProjectId project;
  bool fresh = false;  // ask for a fresh listing of the stores
  static constexpr std::string_view record_name = "SpecsStoresReq";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &SpecsStoresReq::project),
                      field("fresh", &SpecsStoresReq::fresh, def_omit(), NullIsDefault<bool>{})};
  }
  bool operator==(const SpecsStoresReq&) const = default;
};

struct BrowseRef {
  std::string ticket;
  static constexpr std::string_view record_name = "BrowseRef";
  static auto fields() { return std::tuple{record::field("ticket", &BrowseRef::ticket)}; }
  bool operator==(const BrowseRef&) const = default;
};

// "specs.cli" carries no keys of its own.
struct SpecsCli {
  static constexpr std::string_view record_name = "SpecsCli";
  static auto fields() { return std::tuple<>{}; }
  bool operator==(const SpecsCli&) const = default;
};

struct SpecChoose {
  ProjectId project;
  std::string ticket;
  std::string path;  // the path chosen as a home
  static constexpr std::string_view record_name = "SpecChoose";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &SpecChoose::project),
                      field("ticket", &SpecChoose::ticket), field("path", &SpecChoose::path)};
  }
  bool operator==(const SpecChoose&) const = default;
};

struct SpecAttach {
  ProjectId project;
  std::string ticket;
  std::vector<Pick> picks;
  static constexpr std::string_view record_name = "SpecAttach";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &SpecAttach::project),
                      field("ticket", &SpecAttach::ticket), field("picks", &SpecAttach::picks)};
  }
  bool operator==(const SpecAttach&) const = default;
};

struct SpecPath {
  ProjectId project;
  std::string spec;
  std::string path;
  std::optional<std::string> via;  // the way the file is reached
  static constexpr std::string_view record_name = "SpecPath";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &SpecPath::project), field("spec", &SpecPath::spec),
                      field("path", &SpecPath::path), field("via", &SpecPath::via, opt_omit)};
  }
  bool operator==(const SpecPath&) const = default;
};

struct SpecWrite {
  ProjectId project;
  std::string spec;
  std::string path;
  std::string text;
  std::optional<Stamp> stamp;  // the file as the window last read it
  static constexpr std::string_view record_name = "SpecWrite";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &SpecWrite::project), field("spec", &SpecWrite::spec),
                      field("path", &SpecWrite::path), field("text", &SpecWrite::text),
                      field("stamp", &SpecWrite::stamp, opt_null)};
  }
  bool operator==(const SpecWrite&) const = default;
};

// ---- the reply of "specs.waits" -------------------------------------------------------------

enum class WaitKind { review, blocked };
inline auto describe(WaitKind) {
  return record::words<WaitKind>("WaitKind",
                                 {{WaitKind::review, "review"}, {WaitKind::blocked, "blocked"}})
      .one_key_object();
}

struct TaskWait {
  std::string spec;
  std::string row;
  std::optional<std::string> number;
  std::string title;
  std::uint32_t line = 0;
  WaitKind kind = WaitKind::review;
  bool counts = false;
  std::int64_t since = 0;
  std::string spec_name;
  std::optional<std::uint32_t> pr;
  std::optional<std::string> reason;
  static constexpr std::string_view record_name = "TaskWait";
  static auto fields() {
    using namespace record;
    return std::tuple{field("spec", &TaskWait::spec),
                      field("row", &TaskWait::row),
                      field("number", &TaskWait::number, opt_omit),
                      field("title", &TaskWait::title),
                      field("line", &TaskWait::line),
                      field("kind", &TaskWait::kind),
                      field("counts", &TaskWait::counts, def_omit()),
                      field("since", &TaskWait::since),
                      field("spec_name", &TaskWait::spec_name, def_omit()),
                      field("pr", &TaskWait::pr, opt_omit),
                      field("reason", &TaskWait::reason, opt_omit)};
  }
  bool operator==(const TaskWait&) const = default;
};

struct TaskWaits {
  std::vector<TaskWait> lines;
  static constexpr std::string_view record_name = "TaskWaits";
  static auto fields() { return std::tuple{record::field("lines", &TaskWaits::lines)}; }
  bool operator==(const TaskWaits&) const = default;
};

// ---- events ---------------------------------------------------------------------------------

struct SpecsChanged {
  static constexpr std::string_view event_name = "specs.changed";
  ProjectId project;
  std::vector<std::string> specs;
  static constexpr std::string_view record_name = "SpecsChanged";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &SpecsChanged::project),
                      field("specs", &SpecsChanged::specs)};
  }
  bool operator==(const SpecsChanged&) const = default;
};

struct SpecsWaits {
  static constexpr std::string_view event_name = "specs.waits";
  ProjectId project;
  static constexpr std::string_view record_name = "SpecsWaits";
  static auto fields() { return std::tuple{record::field("project", &SpecsWaits::project)}; }
  bool operator==(const SpecsWaits&) const = default;
};

struct SpecFileChanged {
  static constexpr std::string_view event_name = "spec.file.changed";
  ProjectId project;
  std::string spec;
  std::vector<std::string> paths;
  static constexpr std::string_view record_name = "SpecFileChanged";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &SpecFileChanged::project),
                      field("spec", &SpecFileChanged::spec),
                      field("paths", &SpecFileChanged::paths)};
  }
  bool operator==(const SpecFileChanged&) const = default;
};

}  // namespace brelk
