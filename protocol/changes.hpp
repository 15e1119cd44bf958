#pragma once
// The changes of a session, folder by folder: which files differ, who wrote each one, what git
// says about it, and the branch of the folder with its commits. Sent directly in the event
// "project.changes" (record::to_ordered: table order, "kind" first) and as values in the reply
// of "project.files" (record::to_value: keys sorted). The same keys are left out both ways;
// nothing is written as null.
//
//   SessionChanges::with_branch(changes, branch)   "ok" changes with the branch put in place of
//                                                  any earlier one; "unavailable" ones unchanged.
//   Branch ==   every key, the commit lists element by element.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/files.hpp"
#include "protocol/ids.hpp"
#include "protocol/project.hpp"
#include "protocol/record.hpp"
#include "protocol/stamp.hpp"

namespace brelk::changes {

using files::Badge;

// Who wrote a changed file.
enum class Author { agent, you, unattributed };
inline auto describe(Author) {
  return record::words<Author>("Author", {{Author::agent, "agent"},
                                          {Author::you, "you"},
                                          {Author::unattributed, "unattributed"}});
}

// Why a folder's changes cannot be given.
enum class Unavailable {
  no_git,
  folder_missing,
  not_supported,
  not_readable,
  no_default_branch,
  no_merge_base
};
inline auto describe(Unavailable) {
  return record::words<Unavailable>("Unavailable",
                                    {{Unavailable::no_git, "no-git"},
                                     {Unavailable::folder_missing, "folder-missing"},
                                     {Unavailable::not_supported, "not-supported"},
                                     {Unavailable::not_readable, "not-readable"},
                                     {Unavailable::no_default_branch, "no-default-branch"},
                                     {Unavailable::no_merge_base, "no-merge-base"}});
}

// What the branch part of the changes shows.
enum class BranchState { list, unpushed, on_default, no_default };
inline auto describe(BranchState) {
  return record::words<BranchState>("BranchState", {{BranchState::list, "list"},
                                                    {BranchState::unpushed, "unpushed"},
                                                    {BranchState::on_default, "on-default"},
                                                    {BranchState::no_default, "no-default"}});
}

struct BranchCommit {
  std::string id;
  std::string short_id;
  std::string subject;  // the first line of the message
  std::string author;
  std::int64_t time = 0;  // seconds since 1970, as git records it

  static constexpr std::string_view record_name = "BranchCommit";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &BranchCommit::id), field("short", &BranchCommit::short_id),
                      field("subject", &BranchCommit::subject),
                      field("author", &BranchCommit::author), field("time", &BranchCommit::time)};
  }
  bool operator==(const BranchCommit&) const = default;
};

struct Branch {
  BranchState state = BranchState::list;
  std::optional<std::string> default_branch;  // "default"
  std::optional<std::string> current;
  std::optional<std::string> detached;  // the git layer's text for a HEAD on no branch
  std::vector<BranchCommit> commits;    // not on the default branch
  std::uint64_t more = 0;               // further such commits not in "commits"
  bool capped = false;                  // counting them stopped at the git layer's limit
  std::vector<BranchCommit> history;    // the commits that lead to the branch's start
  std::uint64_t history_more = 0;
  bool history_capped = false;

  static constexpr std::string_view record_name = "Branch";
  static auto fields() {
    using namespace record;
    return std::tuple{field("state", &Branch::state),
                      field("default", &Branch::default_branch, opt_omit),
                      field("current", &Branch::current, opt_omit),
                      field("detached", &Branch::detached, opt_omit),
                      field("commits", &Branch::commits),
                      field("more", &Branch::more, def_omit()),
                      field("capped", &Branch::capped, def_omit()),
                      field("history", &Branch::history, def_omit()),
                      field("history_more", &Branch::history_more, def_omit()),
                      field("history_capped", &Branch::history_capped, def_omit())};
  }
  bool operator==(const Branch&) const = default;
};

struct ChangedFile {
  std::string path;
  Badge badge = Badge::changed;
  Author author = Author::unattributed;
  std::optional<AgentRef> agent;     // with the author "agent"
  std::optional<bool> uncommitted;   // when the project code knows it
  std::optional<Badge> staged;
  std::optional<Badge> unstaged;
  std::optional<bool> conflict;      // when known
  std::optional<Stamp> stamp;        // of the file on disk
  std::optional<AgentRef> last_agent;

  static constexpr std::string_view record_name = "ChangedFile";
  static auto fields() {
    using namespace record;
    return std::tuple{field("path", &ChangedFile::path),
                      field("badge", &ChangedFile::badge),
                      field("author", &ChangedFile::author),
                      field("agent", &ChangedFile::agent, opt_omit),
                      field("uncommitted", &ChangedFile::uncommitted, opt_omit),
                      field("staged", &ChangedFile::staged, opt_omit),
                      field("unstaged", &ChangedFile::unstaged, opt_omit),
                      field("conflict", &ChangedFile::conflict, opt_omit),
                      field("stamp", &ChangedFile::stamp, opt_omit),
                      field("last_agent", &ChangedFile::last_agent, opt_omit)};
  }
  bool operator==(const ChangedFile&) const = default;
};

struct ChangesOk {
  std::vector<ChangedFile> files;
  bool capped = false;  // more files changed than "files" holds
  std::optional<Branch> branch;
  std::optional<std::string> default_branch;  // "default"
  static auto fields() {
    using namespace record;
    return std::tuple{field("files", &ChangesOk::files),
                      field("capped", &ChangesOk::capped, def_omit()),
                      field("branch", &ChangesOk::branch, opt_omit),
                      field("default", &ChangesOk::default_branch, opt_omit)};
  }
  bool operator==(const ChangesOk&) const = default;
};

struct ChangesUnavailable {
  Unavailable reason = Unavailable::no_git;
  std::optional<std::string> default_branch;  // "default", when known
  static auto fields() {
    using namespace record;
    return std::tuple{field("reason", &ChangesUnavailable::reason),
                      field("default", &ChangesUnavailable::default_branch, opt_omit)};
  }
  bool operator==(const ChangesUnavailable&) const = default;
};

// The changes of one folder.
struct SessionChanges {
  std::variant<ChangesOk, ChangesUnavailable> value;

  static SessionChanges with_branch(SessionChanges changes, Branch branch);

  static constexpr std::string_view record_name = "SessionChanges";
  static constexpr bool integer_tag = true;  // the window reads a position in event bodies
  static auto variants() {
    return record::tags(&SessionChanges::value, "kind", {"ok", "unavailable"});
  }
  bool operator==(const SessionChanges&) const = default;
};

// One element of the reply of "project.files".
struct FolderChanges {
  FolderId folder;
  std::string image;               // the project's name for the folder's repository
  std::optional<std::string> repo; // names the repository, when the folder is in one
  SessionChanges changes;

  static constexpr std::string_view record_name = "FolderChanges";
  static auto fields() {
    using namespace record;
    return std::tuple{field("folder", &FolderChanges::folder),
                      field("image", &FolderChanges::image),
                      field("repo", &FolderChanges::repo, opt_omit),
                      field("changes", &FolderChanges::changes)};
  }
  bool operator==(const FolderChanges&) const = default;
};

}  // namespace brelk::changes
