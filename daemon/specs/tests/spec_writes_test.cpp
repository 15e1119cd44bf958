// Spec writes through the real atomic writer: the journal line and the held path while the
// write runs, the refusal of folder paths that would break the journal, the clean-up at start,
// and the change a written path belongs to.
#include "daemon/specs/spec_writes.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/specs/tests/tree.hpp"

namespace brelk::specs {
namespace {

namespace fs = std::filesystem;
using test::Tree;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so compare
// with text that is not empty when the file has to exist.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Looks at the journal and the held set right after the plan observer acted.
class Watching final : public files::WriteObserver {
 public:
  // The inner observer and the journal are kept by reference and must outlive this object. The
  // table has to be the one the journal's Held was made with, or the counts would show nothing of
  // the write.
  Watching(files::WriteObserver& inner, filesvc::pending::Writes& journal, std::shared_ptr<watcher::SharedTable> table)
      : inner_(inner), journal_(journal), table_(std::move(table)) {}
  SysResult<void> creating(std::string_view temp) override {
    // The inner observer goes first, since it adds the journal line and the hold that are recorded
    // next. Its result is handed on unchanged, because a failure there has to stop the write.
    auto ok = inner_.creating(temp);
    lines_during = journal_.spec_lines();
    held_during = writing();
    return ok;
  }
  void finished(std::string_view temp) override {
    // Again the inner one first: counting before it releases the path would still find the write's
    // own hold.
    inner_.finished(temp);
    held_after = writing();
  }
  // Counts the entries whose writing flag is set, not all entries of the table.
  std::size_t writing() const {
    std::size_t n = 0;
    for (const auto& [path, state] : table_->table.held) n += state.writing ? 1 : 0;
    return n;
  }
  std::vector<std::pair<std::string, std::string>> lines_during;
  std::size_t held_during = 0;
  std::size_t held_after = 0;

 private:
  files::WriteObserver& inner_;
  filesvc::pending::Writes& journal_;
  std::shared_ptr<watcher::SharedTable> table_;
};

TEST(SpecObserver, JournalsAndHoldsWhileTheWriteRuns) {
  Tree t;
  const auto folder = t.dir("home/openspec/changes/x");
  t.put("home/openspec/changes/x/tasks.md", "- [ ] a\n");
  auto table = std::make_shared<watcher::SharedTable>();
  filesvc::pending::Writes journal(t / "write-pending", watcher::Held(table));
  writes::SpecObserver spec(journal, folder);
  Watching watching(spec, journal, table);
  // The stamp of the file as it is now. The writer compares it with the file on disk, so it has to
  // be taken before the first write.
  auto before = files::stamp_path(folder, "tasks.md");
  // Two checks in one: the stamp was read without an error, and there is a file that it belongs
  // to.
  ASSERT_TRUE(before && *before);
  // Longer than the text before, so that the old stamp differs even within one clock tick.
  auto written = files::write_atomic(folder, "tasks.md", "- [x] a done\n", **before, watching);
  ASSERT_TRUE(written);
  EXPECT_EQ(slurp(folder / "tasks.md"), "- [x] a done\n");
  // The journal had one line while the write ran: the folder and the name of the temporary inside
  // it. That is what the clean-up at start needs to find a file left behind.
  ASSERT_EQ(watching.lines_during.size(), 1u);
  EXPECT_EQ(watching.lines_during[0].first, folder.native());
  EXPECT_TRUE(watching.lines_during[0].second.starts_with(".brelk-write-"));
  EXPECT_EQ(watching.held_during, 1u);
  EXPECT_EQ(watching.held_after, 0u);
  // With its last line gone the journal file itself goes too.
  EXPECT_FALSE(fs::exists(journal.path()));

  // A write that fails after its temporary was made leaves neither line nor hold.
  auto stale = files::write_atomic(folder, "tasks.md", "lost", **before, watching);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, files::WriteError::Kind::Changed);
  EXPECT_EQ(watching.held_after, 0u);
  EXPECT_FALSE(fs::exists(journal.path()));
  EXPECT_EQ(slurp(folder / "tasks.md"), "- [x] a done\n");
}

TEST(SpecObserver, RefusesFolderPathsThatWouldBreakTheJournal) {
  Tree t;
  filesvc::pending::Writes journal(t / "write-pending");
  // A journal line is the folder, a tab, the name and a line end. A tab in the folder would shift
  // the fields and a line feed would split the line in two; a carriage return and bytes that are
  // not UTF-8 are refused as well.
  for (const std::string name : {"tab\there", "line\nfeed", "carriage\rreturn", "bad\xff"}) {
    const auto folder = t.dir(name);
    writes::SpecObserver spec(journal, folder);
    // There is no tasks.md in the new folder, so the write is given no earlier stamp.
    auto written = files::write_atomic(folder, "tasks.md", "x", std::nullopt, spec);
    ASSERT_FALSE(written) << name;
    // The writer reports the observer's refusal as an Io error, and it comes before anything is
    // left in the folder or the journal.
    EXPECT_EQ(written.error().kind, files::WriteError::Kind::Io);
    EXPECT_TRUE(fs::is_empty(folder)) << name;
    EXPECT_FALSE(fs::exists(journal.path())) << name;
  }
  // A relative folder is refused too. The observer is called directly here, so neither the folder
  // nor a write is needed.
  writes::SpecObserver relative(journal, "rel/folder");
  EXPECT_FALSE(relative.creating(".brelk-write-0000000000000001"));
}

TEST(SpecObserver, AJournalThatCannotBeWrittenStopsTheWriteAndReleases) {
  Tree t;
  const auto folder = t.dir("spec");
  auto table = std::make_shared<watcher::SharedTable>();
  // The journal's own folder does not exist, so its line cannot be stored. Without that line an
  // interrupted temporary could not be found again, so the write has to fail.
  filesvc::pending::Writes journal(t / "no-such-folder/write-pending", watcher::Held(table));
  writes::SpecObserver spec(journal, folder);
  auto written = files::write_atomic(folder, "tasks.md", "x", std::nullopt, spec);
  ASSERT_FALSE(written);
  EXPECT_TRUE(fs::is_empty(folder));
  // No entry may still count as being written, or the path would stay held for a write that never
  // took place.
  for (const auto& [path, state] : table->table.held) EXPECT_FALSE(state.writing) << path;
}

TEST(SpecWrites, TheCleanUpAtStartRemovesInterruptedTemporaries) {
  Tree t;
  const auto folder = t.dir("home/openspec/changes/x");
  const auto temp = t.put("home/openspec/changes/x/.brelk-write-00000000000000aa", "half");
  t.put("home/openspec/changes/x/tasks.md", "kept");
  filesvc::pending::Writes journal(t / "write-pending");
  // Three lines for three outcomes: a temporary that is there, a name that is not a temporary's,
  // and a folder that is gone.
  ASSERT_TRUE(journal.append(folder.native() + "\t.brelk-write-00000000000000aa"));
  ASSERT_TRUE(journal.append(folder.native() + "\ttasks.md"));
  ASSERT_TRUE(journal.append((t / "gone").native() + "\t.brelk-write-00000000000000bb"));
  // This lookup fails for every folder id. The first temporary still goes, because a spec line
  // carries its folder's path and needs no id.
  auto log = filesvc::writes::clean(journal, [](const FolderId&) -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("unknown"));
  });
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "a temporary file of an interrupted write went");
  EXPECT_FALSE(fs::exists(temp));
  // A journal line alone does not get a file removed: tasks.md was listed, but its name is not
  // that of a temporary, so it stays.
  EXPECT_EQ(slurp(folder / "tasks.md"), "kept");
  EXPECT_EQ(journal.spec_lines().size(), 1u);  // the missing folder's line stays
}

TEST(StoreSpecOf, Cases) {
  // A path has to lie below one of these roots by whole parts, which is why "/ab/..." does not
  // count as being under "/a".
  const std::vector<fs::path> roots = {"/a", "/b/repo"};
  using R = std::optional<std::pair<SpecFormat, fs::path>>;
  // The answer is the format and the change's folder, however deep the file lies:
  // ".../changes/q3/specs/s/spec.md" gives ".../changes/q3". Doubled slashes are joined. No answer
  // comes for "archive" as the change name, the change folder itself, a name with a space, a ".."
  // part, a relative path, a NUL or bytes that are not UTF-8. The length 25 is given because the
  // text has a NUL as its 24th byte, where a plain literal would end.
  const std::vector<std::pair<std::string, R>> cases = {
      {"/b/repo/openspec/changes/x/tasks.md", std::pair{SpecFormat::openspec, fs::path("/b/repo/openspec/changes/x")}},
      {"/a/openspec-initiative/changes/q3/specs/s/spec.md", std::pair{SpecFormat::initiative, fs::path("/a/openspec-initiative/changes/q3")}},
      {"/a//openspec/changes/x//tasks.md", std::pair{SpecFormat::openspec, fs::path("/a/openspec/changes/x")}},
      {"/a/openspec/changes/archive/x/tasks.md", std::nullopt},
      {"/a/openspec/changes/x", std::nullopt},
      {"/a/openspec/changes/bad name/tasks.md", std::nullopt},
      {"/a/other/changes/x/tasks.md", std::nullopt},
      {"/ab/openspec/changes/x/tasks.md", std::nullopt},
      {"/a/openspec/changes/x/../y/tasks.md", std::nullopt},
      {"a/openspec/changes/x/tasks.md", std::nullopt},
      {std::string("/a/openspec/changes/x/t\0s", 25), std::nullopt},
      {"/a/openspec/changes/x/\xff.md", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(writes::store_spec_of(path, roots), want) << path;
}

}  // namespace
}  // namespace brelk::specs
