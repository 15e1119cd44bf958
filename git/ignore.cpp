/*
 * Checks the rule files libgit2 would consult for a path and turns to libgit2 only if none was
 * refused. ignore::check joins two halves, the files inside the working tree and those outside it.
 * Ignores runs it once for a folder and falls back to a fixed list of names after a refusal;
 * read_attributes runs it on each call and reports not_read. LfsChecker uses the halves separately
 * to cache each of them. Repository pointers are borrowed and must outlive the objects that hold
 * them.
 */
#include "git/ignore.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "git/errors.hpp"
#include "git/handles.hpp"

namespace brelk::git {
namespace fs = std::filesystem;
namespace {

// A file of exactly this many bytes is accepted, one byte more is refused.
constexpr off_t kRuleLimit = 1048576;

enum class AttrValue { Set, Unset, Unspecified, Value };

// Needs the very pointer git_attr_get returned, not a copy of its text: libgit2 marks set and
// unset by special pointers. Null reads as unspecified.
AttrValue value_of(const char* v) {
  switch (git_attr_value(v)) {
    case GIT_ATTR_VALUE_TRUE: return AttrValue::Set;
    case GIT_ATTR_VALUE_FALSE: return AttrValue::Unset;
    case GIT_ATTR_VALUE_STRING: return AttrValue::Value;
    default: return AttrValue::Unspecified;
  }
}

std::optional<fs::path> workdir_of(git_repository* repo) {
  const char* w = git_repository_workdir(repo);
  if (!w) return std::nullopt;
  return trimmed(fs::path(w));
}

}  // namespace

namespace ignore {

// A missing entry, a folder and a dangling link pass, since they hold no rules to read. A link is
// judged by its final target, so one leading to a pipe fails like the pipe itself.
bool regular(const fs::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return true;
  if (S_ISDIR(st.st_mode)) return true;
  if (S_ISREG(st.st_mode)) return st.st_size <= kRuleLimit;
  if (S_ISLNK(st.st_mode)) {
    if (::stat(path.c_str(), &st) != 0) return true;
    if (S_ISDIR(st.st_mode)) return true;
    if (S_ISREG(st.st_mode)) return st.st_size <= kRuleLimit;
  }
  return false;
}

RuleFiles check_in_tree(const fs::path& workdir, const fs::path& folder, const char* name) {
  RuleFiles out;
  // For folder "a/b" and name ".gitignore" the list becomes ".gitignore", "a/.gitignore",
  // "a/b/.gitignore".
  std::vector<fs::path> in_tree{fs::path(name)};
  fs::path sofar;
  for (const auto& part : folder) {
    if (part.empty() || part == ".") continue;
    sofar /= part;
    in_tree.push_back(sofar / name);
  }
  for (const auto& rel : in_tree) {
    struct stat st;
    fs::path full = workdir / rel;
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    if (S_ISREG(st.st_mode) && st.st_size <= kRuleLimit) {
      out.any = true;
      continue;
    }
    // Links end here even when they lead to a small plain file: unlike regular(), this check does
    // not follow them. The path reported is relative to the working folder.
    out.refused = rel;
    return out;
  }
  return out;
}

RuleFiles check_outside(git_repository* repo, const std::optional<Guard>& guard, const char* info,
                        const char* key, const char* global) {
  RuleFiles out;
  std::vector<fs::path> others{trimmed(fs::path(git_repository_commondir(repo))) / "info" / info};
  std::optional<fs::path> global_file;
  git_config* c = nullptr;
  if (git_repository_config_snapshot(&c, repo) == 0) {
    Config cfg(c);
    Buf value;
    // git_config_get_path expands a leading "~", which a plain string read would leave in place.
    if (git_config_get_path(&value.b, c, key) == 0 && value.b.ptr) global_file = fs::path(value.b.ptr);
  }
  if (!global_file) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // An empty XDG_CONFIG_HOME counts as unset. With HOME at "/h" and the name "ignore" the file
    // is "/h/.config/git/ignore".
    if (xdg && *xdg) global_file = fs::path(xdg) / "git" / global;
    else if (home) global_file = fs::path(home) / ".config" / "git" / global;
  }
  if (global_file) others.push_back(*global_file);
  for (const auto& f : others) {
    // Protection is asked first, so regular() does not touch a protected file. Without a guard
    // only type and size decide.
    if ((guard && guard->locations && guard->locations->skips(f, guard->root)) || !regular(f)) {
      out.refused = f;
      return out;
    }
    std::error_code ec;
    if (fs::is_regular_file(f, ec)) out.any = true;
  }
  return out;
}

std::optional<fs::path> check(git_repository* repo, const std::optional<Guard>& guard, const fs::path& folder,
                              const char* name, const char* info, const char* key, const char* global) {
  auto workdir = workdir_of(repo);
  if (!workdir) return std::nullopt;
  if (auto in_tree = check_in_tree(*workdir, folder, name); in_tree.refused) return in_tree.refused;
  return check_outside(repo, guard, info, key, global).refused;
}

bool default_ignored(const fs::path& path, EntryKind kind) {
  static const char* names[] = {"node_modules", "target", "dist", "build", ".venv", "__pycache__"};
  auto is_named = [](const fs::path& p) {
    for (const char* n : names)
      if (p == n) return true;
    return false;
  };
  std::vector<fs::path> parts;
  for (const auto& p : path)
    if (!p.empty()) parts.push_back(p);
  if (parts.empty()) return false;
  // A listed name counts anywhere above the last part, so "a/build/x.o" is ignored. As the last
  // part it counts only for a folder, so a plain file called "build" is kept.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (is_named(parts[i])) return true;
  if (kind == EntryKind::Folder && is_named(parts.back())) return true;
  return parts.back() == ".DS_Store";
}

std::expected<Attributes, ReadError> read_attributes(git_repository* repo, const std::optional<Guard>& guard,
                                                     const std::string& path, unsigned flags) {
  register_once();
  Attributes out;
  auto workdir = workdir_of(repo);
  if (!workdir) return out;
  struct stat st;
  // A link's content is its target path, not file data, so it keeps the default of no attributes.
  if (lstat((*workdir / path).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return out;
  if (check(repo, guard, fs::path(path).parent_path(), ".gitattributes", "attributes", "core.attributesFile",
            "attributes")) {
    out.not_read = true;
    return out;
  }
  auto get = [&](const char* name) -> std::expected<const char*, ReadError> {
    const char* v = nullptr;
    if (int rc = git_attr_get(&v, repo, flags, path.c_str(), name); rc != 0)
      return std::unexpected(ReadError::last(rc));
    return v;
  };
  auto binary = get("binary");
  if (!binary) return std::unexpected(binary.error());
  if (value_of(*binary) == AttrValue::Set) {
    out.binary = true;
  } else {
    auto diff = get("diff");
    if (!diff) return std::unexpected(diff.error());
    // A plain "-diff" marks the file binary as well; a named driver such as "diff=cpp" does not.
    out.binary = value_of(*diff) == AttrValue::Unset;
  }
  auto filter = get("filter");
  if (!filter) return std::unexpected(filter.error());
  // Only a filter with a name counts: a bare "filter" or "-filter" leaves both fields false.
  if (value_of(*filter) == AttrValue::Value) {
    out.filtered = true;
    out.lfs = std::string_view(*filter) == "lfs";
  }
  auto enc = get("working-tree-encoding");
  if (!enc) return std::unexpected(enc.error());
  out.encoded = value_of(*enc) == AttrValue::Value;
  return out;
}

}  // namespace ignore

Ignores Ignores::guarded(git_repository* repo, const std::optional<Guard>& guard, fs::path folder) {
  register_once();
  Ignores out;
  // Runs before `folder` is moved from, and covers the rule files down to that folder; another
  // folder needs its own Ignores.
  out.refused_ = ignore::check(repo, guard, folder, ".gitignore", "exclude", "core.excludesFile", "ignore");
  out.folder_ = std::move(folder);
  out.repo_ = repo;
  return out;
}

std::expected<bool, ReadError> Ignores::is_ignored(const fs::path& path, EntryKind kind) const {
  fs::path full = folder_.empty() ? path : folder_ / path;
  // Asking libgit2 here would make it read the refused file.
  if (refused_) return ignore::default_ignored(full, kind);
  std::string p = full.native();
  // The trailing slash lets folder-only patterns such as "build/" match.
  if (kind == EntryKind::Folder || kind == EntryKind::Link) p += "/";
  int ignored = 0;
  if (int rc = git_ignore_path_is_ignored(&ignored, repo_, p.c_str()); rc != 0)
    return std::unexpected(ReadError::last(rc));
  return ignored != 0;
}

LfsChecker::LfsChecker(git_repository* repo, std::optional<Guard> guard)
    : repo_(repo), guard_(std::move(guard)) {
  register_once();
  workdir_ = workdir_of(repo);
}

namespace {
bool index_has_attributes(git_repository* repo) {
  git_index* index = nullptr;
  if (git_repository_index(&index, repo) != 0) return true;  // unknown: ask libgit2 each time
  bool found = false;
  const std::size_t n = git_index_entrycount(index);
  for (std::size_t i = 0; i < n && !found; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (!e || !e->path) continue;
    std::string_view p(e->path);
    // Matches the whole file name: "docs/.gitattributes" counts, "my.gitattributes" does not.
    found = p == ".gitattributes" || p.ends_with("/.gitattributes");
  }
  git_index_free(index);
  return found;
}
}  // namespace

// Results about rule files and the index are kept for the life of the object, so later changes to
// them may go unnoticed. Refusals and libgit2 errors both answer false.
bool LfsChecker::is_lfs(const fs::path& path) {
  if (!workdir_) return false;
  // The rule files outside the tree are the same for every path: looked at once.
  if (!outside_) outside_ = ignore::check_outside(repo_, guard_, "attributes", "core.attributesFile", "attributes");
  if (outside_->refused) return false;
  fs::path folder = path.parent_path();
  auto it = passed_.find(folder);
  if (it == passed_.end()) it = passed_.emplace(folder, ignore::check_in_tree(*workdir_, folder, ".gitattributes")).first;
  if (it->second.refused) return false;
  // With no attributes file on the path's way, on disk or in the index (libgit2 reads the
  // index's copy of one deleted from the working tree), no filter can be set on it.
  if (!indexed_) indexed_ = index_has_attributes(repo_);
  if (!it->second.any && !outside_->any && !*indexed_) return false;
  const char* v = nullptr;
  // The system-wide attributes file is not among those checked above, so the flag keeps libgit2
  // from reading it.
  if (git_attr_get(&v, repo_, GIT_ATTR_CHECK_NO_SYSTEM, path.c_str(), "filter") != 0) return false;
  if (git_attr_value(v) != GIT_ATTR_VALUE_STRING || std::string_view(v) != "lfs") return false;
  struct stat st;
  // Done last, so only paths marked "lfs" cost this extra lstat.
  if (lstat((*workdir_ / path).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  return true;
}

}  // namespace brelk::git
