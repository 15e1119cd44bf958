// The worker side of the text search of files on real files: the size and binary rules at their
// edges, a byte-order mark, links and fifos never followed nor waited on, files gone; the cut of
// the results at the cap; buffers that no file list covers.
#include "daemon/search/file_scan.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>

// Allocations made by this thread while it counts them: a file scanned with no hit must make
// none, as the scan threads would otherwise queue on the allocator's lock.
namespace {
thread_local bool g_counting = false;
thread_local std::size_t g_allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace brelk::search::file_scan {
namespace {

namespace fs = std::filesystem;

struct Dir {
  fs::path path;
  Dir() {
    char tmpl[] = "/tmp/brelk-filescan-XXXXXX";
    path = fs::canonical(::mkdtemp(tmpl));
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void write(const std::string& rel, const std::string& bytes) const {
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel, std::ios::binary) << bytes;
  }
};

TEST(FileScanRead, SizeBinaryBomLinksAndFifos) {
  Dir d;
  d.write("exact.txt", std::string(kLargest, 'a'));
  d.write("over.txt", std::string(kLargest + 1, 'a'));
  std::string nul_late(9'000, 'a'), nul_early = nul_late;
  nul_early[7'999] = '\0';
  nul_late[8'000] = '\0';
  d.write("early.bin", nul_early);
  d.write("late.txt", nul_late);
  d.write("bom.txt", "\xEF\xBB\xBFneedle\n");
  fs::create_symlink(d.path / "bom.txt", d.path / "link.txt");
  ASSERT_EQ(::mkfifo((d.path / "fifo").c_str(), 0600), 0);
  fs::create_directory(d.path / "folder");

  struct Case {
    const char* rel;
    Read kind;
    bool counts;
  };
  const Case cases[] = {
      {"exact.txt", Read::text, false}, {"over.txt", Read::large, false},  {"early.bin", Read::binary, false},
      {"late.txt", Read::text, false},  {"bom.txt", Read::text, false},    {"link.txt", Read::failed, false},
      {"fifo", Read::failed, false},    {"folder", Read::failed, false},   {"gone.txt", Read::failed, false},
  };
  for (const auto& c : cases) {
    const auto r = read_file(d.path.string(), c.rel);
    EXPECT_EQ(r.kind, c.kind) << c.rel;
    EXPECT_EQ(r.counts, c.counts) << c.rel;
  }
  EXPECT_EQ(read_file(d.path.string(), "exact.txt").bytes.size(), kLargest);
  EXPECT_EQ(read_file(d.path.string(), "bom.txt").bytes, "needle\n");
}

// Reads below the root's open descriptor into one buffer reused from file to file: the same
// outcomes as read_file, no bytes of a larger file read before, and no link followed below it.
TEST(FileScanRead, IntoAReusedBufferBelowTheRootDescriptor) {
  Dir d;
  d.write("big/a.txt", std::string(3'000'000, 'b'));
  d.write("small.txt", "\xEF\xBB\xBFneedle\n");
  d.write("sub/inner.txt", "inner\n");
  d.write("empty.txt", "");
  d.write("early.bin", std::string(10, 'a') + std::string(1, '\0'));
  fs::create_directory_symlink(d.path / "sub", d.path / "linked");
  const Fd root_fd(::open(d.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root_fd.valid());
  const std::string root = d.path.string();
  ReadBuffer buffer;
  for (const int fd : {root_fd.get(), -1}) {
    auto big = read_into(Root{root, fd}, "big/a.txt", buffer);
    EXPECT_EQ(big.kind, Read::text);
    EXPECT_EQ(buffer.size, 3'000'000u);
    buffer.settle();  // past a megabyte the buffer is given back
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(read_into(Root{root, fd}, "sub/inner.txt", buffer).kind, Read::text);
    EXPECT_EQ(buffer.text(), "inner\n");
    buffer.settle();
    EXPECT_GT(buffer.capacity, 0u);  // a small one is kept for the next file
    EXPECT_EQ(read_into(Root{root, fd}, "small.txt", buffer).kind, Read::text);
    EXPECT_EQ(without_bom(buffer.text()), "needle\n");
    EXPECT_EQ(read_into(Root{root, fd}, "empty.txt", buffer).kind, Read::text);
    EXPECT_EQ(buffer.text(), "");
    EXPECT_EQ(read_into(Root{root, fd}, "early.bin", buffer).kind, Read::binary);
    const auto linked = read_into(Root{root, fd}, "linked/inner.txt", buffer);
    EXPECT_EQ(linked.kind, Read::failed) << "a link in a folder of the path is not followed";
    EXPECT_FALSE(linked.counts);
    const auto gone = read_into(Root{root, fd}, "sub/gone.txt", buffer);
    EXPECT_EQ(gone.kind, Read::failed);
    EXPECT_FALSE(gone.counts);
    buffer.settle();
  }
}

// Root reads every file, so as root the read runs in a child under an unprivileged user.
TEST(FileScanRead, AnUnreadableFileCounts) {
  Dir d;
  d.write("secret.txt", "x");
  fs::permissions(d.path / "secret.txt", fs::perms::none);
  fs::permissions(d.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const auto unreadable = [&] {
    const auto r = read_file(d.path.string(), "secret.txt");
    return r.kind == Read::failed && r.counts;
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(unreadable());
    return;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(unreadable() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

FileHits hits_of(const std::string& path, std::vector<std::uint32_t> lines) {
  FileHits f;
  f.path = path;
  for (auto l : lines) {
    f.hits.push_back(Hit{l, "x", 0, {}});
    f.context.push_back(ContextLine{l + 1, "after"});
  }
  return f;
}

TEST(FileScanCut, CapAcrossFiles) {
  Results results;
  results[{Order{0, 0, 0}, "b"}] = hits_of("b", {1, 10});
  results[{Order{0, 0, 0}, "a"}] = hits_of("a", {3, 5});
  auto [files, more] = cut(results, 3);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "a");
  EXPECT_EQ(files[0].hits.size(), 2u);
  EXPECT_EQ(files[1].path, "b");
  ASSERT_EQ(files[1].hits.size(), 1u);
  // Context past the last kept hit's line plus two goes with the hits cut off.
  EXPECT_EQ(files[1].context, (std::vector<ContextLine>{{2, "after"}}));
  EXPECT_TRUE(more);

  auto [all, none_left] = cut(results, 10);
  EXPECT_EQ(all.size(), 2u);
  EXPECT_FALSE(none_left);
  auto [exact, at_cap] = cut(results, 4);
  EXPECT_EQ(exact.size(), 2u);
  EXPECT_TRUE(at_cap);  // the budget ended at exactly 0
}

TEST(FileScanLone, BuffersThatNoListCovers) {
  const auto f1 = *FolderId::from_str("00000000000000000000000000000001");
  const auto f2 = *FolderId::from_str("00000000000000000000000000000002");
  auto files = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a.txt", "lib/b.rs"});
  std::vector<KeyFiles> keys{{{Owner{std::nullopt, ProjectId{1}, f1, {}}}, files},
                             {{Owner{std::string("inner"), ProjectId{1}, f1, {}}}, files}};
  Buffers buffers{{{f1, "a.txt"}, "1"},       {{f1, "inner/lib/b.rs"}, "2"}, {{f1, "new.txt"}, "3"},
                  {{f1, "inner/new.rs"}, "4"}, {{f2, "a.txt"}, "5"}};
  EXPECT_EQ(lone_buffers(keys, buffers),
            (std::vector<std::pair<FolderId, std::string>>{{f1, "inner/new.rs"}, {f1, "new.txt"}, {f2, "a.txt"}}));
}

const FolderId kFolder = *FolderId::from_str("00000000000000000000000000000001");
const Owner kOwner{std::nullopt, ProjectId{1}, kFolder, {}};

// A search of `query` (a regular expression when `regex`) and the scan of one key under it: the
// folder's `files`, under `owners`.
struct KeySearch {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<KeyScan> scan;
};
KeySearch key_search(const Dir& d, std::string_view query, bool regex, std::optional<Mask> mask, std::size_t cap,
                     std::vector<Owner> owners, std::vector<std::string> files) {
  auto token = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto shared = std::make_shared<Shared>(token, 0, Pattern::compile(query, true, false, regex).value(),
                                         std::move(mask), Buffers{}, cap);
  auto scan = std::make_shared<KeyScan>();
  scan->key = d.path.native();
  scan->owners = std::move(owners);
  scan->files = std::make_shared<const std::vector<std::string>>(std::move(files));
  scan->shared = shared;
  return {shared, scan};
}

// Once the search holds cap hits its cursor starts no further file; taking the results empties
// them, and the files left are started again.
TEST(FileScanCursor, NoFileStartsOnceTheCapIsReached) {
  Dir d;
  for (const char* f : {"a.txt", "b.txt", "c.txt", "d.txt"}) d.write(f, "one needle here\n");
  auto [shared, scan] = key_search(d, "needle", false, std::nullopt, 2, {kOwner}, {"a.txt", "b.txt", "c.txt", "d.txt"});
  auto cursor = key_cursor(scan);
  auto run_all = [&] {
    std::size_t started = 0;
    while (auto w = cursor()) {
      w->job();
      ++started;
    }
    return started;
  };
  EXPECT_EQ(run_all(), 2u);
  EXPECT_TRUE(shared->full());
  const auto found = shared->take();
  EXPECT_EQ(found.total, 2u);
  EXPECT_EQ(found.results.size(), 2u);
  EXPECT_FALSE(shared->full());
  EXPECT_EQ(run_all(), 2u);
  EXPECT_EQ(shared->take().results.size(), 2u);
}

// A file goes to exactly the owners whose path the mask keeps, for a key of a few owners and for
// one of more owners than the cursor marks in one word.
TEST(FileScanCursor, AFileGoesToTheOwnersTheMaskKeeps) {
  Dir d;
  d.write("a.txt", "one needle here\n");
  for (const std::size_t count : {std::size_t{3}, std::size_t{70}}) {
    SCOPED_TRACE(count);
    auto mask = Mask::compile("kept/*");
    ASSERT_TRUE(mask);
    std::set<std::uint32_t> want;
    std::vector<Owner> owners;
    for (std::uint32_t n = 0; n < count; ++n) {
      const bool kept = n % 3 == 0 || n == 69;
      if (kept) want.insert(n);
      owners.push_back(Owner{kept ? "kept" : "other", ProjectId{n + 1}, kFolder, {n, 0, 0}});
    }
    auto [shared, scan] = key_search(d, "needle", false, std::move(*mask), 1'000, std::move(owners), {"a.txt"});
    auto cursor = key_cursor(scan);
    while (auto w = cursor()) w->job();
    std::set<std::uint32_t> got;
    for (const auto& [at, hits] : shared->take().results) {
      got.insert(at.first.project);
      EXPECT_EQ(hits.path, "kept/a.txt");
      EXPECT_EQ(hits.hits.size(), 1u);
    }
    EXPECT_EQ(got, want);
  }
}

// After the first file (the worker's buffer, the folder's root, the expression's cached states),
// a file read and scanned with no hit allocates nothing, from the cursor's unit to the scan's end.
TEST(FileScanCursor, AFileWithNoHitAllocatesNothing) {
  Dir d;
  std::string text;
  for (int n = 0; n < 200; ++n) text += "a line of text " + std::to_string(n % 10) + " with no match\n";
  std::vector<std::string> files;
  for (int n = 0; n < 8; ++n) {
    files.push_back("f" + std::to_string(n) + ".txt");
    d.write(files.back(), text);
  }
  for (const bool regex : {false, true}) {
    SCOPED_TRACE(regex);
    auto [shared, scan] = key_search(d, regex ? "ne+dle" : "needle", regex, std::nullopt, 200, {kOwner}, files);
    auto cursor = key_cursor(scan);
    auto first = cursor();
    ASSERT_TRUE(first);
    first->job();
    std::size_t ran = 1;
    g_counting = true;
    g_allocations = 0;
    while (auto w = cursor()) {
      w->job();
      ++ran;
    }
    g_counting = false;
    EXPECT_EQ(ran, files.size());
    EXPECT_EQ(g_allocations, 0u);
    EXPECT_EQ(shared->take().total, 0u);
  }
}

}  // namespace
}  // namespace brelk::search::file_scan
