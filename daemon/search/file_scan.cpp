// The text search of files on the scan pool.
#include "daemon/search/file_scan.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/fs.hpp"

namespace brelk::search::file_scan {

Found Shared::take() {
  std::lock_guard g(m);
  reached.store(cap == 0, std::memory_order_release);
  return std::exchange(found, Found{});
}

void Shared::count(std::uint64_t Found::* which) {
  std::lock_guard g(m);
  ++(found.*which);
}

std::string_view without_bom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

namespace {

constexpr int kOpenFile = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
std::atomic<bool> g_no_openat2{false};

// rel opened below the root refusing a link in any component, as open_no_links does on the
// joined path; below the root's descriptor the kernel walks only rel's own components.
SysResult<Fd> open_file(Root root, const std::string& rel) {
#ifdef SYS_openat2
  if (root.fd >= 0 && !g_no_openat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(kOpenFile);
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, root.fd, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    const int e = errno;
    if (e != ENOSYS && e != EPERM && e != E2BIG) return std::unexpected(SysError{e, {}});
    if (e != EPERM) g_no_openat2.store(true, std::memory_order_relaxed);
  }
#endif
  return files::open_no_links(root.path + "/" + rel, false);
}

}  // namespace

void ReadBuffer::settle() {
  constexpr std::size_t kKept = 1'048'576;
  if (capacity > kKept) {
    data.reset();
    capacity = 0;
  }
  size = 0;
}

ReadOutcome read_into(Root root, const std::string& rel, ReadBuffer& buffer) {
  ReadOutcome out;
  buffer.size = 0;
  auto fd = open_file(root, rel);
  if (!fd) {
    const int e = fd.error().code;
    out.counts = !(e == ENOENT || e == ENOTDIR || e == ELOOP);
    return out;
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) {
    out.counts = true;
    return out;
  }
  if (!S_ISREG(st.st_mode)) return out;
  // A file that its size already shows to be too large is not read.
  if (st.st_size > static_cast<off_t>(kLargest)) {
    out.kind = Read::large;
    return out;
  }
  // The size read is the size at the stat (a file that reports none is read to its end).
  const std::size_t known = static_cast<std::size_t>(st.st_size);
  const auto reserve = [&](std::size_t want) {
    if (want <= buffer.capacity) return;
    auto grown = std::make_unique_for_overwrite<char[]>(want);
    if (buffer.size > 0) std::memcpy(grown.get(), buffer.data.get(), buffer.size);
    buffer.data = std::move(grown);
    buffer.capacity = want;
  };
  std::size_t room = known > 0 ? known : 65'536;
  reserve(room);
  std::size_t got = 0;
  for (;;) {
    if (known > 0 && got == known) break;
    if (got == room) {
      if (got > kLargest) break;
      room = std::min(kLargest + 1, room * 2);
      buffer.size = got;
      reserve(room);
    }
    const ssize_t n = ::read(fd->get(), buffer.data.get() + got, room - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A file kept only in the cloud that this thread may not download.
      if (errno == EDEADLK) {
        out.kind = Read::cloud;
      } else {
        out.counts = true;
      }
      return out;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kLargest) {
    out.kind = Read::large;
    return out;
  }
  if (std::memchr(buffer.data.get(), 0, std::min(got, kBinaryWindow))) {
    out.kind = Read::binary;
    return out;
  }
  buffer.size = got;
  out.kind = Read::text;
  return out;
}

ReadOutcome read_file(const std::string& root, const std::string& rel) {
  ReadBuffer buffer;
  auto out = read_into(Root{root, -1}, rel, buffer);
  if (out.kind == Read::text) out.bytes = std::string(without_bom(buffer.text()));
  return out;
}

void emit(Shared& s, const std::vector<const Owner*>& owners, const std::string& rel, Scan scan, bool buffer) {
  if (scan.hits.empty() || owners.empty()) return;
  std::lock_guard g(s.m);
  s.found.total += scan.hits.size();
  if (s.found.total >= s.cap) s.reached.store(true, std::memory_order_release);
  for (const auto* o : owners) {
    const auto path = o->path_of(rel);
    s.found.results[{o->order, path}] = FileHits{o->project, o->folder, path, buffer, scan.hits, scan.context};
  }
}

std::pair<std::vector<FileHits>, bool> cut(Results results, std::size_t cap) {
  std::vector<FileHits> out;
  bool more = false;
  std::size_t budget = cap;
  for (auto& [key, f] : results) {
    if (budget == 0) {
      more = true;
      break;
    }
    if (f.hits.size() > budget) {
      f.hits.resize(budget);
      const auto last = f.hits.back().line + 2;
      std::erase_if(f.context, [&](const ContextLine& c) { return c.line > last; });
      more = true;
      budget = 0;
    } else {
      budget -= f.hits.size();
    }
    out.push_back(std::move(f));
  }
  if (budget == 0) more = true;
  return {std::move(out), more};
}

namespace {

// Scans one text with the search's pattern, its cap and its token as the stop check.
Scan scan_text(Shared& s, std::string_view text) {
  return s.pattern.scan(without_bom(text), s.cap, [&s] { return !s.live(); });
}

// Which of the key's owners keep a file: bit n for owner n. Owners past the word's width are
// asked again by the unit (kAskAgain), which no key of a usual workbench reaches.
using OwnerBits = std::uint64_t;
constexpr std::size_t kOwnerBits = 64;
constexpr OwnerBits kAskAgain = 0;

bool keeps(const Shared& s, const Owner& o, const std::string& rel) {
  return !s.mask || s.mask->keeps(o.path_of(rel));
}

void key_unit(KeyScan* ks, const std::string& rel, OwnerBits bits) {
  auto& s = *ks->shared;
  if (!s.live()) return;
  // Reused from file to file, as the read buffer is: a file read allocates nothing.
  thread_local std::vector<const Owner*> disk;
  disk.clear();
  for (std::size_t n = 0; n < ks->owners.size(); ++n) {
    const auto& o = ks->owners[n];
    const bool kept = bits == kAskAgain ? keeps(s, o, rel) : n < kOwnerBits && (bits >> n & 1) != 0;
    if (!kept) continue;
    if (!s.buffers.empty()) {
      const auto b = s.buffers.find({o.folder, o.path_of(rel)});
      if (b != s.buffers.end()) {
        emit(s, {&o}, rel, scan_text(s, b->second), true);
        continue;
      }
    }
    disk.push_back(&o);
  }
  if (disk.empty()) return;
  std::call_once(ks->root_once, [&] {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(ks->key.text(), ec);
    if (ec) return;
    ks->root = canonical.string();
    ks->root_fd = Fd(::open(ks->root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  });
  if (!ks->root) return s.count(&Found::unreadable);
  // One buffer per worker thread, reused from file to file.
  thread_local ReadBuffer buffer;
  auto read = read_into(Root{*ks->root, ks->root_fd.get()}, rel, buffer);
  struct Settle {
    ReadBuffer& b;
    ~Settle() { b.settle(); }
  } settle{buffer};
  switch (read.kind) {
    case Read::text:
      emit(s, disk, rel, scan_text(s, buffer.text()), false);
      break;
    case Read::large:
      s.count(&Found::large);
      break;
    case Read::cloud:
      s.count(&Found::cloud);
      break;
    case Read::binary:
      break;
    case Read::failed:
      if (read.counts) s.count(&Found::unreadable);
      break;
  }
}

void direct_unit(Shared& s, const Direct& t) {
  if (!s.live()) return;
  Owner owner{std::nullopt, t.project, t.folder, t.order};
  if (t.buffer) return emit(s, {&owner}, t.path, scan_text(s, *t.buffer), true);
  std::error_code ec;
  const auto root = std::filesystem::canonical(t.root, ec);
  if (ec) return s.count(&Found::unreadable);
  auto read = read_file(root.string(), t.path);
  if (read.kind == Read::text) return emit(s, {&owner}, t.path, scan_text(s, read.bytes), false);
  if (read.kind == Read::large) s.count(&Found::large);
  if (read.kind == Read::cloud) s.count(&Found::cloud);
  if (read.kind == Read::failed && read.counts) s.count(&Found::unreadable);
}

}  // namespace

Cursor key_cursor(std::shared_ptr<KeyScan> scan) {
  return [scan = std::move(scan), next = std::size_t{0}]() mutable -> std::optional<Work> {
    auto& s = *scan->shared;
    const auto& owners = scan->owners;
    std::size_t skipped = 0;
    while (scan->files && next < scan->files->size()) {
      if (!s.live() || s.full()) return std::nullopt;
      const std::string& rel = (*scan->files)[next++];
      OwnerBits bits = 0;
      bool kept = false;
      if (owners.size() > kOwnerBits) {
        kept = std::any_of(owners.begin(), owners.end(), [&](const Owner& o) { return keeps(s, o, rel); });
        bits = kAskAgain;
      } else {
        for (std::size_t n = 0; n < owners.size(); ++n) {
          if (keeps(s, owners[n], rel)) bits |= OwnerBits{1} << n;
        }
        kept = bits != 0;
      }
      if (kept) {
        // The pool keeps this cursor, and so the scan and its list of paths, until every unit it
        // gave has ended: the unit takes neither a copy of its path nor a share of the scan, and
        // its three words fit inside the job.
        return Work{scan->key, [ks = scan.get(), rel = &rel, bits] {
                      // A unit that fails counts its file as unreadable; the search goes on.
                      try {
                        key_unit(ks, *rel, bits);
                      } catch (...) {
                        ks->shared->count(&Found::unreadable);
                      }
                    }};
      }
      if (++skipped == kSkipsBeforeYield) return Work{scan->key, [] {}};
    }
    return std::nullopt;
  };
}

Cursor direct_cursor(std::vector<Direct> targets, std::shared_ptr<Shared> shared, bool cap_check) {
  return [targets = std::move(targets), shared = std::move(shared), cap_check,
          next = std::size_t{0}]() mutable -> std::optional<Work> {
    while (next < targets.size()) {
      if (!shared->live() || (cap_check && shared->full())) return std::nullopt;
      const std::size_t i = next++;
      if (shared->mask && !shared->mask->keeps(targets[i].path)) continue;
      return Work{targets[i].root, [shared, t = targets[i]] {
        try {
          direct_unit(*shared, t);
        } catch (...) {
          shared->count(&Found::unreadable);
        }
      }};
    }
    return std::nullopt;
  };
}


std::vector<std::pair<FolderId, std::string>> lone_buffers(const std::vector<KeyFiles>& keys, const Buffers& buffers) {
  std::vector<std::pair<FolderId, std::string>> out;
  for (const auto& [at, text] : buffers) {
    const auto& [folder, path] = at;
    bool covered = false;
    for (const auto& k : keys) {
      if (!k.files) continue;
      for (const auto& o : k.owners) {
        if (o.folder != folder) continue;
        std::string_view rest = path;
        if (o.prefix) {
          if (!rest.starts_with(*o.prefix + "/")) continue;
          rest.remove_prefix(o.prefix->size() + 1);
        }
        if (std::binary_search(k.files->begin(), k.files->end(), rest)) {
          covered = true;
          break;
        }
      }
      if (covered) break;
    }
    if (!covered) out.push_back(at);
  }
  return out;  // the map's order: folder, then path
}

}  // namespace brelk::search::file_scan
