#pragma once
// The project actions of the window. Each checks what the page passed, asks the daemon and turns
// the reply into a payload with shown paths, or into an ActionError with the daemon's code mapped
// to the window's words and the shown path of the folder concerned.
//
//   open()                  pick a folder and open it; when other projects hold it the folder is
//                           kept (HeldPath) for open_new.
//   open_new()              the held folder as a project of its own.
//   link_to(project)        pick a folder and link it to the project.
//   relink(project, folder) pick the new place of a folder (starting near a missing one).
//   reveal(project, folder) the folder in the file manager (not waited for); a text failure.
//   unlink(project, folder, confirm), remove(project, confirm)   asked first; when the daemon
//                           names what would be lost, `confirm` shows the alert: "closed", or
//                           "kept" when declined (then nothing more is sent).
// A cancelled picker answers null and leaves the held folder cleared.
//
//   parse_project(text), parse_folder(text)   ids as the page sends them, or the refusal text.
//   find(project, folder)   the folder as the project list has it, or {reason, protocol code}.
//   names(project, folder)  the folder's last component and the project's name, each optional.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/actions/action_code.hpp"
#include "app/link/link.hpp"
#include "app/shell/shell.hpp"
#include "protocol/folder.hpp"
#include "protocol/project.hpp"

namespace brelk::app::actions {

inline constexpr std::string_view kNotUtf8 = "the path is not UTF-8";
inline constexpr std::string_view kNothingHeld = "no folder waits for a new project: open the folder again";

class HeldPath {
 public:
  void set(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return path_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> path_;
};

// The folder last chosen for ideas.
using IdeaParent = HeldPath;

using ActionResult = std::expected<json::Value, ActionError>;
// Shows the alert and answers whether the user confirmed.
using Confirm = std::function<bool(const Alert&)>;

std::expected<ProjectId, std::string> parse_project(std::string_view text);
std::expected<FolderId, std::string> parse_folder(std::string_view text);

// A failure found before or from the daemon: the protocol code, mapped by the caller.
struct Found {
  control::ErrorCode code = control::ErrorCode::error;
  std::string reason;
};
std::expected<Folder, Found> find(const link::Link& link, std::string_view project, std::string_view folder);
std::pair<std::optional<std::string>, std::optional<std::string>> names(const link::Link& link, ProjectId project,
                                                                        const FolderId& folder);
// The project list as the daemon gives it, or {reason, protocol code}.
std::expected<ProjectList, Found> project_list(const link::Link& link);

inline constexpr std::string_view kReplyDoesNotRead = "the reply of the background process does not read: {}";

struct Projects {
  Shell& shell;
  const link::Link& link;
  HeldPath& held;
  std::string home;

  ActionResult open() const;
  ActionResult open_new() const;
  ActionResult link_to(std::string_view project) const;
  ActionResult relink(std::string_view project, std::string_view folder) const;
  std::expected<void, std::string> reveal(std::string_view project, std::string_view folder) const;
  ActionResult unlink(std::string_view project, std::string_view folder, const Confirm& confirm) const;
  ActionResult remove(std::string_view project, const Confirm& confirm) const;

 private:
  ActionResult open_path(const std::string& path, bool fresh) const;
  // Clears the held folder and picks one: the folder, none when cancelled, or the failure.
  std::expected<std::optional<std::string>, ActionError> pick(std::optional<std::string> start) const;
};

}  // namespace brelk::app::actions
