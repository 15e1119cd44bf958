#pragma once
// GitHub writes: a reply on a review thread, a comment on a pull request, resolving and
// unresolving a thread. One "gh api graphql" run each, the request body on standard input.
//
//   write_argv()         the arguments of every write (and of the one-thread read).
//   write_input(w)       the body: {"query":...,"variables":{...}}, keys in byte order at every
//                        level; none for a bad id or a body that is empty after trimming, over
//                        8000 bytes or holding control characters.
//   parse_done(w, out)   the comment posted, or the thread's resolved state after the write.
//   code_of(out, class, how)  what a failed write means, from GitHub's first error or else
//                        from the run's failure class.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/pulls/detail.hpp"

namespace brelk::pulls::write {

struct Reply {
  std::string thread;
  std::string body;
};
struct Comment {
  std::string subject;
  std::string body;
};
struct Resolve {
  std::string thread;
};
struct Unresolve {
  std::string thread;
};
using Write = std::variant<Reply, Comment, Resolve, Unresolve>;

inline constexpr std::size_t kWriteLimit = 8000;

struct Posted {
  std::string id;
  detail::Actor author;
  std::optional<std::string> url;
  std::uint64_t created = 0;  // ms since 1970
  bool operator==(const Posted&) const = default;
};
struct Resolved {
  bool resolved = false;
  bool operator==(const Resolved&) const = default;
};
using Done = std::variant<Posted, Resolved>;

enum class WriteClass : std::uint8_t {
  locked, scope, forbidden, gone, read_only, rate_limit, offline, gh_login, gh_missing, unknown, error
};
std::string_view text(WriteClass c);

std::vector<std::string> write_argv();
std::optional<std::string> write_input(const Write& w);
std::optional<Done> parse_done(const Write& w, std::string_view answer);
std::optional<Posted> posted(const json::Value& node);
WriteClass code_of(std::string_view out, failure::Class cls, failure::How how);

}  // namespace brelk::pulls::write
