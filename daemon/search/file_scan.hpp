#pragma once
// The worker side of the text search of files: which files one search reads and in which
// order, how one file is read, and how hits are gathered into one ordered result set that the
// hub cuts into its reply. Cursors and units run on the text scan pool.
//
//   read_file(root, rel)     reads a file below a canonical root without following links and
//                            without blocking on a fifo: its text (a leading byte-order mark
//                            dropped), or large (over 5,000,000 bytes), binary (a zero byte in
//                            the first 8,000), in the cloud (EDEADLK), or failed (counted as
//                            unreadable or not).
//   read_into(root, rel, buffer)   the same into the caller's buffer, reused from file to file
//                            (the text is its first `size` bytes, a byte-order mark left in);
//                            the file is opened below the root's open descriptor when it has one,
//                            so that each open resolves only the file's own path.
//   key_cursor(scan)         one unit per file of a key's list whose owner paths the mask keeps;
//                            a unit that does nothing after 1,024 files skipped in a row; none
//                            once the search is no longer live or has cap hits. A unit is made
//                            with no allocation, as the pool's lock is held meanwhile.
//   direct_cursor(targets, shared, cap_check)   one unit per named file, in order.
//   emit(shared, owners, rel, scan, buffer)     files a scan's hits under each owner.
//   cut(results, cap)        the first cap hits of the results in order, and `more`.
//   lone_buffers(keys, buffers)   the buffers that no key's file list covers, by folder then path.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/search/mask.hpp"
#include "platform/fd.hpp"
#include "daemon/search/pattern.hpp"
#include "daemon/search/pool.hpp"
#include "protocol/ids.hpp"

namespace brelk::search::file_scan {

inline constexpr std::size_t kLargest = 5'000'000;  // bytes of a file that is scanned
inline constexpr std::size_t kBinaryWindow = 8'000;
inline constexpr std::size_t kSkipsBeforeYield = 1'024;
inline constexpr std::uint32_t kDefaultCap = 200;

// Where an owner's files stand in the reply: project position, folder position, found
// repository position (0: the folder itself).
struct Order {
  std::uint32_t project = 0;
  std::uint32_t folder = 0;
  std::uint32_t repository = 0;
  auto operator<=>(const Order&) const = default;
};

struct Owner {
  std::optional<std::string> prefix;  // a found repository's path inside the folder
  ProjectId project;
  FolderId folder;
  Order order;
  std::string path_of(const std::string& rel) const { return prefix ? *prefix + "/" + rel : rel; }
};

using Buffers = std::map<std::pair<FolderId, std::string>, std::string>;
using Results = std::map<std::pair<Order, std::string>, FileHits>;

struct Found {
  Results results;
  std::uint64_t total = 0;
  std::uint64_t large = 0;
  std::uint64_t unreadable = 0;
  std::uint64_t cloud = 0;
};

// One search, shared by its cursors, its units and the hub.
struct Shared {
  Shared(Token t, std::uint64_t v, Pattern p, std::optional<Mask> m, Buffers b, std::size_t c)
      : token(std::move(t)), value(v), pattern(std::move(p)), mask(std::move(m)), buffers(std::move(b)), cap(c), reached(c == 0) {}
  Token token;
  std::uint64_t value = 0;
  Pattern pattern;
  std::optional<Mask> mask;
  Buffers buffers;
  std::size_t cap = kDefaultCap;
  std::mutex m;
  Found found;
  // Whether found.total has reached cap, written with it under m: the cursors ask before every
  // file while they hold the scan pool's lock, and a read of this takes no lock.
  std::atomic<bool> reached{false};

  bool live() const { return token->load(std::memory_order_acquire) == value; }
  bool full() const { return reached.load(std::memory_order_acquire); }
  Found take();
  void count(std::uint64_t Found::* which);
};

// One key of one search: its owners and the index's sorted list of its files.
struct KeyScan {
  Key key{std::string()};
  std::vector<Owner> owners;
  std::shared_ptr<const std::vector<std::string>> files;
  std::shared_ptr<Shared> shared;
  // The canonical path of the key (and the key opened as a folder), resolved once by the first
  // unit that needs it.
  std::once_flag root_once;
  std::optional<std::string> root;
  Fd root_fd;
};

struct Direct {
  std::string path;  // relative to the folder
  std::string root;  // the folder's path
  ProjectId project;
  FolderId folder;
  Order order;
  std::optional<std::string> buffer;
};

enum class Read { text, large, binary, cloud, failed };
struct ReadOutcome {
  Read kind = Read::failed;
  std::string bytes;
  bool counts = false;  // a failure that counts as unreadable
};

ReadOutcome read_file(const std::string& root, const std::string& rel);

// A folder that files are read below: its canonical path, and the folder open (-1: none).
struct Root {
  const std::string& path;
  int fd = -1;
};
// Grows as needed and is reused by the next read; a buffer grown past a megabyte is given back
// after its scan (see settle).
struct ReadBuffer {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;
  std::string_view text() const { return {data.get(), size}; }
  void settle();
};
// The outcome of read_into: its `bytes` stay empty, the text is in the buffer.
ReadOutcome read_into(Root root, const std::string& rel, ReadBuffer& buffer);
std::string_view without_bom(std::string_view text);
void emit(Shared& s, const std::vector<const Owner*>& owners, const std::string& rel, Scan scan, bool buffer);
std::pair<std::vector<FileHits>, bool> cut(Results results, std::size_t cap);
Cursor key_cursor(std::shared_ptr<KeyScan> scan);
Cursor direct_cursor(std::vector<Direct> targets, std::shared_ptr<Shared> shared, bool cap_check);

struct KeyFiles {
  std::vector<Owner> owners;
  std::shared_ptr<const std::vector<std::string>> files;
};
std::vector<std::pair<FolderId, std::string>> lone_buffers(const std::vector<KeyFiles>& keys, const Buffers& buffers);

}  // namespace brelk::search::file_scan
