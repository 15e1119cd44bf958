// The file index's folder walk over the disk.
#include "daemon/search/disk_lister.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "git/ignore.hpp"
#include "platform/fs.hpp"
#include "platform/utf8.hpp"

namespace brelk::search::index {

namespace {

// What a link at `name` in `dir` leads to, judged against the root.
EntryKind link_kind(int dir, const std::string& name, const std::string& root) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, 0) != 0) return EntryKind::missing_link;
  char buffer[PATH_MAX];
  const std::string at = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
  if (!::realpath(at.c_str(), buffer)) return EntryKind::missing_link;
  const std::string target(buffer);
  if (!target.starts_with(root + "/")) return EntryKind::link_outside;
  if (S_ISREG(st.st_mode)) return EntryKind::link_file;
  if (S_ISDIR(st.st_mode)) return EntryKind::link_folder;
  return EntryKind::other;
}

}  // namespace

bool default_name(std::string_view name, bool folder) {
  // The names of git::ignore::default_ignored, without building a path for every entry.
  static constexpr std::string_view folders[] = {"node_modules", "target", "dist", "build", ".venv", "__pycache__"};
  if (folder && std::find(std::begin(folders), std::end(folders), name) != std::end(folders)) return true;
  return name == ".DS_Store";
}

std::expected<bool, int> DiskLister::open(const std::string& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return std::unexpected(errno);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
  root_ = root;
  scope_.reset();
  located_.reset();
  if (auto l = git::locate(root); l && !l->workdir.empty()) {
    located_ = std::move(*l);
    scope_ = git::Scope::of(*located_, root);
  }
  for (std::filesystem::path p = root;; p = p.parent_path()) {
    std::error_code ec;
    if (std::filesystem::exists(p / ".git", ec)) return false;
    if (p == p.parent_path()) break;
  }
  return true;
}

std::expected<LevelRead, int> DiskLister::level(const std::string& folder) {
  if (root_.empty()) return std::unexpected(EBADF);
  auto dir = files::open_no_links(folder.empty() ? root_ : root_ + "/" + folder, true);
  if (!dir) return std::unexpected(dir.error().code);
  auto listed = files::read_level(dir->get(), kLevelEntries);
  if (!listed) return std::unexpected(listed.error().code);
  LevelRead out;
  out.capped = listed->capped;
  // The rules that hold in this level, when a repository holds the folder.
  std::optional<git::Ignores> rules;
  if (located_ && scope_) {
    if (const auto in_workdir = scope_->to_workdir(std::filesystem::path(folder))) {
      rules = git::Ignores::guarded(located_->repo.get(), located_->guard, *in_workdir);
    }
  }
  for (auto& e : listed->entries) {
    LevelEntry entry;
    entry.bad_name = !utf8::valid(e.name);
    if (e.type == files::EntryType::Other) {  // a file system that gives no type in its listing
      if (const auto t = files::type_at(dir->get(), e.name)) e.type = *t;
    }
    // A repository's own store is never part of its files.
    entry.ignored = e.name == ".git";
    if (!entry.ignored && !entry.bad_name) {
      const auto kind = e.type == files::EntryType::Dir ? git::EntryKind::Folder : git::EntryKind::File;
      if (rules) {
        entry.ignored = rules->is_ignored(std::filesystem::path(e.name), kind).value_or(false);
      } else {
        // The name alone: the folders above it were entered, so none of them is a default name.
        entry.ignored = default_name(e.name, kind == git::EntryKind::Folder);
      }
    }
    switch (e.type) {
      case files::EntryType::File: entry.kind = EntryKind::file; break;
      case files::EntryType::Dir: {
        entry.kind = EntryKind::folder;
        if (const auto dev = files::dev_at(dir->get(), e.name)) out.devices.emplace_back(e.name, *dev);
        break;
      }
      case files::EntryType::Link: entry.kind = link_kind(dir->get(), e.name, root_); break;
      case files::EntryType::Fifo: entry.kind = EntryKind::pipe; break;
      case files::EntryType::Socket: entry.kind = EntryKind::socket; break;
      case files::EntryType::Device: entry.kind = EntryKind::device; break;
      default: entry.kind = EntryKind::other; break;
    }
    entry.name = std::move(e.name);
    out.entries.push_back(std::move(entry));
  }
  return out;
}

}  // namespace brelk::search::index
