#pragma once
// The file reads of a detail's merge, done on the folder's file worker so that the hub thread
// only writes rows. A row whose checkout stands on another branch than its pull request's head
// gets its review threads placed by the text of the checked-out files: the worker reads each
// file once and places the threads, and the merge runs when the places come back. A row on its
// own head, or with no known branch, is merged at once with GitHub's placement.
//
//   plug_merge_reads(plugs, files)  the merges wait for the file service's Custom jobs of kind
//                                   PullPlace (plugged after the pull requests).
//   merge_read_done(hub, job, r)    the places of a job are back: the newest detail of its row
//                                   is merged with them; the places of an older read are let go.
#include <any>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "daemon/core/hub.hpp"
#include "daemon/pulls/detail.hpp"

namespace brelk::daemon::filesvc_hub {
struct FileHub;
}

namespace brelk::daemon::pulls_hub {

// A merge that waits for its files.
struct MergeRead {
  std::int64_t row = 0;
  std::string key;
  FolderId folder;  // the folder whose files were read
  std::shared_ptr<const pulls::detail::Detail> detail;
  std::optional<std::string> viewer;
};

struct MergeReads {
  // The file service, kept alive by its own plugs.
  filesvc_hub::FileHub* files = nullptr;
  std::map<std::uint64_t, MergeRead> waiting;      // by file job number
  std::map<std::int64_t, std::uint64_t> newest;    // row id -> the job of its newest detail
};

// How long the worker may take to start the reads: a folder busy with other jobs still places.
inline constexpr std::chrono::seconds kPlaceDeadline{30};
// At most this many merges wait for their files; beyond it a row merges with the reads on the
// hub, as it would without a file worker.
inline constexpr std::size_t kWaitingLimit = 256;

void plug_merge_reads(Plugs& plugs, std::shared_ptr<filesvc_hub::FileHub> files);
void merge_read_done(Hub& hub, std::uint64_t job, std::any result);

}  // namespace brelk::daemon::pulls_hub
