#pragma once
// Pull request records: the pull requests the daemon follows for a project's folders ("pull.list"
// answers ProjectPulls, "pull.attach" a Pull), avatars ("avatar.get"), and the three small bodies
// with which the window steers them. Replies are value trees with sorted keys.
//
//   Pull         a pull request's "id" is the decimal text of its store row's integer.
//                "reviewers" absent (no list known) differs from [] (a known empty list).
//   Avatar       "data" carries the image bytes in standard base64 with padding, no line breaks;
//                the member holds the raw bytes.
//   WindowFocus ("window.focus"), PullDetach ("pull.detach" and "pull.attach"; PullAttach is
//                the same record): strict bodies. Besides the envelope's "req" and "id" they admit only their one
//                key: any other key refuses the body ("unknown field `x`, expected `pull`").
//
// The detail of one pull request: pull_detail.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/domain_kit.hpp"
#include "protocol/ids.hpp"
#include "protocol/record.hpp"

namespace brelk::pulls {

enum class PullSource { call, observed, you };
inline auto describe(PullSource) {
  return record::words<PullSource>(
             "PullSource",
             {{PullSource::call, "call"}, {PullSource::observed, "observed"}, {PullSource::you, "you"}})
      .one_key_object();
}

enum class PullState { unknown, draft, open, merged, closed };
inline auto describe(PullState) {
  return record::words<PullState>("PullState", {{PullState::unknown, "unknown"},
                                                {PullState::draft, "draft"},
                                                {PullState::open, "open"},
                                                {PullState::merged, "merged"},
                                                {PullState::closed, "closed"}})
      .one_key_object();
}

enum class PullReview { approved, changes, required };
inline auto describe(PullReview) {
  return record::words<PullReview>("PullReview", {{PullReview::approved, "approved"},
                                                  {PullReview::changes, "changes"},
                                                  {PullReview::required, "required"}})
      .one_key_object();
}

enum class PullProblem { gh_missing, gh_login, rate_limit, offline, not_found, error };
inline auto describe(PullProblem) {
  return record::words<PullProblem>("PullProblem", {{PullProblem::gh_missing, "gh-missing"},
                                                    {PullProblem::gh_login, "gh-login"},
                                                    {PullProblem::rate_limit, "rate-limit"},
                                                    {PullProblem::offline, "offline"},
                                                    {PullProblem::not_found, "not-found"},
                                                    {PullProblem::error, "error"}})
      .one_key_object();
}

enum class PullMerge { conflicts, behind, blocked, unstable, clean, other };
inline auto describe(PullMerge) {
  return record::words<PullMerge>("PullMerge", {{PullMerge::conflicts, "conflicts"},
                                                {PullMerge::behind, "behind"},
                                                {PullMerge::blocked, "blocked"},
                                                {PullMerge::unstable, "unstable"},
                                                {PullMerge::clean, "clean"},
                                                {PullMerge::other, "other"}})
      .one_key_object();
}

enum class ReviewerState { changes, approved, commented, requested };
inline auto describe(ReviewerState) {
  return record::words<ReviewerState>("ReviewerState", {{ReviewerState::changes, "changes"},
                                                        {ReviewerState::approved, "approved"},
                                                        {ReviewerState::commented, "commented"},
                                                        {ReviewerState::requested, "requested"}})
      .one_key_object();
}

// The agent that looks after a pull request.
struct Steward {
  std::string id;  // decimal text of the agent's integer
  std::string name;
  std::string harness;
  static constexpr std::string_view record_name = "Steward";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &Steward::id), field("name", &Steward::name),
                      field("harness", &Steward::harness)};
  }
  bool operator==(const Steward&) const = default;
};

struct PullChecks {
  std::uint32_t total = 0;
  std::uint32_t failing = 0;
  std::uint32_t pending = 0;
  static constexpr std::string_view record_name = "PullChecks";
  static auto fields() {
    using namespace record;
    return std::tuple{field("total", &PullChecks::total), field("failing", &PullChecks::failing),
                      field("pending", &PullChecks::pending)};
  }
  bool operator==(const PullChecks&) const = default;
};

struct PullThreads {
  std::uint32_t unresolved = 0;
  bool more = false;
  std::uint64_t seen_at = 0;
  static constexpr std::string_view record_name = "PullThreads";
  static auto fields() {
    using namespace record;
    return std::tuple{field("unresolved", &PullThreads::unresolved),
                      field("more", &PullThreads::more), field("seen_at", &PullThreads::seen_at)};
  }
  bool operator==(const PullThreads&) const = default;
};

struct Reviewer {
  std::string name;  // the login
  ReviewerState state = ReviewerState::requested;
  static constexpr std::string_view record_name = "Reviewer";
  static auto fields() {
    using namespace record;
    return std::tuple{field("name", &Reviewer::name), field("state", &Reviewer::state)};
  }
  bool operator==(const Reviewer&) const = default;
};

struct Pull {
  std::string id;  // decimal text of the store row's integer
  std::string key;
  std::string url;
  std::uint32_t number = 0;  // 0 when the store holds none
  std::string repo;          // empty when the key names no repository
  PullSource source = PullSource::you;
  std::optional<Steward> steward;
  PullState state = PullState::unknown;
  std::optional<std::string> title;
  std::optional<std::string> head;
  std::optional<std::string> base;
  std::uint64_t added_at = 0;
  bool other_branch = false;  // both branches known and different
  std::optional<PullReview> review;
  std::optional<PullChecks> checks;
  std::optional<std::uint32_t> comments;
  std::optional<std::uint64_t> seen_at;
  std::optional<PullProblem> problem;
  std::optional<PullThreads> threads;
  bool threads_failed = false;
  std::optional<PullMerge> merge;
  std::optional<std::vector<Reviewer>> reviewers;

  static constexpr std::string_view record_name = "Pull";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &Pull::id),
                      field("key", &Pull::key),
                      field("url", &Pull::url),
                      field("number", &Pull::number),
                      field("repo", &Pull::repo),
                      field("source", &Pull::source),
                      field("steward", &Pull::steward, opt_omit),
                      field("state", &Pull::state),
                      field("title", &Pull::title, opt_omit),
                      field("head", &Pull::head, opt_omit),
                      field("base", &Pull::base, opt_omit),
                      field("added_at", &Pull::added_at),
                      field("other_branch", &Pull::other_branch),
                      field("review", &Pull::review, opt_omit),
                      field("checks", &Pull::checks, opt_omit),
                      field("comments", &Pull::comments, opt_omit),
                      field("seen_at", &Pull::seen_at, opt_omit),
                      field("problem", &Pull::problem, opt_omit),
                      field("threads", &Pull::threads, opt_omit),
                      field("threads_failed", &Pull::threads_failed, def_omit()),
                      field("merge", &Pull::merge, opt_omit),
                      field("reviewers", &Pull::reviewers, opt_omit)};
  }
  bool operator==(const Pull&) const = default;
};

struct FolderPulls {
  FolderId folder;
  std::optional<std::string> repo;  // the folder's GitHub repository
  std::vector<Pull> pulls;
  static constexpr std::string_view record_name = "FolderPulls";
  static auto fields() {
    using namespace record;
    return std::tuple{field("folder", &FolderPulls::folder),
                      field("repo", &FolderPulls::repo, opt_omit),
                      field("pulls", &FolderPulls::pulls)};
  }
  bool operator==(const FolderPulls&) const = default;
};

struct ProjectPulls {
  std::vector<FolderPulls> folders;
  static constexpr std::string_view record_name = "ProjectPulls";
  static auto fields() { return std::tuple{record::field("folders", &ProjectPulls::folders)}; }
  bool operator==(const ProjectPulls&) const = default;
};

// Raw bytes written as standard base64 with padding.
struct Base64 {
  void write(json::Ordered& out, const std::string& bytes) const;
  bool read(const json::Value& in, std::string& bytes, record::Reader& r) const;
};

struct Avatar {
  std::string login;
  std::string mime;
  std::string data;  // the image bytes
  static constexpr std::string_view record_name = "Avatar";
  static auto fields() {
    using namespace record;
    return std::tuple{field("login", &Avatar::login), field("mime", &Avatar::mime),
                      field("data", &Avatar::data, req, Base64{})};
  }
  bool operator==(const Avatar&) const = default;
};

struct Avatars {
  std::vector<Avatar> avatars;
  static constexpr std::string_view record_name = "Avatars";
  static auto fields() { return std::tuple{record::field("avatars", &Avatars::avatars)}; }
  bool operator==(const Avatars&) const = default;
};

// ---- the strict request bodies --------------------------------------------------------------

struct WindowFocus {
  bool on = false;
  static constexpr std::string_view record_name = "WindowFocus";
  static auto fields() { return std::tuple{record::field("on", &WindowFocus::on)}; }
  bool operator==(const WindowFocus&) const = default;
};

// "pull.detach" and "pull.attach" carry one record and differ only in "req".
struct PullDetach {
  std::string pull;  // the "id" of the pull request to detach or attach again
  static constexpr std::string_view record_name = "PullDetach";
  static auto fields() { return std::tuple{record::field("pull", &PullDetach::pull)}; }
  bool operator==(const PullDetach&) const = default;
};
using PullAttach = PullDetach;

}  // namespace brelk::pulls

namespace brelk::record {
template <>
struct Codec<pulls::WindowFocus> : Strict<pulls::WindowFocus> {};
template <>
struct Codec<pulls::PullDetach> : Strict<pulls::PullDetach> {};
}  // namespace brelk::record
