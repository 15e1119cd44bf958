// The changed-files feed's own parts: asks settled by ticket and unit, the entries of a read
// with their authors, the byte cap of one list, and the branch's changes of a folder that lies
// inside its repository.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "daemon/core/tests/rig.hpp"
#include "daemon/projects/entries.hpp"
#include "daemon/projects/feed.hpp"
#include "git/locate.hpp"
#include "git/status.hpp"
#include "protocol/record.hpp"

namespace brelk::daemon::projects::feed {
namespace {

namespace fs = std::filesystem;

FolderId fid(char c) { return *FolderId::from_str(std::string(32, c)); }

Unit unit(char folder, std::optional<std::string> repo = std::nullopt) {
  std::string path = "/p/" + std::string(1, folder);
  if (repo) path += "/" + *repo;
  return Unit{repo ? *repo : std::string(1, folder), path, repo, fid(folder), true};
}

SessionChanges ok_with(std::string path) {
  changes::ChangedFile f;
  f.path = std::move(path);
  return SessionChanges{changes::ChangesOk{{f}, false, {}, {}}};
}

Ask ask_of(std::uint64_t id, std::vector<AskEntry> entries, Scope scope = Scope::uncommitted) {
  return Ask{std::move(entries), id, 1, ProjectId{1}, scope, {}};
}

TEST(Feed, SettleFillsOnlyTheTicketAndUnitItWasGivenAndKeepsTheRestInOrder) {
  Changes c;
  // Ask 1 waits on ticket 7 for two units; ask 2 on ticket 8; ask 3 on ticket 7 for one unit.
  c.asks.push_back(ask_of(1, {{7, unit('a'), {}}, {7, unit('a', "r"), {}}}));
  c.asks.push_back(ask_of(2, {{8, unit('b'), {}}}));
  c.asks.push_back(ask_of(3, {{7, unit('a'), {}}, {std::nullopt, unit('c'), {}}}, Scope::branch));
  std::vector<Scope> made;
  auto make = [&](Scope s) {
    made.push_back(s);
    return ok_with("x");
  };

  // The folder's unit only: ask 1 still waits for its repository, ask 3 for the unticketed entry.
  auto done = c.settle(7, unit('a').key(), make);
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(made, (std::vector<Scope>{Scope::uncommitted, Scope::branch}));
  ASSERT_EQ(c.asks.size(), 3u);
  EXPECT_TRUE(c.asks[0].entries[0].result && !c.asks[0].entries[1].result);

  // A stale ticket fills nothing.
  EXPECT_TRUE(c.settle(6, std::nullopt, make).empty());
  EXPECT_EQ(made.size(), 2u);

  // Without a unit every entry of the ticket is filled; ask 1 is complete and leaves.
  done = c.settle(7, std::nullopt, [](Scope) { return unavailable(changes::Unavailable::not_readable); });
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].id, 1u);
  ASSERT_EQ(c.asks.size(), 2u);
  EXPECT_EQ(c.asks[0].id, 2u);
  EXPECT_EQ(c.asks[1].id, 3u);

  // The reply lists the entries in order, each with its folder, name and repository.
  auto reply = done[0].reply();
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[0]["folder"], fid('a').text());
  EXPECT_EQ(reply[0]["image"], "a");
  EXPECT_FALSE(reply[0].contains("repo"));
  EXPECT_EQ(reply[0]["changes"]["files"][0]["path"], "x");
  EXPECT_EQ(reply[1]["repo"], "r");
  EXPECT_EQ(reply[1]["changes"]["reason"], "not-readable");
}

TEST(Feed, WantedPathsAndDroppedConnections) {
  Changes c;
  c.watches[4] = Watch{ProjectId{1}, {unit('a')}, {}, {}};
  c.asks.push_back(Ask{{{std::nullopt, unit('b'), {}}, {9, unit('c'), {}}}, 1, 5, ProjectId{1}, {}, {}});
  EXPECT_TRUE(c.wants_path("/p/a"));
  EXPECT_TRUE(c.wants_path("/p/b"));
  EXPECT_FALSE(c.wants_path("/p/c"));  // its read is under way already
  c.brief_watchers[5] = ProjectId{1};
  c.drop_conn(5);
  EXPECT_TRUE(c.asks.empty());
  EXPECT_TRUE(c.brief_watchers.empty());
  EXPECT_FALSE(c.wants_path("/p/b"));
  EXPECT_EQ(c.watched_by([](std::uint64_t) { return true; }), std::set<ProjectId>{ProjectId{1}});
}

struct Entries : ::testing::Test {
  fs::path dir = rig::temp_folder("brelk-entries");
  void TearDown() override { fs::remove_all(dir); }
  void file(const std::string& name, std::int64_t mtime) {
    std::ofstream(dir / name) << "x";
    struct utimbuf times{mtime, mtime};
    ASSERT_EQ(::utime((dir / name).c_str(), &times), 0);
  }
};

TEST_F(Entries, AuthorsFollowTheRowsUnlessTheFileChangedInALaterSecond) {
  ChangesJob job;
  job.root = dir.string();
  const std::int64_t at = 1'700'000'000;
  struct Case {
    std::string path;
    std::optional<std::string> author;  // none: no row
    std::int64_t mtime;
    changes::Author want;
  } cases[] = {
      {"agent-same-second", "agent", at, changes::Author::agent},
      {"agent-later", "agent", at + 1, changes::Author::unattributed},
      {"you", "you", at - 5, changes::Author::you},
      {"marked", "unattributed", at, changes::Author::unattributed},
      {"no-row", std::nullopt, at, changes::Author::unattributed},
      {"gone", "you", 0, changes::Author::unattributed},  // the file is not there
  };
  std::vector<git::StatusFile> files;
  for (const auto& c : cases) {
    if (c.mtime) file(c.path, c.mtime);
    if (c.author) job.authors[c.path] = AuthorFact{*c.author, std::int64_t{3}, std::string(90, 'n'), at};
    files.push_back(git::StatusFile{c.path, {}, false, git::Badge::Modified, git::Badge::Modified, {}});
  }
  files.push_back(git::StatusFile{"bad\xff", {}, false, git::Badge::Untracked, {}, git::Badge::Untracked});
  job.last_agents["you"] = AgentRef{"4", "Last"};

  auto listed = list(job, files);
  ASSERT_EQ(listed.files.size(), std::size(cases));  // the path that is not UTF-8 is skipped
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(listed.files[i].author, cases[i].want) << cases[i].path;
  }
  ASSERT_TRUE(listed.files[0].agent);
  EXPECT_EQ(listed.files[0].agent->id, "3");
  EXPECT_EQ(listed.files[0].agent->name, std::string(80, 'n'));
  EXPECT_FALSE(listed.files[1].agent);
  EXPECT_EQ(listed.files[2].last_agent->name, "Last");
  EXPECT_EQ(listed.files[0].staged, files::Badge::changed);
  EXPECT_FALSE(listed.files[0].unstaged);
  EXPECT_FALSE(listed.capped);
}

// The authors come from the stamps the status read took: a file written in a later second than
// its row between two reads turns "unattributed" on the second read, and a change after a read
// does not alter what that read's entries say.
TEST_F(Entries, TheAuthorsFollowTheStampsOfEachStatusRead) {
  const fs::path repo = dir / "s";
  fs::create_directories(repo / "sub");
  ASSERT_EQ(std::system(("git -c init.defaultBranch=main init -q '" + repo.string() + "' && git -C '" +
                         repo.string() + "' -c user.name=t -c user.email=t@t commit -q --allow-empty -m first")
                            .c_str()),
            0);
  const std::int64_t at = 1'700'000'000;
  auto stamp = [&](const std::string& name, std::int64_t mtime) {
    struct utimbuf times{mtime, mtime};
    ASSERT_EQ(::utime((repo / name).c_str(), &times), 0);
  };
  for (const char* name : {"agent.txt", "sub/you.txt"}) {
    std::ofstream(repo / name) << "x";
    stamp(name, at);
  }
  ChangesJob job;
  job.root = repo.string();
  job.authors["agent.txt"] = AuthorFact{"agent", std::int64_t{3}, std::string("Ada"), at};
  job.authors["sub/you.txt"] = AuthorFact{"you", std::nullopt, std::nullopt, at};
  job.authors["sub/gone.txt"] = AuthorFact{"you", std::nullopt, std::nullopt, at};
  auto located = git::locate(repo);
  ASSERT_TRUE(located);
  const auto scope = git::Scope::of(*located, repo);
  const auto asked = stamp_paths(job);
  EXPECT_EQ(asked, (std::vector<std::string>{"agent.txt", "sub/gone.txt", "sub/you.txt"}));
  auto authors = [&](const std::vector<git::StatusFile>& files) {
    std::map<std::string, changes::Author> out;
    for (const auto& e : list(job, files).files) out[e.path] = e.author;
    return out;
  };

  auto first = git::status::status(*located, repo, scope, asked);
  ASSERT_TRUE(first);
  // Written again after the read, in a later second: the first read's entries keep what it saw.
  stamp("sub/you.txt", at + 1);
  EXPECT_EQ(authors(*first), (std::map<std::string, changes::Author>{{"agent.txt", changes::Author::agent},
                                                                     {"sub/you.txt", changes::Author::you}}));
  auto second = git::status::status(*located, repo, scope, asked);
  ASSERT_TRUE(second);
  EXPECT_EQ(authors(*second), (std::map<std::string, changes::Author>{{"agent.txt", changes::Author::agent},
                                                                      {"sub/you.txt", changes::Author::unattributed}}));
}

TEST(EntriesCap, AListOfManyLongPathsStopsAtTheLastEntryThatFits) {
  ChangesJob job;
  std::vector<git::StatusFile> files;
  for (int i = 0; i < 5000; ++i) {
    files.push_back(git::StatusFile{fmt::format("{:04}/{}", i, std::string(1000, 'p')), {}, false,
                                    git::Badge::Untracked, {}, git::Badge::Untracked});
  }
  auto listed = list(job, files);
  ASSERT_TRUE(listed.capped);
  std::size_t total = 0;
  for (const auto& f : listed.files) total += record::to_text(f).size();
  const auto next = record::to_text(changes::ChangedFile{files[listed.files.size()].path, files::Badge::untracked,
                                                         changes::Author::unattributed, {}, {}, {},
                                                         files::Badge::untracked, {}, {}, {}})
                        .size();
  EXPECT_LE(total, kListCap);
  EXPECT_GT(total + next, kListCap);
  EXPECT_LT(listed.files.size(), files.size());
}

// A project folder below its repository's working folder: the branch's changes against the merge
// base are its own, relative to it, each marked committed or not.
TEST_F(Entries, TheBranchScopeOfAFolderInsideItsRepositoryKeepsItsOwnFiles) {
  const fs::path repo = dir / "r";
  auto git = [&](const std::string& args) {
    const auto cmd = "git -C '" + repo.string() + "' -c user.name=t -c user.email=t@t " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  };
  fs::create_directories(repo / "sub");
  ASSERT_EQ(std::system(("git -c init.defaultBranch=main init -q '" + repo.string() + "'").c_str()), 0);
  std::ofstream(repo / "sub/x.txt") << "x\n";
  std::ofstream(repo / "top.txt") << "t\n";
  git("add .");
  git("commit -q -m first");
  git("checkout -q -b feature");
  std::ofstream(repo / "sub/y.txt") << "y\n";
  std::ofstream(repo / "top.txt") << "t2\n";
  git("add .");
  git("commit -q -m second");
  std::ofstream(repo / "sub/x.txt") << "x2\n";  // not committed

  const fs::path folder = repo / "sub";
  auto located = git::locate(folder);
  ASSERT_TRUE(located);
  const auto scope = git::Scope::of(*located, folder);
  ASSERT_EQ(scope.kind, git::Scope::Kind::Inside);
  auto files = git::status::status(*located, folder, scope);
  ASSERT_TRUE(files);
  ChangesJob job;
  job.root = folder.string();
  job.authors["y.txt"] = AuthorFact{"you", std::nullopt, std::nullopt, std::numeric_limits<std::int64_t>::max()};

  auto got = branch_changes(job, *located, scope, *files);
  auto* ok = std::get_if<changes::ChangesOk>(&got.value);
  ASSERT_TRUE(ok) << record::to_text(got);
  EXPECT_EQ(ok->default_branch, "main");
  ASSERT_EQ(ok->files.size(), 2u) << record::to_text(got);
  EXPECT_EQ(ok->files[0].path, "x.txt");
  EXPECT_EQ(ok->files[0].badge, files::Badge::changed);
  EXPECT_EQ(ok->files[0].uncommitted, true);
  EXPECT_EQ(ok->files[0].unstaged, files::Badge::changed);
  EXPECT_EQ(ok->files[1].path, "y.txt");
  EXPECT_EQ(ok->files[1].badge, files::Badge::added);
  EXPECT_EQ(ok->files[1].uncommitted, false);
  EXPECT_EQ(ok->files[1].author, changes::Author::you);
  EXPECT_FALSE(ok->files[1].staged || ok->files[1].unstaged);
  ASSERT_TRUE(ok->branch);
  EXPECT_EQ(ok->branch->current, "feature");
  ASSERT_EQ(ok->branch->commits.size(), 1u);
  EXPECT_EQ(ok->branch->commits[0].subject, "second");
}

TEST(EntriesCap, NamesAreCutByCharactersNotBytes) {
  EXPECT_EQ(cut_chars("äöü", 2), "äö");
  EXPECT_EQ(cut_chars("ab", 5), "ab");
  EXPECT_EQ(cut_chars("", 0), "");
}

}  // namespace
}  // namespace brelk::daemon::projects::feed
