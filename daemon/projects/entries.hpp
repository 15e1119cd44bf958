#pragma once
// The status worker's part of the changed-files feed: the job the hub copies for one read, and
// the turning of git's changed paths into ChangedFile entries with their authors.
//
//   list(job, files, cap)   in git's order; a path that is not UTF-8 is skipped. A path with an
//                author row is looked up without following links (the stamp the status read
//                took of it, asked for with `stamp_paths`, else a look-up here): a failed look-up,
//                or a file modified in a later second than the row's time, makes it "unattributed";
//                otherwise the row decides (an agent with its name cut to 80 characters,
//                "unattributed", else "you"). Without a row: "unattributed". The entries are
//                measured as the event writes them; the list stops before the one that would
//                pass `cap` bytes and is then marked capped.
//   capped(entries, cap)   the entries up to the one that would pass `cap` bytes as the event
//                writes them; the list is then marked capped.
//   branch_changes(job, located, scope, files)   the folder's changes against its base: every
//                file that differs between the merge base of HEAD with the default branch and
//                the working folder (committed on the branch or not), each with its author as
//                `list` gives it and `uncommitted` true when git's status lists it (false for
//                a change that is only committed); with the
//                branch's commits and the default branch's name. A repository without a default
//                branch, or whose branch shares no history with it, gives those reasons; a git
//                failure is logged and gives "not-readable" (a format libgit2 cannot read:
//                "not-supported").
//   diff_failure(kind)     the unavailable reason of a status read that gave no list, from the
//                "kind" of the status it gave ("not-supported" or anything else).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "git/located.hpp"
#include "git/status.hpp"
#include "protocol/changes.hpp"
#include "protocol/ids.hpp"

namespace brelk::daemon::projects::feed {

inline constexpr std::size_t kListCap = 4'194'304;
inline constexpr std::size_t kAuthorRows = 5000;
inline constexpr std::size_t kNameChars = 80;

struct AuthorFact {
  std::string author;  // as the row stores it: "agent", "you" or "unattributed"
  std::optional<std::int64_t> agent;
  std::optional<std::string> name;  // of the agent's row
  std::int64_t at = 0;              // seconds since 1970
};

struct ChangesJob {
  ProjectId project;
  FolderId folder;
  std::string root;  // the folder on disk that git's paths are relative to
  std::map<std::string, AuthorFact> authors;      // by path relative to `root`
  std::map<std::string, AgentRef> last_agents;   // by path relative to `root`
  bool branch = false;  // the read also gives the changes against the branch's base
};

struct Listed {
  std::vector<changes::ChangedFile> files;
  bool capped = false;
};

Listed list(const ChangesJob& job, const std::vector<git::StatusFile>& files, std::size_t cap = kListCap);
// The paths whose stamps the status read takes for `list`: those with an author row, sorted.
std::vector<std::string> stamp_paths(const ChangesJob& job);
Listed capped(std::vector<changes::ChangedFile> entries, std::size_t cap = kListCap);
changes::SessionChanges branch_changes(const ChangesJob& job, const git::Located& located, const git::Scope& scope,
                                       const std::vector<git::StatusFile>& files, std::size_t cap = kListCap);
changes::Unavailable diff_failure(const std::string& status_kind);

// The parts of an entry, shared by both lists: git's change kind as the entry's badge, the
// author of a path (with its agent), and the agent that last wrote it.
files::Badge badge_of(git::Badge b);
std::optional<files::Badge> side_of(const std::optional<git::Badge>& b);
// `stamp`: the status read's stamp of the path, when it took one.
changes::Author author_of(const ChangesJob& job, const std::string& path, std::optional<AgentRef>& agent,
                          const std::optional<git::Stamp>& stamp = std::nullopt);
std::optional<AgentRef> last_agent_of(const ChangesJob& job, const std::string& path);

// The first `chars` code points of a UTF-8 text.
std::string cut_chars(const std::string& text, std::size_t chars);

}  // namespace brelk::daemon::projects::feed
