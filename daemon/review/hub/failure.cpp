/*
 * Brings the ways a thread or comment step can go wrong into one Failure, a control error code
 * with a sentence for the user. Store write errors, rule refusals and failed text checks each have
 * their own mapping into it. The second half reads the words kept in the thread tables into
 * enumerations, and a word it does not recognise becomes a failure instead of a default. Nothing
 * here keeps state, so the functions can be called in any order.
 */
#include "daemon/review/hub/failure.hpp"

#include <fmt/format.h>

#include "daemon/review/words.hpp"
#include "platform/log.hpp"

namespace brelk::daemon::threads {

using control::ErrorCode;

Failure Failure::of(ErrorCode code, std::string message) { return Failure{std::move(message), code}; }

// Full and Moved get fixed sentences, while Other leaves the switch and passes on the store's own
// error text.
Failure Failure::from(const store::TableWrite& write) {
  switch (write.kind) {
    case store::TableWrite::Kind::Full: return of(ErrorCode::disk_full, "the disk is full");
    case store::TableWrite::Kind::Moved:
      return of(ErrorCode::error,
                "state.db was corrupt: the daemon moved it aside, and the threads of that file are not in the new file");
    case store::TableWrite::Kind::Other: break;
  }
  return of(ErrorCode::error, write.error.text());
}

// Only a not_found refusal keeps its meaning as a code; the other kinds all become not_allowed, so
// the message alone tells them apart.
Failure Failure::from(const review::rules::Refusal& refusal) {
  return of(refusal.kind() == review::rules::Refusal::Kind::not_found ? ErrorCode::not_found : ErrorCode::not_allowed,
            std::string(refusal.message()));
}

std::string Id::text() const {
  switch (kind) {
    case Kind::Project: return fmt::format("project {}", number);
    case Kind::Folder: return fmt::format("folder {}", folder.text());
    case Kind::Thread: return fmt::format("thread {}", number);
    case Kind::Comment: return fmt::format("comment {}", number);
  }
  // Reached only when kind holds a value outside the four above.
  return {};
}

// Ids are joined with single spaces: "thread.delete" with project 3 and thread 9 starts
// "thread.delete project 3 thread 9 fails with". An empty list leaves two spaces before "fails".
std::string failure_line(std::string_view what, const std::vector<Id>& ids, ErrorCode code) {
  std::string joined;
  for (const auto& id : ids) {
    if (!joined.empty()) joined += ' ';
    joined += id.text();
  }
  return fmt::format("{} {} fails with {}", what, joined, control::as_str(code));
}

void log_failure(std::string_view what, const std::vector<Id>& ids, ErrorCode code) {
  log::line(failure_line(what, ids, code));
}

// Length is counted in bytes, and both letter cases pass. The token is not normalised, so the same
// digits in another case are a different string.
Res<void> check_token(std::string_view token) {
  bool ok = token.size() == 32;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) ok = false;
  if (!ok) return std::unexpected(Failure::of(ErrorCode::error, "a token is 32 hexadecimal characters"));
  return {};
}

// Call this only after the check came back as something other than ok; ok has no failure of its
// own and ends in the general error below.
Failure text_failure(review::rules::TextCheck check, std::string_view name) {
  using review::rules::TextCheck;
  switch (check) {
    case TextCheck::empty: return Failure::of(ErrorCode::empty, fmt::format("the {} is empty", name));
    case TextCheck::over_limit: return Failure::of(ErrorCode::too_long, fmt::format("the {} is over its limit", name));
    case TextCheck::control:
      return Failure::of(ErrorCode::not_allowed, fmt::format("the {} holds a control character", name));
    case TextCheck::ok: break;
  }
  return Failure::of(ErrorCode::error, "the text check passed");
}

namespace {
Failure unknown() { return Failure::of(ErrorCode::error, std::string(kUnknownValue)); }
}  // namespace

Res<control::ThreadState> state_of(std::string_view s) {
  using control::ThreadState;
  if (s == "pending") return ThreadState::pending;
  if (s == "open") return ThreadState::open;
  if (s == "fixed") return ThreadState::fixed;
  if (s == "resolved") return ThreadState::resolved;
  return std::unexpected(unknown());  // "held" has no wire form
}

Res<control::Turn> turn_of(std::string_view s) {
  if (s == "you") return control::Turn::you;
  if (s == "agent") return control::Turn::agent;
  if (s == "reviewer") return control::Turn::reviewer;
  return std::unexpected(unknown());
}

Res<control::Author> author_of(std::string_view s) {
  if (s == "you") return control::Author::you;
  if (s == "agent") return control::Author::agent;
  if (s == "reviewer") return control::Author::reviewer;
  return std::unexpected(unknown());
}

// Gives the review rules' own Turn, where author_of gives the wire's Author.
Res<review::Turn> rule_author_of(std::string_view s) {
  if (const auto t = review::turn_of_word(s)) return *t;
  return std::unexpected(unknown());
}

bool is_read_only(const std::optional<std::string>& e) { return e && (*e == "read-only" || *e == "read-only-resolved"); }

// The first unknown word ends the conversion, turn before state, so the rules are not run on
// default facts.
Res<review::rules::ThreadFacts> rule_thread(const store::ThreadRow& row) {
  review::rules::ThreadFacts f;
  f.outdated = row.outdated;
  f.reanchor = row.reanchor;
  auto turn = rule_author_of(row.turn);
  if (!turn) return std::unexpected(turn.error());
  f.turn = *turn;
  const auto state = review::state_of_word(row.state);
  if (!state) return std::unexpected(unknown());
  f.state = *state;
  return f;
}

}  // namespace brelk::daemon::threads
