// The rules on project names, idea folder names and parent folders, as tables; control
// characters are judged on code points, so letters whose UTF-8 bytes fall in 0x80-0x9F pass.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/control_brief.hpp"
#include "protocol/control_project.hpp"

namespace brelk::daemon::projects {
namespace {

TEST(ProjectRules, NamesFolderNamesAndParents) {
  struct Case {
    std::string text;
    std::optional<std::string> failure;
  };
  // The limit counts bytes, so 512 pass and 513 do not. The literals are split before "b" because
  // a hex escape takes in every hex digit that follows, and b is one.
  const Case names[] = {
      {"", "the name is empty"},
      {std::string(512, 'n'), std::nullopt},
      {std::string(513, 'n'), "the name has more than 512 bytes"},
      {"a\tb", "the name holds a control character"},
      {"a\x7f" "b", "the name holds a control character"},
      {"a\xc2\x85" "b", "the name holds a control character"},  // U+0085
      {"\xc3\x80pfel \xe2\x80\x94 Caf\xc3\xa9", std::nullopt},  // continuation bytes 0x80..0x9f
  };
  for (const auto& c : names) {
    auto f = control::check_project_name(c.text);
    EXPECT_EQ(f ? std::optional(f->message) : std::nullopt, c.failure) << c.text;
    if (f) {
      EXPECT_EQ(f->code, control::ErrorCode::invalid);
    }
  }
  // The empty name gets the length message, so length is judged before the first character. "-x"
  // and ".x" hold allowed characters only and fail just for where they start, while "9.a_b-c" has
  // the same marks further in and passes.
  const Case slugs[] = {
      {std::string(64, 'a'), std::nullopt},
      {std::string(65, 'a'), "the folder name has 1 to 64 bytes"},
      {"", "the folder name has 1 to 64 bytes"},
      {"-x", "the folder name starts with a letter or a digit"},
      {".x", "the folder name starts with a letter or a digit"},
      {"a b", "the folder name holds a letter, a digit, a dot, an underscore or a hyphen only"},
      {"a/b", "the folder name holds a letter, a digit, a dot, an underscore or a hyphen only"},
      {"9.a_b-c", std::nullopt},
  };
  for (const auto& c : slugs) {
    auto f = control::check_slug(c.text);
    EXPECT_EQ(f ? std::optional(f->message) : std::nullopt, c.failure) << c.text;
  }
  // Only a whole part of ".." is refused: a single dot, a doubled slash and "..x" all pass,
  // whatever the wording of the message suggests. The slash counts towards the limit, so 1023
  // letters after it make exactly 1024 bytes and one more is too many.
  const Case parents[] = {
      {"/tmp/./x//y", std::nullopt},
      {"/tmp/../x", "the parent folder holds a dot part"},
      {"/tmp/..", "the parent folder holds a dot part"},
      {"/tmp/..x", std::nullopt},
      {"tmp/x", "the parent folder is not an absolute path"},
      {"", "the parent folder is not an absolute path"},
      {"/a\nb", "the parent folder holds a control character"},
      {"/a\xc2\x9f", "the parent folder holds a control character"},
      {"/" + std::string(1023, 'p'), std::nullopt},
      {"/" + std::string(1024, 'p'), "the parent folder is over 1024 bytes"},
  };
  for (const auto& c : parents) {
    // The check returns the failure itself, so an empty optional means the path passed.
    auto f = control::check_parent(c.text);
    EXPECT_EQ(f ? std::optional(f->message) : std::nullopt, c.failure) << c.text;
  }
}

}  // namespace
}  // namespace brelk::daemon::projects
