/*
 * Drives write_atomic, remove_temp and their observer against real files in a temporary folder. A
 * test gives the write the state it expects of the target, either a FileStamp taken just before or
 * std::nullopt for a name that must be free, then checks the returned stamp or error and what is
 * left on disk. Recorder stands in as the observer, so a test can see the temporary names in order
 * and step in while a write is under way. Several tests end by looking for leftover temporaries,
 * since a refused write has to clean up as well as a successful one.
 */
#include "platform/atomic_write.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <barrier>
#include <thread>

#include <gtest/gtest.h>

#include "platform/tests/temp_dir.hpp"

namespace brelk::files {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Kind = WriteError::Kind;

// Three bytes long, which the size checks below depend on.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Records every call; can run an action at the first `creating`.
class Recorder : public WriteObserver {
 public:
  std::vector<std::string> calls;
  // An error returned from here is passed back to the write as the answer of `creating` and stops
  // it.
  std::function<SysResult<void>(std::string_view)> on_first_creating;

  SysResult<void> creating(std::string_view temp) override {
    calls.push_back("creating " + std::string(temp));
    // The exchange empties the member before the action runs, so a second temporary name in the
    // same write gets plain success. The call is recorded first, so a refused name is counted too.
    if (on_first_creating) return std::exchange(on_first_creating, nullptr)(temp);
    return {};
  }
  void finished(std::string_view temp) override { calls.push_back("finished " + std::string(temp)); }
};

// Gives bare file names without their folder. The iterator does not descend through folder links
// by default, so a link in the tree cannot lead it elsewhere.
std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(".brelk-write-")) found.push_back(name);
  }
  return found;
}

// The outer result is the lookup and the inner optional is empty for a missing file. Both are
// dereferenced unchecked, so use this just for files that exist.
FileStamp stamp(const fs::path& root, std::string_view rel) { return **stamp_path(root, rel); }

TEST(AtomicWrite, ReplacingKeepsModeBomAndExtendedAttributes) {
  TempDir dir;
  fs::create_directory(dir / "src");
  write_file(dir / "src/run.sh", std::string(kBom) + "old text");
  // The execute bits make a carried-over mode distinguishable from that of an ordinary new file.
  ASSERT_EQ(::chmod((dir / "src/run.sh").c_str(), 0755), 0);
  // The length 4 leaves out the terminating NUL. A file system without user attributes answers
  // ENOTSUP, which skips this part; another error fails the test.
  const bool xattrs = ::setxattr((dir / "src/run.sh").c_str(), "user.brelk.test", "kept", 4, 0) == 0;
  if (!xattrs) {
    ASSERT_EQ(errno, ENOTSUP);
  }

  NoObserver none;
  auto written = write_atomic(dir.path(), "src/run.sh", "new text", stamp(dir.path(), "src/run.sh"), none);
  ASSERT_TRUE(written) << written.error().message();

  EXPECT_EQ(read_file(dir / "src/run.sh"), std::string(kBom) + "new text");
  EXPECT_EQ(*written, stamp(dir.path(), "src/run.sh"));
  // 3 bytes of mark plus 8 of "new text" give 11, so the returned stamp describes the file as
  // written, not the text passed in.
  EXPECT_EQ(written->size, 11u);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "src/run.sh").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  if (xattrs) {
    // Zero-filled, because the stored value has no terminator and the string comparison needs one.
    char value[16] = {};
    EXPECT_EQ(::getxattr((dir / "src/run.sh").c_str(), "user.brelk.test", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  } else {
    GTEST_LOG_(INFO) << "extended attributes not supported here; that case is skipped";
  }
  EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

TEST(AtomicWrite, ByteOrderMarkIsKeptButNeverDoubled) {
  TempDir dir;
  // The result has a mark if either the old file or the new text has one, and then just one. The
  // first two bytes of a mark alone do not count, so that row loses them with the rest of the old
  // content.
  const struct {
    std::string old_content, new_content, result;
  } cases[] = {
      {std::string(kBom) + "a", std::string(kBom) + "b", std::string(kBom) + "b"},
      {std::string(kBom) + "a", "b", std::string(kBom) + "b"},
      {"a", "b", "b"},
      {"a", std::string(kBom) + "b", std::string(kBom) + "b"},
      {"\xEF\xBB", "b", "b"},
      {"", "b", "b"},
  };
  NoObserver none;
  for (const auto& c : cases) {
    write_file(dir / "f", c.old_content);
    // The stamp is taken again for each row, because rewriting the file with the row's old content
    // makes an earlier one stale.
    auto written = write_atomic(dir.path(), "f", c.new_content, stamp(dir.path(), "f"), none);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(read_file(dir / "f"), c.result);
  }
}

TEST(AtomicWrite, NewFileIsCreatedOnlyWhereNothingIs) {
  TempDir dir;
  Recorder observer;
  auto created = write_atomic(dir.path(), "new.txt", "fresh", std::nullopt, observer);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(read_file(dir / "new.txt"), "fresh");
  ASSERT_EQ(observer.calls.size(), 2u);
  // "creating " and "finished " are both 9 characters long, so cutting 9 leaves the temporary's
  // name, which must be the same in both calls.
  EXPECT_EQ(observer.calls[0].substr(9), observer.calls[1].substr(9));
  EXPECT_TRUE(observer.calls[0].starts_with("creating .brelk-write-"));
  EXPECT_EQ(observer.calls[0].size(), std::string("creating .brelk-write-").size() + 16);

  // The same call now finds the file of the first one, and std::nullopt demands a free name.
  auto again = write_atomic(dir.path(), "new.txt", "other", std::nullopt, observer);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::Changed);
  EXPECT_EQ(read_file(dir / "new.txt"), "fresh");
}

TEST(AtomicWrite, ChangedFilesAreNeverOverwritten) {
  TempDir dir;
  write_file(dir / "f", "one");
  const FileStamp seen = stamp(dir.path(), "f");
  NoObserver none;

  FileStamp other = seen;
  // One nanosecond is enough to make the stamp stale, even though the size still matches.
  other.mtime_ns += 1;
  auto stale = write_atomic(dir.path(), "f", "two", other, none);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, Kind::Changed);

  // A stamp means the file must exist, so a missing target counts as changed and is not created.
  auto gone = write_atomic(dir.path(), "missing", "two", seen, none);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, Kind::Changed);
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // Somebody creates the target while the new file is being written.
  Recorder observer;
  // Runs after the write has begun and announced its temporary, so a check made just at the start
  // would miss the new file. The final step itself must refuse a taken name.
  observer.on_first_creating = [&](std::string_view) -> SysResult<void> {
    write_file(dir / "late", "theirs");
    return {};
  };
  auto late = write_atomic(dir.path(), "late", "ours", std::nullopt, observer);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, Kind::Changed);
  EXPECT_EQ(read_file(dir / "late"), "theirs");
  EXPECT_EQ(read_file(dir / "f"), "one");
  EXPECT_TRUE(temporaries_in(dir.path()).empty());
  // One `creating` and one `finished`: the observer is told about the end of the temporary even
  // when the write fails.
  EXPECT_EQ(observer.calls.size(), 2u);
}

TEST(AtomicWrite, ConcurrentCreatorsOfOneFileGiveOneSuccess) {
  TempDir dir;
  for (int round = 0; round < 40; ++round) {
    const std::string rel = "race-" + std::to_string(round);
    // Releases both threads together so that their writes are likely to overlap; each round uses a
    // new name.
    std::barrier start(2);
    // Starts as errors because the type needs a value. Each thread writes its own slot and the
    // slots are read after both joins, so no lock is needed.
    std::expected<FileStamp, WriteError> results[2] = {std::unexpected(WriteError{}), std::unexpected(WriteError{})};
    auto writer = [&](int i) {
      NoObserver none;
      start.arrive_and_wait();
      results[i] = write_atomic(dir.path(), rel, "writer " + std::to_string(i), std::nullopt, none);
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    const int wins = (results[0] ? 1 : 0) + (results[1] ? 1 : 0);
    // Has to stop the test on failure: with two successes the loser's slot would hold no error to
    // read below.
    ASSERT_EQ(wins, 1) << rel;
    // If slot 0 succeeded, the loser is 1 and the file must hold "writer 0", from 1 - 1.
    const int loser = results[0] ? 1 : 0;
    EXPECT_EQ(results[loser].error().kind, Kind::Changed);
    EXPECT_EQ(read_file(dir / rel), "writer " + std::to_string(1 - loser));
  }
  EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

TEST(AtomicWrite, RefusesLinksFoldersAndOthersFiles) {
  TempDir dir;
  fs::create_directories(dir / "real/sub");
  write_file(dir / "real/file", "x");
  fs::create_directory_symlink("real", dir / "via");
  fs::create_symlink("file", dir / "real/link");
  write_file(dir / "theirs", "x");
  // Giving a file to another user takes privilege, so this test has to run as root or with an
  // equal capability.
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 4321, 4321), 0);
  NoObserver none;
  // Matches none of the files here. The rows still expect Link or NotFile, not Changed, so those
  // reasons win over a stale stamp.
  const FileStamp any{1, 1};
  const struct {
    std::string rel;
    std::optional<FileStamp> expected;
    Kind kind;
    std::optional<std::string> detail;
  } cases[] = {
      {"real/link", any, Kind::Link, {}},
      {"via/file", any, Kind::Link, {}},
      {"via/new", std::nullopt, Kind::Link, {}},
      {"real/sub", any, Kind::NotFile, {}},
      {"theirs", any, Kind::NotFile, "another user owns it"},
      {"absent/new", std::nullopt, Kind::FolderMissing, {}},
      {"real/file/new", std::nullopt, Kind::FolderMissing, {}},
  };
  for (const auto& c : cases) {
    auto result = write_atomic(dir.path(), c.rel, "y", c.expected, none);
    ASSERT_FALSE(result) << c.rel;
    EXPECT_EQ(result.error().kind, c.kind) << c.rel;
    EXPECT_EQ(result.error().detail, c.detail) << c.rel;
  }
  // A root reached through a link is refused too.
  auto via_root = write_atomic(dir / "via", "file", "y", stamp(dir / "real", "file"), none);
  // The stamp passed is the file's real one, which leaves the link in the root as the reason for
  // the refusal.
  ASSERT_FALSE(via_root);
  EXPECT_EQ(via_root.error().kind, Kind::Link);
  EXPECT_EQ(read_file(dir / "real/file"), "x");
  EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

TEST(AtomicWrite, ObserverSeesEveryTemporaryOnce) {
  TempDir dir;
  fs::create_directory(dir / "docs");
  Recorder observer;
  // The first temporary name is taken by somebody else: the write moves on to a second one.
  observer.on_first_creating = [&](std::string_view temp) -> SysResult<void> {
    // The announced name is relative to the root and includes "docs/", so it can be joined to the
    // folder directly. Taking it makes the write give up that name, report it finished and
    // announce another: four calls in two pairs.
    write_file(dir / temp, "squatter");
    return {};
  };
  auto written = write_atomic(dir.path(), "docs/a.md", "text", std::nullopt, observer);
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_EQ(observer.calls.size(), 4u);
  EXPECT_EQ(observer.calls[0].substr(9), observer.calls[1].substr(9));
  EXPECT_EQ(observer.calls[2].substr(9), observer.calls[3].substr(9));
  EXPECT_NE(observer.calls[0], observer.calls[2]);
  EXPECT_TRUE(observer.calls[2].starts_with("creating docs/.brelk-write-"));
  EXPECT_TRUE(observer.calls[3].starts_with("finished docs/.brelk-write-"));

  Recorder refusing;
  // The refusal comes before the temporary exists, so its code returns as an Io error and no
  // `finished` follows.
  refusing.on_first_creating = [](std::string_view) -> SysResult<void> { return sys_fail(ENOSPC); };
  auto refused = write_atomic(dir.path(), "docs/b.md", "text", std::nullopt, refusing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::Io);
  EXPECT_EQ(refused.error().io.code, ENOSPC);
  EXPECT_FALSE(fs::exists(dir / "docs/b.md"));
  EXPECT_EQ(refusing.calls.size(), 1u);
}

TEST(AtomicWrite, RemoveTempDeletesOnlyTemporaries) {
  TempDir dir;
  fs::create_directory(dir / "d");
  const std::string temp = temp_name();
  write_file(dir / "d" / temp, "left by a crash");
  write_file(dir / "d/keep", "mine");

  auto refused = remove_temp(dir.path(), "d/keep");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the name is not a temporary file of a write");
  EXPECT_TRUE(fs::exists(dir / "d/keep"));

  EXPECT_TRUE(remove_temp(dir.path(), "d/" + temp));
  EXPECT_FALSE(fs::exists(dir / "d" / temp));
  // Removing a temporary that is already gone succeeds, as does one whose folder is missing, so a
  // cleanup can be repeated.
  EXPECT_TRUE(remove_temp(dir.path(), "d/" + temp));
  EXPECT_TRUE(remove_temp(dir.path(), "gone/" + temp));
}

}  // namespace
}  // namespace brelk::files
