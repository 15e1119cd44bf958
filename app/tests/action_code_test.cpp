// The window's code words of its actions against every protocol code.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/actions/action_code.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::actions {
namespace {

// Checks how protocol error codes become the words the window reads, and the JSON form of an
// action error. One test walks the numeric range of the codes and compares each word with a table
// of those passed through, all others having to come out as "error". The other writes an error,
// reads it back and tries a word outside the set.
TEST(ActionCode, EveryProtocolCodeMapsToItsWordOrError) {
  const std::map<std::string, std::string> kept = {
      {"cannot-save", "cannot-save"}, {"not-found", "not-found"}, {"not-readable", "not-readable"},
      {"disk-full", "disk-full"}, {"link", "link"}, {"not-allowed", "not-allowed"}, {"too-large", "too-large"},
      {"busy", "busy"}, {"bad-path", "bad-path"}, {"too-many", "too-many"}, {"no-git", "no-git"},
      {"not-supported", "not-supported"}, {"outside", "outside"}, {"conflict", "conflict"}, {"missing", "missing"},
      {"does-not-answer", "does-not-answer"}, {"failed", "failed"}, {"folder-missing", "folder-missing"},
      {"no-default-branch", "no-default-branch"}, {"no-merge-base", "no-merge-base"}, {"making", "making"},
      {"refused", "refused"}, {"unknown", "unknown"}};
  std::size_t codes = 0;
  // The bound is inclusive, so the loop runs kCodeCount + 1 times. The 41 expected below therefore
  // means a last value of 40, and a code added to the protocol fails the count until the table has
  // been looked at again.
  for (std::size_t i = 0; i <= control::kCodeCount; ++i) {
    const auto code = static_cast<control::ErrorCode>(i);
    const std::string word(control::as_str(code));
    auto it = kept.find(word);
    EXPECT_EQ(action_word(action_code_of(code)), it == kept.end() ? "error" : it->second) << word;
    ++codes;
  }
  EXPECT_EQ(codes, 41u);
}

TEST(ActionCode, TheErrorIsWrittenInItsKeyOrderAndReadBack) {
  const ActionError error{ActionCode::folder_missing, "~/src/app", "the folder is missing"};
  EXPECT_EQ(record::to_text(error), R"({"code":"folder-missing","path":"~/src/app","reason":"the folder is missing"})");
  EXPECT_EQ(record::from_text<ActionError>(record::to_text(error)), error);
  // A code word outside the set makes the whole read fail; it does not fall back to "error".
  EXPECT_FALSE(record::from_text<ActionError>(R"({"code":"gone","path":"","reason":"x"})"));
  EXPECT_EQ(record::to_text(ActionError::early("no")), R"({"code":"error","path":"","reason":"no"})");
}

}  // namespace
}  // namespace brelk::app::actions
