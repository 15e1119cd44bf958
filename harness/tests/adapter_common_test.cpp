/*
 * Checks the small text, list and folder helpers shared by the adapters. Each test calls its
 * helpers directly on short literal inputs; only the folder test depends on the environment, as it
 * needs HOME to be set.
 */
#include "harness/adapter_common.hpp"

#include <gtest/gtest.h>

namespace brelk::harness::common {
namespace {

// The cut-off sequence E2 82 counts as two characters of one byte each, so two characters of
// "a\xE2\x82" are "a\xE2".
TEST(FirstChars, CountsCharactersNotBytesAndIllFormedBytesOneEach) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string want;
  } cases[] = {
      {"abc", 2, "ab"},
      {"abc", 9, "abc"},
      {"\xC3\xA9\xC3\xA9x", 2, "\xC3\xA9\xC3\xA9"},
      {"\xF0\x9F\x98\x80z", 1, "\xF0\x9F\x98\x80"},
      {"\xFF\xFEq", 2, "\xFF\xFE"},
      {"a\xE2\x82", 2, "a\xE2"},
      {"", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(first_chars(c.text, c.count), c.want) << c.text;
}

// The flag chooses the end that stays: false keeps the first messages, true the last. Order is
// kept, and a count above the size changes nothing.
TEST(Keep, FirstOrLastCountMessages) {
  const std::vector<Message> all{{"one", false}, {"two", true}, {"three", false}};
  auto head = all;
  keep(head, false, 2);
  ASSERT_EQ(head.size(), 2u);
  EXPECT_EQ(head[0].text, "one");
  EXPECT_EQ(head[1].text, "two");
  auto tail = all;
  keep(tail, true, 2);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].text, "two");
  EXPECT_EQ(tail[1].text, "three");
  auto short_list = all;
  keep(short_list, true, 5);
  EXPECT_EQ(short_list.size(), 3u);
}

// An empty first line gives "no message" even when a later line has text.
TEST(ErrorReason, FirstLineOrNoMessage) {
  EXPECT_EQ(error_reason("bad thing\r\nmore"), "bad thing");
  EXPECT_EQ(error_reason("last\r"), "last");
  EXPECT_EQ(error_reason(""), "no message");
  EXPECT_EQ(error_reason("\nsecond"), "no message");
  // first_line keeps a carriage return that ends the text without a line feed.
  EXPECT_EQ(first_line("last\r"), "last\r");
  EXPECT_EQ(first_line("head\r\nrest"), "head");
}

// An override set to the empty string counts as unset, so EMPTY_HOME falls back to the folder
// below HOME.
TEST(ConfigFolder, OverrideElseHomeFallback) {
  Overrides overrides{{"TOOL_HOME", "/elsewhere"}, {"EMPTY_HOME", ""}};
  EXPECT_EQ(config_folder(overrides, "TOOL_HOME", ".tool"), std::filesystem::path("/elsewhere"));
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(config_folder(overrides, "EMPTY_HOME", ".tool"), std::filesystem::path(home) / ".tool");
}

}  // namespace
}  // namespace brelk::harness::common
