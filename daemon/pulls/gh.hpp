#pragma once
// What every gh run gets: its environment, its work folder and the arguments of the two status
// reads, with the checks that keep a name from reaching an argument list as an option.
//
//   gh::facts(daemon, login config, gh path, data)  the EnvFacts of one job: the daemon's own
//                          variables without GH_CONFIG_DIR and XDG_CONFIG_HOME, then those two as
//                          the user's login shell reported them.
//   gh::env(facts)         the whole environment of the run, in order; the child gets nothing
//                          else. The daemon's own DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR
//                          come last when it has them: gh may keep its token in the Secret
//                          Service, which it reaches over the session bus.
//   gh::list_argv(slug, branch)  "pr list" of one branch (none when branch_ok refuses it).
//   gh::view_argv(slug, number)  "pr view" of one pull request.
//   Neither list holds the program itself.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/remotes.hpp"

namespace brelk::pulls {

using Slug = git::remote::Slug;
using git::remote::owner_ok;
using git::remote::repo_ok;

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct EnvFacts {
  EnvPairs inherited;
  std::string gh_folder;  // the folder of the gh program found; empty when it has none
  std::string ceiling;    // the daemon's data folder
  bool operator==(const EnvFacts&) const = default;
};

namespace gh {

// The JSON fields that both status reads ask for.
inline constexpr std::string_view kFields =
    "number,title,state,isDraft,reviewDecision,headRefName,baseRefName,headRepositoryOwner,"
    "isCrossRepository,createdAt,mergedAt,closedAt,comments,statusCheckRollup,mergeable,"
    "mergeStateStatus,reviewRequests,latestReviews,updatedAt";

// The jq program that shapes one pull request into the record that fold::found reads.
inline constexpr std::string_view kViewProgram =
    "{number, title, state, draft: .isDraft, review: .reviewDecision, head: .headRefName, base: "
    ".baseRefName,\n"
    " owner: .headRepositoryOwner.login, cross: .isCrossRepository, created: .createdAt, merged: "
    ".mergedAt, closed: .closedAt, updated: .updatedAt,\n"
    " comments: (.comments | length),\n"
    " checks: [(.statusCheckRollup // [])[] | if .__typename == \"StatusContext\" then .state elif "
    ".status == \"COMPLETED\" then .conclusion else .status end],\n"
    " mergeable, merge_state: .mergeStateStatus,\n"
    " requested: [(.reviewRequests // [])[] | if .__typename == \"Team\" then \"@\" + "
    "([.organization.login, (.slug // .name)] | map(select(. != null)) | join(\"/\")) else .login "
    "end],\n"
    " reviews: [(.latestReviews // [])[] | {login: .author.login, state}]}";

EnvFacts facts(const EnvPairs& daemon, const std::optional<std::string>& gh_config_dir,
               const std::optional<std::string>& xdg_config_home, const std::filesystem::path& gh_path,
               const std::filesystem::path& data_folder);
EnvPairs env(const EnvFacts& facts);
std::filesystem::path work_folder(const std::filesystem::path& data_folder);

// A branch name that git could hold and that cannot read as an option: 1 to 255 bytes of valid
// UTF-8, no leading "-", not "@", no controls, blanks or any of ~^:?*[\, no ".." or "@{", no
// trailing "/" or ".lock".
bool branch_ok(std::string_view branch);

std::optional<std::vector<std::string>> list_argv(const Slug& slug, std::string_view branch);
std::vector<std::string> view_argv(const Slug& slug, std::uint32_t number);

}  // namespace gh

namespace command {

enum class Verb { none, other, create };

// Whether a shell command line runs "gh pr create" (create), another "gh pr" verb (other) or
// neither (none). Segments end at line feeds, "&", ";" and "|"; words are cut at Unicode white
// space and quotes are not read; leading assignments and "env" are skipped, and so are the
// repository options between "gh" and "pr". No allocation; only segments that hold "gh" are
// read word by word.
Verb gh_verb(std::string_view command);

}  // namespace command
}  // namespace brelk::pulls
