// The file index on fixture trees made in a temp folder: the first request, limits of depth,
// path length and count, links, dot folders, a mount point, change notices and resets, vanished
// folders and the check paths of a search.
#include "daemon/search/index.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "daemon/search/disk_lister.hpp"
#include "git/ignore.hpp"

namespace brelk::search::index {
namespace {

namespace fs = std::filesystem;

struct Tree {
  fs::path dir;
  Tree() {
    char tmpl[] = "/tmp/brelk-index-XXXXXX";
    dir = fs::canonical(::mkdtemp(tmpl));
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void file(const std::string& rel) {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel) << "x\n";
  }
};

std::unique_ptr<Index> make_index(const fs::path& root, Counters counters = {}, Limits limits = {}) {
  auto lister = std::make_unique<DiskLister>([](const std::string& p) { return p.ends_with("/.git"); });
  return std::make_unique<Index>(root.string(), std::move(lister), std::move(counters), limits);
}

// One request, then the whole walk.
void index_all(Index& index) {
  index.begin_request({}, false, {});
  for (int k = 0; k < 100'000 && index.partial(); ++k) index.step();
}

std::set<std::string> files_of(const Index& index) { return index.files(); }

TEST(FileIndex, FirstRequestIsPartialThenTheWalkFillsIt) {
  Tree t;
  t.file("src/main.rs");
  t.file("README.md");
  auto index = make_index(t.dir);
  index->begin_request({}, false, {});
  auto first = index->search("main", {});
  EXPECT_TRUE(first.partial);
  EXPECT_TRUE(first.paths.empty());
  EXPECT_TRUE(index->walking);
  bool ended = false;
  while (!ended) ended = index->step();
  auto second = index->search("main", {});
  EXPECT_FALSE(second.partial);
  EXPECT_EQ(second.paths, (std::vector<std::string>{"src/main.rs"}));
  EXPECT_NEAR(second.scores[0], 58.993, 1e-9);
}

TEST(FileIndex, DepthLengthLinksAndDotFolders) {
  Tree t;
  std::string deep;
  for (int d = 1; d <= 65; ++d) {
    deep += (d > 1 ? "/" : "") + std::string("d");
    if (d == 63) t.file(deep + "/at64.txt");  // inside the folder at depth 63: kept
    if (d == 64) t.file(deep + "/in64.txt");  // inside the folder at depth 64: kept
  }
  t.file(deep + "/in65.txt");  // the folder at depth 65 is never entered
  const std::string long_folder = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" +
                                  std::string(200, 'c') + "/" + std::string(200, 'd') + "/" + std::string(200, 'e');
  t.file(long_folder + "/" + std::string(1'024 - long_folder.size() - 1, 'f'));  // 1,024 bytes
  t.file(long_folder + "/" + std::string(1'025 - long_folder.size() - 1, 'g'));  // 1,025 bytes
  t.file("real.txt");
  t.file("sub/inner.txt");
  fs::create_symlink(t.dir / "real.txt", t.dir / "to-file");
  fs::create_symlink(t.dir / "sub", t.dir / "to-folder");
  fs::create_symlink("/etc/hostname", t.dir / "outside");
  fs::create_symlink(t.dir / "nothing", t.dir / "dangling");
  t.file(".hidden/secret.txt");
  auto index = make_index(t.dir);
  index_all(*index);
  const auto files = files_of(*index);
  EXPECT_TRUE(files.contains(deep.substr(0, deep.rfind('/', deep.rfind('/') - 1)) + "/at64.txt"));
  EXPECT_TRUE(files.contains(deep.substr(0, deep.rfind('/')) + "/in64.txt"));
  EXPECT_FALSE(files.contains(deep + "/in65.txt"));
  EXPECT_TRUE(files.contains(long_folder + "/" + std::string(1'024 - long_folder.size() - 1, 'f')));
  EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const auto& p) { return p.size() > 1'024; }), 0);
  EXPECT_TRUE(files.contains("to-file"));
  EXPECT_FALSE(files.contains("to-folder/inner.txt"));
  EXPECT_FALSE(files.contains("outside"));
  EXPECT_FALSE(files.contains("dangling"));
  EXPECT_FALSE(files.contains(".hidden/secret.txt"));  // no repository holds the folder

  fs::create_directories(t.dir / ".git");
  auto in_repo = make_index(t.dir);
  index_all(*in_repo);
  EXPECT_TRUE(in_repo->files().contains(".hidden/secret.txt"));
  EXPECT_EQ(in_repo->folders().count(".git"), 0u);  // protected
}

TEST(FileIndex, CapsOfOneIndexAndOfAll) {
  Tree t;
  for (int k = 0; k < 11; ++k) t.file("f" + std::to_string(k));
  Limits limits;
  limits.max_files = 10;
  Counters counters;
  auto index = make_index(t.dir, counters, limits);
  index_all(*index);
  EXPECT_EQ(index->files().size(), 10u);
  EXPECT_EQ(counters.own->load(), 10u);
  EXPECT_TRUE(index->search("", {}).capped);
  index->reset();
  EXPECT_EQ(counters.own->load(), 0u);
  EXPECT_EQ(counters.total->load(), 0u);
  EXPECT_FALSE(index->capped());

  // All indexes together at the total: nothing added, the folder waits for room.
  Counters shared;
  limits.max_files = 200'000;
  limits.max_total = 15;
  shared.total->store(15);
  auto waiting = make_index(t.dir, shared, limits);
  index_all(*waiting);
  EXPECT_TRUE(waiting->files().empty());
  EXPECT_TRUE(waiting->needs_room());
  shared.total->store(0);  // another index ended
  waiting->begin_request({}, true, {});
  for (int k = 0; k < 10 && waiting->partial(); ++k) waiting->step();
  EXPECT_EQ(waiting->files().size(), 11u);
  EXPECT_FALSE(waiting->needs_room());
  EXPECT_EQ(shared.total->load(), 11u);
  waiting.reset();
  EXPECT_EQ(shared.total->load(), 0u);  // an ended index gives its count back
}

TEST(FileIndex, ChangeNoticesAndResets) {
  Tree t;
  t.file("a/one.txt");
  auto index = make_index(t.dir);
  index->changed({"a/x"}, false);  // before the first request: ignored
  index_all(*index);
  t.file("a/two.txt");
  index->changed({"a/two.txt"}, false);
  index->begin_request({}, false, [] { return true; });  // a permit: relisted at once
  EXPECT_TRUE(index->files().contains("a/two.txt"));
  EXPECT_FALSE(index->partial());

  t.file("a/three.txt");
  index->changed({"a/three.txt"}, false);
  index->begin_request({}, false, [] { return false; });  // no permit: queued
  EXPECT_TRUE(index->partial());
  index->step();
  EXPECT_TRUE(index->files().contains("a/three.txt"));

  fs::remove_all(t.dir / "a");
  index->changed({"a"}, false);
  index->begin_request({}, false, [] { return true; });
  EXPECT_TRUE(index->files().empty());  // the vanished folder went with all below it
  EXPECT_FALSE(index->folders().contains("a"));

  for (const std::string p : {"", "/"}) {  // the folder itself: a fresh index
    index_all(*index);
    ASSERT_TRUE(index->opened());
    index->changed({p}, false);
    EXPECT_FALSE(index->opened());
  }
}

// A lost notice or too many changes at once list every folder again; until each level is
// listed, a search still finds the files it had (marked partial), and the walk drops the gone.
TEST(FileIndex, RescanKeepsTheFilesSearchableUntilRelisted) {
  std::vector<std::string> many;
  for (int k = 0; k <= 1'024; ++k) many.push_back("n" + std::to_string(k));
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {{{"x"}, true}, {many, false}};
  for (const auto& [paths, lost] : cases) {
    Tree t;
    t.file("a/keep_me.rs");
    t.file("a/b/gone_me.rs");
    t.file("c/other.md");
    auto index = make_index(t.dir);
    index_all(*index);
    fs::remove_all(t.dir / "a/b");
    t.file("c/new_me.rs");
    index->changed(paths, lost);
    EXPECT_TRUE(index->opened());
    index->begin_request({}, false, [] { return false; });
    const auto during = index->search("me", {});
    EXPECT_TRUE(during.partial);
    EXPECT_EQ(std::set<std::string>(during.paths.begin(), during.paths.end()),
              (std::set<std::string>{"a/keep_me.rs", "a/b/gone_me.rs"}));
    EXPECT_TRUE(index->walking);
    for (int k = 0; k < 100 && index->partial(); ++k) index->step();
    EXPECT_EQ(files_of(*index), (std::set<std::string>{"a/keep_me.rs", "c/new_me.rs", "c/other.md"}));
    EXPECT_FALSE(index->folders().contains("a/b"));
  }
}

// A relisted level's files land among its subfolders' files in byte order ('-' and '.' sort
// before '/', '0' after it); the index holds each once and counts exactly what it holds.
TEST(FileIndex, RelistedFilesAmongSubfolderFilesAreHeldOnceAndCounted) {
  Tree t;
  for (const std::string p : {"a/b.rs", "a/b/x.rs", "a/b/y/z.rs", "a/c.rs", "z.md"}) t.file(p);
  Counters counters;
  auto index = make_index(t.dir, counters);
  index_all(*index);
  const std::vector<std::vector<std::string>> waves = {
      {"a/b-c.rs", "a/b0.rs", "a/a.rs"},  // around a/b/... and before everything in a/
      {"a/b.rs", "a/c.rs"},               // already held: relisting keeps them once
      {"a/zz.rs", "a/b,rs", "a/b/w.rs"},  // the last of a/, and one into the subfolder
  };
  std::set<std::string> expected = {"a/b.rs", "a/b/x.rs", "a/b/y/z.rs", "a/c.rs", "z.md"};
  for (const auto& wave : waves) {
    for (const auto& p : wave) {
      t.file(p);
      expected.insert(p);
    }
    index->changed(wave, false);
    index->begin_request({}, false, [] { return true; });
    EXPECT_EQ(files_of(*index), expected);
    EXPECT_EQ(*counters.own, index->files().size());
    EXPECT_EQ(*counters.total, index->files().size());
  }
  fs::remove(t.dir / "a/b0.rs");
  expected.erase("a/b0.rs");
  index->changed({"a/b0.rs"}, false);
  index->begin_request({}, false, [] { return true; });
  EXPECT_EQ(files_of(*index), expected);
  EXPECT_EQ(*counters.own, expected.size());
}

TEST(FileIndex, BlankQueryAndCheckPaths) {
  Tree t;
  for (const std::string p : {"bb", "a", "ccc/d", "ab", "link-target"}) t.file(p);
  fs::create_symlink(t.dir / "a", t.dir / "ln");
  auto index = make_index(t.dir);
  index_all(*index);
  fs::remove(t.dir / "bb");
  fs::create_directories(t.dir / "became-folder");
  auto found = index->search("   ", {"bb", "ln", "a", "became-folder", "missing/x", "ccc/d"});
  EXPECT_EQ(found.paths, (std::vector<std::string>{"a", "ab", "bb", "ln", "ccc/d", "link-target"}));
  EXPECT_EQ(found.total, 6u);
  EXPECT_EQ(found.gone, (std::vector<std::string>{"bb", "became-folder", "missing/x"}));
}

TEST(FileIndex, MountPointIsNotEntered) {
  Tree t;
  t.file("top.txt");
  fs::create_directories(t.dir / "mnt");
  if (::mount("tmpfs", (t.dir / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  std::ofstream(t.dir / "mnt/inside.txt") << "x";
  auto index = make_index(t.dir);
  index_all(*index);
  EXPECT_TRUE(index->files().contains("top.txt"));
  EXPECT_FALSE(index->files().contains("mnt/inside.txt"));
  ::umount((t.dir / "mnt").c_str());
}

}  // namespace
}  // namespace brelk::search::index

namespace brelk::search::index {
namespace {

// The repository's ignore rules leave files and folders out; without a repository the default
// names do.
TEST(FileIndex, IgnoreRules) {
  Tree repo;
  ASSERT_EQ(std::system(("git -c init.defaultBranch=main init -q '" + repo.dir.string() + "'").c_str()), 0);
  std::ofstream(repo.dir / ".gitignore") << "out/\n*.log\n";
  for (const auto* p : {"a.txt", "b.log", "out/x.txt", "src/c.txt", "src/deep/d.log", "node_modules/kept.js"}) repo.file(p);
  auto in_repo = make_index(repo.dir);
  index_all(*in_repo);
  EXPECT_EQ(files_of(*in_repo),
            (std::set<std::string>{".gitignore", "a.txt", "node_modules/kept.js", "src/c.txt"}));

  Tree plain;
  for (const auto* p : {"x.txt", "node_modules/p.js", "sub/target/t.rs", "sub/y.txt"}) plain.file(p);
  auto alone = make_index(plain.dir);
  index_all(*alone);
  EXPECT_EQ(files_of(*alone), (std::set<std::string>{"sub/y.txt", "x.txt"}));
  // The lister's own check of a name agrees with the watcher's rule.
  for (const auto* name : {"node_modules", "target", "dist", "build", ".venv", "__pycache__", ".DS_Store", "src",
                           "targets", "Build", ".git2"}) {
    for (const bool folder : {true, false}) {
      EXPECT_EQ(default_name(name, folder),
                git::ignore::default_ignored(name, folder ? git::EntryKind::Folder : git::EntryKind::File))
          << name << " " << folder;
    }
  }
}

}  // namespace
}  // namespace brelk::search::index
