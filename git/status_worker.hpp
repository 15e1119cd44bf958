#pragma once
// Status workers: one thread "status" per folder key reads the key's git status and sends the
// results to the hub; the hub offers jobs through a one-place inbox and never waits.
//
//   StatusThread::spawn(key, send, locations, idle)  starts the worker. `send` delivers one
//                       message to the hub and gives false once the hub is gone (the worker then
//                       ends). A worker with no job for `idle` ends too, its kept repository
//                       closed first; an offer then answers Ended and the hub starts a new one.
//   StatusThread::offer(job)  Accepted; Full (a job still waits); Ended (the worker is gone;
//                       the job is handed back). Dropping the StatusThread ends the worker
//                       after its current read.
//   read(job, locations, send)  one read, on the calling thread: opens the key's repository,
//                       reads its status and sends PathsRead (when wanted), runs the job's
//                       changes work, then sends StatusDone.
//   read(job, locations, send, kept)  the same read, reusing the repository `kept` holds from
//                       the key's last read while it is still the same repository; each status
//                       thread keeps one, so libgit2 loads the index, config, attributes and
//                       ignore files once rather than on every read.
//   encode_files(files, lossy, notes)  the status JSON of a list of changed files, written by
//                       hand: at most 5000 entries and less than 8,388,448 bytes; "total" counts
//                       every entry.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "git/located.hpp"
#include "git/protected.hpp"
#include "git/status.hpp"
#include "platform/sys_error.hpp"

namespace brelk::git::statuses {

// A repository found inside a project folder: the root under which it was found and its path.
struct FoundRepo {
  std::filesystem::path root;
  std::filesystem::path path;
};

struct StatusJob {
  std::string key;
  std::vector<std::string> folder_ids;  // for log lines
  std::optional<FoundRepo> found;
  std::uint64_t lease = 0;
  bool wants_paths = false;
  std::int64_t began = 0;  // Unix seconds when the hub asked for the read, echoed in PathsRead
  // The project-changes work of this read, run on the worker with the open repository, where the
  // key lies in it and the entries of the read; it sends its own results. None until that
  // service asks for it.
  std::function<void(const Located&, const Scope&, const std::vector<StatusFile>&)> changes;
  // Paths relative to the folder, sorted, whose stamps the status read takes for that work.
  std::vector<std::string> stamps;
};

enum class Operation { InProgress, None, NoRepository };

struct StatusDone {
  std::string key;
  std::uint64_t lease = 0;
  std::shared_ptr<const std::string> bytes;  // none: the folder has no repository
  Operation operation = Operation::NoRepository;
  bool conflicts = false;
  std::optional<std::uint64_t> total;  // "total" of a "files" status
};

struct ChangedPath {
  std::string path;
  std::optional<std::int64_t> mtime_ns;
  std::optional<std::uint64_t> size;
  bool operator==(const ChangedPath&) const = default;
};

struct PathsRead {
  std::string key;
  std::uint64_t lease = 0;
  std::vector<ChangedPath> paths;
  std::int64_t began = 0;  // the job's
};

using StatusMessage = std::variant<PathsRead, StatusDone>;
using SendToHub = std::function<bool(StatusMessage)>;

class StatusThread {
 public:
  struct Inbox;
  struct Offer {
    enum class Kind { Accepted, Full, Ended };
    Kind kind = Kind::Accepted;
    StatusJob job;  // Ended: the job handed back
  };

  static constexpr std::chrono::milliseconds kIdle{60'000};
  static SysResult<StatusThread> spawn(std::string key, SendToHub send, std::shared_ptr<const Protected> locations,
                                       std::chrono::milliseconds idle = kIdle);
  Offer offer(StatusJob job);
  StatusThread(StatusThread&&) noexcept;
  StatusThread& operator=(StatusThread&&) noexcept;
  ~StatusThread();

 private:
  explicit StatusThread(std::shared_ptr<Inbox> inbox);
  std::shared_ptr<Inbox> inbox_;
};

// The repository of a key, kept open between its reads. A read reuses it only while nothing that
// a fresh open would see differently has moved: the folder and the folders up to the working
// folder, the `.git` entry, the git and common folders (device, inode, owner, mode), the files an
// open reads (config, commondir, the user's and the system's config: also size and modification
// time) and whether the index exists. libgit2 itself re-reads a changed index, attribute or
// ignore file and reads refs and HEAD afresh, so those may change under a kept repository.
// Anything else differing, a failed check or a failed read drops it, and the read opens afresh.
class KeptRepository {
 public:
  KeptRepository();
  ~KeptRepository();
  KeptRepository(KeptRepository&&) noexcept;
  KeptRepository& operator=(KeptRepository&&) noexcept;
  // How many times a read opened the repository afresh through this.
  std::uint64_t opens() const;
  struct State;

 private:
  std::unique_ptr<State> state_;
  friend void read(const StatusJob&, const std::shared_ptr<const Protected>&, const SendToHub&, KeptRepository&);
};

void read(const StatusJob& job, const std::shared_ptr<const Protected>& locations, const SendToHub& send);
void read(const StatusJob& job, const std::shared_ptr<const Protected>& locations, const SendToHub& send,
          KeptRepository& kept);

inline constexpr std::size_t kMaxEntries = 5000;
inline constexpr std::size_t kMaxText = 8'388'448;

struct Encoded {
  std::string bytes;
  std::uint64_t total = 0;
};
// `lfs` names the entries that Git LFS stores.
Encoded encode_files(const std::vector<StatusFile>& files, const std::function<bool(const StatusFile&)>& lfs);

}  // namespace brelk::git::statuses
