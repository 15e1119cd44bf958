// Spec read jobs and the git key state on real repositories made with the git command.
#include "daemon/specs/jobs.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "daemon/specs/tests/tree.hpp"

namespace brelk::specs {
namespace {

namespace fs = std::filesystem;
using test::Tree;

// Runs the git command on a fresh repository, so that key states and read jobs are checked against
// what git itself writes. The constructor creates the repository with the branch main, commit adds
// an empty commit and returns its hash, and key locates the repository anew and reads its state at
// that moment. Tests therefore change the repository first and ask afterwards. Cases that git
// would reach only in the middle of an operation, such as a rebase or a locked index, are made by
// writing the files by hand.
struct Repo {
  Tree t;
  // The initialiser uses t, so t has to be declared first; the constructor body then runs git
  // inside the finished folder.
  fs::path dir = t.dir("repo");
  std::string git(const std::string& args) const {
    // The name, mail and signing options make commits work whatever the user's own git
    // configuration says. The shell splits args as written, so messages and branch names must be
    // single plain words.
    const std::string command = "git -C '" + dir.string() + "' -c user.name=t -c user.email=t@t -c commit.gpgsign=false " + args + " 2>/dev/null";
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    EXPECT_TRUE(p) << command;
    // An ASSERT cannot be used in a function that returns a value, and EXPECT does not stop it,
    // hence the explicit return before the null pipe is read.
    if (!p) return out;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), p)) out += buffer.data();
    EXPECT_EQ(::pclose(p), 0) << command;
    while (!out.empty() && (out.back() == '\n')) out.pop_back();
    return out;
  }
  Repo() { git("init -q -b main"); }
  std::string commit(const std::string& message) const {
    git("commit -q --allow-empty -m " + message);
    return git("rev-parse HEAD");
  }
  KeyState key(const std::optional<std::string>& expected = std::nullopt) const {
    auto located = git::locate(dir);
    EXPECT_TRUE(located);
    return reader::read_key_state(*located, located->git_dir, expected);
  }
};

TEST(KeyState, BranchUnbornAndLongBranch) {
  Repo r;
  EXPECT_EQ(r.key(), (KeyState{"main", "main", std::nullopt, false}));
  const std::string a = r.commit("a");
  EXPECT_EQ(r.key(), (KeyState{"main", "main", a, false}));
  // The name has 602 bytes, too long for a key, so only the key is empty while head still carries
  // it whole. The slashes keep each part below the usual 255-byte limit of a file name, since git
  // may store a branch as a file.
  const std::string long_name = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c');
  r.git("checkout -q -b " + long_name);
  EXPECT_EQ(r.key(), (KeyState{long_name, std::nullopt, a, false}));
}

TEST(KeyState, DetachedKeepsAnExpectedAncestor) {
  Repo r;
  const std::string a = r.commit("a");
  // The history forks at a: side leaves it one way, main goes on to b. So a is an ancestor of b
  // and side is not.
  r.git("checkout -q -b side");
  const std::string side = r.commit("side");
  r.git("checkout -q main");
  const std::string b = r.commit("b");
  r.git("checkout -q --detach " + b);
  // An expected commit that is an ancestor of the current one stays the key, while head and oid
  // move on to b. With side, a branch name or a malformed expectation, the key is the current
  // commit.
  EXPECT_EQ(r.key("@" + a), (KeyState{"@" + b, "@" + a, b, false}));
  EXPECT_EQ(r.key("@" + side), (KeyState{"@" + b, "@" + b, b, false}));
  EXPECT_EQ(r.key(std::nullopt).key, "@" + b);
  EXPECT_EQ(r.key("main").key, "@" + b);
  EXPECT_EQ(r.key("@").key, "@" + b);
  EXPECT_EQ(r.key("@nonsense").key, "@" + b);
}

TEST(KeyState, RebaseNamesItsBranch) {
  Repo r;
  r.commit("a");
  const fs::path git_dir = r.dir / ".git";
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
      {"rebase-merge", "refs/heads/feature\n", "feature"},
      {"rebase-apply", "  refs/heads/feature/x \n", "feature/x"},
      {"rebase-merge", "detached HEAD\n", std::nullopt},
      {"rebase-merge", "feature\n", std::nullopt},
      {"rebase-merge", "refs/heads/\n", std::nullopt},
      {"rebase-merge", "refs/heads/" + std::string(502, 'x'), std::nullopt},
      {"rebase-merge", "refs/heads/\xff", std::nullopt},
  };
  // Only text that starts with refs/heads/ after trimming, with a valid name behind it, gives a
  // key. During a rebase the oid is withheld in every case, and head still comes from HEAD, here
  // main.
  for (const auto& [folder, text, want] : cases) {
    fs::create_directories(git_dir / folder);
    std::ofstream(git_dir / folder / "head-name", std::ios::binary) << text;
    const KeyState k = r.key();
    EXPECT_EQ(k.key, want) << text;
    EXPECT_TRUE(k.rebasing);
    EXPECT_FALSE(k.oid);
    EXPECT_EQ(k.head, "main");
    // A folder left behind would still count as a rebase and could answer for the next case.
    fs::remove_all(git_dir / folder);
  }
  fs::create_directories(git_dir / "rebase-merge");
  fs::create_symlink(git_dir / "HEAD", git_dir / "rebase-merge/head-name");
  EXPECT_EQ(r.key().key, std::nullopt);  // a link is not followed
}

TEST(ReadJob, ACommitBetweenTheTwoReadsDropsTheOid) {
  Repo r;
  r.commit("a");
  Tree t;
  const auto spec = r.dir / "openspec/changes/x";
  fs::create_directories(spec);
  std::ofstream(spec / "tasks.md") << "- [ ] a\n";
  ReadJob job{spec, "x", r.dir, {"tasks.md", "missing.md"}, r.dir.string(), std::nullopt, 9, true, SpecFormat::openspec, {}};
  // The hook runs between the job's two reads of the key state. The branch is the same in both, so
  // key and head survive, but the commit differs and no single oid fits what was read.
  job.between = [&] { r.commit("between"); };
  const ReadOutcome out = std::move(job).run();
  EXPECT_EQ(out.key, "main");
  EXPECT_EQ(out.oid, std::nullopt);
  EXPECT_EQ(out.head, "main");
  EXPECT_EQ(out.number, 9u);
  EXPECT_TRUE(out.confirm);
  EXPECT_EQ(out.root, r.dir.string());
  EXPECT_EQ(out.canonical, spec);
  // There is one stamp for each name asked for, in that order; a missing file keeps its place with
  // an empty stamp.
  ASSERT_EQ(out.stamps.size(), 2u);
  EXPECT_TRUE(out.stamps[0].second);
  EXPECT_FALSE(out.stamps[1].second);
  EXPECT_FALSE(out.index_locked);

  std::ofstream(r.dir / ".git/index.lock") << "";
  ReadJob steady{spec, "x", r.dir, {}, r.dir.string(), std::nullopt, 10, false, SpecFormat::openspec, {}};
  // Without the hook both reads agree and the oid is kept. The lock file is only reported, it does
  // not stop the read, and being empty makes no difference.
  const ReadOutcome locked = std::move(steady).run();
  EXPECT_EQ(locked.oid, r.git("rev-parse HEAD"));
  EXPECT_TRUE(locked.index_locked);
}

TEST(ReadJob, WithoutARepositoryAndStampsOfLinks) {
  Tree t;
  t.put("tasks.md", "- [ ] a\n");
  t.put("target.md", "0123456789");
  t.link("ln.md", "target.md");
  ReadJob job{t / "tasks.md", "tasks.md", t.root, {"ln.md", "tasks.md"}, std::nullopt, "main", 1, false, SpecFormat::plain, {}};
  const ReadOutcome out = std::move(job).run();
  EXPECT_EQ(out.key, "");
  EXPECT_FALSE(out.head);
  EXPECT_FALSE(out.oid);
  EXPECT_FALSE(out.root);
  EXPECT_FALSE(out.index_locked);
  EXPECT_FALSE(out.rebasing);
  struct stat st {};
  ASSERT_EQ(::lstat((t / "ln.md").c_str(), &st), 0);
  ASSERT_TRUE(out.stamps[0].second);
  EXPECT_TRUE(out.stamps[0].second->ends_with(":" + std::to_string(st.st_size)));
  // The stamp ends in the size of the link itself, which lstat gives as the length of its target
  // path. The check only means something if that differs from the 10 bytes of target.md.
  EXPECT_NE(st.st_size, 10);

  ReadJob gone{t / "nope/openspec/changes/x", "x", t / "nope", {"tasks.md"}, "/nonexistent/repo", {}, 2, false,
               SpecFormat::openspec, {}};
  const ReadOutcome missing = std::move(gone).run();
  EXPECT_FALSE(missing.stamps[0].second);
  EXPECT_EQ(missing.key, "");  // the repository was not found
  EXPECT_EQ(missing.root, "/nonexistent/repo");
}

TEST(Reader, PeekKeyAndPrepare) {
  Repo r;
  r.commit("a");
  EXPECT_EQ(reader::peek_key(std::nullopt), "");
  EXPECT_EQ(reader::peek_key(r.dir), "main");
  Tree plain;
  EXPECT_EQ(reader::peek_key(plain.root), "");

  Tree t;
  t.put("home/openspec/changes/x/tasks.md", "- [ ] a\n");
  t.put("home/openspec/changes/archive/2024-01-01-y/tasks.md", "- [ ] a\n");
  t.put("home/tasks.md", "- [ ] a\n");
  t.link("alias", t / "home");
  EXPECT_EQ(reader::prepare(SpecFormat::openspec, t / "alias/openspec/changes/x"),
            (Prepared{t / "home/openspec/changes/x", std::nullopt, true}));
  // Only the archived folder of y exists, so the live path asked for comes back together with the
  // archive date.
  EXPECT_EQ(reader::prepare(SpecFormat::openspec, t / "home/openspec/changes/y"),
            (Prepared{t / "home/openspec/changes/y", "2024-01-01", true}));
  EXPECT_EQ(reader::prepare(SpecFormat::openspec, t / "home/openspec/changes/new"), std::nullopt);
  EXPECT_EQ(reader::prepare(SpecFormat::plain, t / "alias/tasks.md"), (Prepared{t / "home/tasks.md", std::nullopt, true}));
  EXPECT_EQ(reader::prepare(SpecFormat::plain, t / "home/none.md"), std::nullopt);
}

TEST(SectionJob, FindsTheTaskAgain) {
  Tree t;
  const auto file = t.put("tasks.md", "- [ ] 1 Login\n  Notes of login.\n- [ ] 2 Logout\n");
  auto hit = SectionJob{file, plans::Identity{"1", "Login"}}.run();
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->matched);
  EXPECT_EQ(hit->identity, (plans::Identity{"1", "Login"}));
  EXPECT_NE(hit->text.find("Notes of login."), std::string::npos);
  // A task that is not found is still a result: the identity asked for comes back with no text. No
  // result at all is kept for a file that is missing or holds conflict markers, even if the task
  // stands in it.
  auto miss = SectionJob{file, plans::Identity{"9", "Nothing"}}.run();
  ASSERT_TRUE(miss);
  EXPECT_FALSE(miss->matched);
  EXPECT_EQ(miss->identity, (plans::Identity{"9", "Nothing"}));
  EXPECT_TRUE(miss->text.empty());
  t.put("conflict.md", "<<<<<<< ours\n- [ ] a\n");
  EXPECT_FALSE((SectionJob{t / "conflict.md", {"", "a"}}.run()));
  EXPECT_FALSE((SectionJob{t / "none.md", {"", "a"}}.run()));
}

}  // namespace
}  // namespace brelk::specs
