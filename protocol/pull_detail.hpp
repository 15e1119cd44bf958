#pragma once
// The detail of one pull request, the reply of "pull.detail". The pull request domain keeps each
// detail as a stored JSON text; PullDetail::assemble turns it into the reply record, so that the
// window always gets a complete detail whatever the stored text holds:
//
//   1. an object from every key of the stored text (when there is one and it is an object),
//      then "fetched_at" and, when present, "viewer" of the stored detail, "conversation" when
//      the pull request has a conversation thread, "problem" when the domain holds one, and
//      last "pull" with the real id, so that no stored text can replace the id;
//   2. that object read as a PullDetail (unknown keys dropped, missing ones defaulted);
//   3. when it does not read (a wrong type, a missing required key, an unknown enumeration
//      word), the detail of "pull" alone.
//
// Readers also take each record as an array of its values in table order; no one writes that.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/pull.hpp"
#include "protocol/record.hpp"

namespace brelk::pulls {

enum class DetailKind { person, team, bot };
inline auto describe(DetailKind) {
  return record::words<DetailKind>(
             "DetailKind",
             {{DetailKind::person, "person"}, {DetailKind::team, "team"}, {DetailKind::bot, "bot"}})
      .one_key_object();
}

enum class DetailVerdict { approved, changes, commented, dismissed, requested };
inline auto describe(DetailVerdict) {
  return record::words<DetailVerdict>("DetailVerdict", {{DetailVerdict::approved, "approved"},
                                                        {DetailVerdict::changes, "changes"},
                                                        {DetailVerdict::commented, "commented"},
                                                        {DetailVerdict::dismissed, "dismissed"},
                                                        {DetailVerdict::requested, "requested"}})
      .one_key_object();
}

enum class DetailCheckState { failed, running, passed, skipped };
inline auto describe(DetailCheckState) {
  return record::words<DetailCheckState>("DetailCheckState",
                                         {{DetailCheckState::failed, "failed"},
                                          {DetailCheckState::running, "running"},
                                          {DetailCheckState::passed, "passed"},
                                          {DetailCheckState::skipped, "skipped"}})
      .one_key_object();
}

enum class DetailProblem {
  gh_missing,
  gh_login,
  rate_limit,
  offline,
  not_found,
  error,
  too_large,
  disk_full
};
inline auto describe(DetailProblem) {
  return record::words<DetailProblem>("DetailProblem", {{DetailProblem::gh_missing, "gh-missing"},
                                                        {DetailProblem::gh_login, "gh-login"},
                                                        {DetailProblem::rate_limit, "rate-limit"},
                                                        {DetailProblem::offline, "offline"},
                                                        {DetailProblem::not_found, "not-found"},
                                                        {DetailProblem::error, "error"},
                                                        {DetailProblem::too_large, "too-large"},
                                                        {DetailProblem::disk_full, "disk-full"}})
      .one_key_object();
}

struct DetailActor {
  std::string login;
  DetailKind kind = DetailKind::person;
  static constexpr std::string_view record_name = "DetailActor";
  static auto fields() {
    using namespace record;
    return std::tuple{field("login", &DetailActor::login), field("kind", &DetailActor::kind)};
  }
  bool operator==(const DetailActor&) const = default;
};

struct DetailLabel {
  std::string name;
  std::optional<std::string> color;  // as GitHub gives it
  static constexpr std::string_view record_name = "DetailLabel";
  static auto fields() {
    using namespace record;
    return std::tuple{field("name", &DetailLabel::name),
                      field("color", &DetailLabel::color, opt_omit)};
  }
  bool operator==(const DetailLabel&) const = default;
};

struct DetailReviewer {
  std::string login;
  DetailKind kind = DetailKind::person;
  DetailVerdict verdict = DetailVerdict::requested;
  static constexpr std::string_view record_name = "DetailReviewer";
  static auto fields() {
    using namespace record;
    return std::tuple{field("login", &DetailReviewer::login), field("kind", &DetailReviewer::kind),
                      field("verdict", &DetailReviewer::verdict)};
  }
  bool operator==(const DetailReviewer&) const = default;
};

struct DetailCheck {
  std::string name;
  std::optional<std::string> workflow;
  DetailCheckState state = DetailCheckState::running;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> completed_at;
  std::optional<std::string> url;
  static constexpr std::string_view record_name = "DetailCheck";
  static auto fields() {
    using namespace record;
    return std::tuple{field("name", &DetailCheck::name),
                      field("workflow", &DetailCheck::workflow, opt_omit),
                      field("state", &DetailCheck::state),
                      field("started_at", &DetailCheck::started_at, opt_omit),
                      field("completed_at", &DetailCheck::completed_at, opt_omit),
                      field("url", &DetailCheck::url, opt_omit)};
  }
  bool operator==(const DetailCheck&) const = default;
};

// Which lists hold less than GitHub has.
struct DetailMore {
  bool threads = false;
  bool comments = false;
  bool reviews = false;
  bool checks = false;
  static constexpr std::string_view record_name = "DetailMore";
  static auto fields() {
    using namespace record;
    return std::tuple{field("threads", &DetailMore::threads),
                      field("comments", &DetailMore::comments),
                      field("reviews", &DetailMore::reviews), field("checks", &DetailMore::checks)};
  }
  bool operator==(const DetailMore&) const = default;
};

}  // namespace brelk::pulls

// Declared before the tables that name them, so that no other codec is made for these first.
namespace brelk::record {
template <>
struct Codec<pulls::DetailActor> : LeadingArray<pulls::DetailActor> {};
template <>
struct Codec<pulls::DetailLabel> : LeadingArray<pulls::DetailLabel> {};
template <>
struct Codec<pulls::DetailReviewer> : LeadingArray<pulls::DetailReviewer> {};
template <>
struct Codec<pulls::DetailCheck> : LeadingArray<pulls::DetailCheck> {};
template <>
struct Codec<pulls::DetailMore> : LeadingArray<pulls::DetailMore> {};
}  // namespace brelk::record

namespace brelk::pulls {

// A detail as the pull request domain keeps it.
struct StoredDetail {
  std::string text;  // the stored JSON text
  std::uint64_t fetched_at = 0;
  std::optional<std::string> viewer;
};

struct PullDetail {
  std::string pull;  // the pull request's "id"
  std::optional<std::uint64_t> fetched_at;
  std::optional<std::string> viewer;
  std::optional<DetailActor> author;
  std::vector<DetailLabel> labels;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  std::uint64_t files = 0;
  std::uint64_t commits = 0;
  bool locked = false;
  std::vector<DetailReviewer> reviewers;
  std::vector<DetailCheck> checks;
  std::string description;
  DetailMore more;
  bool small = false;
  std::optional<std::uint64_t> conversation;  // the thread that holds the conversation
  std::optional<DetailProblem> problem;

  // The reply for pull request `id` from its stored detail, as the header says.
  static PullDetail assemble(std::string_view id, const StoredDetail* stored,
                             std::optional<std::uint64_t> conversation,
                             std::optional<DetailProblem> problem);

  static constexpr std::string_view record_name = "PullDetail";
  static auto fields() {
    using namespace record;
    return std::tuple{field("pull", &PullDetail::pull),
                      field("fetched_at", &PullDetail::fetched_at, opt_omit),
                      field("viewer", &PullDetail::viewer, opt_omit),
                      field("author", &PullDetail::author, opt_omit),
                      field("labels", &PullDetail::labels, def()),
                      field("additions", &PullDetail::additions, def()),
                      field("deletions", &PullDetail::deletions, def()),
                      field("files", &PullDetail::files, def()),
                      field("commits", &PullDetail::commits, def()),
                      field("locked", &PullDetail::locked, def_omit()),
                      field("reviewers", &PullDetail::reviewers, def()),
                      field("checks", &PullDetail::checks, def()),
                      field("description", &PullDetail::description, def()),
                      field("more", &PullDetail::more, def()),
                      field("small", &PullDetail::small, def_omit()),
                      field("conversation", &PullDetail::conversation, opt_omit),
                      field("problem", &PullDetail::problem, opt_omit)};
  }
  bool operator==(const PullDetail&) const = default;
};

}  // namespace brelk::pulls

namespace brelk::record {
template <>
struct Codec<pulls::PullDetail> : LeadingArray<pulls::PullDetail> {};
}  // namespace brelk::record
