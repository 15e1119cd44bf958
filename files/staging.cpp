/*
 * Carries out one stage or unstage request as a single index write. The root is made canonical,
 * the repository is opened, and the paths whose folder part passes the link check go to
 * git::stage::write together. Refusals come from two places, the check here and git's writer, and
 * are merged and sorted at the end. A problem with the root, the repository or the write fails the
 * whole call instead, and refusals gathered so far are dropped.
 */
#include "files/staging.hpp"

#include <algorithm>

#include "files/file_reads.hpp"
#include "git/found.hpp"
#include "git/locate.hpp"
#include "git/stage.hpp"
#include "platform/fs.hpp"
#include "platform/utf8.hpp"

namespace brelk::filesvc::staging {

namespace fs = std::filesystem;
using control::ErrorCode;

std::expected<files::StageReply, StageFailure> run(const fs::path& root, const std::vector<std::string>& paths,
                                                   bool unstage, const std::optional<FoundJob>& found,
                                                   const std::shared_ptr<const git::Protected>& locations) {
  auto fail = [](std::string m, ErrorCode c, std::optional<std::string> d = std::nullopt) {
    return std::unexpected(StageFailure{std::move(m), std::move(d), c});
  };
  // The paths are opened below the canonical root, so a link on the way to the root itself does
  // not count against them.
  auto canon = canonical_root(root);
  if (!canon) {
    const int e = canon.error().code;
    if (e == EPERM || e == EACCES) return fail("Brelk cannot read the folder", ErrorCode::not_readable);
    if (e == ENOENT || e == ENOTDIR) return fail("the folder is missing", ErrorCode::missing);
    return fail("the folder cannot be read", ErrorCode::failed);
  }
  std::optional<git::Located> located;
  if (found) {
    auto l = git::found::open_found(found->folder_root, *canon, locations);
    if (!l) {
      // Plain is the one kind reported as no repository; the other kinds mean that there is one
      // which cannot be read.
      if (l.error().kind == git::found::FoundError::Kind::Plain)
        return fail("no repository holds the folder", ErrorCode::no_git);
      return fail("Brelk cannot read the repository", ErrorCode::not_supported);
    }
    located = std::move(*l);
  } else {
    auto l = git::locate(*canon);
    if (!l) {
      switch (l.error().kind) {
        case git::GitState::Kind::NoRepository: return fail("no repository holds the folder", ErrorCode::no_git);
        case git::GitState::Kind::NotReadable: return fail("Brelk cannot read the repository", ErrorCode::not_supported);
        case git::GitState::Kind::NotSupported:
          return fail("Brelk cannot read this repository's format", ErrorCode::not_supported);
      }
    }
    located = std::move(*l);
  }
  const git::Scope scope = found ? git::Scope::found(*located, *canon) : git::Scope::of(*located, *canon);

  std::vector<files::Refused> refused;
  std::vector<std::string> to_git;
  for (const auto& p : paths) {
    // For "a/b/c.txt" the folder part "a/b" is opened. The last name is not checked, so a path
    // that is itself a link is not refused here, and a name without a slash has nothing to check.
    auto slash = p.rfind('/');
    if (slash == std::string::npos) {
      to_git.push_back(p);
      continue;
    }
    auto fd = files::open_no_links(*canon / p.substr(0, slash), true);
    // ENOTDIR counts as gone too: when folder "d" was replaced by a file, the deletion of "d/x"
    // must still reach git.
    if (fd || fd.error().code == ENOENT || fd.error().code == ENOTDIR) {
      to_git.push_back(p);
    } else {
      refused.push_back({p, files::RefusedReason::outside});
    }
  }
  auto wrote = git::stage::write(*located, scope, to_git, {}, unstage ? git::stage::Direction::Unstage
                                                                      : git::stage::Direction::Stage);
  if (!wrote) {
    using K = git::stage::WriteError::Kind;
    const auto& e = wrote.error();
    switch (e.kind) {
      case K::Locked: return fail("git is busy", ErrorCode::busy);
      case K::UnsupportedExtension:
        return fail("Brelk cannot write this repository's index format", ErrorCode::not_supported);
      case K::Outside: return fail("the working folder of the repository is outside the folder", ErrorCode::outside);
      case K::Git:
        return fail("git could not write the index", ErrorCode::failed, e.codes.klass + " " + e.message);
    }
  }
  // The reason crosses over by its number, so the two enums must keep equal values for equal
  // reasons.
  for (const auto& r : wrote->refused)
    refused.push_back({utf8::lossy(r.path), static_cast<files::RefusedReason>(static_cast<int>(r.reason))});
  // A path that is not found word for word in the request gets -1 and sorts to the front. A path
  // requested twice takes its first position.
  auto place = [&](const std::string& p) -> std::ptrdiff_t {
    auto it = std::find(paths.begin(), paths.end(), p);
    return it == paths.end() ? -1 : it - paths.begin();
  };
  // For the request "b", "a" the refusals "a", "b" have places 1 and 0 and come out as "b", "a".
  // The stable sort keeps refusals with the same place in the order they were added.
  std::stable_sort(refused.begin(), refused.end(),
                   [&](const files::Refused& a, const files::Refused& b) { return place(a.path) < place(b.path); });
  return files::StageReply{std::move(refused)};
}

}  // namespace brelk::filesvc::staging
