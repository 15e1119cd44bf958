/*
 * Ties the folder, worktree and offer request names to their record types and holds refusals that
 * can be judged from the arguments alone. Each check returns the first failure it meets, or none
 * to let the request go on. A worktree start is checked twice: by its own keys first, then against
 * the candidates of its plan.
 */
#include "protocol/control_folder.hpp"

#include "protocol/control_project.hpp"
#include "protocol/text.hpp"

namespace brelk::control {

namespace {

ReplyError invalid(std::string text) { return ReplyError(std::move(text), ErrorCode::invalid); }

}  // namespace

void plug_folder(Table& table) {
  table.plug<req::ProjectAttachFolder>(Name::ProjectAttachFolder);
  table.plug<req::ProjectUnlinkFolder>(Name::ProjectUnlinkFolder);
  table.plug<req::ProjectRelinkFolder>(Name::ProjectRelinkFolder);
  table.plug<req::ProjectWorktreePreview>(Name::ProjectWorktreePreview);
  table.plug<req::ProjectWorktreeStart>(Name::ProjectWorktreeStart);
  table.plug<req::OnOffer>(Name::ProjectOpenWorktree);
  table.plug<req::OnOffer>(Name::ProjectDismissOffer);
  table.plug<req::ProjectResolveStart>(Name::ProjectResolveStart);
}

std::optional<ReplyError> check_worktree_keys(
    const req::ProjectWorktreeStart& start,
    const std::function<bool(std::string_view)>& valid_branch) {
  if (start.name) {
    if (auto failure = check_project_name(*start.name)) return failure;
  }
  // An empty valid_branch refuses every named branch; calling an empty std::function would throw
  // instead.
  if (start.branch && !(valid_branch && valid_branch(*start.branch))) {
    return invalid(text::quoted(*start.branch) + " is not a valid branch name");
  }
  if (start.launch && !start.launch->is_valid()) return invalid(std::string(kLaunchNotValid));
  return std::nullopt;
}

std::optional<ReplyError> plan_failure(const req::ProjectWorktreeStart& start,
                                       const std::vector<Candidate>& plan) {
  std::vector<const Candidate*> chosen;
  if (start.checkouts) {
    for (const auto& image : *start.checkouts) {
      const Candidate* found = nullptr;
      for (const auto& c : plan) {
        if (c.image == image) {
          found = &c;
          break;
        }
      }
      // An unknown image ends the check before any refusal is read, so it wins over a refused
      // candidate named earlier.
      if (!found) return ReplyError("the project has no repository " + image);
      chosen.push_back(found);
    }
  } else {
    for (const auto& c : plan) chosen.push_back(&c);
  }
  // Reached by an empty checkouts list as well as by a missing one with an empty plan.
  if (chosen.empty()) return invalid("the start names no repository");
  for (const auto* c : chosen) {
    // Only chosen candidates count: if b of a plan a, b has a refusal, checkouts ["a"] passes,
    // while missing checkouts fail on b.
    if (c->refusal) return invalid(c->image + ": " + *c->refusal);
  }
  return std::nullopt;
}

std::optional<ReplyError> resolve_failure(ResolveStart action, bool start_runs) {
  // Tested before the action, so "remove" during a run also gets the code making.
  if (start_runs) return ReplyError("the start of the project runs", ErrorCode::making);
  if (action == ResolveStart::remove) return invalid("a start that did not finish removes nothing");
  return std::nullopt;
}

}  // namespace brelk::control
