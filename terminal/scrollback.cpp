/*
 * Keeps a terminal's output in numbered segment files and hands ranges of it back by stream
 * position. append writes through the newest segment's descriptor, and start_segment opens the
 * next file when that one is full, failed or does not end where the new bytes begin, then drops
 * the oldest from a list of at most two. replay decides which range the reader gets and opens its
 * own descriptors, so read_chunks can run later even if a segment has been unlinked meanwhile.
 * restore rebuilds the list from file names, headers and sizes; the replay code relies on it being
 * sorted and free of overlaps.
 */
#include "terminal/scrollback.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace brelk::terminal {

namespace {

constexpr char kMagic[4] = {'B', 'R', 'S', 'B'};
constexpr std::uint32_t kVersion = 1;

// Fills from the last byte backwards, so the lowest byte lands at out[bytes - 1]: 258 in four
// bytes becomes 00 00 01 02. Bits above the given width are dropped.
void put_be(unsigned char* out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
}

std::uint64_t get_be(const unsigned char* in, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | in[i];
  return v;
}

// Writes everything; on failure `written` holds what went out.
bool write_fully(int fd, const char* data, std::size_t size, std::size_t& written, int& err) {
  written = 0;
  while (written < size) {
    ssize_t n = ::write(fd, data + written, size - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, so err 0 stands for that case and write_failure gives
    // it its own text.
    err = n == 0 ? 0 : errno;
    return false;
  }
  return true;
}

Failure write_failure(int err) {
  if (err == 0) return Failure{"io", "write zero"};
  return io_failure(err);
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string note(const std::filesystem::path& path, std::string_view error) {
  return fmt::format("{}: {}", path.string(), error);
}

}  // namespace

Failure io_failure(int err) {
  return Failure{err == ENOSPC ? "disk-full" : "io", std::strerror(err)};
}

bool Fault::take() {
  auto& c = *counts_;
  // With no failures left, the pass count is not touched. After fail_after(2, 1) two calls return
  // false, the third returns true and later ones return false.
  if (c.fail.load() == 0) return false;
  std::uint64_t pass = c.pass.load();
  while (pass > 0) {
    // A failed exchange reloads `pass`, so concurrent appends each use up their own count and the
    // value cannot wrap below zero.
    if (c.pass.compare_exchange_weak(pass, pass - 1)) return false;
  }
  std::uint64_t fail = c.fail.load();
  while (fail > 0) {
    if (c.fail.compare_exchange_weak(fail, fail - 1)) return true;
  }
  return false;
}

std::string segment_name(std::string_view terminal, std::uint64_t number) {
  return fmt::format("{}.{}", terminal, number);
}

// Accepts 32 hexadecimal digits, a dot and a decimal number, with an optional plus sign. Leading
// zeros pass too, so different names can give the same number; callers keep the path found in the
// folder instead of rebuilding it with segment_name.
std::optional<SegmentName> parse_name(std::string_view name) {
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto id = name.substr(0, dot);
  auto num = name.substr(dot + 1);
  if (id.size() != 32 || !std::all_of(id.begin(), id.end(), is_hex)) return std::nullopt;
  if (!num.empty() && num[0] == '+') num.remove_prefix(1);
  if (num.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : num) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161 the digit 5 gives
    // exactly UINT64_MAX and passes, while the digit 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  SegmentName out;
  out.terminal.reserve(32);
  // Lower-cases the identifier, since segment_files and delete_orphans compare it exactly with the
  // lower-case text form.
  for (char c : id) out.terminal.push_back(static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c));
  out.number = value;
  return out;
}

std::vector<SegmentFile> segment_files_all(const std::filesystem::path& folder,
                                           std::vector<std::string>& notes) {
  std::vector<SegmentFile> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    // A folder that does not exist simply holds no segments, so it adds no note.
    if (errno != ENOENT) notes.push_back(note(folder, std::strerror(errno)));
    return out;
  }
  while (dirent* entry = ::readdir(dir)) {
    if (auto parsed = parse_name(entry->d_name)) {
      out.push_back({std::move(parsed->terminal), parsed->number, folder / entry->d_name});
    }
  }
  ::closedir(dir);
  return out;
}

std::vector<std::pair<std::uint64_t, std::filesystem::path>> segment_files(
    const std::filesystem::path& folder, std::string_view terminal, std::vector<std::string>& notes) {
  std::vector<std::pair<std::uint64_t, std::filesystem::path>> out;
  for (auto& f : segment_files_all(folder, notes)) {
    if (f.terminal == terminal) out.emplace_back(f.number, std::move(f.path));
  }
  return out;
}

void remove(const std::filesystem::path& path, std::vector<std::string>& notes) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) notes.push_back(note(path, std::strerror(errno)));
}

std::vector<std::string> delete_orphans(const std::filesystem::path& folder,
                                        const std::set<std::string>& live) {
  std::vector<std::string> notes;
  // The folder is listed completely before the first removal, so unlinking never changes a
  // directory that is still being read. `live` must hold lower-case identifiers, or the files of a
  // running terminal would count as orphans.
  for (const auto& f : segment_files_all(folder, notes)) {
    if (!live.contains(f.terminal)) remove(f.path, notes);
  }
  return notes;
}

Scrollback::Scrollback(std::filesystem::path folder, std::string terminal, Fault fault,
                       std::uint64_t capacity)
    : folder_(std::move(folder)), terminal_(std::move(terminal)), fault_(std::move(fault)),
      capacity_(capacity) {}

// Creates the file for next_number_ and writes its header. On failure the number is not used up
// and must_start_new_ is set, so a later append tries the same name again and leaves the previous
// segment alone.
Result<void> Scrollback::start_segment(std::uint64_t position) {
  auto path = folder_ / segment_name(terminal_, next_number_);
  // O_EXCL refuses a name that already exists, so an older file is never appended to by mistake.
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) {
    must_start_new_ = true;
    return std::unexpected(io_failure(errno));
  }
  // The umask can take bits away from the mode given to open; this sets exactly 0600.
  if (::fchmod(file.get(), 0600) != 0) {
    // Saved first, because the unlink below may overwrite errno.
    int err = errno;
    ::unlink(path.c_str());
    must_start_new_ = true;
    return std::unexpected(io_failure(err));
  }
  unsigned char header[kHeaderSize];
  std::memcpy(header, kMagic, 4);
  put_be(header + 4, kVersion, 4);
  put_be(header + 8, position, 8);
  std::size_t written = 0;
  int err = 0;
  // A file with a partial header is removed, otherwise O_EXCL would refuse the same name on the
  // next try.
  if (!write_fully(file.get(), reinterpret_cast<const char*>(header), kHeaderSize, written, err)) {
    ::unlink(path.c_str());
    must_start_new_ = true;
    return std::unexpected(write_failure(err));
  }
  ++next_number_;
  must_start_new_ = false;
  Segment seg;
  seg.path = std::move(path);
  seg.number = next_number_ - 1;
  seg.start = position;
  seg.file = std::move(file);
  segments_.push_back(std::move(seg));
  // The oldest goes only after the new segment is in place, so a failed start loses no kept
  // output. A replay that already opened the dropped file can still read it.
  while (segments_.size() >= 3) {
    ::unlink(segments_.front().path.c_str());
    segments_.erase(segments_.begin());
  }
  return {};
}

// Splits the bytes over segments as needed. With capacity 10 and a newest segment covering 0 to 8,
// append(8, five bytes) writes two bytes there, then starts a segment at 10 with the other three.
// On an error, the bytes already written stay stored.
Result<void> Scrollback::append(std::uint64_t position, std::string_view bytes) {
  if (bytes.empty()) return {};
  if (fault_.take()) {
    must_start_new_ = true;
    return std::unexpected(io_failure(ENOSPC));
  }
  std::uint64_t p = position;
  while (!bytes.empty()) {
    Segment* newest = segments_.empty() ? nullptr : &segments_.back();
    // The end must equal p because a segment records only its start and length; a jump in position
    // inside one file would shift every later byte.
    bool go_on = newest && newest->length < capacity_ && newest->file && !must_start_new_ &&
                 newest->end() == p;
    if (!go_on) {
      // Closed before the new file is made, so only the newest segment holds a descriptor for
      // appending.
      if (newest) newest->file.reset();
      if (auto made = start_segment(p); !made) return made;
      newest = &segments_.back();
    }
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(bytes.size(), capacity_ - newest->length));
    std::size_t written = 0;
    int err = 0;
    if (!write_fully(newest->file.get(), bytes.data(), n, written, err)) {
      // Counts the part that reached the file, so end() matches what replay can read, and leaves
      // the rest to a new segment.
      newest->length += written;
      must_start_new_ = true;
      return std::unexpected(write_failure(err));
    }
    newest->length += n;
    p += n;
    bytes.remove_prefix(n);
  }
  return {};
}

// Continues from `known` when the segments hold everything from there to `end`; otherwise it
// returns all that is kept, with `whole` set. With segments 0-10 and 10-16 and end 16, known 12
// gives one part of 4 bytes at file offset 18. With segments 20-30 and 30-40 and end 40, known 5
// lies before the kept data, so the replay is whole and starts at 20.
Result<Replay> Scrollback::replay(std::optional<std::uint64_t> known, std::uint64_t end) const {
  Replay out;
  out.end = end;
  bool covered = false;
  if (known && *known <= end) {
    std::uint64_t s = *known;
    bool gap = false;
    // Moves s forward over adjoining segments; a segment that starts beyond s means that bytes are
    // missing between them.
    for (const auto& seg : segments_) {
      if (seg.end() <= s) continue;
      if (seg.start > s) {
        gap = true;
        break;
      }
      if (seg.end() >= end) {
        s = end;
        break;
      }
      s = seg.end();
    }
    covered = !gap && s >= end;
  }
  if (covered) {
    out.whole = false;
    out.from = *known;
  } else {
    out.whole = true;
    // The minimum keeps `from` at or below `end` even when the oldest segment starts after it.
    out.from = segments_.empty() ? end : std::min(end, segments_.front().start);
  }
  for (const auto& seg : segments_) {
    std::uint64_t lo = std::max(out.from, seg.start);
    std::uint64_t hi = std::min(end, seg.end());
    if (lo >= hi) continue;
    // A separate read descriptor, not the append one, which is write-only and may be closed by the
    // next rotation. The part's length is fixed here, so later appends do not enter this snapshot.
    Fd file(::open(seg.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file) return std::unexpected(io_failure(errno));
    out.parts.push_back({lo - seg.start + kHeaderSize, lo, hi - lo, std::move(file)});
  }
  return out;
}

Result<void> Replay::read_chunks(std::size_t chunk, const Consumer& consumer) {
  // A chunk of zero would make every read ask for nothing and the loop would never finish.
  if (chunk == 0) chunk = 65'536;
  std::vector<char> buf(chunk, 0);
  for (auto& part : parts) {
    std::uint64_t remaining = part.length;
    std::uint64_t position = part.position;
    std::uint64_t offset = part.offset;
    while (remaining > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, remaining));
      std::size_t got = 0;
      while (got < want) {
        // pread takes an explicit offset, so the descriptor's own position plays no part and a
        // short read resumes at offset + got.
        ssize_t n = ::pread(part.file.get(), buf.data() + got, want - got,
                            static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(io_failure(errno));
        if (n == 0) return std::unexpected(Failure{"io", "the segment file ends early"});
        got += static_cast<std::size_t>(n);
      }
      // The view points into the reused buffer and holds only until the consumer returns; what is
      // needed longer must be copied.
      if (auto r = consumer(position, std::string_view(buf.data(), want)); !r) return r;
      remaining -= want;
      position += want;
      offset += want;
    }
  }
  return {};
}

std::vector<std::filesystem::path> Scrollback::delete_all() {
  std::vector<std::filesystem::path> failed;
  for (auto& seg : segments_) {
    seg.file.reset();
    if (::unlink(seg.path.c_str()) != 0 && errno != ENOENT) failed.push_back(seg.path);
  }
  // The list is emptied even when a removal failed; the returned paths are then the only trace of
  // those files. next_number_ stays as it is.
  segments_.clear();
  return failed;
}

Scrollback::Restored Scrollback::restore(std::filesystem::path folder, std::string terminal,
                                         Fault fault, std::uint64_t capacity) {
  Restored out{Scrollback(folder, terminal, std::move(fault), capacity), {}};
  Scrollback& sb = out.scrollback;
  auto files = segment_files(folder, terminal, out.notes);
  std::uint64_t next = 0;
  for (auto& [number, path] : files) {
    // Counted before the file is checked, so the name of a file that is left in place is not
    // chosen again: files 3 and 7 give 8. The largest number stays put instead of wrapping to 0.
    next = std::max(next, number == UINT64_MAX ? number : number + 1);
    // Only a file whose data is invalid goes; a file that cannot be opened or sized now may be
    // fine later (too many open files, a passing access problem), so it stays.
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file) {
      out.notes.push_back(note(path, std::strerror(errno)));
      continue;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
      out.notes.push_back(note(path, std::strerror(errno)));
      continue;
    }
    // O_NONBLOCK in the open above keeps a FIFO under a segment name from stalling the start; here
    // whatever is not a regular file is noted and left alone.
    if (!S_ISREG(st.st_mode)) {
      out.notes.push_back(note(path, "the file is not a segment"));
      continue;
    }
    unsigned char header[kHeaderSize];
    std::size_t got = 0;
    while (got < kHeaderSize) {
      ssize_t n = ::pread(file.get(), header + got, kHeaderSize - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    std::optional<std::string> invalid;
    if (got < kHeaderSize) {
      invalid = "the header is short";
    } else if (std::memcmp(header, kMagic, 4) != 0) {
      invalid = "the file is not a segment";
    } else if (auto version = get_be(header + 4, 4); version != kVersion) {
      invalid = fmt::format("the segment format {} is unknown", version);
    }
    if (invalid) {
      out.notes.push_back(note(path, *invalid));
      remove(path, out.notes);
      continue;
    }
    Segment seg;
    seg.path = path;
    seg.number = number;
    seg.start = get_be(header + 8, 8);
    // The header stores no length, so the file size tells how much output was written before the
    // daemon stopped.
    seg.length = static_cast<std::uint64_t>(st.st_size) - kHeaderSize;
    // Keeps start + length from wrapping, since append and replay compare end() with stream
    // positions.
    if (seg.length > UINT64_MAX - seg.start) {
      out.notes.push_back(note(path, "the segment's stream position is out of range"));
      remove(path, out.notes);
      continue;
    }
    sb.segments_.push_back(std::move(seg));
  }
  sb.next_number_ = next;
  // readdir returns names in no fixed order, while the rest of the class expects the oldest
  // segment first.
  std::sort(sb.segments_.begin(), sb.segments_.end(),
            [](const Segment& a, const Segment& b) { return a.number < b.number; });
  while (sb.segments_.size() > 2) {
    remove(sb.segments_.front().path, out.notes);
    sb.segments_.erase(sb.segments_.begin());
  }
  // Output is kept in order: an older segment that reaches past the start of the newer one was
  // not written by this program, and replaying both would hand out bytes twice or backwards.
  if (sb.segments_.size() == 2 && sb.segments_[0].end() > sb.segments_[1].start) {
    out.notes.push_back(note(sb.segments_[0].path, "the segment overlaps a newer one"));
    remove(sb.segments_.front().path, out.notes);
    sb.segments_.erase(sb.segments_.begin());
  }
  // Only the newest segment is reopened for writing, and append goes on in it only if the next
  // position equals its end. If the open fails, the segment can still be replayed and new output
  // goes to a new file.
  if (!sb.segments_.empty()) {
    auto& newest = sb.segments_.back();
    newest.file.reset(::open(newest.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (!newest.file) {
      out.notes.push_back(note(newest.path, std::strerror(errno)));
      sb.must_start_new_ = true;
    }
  }
  return out;
}

}  // namespace brelk::terminal
