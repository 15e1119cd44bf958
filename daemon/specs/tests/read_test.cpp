// Spec folders read from real trees: changes, initiatives, archives, plain lists, bounds,
// links, FIFOs and unreadable files.
#include "daemon/specs/read.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "daemon/specs/tests/tree.hpp"

namespace brelk::specs {
namespace {

namespace fs = std::filesystem;
using test::Tree;

// Keeps the order of the documents, so comparisons check the order as well as the set.
std::vector<std::string> paths_of(const Read& r) {
  std::vector<std::string> out;
  for (const auto& d : r.documents) out.push_back(d.path);
  return out;
}

TEST(ReadSpec, ChangeFolderWithDocumentsAndDeepCapabilities) {
  Tree t;
  t.put("openspec/changes/add-login/proposal.md", "# Change: Add login\n\n## Why\nUsers cannot sign in. More.\n");
  t.put("openspec/changes/add-login/design.md", "design");
  t.put("openspec/changes/add-login/specs/spec.md");
  t.put("openspec/changes/add-login/specs/auth/spec.md");
  t.put("openspec/changes/add-login/specs/a/b/c/spec.md");
  t.put("openspec/changes/add-login/specs/a/b/c/d/spec.md");
  t.put("openspec/changes/add-login/tasks.md", "- [x] 1 One\n- [ ] 2 Two\n");
  const auto path = t / "openspec/changes/add-login";
  // The root is derived from the path: three levels above the change folder is the tree's own
  // root.
  const Read r = read::read_spec(SpecFormat::openspec, path, "add-login", read::root_of(SpecFormat::openspec, path));
  EXPECT_EQ(r.place, Place(place::Live{path}));
  // The order is proposal, design, deltas by path, then tasks. "specs/a/" comes before
  // "specs/auth" because a slash sorts below "u". The spec.md directly in specs and the one four
  // levels down are left out.
  EXPECT_EQ(paths_of(r), (std::vector<std::string>{"proposal.md", "design.md", "specs/a/b/c/spec.md",
                                                   "specs/auth/spec.md", "tasks.md"}));
  EXPECT_EQ(r.documents.back().kind, DocumentKind::tasks);
  EXPECT_EQ(r.documents[2].kind, DocumentKind::delta);
  // The heading reads "Change: Add login", and its "Change: " prefix is not part of the title. The
  // reason below likewise stops at the first sentence, so "More." is gone.
  EXPECT_EQ(r.title, "Add login");
  EXPECT_EQ(r.why, "Users cannot sign in.");
  ASSERT_TRUE(r.parsed);
  EXPECT_EQ(r.parsed->tasks.size(), 2u);
  EXPECT_FALSE(r.cause);
  ASSERT_TRUE(r.tasks_modified);
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // The time is in milliseconds since the epoch. The file was written just now, so it must lie
  // between a minute ago and a second ahead.
  EXPECT_LE(*r.tasks_modified, static_cast<std::uint64_t>(now_ms) + 1000);
  EXPECT_GE(*r.tasks_modified, static_cast<std::uint64_t>(now_ms) - 60'000);
}

TEST(ReadSpec, ThreeHundredDeltasGiveTwoHundredDocumentsAndTasks) {
  Tree t;
  // Starting at 1000 keeps the numbers equally long, so text order and number order agree and the
  // cut falls at a known name.
  for (int i = 0; i < 300; ++i) t.put("openspec/changes/x/specs/c" + std::to_string(1000 + i) + "/spec.md");
  t.put("openspec/changes/x/tasks.md", "- [ ] a\n");
  const Read r = read::read_spec(SpecFormat::openspec, t / "openspec/changes/x", "x", t.root);
  // The bound of 200 applies to the deltas, c1000 to c1199, and the task list is added after it. A
  // bound over all documents would have dropped the tasks.
  ASSERT_EQ(r.documents.size(), 201u);
  EXPECT_EQ(r.documents[0].path, "specs/c1000/spec.md");
  EXPECT_EQ(r.documents[199].path, "specs/c1199/spec.md");
  EXPECT_EQ(r.documents[200].path, "tasks.md");
}

TEST(ReadSpec, InitiativeReadsPointerLines) {
  Tree t;
  t.put("openspec-initiative/changes/q3/tasks.md", "- [ ] 1 Ship\n  - spec: web/add-login\n");
  const Read r = read::read_spec(SpecFormat::initiative, t / "openspec-initiative/changes/q3", "q3", t.root);
  ASSERT_TRUE(r.parsed);
  ASSERT_FALSE(r.parsed->tasks.empty());
  bool pointed = false;
  // Any task with a pointer will do, so the test does not fix which task the nested line is
  // attached to.
  for (const auto& task : r.parsed->tasks) pointed = pointed || task.pointer.has_value();
  EXPECT_TRUE(pointed);
}

TEST(ReadSpec, ArchiveWithTheNewestValidDate) {
  Tree t;
  // There is no live folder x, so the reader has to look in the archive.
  t.dir("openspec/changes");
  t.put("openspec/changes/archive/2024-03-01-x/tasks.md", "- [ ] old\n");
  t.put("openspec/changes/archive/2024-05-02-x/tasks.md", "- [x] new\n");
  // The one-digit month makes this date invalid. As text it sorts after 2024-05-02, so taking the
  // largest name without checking dates would pick it.
  t.put("openspec/changes/archive/2024-5-02-x/tasks.md", "- [ ] bad\n");
  // A later date, but the name after it is xy, so a match on the start of the name alone would be
  // wrong.
  t.put("openspec/changes/archive/2025-01-01-xy/tasks.md", "- [ ] other change\n");
  t.put("openspec/changes/archive/2099-01-01-x", "a file, not a folder");
  const Read r = read::read_spec(SpecFormat::openspec, t / "openspec/changes/x", "x", t.root);
  EXPECT_EQ(r.place, Place(place::Archived{"2024-05-02", t / "openspec/changes/archive/2024-05-02-x"}));
  ASSERT_TRUE(r.parsed);
  // Each candidate list has its own title, so "new" shows which folder's file was read.
  EXPECT_EQ(r.parsed->tasks.at(0).title, "new");
  EXPECT_EQ(read::archived(t / "openspec/changes", "nope"), std::nullopt);
}

TEST(ReadSpec, PlainListAndMissingSpecs) {
  Tree t;
  t.put("tasks.md", "# Plan\n- [ ] a\n");
  // For a plain list the spec's path is the file itself, and no documents are listed beside it.
  const Read plain = read::read_spec(SpecFormat::plain, t / "tasks.md", "tasks.md", t.root);
  EXPECT_EQ(plain.place, Place(place::Live{t / "tasks.md"}));
  EXPECT_TRUE(plain.documents.empty());
  EXPECT_EQ(plain.title, "Plan");

  // The home folder exists here, so a missing change is an ordinary absence without a cause. The
  // next case has no home folder at all, and only then is a cause given.
  const Read missing = read::read_spec(SpecFormat::openspec, t / "openspec/changes/gone", "gone", t.root);
  EXPECT_EQ(missing.place, Place(place::Absent{}));
  EXPECT_EQ(missing.cause, std::nullopt);

  const auto nohome = t / "nohome";
  const Read lost = read::read_spec(SpecFormat::openspec, nohome / "openspec/changes/gone", "gone", nohome);
  EXPECT_EQ(lost.place, Place(place::Absent{}));
  EXPECT_EQ(lost.cause, "The folder is not there.");
}

TEST(ReadSpec, TooLargeTasksAreNotParsedButTitled) {
  Tree t;
  std::string big = "# Big list\n";
  while (big.size() < 2 * 1024 * 1024) big += "- [ ] another task of the big list\n";
  // The text is just over 2 MiB, past what is parsed for tasks.
  t.put("openspec/changes/big/tasks.md", big);
  const Read r = read::read_spec(SpecFormat::openspec, t / "openspec/changes/big", "big", t.root);
  // A parsed value is present but empty, with the problem recorded in it. That differs from a list
  // that could not be read, where nothing is parsed. The file still counts as a document and its
  // heading still gives the title.
  ASSERT_TRUE(r.parsed);
  EXPECT_TRUE(r.parsed->tasks.empty());
  EXPECT_EQ(r.parsed->total, 0u);
  EXPECT_EQ(r.parsed->problem, plans::ParseProblem::too_large);
  EXPECT_EQ(r.title, "Big list");
  EXPECT_EQ(paths_of(r), std::vector<std::string>{"tasks.md"});
}

TEST(ReadSpec, LinkedOrFifoTasksGiveNoTasksAndNoCause) {
  Tree t;
  // The target is a readable list with a task, so an empty result can only come from refusing the
  // link.
  const auto real = t.put("elsewhere.md", "- [ ] a\n");
  t.link("openspec/changes/linked/tasks.md", real);
  const Read linked = read::read_spec(SpecFormat::openspec, t / "openspec/changes/linked", "linked", t.root);
  EXPECT_FALSE(linked.parsed);
  EXPECT_FALSE(linked.cause);
  EXPECT_TRUE(linked.documents.empty());

  t.dir("openspec/changes/fifo");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // reader that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((t / "openspec/changes/fifo/tasks.md").c_str(), 0600), 0);
  const Read fifo = read::read_spec(SpecFormat::openspec, t / "openspec/changes/fifo", "fifo", t.root);
  EXPECT_FALSE(fifo.parsed);
  EXPECT_FALSE(fifo.cause);

  // A link higher up is refused like one in the last component.
  t.link("alias", t.root);
  // The home is given through the same link, so even a link in the root part of the path makes the
  // list absent.
  const Read through = read::read_spec(SpecFormat::plain, t / "alias/elsewhere.md", "elsewhere.md", t / "alias");
  EXPECT_EQ(through.place, Place(place::Absent{}));
}

// Runs `body` as an unprivileged user in a child process; its result comes back as the exit code.
std::optional<int> as_nobody(const std::function<int()>& body) {
  // Root passes over permission bits, so a file with mode 0 would still be readable. Any other
  // user can run the body in this process.
  if (::geteuid() != 0) return body();
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // The order matters: groups and group id go first, because once the user id is given up the
    // process may no longer change them. Exit code 99 is kept for a failure here, so a body must
    // not return it, and its results must fit in 0 to 255.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  // A failed wait, a child ended by a signal and a refused change of user all become no result,
  // which the caller treats as a reason to skip.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 99) return std::nullopt;
  return WEXITSTATUS(status);
}

TEST(ReadSpec, UnreadableTasksSayNoAccess) {
  Tree t;
  const auto file = t.put("openspec/changes/locked/tasks.md", "- [ ] a\n");
  // Opens each folder from the change up to and including the tree's root. Otherwise the other
  // user could be stopped at a folder, and the same message would appear without the file's own
  // mode being tested.
  for (fs::path p = file.parent_path(); p != t.root.parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
  ::chmod(file.c_str(), 0);
  // Failed expectations in a forked child would not reach the parent, so each check returns its
  // own number and the final comparison shows which one failed.
  auto code = as_nobody([&] {
    const Read r = read::read_spec(SpecFormat::openspec, t / "openspec/changes/locked", "locked", t.root);
    if (r.parsed) return 1;
    if (r.cause != "Brelk has no access to the file.") return 2;
    const Read plain = read::read_spec(SpecFormat::plain, file, "tasks.md", t.root);
    // A locked plain list is absent and yet has a cause, unlike a missing change, which is absent
    // without one.
    if (plain.cause != "Brelk has no access to the file." || plain.place != Place(place::Absent{})) return 3;
    return 0;
  });
  if (!code) GTEST_SKIP() << "no unprivileged user to read as";
  EXPECT_EQ(*code, 0);
}

TEST(HomeEntries, OrderAndWhatIsLeftOut) {
  Tree t;
  t.put("openspec/changes/zeta/tasks.md", "- [x] a\n- [ ] b\n");
  t.dir("openspec/changes/alpha");
  t.dir("openspec/changes/archive/2024-01-01-old");
  t.dir("openspec/changes/bad name");
  t.dir("real");
  t.link("openspec/changes/linked", t / "real");
  t.put("openspec-initiative/changes/q3/tasks.md", "- [x] a\n");
  // A folder named tasks.md is no task list, and this one also lies below the root, so it adds no
  // entry.
  t.dir("sub/tasks.md");
  auto entries = read::home_entries(t.root);
  // Changes come first, by name, then initiatives. Alpha has no task list and so no counts, while
  // zeta has one of two tasks done. The archive folder, the name with a space and the link are
  // left out.
  std::vector<read::Found> want = {{"alpha", std::nullopt, SpecFormat::openspec},
                                   {"zeta", Counts{1, 2}, SpecFormat::openspec},
                                   {"q3", Counts{1, 1}, SpecFormat::initiative}};
  EXPECT_EQ(entries, want);
  t.put("tasks.md", "- [ ] a\n");
  entries = read::home_entries(t.root);
  ASSERT_EQ(entries.size(), 4u);
  // The plain list at the root comes after both kinds of change folder.
  EXPECT_EQ(entries[3], (read::Found{"tasks.md", Counts{0, 1}, SpecFormat::plain}));

  Tree folder_named_tasks;
  folder_named_tasks.dir("tasks.md");
  EXPECT_TRUE(read::home_entries(folder_named_tasks.root).empty());
}

TEST(RootOf, Levels) {
  // Changes and initiatives go up three levels, plain lists two. A path with too few levels, such
  // as /changes/x, is returned unchanged.
  const std::vector<std::tuple<SpecFormat, std::string, std::string>> cases = {
      {SpecFormat::openspec, "/r/openspec/changes/x", "/r"},
      {SpecFormat::initiative, "/r/openspec-initiative/changes/x", "/r"},
      {SpecFormat::plain, "/r/sub/tasks.md", "/r"},
      {SpecFormat::plain, "/tasks.md", "/tasks.md"},
      {SpecFormat::openspec, "/changes/x", "/changes/x"},
      {SpecFormat::openspec, "x", "x"},
  };
  for (const auto& [format, path, want] : cases) EXPECT_EQ(read::root_of(format, path), fs::path(want)) << path;
}

TEST(FileReads, CanonicalStampedAndFileAt) {
  Tree t;
  const auto file = t.put("real/a.md", "hello");
  t.link("alias", t / "real");
  t.link("real/last", file);
  // A link in an earlier part of the path is followed, so the result names the file in its real
  // folder.
  EXPECT_EQ(read::canonical(t / "alias/a.md"), file);
  EXPECT_EQ(read::canonical(t / "alias/"), std::nullopt);  // the last component is never followed
  EXPECT_EQ(read::canonical(t / "real/last"), std::nullopt);
  EXPECT_EQ(read::canonical(t / "alias/../real"), t / "real");
  EXPECT_EQ(read::canonical(t / "real/none"), std::nullopt);

  // The bound is inclusive: five bytes pass a bound of five, while a bound of four gives TooBig
  // with the file's full size.
  auto small = read::read_stamped(file, 5);
  ASSERT_TRUE(std::holds_alternative<read::stamped::Content>(small));
  EXPECT_EQ(std::get<read::stamped::Content>(small).bytes, "hello");
  EXPECT_EQ(std::get<read::stamped::Content>(small).stamp.size, 5u);
  auto big = read::read_stamped(file, 4);
  ASSERT_TRUE(std::holds_alternative<read::stamped::TooBig>(big));
  EXPECT_EQ(std::get<read::stamped::TooBig>(big).size, 5u);
  // The extra byte lets a caller see that a file went past the bound: four bytes for a bound of
  // three means there was more.
  EXPECT_EQ(read::read_file(file, 3).value(), "hell");  // the bound plus one byte
  EXPECT_EQ(read::read_file(t / "real", 3).error().code, EINVAL);

  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
  EXPECT_TRUE(std::holds_alternative<read::at::File>(read::file_at(file)));
  // Five different failures give the same answer: a missing name, a link, a folder, a pipe, and a
  // path that treats a file as a folder.
  for (const auto& p : {t / "real/none", t / "real/last", t / "real", t / "pipe", t / "real/a.md/x"})
    EXPECT_TRUE(std::holds_alternative<read::at::Absent>(read::file_at(p))) << p;
}

TEST(CauseOf, Texts) {
  // Code 0 is no error at all, yet it gets the general text, as does any code without a text of
  // its own, such as EIO.
  const std::vector<std::pair<int, std::string>> cases = {
      {EPERM, "Brelk has no access to the file."}, {EACCES, "Brelk has no access to the file."},
      {ENOENT, "The file is not there."},          {ELOOP, "The path goes through a link."},
      {EIO, "Brelk cannot read the file."},        {0, "Brelk cannot read the file."},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(read::cause_of(SysError{code, {}}), text) << code;
}

TEST(Level, FilesAndFoldersWithUtf8NamesInByteOrder) {
  Tree t;
  t.put("b");
  t.put("a.md");
  t.dir("A");
  // The byte 0xff occurs in no valid UTF-8 text, so this name must be left out.
  t.put(std::string("bad\xff"));
  t.link("ln", t / "a.md");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  // Byte order puts the capital "A" before "a.md". The link and the FIFO are missing because only
  // regular files and folders are listed.
  std::vector<read::Entry> want = {{"A", files::EntryType::Dir}, {"a.md", files::EntryType::File}, {"b", files::EntryType::File}};
  EXPECT_EQ(read::level(t.root), want);
  // A link in place of a folder and a missing folder both give an empty list, so a caller cannot
  // tell them from an empty folder.
  EXPECT_TRUE(read::level(t / "ln").empty());
  EXPECT_TRUE(read::level(t / "missing").empty());
}

}  // namespace
}  // namespace brelk::specs
