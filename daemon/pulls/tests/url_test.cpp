// Pull request addresses, remote URLs and the links of found pull requests to folders.
#include "daemon/pulls/url.hpp"

#include <gtest/gtest.h>

namespace brelk::pulls {
namespace {

TEST(PullUrlParse, Forms) {
  // An empty number means that the address must be refused.
  struct Case {
    std::string text;
    std::optional<std::uint32_t> number;
  } cases[] = {
      {"https://github.com/octo/widgets/pull/12", 12},
      {"https://github.com/octo/widgets/pull/12/", 12},
      {"https://github.com/octo/widgets/pull/12/files", 12},
      {"https://github.com/octo/widgets/pull/12/checks/", 12},
      {"https://github.com/octo/widgets/pull/12/commits", 12},
      {"https://github.com/octo/widgets/pull/12?x=1#y", 12},
      {"https://github.com/octo/widgets/pull/12#issuecomment-1", 12},
      {"https://github.com/octo/widgets/pull/0012", 12},
      {"https://github.com/octo/widgets/pull/2147483647", 2147483647},
      {"https://github.com/octo/widgets/pull/12/commits/abc", std::nullopt},
      {"https://github.com/octo/widgets/pull/12/reviews", std::nullopt},
      {"https://github.com/octo/widgets/pull/12//", std::nullopt},
      {"https://github.com/octo/widgets/pull/12/files/x", std::nullopt},
      {"https://github.com/octo/widgets/Pull/12", std::nullopt},
      {"https://github.com/octo/widgets/issues/12", std::nullopt},
      {"https://github.com/octo/widgets/pull/", std::nullopt},
      {"https://github.com/octo/widgets/pull/0", std::nullopt},
      {"https://github.com/octo/widgets/pull/2147483648", std::nullopt},
      {"https://github.com/octo/widgets/pull/00000000012", std::nullopt},
      {"https://github.com/octo/widgets/pull/+12", std::nullopt},
      {"http://github.com/octo/widgets/pull/12", std::nullopt},
      {"https://github.com:443/octo/widgets/pull/12", std::nullopt},
      {"https://me@github.com/octo/widgets/pull/12", std::nullopt},
      {"https://github.com.evil/octo/widgets/pull/12", std::nullopt},
      {"https://github.com", std::nullopt},
      {"https://github.com/" + std::string(40, 'o') + "/widgets/pull/12", std::nullopt},
      {"https://github.com/" + std::string(39, 'o') + "/widgets/pull/12", 12},
      {"https://github.com/oc_to/widgets/pull/12", std::nullopt},
      {"https://github.com/octo/../pull/12", std::nullopt},
      {"https://github.com/octo/w\xC3\xA9/pull/12", std::nullopt},
      {"https://github.com/octo/widgets/pull/12\n", std::nullopt},
      {" https://github.com/octo/widgets/pull/12", std::nullopt},
  };
  // A single slash, a query, a fragment or one of the tabs files, checks and commits may follow
  // the number, but nothing deeper. Leading zeros are dropped, so 0012 is 12, yet eleven digits
  // are refused even when their value is 12. The largest number is 2147483647, and an owner may
  // have 39 characters but not 40.
  for (const auto& c : cases) {
    auto u = url::parse_pull_url(c.text);
    EXPECT_EQ(u ? std::optional(u->number) : std::nullopt, c.number) << c.text;
  }
  // 512 bytes pass, 513 refuse (the query is cut only after the length check).
  const std::string base = "https://github.com/octo/widgets/pull/12?";
  EXPECT_TRUE(url::parse_pull_url(base + std::string(512 - base.size(), 'q')));
  EXPECT_FALSE(url::parse_pull_url(base + std::string(513 - base.size(), 'q')));
}

TEST(PullUrlParse, CaseKeptKeyLowered) {
  // Scheme and host match in any case, while the path word "pull" must be lower case, as the
  // refused "Pull" above shows.
  auto u = url::parse_pull_url("HTTPS://GitHub.COM/Octo/Widgets/pull/12");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->owner, "Octo");
  EXPECT_EQ(u->name, "Widgets");
  // The key is lowered so that two spellings of one repository meet in the same entry; the
  // canonical address keeps the spelling it was given.
  EXPECT_EQ(u->key(), "octo/widgets#12");
  EXPECT_EQ(u->canonical(), "https://github.com/Octo/Widgets/pull/12");
  EXPECT_EQ(u->slug(), (Slug{"octo", "widgets"}));
  EXPECT_EQ(u->slug().text(), "octo/widgets");
  // A key built from a slug and a number must equal the address's own key, or lookups from the two
  // sides would miss each other.
  EXPECT_EQ(u->slug().key(12), u->key());
}

TEST(RemoteParse, Forms) {
  // Remotes come out in lower case whatever their spelling, so they compare directly with the slug
  // of a pull request address.
  const std::optional<Slug> ow = Slug{"octo", "widgets"};
  struct Case {
    std::string url;
    std::optional<Slug> want;
  } cases[] = {
      {"git@github.com:Octo/Widgets.git", ow},
      {"ssh://git@github.com/octo/widgets", ow},
      {"SSH://GIT@GITHUB.COM/octo/widgets.git", ow},
      {"https://github.com/octo/widgets/", ow},
      {"https://github.com/octo/widgets.git/", ow},
      {"https://github.com/octo/a.git.git", Slug{"octo", "a.git"}},
      {"GIT@github.com:octo/widgets", std::nullopt},
      {"git@github.com:22:octo/widgets", std::nullopt},
      {"ssh://git@github.com:22/octo/widgets", std::nullopt},
      {"https://user@github.com/octo/widgets", std::nullopt},
      {"https://github.com/octo", std::nullopt},
      {"https://github.com/octo/widgets/extra", std::nullopt},
      {"https://github.com/octo/widgets//", std::nullopt},
      {"https://github.com/octo/.git", std::nullopt},
      {"https://github.com/oc_to/widgets", std::nullopt},
      {"https://github.com/octo/wid\tgets", std::nullopt},
      {"https://github.com/octo/wid\x7Fgets", std::nullopt},
      {"file:///srv/octo/widgets", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(remote::parse_remote(c.url), c.want) << c.url;
  // The host is compared without regard to case, but the separator after it must be the one asked
  // for, so a slash does not pass for a colon.
  EXPECT_EQ(remote::host_path("GitHub.com:o/r", ':'), "o/r");
  EXPECT_EQ(remote::host_path("github.com/o/r", ':'), std::nullopt);
}

// A pull request from the same repository with no finish times; the cases below set just the
// fields they are about.
fold::Found pull(fold::State state) {
  fold::Found f;
  f.number = 1;
  f.state = state;
  return f;
}

TEST(Link, Admit) {
  // In order: the folder's branch, the excluded branch, the accepted fork owners and the earliest
  // finish time that still counts.
  const link::Facts facts{"feature", std::nullopt, {"fork"}, 1000};
  auto cross = [](std::optional<std::string> owner) {
    fold::Found f = pull(fold::State::open);
    f.cross = true;
    f.owner = owner;
    return f;
  };
  // The time goes into the field that belongs to the state, and the other one stays empty.
  auto finished = [](fold::State s, std::optional<std::int64_t> at) {
    fold::Found f = pull(s);
    (s == fold::State::merged ? f.merged : f.closed) = at;
    return f;
  };
  struct Case {
    const char* what;
    fold::Found found;
    link::Facts facts;
    bool want;
  } cases[] = {
      {"open, any age", pull(fold::State::open), facts, true},
      {"draft", pull(fold::State::draft), facts, true},
      {"no branch", pull(fold::State::open), {std::nullopt, std::nullopt, {}, 0}, false},
      {"excluded branch", pull(fold::State::open), {"feature", "feature", {}, 0}, false},
      {"other excluded branch", pull(fold::State::open), {"feature", "main", {}, 0}, true},
      {"fork with an accepted owner", cross("fork"), facts, true},
      {"fork with another owner", cross("other"), facts, false},
      {"fork with no owner known", cross(std::nullopt), {"feature", std::nullopt, {}, 0}, false},
      {"merged 1 ms too early", finished(fold::State::merged, 999), facts, false},
      {"merged at the earliest time", finished(fold::State::merged, 1000), facts, true},
      {"merged without a time", finished(fold::State::merged, std::nullopt), facts, false},
      {"closed late enough", finished(fold::State::closed, 5000), facts, true},
      {"closed too early", finished(fold::State::closed, 0), facts, false},
  };
  // A folder without a branch, or on its excluded branch, admits nothing. A fork needs a known
  // owner from the accepted list. The time matters only for finished pull requests and the bound
  // is inclusive: with 1000 as the earliest, 999 is refused and 1000 passes, and a missing time is
  // refused.
  for (const auto& c : cases) EXPECT_EQ(link::admit(c.found, c.facts), c.want) << c.what;
}

TEST(Link, CandidatesAndProjects) {
  using Fact = link::FolderFact<int, std::string>;
  using Cand = link::Candidate<int, std::string>;
  using Place = link::Placement<int, std::string>;
  const std::vector<Fact> facts = {{"main", 0, "P", true}, {"feature", 1, "P", true},
                                   {"feature", 2, "Q", false}, {std::nullopt, 3, "Q", true},
                                   {"feature", 4, "Q", true}};
  // Folders 1 and 4 remain, in input order. Folder 0 is on another branch, folder 3 has none, and
  // folder 2 matches but its last field is false.
  EXPECT_EQ(link::candidates(facts, "feature"), (std::vector<Cand>{{1, "P"}, {4, "Q"}}));

  const std::vector<Cand> admitted = {{1, "P"}, {2, "Q"}, {3, "P"}};
  // Each project gets one placement, at its first admitted folder, so folder 3 is dropped because
  // P already has folder 1. The extra candidate is matched by project alone: it marks Q but
  // neither replaces folder 2 nor adds folder 9.
  EXPECT_EQ(link::project_of(admitted, std::optional<Cand>(Cand{9, "Q"})),
            (std::vector<Place>{{1, "P", false}, {2, "Q", true}}));
  EXPECT_EQ(link::project_of(admitted, std::optional<Cand>()),
            (std::vector<Place>{{1, "P", false}, {2, "Q", false}}));
}

}  // namespace
}  // namespace brelk::pulls
