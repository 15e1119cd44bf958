#pragma once
// Scrollback: the raw output of one terminal in at most two rotating segment files.
//
// File "<terminal id>.<number>" in the scrollback folder; a 16-byte header (all big-endian):
// "BRSB", version 1 (u32), the stream position of the first data byte (u64); then the raw bytes.
//
// API (no lock of its own: the terminal's lock guards a Scrollback; a Replay is read elsewhere):
//   Scrollback(folder, terminal, fault, capacity)  empty, creates no file
//   append(position, bytes)     stores output; rotates at capacity; never buffers
//   replay(known, end)          a snapshot of open file pieces; read with Replay::read_chunks
//   delete_all()                removes every segment; numbers are not reused
//   Scrollback::restore(...)    rebuilds from the files at daemon start, with notes to log
//   delete_orphans(folder, live), segment_files_all, segment_files, parse_name, remove
// The terminal is named by the text form of its identifier (32 lower-case hexadecimal digits).
// Notes are "{path}: {error}"; the caller prefixes them for the log.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/failure.hpp"
#include "terminal/fd.hpp"

namespace brelk::terminal {

inline constexpr std::uint64_t kSegmentCapacity = 5'242'880;
inline constexpr std::size_t kHeaderSize = 16;

// A failure of a file operation from its error number: ENOSPC is "disk-full", anything else "io".
Failure io_failure(int err);

// Injected append failures, shared by every scrollback (disarmed when both counts are 0).
struct FaultCounts {
  std::atomic<std::uint64_t> pass{0};
  std::atomic<std::uint64_t> fail{0};
};

class Fault {
 public:
  Fault() : counts_(std::make_shared<FaultCounts>()) {}
  void fail_after(std::uint64_t pass, std::uint64_t fail) {
    counts_->pass.store(pass);
    counts_->fail.store(fail);
  }
  // True when this append must fail.
  bool take();

 private:
  std::shared_ptr<FaultCounts> counts_;
};

struct Segment {
  std::filesystem::path path;
  std::uint64_t number = 0;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  Fd file;  // only the newest segment may hold one, for appending
  std::uint64_t end() const { return start + length; }
};

class Replay {
 public:
  struct Part {
    std::uint64_t offset = 0;    // in the file, header counted
    std::uint64_t position = 0;  // stream position of its first byte
    std::uint64_t length = 0;
    Fd file;
  };
  using Consumer = std::function<Result<void>(std::uint64_t position, std::string_view bytes)>;

  std::vector<Part> parts;
  std::uint64_t from = 0;
  std::uint64_t end = 0;
  bool whole = false;

  // Hands every byte to the consumer in pieces of at most `chunk` bytes; stops at the first error.
  Result<void> read_chunks(std::size_t chunk, const Consumer& consumer);
};

class Scrollback {
 public:
  Scrollback(std::filesystem::path folder, std::string terminal, Fault fault,
             std::uint64_t capacity = kSegmentCapacity);

  Result<void> append(std::uint64_t position, std::string_view bytes);
  Result<Replay> replay(std::optional<std::uint64_t> known, std::uint64_t end) const;
  // Returns the paths whose removal failed.
  std::vector<std::filesystem::path> delete_all();

  struct Restored;
  static Restored restore(std::filesystem::path folder, std::string terminal, Fault fault,
                          std::uint64_t capacity = kSegmentCapacity);

  const std::vector<Segment>& segments() const { return segments_; }
  std::uint64_t next_number() const { return next_number_; }
  bool must_start_new() const { return must_start_new_; }
  // The stream position after the newest kept byte (0 with no segment).
  std::uint64_t end() const { return segments_.empty() ? 0 : segments_.back().end(); }

 private:
  Result<void> start_segment(std::uint64_t position);

  std::filesystem::path folder_;
  std::string terminal_;
  std::vector<Segment> segments_;
  Fault fault_;
  std::uint64_t capacity_;
  std::uint64_t next_number_ = 0;
  bool must_start_new_ = false;
};

struct Scrollback::Restored {
  Scrollback scrollback;
  std::vector<std::string> notes;
};

struct SegmentName {
  std::string terminal;  // lower-case text form
  std::uint64_t number = 0;
};

std::optional<SegmentName> parse_name(std::string_view name);
std::string segment_name(std::string_view terminal, std::uint64_t number);

struct SegmentFile {
  std::string terminal;
  std::uint64_t number = 0;
  std::filesystem::path path;
};
std::vector<SegmentFile> segment_files_all(const std::filesystem::path& folder,
                                           std::vector<std::string>& notes);
std::vector<std::pair<std::uint64_t, std::filesystem::path>> segment_files(
    const std::filesystem::path& folder, std::string_view terminal, std::vector<std::string>& notes);

// Removes one file; a failure other than "not found" adds a note.
void remove(const std::filesystem::path& path, std::vector<std::string>& notes);

std::vector<std::string> delete_orphans(const std::filesystem::path& folder,
                                        const std::set<std::string>& live);

}  // namespace brelk::terminal
