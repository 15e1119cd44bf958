#include "git/remotes.hpp"

#include <gtest/gtest.h>

#include "git/tests/fixture.hpp"

namespace brelk::git {
namespace {
namespace fs = std::filesystem;
using remote::Slug;
using test::sh;
using test::TempDir;

TEST(GitParseRemote, Forms) {
  struct Case {
    std::string url;
    std::optional<Slug> want;
  } cases[] = {
      {"https://github.com/acme/widget.git", Slug{"acme", "widget"}},
      {"HTTPS://github.com/acme/widget/", Slug{"acme", "widget"}},
      {"ssh://git@github.com/acme/widget.git", Slug{"acme", "widget"}},
      {"git@github.com:acme/widget.git", Slug{"acme", "widget"}},
      {"git@github.com:acme/widget", Slug{"acme", "widget"}},
      {"http://github.com/acme/widget", std::nullopt},
      {"ssh://root@github.com/acme/widget", std::nullopt},
      {"https://gitlab.example/acme/widget", std::nullopt},
      {"https://github.com.evil/acme/widget", std::nullopt},
      {"https://github.com/acme", std::nullopt},
      {"https://github.com/a/b/c", std::nullopt},
      {"git@github.com:acme/w\xC3\xA9", std::nullopt},
      {"https://github.com/acme/" + std::string(1020, 'x'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(remote::parse_remote(c.url), c.want) << c.url;
}

TEST(GitSlugs, OrderAndGuard) {
  TempDir tmp;
  fs::path r = tmp / "r";
  test::repo_with_commit(r);
  auto none = remotes::read_slugs(r);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  sh(r, "git remote add fork git@github.com:me/widget.git && git remote add upstream https://github.com/up/widget "
        "&& git remote add origin ssh://git@github.com/acme/widget.git && git remote add other https://example.org/x/y");
  std::vector<RemoteSlug> want = {{"origin", {"acme", "widget"}}, {"upstream", {"up", "widget"}},
                                  {"fork", {"me", "widget"}}};
  EXPECT_EQ(remotes::read_slugs(r), want);
  // A remote's name keeps its case and may hold dots; one with only a push address has no slug.
  sh(r, "git remote add Team.Two https://github.com/team/two && git config remote.pushonly.pushurl "
        "https://github.com/p/q");
  want.insert(want.begin() + 2, RemoteSlug{"Team.Two", {"team", "two"}});
  EXPECT_EQ(remotes::read_slugs(r), want);
  sh(r, "git remote remove Team.Two && git config --remove-section remote.pushonly");
  want.erase(want.begin() + 2);
  // A linked worktree passes through its common folder.
  sh(r, "git worktree add -q ../w -b w");
  EXPECT_TRUE(remotes::guard(tmp / "w"));
  EXPECT_EQ(remotes::read_slugs(tmp / "w"), want);
  // A .git that is a link, or a config of 2 MiB, fails the guard.
  sh(tmp.path, "mkdir l && ln -s ../r/.git l/.git");
  EXPECT_FALSE(remotes::guard(tmp / "l"));
  EXPECT_EQ(remotes::read_slugs(tmp / "l"), std::nullopt);
  sh(r, "head -c 2097152 /dev/zero | tr '\\0' '#' >> .git/config");
  EXPECT_FALSE(remotes::guard(r));
  fs::create_directories(tmp / "plain");
  EXPECT_FALSE(remotes::guard(tmp / "plain"));
}

// The pull requests' read of a checkout gives its default branch by its short name: the one
// origin's HEAD names, else a local main or master, else none.
TEST(GitSlugs, TheCheckoutReadGivesTheDefaultBranchByItsShortName) {
  TempDir tmp;
  fs::path r = tmp / "r";
  fs::create_directories(r);
  sh(r, "git init -q -b work && echo one > a.txt && git add a.txt && git -c user.name=t -c user.email=t@e "
        "commit -qm first && git remote add origin https://github.com/acme/widget.git");
  auto read = remotes::read_checkout(r);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->slugs, (std::vector<RemoteSlug>{{"origin", {"acme", "widget"}}}));
  EXPECT_EQ(read->default_branch, std::nullopt);
  sh(r, "git branch main");
  EXPECT_EQ(remotes::read_checkout(r)->default_branch, "main");
  sh(r, "git update-ref refs/remotes/origin/trunk HEAD && git symbolic-ref refs/remotes/origin/HEAD "
        "refs/remotes/origin/trunk");
  EXPECT_EQ(remotes::read_checkout(r)->default_branch, "trunk");
  EXPECT_EQ(remotes::read_checkout(tmp / "none"), std::nullopt);
}

}  // namespace
}  // namespace brelk::git
