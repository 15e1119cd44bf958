#pragma once
// One file worker per folder: a thread "files-N" with a bounded inbox of 16 jobs, doing the
// blocking reads, listings, diffs, staging and writes of the hub's file requests one at a time
// and handing each result to the hub through the `Sink` given at spawn.
//
//   FileWorker::spawn(number, root, sink, protected, journal, idle)   starts the thread, which
//                           ends by itself once it had no job for `idle` (a folder nobody uses
//                           keeps no thread; the hub starts a new one at the next job).
//   FileWorker::send(job)   puts the job in without waiting: Sent, Full (16 waiting) or Gone
//                           (the thread ended); the job comes back when not sent.
//   FileWorker::idled()     whether the thread ended because it stayed idle.
//   worker::run_job(...)    what the thread does with one job (tests call it directly).
//
// A job whose deadline passed before the worker took it is answered Expired and does no work.
// A staging or write job carries a started flag that the worker claims when it takes the job
// and the hub claims when it gives the job up: the hub never expires a job the worker claimed,
// and the worker never runs one the hub gave up. A job on a repository found below the folder (`found`)
// works in that repository with its path made relative to it; paths in the result are made
// relative to the folder again.
#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "files/deadlines.hpp"
#include "files/file_reads.hpp"
#include "files/listing.hpp"
#include "files/staging.hpp"
#include "files/writes.hpp"
#include "git/remotes.hpp"
#include "protocol/files.hpp"

namespace brelk::filesvc {

namespace worker {

// A check that rides on a Read or Diff job (the re-anchoring of the review threads of the file
// the window opens): the worker runs it after the read, after its own one-shot pause, and sends
// its result to the hub as a second message, a done::Custom under the check's own number. A job
// that was not carried out sends an empty result, so the hub knows the check did not run.
struct Later {
  std::uint64_t number = 0;
  std::optional<std::chrono::milliseconds> pause;
  std::function<std::any(const std::filesystem::path& root)> run;
};

struct List { std::string path; };
struct Read {
  std::string path;
  std::optional<Later> later;
};
struct ReadImage { std::string path; };
struct Diff {
  std::string path;
  std::optional<std::string> old;
  files::Against against = files::Against::head;
  std::optional<Later> later;
};
struct Stage {
  std::vector<std::string> paths;
  Started started;
  bool unstage = false;
};
struct Write {
  std::string path;
  std::string text;
  std::optional<Stamp> stamp;
  Started started;
};
struct StampOf { std::string path; };
struct Stamps {
  std::vector<std::pair<std::string, Stamp>> pairs;
  bool list = false;
};
// Work that another part of the daemon gives as a function of the folder's root (the reads of
// review anchors): it runs on the worker thread like any job, and its result goes back as it is.
struct Custom {
  Kind kind = Kind::ThreadCreate;
  std::string path;
  std::function<std::any(const std::filesystem::path& root)> run;
};
// The GitHub slugs of the remotes of the folder's own repository (the pull requests' remote
// read). It is no file request: its owner sends it and takes its `Slugs` result, which the
// worker gives even past the deadline (an empty read) so that the owner always hears back.
struct Remotes {};
using Work = std::variant<List, Read, ReadImage, Diff, Stage, Write, StampOf, Stamps, Custom, Remotes>;

struct Job {
  Work work;
  Instant deadline;
  std::optional<std::chrono::milliseconds> pause;
  std::uint64_t number = 0;
  std::uint64_t conn = 0;
  std::uint64_t id = 0;
  FolderId folder;
  std::optional<FoundJob> found;
};

namespace done {
struct Expired {};
struct Listed { std::expected<Listing, Failure> result; };
struct Read { std::expected<std::string, Failure> result; };  // encoded content, image or diff
struct Staged { std::expected<files::StageReply, staging::StageFailure> result; };
struct Written { std::expected<Stamp, writes::WriteFailure> result; };
struct StampRead { std::expected<std::optional<Stamp>, Failure> result; };
struct Changed { std::expected<std::vector<std::string>, Failure> result; };
struct Custom { std::any result; };
// None when the read failed or did not run; the default branch's short name with the slugs.
struct Slugs {
  std::optional<std::vector<git::RemoteSlug>> slugs;
  std::optional<std::string> default_branch;
};
}  // namespace done
using Done = std::variant<done::Expired, done::Listed, done::Read, done::Staged, done::Written, done::StampRead,
                          done::Changed, done::Custom, done::Slugs>;

// What the worker shares with the hub.
struct Context {
  std::filesystem::path root;
  std::shared_ptr<const git::Protected> locations;
  std::shared_ptr<pending::Writes> journal;
};

Done run_job(const Context& context, Job& job, Instant now);
// The check a Read or Diff job carries, taken out of the job.
std::optional<Later> take_later(Job& job);
// The check's message: its result, or an empty one when the job it rode on was not carried out.
Done run_later(const Context& context, Later& later, bool carried);

}  // namespace worker

// How results reach the hub: false when the hub is gone (the thread then ends).
using Sink = std::function<bool(std::uint64_t worker, std::uint64_t job, worker::Done done)>;

class FileWorker {
 public:
  static constexpr std::size_t kInbox = 16;
  static constexpr std::chrono::milliseconds kIdle{60'000};
  enum class Sent { Sent, Full, Gone };

  static SysResult<std::shared_ptr<FileWorker>> spawn(std::uint64_t number, std::filesystem::path root, Sink sink,
                                                      std::shared_ptr<const git::Protected> locations,
                                                      std::shared_ptr<pending::Writes> journal,
                                                      std::chrono::milliseconds idle = kIdle);
  ~FileWorker();
  FileWorker(const FileWorker&) = delete;

  // On Full and Gone the job is left in `job`.
  Sent send(worker::Job& job);
  std::uint64_t number() const { return number_; }
  bool idled() const;

  struct Inbox {
    std::mutex m;
    std::condition_variable cv;
    std::deque<worker::Job> q;
    bool sender_gone = false;
    bool receiver_gone = false;
    bool idled = false;  // the thread ended after `idle` without a job
  };

 private:
  FileWorker() = default;
  std::uint64_t number_ = 0;
  std::shared_ptr<Inbox> inbox_;
  std::thread thread_;
};

}  // namespace brelk::filesvc
