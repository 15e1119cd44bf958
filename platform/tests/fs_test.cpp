/*
 * Tests the file-system helpers that open, read, list and stamp entries without following links.
 * Tree builds one small set of folders, files and links, and many tests run a table of paths
 * against it with the exact error code expected. The two parameterized suites send each table
 * through the public function and through its component-by-component walk, so both must give the
 * same answers. The later tests cover the helpers that work from an open folder: parents, entry
 * types, listings with a cap, and stamps.
 */
#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "platform/tests/temp_dir.hpp"

namespace brelk::files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// root/
//   a/b/file.txt, a/plain (file), link-dir -> a, link-file -> a/b/file.txt, dangling -> nowhere
struct Tree {
  TempDir dir;
  // Relative link targets are resolved from the folder that holds the link, here the root of the
  // tree. The parent folders must exist before the files are written.
  Tree() {
    fs::create_directories(dir / "a/b");
    write_file(dir / "a/b/file.txt", "hello");
    write_file(dir / "a/plain", "p");
    fs::create_directory_symlink("a", dir / "link-dir");
    fs::create_symlink("a/b/file.txt", dir / "link-file");
    fs::create_symlink("nowhere", dir / "dangling");
  }
  fs::path operator/(std::string_view rel) const { return dir / rel; }
};

using Opener = SysResult<Fd> (*)(const fs::path&, bool);
// Gives the walk the same signature as open_no_links, so that both fit the Opener parameter.
SysResult<Fd> via_walk(const fs::path& path, bool folder) { return detail::open_no_links_walk(path.native(), folder); }

class OpenNoLinks : public ::testing::TestWithParam<Opener> {};

TEST_P(OpenNoLinks, RefusesALinkAnywhereWithEloop) {
  Tree tree;
  const Opener open = GetParam();
  // ELOOP is expected wherever the link stands, at the start, in the middle or at the end. The
  // dangling link shows that the link itself is refused: following it would give ENOENT.
  const struct {
    std::string rel;
    bool folder;
    int error;  // 0: opens
  } cases[] = {
      {"a/b/file.txt", false, 0},
      {"a/b", true, 0},
      {"link-dir/b/file.txt", false, ELOOP},
      {"link-dir/b", true, ELOOP},
      {"link-dir", true, ELOOP},
      {"link-file", false, ELOOP},
      {"dangling", false, ELOOP},
      {"a/plain/x", false, ENOTDIR},
      {"a/missing", false, ENOENT},
      {"a/b/file.txt", true, ENOTDIR},
  };
  for (const auto& c : cases) {
    auto fd = open(tree / c.rel, c.folder);
    if (c.error == 0) {
      EXPECT_TRUE(fd) << c.rel;
      // EXPECT_TRUE does not end the test, so a failed open must be kept from the dereference
      // below.
      if (fd) {
        EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC) << c.rel;
      }
    } else {
      ASSERT_FALSE(fd) << c.rel;
      EXPECT_EQ(fd.error().code, c.error) << c.rel << ": " << fd.error().message();
    }
  }
}

// Runs each row twice, so a difference between the two ways in any error code shows up as a
// failure of one suite.
INSTANTIATE_TEST_SUITE_P(BothWays, OpenNoLinks, ::testing::Values(&open_no_links, &via_walk));

using BeneathOpener = SysResult<Fd> (*)(int, std::string_view, int);
SysResult<Fd> beneath_walk(int dir, std::string_view rel, int flags) { return detail::open_beneath_walk(dir, rel, flags); }

class OpenBeneath : public ::testing::TestWithParam<BeneathOpener> {};

// Below the folder's descriptor: a link in any component, a ".." or an absolute path is
// refused, whether the open reads or only looks (O_PATH), so a name checked once cannot be
// swapped for a link and read.
TEST_P(OpenBeneath, RefusesLinksAndStepsOutOfItsFolder) {
  Tree tree;
  ASSERT_EQ(::mkfifo((tree / "a/pipe").c_str(), 0600), 0);
  // A link that leads out of the tree. It must fail with ELOOP as a link, before its target could
  // count as a step outside.
  fs::create_directory_symlink(tree.dir.path().parent_path(), tree / "a/up");
  // O_PATH is enough here, since the descriptor serves just as the starting point of lookups.
  Fd root(::open(tree.dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root);
  const BeneathOpener open = GetParam();
  // "." and doubled slashes are harmless, but ".." is refused even where the path would come back
  // inside, as in "a/../a/plain". An empty path gives ENOENT and does not stand for the folder
  // itself.
  const struct {
    std::string rel;
    int error;  // 0: opens
  } cases[] = {
      {"a/b/file.txt", 0},
      {"./a//b/file.txt", 0},
      {"a/pipe", 0},  // at once: the open does not wait for a writer
      {"link-dir/b/file.txt", ELOOP},
      {"link-file", ELOOP},
      {"dangling", ELOOP},
      {"a/up/x", ELOOP},
      {"../x", EXDEV},
      {"a/../a/plain", EXDEV},
      {"/etc/passwd", EXDEV},
      {"a/missing", ENOENT},
      {"", ENOENT},
      {"a/plain/x", ENOTDIR},
  };
  // O_PATH needs its own pass: combined with O_NOFOLLOW it can open a final link itself instead of
  // failing, and that must be refused here as well.
  for (const int flags : {kReadBeneath, O_PATH}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.rel + (flags == O_PATH ? " (O_PATH)" : ""));
      auto fd = open(root.get(), c.rel, flags);
      if (c.error == 0) {
        ASSERT_TRUE(fd) << fd.error().message();
        EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
      } else {
        ASSERT_FALSE(fd);
        EXPECT_EQ(fd.error().code, c.error) << fd.error().message();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothWays, OpenBeneath, ::testing::Values(&open_beneath, &beneath_walk));

TEST(Files, ReadBeneathTakesOnlyRegularFilesWithinTheLimit) {
  Tree tree;
  ASSERT_EQ(::mkfifo((tree / "a/pipe").c_str(), 0600), 0);
  write_file(tree / "a/ten", "0123456789");
  write_file(tree / "a/huge", "x");
  // Sparse: refused from its size, so the test never reads it.
  fs::resize_file(tree / "a/huge", std::uint64_t{3} << 30);
  using Kind = ReadRefusal::Kind;
  // The limit is inclusive: ten bytes pass with a limit of 10 and are too large for 9. A pipe or
  // folder is refused by its type, and a link is reported as a link whatever it points to.
  const struct {
    std::string rel;
    std::uint64_t limit;
    std::optional<Kind> refused;
  } cases[] = {
      {"a/ten", 10, std::nullopt},
      {"a/ten", 9, Kind::too_large},
      {"a/huge", 5'000'000, Kind::too_large},
      {"a/pipe", 10, Kind::not_file},
      {"a", 10, Kind::not_file},
      {"link-file", 10, Kind::link},
      {"link-dir/b/file.txt", 10, Kind::link},
      {"a/../../x", 10, Kind::outside},
      {"a/missing", 10, Kind::missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto bytes = read_beneath(tree.dir.path(), c.rel, c.limit);
    if (!c.refused) {
      ASSERT_TRUE(bytes);
      EXPECT_EQ(*bytes, "0123456789");
    } else {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().kind, *c.refused);
    }
  }
  // The folder's own path may be a link: only what lies below it is held to the rule.
  fs::create_directory_symlink(tree / "a", tree / "a-link");
  auto through = read_beneath(tree / "a-link", "ten", 10);
  ASSERT_TRUE(through);
  EXPECT_EQ(*through, "0123456789");
}

TEST(Files, PathsWithNulBytesAreRefused) {
  Tree tree;
  // The explicit length keeps the NUL in the string. Cut off at that byte, the path would name the
  // existing folder "a" and open it, so the check must come before the path reaches a system call.
  const std::string bad = (tree / "a").native() + std::string("\0x", 2);
  auto fd = open_no_links(bad, true);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().code, EINVAL);
  EXPECT_EQ(fd.error().message(), "the path holds a NUL byte");
  auto stamp = stamp_path(tree.dir.path(), std::string("a\0b", 3));
  ASSERT_FALSE(stamp);
  EXPECT_EQ(stamp.error().message(), "the path holds a NUL byte");
}

TEST(Files, OpenParentWalksWithoutLinksAndStaysBelowItsRoot) {
  Tree tree;
  // The last component is returned and not looked up, which is why "top-level" succeeds though no
  // such entry exists. A ".." gives EINVAL here, where the opens beneath a folder give EXDEV.
  const struct {
    std::string rel;
    int error;
    std::string name;
  } cases[] = {
      {"a/b/file.txt", 0, "file.txt"},
      {"top-level", 0, "top-level"},
      {"a//b/file.txt", 0, "file.txt"},
      {"link-dir/b/file.txt", ELOOP, ""},
      {"a/link/x", ENOENT, ""},
      {"a/plain/x", ENOTDIR, ""},
      {"a/../../etc/passwd", EINVAL, ""},
      {"a/..", EINVAL, ""},
  };
  fs::create_directory_symlink("b", tree / "a/inner-link");
  for (const auto& c : cases) {
    auto parent = open_parent(tree.dir.path(), c.rel);
    if (c.error == 0) {
      ASSERT_TRUE(parent) << c.rel << ": " << parent.error().message();
      EXPECT_EQ(parent->name, c.name);
    } else {
      ASSERT_FALSE(parent) << c.rel;
      EXPECT_EQ(parent.error().code, c.error) << c.rel;
    }
  }
  // The link lies in the middle of the path and leads to a real folder with that file, so just the
  // rule against links can refuse it.
  auto middle = open_parent(tree.dir.path(), "a/inner-link/file.txt");
  ASSERT_FALSE(middle);
  EXPECT_EQ(middle.error().code, ELOOP);
}

TEST(Files, LookupsDoNotFollowLinks) {
  Tree tree;
  auto root = open_no_links(tree.dir.path(), true);
  ASSERT_TRUE(root);
  EXPECT_EQ(stat_type(root->get(), "link-dir"), EntryType::Link);
  EXPECT_EQ(type_at(root->get(), "a"), EntryType::Dir);
  EXPECT_EQ(type_of(tree / "a/plain"), EntryType::File);
  EXPECT_EQ(read_link(root->get(), "link-file"), "a/b/file.txt");
  EXPECT_EQ(link_of(tree / "dangling"), "nowhere");
  // Reading a link's target from something that is not a link is an error, not an empty string.
  EXPECT_EQ(read_link(root->get(), "a").error().code, EINVAL);
  ::mkfifo((tree / "fifo").c_str(), 0600);
  EXPECT_EQ(type_at(root->get(), "fifo"), EntryType::Fifo);
  EXPECT_EQ(type_of(fs::path("/dev/null")), EntryType::Device);
  struct stat st {};
  ::stat(tree.dir.path().c_str(), &st);
  // The entry is on the same file system as its root, so both device numbers must agree.
  EXPECT_EQ(dev_at(root->get(), "a"), st.st_dev);

  auto file = open_no_links(tree / "a/b/file.txt", false);
  ASSERT_TRUE(file);
  // The path read back from the descriptor equals the one given, because open_no_links has already
  // refused a path with a link in it.
  EXPECT_EQ(path_of(file->get()), (tree / "a/b/file.txt").native());
}

TEST(Files, ReadLevelStopsAtTheLimit) {
  TempDir dir;
  fs::create_directory(dir / "d");
  write_file(dir / "f1", "");
  auto fd = open_no_links(dir.path(), true);
  ASSERT_TRUE(fd);

  // Two entries with a limit of 2 fit exactly and are not capped; the flag needs a third entry,
  // which the link adds below.
  auto two = read_level(fd->get(), 2);
  ASSERT_TRUE(two);
  EXPECT_FALSE(two->capped);
  auto names = two->entries;
  // The kernel lists entries in no fixed order, so they are sorted before the comparison.
  std::sort(names.begin(), names.end(), [](auto& x, auto& y) { return x.name < y.name; });
  EXPECT_EQ(names, (std::vector<DirEntry>{{"d", EntryType::Dir}, {"f1", EntryType::File}}));

  fs::create_symlink("f1", dir / "l");
  auto capped = read_level(fd->get(), 2);
  ASSERT_TRUE(capped);
  EXPECT_TRUE(capped->capped);
  EXPECT_EQ(capped->entries.size(), 2u);
  // The caller's descriptor is untouched and can be listed again.
  auto all = read_level(fd->get(), 10);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->entries.size(), 3u);
  EXPECT_FALSE(all->capped);
}

// A level larger than one read of the kernel's listing comes whole, each name once, and a cap
// in a later read still stops it.
TEST(Files, ReadLevelOfALargeFolderTakesSeveralReads) {
  TempDir dir;
  std::set<std::string> made;
  // The names alone come to 94,890 bytes: 28 fixed characters each, 84,000 in total, plus 10,890
  // digits.
  for (int k = 0; k < 3'000; ++k) {
    const std::string name = "a_rather_long_file_name_" + std::to_string(k) + ".txt";
    write_file(dir / name, "");
    made.insert(name);
  }
  auto fd = open_no_links(dir.path(), true);
  ASSERT_TRUE(fd);
  auto all = read_level(fd->get(), 10'000);
  ASSERT_TRUE(all);
  EXPECT_FALSE(all->capped);
  std::set<std::string> listed;
  for (const auto& e : all->entries) listed.insert(e.name);
  // The set would hide a name listed twice, so the count is compared as well.
  EXPECT_EQ(all->entries.size(), made.size());
  EXPECT_EQ(listed, made);
  auto capped = read_level(fd->get(), 2'500);
  ASSERT_TRUE(capped);
  EXPECT_TRUE(capped->capped);
  EXPECT_EQ(capped->entries.size(), 2'500u);
}

TEST(Files, StampsReadNanosecondsAndMissingFiles) {
  Tree tree;
  // The first entry is the access time, the second the modification time. 1 s and 500,000,000 ns
  // make the 1,500,000,000 expected below.
  const struct timespec times[2] = {{1, 500'000'000}, {1, 500'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tree / "a/b/file.txt").c_str(), times, 0), 0);
  auto stamp = stamp_path(tree.dir.path(), "a/b/file.txt");
  ASSERT_TRUE(stamp && *stamp);
  EXPECT_EQ((*stamp)->mtime_ns, 1'500'000'000);
  EXPECT_EQ((*stamp)->size, 5u);

  // A missing file in an existing folder is a success with an empty stamp, while a missing folder
  // on the way is an error. Callers have to test both levels.
  auto missing = stamp_path(tree.dir.path(), "a/b/nothing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto no_folder = stamp_path(tree.dir.path(), "a/none/nothing");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().code, ENOENT);

  struct stat st {};
  // Before the epoch the nanoseconds still count forwards: -2,000,000,000 + 250,000,000 =
  // -1,750,000,000. A negative size becomes 0.
  st.st_mtim = {-2, 250'000'000};
  st.st_size = -3;
  EXPECT_EQ(stamp_of(st), (FileStamp{-1'750'000'000, 0}));
  // Half the largest time_t, taken in nanoseconds, overflows 64 bits; the stamp stops at the
  // maximum instead of wrapping.
  st.st_mtim = {std::numeric_limits<time_t>::max() / 2, 0};
  EXPECT_EQ(stamp_of(st).mtime_ns, std::numeric_limits<std::int64_t>::max());
}

// One reader serves a series of lookups: twice in the same folder, then another folder, a refused
// link and the root. Neither an absent file nor a refused path may spoil the lookups after it.
TEST(Files, StampReaderKeepsOneFolderOpen) {
  Tree tree;
  auto reader = StampReader::open(tree.dir.path());
  ASSERT_TRUE(reader);
  auto first = reader->stamp("a/b/file.txt");
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->size, 5u);
  auto absent = reader->stamp("a/b/absent");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  auto top = reader->stamp("a/plain");
  ASSERT_TRUE(top && *top);
  EXPECT_EQ((*top)->size, 1u);
  EXPECT_EQ(reader->stamp("link-dir/plain").error().code, ELOOP);
  auto at_root = reader->stamp("link-file");  // the link's own stamp, not its target's
  ASSERT_TRUE(at_root && *at_root);
  // A link's size is the length of its target text, here 12, while the target file holds 5 bytes.
  EXPECT_EQ((*at_root)->size, std::string("a/b/file.txt").size());
}

}  // namespace
}  // namespace brelk::files
