/*
 * Turns action codes into their words and back through one table indexed by the enum value. A
 * protocol code is mapped by its word, so the two enums need not share numbers.
 */
#include "app/actions/action_code.hpp"

#include <array>

#include "protocol/record_impl.hpp"

namespace brelk::app::actions {

namespace {

// Keep the order of ActionCode: "busy" stands at index 4 because ActionCode::busy is 4. A word too
// few would still compile and leave an empty one at the end.
constexpr std::array<std::string_view, kActionCodeCount> kWords = {
    "cannot-save", "not-found", "not-readable", "disk-full", "busy", "bad-path", "too-many", "no-git",
    "not-supported", "outside", "missing", "does-not-answer", "failed", "unknown", "conflict", "link",
    "not-allowed", "too-large", "folder-missing", "no-default-branch", "no-merge-base", "making", "refused", "error",
};

}  // namespace

std::string_view action_word(ActionCode code) { return kWords[static_cast<std::size_t>(code)]; }

ActionCode action_code_of(control::ErrorCode code) {
  const std::string_view word = control::as_str(code);
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == word) return static_cast<ActionCode>(i);
  }
  return ActionCode::error;
}

bool ActionCodeWords::read(const json::Value& in, ActionCode& out, record::Reader& r) {
  if (!in.is_string()) return r.invalid_type(in, "a code word");
  const auto word = in.get<std::string>();
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == word) {
      out = static_cast<ActionCode>(i);
      return true;
    }
  }
  // `out` keeps its old value on both failures.
  return r.unknown_variant(word, kWords.data(), kWords.size());
}

}  // namespace brelk::app::actions
