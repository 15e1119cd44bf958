#pragma once
// The common vocabulary of the review threads on the hub: the failure every thread and comment
// operation returns, the names a failed request is logged under, the shared checks of tokens and
// texts, and the stored words of the thread tables with their wire forms.
//
//   Failure::of(code, text) / from(TableWrite) / from(Refusal)
//   log_failure(what, ids, code)   "{what} {ids} fails with {code}" (the message is never logged)
//   check_token(token)             32 hexadecimal characters
//   text_failure(check, name)      the failure of a text check of the review rules
//   state_of / author_of / ...     a stored word as its wire enumeration, or the unknown-value failure
//   is_read_only(sync_error)       the two markers of a read-only GitHub thread
//   rule_thread(row)               the thread facts the review rules read
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/review/rules.hpp"
#include "protocol/control.hpp"
#include "protocol/control_thread.hpp"
#include "protocol/ids.hpp"
#include "store/errors.hpp"
#include "store/tables_threads.hpp"

namespace brelk::daemon::threads {

struct Failure {
  std::string message;
  control::ErrorCode code = control::ErrorCode::error;

  static Failure of(control::ErrorCode code, std::string message);
  static Failure from(const store::TableWrite& write);
  static Failure from(const review::rules::Refusal& refusal);
  bool operator==(const Failure&) const = default;
};

template <class T>
using Res = std::expected<T, Failure>;

inline constexpr std::string_view kUnknownValue = "state.db holds a value that this build does not know";
inline constexpr std::string_view kStoreClosed = "the store is closed";

// What a failed request was about.
struct Id {
  enum class Kind { Project, Folder, Thread, Comment };
  Kind kind = Kind::Project;
  std::int64_t number = 0;  // Project, Thread, Comment
  FolderId folder;          // Folder
  static Id project(ProjectId p) { return Id{Kind::Project, p.value, {}}; }
  static Id of_folder(const FolderId& f) { return Id{Kind::Folder, 0, f}; }
  static Id thread(std::int64_t t) { return Id{Kind::Thread, t, {}}; }
  static Id comment(std::int64_t c) { return Id{Kind::Comment, c, {}}; }
  std::string text() const;
};

// The text of the log line; log_failure writes it.
std::string failure_line(std::string_view what, const std::vector<Id>& ids, control::ErrorCode code);
void log_failure(std::string_view what, const std::vector<Id>& ids, control::ErrorCode code);

Res<void> check_token(std::string_view token);
Failure text_failure(review::rules::TextCheck check, std::string_view name);

Res<control::ThreadState> state_of(std::string_view stored);
Res<control::Turn> turn_of(std::string_view stored);
Res<control::Author> author_of(std::string_view stored);
Res<review::Turn> rule_author_of(std::string_view stored);
bool is_read_only(const std::optional<std::string>& sync_error);
Res<review::rules::ThreadFacts> rule_thread(const store::ThreadRow& row);

}  // namespace brelk::daemon::threads
