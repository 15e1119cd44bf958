#pragma once
// The file index of one folder: the relative paths of its files, listed one folder level at a
// time, kept fresh by change notices, searched by file name. This is the index's state and its
// operations; its thread and inbox drive them one message or one listing at a time.
//
//   Index(path, lister, counters, limits)   an unopened index of the folder at `path`.
//   open_root()            the canonical root and its device, once; false when it fails.
//   open()                 open_root, then the lister's walk (kept open until the walk ends).
//   begin_request(skip, room)   what Search and Files do first: the skip set, room under the
//                          total cap, opening the root (queued), the dirty paths applied.
//   relist(folder)         lists one level and brings files and folders in line with it.
//   step()                 lists the next queued folder; true when the walk ended with it.
//   changed(paths, lost)   marks changed paths dirty; resets on a change of the folder itself,
//                          rescans on a lost notice or more than max_dirty dirty paths.
//   rescan()               queues every known folder to be listed again, keeping the files
//                          found so far (searched, marked partial) until their level is listed.
//   search(query, check)   the best 50 hits of `query`, the counts, and the `check` paths gone.
//   snapshot()             the files in byte order, shared until they change.
//   reset()                back to unopened (the skip set stays).
// Counters: `own` is the number of files held here, `total` the number held by all indexes;
// every change to the files changes both.
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brelk::search::index {

struct Limits {
  std::size_t max_files = 200'000;
  std::size_t max_folders = 50'000;
  std::size_t max_depth = 64;
  std::size_t max_dirty = 1'024;
  std::size_t max_total = 600'000;
};
inline constexpr std::size_t kLongestPath = 1'024;  // bytes of a relative path
inline constexpr std::size_t kBestHits = 50;
inline constexpr std::size_t kMostCounted = 10'000;

enum class EntryKind { file, folder, link_file, link_folder, missing_link, link_outside, pipe, socket, device, other };

struct LevelEntry {
  std::string name;
  EntryKind kind = EntryKind::other;
  bool ignored = false;   // the walk's ignore rules exclude it
  bool bad_name = false;  // the name is not valid UTF-8
};

struct LevelRead {
  std::vector<LevelEntry> entries;
  std::vector<std::pair<std::string, std::uint64_t>> devices;  // (name, device) of each folder kept
  bool capped = false;  // the level held more entries than were read
};

// The walk of a folder as the folder service opens it.
class Lister {
 public:
  virtual ~Lister() = default;
  // Opens the walk of `root` (canonical): whether no repository holds the folder, or the errno.
  virtual std::expected<bool, int> open(const std::string& root) = 0;
  virtual std::expected<LevelRead, int> level(const std::string& folder) = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  // Whether the absolute path is one that the index leaves out (protected).
  virtual bool skips(const std::string& absolute) const = 0;
};

struct Counters {
  std::shared_ptr<std::atomic<std::size_t>> own = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<std::atomic<std::size_t>> total = std::make_shared<std::atomic<std::size_t>>(0);
};

struct Found {
  std::vector<std::string> paths;
  std::vector<double> scores;
  std::uint64_t total = 0;
  bool more = false;
  bool partial = false;
  bool capped = false;
  std::vector<std::string> gone;
};

using Snapshot = std::shared_ptr<const std::vector<std::string>>;
// Asked before a listing outside the walk's turns; false when no listing permit is free.
using PermitCheck = std::function<bool()>;

class Index {
 public:
  Index(std::string path, std::unique_ptr<Lister> lister, Counters counters, Limits limits);
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  bool open_root();
  bool open();
  void begin_request(const std::vector<std::string>& skip, bool room, const PermitCheck& permit);
  void relist(const std::string& folder);
  bool step();
  void changed(const std::vector<std::string>& paths, bool lost);
  Found search(std::string_view query, const std::vector<std::string>& check);
  Snapshot snapshot();
  void reset();
  void rescan();

  bool opened() const { return opened_; }
  bool partial() const { return !queue_.empty(); }
  bool capped() const { return capped_ || needs_room_; }
  bool needs_room() const { return needs_room_; }
  const std::set<std::string>& files() const { return files_; }
  const std::set<std::string>& folders() const { return folders_; }
  // Set when the walk had work since the last notice that it ended.
  bool walking = false;
  bool notice_pending = false;

 private:
  std::set<std::string>::iterator add_file(std::set<std::string>::const_iterator hint,
                                           std::set<std::string>::node_type node);
  void remove_file(std::set<std::string>::iterator it);
  void drop_subtree(const std::string& folder);
  void apply_dirty(const PermitCheck& permit);
  void set_skip(const std::vector<std::string>& skip);
  void make_room(bool room);
  void enqueue(const std::string& folder);
  std::string joined(const std::string& rel) const;

  std::string path_;
  std::unique_ptr<Lister> lister_;
  Counters counters_;
  Limits limits_;
  std::optional<std::string> root_;
  std::uint64_t device_ = 0;
  std::set<std::string> files_;
  Snapshot snapshot_;
  std::set<std::string> folders_;
  std::deque<std::string> queue_;
  std::set<std::string> dirty_;
  std::set<std::string> skip_;
  std::set<std::string> room_wait_;
  bool opened_ = false;
  bool capped_ = false;
  bool needs_room_ = false;
  bool skip_dot_folders_ = false;
};

// The direct children in `set` of `folder` ("" is the root).
std::vector<std::string> direct(const std::set<std::string>& set, const std::string& folder);

}  // namespace brelk::search::index
