#pragma once
// Pull request addresses and how a found pull request is linked to folders and projects.
//
//   url::parse_pull_url(text)  https://<GitHub host>/<owner>/<name>/pull/<number>, optionally
//                          followed by "/", "/files", "/checks" or "/commits" (with or without a
//                          "/" after them) and a query or fragment; at most 512 printable ASCII
//                          bytes; owner and name as written, number 1 to 2147483647.
//   PullUrl::key()         "owner/name#number" lower-cased: the key of every per-pull map.
//   PullUrl::canonical()   the address rebuilt from its parts, case kept.
//   link::admit(found, facts)   whether a found pull request may be linked to one folder.
//   link::candidates(facts, branch)  the flagged checkouts on the branch being read.
//   link::project_of(candidates, preferred)  the first candidate of each project, in order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/pulls/fold.hpp"
#include "daemon/pulls/gh.hpp"

namespace brelk::pulls {

struct PullUrl {
  std::string owner;  // as written
  std::string name;   // as written
  std::uint32_t number = 0;
  bool operator==(const PullUrl&) const = default;
  std::string key() const;
  Slug slug() const;
  std::string canonical() const;
};

namespace url {
std::optional<PullUrl> parse_pull_url(std::string_view text);
}  // namespace url

namespace remote {
using git::remote::host_path;
using git::remote::parse_remote;
}  // namespace remote

namespace link {

// What the hub knows of one folder when it decides whether a found pull request belongs there.
struct Facts {
  std::optional<std::string> branch;
  std::optional<std::string> excluded;  // a branch that may not be linked
  std::vector<std::string> head_owners;  // the owners accepted for a pull request from a fork
  std::int64_t earliest = 0;             // ms since 1970: finished pull requests older are refused
};

bool admit(const fold::Found& found, const Facts& facts);

template <class Key, class Project>
struct FolderFact {
  std::optional<std::string> branch;
  Key key;
  Project project;
  bool flag = false;
};

template <class Key, class Project>
struct Candidate {
  Key key;
  Project project;
  bool operator==(const Candidate&) const = default;
};

template <class Key, class Project>
struct Placement {
  Key key;
  Project project;
  bool preferred = false;
  bool operator==(const Placement&) const = default;
};

template <class Key, class Project>
std::vector<Candidate<Key, Project>> candidates(const std::vector<FolderFact<Key, Project>>& facts,
                                                std::string_view branch) {
  std::vector<Candidate<Key, Project>> out;
  for (const auto& f : facts)
    if (f.flag && f.branch == branch) out.push_back({f.key, f.project});
  return out;
}

template <class Key, class Project>
std::vector<Placement<Key, Project>> project_of(const std::vector<Candidate<Key, Project>>& admitted,
                                                const std::optional<Candidate<Key, Project>>& preferred) {
  std::vector<Placement<Key, Project>> out;
  for (const auto& c : admitted) {
    bool kept = false;
    for (const auto& p : out) kept = kept || p.project == c.project;
    if (kept) continue;
    out.push_back({c.key, c.project, preferred && preferred->project == c.project});
  }
  return out;
}

}  // namespace link
}  // namespace brelk::pulls
