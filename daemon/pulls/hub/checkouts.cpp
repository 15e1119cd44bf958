#include "daemon/pulls/hub/checkouts.hpp"

#include <fmt/format.h>

#include "daemon/filesvc/file_hub.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/projects/projects_hub.hpp"
#include "daemon/pulls/hub/attach.hpp"
#include "daemon/pulls/hub/plug.hpp"
#include "daemon/pulls/hub/results.hpp"
#include "git/found.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"

namespace brelk::daemon::pulls_hub {

namespace ph = pulls::hub;
namespace fs = std::filesystem;

namespace {

std::optional<std::string> folder_path(const folders::Folders* table, const FolderId& folder) {
  if (!table) return std::nullopt;
  auto it = table->folder_bodies().find(folder);
  if (it == table->folder_bodies().end()) return std::nullopt;
  return it->second.path;
}

// A found repository's path: relative, with no "." or ".." part.
bool below(const std::string& rel) {
  if (rel.empty() || rel.front() == '/') return false;
  for (const auto& part : fs::path(rel)) {
    if (part == "." || part == ".." || part.empty()) return false;
  }
  return true;
}

// The real path of a found repository when it still lies inside its folder: a link swapped in
// since the folder was read must not lead the read elsewhere.
std::optional<fs::path> inside(const fs::path& root, const std::string& rel) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path real = fs::canonical(root / rel, ec);
  if (ec) return std::nullopt;
  const std::string r = real_root.string(), p = real.string();
  if (p.size() <= r.size() || p.compare(0, r.size(), r) != 0 || p[r.size()] != '/') return std::nullopt;
  return real;
}

// The branch facts of the checkout's latest changes result, when it carries them.
std::optional<ph::LiveBranch> from_changes(Hub& hub, const ph::FolderRepo& key) {
  const auto* projects = projects::state_of(hub);
  if (!projects) return std::nullopt;
  const auto* result = projects->feed.result_of(projects::feed::UnitKey{key.folder, key.found});
  if (!result) return std::nullopt;
  const auto* ok = std::get_if<::brelk::changes::ChangesOk>(&result->value);
  if (!ok || !ok->branch) return std::nullopt;
  ph::LiveBranch live;
  live.current = ok->branch->current;
  live.default_branch = ok->branch->default_branch ? ok->branch->default_branch : ok->default_branch;
  live.detached = ok->branch->detached.has_value();
  if (live.detached) live.current.reset();
  return live;
}

}  // namespace

std::optional<ph::LiveBranch> live_branch(Hub& hub, const ph::FolderRepo& key) {
  const auto changes = from_changes(hub, key);
  // The folder table follows every checkout, watched or not, and is never older than the last
  // changes result, which stays cached after its window stopped watching: the table decides the
  // branch, and the result adds the default branch when it saw the same one.
  const auto* table = folders_hub::table(hub);
  const auto path = folder_path(table, key.folder);
  if (!path || (key.found && !below(*key.found))) return changes;
  const auto shown = table->state_of(key.found ? folders::Folders::key_of(*path, *key.found) : *path);
  std::optional<ph::LiveBranch> live;
  if (const auto* b = std::get_if<folder_state::Branch>(&shown.value)) live = ph::LiveBranch{b->name, std::nullopt, false};
  if (std::holds_alternative<folder_state::Detached>(shown.value)) live = ph::LiveBranch{std::nullopt, std::nullopt, true};
  // Not read yet: the last result is all there is. Any other state has no branch.
  if (!live) return std::holds_alternative<folder_state::Reading>(shown.value) ? changes : std::nullopt;
  if (changes && changes->current == live->current && changes->detached == live->detached) {
    live->default_branch = changes->default_branch;
  }
  // A status result without its branch part leaves the default branch to the remote read, which
  // ends before any branch of the checkout becomes a target.
  if (!live->default_branch) {
    const auto& defaults = state(hub).pulls.defaults;
    if (auto d = defaults.find(key); d != defaults.end()) live->default_branch = d->second;
  }
  return live;
}

std::optional<std::string> listed_branch(Hub& hub, const std::string& path) {
  const auto* projects = projects::state_of(hub);
  if (!projects) return std::nullopt;
  for (const auto& [repository, trees] : projects->worktree_lists) {
    for (const auto& tree : trees) {
      if (tree.path == path || tree.real == path) return tree.branch;
    }
  }
  return std::nullopt;
}

std::optional<git::remotes::Checkout> read_found(const fs::path& folder, const std::string& found,
                                                const std::shared_ptr<const git::Protected>& locations) {
  if (!below(found)) return std::nullopt;
  const auto real = inside(folder, found);
  if (!real) return std::nullopt;
  auto located = git::found::open_found(folder, *real, locations);
  if (!located) return std::nullopt;
  if (!git::remotes::guard(*real)) return std::nullopt;
  return git::remotes::checkout_of(located->repo.get());
}

void remotes_read(Hub& hub, const ph::FolderRepo& key, const std::optional<git::remotes::Checkout>& read) {
  auto& p = state(hub).pulls;
  const std::optional<std::vector<git::RemoteSlug>> slugs = read ? std::optional(read->slugs) : std::nullopt;
  if (read) p.defaults[key] = read->default_branch;
  p.reading.erase(key);
  const auto old = p.known.find(key);
  const std::optional<std::vector<git::RemoteSlug>> before =
      old == p.known.end() ? std::nullopt : std::optional(old->second);
  if (slugs) {
    p.known[key] = *slugs;
  } else if (!before) {
    // A failed read records no remotes: the checkout is read again only once marked for it.
    p.known[key] = {};
  }
  if (before != p.known[key]) announce_folder(hub, key.folder);
  p.pump = true;
  answer_attaches(hub, false);
}

std::vector<ph::FolderRepo> start_remote_reads(Hub& hub, const std::vector<ph::FolderRepo>& keys) {
  std::vector<ph::FolderRepo> waiting;
  auto& st = state(hub);
  const auto* table = folders_hub::table(hub);
  for (const auto& key : keys) {
    const auto path = folder_path(table, key.folder);
    if (!path || (key.found && !below(*key.found))) {
      remotes_read(hub, key, std::nullopt);
      continue;
    }
    if (!key.found && st.checkouts.files) {
      // The folder's own repository: its file worker reads it as one more job.
      const std::uint64_t number = ++st.checkouts.numbers;
      if (filesvc_hub::send_remotes(hub, *st.checkouts.files, *path, number)) {
        st.checkouts.jobs.emplace(number, key);
      } else {
        waiting.push_back(key);
      }
      continue;
    }
    if (st.remote_threads >= kRemoteThreads) {
      waiting.push_back(key);
      continue;
    }
    std::shared_ptr<const git::Protected> locations;
    if (st.checkouts.files) locations = st.checkouts.files->locations;
    auto started = thread::spawn("pull-remotes", [tx = hub.tx(), key, root = fs::path(*path), locations] {
      // Without the file service a folder's own repository is read here too.
      auto read = key.found ? read_found(root, *key.found, locations) : git::remotes::read_checkout(root);
      tx.send(msg::RunOnHub::of([key, read = std::move(read)](Hub& h) {
        --state(h).remote_threads;
        remotes_read(h, key, read);
      }));
    });
    if (!started) {
      waiting.push_back(key);
      continue;
    }
    started->detach();
    ++st.remote_threads;
  }
  return waiting;
}

namespace {

// Records the found repository's live branch; true when it differs from the one last recorded
// (or none was).
bool branch_moved(Hub& hub, const ph::FolderRepo& key) {
  auto& last = state(hub).pulls.last_branches;
  const auto live = live_branch(hub, key);
  const std::optional<std::string> current = live ? live->current : std::nullopt;
  auto it = last.find(key);
  if (it != last.end() && it->second == current) return false;
  last[key] = current;
  return true;
}

}  // namespace

void changes_result(Hub& hub, const FolderId& folder, const std::optional<std::string>& repo) {
  auto& st = state(hub);
  auto& p = st.pulls;
  const ph::FolderRepo key{repo, folder};
  p.changes[key] = ++st.checkouts.changes;
  if (key.found && branch_moved(hub, key)) announce_folder(hub, folder);
  if (p.known.contains(key)) p.reread.insert(key);
  p.pump = true;
}

void found_branches(Hub& hub) {
  const auto* table = folders_hub::table(hub);
  if (!table) return;
  for (const auto& [id, body] : table->folder_bodies()) {
    bool moved = false;
    for (const auto& found : found_in(hub, body.path)) moved = branch_moved(hub, ph::FolderRepo{found, id}) || moved;
    if (moved) announce_folder(hub, id);
  }
}

Band pulls_band(Hub& hub, const store::PullRow& stored) {
  const store::PullRow row = overlay(hub, stored);
  Band band;
  band.project = row.project;
  if (row.checks_failing && *row.checks_failing >= 0 && *row.checks_failing <= 4294967295LL) {
    band.failing = static_cast<std::uint32_t>(*row.checks_failing);
  }
  band.live = row.state == "open" || row.state == "draft";
  band.changes = row.review == "changes";
  const auto& rows = state(hub).pulls.rows;
  if (auto it = rows.find(row.id); it != rows.end()) band.conflicts = it->second.merge == pulls::fold::Merge::conflicts;
  return band;
}

void plug_checkouts(Plugs& plugs, const std::shared_ptr<filesvc_hub::FileHub>& files) {
  if (files) {
    plugs.before_loop.push_back([raw = files.get()](Hub& hub) { state(hub).checkouts.files = raw; });
    auto before = files->seams.slugs_done;
    files->seams.slugs_done = [before](Hub& hub, std::uint64_t number,
                                       std::optional<std::vector<git::RemoteSlug>> slugs,
                                       std::optional<std::string> default_branch) {
      auto& jobs = state(hub).checkouts.jobs;
      auto it = jobs.find(number);
      if (it == jobs.end()) {
        if (before) before(hub, number, std::move(slugs), std::move(default_branch));
        return;
      }
      const ph::FolderRepo key = it->second;
      jobs.erase(it);
      std::optional<git::remotes::Checkout> read;
      if (slugs) read = git::remotes::Checkout{std::move(*slugs), std::move(default_branch)};
      remotes_read(hub, key, read);
    };
  }
  // Every status result of a checkout: its sequence, a found repository's branch, a new read of
  // its remotes and a new derivation of the targets.
  plugs.project_changes.push_back([](Hub& hub, ProjectId, const FolderId& folder,
                                     const std::optional<std::string>& repo) { changes_result(hub, folder, repo); });
}

}  // namespace brelk::daemon::pulls_hub
