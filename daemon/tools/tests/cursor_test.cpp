// Cursors: the tag against the system's sha256sum of the same text, the text form and the strict
// reading with its one refusal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "daemon/tools/cursor.hpp"

namespace brelk::daemon::tools::cursor {
namespace {

// The first 8 hexadecimal digits that sha256sum prints for `text`.
std::string sha256sum_head(const std::string& text) {
  const std::string command = fmt::format("printf '%s' '{}' | sha256sum", text);
  FILE* p = ::popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return {};
  char buf[80] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  return std::string(buf, std::min<std::size_t>(n, 8));
}

TEST(Cursor, TagIsTheHeadOfSha256OfKeyColonProject) {
  struct Case {
    std::int64_t key;
    std::int64_t project;
    std::string text;
  };
  const Case cases[] = {
      {0, 1, "0:1"},
      {7, 42, "7:42"},
      {-3, 9, "-3:9"},
      {INT64_MAX, INT64_MAX, "9223372036854775807:9223372036854775807"},
      {INT64_MIN, 1, "-9223372036854775808:1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmt::format("{:08x}", tag(c.key, ProjectId{c.project})), sha256sum_head(c.text))
        << c.text;
  }
}

TEST(Cursor, FormatWritesEightLowerHexDigits) {
  EXPECT_EQ(format(0x3fa91c07u, 1832), "3fa91c07:1832");
  EXPECT_EQ(format(0x0000000au, 0), "0000000a:0");
  EXPECT_EQ(format(0xFFFFFFFFu, 5), "ffffffff:5");
}

TEST(Cursor, ParseReadsItsOwnCursorUpToTheHighestRevision) {
  const ProjectId p{5};
  const std::string t = fmt::format("{:08x}", tag(3, p));
  EXPECT_EQ(parse(format(tag(3, p), 0), 3, p, 10), 0);
  EXPECT_EQ(parse(format(tag(3, p), 10), 3, p, 10), 10);
  EXPECT_EQ(parse(t + ":9223372036854775807", 3, p, INT64_MAX), INT64_MAX);
}

TEST(Cursor, ParseRefusals) {
  const ProjectId p{5};
  const std::string t = fmt::format("{:08x}", tag(3, p));
  const std::string refused[] = {
      "",
      t,
      t + ":",
      t + ":01",
      t + ":00",
      t + ":+5",
      t + ":-5",
      t + ": 5",
      t + ":5 ",
      t + ":5x",
      t + ":5:5",
      t + ":11",  // past the highest revision
      t + ":99999999999999999999",
      t + ":9223372036854775808",
      ":5",
      t.substr(1) + ":5",
      "x" + t + ":5",
      format(tag(3, ProjectId{6}), 5),  // another project
      format(tag(4, p), 5),             // another key: the store was rebuilt since
      // A wrong tag before the first colon fails even when a later part would match.
      "0:" + t + ":5",
  };
  for (const std::string& text : refused) {
    const auto got = parse(text, 3, p, 10);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().code(), "E11");
    EXPECT_EQ(got.error().get_text("value"), text);
  }
  EXPECT_EQ(parse(t + ":5x", 3, p, 10).error().render(),
            "\"" + t + ":5x\" is not a cursor of this project. Call this tool again with no "
            "\"since\".");
}

TEST(Cursor, UpperCaseTagIsRefused) {
  const ProjectId p{5};
  // A key whose tag holds a letter digit, so that upper case changes the text.
  std::int64_t key = 0;
  while (fmt::format("{:08x}", tag(key, p)).find_first_of("abcdef") == std::string::npos) ++key;
  const std::string cursor = format(tag(key, p), 5);
  std::string upper = cursor;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(parse(cursor, key, p, 10).has_value());
  EXPECT_FALSE(parse(upper, key, p, 10).has_value());
}

}  // namespace
}  // namespace brelk::daemon::tools::cursor
