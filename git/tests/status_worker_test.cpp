/*
 * Checks what a status read reports: the JSON text, the order of its messages, and whether a
 * repository kept open between reads answers like a newly opened one. A job goes into read, which
 * passes PathsRead and StatusDone messages to a callback; run gathers them, while outcome_of folds
 * them into one comparable value. The kept-repository cases hand shell scripts to follow, which
 * compares both kinds of read after each script. Scripts start from the state the previous one
 * left, so their order matters.
 */
#include "git/status_worker.hpp"

#include <gtest/gtest.h>

#include "git/protected.hpp"
#include "git/tests/fixture.hpp"

namespace brelk::git::statuses {
namespace {
namespace fs = std::filesystem;

// Relies on read making its calls before it returns, as the callback fills a local vector by
// reference. Arrival order is kept, so indexing the result also checks which message came first.
std::vector<StatusMessage> run(const StatusJob& job) {
  std::vector<StatusMessage> got;
  read(job, nullptr, [&](StatusMessage m) {
    got.push_back(std::move(m));
    return true;
  });
  return got;
}

TEST(StatusWorker, EncodesAtMost5000EntriesAndCountsAll) {
  std::vector<StatusFile> files(6000);
  for (std::size_t i = 0; i < files.size(); ++i) files[i] = {"f" + std::to_string(i), {}, false, Badge::Untracked, {}, Badge::Untracked};
  auto e = encode_files(files, nullptr);
  EXPECT_EQ(e.total, 6000u);
  // Names run from f0 to f5999, so with 5000 entries written the last is f4999, while total still
  // says 6000. The searched text includes the closing quote, so a longer name can't match by its
  // start.
  EXPECT_NE(e.bytes.find(R"({"path":"f4999")"), std::string::npos);
  EXPECT_EQ(e.bytes.find(R"({"path":"f5000")"), std::string::npos);
  EXPECT_TRUE(e.bytes.ends_with(R"(],"total":6000})"));
  std::vector<StatusFile> odd = {{"new", "old", true, Badge::Renamed, Badge::Renamed, {}},
                                 {"sub", {}, false, Badge::Submodule, {}, Badge::Modified},
                                 {"big.bin", {}, false, Badge::Modified, {}, Badge::Modified},
                                 {"q\"\n\x01", {}, false, Badge::Added, Badge::Added, {}}};
  auto o = encode_files(odd, [](const StatusFile& f) { return f.path == "big.bin"; });
  // Submodule and LFS rows get the badge plain and a note, but keep their unstaged letter M.
  // Values that are not set, such as old, staged or a false conflict, are left out instead of
  // being written as null.
  EXPECT_EQ(o.bytes, R"({"kind":"files","files":[{"path":"new","badge":"R","old":"old","staged":"R","conflict":true},)"
                     R"({"path":"sub","badge":"plain","note":"submodule","unstaged":"M"},)"
                     R"({"path":"big.bin","badge":"plain","note":"lfs","unstaged":"M"},)"
                     R"({"path":"q\"\n\u0001","badge":"A","staged":"A"}],"total":4})");
}

TEST(StatusWorker, ReadsWithChangedPathsAndLossyNames) {
  test::TempDir tmp;
  fs::path r = tmp / "r";
  test::repo_with_commit(r);
  test::sh(r, "echo more >> a.txt && touch $'\\xff.txt'");
  // The fifth value asks for the changed paths, which come as a PathsRead before the status. The
  // LFS case below passes false and gets a single message.
  StatusJob job{r.string(), {"f1"}, {}, 4, true, {}};
  auto got = run(job);
  ASSERT_EQ(got.size(), 2u);
  auto& paths = std::get<PathsRead>(got[0]);
  ASSERT_EQ(paths.paths.size(), 1u);
  EXPECT_EQ(paths.paths[0].path, "a.txt");
  EXPECT_TRUE(paths.paths[0].mtime_ns.has_value());
  auto& done = std::get<StatusDone>(got[1]);
  EXPECT_EQ(done.lease, 4u);
  EXPECT_EQ(done.operation, Operation::None);
  // The byte FF can't occur in UTF-8, so it is replaced by U+FFFD, encoded as EF BF BD. The lossy
  // mark tells that the path differs from the name on disk.
  EXPECT_NE(done.bytes->find("\"path\":\"\xEF\xBF\xBD.txt\",\"badge\":\"?\",\"lossy\":true"), std::string::npos) << *done.bytes;
}

TEST(StatusWorker, FoldersWithoutAUsableRepository) {
  test::TempDir tmp;
  fs::create_directories(tmp / "plain");
  test::sh(tmp.path, "git init -q --bare bare.git");
  struct Case {
    fs::path key;
    std::optional<std::string> bytes;
    Operation op;
  };
  // A plain folder and a missing one give the same answer, no bytes at all. A bare repository has
  // no working folder to report on, so it gets a JSON reason, yet its operation is NoRepository
  // too.
  std::vector<Case> cases = {{tmp / "plain", std::nullopt, Operation::NoRepository},
                             {tmp / "missing", std::nullopt, Operation::NoRepository},
                             {tmp / "bare.git", R"({"kind":"not-supported","reason":"other","detail":""})",
                              Operation::NoRepository}};
  for (auto& c : cases) {
    auto got = run(StatusJob{c.key.string(), {"f"}, {}, 1, true, {}});
    ASSERT_EQ(got.size(), 1u) << c.key;
    auto& d = std::get<StatusDone>(got[0]);
    EXPECT_EQ(d.bytes ? std::optional(*d.bytes) : std::nullopt, c.bytes) << c.key;
    EXPECT_EQ(d.operation, c.op) << c.key;
  }
}


TEST(StatusWorker, LfsMarksReadOnlyTheRepositorysAttributeFiles) {
  test::TempDir tmp;
  fs::path r = tmp / "r";
  test::repo_with_commit(r);
  test::sh(r, "echo '*.dat filter=lfs' > .gitattributes && mkdir sub && echo x > sub/x.dat && git add -A"
              " && git commit -qm lfs && echo y > sub/x.dat");
  // An attributes file too big to read, above the repository: none of its folders' business.
  test::sh(tmp.path, "head -c 1048577 /dev/zero | tr '\\0' '#' > .gitattributes");
  struct Case {
    fs::path key;
    std::string entry;
  };
  // The same changed file is read from the root and from a folder inside the repository. Paths are
  // relative to the job's folder, so sub/x.dat becomes x.dat, but the root's .gitattributes must
  // mark it both times.
  for (auto& c : std::vector<Case>{{r, R"({"path":"sub/x.dat","badge":"plain","note":"lfs","unstaged":"M"})"},
                                   {r / "sub", R"({"path":"x.dat","badge":"plain","note":"lfs","unstaged":"M"})"}}) {
    auto got = run(StatusJob{c.key.string(), {"f1"}, {}, 1, false, {}});
    ASSERT_EQ(got.size(), 1u);
    auto& done = std::get<StatusDone>(got[0]);
    ASSERT_TRUE(done.bytes);
    EXPECT_NE(done.bytes->find(c.entry), std::string::npos) << *done.bytes;
  }
}

// What a read tells the hub, with the lease left out.
struct Outcome {
  // Stays empty when no PathsRead came, which is not equal to one that came with an empty list.
  std::optional<std::vector<ChangedPath>> paths;
  std::optional<std::string> bytes;
  Operation operation = Operation::NoRepository;
  bool conflicts = false;
  std::optional<std::uint64_t> total;
  bool operator==(const Outcome&) const = default;
};

// GoogleTest prints both sides with this when a comparison fails. The total is compared but not
// printed.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << (o.bytes ? *o.bytes : "(no repository)") << " op " << static_cast<int>(o.operation) << " conflicts "
     << o.conflicts << " paths";
  if (o.paths)
    for (auto& p : *o.paths) os << " " << p.path;
  return os;
}

// A null kept picks the overload of read that opens afresh; otherwise the caller's KeptRepository
// lives on from one read to the next.
Outcome outcome_of(const StatusJob& job, const std::shared_ptr<const Protected>& locations, KeptRepository* kept) {
  Outcome out;
  auto take = [&](StatusMessage m) {
    if (auto* p = std::get_if<PathsRead>(&m)) out.paths = p->paths;
    if (auto* d = std::get_if<StatusDone>(&m)) {
      out.bytes = d->bytes ? std::optional(*d->bytes) : std::nullopt;
      out.operation = d->operation;
      out.conflicts = d->conflicts;
      out.total = d->total;
    }
    return true;
  };
  if (kept) read(job, locations, take, *kept);
  else read(job, locations, take);
  return out;
}

// One change made outside, then a read on the kept repository and a read on a fresh open.
struct Step {
  std::string script;  // run in the temp folder
  bool reopens;        // whether the change must make the kept repository go
};

// Runs the steps, reading once before the first; every read on the kept repository must give
// what a fresh open gives, and the kept one must be reused unless the step says otherwise.
void follow(const test::TempDir& tmp, const StatusJob& job, const std::shared_ptr<const Protected>& locations,
            const std::vector<Step>& steps) {
  KeptRepository kept;
  EXPECT_EQ(outcome_of(job, locations, &kept), outcome_of(job, locations, nullptr));
  EXPECT_EQ(kept.opens(), 1u);
  for (auto& step : steps) {
    SCOPED_TRACE(step.script);
    test::sh(tmp.path, step.script);
    auto before = kept.opens();
    Outcome on_kept = outcome_of(job, locations, &kept);
    EXPECT_EQ(on_kept, outcome_of(job, locations, nullptr));
    // Steps that delete the repository also expect one more open, so an attempt that finds nothing
    // counts too. The comparison is exact: opening twice for one change fails as well.
    EXPECT_EQ(kept.opens(), before + (step.reopens ? 1 : 0));
  }
}

TEST(KeptRepository, FollowsChangesAsAFreshOpenSeesThem) {
  test::TempDir tmp;
  test::repo_with_commit(tmp / "r");
  fs::path excludes = tmp / "excludes";
  // Two steps change the home folder's global git config, so its text is saved here and written
  // back at the end for whatever runs later.
  fs::path global = test::home() / ".gitconfig";
  std::string home_config = test::read(global);
  // Edits, staging, commits and ignore rules must show up without a new open, while a changed git
  // config, a removed index or a replaced .git must cause one. So pointing core.excludesFile at a
  // file reopens, but editing the rules in that file does not. In the long merge step, main
  // commits one and side commits two to a.txt, so the second merge stops with a conflict; || true
  // swallows its failing exit.
  follow(tmp, StatusJob{(tmp / "r").string(), {"f1"}, {}, 1, true, {}}, nullptr,
         {
             {"cd r && echo more >> a.txt && echo new > b.txt", false},
             {"cd r && git add a.txt b.txt", false},
             {"cd r && git commit -qm two && echo again >> a.txt", false},
             {"cd r && git checkout -q -b side && echo side > c.txt && git add c.txt && git commit -qm side"
              " && git checkout -q main",
              false},
             {"cd r && echo c.txt > .gitignore && echo c > c.txt", false},
             {"cd r && echo '*.log' > .git/info/exclude && touch x.log y.txt", false},
             {"echo y.txt > excludes && cd r && git config core.excludesFile " + excludes.string(), true},
             {"cd r && git config --unset core.excludesFile && git config --global core.excludesFile " +
                  excludes.string(),
              true},
             {"git config --global --unset core.excludesFile", true},
             {"cd r && echo '*.txt' > ../excludes && git config core.excludesFile " + excludes.string(), true},
             {"echo '*.log' > excludes", false},
             {"cd r && git merge -q side 2>/dev/null; echo one > a.txt && git add a.txt && git commit -qm a"
              " && git checkout -q side && echo two > a.txt && git commit -qam b && git checkout -q main"
              " && (git merge -q side >/dev/null 2>&1 || true)",
              false},
             {"rm r/.git/index", true},
             {"rm -rf r && mkdir r && cd r && git init -q && echo z > z.txt && echo a > a.txt && git add a.txt", true},
             {"rm -rf r && mkdir r", true},
             {"cd r && git init -q && touch q.txt", true},
         });
  test::write(global, home_config);
}

TEST(KeptRepository, AFolderBelowTheWorkingFolderFindsARepositoryMadeBetween) {
  test::TempDir tmp;
  test::repo_with_commit(tmp / "r");
  test::sh(tmp / "r", "mkdir -p sub/deep && echo s > sub/deep/s.txt && git add sub && git commit -qm sub");
  // The nearest repository above sub/deep can change while r's own .git stays untouched. After git
  // init in r/sub the nearer one must be found, and deleting it must lead back to r. The last step
  // keeps r but puts new folders of the same names on the way to the job.
  follow(tmp, StatusJob{(tmp / "r/sub/deep").string(), {"f1"}, {}, 1, true, {}}, nullptr,
         {
             {"echo t >> r/sub/deep/s.txt", false},
             {"cd r/sub && git init -q && touch deep/u.txt && git add deep/s.txt", true},
             {"echo u >> r/sub/deep/s.txt", false},
             {"rm -rf r/sub/.git", true},
             {"mv r/sub r/moved && mkdir -p r/sub/deep && echo other > r/sub/deep/s.txt", true},
         });
}

TEST(KeptRepository, AFoundRepositoryIsKeptWhileItsCarefulChecksStillPass) {
  test::TempDir tmp;
  test::repo_with_commit(tmp / "p/inner");
  auto locations = Protected::of(test::home());
  fs::path inner = tmp / "p/inner";
  // An unchanged path is not enough for reuse. A new repository at the same place, or a .git file
  // pointing to ../inner-git, which is p/inner-git, must each force a new open, while staging and
  // committing must not.
  follow(tmp, StatusJob{inner.string(), {"f1"}, FoundRepo{tmp / "p", inner}, 1, true, {}}, locations,
         {
             {"cd p/inner && echo more >> a.txt && git add a.txt", false},
             {"cd p/inner && git commit -qm two", false},
             {"cd p && rm -rf inner && git init -q inner && touch inner/n.txt", true},
             {"cd p && mv inner/.git inner-git && echo 'gitdir: ../inner-git' > inner/.git", true},
             {"cd p && rm -rf inner", true},
         });
}

}  // namespace
}  // namespace brelk::git::statuses
