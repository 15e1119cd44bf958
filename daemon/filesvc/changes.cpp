// A reader's batch of changed paths, spread over what depends on file contents: the git
// status, the viewed marks (checked again by the folder's worker) and the windows that show
// an affected level or file.
#include <fmt/format.h>

#include "daemon/filesvc/file_hub.hpp"
#include "platform/log.hpp"
#if BRELK_FILE_INDEX
#include "daemon/search/names.hpp"
#endif

namespace brelk::daemon::filesvc_hub {

namespace {

bool covers(const std::string& p, const std::string& q) {
  if (p.empty()) return true;
  return q == p || (q.size() > p.size() && q.starts_with(p) && q[p.size()] == '/');
}

std::string parent_of(const std::string& q) {
  auto at = q.rfind('/');
  return at == std::string::npos ? std::string() : q.substr(0, at);
}

bool shows(const Shown& s, const FolderId& folder, const std::string& q) {
  return s.files.contains({folder, q}) || s.levels.contains({folder, q}) ||
         s.levels.contains({folder, parent_of(q)});
}

std::vector<std::string> row_paths(const f::Shown& row, const std::vector<std::string>& paths) {
  if (row.rel.empty()) return paths;
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(p.empty() ? row.rel : fmt::format("{}/{}", row.rel, p));
  return out;
}

}  // namespace

bool is_index_lock(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return false;
  return path == ".git/index.lock" || path.ends_with("/.git/index.lock");
}

void files_changed(Hub& hub, FileHub& fh, const std::string& root, std::uint64_t reader,
                   const std::vector<std::string>& paths, bool everything) {
  auto* table = fh.seams.table ? fh.seams.table(hub) : nullptr;
  if (!table) return;
  const auto* entry = table->entry(root);
  if (!entry || !entry->reader || entry->reader->number != reader) return;

  // Git status: a batch of only git's own index lock does not wake the status service.
  const bool only_locks = !everything && !paths.empty() &&
                          std::all_of(paths.begin(), paths.end(), [](const auto& p) { return is_index_lock(p); });
  if (!only_locks && fh.seams.status_changed) fh.seams.status_changed(hub, root, reader);
  if (!only_locks && fh.seams.folder_changed) fh.seams.folder_changed(hub, root);
#if BRELK_FILE_INDEX
  // The file indexes of the root and of the repositories found below it.
  search_hub::index_changes(*table, root, paths, everything);
#endif

  // Viewed marks whose files may have changed are checked again by the folder's worker.
  if (!fh.marks.empty()) {
    for (const auto& row : table->shown(root)) {
      std::vector<std::string> tests;
      if (everything) tests.push_back(row.rel);
      else tests = row_paths(row, paths);
      auto marks = fh.marks.find(row.folder);
      if (marks == fh.marks.end()) continue;
      Pairs pairs;
      for (const auto& [p, s] : marks->second) {
        if (std::any_of(tests.begin(), tests.end(), [&](const auto& t) { return covers(t, p); }))
          pairs.emplace_back(p, s);
      }
      if (pairs.empty()) continue;
      auto body = table->folder_bodies().find(row.folder);
      if (body == table->folder_bodies().end()) continue;
      auto sent = send_job_from(hub, fh, 0, 0, row.folder, body->second.path, fsv::worker::Stamps{pairs, false},
                                hub.now());
      if (!sent) {
        log::linef("folder {}: the check of the viewed marks did not reach its worker", row.folder.text());
        continue;
      }
      fh.asks.insert_or_assign(*sent, Ask{Ask::Kind::Check, 0, 0, row.folder, {}, {}, std::move(pairs)});
    }
  }

  // The windows that show an affected level or file.
  for (const auto& row : table->shown(root)) {
    const auto rpaths = row_paths(row, paths);
    for (const auto& [conn, s] : fh.shown) {
      std::vector<std::string> list;
      if (everything && row.rel.empty()) {
        auto any_of = [&](const std::set<FolderPath>& set) {
          auto it = set.lower_bound({row.folder, std::string()});
          return it != set.end() && it->first == row.folder;
        };
        if (any_of(s.levels) || any_of(s.files)) list.push_back("");
      } else if (everything) {
        std::set<std::string> below;
        const std::string prefix = row.rel + "/";
        for (const auto* set : {&s.levels, &s.files}) {
          for (auto it = set->lower_bound({row.folder, std::string()}); it != set->end() && it->first == row.folder;
               ++it) {
            if (it->second == row.rel || it->second.starts_with(prefix)) below.insert(it->second);
          }
        }
        list.assign(below.begin(), below.end());
      } else {
        for (const auto& q : rpaths)
          if (shows(s, row.folder, q)) list.push_back(q);
      }
      if (list.empty()) continue;
      auto box = hub.outboxes().find(conn);
      if (box == hub.outboxes().end()) continue;
      (void)box->second->push_changed(row.project.value, row.folder, list);
    }
  }
}

}  // namespace brelk::daemon::filesvc_hub
