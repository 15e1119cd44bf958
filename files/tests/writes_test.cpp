// Writes against stamps on real folders, and the journal of writes in flight.
#include "files/writes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "files/file_reads.hpp"
#include "files/tests/support.hpp"

namespace brelk::filesvc {
namespace {

namespace fs = std::filesystem;
using control::ErrorCode;
using folders::test::TempDir;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so a comparison with non-empty text also proves that the file is there.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

FolderId some_folder() { return *FolderId::from_str("0123456789abcdef0123456789abcdef"); }

// The journal lives outside the folder being written, so it does not show up in listings of root.
// It is initialized from data.path, so data must stay declared before it.
struct Fixture : ::testing::Test {
  TempDir data, root;
  pending::Writes journal{data.path / "write-pending"};
};

// A write without a stamp means the file must not exist yet; a write with one replaces exactly the
// version the stamp was taken from. Each success returns the stamp for the next write.
TEST_F(Fixture, StampsConflictsLinksAndSizes) {
  auto made = writes::run(root.path, some_folder(), "a.txt", "one", std::nullopt, journal);
  ASSERT_TRUE(made);
  EXPECT_EQ(slurp(root.path / "a.txt"), "one");
  // The journal file exists only while it holds a line, so its absence shows that the finished
  // write took its own line out.
  EXPECT_FALSE(fs::exists(journal.path()));

  auto again = writes::run(root.path, some_folder(), "a.txt", "two", *made, journal);
  ASSERT_TRUE(again);
  EXPECT_EQ(slurp(root.path / "a.txt"), "two");

  // The stamp in made belongs to "one". The write of "two" outdated it, so using it again is a
  // conflict.
  auto stale = writes::run(root.path, some_folder(), "a.txt", "three", *made, journal);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, ErrorCode::conflict);
  EXPECT_EQ(stale.error().message, "the file changed on disk");
  auto no_stamp = writes::run(root.path, some_folder(), "a.txt", "x", std::nullopt, journal);
  EXPECT_EQ(no_stamp.error().code, ErrorCode::conflict);
  EXPECT_EQ(slurp(root.path / "a.txt"), "two");

  fs::create_directories(root.path / "sub");
  fs::create_symlink("a.txt", root.path / "ln");
  fs::create_symlink("sub", root.path / "dirln");
  // A link is refused both as the last part of a path and as a folder on the way. Line breaks are
  // refused because the journal keeps one line per temporary: "x\n/tmp\tq/f" would add a second
  // line, "/tmp\tq/f", that has the form of a spec line.
  struct Case {
    std::string path, text;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {"ln", "x", ErrorCode::link, "the path goes through a link"},
      {"dirln/new.txt", "x", ErrorCode::link, "the path goes through a link"},
      {"sub", "x", ErrorCode::not_allowed, "the path is not a regular file"},
      {"nofolder/new.txt", "x", ErrorCode::not_found, "the folder is not there"},
      {"big.txt", std::string(5'000'001, 'b'), ErrorCode::too_large, "the text is over 5,000,000 bytes"},
      {"x\n/tmp\tq/f", "x", ErrorCode::bad_path, "the path holds a line break"},
      {"cr\r", "x", ErrorCode::bad_path, "the path holds a line break"},
  };
  for (const auto& c : cases) {
    auto r = writes::run(root.path, some_folder(), c.path, c.text, std::nullopt, journal);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().code, c.code) << c.path;
    EXPECT_EQ(r.error().message, c.message) << c.path;
  }
  EXPECT_FALSE(fs::exists(root.path / "big.txt"));
  // The limit is inclusive: 5,000,000 bytes pass and one more is too large.
  EXPECT_TRUE(writes::run(root.path, some_folder(), "exact.txt", std::string(5'000'000, 'e'), std::nullopt, journal));
  EXPECT_FALSE(fs::exists(journal.path()));
  for (const auto& e : fs::directory_iterator(root.path))
    EXPECT_FALSE(e.path().filename().string().starts_with(".brelk-write-"));
}

TEST_F(Fixture, JournalLinesRemoveAndForms) {
  const std::string id = some_folder().text();
  // Five lines in mixed shape: three start with a folder id, one with an absolute root, and one
  // fits neither form. One ends in "\r\n" and the last has no line end at all; both must still be
  // read, with the "\r" dropped from the path.
  std::ofstream(journal.path(), std::ios::binary)
      << id << "\ta/.brelk-write-1\n" << id << "\tb/.brelk-write-1\r\n/spec/root\ts/.brelk-write-2\nnonsense\tx\n"
      << id << "\tlast";
  auto lines = journal.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].second, "b/.brelk-write-1");
  EXPECT_EQ(lines[2].second, "last");
  auto specs = journal.spec_lines();
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].first, "/spec/root");

  const auto before = slurp(journal.path());
  // Removing a line that is not there succeeds and leaves the file's bytes untouched, unreadable
  // lines and odd line ends included.
  ASSERT_TRUE(journal.remove("not there"));
  EXPECT_EQ(slurp(journal.path()), before);
  ASSERT_TRUE(journal.remove(id + "\ta/.brelk-write-1"));
  EXPECT_EQ(journal.lines().size(), 2u);
  // The line is named without its "\r" and still matches the one stored with it.
  ASSERT_TRUE(journal.remove(id + "\tb/.brelk-write-1"));
  ASSERT_TRUE(journal.remove(id + "\tlast"));
  ASSERT_TRUE(journal.remove("/spec/root\ts/.brelk-write-2"));
  EXPECT_TRUE(fs::exists(journal.path()));  // the line that reads as neither form stays
  ASSERT_TRUE(journal.remove("nonsense\tx"));
  EXPECT_FALSE(fs::exists(journal.path()));
}

// Three lines, three outcomes: a temporary of a known folder is deleted, a file without the
// temporary name form is left alone, and a line whose folder cannot be looked up is kept.
TEST_F(Fixture, CleanRemovesTemporariesOfKnownFoldersOnly) {
  const auto known = some_folder();
  const auto unknown = *FolderId::from_str("ffffffffffffffffffffffffffffffff");
  fs::create_directories(root.path / "d");
  std::ofstream(root.path / "d/.brelk-write-00000000000000aa") << "half";
  std::ofstream(root.path / "keep.txt") << "mine";
  ASSERT_TRUE(journal.append(known.text() + "\td/.brelk-write-00000000000000aa"));
  ASSERT_TRUE(journal.append(known.text() + "\tkeep.txt"));
  ASSERT_TRUE(journal.append(unknown.text() + "\t.brelk-write-00000000000000bb"));
  // The clean-up asks this callback where a folder is; its error text ends up in the log entry for
  // that line.
  auto log = writes::clean(journal, [&](const FolderId& f) -> std::expected<fs::path, std::string> {
    if (f == known) return root.path;
    return std::unexpected(std::string("the folder record is unknown"));
  });
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "a temporary file of an interrupted write went");
  EXPECT_TRUE(log[1].starts_with("a temporary file of an interrupted write stays: "));
  EXPECT_EQ(log[2], "a temporary file of an interrupted write stays: the folder record is unknown");
  EXPECT_FALSE(fs::exists(root.path / "d/.brelk-write-00000000000000aa"));
  EXPECT_EQ(slurp(root.path / "keep.txt"), "mine");
  // The line for keep.txt is dropped although its file stays, while the unknown folder's line
  // waits for a later clean-up that may know the folder.
  auto left = journal.lines();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].first, unknown);
}

// A write in a repository found below the folder works in that repository, but its journal
// line names the temporary relative to the folder, which is what the clean-up joins it to.
TEST_F(Fixture, AFoundRepositorysTemporaryIsJournaledRelativeToTheFolder) {
  const auto folder = some_folder();
  fs::create_directories(root.path / "inner/d");
  const std::string temp = "d/.brelk-write-00000000000000cc";
  // The prefix is put straight in front of the temporary's path, so it needs its closing slash:
  // "inner/" and "d/x" give "inner/d/x".
  writes::Observer observer(journal, root.path / "inner", folder, "inner/");
  // The line is written before the file exists, so an interruption between the two leaves a line
  // without a file and never a file that nothing names.
  ASSERT_TRUE(observer.creating(temp));
  std::ofstream(root.path / "inner" / temp) << "half";  // the daemon ends here
  auto lines = journal.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second, "inner/" + temp);
  // The callback answers the outer folder. Joined to it, a line without "inner/" would point at
  // root's own "d", and the half-written file would stay.
  auto log = writes::clean(journal, [&](const FolderId&) -> std::expected<fs::path, std::string> { return root.path; });
  ASSERT_EQ(log, std::vector<std::string>{"a temporary file of an interrupted write went"});
  EXPECT_FALSE(fs::exists(root.path / "inner" / temp));
  EXPECT_FALSE(fs::exists(journal.path()));

  // A whole write there leaves no line behind.
  auto stamp = writes::run(root.path / "inner", folder, "d/x.txt", "x", std::nullopt, journal, "inner/");
  ASSERT_TRUE(stamp) << stamp.error().message;
  EXPECT_EQ(slurp(root.path / "inner/d/x.txt"), "x");
  EXPECT_FALSE(fs::exists(journal.path()));
}

}  // namespace
}  // namespace brelk::filesvc
