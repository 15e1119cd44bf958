#pragma once
// Folder records: the folders of a project and the git condition of each, as the daemon reports
// them to the window (replies: record::to_value, keys sorted; events such as "folder.state":
// record::to_ordered / to_text, keys in table order, "kind" first). The daemon also reads a
// Folder back out of a LinkResult when it answers an agent that attached a folder.
//
//   Folder          "id", "role", "path", "linked_at", "made" (left out when false), "state".
//   FolderState     {"kind":K, ...}: reading, branch, detached, no-git, git-not-readable,
//                   git-not-supported, missing, not-readable. Equal when of the same kind with
//                   equal fields; an absent optional value equals only an absent one, so a
//                   no-git state without "found" differs from one with an empty "found".
//   Found / FoundRepository   repositories found below a folder outside any repository.
//   Held / HeldBy   the answer "held" of opening a path that other projects hold.
//   LinkResult      {"linked":Folder} or {"already":"<folder id>"}.
//   RelinkResult    {"relinked":Folder} or {"already":"<folder id>"}.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/domain_kit.hpp"
#include "protocol/ids.hpp"
#include "protocol/record.hpp"

namespace brelk {

enum class FolderRole { home, attached };
inline auto describe(FolderRole) {
  return record::words<FolderRole>(
             "FolderRole", {{FolderRole::home, "home"}, {FolderRole::attached, "attached"}})
      .one_key_object();
}

// Why a repository cannot be read.
enum class GitNotReadable { owner, error };
inline auto describe(GitNotReadable) {
  return record::words<GitNotReadable>(
             "GitNotReadable", {{GitNotReadable::owner, "owner"}, {GitNotReadable::error, "error"}})
      .one_key_object();
}

// Which repository format is not supported.
enum class GitNotSupported { reftable, sha256, bare, extension };
inline auto describe(GitNotSupported) {
  return record::words<GitNotSupported>("GitNotSupported",
                                        {{GitNotSupported::reftable, "reftable"},
                                         {GitNotSupported::sha256, "sha256"},
                                         {GitNotSupported::bare, "bare"},
                                         {GitNotSupported::extension, "extension"}})
      .one_key_object();
}

// Why a folder is missing: gone, or on a volume whose mount point is not there.
enum class MissingCause { gone, unmounted };
inline auto describe(MissingCause) {
  return record::words<MissingCause>(
             "MissingCause", {{MissingCause::gone, "gone"}, {MissingCause::unmounted, "unmounted"}})
      .one_key_object();
}

// Why a folder cannot be read.
enum class NotReadable { permission, privacy, error };
inline auto describe(NotReadable) {
  return record::words<NotReadable>("NotReadable", {{NotReadable::permission, "permission"},
                                                    {NotReadable::privacy, "privacy"},
                                                    {NotReadable::error, "error"}})
      .one_key_object();
}

struct FoundRepository;

// Repositories found below a folder; the list holds at most what the search kept.
struct Found {
  std::vector<FoundRepository> repositories;
  std::uint32_t more = 0;  // found and not listed
  bool cut = false;        // the search stopped early

  static constexpr std::string_view record_name = "Found";
  static auto fields();
  bool operator==(const Found&) const;
};

namespace folder_state {

struct Reading {
  static constexpr std::string_view record_name = "Reading";
  static auto fields() { return std::tuple<>{}; }
  bool operator==(const Reading&) const = default;
};

struct Branch {
  std::string name;
  bool unborn = false;
  std::string repository;
  std::optional<std::string> workdir;
  std::optional<std::string> commit;

  static constexpr std::string_view record_name = "Branch";
  static auto fields() {
    using namespace record;
    return std::tuple{field("name", &Branch::name), field("unborn", &Branch::unborn),
                      field("repository", &Branch::repository),
                      field("workdir", &Branch::workdir, opt_omit),
                      field("commit", &Branch::commit, opt_omit)};
  }
  bool operator==(const Branch&) const = default;
};

struct Detached {
  std::string commit;
  std::string repository;
  std::optional<std::string> workdir;

  static constexpr std::string_view record_name = "Detached";
  static auto fields() {
    using namespace record;
    return std::tuple{field("commit", &Detached::commit),
                      field("repository", &Detached::repository),
                      field("workdir", &Detached::workdir, opt_omit)};
  }
  bool operator==(const Detached&) const = default;
};

struct NoGit {
  std::optional<Found> found;

  static constexpr std::string_view record_name = "NoGit";
  static auto fields();  // after Found's table, which holds folder states itself
  bool operator==(const NoGit&) const = default;
};

struct GitNotReadable {
  brelk::GitNotReadable reason = brelk::GitNotReadable::error;
  std::string detail;

  static constexpr std::string_view record_name = "GitNotReadable";
  static auto fields() {
    using namespace record;
    return std::tuple{field("reason", &GitNotReadable::reason),
                      field("detail", &GitNotReadable::detail)};
  }
  bool operator==(const GitNotReadable&) const = default;
};

struct GitNotSupported {
  brelk::GitNotSupported reason = brelk::GitNotSupported::reftable;
  std::string detail;

  static constexpr std::string_view record_name = "GitNotSupported";
  static auto fields() {
    using namespace record;
    return std::tuple{field("reason", &GitNotSupported::reason),
                      field("detail", &GitNotSupported::detail)};
  }
  bool operator==(const GitNotSupported&) const = default;
};

struct Missing {
  MissingCause cause = MissingCause::gone;
  std::string near;  // the nearest existing folder above

  static constexpr std::string_view record_name = "Missing";
  static auto fields() {
    using namespace record;
    return std::tuple{field("cause", &Missing::cause), field("near", &Missing::near)};
  }
  bool operator==(const Missing&) const = default;
};

struct NotReadable {
  brelk::NotReadable reason = brelk::NotReadable::error;
  std::string detail;

  static constexpr std::string_view record_name = "NotReadable";
  static auto fields() {
    using namespace record;
    return std::tuple{field("reason", &NotReadable::reason),
                      field("detail", &NotReadable::detail)};
  }
  bool operator==(const NotReadable&) const = default;
};

}  // namespace folder_state

struct FolderState {
  std::variant<folder_state::Reading, folder_state::Branch, folder_state::Detached,
               folder_state::NoGit, folder_state::GitNotReadable, folder_state::GitNotSupported,
               folder_state::Missing, folder_state::NotReadable>
      value;

  static constexpr std::string_view record_name = "FolderState";
  static constexpr bool integer_tag = true;  // the window reads a position in event bodies
  static auto variants() {
    return record::tags(&FolderState::value, "kind",
                        {"reading", "branch", "detached", "no-git", "git-not-readable",
                         "git-not-supported", "missing", "not-readable"});
  }
  bool operator==(const FolderState&) const = default;
};

struct FoundRepository {
  std::string path;
  FolderState state;

  static constexpr std::string_view record_name = "FoundRepository";
  static auto fields() {
    using namespace record;
    return std::tuple{field("path", &FoundRepository::path),
                      field("state", &FoundRepository::state)};
  }
  bool operator==(const FoundRepository&) const = default;
};

inline auto Found::fields() {
  using namespace record;
  return std::tuple{field("repositories", &Found::repositories), field("more", &Found::more),
                    field("cut", &Found::cut)};
}
// Written out, not defaulted: defaulting it makes clang 16 work out whether this comparison is
// noexcept while defining it (Found holds folder states, which hold Found again) and crash.
inline bool Found::operator==(const Found& other) const {
  return repositories == other.repositories && more == other.more && cut == other.cut;
}

inline auto folder_state::NoGit::fields() {
  using namespace record;
  return std::tuple{field("found", &NoGit::found, opt_omit)};
}

struct Folder {
  FolderId id;
  FolderRole role = FolderRole::home;
  std::string path;
  std::uint64_t linked_at = 0;
  bool made = false;  // the daemon made the folder (a worktree a start created)
  FolderState state;

  static constexpr std::string_view record_name = "Folder";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &Folder::id),
                      field("role", &Folder::role),
                      field("path", &Folder::path),
                      field("linked_at", &Folder::linked_at),
                      field("made", &Folder::made, def_omit()),
                      field("state", &Folder::state)};
  }
  bool operator==(const Folder&) const = default;
};

struct HeldBy {
  ProjectId id;
  std::string name;

  static constexpr std::string_view record_name = "HeldBy";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &HeldBy::id), field("name", &HeldBy::name)};
  }
  bool operator==(const HeldBy&) const = default;
};

struct Held {
  std::string path;
  std::vector<HeldBy> projects;

  static constexpr std::string_view record_name = "Held";
  static auto fields() {
    using namespace record;
    return std::tuple{field("path", &Held::path), field("projects", &Held::projects)};
  }
  bool operator==(const Held&) const = default;
};

struct LinkResult {
  std::variant<Folder, FolderId> value;  // linked, or the folder already at this path

  static constexpr std::string_view record_name = "LinkResult";
  static constexpr std::array<std::string_view, 2> outcomes{"linked", "already"};
  bool operator==(const LinkResult&) const = default;
};

struct RelinkResult {
  std::variant<Folder, FolderId> value;  // relinked, or the folder that already has this path

  static constexpr std::string_view record_name = "RelinkResult";
  static constexpr std::array<std::string_view, 2> outcomes{"relinked", "already"};
  bool operator==(const RelinkResult&) const = default;
};

}  // namespace brelk
