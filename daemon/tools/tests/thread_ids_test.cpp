// Thread and comment ids: encoding at the digit-count steps and the limits, and the decode that
// takes only the canonical form of the wanted kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "daemon/tools/thread_ids.hpp"

namespace brelk::daemon::tools::id {
namespace {

// Each digit holds five bits. 25 to 26 passes from the letters to the digit 2, 31 to 32 carries,
// and 2^30 and 2^35 are 32^6 and 32^7, where a seventh and an eighth digit begin. INT64_MAX has 63
// bits: twelve full digits, each written 7, and three bits left over with the value 7, written h.
TEST(Ids, EncodeAtTheDigitSteps) {
  struct Case {
    std::int64_t n;
    std::string text;
  };
  const Case cases[] = {
      {INT64_MIN, "t_aaaaaa"},
      {-1, "t_aaaaaa"},
      {0, "t_aaaaaa"},
      {1, "t_aaaaab"},
      {25, "t_aaaaaz"},
      {26, "t_aaaaa2"},
      {31, "t_aaaaa7"},
      {32, "t_aaaaba"},
      {(std::int64_t{1} << 30) - 1, "t_777777"},
      {std::int64_t{1} << 30, "t_baaaaaa"},
      {(std::int64_t{1} << 35) - 1, "t_7777777"},
      {std::int64_t{1} << 35, "t_baaaaaaa"},
      {INT64_MAX, "t_h777777777777"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_with(kThread, c.n), c.text) << c.n;
    // Negative numbers share the text of 0, so reading them back would give 0 and not c.n; only
    // the others make the round trip.
    if (c.n >= 0) {
      EXPECT_EQ(decode(Kind::thread, c.text), c.n) << c.text;
      // Both kinds use the same digits, so the text after the two-byte prefix is reused.
      const std::string comment = "c_" + c.text.substr(2);
      EXPECT_EQ(encode_with(kComment, c.n), comment);
      EXPECT_EQ(decode(Kind::comment, comment), c.n);
    }
  }
}

TEST(Ids, DecodeRefusals) {
  struct Case {
    Kind wanted;
    std::string text;
    Refused why;
  };
  // t_iaaaaaaaaaaaa is 8 * 32^12, or 2^63, the smallest number out of range. The characters 0, 1
  // and 8 are outside the alphabet, and upper case is not folded.
  const Case cases[] = {
      // The other kind, whatever follows its prefix.
      {Kind::comment, "t_4k2mfq", Refused::other_kind},
      {Kind::thread, "c_hft6za", Refused::other_kind},
      {Kind::thread, "c_", Refused::other_kind},
      {Kind::comment, "t_!", Refused::other_kind},
      // Not an id at all.
      {Kind::thread, "", Refused::not_an_id},
      {Kind::thread, "t", Refused::not_an_id},
      {Kind::thread, "t_", Refused::not_an_id},
      {Kind::thread, "t_abc", Refused::not_an_id},
      {Kind::thread, "t_aaaaa", Refused::not_an_id},
      {Kind::thread, "T_aaaaab", Refused::not_an_id},
      {Kind::thread, "t_AAAAAB", Refused::not_an_id},
      {Kind::thread, "t_aaaa0b", Refused::not_an_id},
      {Kind::thread, "t_aaaa1b", Refused::not_an_id},
      {Kind::thread, "t_aaaa8b", Refused::not_an_id},
      {Kind::thread, "t_aaa ab", Refused::not_an_id},
      {Kind::thread, "t_aaaaab ", Refused::not_an_id},
      {Kind::thread, "x_aaaaab", Refused::not_an_id},
      {Kind::thread, "xyz", Refused::not_an_id},
      // Leading zero digits beyond six are not canonical.
      {Kind::thread, "t_aaaaaab", Refused::not_an_id},
      {Kind::thread, "t_aaaaaaa", Refused::not_an_id},
      {Kind::thread, "t_abaaaaaa", Refused::not_an_id},
      // Past 2^63-1.
      {Kind::thread, "t_i777777777777", Refused::not_an_id},
      {Kind::thread, "t_iaaaaaaaaaaaa", Refused::not_an_id},
      {Kind::thread, "t_7777777777777", Refused::not_an_id},
      {Kind::thread, "t_baaaaaaaaaaaaa", Refused::not_an_id},
  };
  for (const Case& c : cases) {
    const auto got = decode(c.wanted, c.text);
    // The message reads *got only when the assertion fails, which is when a value exists.
    ASSERT_FALSE(got.has_value()) << c.text << " read as " << *got;
    EXPECT_EQ(got.error(), c.why) << c.text;
  }
}

// These are the samples that example() returns for messages, so they must pass decode themselves.
TEST(Ids, TheExamplesRead) {
  EXPECT_TRUE(decode(Kind::thread, "t_4k2mfq").has_value());
  EXPECT_TRUE(decode(Kind::comment, "c_hft6za").has_value());
  EXPECT_EQ(decode(Kind::thread, "t_aaaaaa"), 0);
}

}  // namespace
}  // namespace brelk::daemon::tools::id
