#pragma once
// The checkouts as the pull requests see them on the hub: their live and listed branches, the
// reads of their GitHub remotes, what a status result of one of them changes, and the short state
// of one row for the brief and triage texts. Hub thread only, except the bodies of the
// "pull-remotes" threads.
//
//   live_branch(hub, key)    the branch of a checkout as the folder table's state of its path
//                            shows it, with the default branch of its latest changes result when
//                            that saw the same branch, else the one its last remote read found;
//                            the result alone while the path is not read yet; none otherwise.
//   listed_branch(hub, path) the branch that the projects' worktree listing gives for the first
//                            entry one of whose two paths is `path`.
//   start_remote_reads(hub, keys)   a folder's own checkout is read on the folder's file worker
//                            (its Remotes job), a found repository on a "pull-remotes" thread;
//                            gives back the checkouts whose read could not start.
//   read_found(folder, found, protected)   a found repository's slugs and default branch:
//                            opened carefully below its folder, only while its real path still
//                            lies inside it.
//   remotes_read(hub, key, read)   the answer of one remote read.
//   changes_result(hub, folder, repo)   a status result of a checkout reached the hub.
//   found_branches(hub)      the folder table changed: each found repository whose live branch
//                            differs from the one last recorded is recorded and announced.
//   pulls_band(hub, row)     project, failing checks, live, changes asked, conflicts.
//   plug_checkouts(plugs, files)   takes the file workers' remote reads and the status results.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/hub.hpp"
#include "daemon/pulls/hub/targets.hpp"
#include "git/protected.hpp"
#include "git/remotes.hpp"
#include "store/tables_pulls.hpp"

namespace brelk::daemon::filesvc_hub {
struct FileHub;
}

namespace brelk::daemon::pulls_hub {

// What the remote reads keep between their start and their answer.
struct Checkouts {
  filesvc_hub::FileHub* files = nullptr;  // kept alive by the file service's own plugs
  std::uint64_t numbers = 0;
  std::map<std::uint64_t, pulls::hub::FolderRepo> jobs;  // file-worker reads by their number
  std::uint64_t changes = 0;                             // status results seen, the sequence
};

struct Band {
  std::int64_t project = 0;
  std::uint32_t failing = 0;
  bool live = false;
  bool changes = false;
  bool conflicts = false;
  bool operator==(const Band&) const = default;
};

std::optional<pulls::hub::LiveBranch> live_branch(Hub& hub, const pulls::hub::FolderRepo& key);
std::optional<std::string> listed_branch(Hub& hub, const std::string& path);
std::vector<pulls::hub::FolderRepo> start_remote_reads(Hub& hub, const std::vector<pulls::hub::FolderRepo>& keys);
std::optional<git::remotes::Checkout> read_found(const std::filesystem::path& folder, const std::string& found,
                                                const std::shared_ptr<const git::Protected>& locations);
void remotes_read(Hub& hub, const pulls::hub::FolderRepo& key, const std::optional<git::remotes::Checkout>& read);
void changes_result(Hub& hub, const FolderId& folder, const std::optional<std::string>& repo);
void found_branches(Hub& hub);
Band pulls_band(Hub& hub, const store::PullRow& row);
void plug_checkouts(Plugs& plugs, const std::shared_ptr<filesvc_hub::FileHub>& files);

}  // namespace brelk::daemon::pulls_hub
