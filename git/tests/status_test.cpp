#include "git/status.hpp"

#include <gtest/gtest.h>

#include <map>

#include "git/reads.hpp"
#include "git/stat_warm.hpp"
#include "git/tests/fixture.hpp"

namespace brelk::git {
namespace {
namespace fs = std::filesystem;
using test::sh;
using test::TempDir;
using B = Badge;
}  // namespace

void PrintTo(const StatusFile& f, std::ostream* os) {
  auto b = [](std::optional<Badge> x) { return x ? std::to_string(int(*x)) : std::string("-"); };
  *os << "{" << f.path << " old=" << f.old_path.value_or("-") << " c=" << f.conflict << " " << int(f.badge) << "/"
      << b(f.index) << "/" << b(f.worktree) << "}";
}

namespace {

std::vector<StatusFile> read_status(const fs::path& folder) {
  auto l = locate(folder);
  EXPECT_TRUE(l.has_value());
  auto s = status::status(*l, folder, Scope::of(*l, folder));
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message);
  return s ? *s : std::vector<StatusFile>{};
}

TEST(GitStatus, EveryKindOfChange) {
  TempDir tmp;
  fs::path r = tmp / "r";
  fs::create_directories(r);
  sh(r, "git init -q && printf 'a\\nb\\nc\\nd\\n' > mod && echo x > del && echo y > gone "
        "&& printf 'one\\ntwo\\nthree\\nfour\\n' > old && echo s > skip && echo '*.log' > .gitignore "
        "&& git add -A && git commit -qm base "
        "&& echo e >> mod && git rm -q del && rm gone && git mv old new && echo n > added && git add added "
        "&& echo more >> added && echo u > untracked && echo i > x.log "
        "&& git update-index --skip-worktree skip && rm skip "
        "&& mkdir nested && git -C nested init -q && echo n > nested/n");
  std::vector<StatusFile> want = {
      {"added", {}, false, B::Added, B::Added, B::Modified},
      {"del", {}, false, B::Deleted, B::Deleted, {}},
      {"gone", {}, false, B::Deleted, {}, B::Deleted},
      {"mod", {}, false, B::Modified, {}, B::Modified},
      {"nested/", {}, false, B::Repository, {}, B::Untracked},
      {"new", "old", false, B::Renamed, B::Renamed, {}},
      {"untracked", {}, false, B::Untracked, {}, B::Untracked},
  };
  EXPECT_EQ(read_status(r), want);
}

// The stamps a caller asks for come with the read: each asked path that the read lists carries
// its modification time (a link's own, a removed file's failed look-up), and no other path does.
TEST(GitStatus, TheStampsOfAskedPathsComeWithTheRead) {
  TempDir tmp;
  fs::path r = tmp / "r";
  fs::create_directories(r);
  sh(r, "git init -q && echo a > mod && echo b > gone && echo c > other && git add -A && git commit -qm base "
        "&& echo more >> mod && rm gone && echo d >> other && mkdir -p new/deep && echo e > new/deep/file "
        "&& ln -s /nowhere link "
        "&& touch -h -d @1700000000 mod new/deep/file link && touch -d @1600000000 other");
  auto l = locate(r);
  ASSERT_TRUE(l);
  // Unsorted on purpose, with a path the read does not list; a long list is looked up on threads
  // of its own, a short one by the read's own thread.
  std::vector<std::string> asked = {"new/deep/file", "mod", "link", "gone", "absent"};
  std::map<std::string, std::optional<Stamp>> want = {
      {"gone", Stamp{false, 0}},          {"link", Stamp{true, 1700000000}},
      {"mod", Stamp{true, 1700000000}},   {"new/deep/file", Stamp{true, 1700000000}},
      {"other", std::nullopt},
  };
  for (int round = 0; round < 2; ++round) {
    auto s = status::status(*l, r, Scope::of(*l, r), asked);
    ASSERT_TRUE(s) << s.error().message;
    std::map<std::string, std::optional<Stamp>> got;
    for (const auto& f : *s) got[f.path] = f.stamp;
    EXPECT_EQ(got, want) << asked.size() << " paths asked";
    for (int i = 0; i < 3000; ++i) asked.push_back("absent-" + std::to_string(i));
  }
  // Without stamps asked the same read carries none.
  for (const auto& f : read_status(r)) EXPECT_FALSE(f.stamp) << f.path;
}

TEST(GitStatus, ScopeOfASubfolderAndRenamesAcrossIt) {
  TempDir tmp;
  fs::path r = tmp / "r";
  fs::create_directories(r);
  sh(r, "git init -q && mkdir -p sub && printf '1\\n2\\n3\\n4\\n5\\n' > top && echo k > sub/keep "
        "&& git add -A && git commit -qm base && git mv top sub/top && echo z > sub/keep && echo q > outside");
  std::vector<StatusFile> want = {
      {"keep", {}, false, B::Modified, {}, B::Modified},
      // The pathspec hides the source, so git sees a new file.
      {"top", {}, false, B::Added, B::Added, {}},
  };
  EXPECT_EQ(read_status(r / "sub"), want);
  // Seen from the folder that holds the repository, paths carry its prefix.
  auto l = locate(r);
  auto all = status::status(*l, tmp.path, Scope::of(*l, tmp.path));
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].path, "r/outside");
  EXPECT_EQ((*all)[2].old_path, "r/top");
  fs::create_directories(tmp / "beside");
  auto apart = status::status(*l, tmp / "beside", Scope::of(*l, tmp / "beside"));
  ASSERT_FALSE(apart.has_value());
  EXPECT_EQ(apart.error().kind, StatusError::Kind::Outside);
}

TEST(GitStatus, ConflictsLinksAndIndexFormat) {
  TempDir tmp;
  fs::path r = tmp / "r";
  test::repo_with_commit(r);
  sh(r, "git checkout -q -b other && echo theirs > a.txt && git commit -qam theirs && git checkout -q main "
        "&& echo ours > a.txt && git commit -qam ours && (git merge -q other >/dev/null 2>&1 || true) "
        "&& ln -s a.txt link && git add link");
  auto files = read_status(r);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], (StatusFile{"a.txt", {}, true, B::Modified, {}, B::Modified}));
  EXPECT_EQ(files[1].badge, B::Added);
  auto l = locate(r);
  EXPECT_TRUE(reads::operation(l->repo.get()));
  EXPECT_TRUE(reads::has_conflicts(l->repo.get()));
  EXPECT_EQ(reads::conflicted(l->repo.get(), "a.txt"), true);
  EXPECT_EQ(reads::in_index(l->repo.get(), "a.txt"), true);
  EXPECT_EQ(reads::conflicted(l->repo.get(), "link"), false);

  fs::path s = tmp / "split";
  test::repo_with_commit(s);
  sh(s, "git update-index --split-index");
  auto ls = locate(s);
  auto st = status::status(*ls, s, Scope::of(*ls, s));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().kind, StatusError::Kind::IndexFormat);
  EXPECT_EQ(st.error().name, "link");
}

// Files committed long ago, so their index entries are not racily clean and only their stat
// data tells whether they changed; then folders change shape on disk in every way.
TEST(GitStatus, FoldersThatChangeShapeOnDisk) {
  TempDir tmp;
  fs::path r = tmp / "r";
  fs::create_directories(r);
  sh(r, "git init -q && mkdir -p deep/a/b gone todir linked keep && echo 1 > deep/a/b/f && echo 2 > deep/a/g "
        "&& echo 3 > gone/f && echo 4 > todir/f && echo 5 > linked/f && echo 6 > keep/f && echo 7 > mode.sh "
        "&& echo 8 > same && echo '*.log' > .gitignore "
        "&& find . -path ./.git -prune -o -type f -print0 | xargs -0 touch -d @1577836800 "
        "&& git add -A && git commit -qm base");
  EXPECT_EQ(read_status(r), std::vector<StatusFile>{});
  sh(r, "echo n > deep/a/b/new && echo i > deep/a/b/x.log && mkdir -p fresh/x && echo y > fresh/x/y "
        "&& rm -r gone && rm -r todir && echo t > todir && mv linked real && ln -s real linked "
        "&& chmod +x mode.sh && echo 9 > same && touch -d @1577836800 same");
  std::vector<StatusFile> want = {
      {"deep/a/b/new", {}, false, B::Untracked, {}, B::Untracked},
      {"fresh/x/y", {}, false, B::Untracked, {}, B::Untracked},
      {"gone/f", {}, false, B::Deleted, {}, B::Deleted},
      {"linked", {}, false, B::Untracked, {}, B::Untracked},
      {"linked/f", {}, false, B::Deleted, {}, B::Deleted},
      {"mode.sh", {}, false, B::Modified, {}, B::Modified},
      {"real/f", {}, false, B::Untracked, {}, B::Untracked},
      {"same", {}, false, B::Modified, {}, B::Modified},
      {"todir", {}, false, B::Untracked, {}, B::Untracked},
      {"todir/f", {}, false, B::Deleted, {}, B::Deleted},
  };
  EXPECT_EQ(read_status(r), want);
  std::vector<StatusFile> deep = {{"a/b/new", {}, false, B::Untracked, {}, B::Untracked}};
  EXPECT_EQ(read_status(r / "deep"), deep);
  // Put back as committed, nothing is listed.
  sh(r, "rm -r deep/a/b/new fresh todir linked real && git checkout -q -- . && chmod -x mode.sh && echo 8 > same");
  EXPECT_EQ(read_status(r), std::vector<StatusFile>{});
  EXPECT_EQ(read_status(r / "deep"), std::vector<StatusFile>{});
}

TEST(GitStatus, ASubmoduleAtAnotherCommit) {
  TempDir tmp;
  test::repo_with_commit(tmp / "lib");
  test::repo_with_commit(tmp / "r");
  sh(tmp / "r", "git submodule -q add ../lib lib 2>/dev/null && git commit -qm sub "
                "&& cd lib && echo two > b && git add b && git commit -qm two");
  auto files = read_status(tmp / "r");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], (StatusFile{"lib", {}, false, B::Submodule, {}, B::Modified}));
}

std::size_t object_files(const fs::path& repo) {
  std::size_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(repo / ".git/objects")) n += e.is_regular_file();
  return n;
}

// Only an index whose tree cache is whole and names HEAD's own tree lets a read skip comparing
// HEAD with the index; every other index must still show what it stages.
TEST(GitStatus, StagedChangesShowWhateverTheTreeCacheHolds) {
  TempDir tmp;
  fs::path r = tmp / "r";
  fs::create_directories(r);
  sh(r, "git init -q && mkdir d && echo 1 > d/f && echo 2 > top && git add -A && git commit -qm one "
        "&& echo 3 > d/f && git commit -qam two");
  struct Case {
    const char* script;
    bool is_head;
    std::vector<StatusFile> want;
  };
  const std::vector<Case> cases = {
      {"true", true, {}},
      // Staged: the cache of d and of the top are no longer whole.
      {"echo 4 > d/f && git add d/f", false, {{"d/f", {}, false, B::Modified, B::Modified, {}}}},
      {"git commit -qm three", true, {}},
      // HEAD moved back: the cache is whole but names the tree of the later commit.
      {"git reset -q --soft HEAD~1", false, {{"d/f", {}, false, B::Modified, B::Modified, {}}}},
      // Back to the first commit's tree through a checkout, then a staged new file beside.
      {"git reset -q --hard HEAD~1 && echo n > n && git add n", false, {{"n", {}, false, B::Added, B::Added, {}}}},
  };
  for (const auto& c : cases) {
    sh(r, c.script);
    auto l = locate(r);
    ASSERT_TRUE(l.has_value());
    git_index* raw = nullptr;
    ASSERT_EQ(git_repository_index(&raw, l->repo.get()), 0);
    Index index(raw);
    std::size_t before = object_files(r);
    EXPECT_EQ(stat_warm::index_is_head(l->repo.get(), raw), c.is_head) << c.script;
    EXPECT_EQ(object_files(r), before) << "no object is written: " << c.script;
    EXPECT_EQ(read_status(r), c.want) << c.script;
  }
  // Staged by libgit2 itself (as the stage commands do), and unstaged back to HEAD's content:
  // libgit2 leaves the cache of the path not whole, so the comparison is made and finds nothing.
  sh(r, "git commit -qm n && echo 5 > d/f");
  for (const char* content : {"5\n", "1\n"}) {
    test::write(r / "d/f", content);
    auto l = locate(r);
    git_index* raw = nullptr;
    ASSERT_EQ(git_repository_index(&raw, l->repo.get()), 0);
    Index index(raw);
    ASSERT_EQ(git_index_add_bypath(raw, "d/f"), 0);
    ASSERT_EQ(git_index_write(raw), 0);
    EXPECT_FALSE(stat_warm::index_is_head(l->repo.get(), raw));
    std::vector<StatusFile> want;
    if (std::string(content) == "5\n") want = {{"d/f", {}, false, B::Modified, B::Modified, {}}};
    EXPECT_EQ(read_status(r), want) << content;
  }
  // A merge in conflict has no tree to name.
  sh(r, "git checkout -q -- . && git checkout -q -b side && echo s > top && git commit -qam s && git checkout -q - "
        "&& echo m > top && git commit -qam m && (git merge -q side >/dev/null 2>&1 || true)");
  auto l = locate(r);
  git_index* raw = nullptr;
  ASSERT_EQ(git_repository_index(&raw, l->repo.get()), 0);
  Index index(raw);
  EXPECT_FALSE(stat_warm::index_is_head(l->repo.get(), raw));
  EXPECT_EQ(read_status(r), (std::vector<StatusFile>{{"top", {}, true, B::Modified, {}, B::Modified}}));
}

// The stat pass starts on the index file as read here, before libgit2 has loaded it; every
// format git writes must read the same as libgit2's load.
TEST(GitStatus, TheIndexFileReadsAsLibgit2LoadsIt) {
  TempDir tmp;
  fs::path r = tmp / "r";
  fs::create_directories(r);
  sh(r, "git init -q && mkdir -p src/deep/er src/deeper && for f in a b c; do echo $f > src/deep/er/$f; "
        "echo $f > src/deeper/$f.long-name-$f; done && echo t > top && ln -s top link && chmod +x src/deep/er/a "
        "&& git add -A && git commit -qm base");
  struct Case {
    const char* script;
    std::vector<StatusFile> want;
  };
  const std::vector<Case> cases = {
      {"git update-index --index-version 2", {}},
      // Extended flags need version 3.
      {"echo n > src/new && git add -N src/new && git update-index --skip-worktree top && rm top",
       {{"src/new", {}, false, B::Added, B::Added, B::Modified}}},
      {"git update-index --index-version 4 && echo x >> src/deeper/b.long-name-b",
       {{"src/deeper/b.long-name-b", {}, false, B::Modified, {}, B::Modified},
        {"src/new", {}, false, B::Added, B::Added, B::Modified}}},
      {"git update-index --index-version 3",
       {{"src/deeper/b.long-name-b", {}, false, B::Modified, {}, B::Modified},
        {"src/new", {}, false, B::Added, B::Added, B::Modified}}},
  };
  for (const auto& c : cases) {
    sh(r, c.script);
    auto l = locate(r);
    ASSERT_TRUE(l.has_value());
    git_index* raw = nullptr;
    ASSERT_EQ(git_repository_index(&raw, l->repo.get()), 0);
    Index index(raw);
    EXPECT_TRUE(stat_warm::file_reads_as_loaded(raw)) << c.script;
    EXPECT_EQ(read_status(r), c.want) << c.script;
  }
  {
    // An entry's stat data refreshed after the load: the file no longer reads as what was loaded.
    auto l = locate(r);
    git_index* raw = nullptr;
    ASSERT_EQ(git_repository_index(&raw, l->repo.get()), 0);
    Index index(raw);
    sh(r, "touch -d @1577836800 src/deep/er/b && git update-index -q --refresh");
    EXPECT_FALSE(stat_warm::file_reads_as_loaded(raw));
  }
  // Stages of a conflict, at each version.
  sh(r, "git update-index --no-skip-worktree top && git checkout -q -- top && git reset -q --hard "
        "&& git checkout -q -b side && echo s > top && git commit -qam s && git checkout -q - "
        "&& echo m > top && git commit -qam m && (git merge -q side >/dev/null 2>&1 || true)");
  for (const char* version : {"2", "3", "4"}) {
    sh(r, std::string("git update-index --index-version ") + version);
    auto l = locate(r);
    git_index* raw = nullptr;
    ASSERT_EQ(git_repository_index(&raw, l->repo.get()), 0);
    Index index(raw);
    EXPECT_TRUE(stat_warm::file_reads_as_loaded(raw)) << version;
    EXPECT_EQ(read_status(r), (std::vector<StatusFile>{{"top", {}, true, B::Modified, {}, B::Modified}})) << version;
  }
}

// An index large enough that its stat pass starts on the file as read here while libgit2 loads
// it: the read lists exactly what the plain walk lists, for the whole and for a subfolder.
TEST(GitStatus, ALargeIndexReadWhileLibgit2LoadsIt) {
  TempDir tmp;
  fs::path r = tmp / "r";
  fs::create_directories(r);
  sh(r, "git init -q && for d in $(seq 10 69); do mkdir d$d; for f in $(seq 10 69); do echo $d$f > d$d/f$f.txt; "
        "done; done && find . -path ./.git -prune -o -type f -print0 | xargs -0 touch -d @1577836800 "
        "&& git add -A && git commit -qm base "
        "&& echo x > d10/f10.txt && echo y > d33/f44.txt && rm d50/f51.txt && echo n > d60/new "
        "&& echo s > d20/f20.txt && git add d20/f20.txt");
  ASSERT_GE(fs::file_size(r / ".git/index"), 256u * 1024) << "the index must be large enough to be read beside";
  std::vector<StatusFile> want = {
      {"d10/f10.txt", {}, false, B::Modified, {}, B::Modified},
      {"d20/f20.txt", {}, false, B::Modified, B::Modified, {}},
      {"d33/f44.txt", {}, false, B::Modified, {}, B::Modified},
      {"d50/f51.txt", {}, false, B::Deleted, {}, B::Deleted},
      {"d60/new", {}, false, B::Untracked, {}, B::Untracked},
  };
  EXPECT_EQ(read_status(r), want);
  EXPECT_EQ(read_status(r / "d33"), (std::vector<StatusFile>{{"f44.txt", {}, false, B::Modified, {}, B::Modified}}));
  // Nothing else differs once the changes are committed.
  sh(r, "git add -A && git commit -qm more");
  EXPECT_EQ(read_status(r), std::vector<StatusFile>{});
}

// Enough changed paths that a read given spare handles splits its walk across them: it lists
// exactly what one walk lists, on the first read and again on the kept handles after more changes.
TEST(GitStatus, ASplitWalkListsWhatOneWalkLists) {
  struct Case {
    const char* name;
    const char* made;   // the repository, in folder r (beside it a linked worktree w)
    const char* where;  // the folder read
    std::vector<const char*> changes;  // run in `where`, one round of reads after each
  };
  const std::string base =
      "git init -q && echo '*.log' > .gitignore && echo '*.bin binary' > .gitattributes "
      "&& for d in $(seq 10 25); do mkdir d$d; for f in 1 2 3 4 5 6; do echo $d$f > d$d/f$f; done; done ";
  const std::string old = "&& find . -path ./.git -prune -o -type f -print0 | xargs -0 touch -d @1577836800 ";
  const std::string made_plain = base + old + "&& git add -A && git commit -qm base";
  // Stored with carriage returns, then taken for text: a touched file is not changed, because the
  // stored one holds them (the line-ending filter asks the repository's index).
  const std::string made_crlf =
      "git init -q && git config core.autocrlf false && for d in $(seq 10 25); do mkdir d$d; "
      "for f in 1 2 3 4 5; do printf 'x\\r\\ny\\r\\n' > d$d/f$f; done; done " + old +
      "&& git add -A && git commit -qm base && echo '* text=auto' > .gitattributes && git add .gitattributes "
      "&& git commit -qm attributes";
  // A gitlink whose folder is not there: the status leaves it out.
  const std::string made_gitlink = base + old +
      "&& git add -A && git update-index --add --cacheinfo 160000,1111111111111111111111111111111111111111,sub "
      "&& git commit -qm base";
  const std::string made_linked = made_plain + " && git worktree add -q ../w";
  // In every folder: content changed, a file removed, a mode changed, a new file and an ignored
  // one; in some a file become a link, a new folder of files, a repository of its own.
  const char* every_kind =
      "for d in $(seq 10 25); do echo changed > d$d/f1; rm d$d/f2; chmod +x d$d/f3; echo n > d$d/new; "
      "echo i > d$d/x.log; done && rm d11/f4 && ln -s f5 d11/f4 && mkdir -p d12/fresh/x && echo y > d12/fresh/x/y "
      "&& echo i > d12/fresh/z.log && mkdir d13/nested && git -C d13/nested init -q && echo n > d13/nested/n";
  const char* more = "for d in $(seq 10 25); do echo again > d$d/f6; rm d$d/new; done "
                     "&& echo '*.txt text' >> .gitattributes && rm d12/fresh/x/y";
  const char* put_back = "git checkout -q -- . && git clean -qffdx";
  const char* appended = "for d in $(seq 10 25); do for f in 1 2 3 4 5; do echo more >> d$d/f$f; done; done";
  const char* touched = "find . -path ./.git -prune -o -name 'f*' -type f -print0 | xargs -0 touch && "
                        "for d in $(seq 10 25); do echo changed > d$d/f1; done";
  const std::vector<Case> cases = {
      {"every kind of change", made_plain.c_str(), "r", {every_kind, more, put_back}},
      {"carriage returns stored", made_crlf.c_str(), "r", {touched}},
      {"a gitlink without its folder", made_gitlink.c_str(), "r", {appended}},
      {"a linked worktree", made_linked.c_str(), "w", {appended}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::create_directories(tmp / "r");
    sh(tmp / "r", c.made);
    const fs::path folder = tmp / c.where;
    auto l = locate(folder);
    ASSERT_TRUE(l.has_value());
    const Scope scope = Scope::of(*l, folder);
    status::Spares spares;
    for (const char* change : c.changes) {
      SCOPED_TRACE(change);
      sh(folder, change);
      auto plain = status::status(*l, folder, scope);
      auto split = status::status(*l, folder, scope, {}, &spares);
      ASSERT_TRUE(plain.has_value() && split.has_value());
      EXPECT_EQ(*split, *plain);
    }
    EXPECT_GT(spares.opened(), 0u) << "the reads must have split their walk";
  }
}

TEST(GitStatus, MapError) {
  fs::path folder = "/w/p";
  auto d = status::map_error(GitError{-1, GIT_ERROR_OS, "could not open '/w/p/x/y': Permission denied"}, folder);
  EXPECT_EQ(d.kind, StatusError::Kind::Denied);
  EXPECT_EQ(d.path, "x/y");
  auto o = status::map_error(GitError{-1, GIT_ERROR_OS, "could not open '/etc/x': Permission denied"}, folder);
  EXPECT_EQ(o.path, std::nullopt);
  auto f = status::map_error(GitError{-1, GIT_ERROR_ODB, "object '/w/p/a' broke"}, folder);
  EXPECT_EQ(f.kind, StatusError::Kind::Failed);
  EXPECT_EQ(f.message, "object 'a' broke");
  EXPECT_EQ(f.codes, (Codes{"Odb", "GenericError"}));
}

TEST(GitReads, BlobsAndTheIndex) {
  TempDir tmp;
  fs::path r = tmp / "r";
  fs::create_directories(r);
  sh(tmp.path, "git init -q empty");
  auto e = locate(tmp / "empty");
  EXPECT_EQ(reads::blob(e->repo.get(), "a", 100)->kind, BlobRead::Kind::Absent);
  sh(r, "git init -q && mkdir -p dir dirx && printf 12345 > dir/five && ln -s dir/five ln && echo t > dirx/t "
        "&& git add -A && git commit -qm c && printf 123456 > dir/five && git add dir/five");
  auto l = locate(r);
  git_repository* repo = l->repo.get();
  auto five = reads::blob(repo, "dir/five", 5);
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(five->kind, BlobRead::Kind::Bytes);
  EXPECT_EQ(five->bytes, "12345");
  auto big = reads::index_blob(repo, "dir/five", 5);
  EXPECT_EQ(big->kind, BlobRead::Kind::TooLarge);
  EXPECT_EQ(big->size, 6u);
  EXPECT_EQ(reads::blob(repo, "dir", 100)->kind, BlobRead::Kind::Absent);
  EXPECT_EQ(reads::blob(repo, "nope", 100)->kind, BlobRead::Kind::Absent);
  auto ln = reads::blob(repo, "ln", 100);
  EXPECT_TRUE(ln->link);
  EXPECT_EQ(ln->bytes, "dir/five");
  EXPECT_EQ(reads::tracked_under(repo, "dir"), true);
  EXPECT_EQ(reads::tracked_under(repo, "di"), false);
  EXPECT_EQ(reads::tracked_under(repo, "zzz"), false);
  EXPECT_FALSE(reads::operation(repo));
  EXPECT_FALSE(reads::has_conflicts(repo));
  // An object that git lost.
  std::string id = test::out(r, "git rev-parse HEAD:dirx/t");
  fs::remove(r / ".git/objects" / id.substr(0, 2) / id.substr(2));
  EXPECT_EQ(reads::blob(repo, "dirx/t", 100)->kind, BlobRead::Kind::MissingObject);
}

}  // namespace
}  // namespace brelk::git
