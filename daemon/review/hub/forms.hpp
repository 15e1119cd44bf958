#pragma once
// The JSON objects in which an agent's thread tools show threads and comments, built from the
// forms the thread views prepare, and the greedy size fit of the read tools. Keys come in fixed
// orders; an absent optional key is left out, never written as null. Every stored text is made
// valid UTF-8 before it is cut, and cuts end on a character boundary.
//
//   thread_head(t)          "id", origin and pull request, path and lines, start text, state,
//                           held or turn, merged_into, title
//   thread_summary(t)       the head, merged ids, yours, the comment count, first and last comment
//   full_thread(t, oc, om)  the head, every given comment in full, the merged threads
//   comment_full / comment_part / github_part / identity_part / merged_full
//   cut(text, n)            the longest prefix of at most n bytes on a character boundary, and
//                           whether anything was cut
//   fit(entries, base, limit)   how many entries fit into `limit` bytes after `base`
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/tools/answer.hpp"

namespace brelk::daemon::threads::forms {

using tools::J;
using tools::Obj;

inline constexpr std::size_t kStartText = 200;
inline constexpr std::size_t kCommentPart = 300;
inline constexpr std::size_t kMergedBody = 1000;
inline constexpr std::size_t kGithubBody = 8000;

struct GithubPart {
  std::string login;
  std::string kind;  // "bot", "person" or "team"
};

struct IdentityPart {
  std::string name;
  std::optional<std::string> icon, model, harness;
};

struct CommentForm {
  std::string author;  // as stored: "you", "agent", "reviewer"
  std::string body;
  std::optional<GithubPart> github;
  std::optional<IdentityPart> identity;
  std::int64_t id = 0;
};

struct MergedForm {
  std::string path;
  std::string author;
  std::string body;
  std::optional<IdentityPart> identity;
  std::int64_t id = 0;
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
};

struct ThreadForm {
  std::optional<std::int64_t> merged_into;
  std::optional<std::string> path;        // none for a thread on a pull request's conversation
  std::optional<std::string> start_text;  // none for a secret file
  std::vector<CommentForm> comments;
  std::vector<MergedForm> merged;
  std::optional<std::string> title;
  std::optional<std::string> pull_url;
  std::optional<std::uint32_t> pull_number;
  std::string state;  // "open", "fixed", "resolved" or "outdated"
  std::string turn;   // "you", "agent" or "reviewer"
  std::int64_t id = 0;
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
  bool yours = false;
  bool held = false;
};

// The end line of a thread: the start plus its span, held at the largest u32.
std::uint32_t end_line(std::uint32_t start, std::uint64_t span);

std::pair<std::string, bool> cut(std::string_view text, std::size_t limit);

J thread_head(const ThreadForm& t);
J thread_summary(const ThreadForm& t);
J full_thread(const ThreadForm& t, std::uint64_t omitted_comments, std::uint64_t omitted_merged);
J comment_full(const CommentForm& c);
J comment_part(const CommentForm& c);
std::optional<J> github_part(const CommentForm& c);
std::optional<J> identity_part(const std::optional<IdentityPart>& identity);
J merged_full(const MergedForm& m);

struct FitEntry {
  std::int64_t key = 0;
  std::uint64_t size = 0;
  std::optional<std::int64_t> group;  // entries of one group pay its size once
  std::uint64_t group_size = 0;
};

struct Fitted {
  std::int64_t last = 0;  // the key of the last kept entry
  std::size_t kept = 0;
  std::size_t dropped = 0;
};

std::optional<Fitted> fit(const std::vector<FitEntry>& entries, std::uint64_t base, std::uint64_t limit);

}  // namespace brelk::daemon::threads::forms
