#pragma once
// The page's commands of the project, terminal and file actions, run on the blocking pool.
// Until the link has started they fail as without a connection.
//
//   projects:  open_folder, open_folder_new, link_folder, relink_folder, unlink_folder,
//              remove_project, reveal_folder
//   work:      project_holders, choose_idea_parent, idea_start, and through Work::ask_within
//              (5 s, shown paths): project_rename, project_select, project_snooze,
//              project_watch, project_touch, project_files, project_dismiss_offer,
//              project_open_worktree, project_resolve_start, brief_get,
//              project_worktree_preview and project_worktree_start (their parent folder from
//              the session parent setting; a "parent" argument is refused)
//   terminals: terminal_close, terminal_new_shell (null once started), terminal_open,
//              terminals_search; terminal_seen, terminal_clear (text failures)
//   files:     files_list, file_read, file_read_image, files_close, viewed_set, viewed_list,
//              git_watch (null), git_diff, files_search, files_text_search, file_write,
//              git_stage, git_unstage, reveal_file, copy_path, copy_text (no daemon needed)
//   window:    open_link, open_terminal_link (addresses parsed on the main thread and opened
//              by the desktop), layout_get, choose_idea_folder, choose_session_parent,
//              settings_write
#include <memory>
#include <optional>

#include "app/actions/projects.hpp"
#include "app/kept/kept.hpp"
#include "app/link/link.hpp"
#include "app/shell/router.hpp"
#include "app/shell/shell.hpp"

namespace brelk::app::actions {

using LinkHolder = std::shared_ptr<std::optional<link::Link>>;

// `held` is the folder that waits for a new project, `ideas` the parent folder last chosen for
// ideas; both are made once at start-up. `kept` gives idea_start the idea folder setting for
// the "default" parent (without it, that parent is not supported).
void add_action_commands(Router& router, Shell& shell, const LinkHolder& holder, std::shared_ptr<HeldPath> held,
                         std::shared_ptr<IdeaParent> ideas, std::shared_ptr<kept::Kept> kept = {});
void add_window_commands(Router& router, Shell& shell, const LinkHolder& holder, std::shared_ptr<kept::Kept> kept);

}  // namespace brelk::app::actions
