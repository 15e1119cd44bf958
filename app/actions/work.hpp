#pragma once
// Project work that keeps the daemon's own failures (ThreadError): asks whose replies get shown
// paths, the holders of a path, and the start of an idea in a folder of its own.
//
//   ask_within(request, limit)   the reply with "shown" beside every path.
//   holders(project, folder, path)   the projects that hold a path of a folder; a bad path is
//                                refused before anything is sent.
//   idea_start(parent, chosen, idea_folder, home, slug, name)   "panel" takes the folder the
//                                user chose (none: refused), "default" the idea folder setting
//                                ("~" expanded; none: "Brelk" in the home folder).
//   worktree_parent(setting, home)   the session parent setting with "~" expanded; none unset
//                                (whatever HOME is); set without HOME: kNoHome.
// The worktree commands take their parent only from the setting: a "parent" argument of the
// page is refused with kNoPageParent.
//   idea_parent(setting, home)   the parent folder of ideas named by the setting.
#include <optional>
#include <string>
#include <string_view>

#include "app/link/link.hpp"

namespace brelk::app::actions {

enum class Parent { default_folder, panel };
inline auto describe(Parent) {
  return record::words<Parent>("Parent", {{Parent::default_folder, "default"}, {Parent::panel, "panel"}});
}

inline constexpr std::string_view kNoHome = "the home folder is not known";
inline constexpr std::string_view kNoIdeaFolder = "no folder was chosen for the idea";
inline constexpr std::string_view kNoPageParent = "the web view sends no parent folder for a worktree project";

std::string idea_parent(const std::optional<std::string>& setting, std::string_view home);

struct Work {
  const link::Link& link;
  std::string home;

  link::AskResult ask_within(const codec::Request& request, std::chrono::milliseconds limit) const;
  link::AskResult holders(ProjectId project, const FolderId& folder, std::string_view path) const;
  link::AskResult idea_start(Parent parent, const std::optional<std::string>& chosen,
                             const std::optional<std::string>& idea_folder, std::string slug, std::string name) const;
};

std::expected<std::optional<std::string>, codec::ThreadError> worktree_parent(const std::optional<std::string>& setting,
                                                                               const std::optional<std::string>& home);

}  // namespace brelk::app::actions
