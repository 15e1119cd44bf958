#pragma once
// GitHub review threads beside the local ones: where a GitHub thread sits in its file, and the
// plan that merges a thread as GitHub shows it into the stored rows. Nothing here touches the
// store; the caller carries the plan out.
//
//   github::author_of(login, viewer)   you when the logins are equal ignoring ASCII case, else
//                                      reviewer (an agent never writes on GitHub).
//   github::first_author / first_turn  the author and turn of a thread read for the first time.
//   github::merge(have, remote, ctx)   refresh, publish, insert and delete lists and the new
//                                      outdated, turn and state (each only when it changes).
//   github::place(input)               line and span from GitHub's line fields, the snippet of
//                                      the hunk's last new-side lines and its anchor.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/review/lines.hpp"
#include "daemon/review/rules.hpp"

namespace brelk::review::github {

enum class Kind : std::uint8_t { person, team, bot };

// One comment as GitHub has it.
struct Remote {
  std::optional<std::int64_t> edited;
  std::string id;  // node id
  std::string login;
  std::string body;
  std::int64_t created = 0;
  Kind kind = Kind::person;
};

struct RemoteThread {
  std::vector<Remote> comments;  // in GitHub's order
  std::uint64_t total = 0;       // the number of comments GitHub reports for the thread
  bool resolved = false;
  bool outdated = false;
};

// One stored comment of the thread.
struct Have {
  std::optional<std::int64_t> edited;
  std::optional<std::int64_t> tried_at;  // when the daemon last sent it to GitHub
  std::string body;
  std::optional<std::string> remote_id;
  std::optional<std::string> remote_author;
  std::int64_t comment_id = 0;
  bool github = false;  // meant for GitHub
  bool pending = false;
  Author author = Author::you;
};

struct HaveThread {
  std::vector<Have> comments;
  bool outdated = false;
  Turn turn = Turn::you;
  State state = State::pending;
};

struct Ctx {
  std::optional<std::string> viewer;  // the signed-in GitHub user
  bool complete = false;              // the thread's comments were read in full
  bool conversation = false;          // the pull request's conversation, not a line thread
};

// A remote comment created this long before the daemon's attempt still counts as that attempt.
inline constexpr std::int64_t kPublishWindow = 60;

struct Merged {
  std::vector<std::size_t> insert;                            // remote indexes
  std::vector<std::pair<std::int64_t, std::size_t>> refresh;  // (comment id, remote index)
  std::vector<std::pair<std::int64_t, std::size_t>> publish;  // (comment id, remote index)
  std::vector<std::int64_t> deletes;                          // comment ids
  std::optional<bool> outdated;
  std::optional<Turn> turn;
  std::optional<State> state;
  bool operator==(const Merged&) const = default;
};

Author author_of(std::string_view login, const std::optional<std::string>& viewer);
Author first_author(const RemoteThread& thread, const std::optional<std::string>& viewer);
Turn first_turn(const RemoteThread& thread, const Ctx& ctx);
Merged merge(const HaveThread& have, const RemoteThread& remote, const Ctx& ctx);

inline constexpr std::uint32_t kMaxSpan = 9999;

struct PlaceInput {
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> original_line;
  std::optional<std::uint32_t> start_line;
  std::optional<std::uint32_t> original_start_line;
  std::string path;
  std::optional<std::string> diff_hunk;
  bool left = false;
  bool file = false;
};

struct Place {
  std::optional<std::string> snippet;
  std::optional<std::string> diff_hunk;
  std::optional<std::uint32_t> original_line;
  Hash anchor{};
  std::uint32_t line = 1;
  std::uint32_t span = 0;
  bool left = false;
  bool file = false;
  bool operator==(const Place&) const = default;
};

Place place(const PlaceInput& input);

}  // namespace brelk::review::github
