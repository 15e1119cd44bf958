#pragma once
// Folder, worktree and offer requests of ui.sock (plug_folder plugs them): attach, unlink and
// relink a folder of a project, preview and start a new worktree, open or dismiss an offered
// worktree, and settle a start that did not finish.
//
// "confirm" of project.unlink-folder defaults to false when missing (null does not read). The
// optional keys of the two worktree requests read as none when missing or null and the window
// leaves them out. "start" and "action" read as their words only: a one-key object is refused
// here even though the records' enumerations also take it elsewhere.
//
//   check_worktree_keys(start)   the checks of project.worktree-start made before its plan, in
//                                their order: the name (check_project_name), the branch (by the
//                                caller's rule, `valid_branch`), the launch line.
//   plan_failure(start, plan)    the checks made once the plan is ready: the checkouts named, at
//                                least one chosen, no chosen candidate with a refusal.
//   resolve_failure(action, running)   "project.resolve-start": the refusals while a start runs
//                                and of "remove"; none for "keep".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/control.hpp"
#include "protocol/ids.hpp"
#include "protocol/project_start.hpp"
#include "protocol/record.hpp"

namespace brelk::control {

// An enumeration read from its word alone.
template <class E>
struct WordOnly {
  void write(json::Ordered& out, const E& v) const { record::Codec<E>::write(out, v); }
  bool read(const json::Value& in, E& out, record::Reader& r) const {
    if (!in.is_string()) return r.invalid_type(in, "variant identifier");
    return record::Codec<E>::read(in, out, r);
  }
};

namespace req {

struct ProjectAttachFolder {
  ProjectId project;
  std::string path;

  static constexpr std::string_view record_name = "ProjectAttachFolder";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ProjectAttachFolder::project),
                      field("path", &ProjectAttachFolder::path)};
  }
};

struct ProjectUnlinkFolder {
  ProjectId project;
  FolderId folder;
  bool confirm = false;  // false lets the daemon ask first

  static constexpr std::string_view record_name = "ProjectUnlinkFolder";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ProjectUnlinkFolder::project),
                      field("folder", &ProjectUnlinkFolder::folder),
                      field("confirm", &ProjectUnlinkFolder::confirm, def(false))};
  }
};

struct ProjectRelinkFolder {
  ProjectId project;
  FolderId folder;
  std::string path;  // the folder's new place

  static constexpr std::string_view record_name = "ProjectRelinkFolder";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ProjectRelinkFolder::project),
                      field("folder", &ProjectRelinkFolder::folder),
                      field("path", &ProjectRelinkFolder::path)};
  }
};

struct ProjectWorktreePreview {
  ProjectId project;
  std::optional<std::string> name;
  std::optional<std::string> branch;
  std::optional<StartKind> start;  // none: "default"
  std::optional<std::string> parent;

  static constexpr std::string_view record_name = "ProjectWorktreePreview";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ProjectWorktreePreview::project),
                      field("name", &ProjectWorktreePreview::name, opt_omit),
                      field("branch", &ProjectWorktreePreview::branch, opt_omit),
                      field("start", &ProjectWorktreePreview::start, opt_omit, WordOnly<StartKind>{}),
                      field("parent", &ProjectWorktreePreview::parent, opt_omit)};
  }
};

struct ProjectWorktreeStart {
  ProjectId project;
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> checkouts;  // candidates' images; none: every one
  std::optional<std::string> branch;
  std::optional<StartKind> start;  // none: "default"
  std::optional<Launch> launch;
  std::optional<std::string> parent;

  static constexpr std::string_view record_name = "ProjectWorktreeStart";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ProjectWorktreeStart::project),
                      field("name", &ProjectWorktreeStart::name, opt_omit),
                      field("checkouts", &ProjectWorktreeStart::checkouts, opt_omit),
                      field("branch", &ProjectWorktreeStart::branch, opt_omit),
                      field("start", &ProjectWorktreeStart::start, opt_omit, WordOnly<StartKind>{}),
                      field("launch", &ProjectWorktreeStart::launch, opt_omit),
                      field("parent", &ProjectWorktreeStart::parent, opt_omit)};
  }
};

// "project.open-worktree" and "project.dismiss-offer".
struct OnOffer {
  ProjectId project;
  std::string offer;  // the "id" of one of the project's offers

  static constexpr std::string_view record_name = "OnOffer";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &OnOffer::project), field("offer", &OnOffer::offer)};
  }
};

struct ProjectResolveStart {
  ProjectId project;
  ResolveStart action = ResolveStart::keep;

  static constexpr std::string_view record_name = "ProjectResolveStart";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ProjectResolveStart::project),
                      field("action", &ProjectResolveStart::action, record::req,
                            WordOnly<ResolveStart>{})};
  }
};

}  // namespace req

void plug_folder(Table& table);

// The checks of a worktree start before its plan is made; `valid_branch` is the project
// service's rule on branch names.
std::optional<ReplyError> check_worktree_keys(const req::ProjectWorktreeStart& start,
                                              const std::function<bool(std::string_view)>& valid_branch);

// The checks of a worktree start once its plan (the candidates, in the plan's order) is ready.
std::optional<ReplyError> plan_failure(const req::ProjectWorktreeStart& start,
                                       const std::vector<Candidate>& plan);

// The refusals of "project.resolve-start"; none when the start may be kept.
std::optional<ReplyError> resolve_failure(ResolveStart action, bool start_runs);

// "the project has no such offer"
inline constexpr std::string_view kNoSuchOffer = "the project has no such offer";

}  // namespace brelk::control
