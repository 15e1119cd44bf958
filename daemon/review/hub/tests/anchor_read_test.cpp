// The anchor reads on real files: text and not text at the edges of the limits, links at either
// end of a path, folders, missing files, roots that do not exist, and the check of a file's
// thread anchors when the file changed or went.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "daemon/review/hub/anchor_read.hpp"

namespace brelk::daemon::threads::anchor {
namespace {

namespace fs = std::filesystem;

struct Tmp {
  fs::path path;
  Tmp() {
    char t[] = "/tmp/brelk-anchor-XXXXXX";
    path = ::mkdtemp(t);
  }
  ~Tmp() { fs::remove_all(path); }
  void write(const std::string& rel, const std::string& bytes) {
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel, std::ios::binary) << bytes;
  }
};

template <class T>
bool is(const std::expected<Anchored, Unplaced>& r) {
  return !r && std::holds_alternative<T>(r.error());
}

TEST(ReadLines, TextAndItsLimits) {
  Tmp t;
  std::string exact(kTextLimit, 'a');
  exact[100] = '\n';
  t.write("exact.txt", exact);
  t.write("over.txt", std::string(kTextLimit + 1, 'a'));
  std::string late_zero(9000, 'a');
  late_zero[8000] = '\0';  // the 8,001st byte
  t.write("late.txt", late_zero);
  std::string early_zero(9000, 'a');
  early_zero[7999] = '\0';  // the 8,000th byte
  t.write("early.txt", early_zero);
  t.write("empty.txt", "");

  auto ok = read_lines(t.path, "exact.txt");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->lines.count(), 2u);
  EXPECT_EQ(ok->disk_form, "exact.txt");
  EXPECT_TRUE(is<unplaced::Missing>(read_lines(t.path, "over.txt")));
  EXPECT_TRUE(read_lines(t.path, "late.txt"));
  EXPECT_TRUE(is<unplaced::Missing>(read_lines(t.path, "early.txt")));
  auto empty = read_lines(t.path, "empty.txt");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->lines.count(), 1u);
}

TEST(ReadLines, LinksFoldersMissingFilesAndBadRoots) {
  Tmp t;
  t.write("src/a.txt", "a\n");
  fs::create_symlink("a.txt", t.path / "src/b.txt");
  fs::create_symlink("src", t.path / "via");
  EXPECT_TRUE(is<unplaced::Link>(read_lines(t.path, "src/b.txt")));
  EXPECT_TRUE(is<unplaced::Link>(read_lines(t.path, "via/a.txt")));
  EXPECT_TRUE(is<unplaced::Missing>(read_lines(t.path, "src")));
  EXPECT_TRUE(is<unplaced::Missing>(read_lines(t.path, "src/none.txt")));
  EXPECT_TRUE(is<unplaced::Missing>(read_lines(t.path, "none/a.txt")));
  EXPECT_TRUE(is<unplaced::Failed>(read_lines(t.path / "no-root", "a.txt")));
  auto deep = read_lines(t.path, "src/a.txt");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->disk_form, "src/a.txt");
  // A root reached through a link is a root like any other.
  fs::create_symlink(t.path, t.path.string() + "-link");
  EXPECT_TRUE(read_lines(t.path.string() + "-link", "src/a.txt"));
  fs::remove(t.path.string() + "-link");
}

TEST(Fold, CaseAndNormalisationFoldTogether) {
  EXPECT_EQ(fold("Straße"), fold("straße"));
  EXPECT_EQ(fold("\xC3\x89t\xC3\xA9"), fold("E\xCC\x81te\xCC\x81"));  // "Été" composed and not
  EXPECT_NE(fold("abc"), fold("abd"));
}

TEST(DiskForm, TheGivenPathWhenTheNamesDifferMoreThanByCase) {
  Tmp t;
  t.write("Dir/File.txt", "x\n");
  Fd root(::open(t.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Fd file(::open((t.path / "Dir/File.txt").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(root.get(), 0);
  // On this volume the names are case-sensitive, so a path that reaches the file names it
  // exactly; a different spelling that folds the same takes the stored one.
  EXPECT_EQ(disk_form_with_root_fd(root.get(), file.get(), "dir/file.txt"), "Dir/File.txt");
  EXPECT_EQ(disk_form_with_root_fd(root.get(), file.get(), "other.txt"), "other.txt");
  EXPECT_EQ(disk_form(t.path / "none", file.get(), "dir/file.txt"), "dir/file.txt");
}

TEST(Check, ThreadsFollowTheirLinesAndLearnWhenTheFileWent) {
  Tmp t;
  t.write("a.txt", "one\ntwo\nthree\n");
  auto first = read_lines(t.path, "a.txt");
  ASSERT_TRUE(first);
  review::ThreadAnchor a;
  a.id = 1;
  a.gen = 4;
  a.line = 2;
  a.anchor = *first->lines.hash_of(2);
  a.context = review::Context::at(first->lines, 2, 0);
  t.write("a.txt", "zero\none\ntwo\nthree\n");
  auto moved = check(t.path, "a.txt", CheckWork{{a}, 17, false});
  EXPECT_EQ(moved.number, 17u);
  ASSERT_TRUE(moved.result);
  ASSERT_EQ(moved.result->size(), 1u);
  auto* s = std::get_if<review::placement::Searched>(&moved.result->front());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->line, 3u);
  EXPECT_EQ(s->gen, 4);

  a.reanchor = true;
  auto fresh = check(t.path, "a.txt", CheckWork{{a}, 18, true});
  ASSERT_TRUE(fresh.result);
  auto* again = std::get_if<review::placement::Again>(&fresh.result->front());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->anchor.snippet);  // the folder's root is secret

  fs::remove(t.path / "a.txt");
  auto gone = check(t.path, "a.txt", CheckWork{{a}, 19, false});
  ASSERT_TRUE(gone.result);
  EXPECT_TRUE(std::holds_alternative<review::placement::Missing>(gone.result->front()));
  auto failed = check(t.path / "none", "a.txt", CheckWork{{a}, 20, false});
  EXPECT_FALSE(failed.result);
}

TEST(Place, ANewThreadOnItsLineOrWhereItsTextIs) {
  Tmp t;
  t.write("a.cpp", "int a;\nint b;\nint c;\n");
  auto on = place(t.path, "a.cpp", 2, 0, "int b;");
  ASSERT_TRUE(on);
  EXPECT_EQ(on->anchor.line, 2u);
  EXPECT_EQ(on->anchor.snippet, "int b;");
  auto found = place(t.path, "a.cpp", 1, 0, "int c;");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->anchor.line, 3u);
  auto missing = place(t.path, "b.cpp", 1, 0, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, create::Unplaced::Kind::Gone);
}

}  // namespace
}  // namespace brelk::daemon::threads::anchor
