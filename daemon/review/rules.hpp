#pragma once
// The review rules: every change to a review thread, from the window or from an agent, is
// decided here before anything is written. A decision refuses with a fixed sentence, says there
// is nothing to do, or gives the exact change to write.
//
//   rules::decide(action, snapshot)   Refusal, NothingToDo or Change.
//   rules::check_body(body)           a comment body: at most 8000 bytes, not only white space,
//                                     no control character but tab and line feed.
//   rules::check_anchor_text(t, span) the text selected for a new thread: at most 4096 bytes and
//                                     at most min(span + 1, 20) lines.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brelk::review {

// Their order is the order of the values, from 0.
enum class State : std::uint8_t { pending, open, fixed, resolved };
enum class Turn : std::uint8_t { you, agent, reviewer };
using Author = Turn;

namespace rules {

struct CommentRow {
  std::int64_t id = 0;
  Author author = Author::you;
  bool pending = false;  // unsent text that only the user sees
  bool operator==(const CommentRow&) const = default;
};

struct WholeThread {
  std::vector<CommentRow> comments;  // in id order
  std::int64_t id = 0;
  bool outdated = false;
  bool reanchor = false;
  Turn turn = Turn::you;
  State state = State::pending;
};

struct ThreadFacts {
  bool outdated = false;
  bool reanchor = false;
  Turn turn = Turn::you;
  State state = State::pending;
};

struct Snapshot {
  std::vector<CommentRow> comments;   // the comments of the named thread
  std::vector<WholeThread> threads;   // the threads a send covers
  std::optional<ThreadFacts> thread;  // none when the thread does not exist
};

// The actions, one type each, in this order.
struct CreateThread {};
struct Comment {};
struct EditComment {
  std::int64_t comment = 0;
};
struct DeleteComment {
  std::int64_t comment = 0;
};
struct DeleteThread {};
struct Resolve {};
struct Reopen {};
struct Send {};
struct AgentCreate {};
struct AgentReply {};
struct AgentFixed {
  bool reply = false;
};

using Action = std::variant<CreateThread, Comment, EditComment, DeleteComment, DeleteThread,
                            Resolve, Reopen, Send, AgentCreate, AgentReply, AgentFixed>;

struct ThreadUpdate {
  bool outdated = false;
  bool reanchor = false;
  bool bump = false;  // the generation goes up, which makes anchor checks in flight stale
  Turn turn = Turn::you;
  State state = State::pending;
  bool operator==(const ThreadUpdate&) const = default;
};

struct NewComment {
  bool pending = false;
  Author author = Author::you;
  bool operator==(const NewComment&) const = default;
};

struct NewThread {
  Turn turn = Turn::you;
  Author author = Author::you;
  State state = State::pending;
  bool operator==(const NewThread&) const = default;
};

struct Change {
  std::optional<std::int64_t> edit;
  std::vector<std::int64_t> delete_comments;
  std::vector<std::int64_t> publish;
  std::vector<std::pair<std::int64_t, ThreadUpdate>> updates;
  std::vector<std::int64_t> reopened;
  std::optional<NewComment> comment;
  bool delete_thread = false;
  std::optional<ThreadUpdate> update;
  std::optional<NewThread> thread;
  bool operator==(const Change&) const = default;
};

// Every refusal of the rules; the texts are in one table in rules.cpp.
enum class Why : std::uint8_t {
  no_thread,
  not_on_thread,
  edit_not_yours,
  delete_not_yours,
  thread_published,
  resolve_pending,
  reopen_pending,
  reply_resolved,
  fixed_resolved,
};

struct Refusal {
  enum class Kind : std::uint8_t { not_found, not_allowed };
  Why why = Why::no_thread;
  Kind kind() const;
  std::string_view message() const;
  bool operator==(const Refusal&) const = default;
};

struct NothingToDo {
  bool operator==(const NothingToDo&) const = default;
};

using Decision = std::variant<Refusal, NothingToDo, Change>;

Decision decide(const Action& action, const Snapshot& snapshot);

enum class TextCheck : std::uint8_t { ok, empty, over_limit, control };

inline constexpr std::size_t kMaxBody = 8000;
inline constexpr std::size_t kMaxAnchorText = 4096;
inline constexpr std::uint32_t kMaxAnchorLines = 20;

TextCheck check_body(std::string_view body);
TextCheck check_anchor_text(std::string_view text, std::uint32_t span);

}  // namespace rules

}  // namespace brelk::review
