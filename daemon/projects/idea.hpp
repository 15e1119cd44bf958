#pragma once
// Idea folders: a new, empty folder with a fresh git repository, made inside a parent folder
// whose missing parts are made on the way. Runs on a job thread, never on the hub.
//
//   idea::make(parent, slug)   checks both again, then:
//     1. walks up from the parent, reading each entry without following links, to the longest
//        prefix that exists ("the parent folder has no existing part" when none does); that
//        prefix must lead to a folder ("a link in the parent folder points nowhere", "a part of
//        the parent folder is not a folder") and is made canonical;
//     2. opens the prefix and makes each missing part (0755) relative to the open folder, opening
//        it again without following links, so that a link put in place meanwhile is refused;
//     3. makes the new folder ("a folder named <slug> exists in the parent folder", code
//        `exists`, when it is there already) and starts a repository in it on the git layer's
//        default branch; when that fails, ".git" and the new folder are removed only when they
//        are empty, and the failure carries code `git`;
//     4. resolves the new folder as a window's path is resolved.
//   Parts made for a missing parent stay when a later step fails.
//   idea::io(errno)   a system error as a failure: its text, code `disk-full` (ENOSPC, EDQUOT),
//                     `not-readable` (EPERM, EACCES) or `invalid`.
//   idea::make_dir(dir, name)  mkdirat with 0755.
//   idea::open_dir(dir, path, follow)  a close-on-exec directory descriptor; without `follow` a
//                     link is refused.
#include <expected>
#include <string>
#include <string_view>

#include "files/folders_table.hpp"
#include "platform/fd.hpp"
#include "protocol/control.hpp"
#include "protocol/control_brief.hpp"

namespace brelk::daemon::projects::idea {

using control::check_parent;
using control::check_slug;

control::ReplyError io(int err);
int make_dir(int dir, const std::string& name);  // 0 or the errno
std::expected<Fd, int> open_dir(int dir, const std::string& path, bool follow);

std::expected<folders::Resolved, control::ReplyError> make(std::string_view parent,
                                                           std::string_view slug);

}  // namespace brelk::daemon::projects::idea
