/*
 * Checks how a modification time and a size become a stamp and how that stamp passes through JSON.
 * The time is one decimal string of nanoseconds, so the first test covers the arithmetic alone,
 * the second the reading, writing and refusals, and the third a stamp built from the fstat of a
 * temporary file.
 */
#include "protocol/stamp.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brelk {
namespace {

TEST(Stamp, MtimeInNanoseconds) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t seconds;
    // Nanoseconds count forward even before the epoch: -1 s and 500000000 ns give -1000000000 +
    // 500000000 = -500000000.
    std::int64_t nanos;
    std::string text;
  };
  // The kMax and kMin rows give 28 digits, so a product held in 64 bits would overflow and fail
  // them.
  const std::vector<Case> cases = {
      {1'700'000'000, 5, "1700000000000000005"},
      {0, 0, "0"},
      {0, 999'999'999, "999999999"},
      {-1, 0, "-1000000000"},
      {-1, 500'000'000, "-500000000"},
      {kMax, 999'999'999, "9223372036854775807999999999"},
      {kMin, 0, "-9223372036854775808000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Stamp::mtime_text(c.seconds, c.nanos), c.text) << c.seconds;
  }
}

TEST(Stamp, JsonBothWaysAndArrayForm) {
  const Stamp s = Stamp::of(1'700'000'000, 5, 12);
  EXPECT_EQ(record::to_text(s), R"({"mtime":"1700000000000000005","size":12})");
  EXPECT_EQ(json::dump(record::to_value(s)), R"({"mtime":"1700000000000000005","size":12})");

  struct Case {
    std::string body;
    std::optional<Stamp> want;
    std::string message;
  };
  // Keys may come in any order and unknown ones are skipped, while the array form takes mtime
  // first, then size.
  const std::vector<Case> cases = {
      {R"({"size":12,"x":1,"mtime":"1700000000000000005"})", s, ""},
      {R"(["1700000000000000005",12])", s, ""},
      {R"({"mtime":"1"})", std::nullopt, "missing field `size`"},
      {R"({"size":1})", std::nullopt, "missing field `mtime`"},
      {R"({"mtime":1,"size":1})", std::nullopt, "invalid type: integer `1`, expected a string"},
      {R"({"mtime":"1","size":-1})", std::nullopt, "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    auto read = record::from_value<Stamp>(json::parse(c.body).value());
    if (c.want) {
      ASSERT_TRUE(read.has_value()) << c.body << ": " << read.error().message;
      EXPECT_EQ(*read, *c.want);
    } else {
      ASSERT_FALSE(read.has_value()) << c.body;
      EXPECT_EQ(read.error().message, c.message);
    }
  }
}

TEST(Stamp, OfARealFile) {
  char name[] = "/tmp/brelk-stamp-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "hello", 5), 5);
  // The first entry is the access time, left alone by UTIME_OMIT. The times are set after the
  // write, which would itself move the modification time.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 5}};
  ASSERT_EQ(::futimens(fd, times), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  ::close(fd);
  ::unlink(name);
  EXPECT_EQ(Stamp::of(st), (Stamp{"1700000000000000005", 5}));
}

}  // namespace
}  // namespace brelk
