// Pages of listed levels, failure codes and job deadlines.
#include "files/listing.hpp"

#include <gtest/gtest.h>

#include "files/deadlines.hpp"

namespace brelk::filesvc {
namespace {

TEST(LevelPage, EmptyBeyondAndBounded) {
  LevelCopy empty;
  EXPECT_EQ(empty.page(0), R"({"entries":[],"total":0,"next":null,"capped":false})");
  // Entries are ready JSON texts and go into the page unquoted. The other two values are the
  // listing number and the capped flag.
  LevelCopy two{{"1", "2"}, 7, true};
  // An offset past the end is no error: the page is empty but still reports the real total.
  EXPECT_EQ(two.page(5), R"({"entries":[],"total":2,"next":null,"capped":true})");
  EXPECT_EQ(two.page(1), R"({"entries":[2],"total":2,"next":null,"capped":true})");

  LevelCopy many;
  many.listing = 3;
  for (int i = 0; i < 25'000; ++i) many.entries.push_back("0");
  auto p = many.page(0);
  // A page stops at 10,000 entries. The cursor packs listing and offset as listing * 1,048,576 +
  // offset, here 3,145,728 + 10,000 = 3,155,728.
  EXPECT_NE(p.find("\"next\":3155728,"), std::string::npos);
  // 9,999 commas separate the entries and three more separate the four members of the page.
  EXPECT_EQ(std::count(p.begin(), p.end(), ','), 10'000 - 1 + 3);
  EXPECT_EQ(cursor(3, 100), 3'145'828u);

  // An entry larger than the byte limit still goes out alone, or paging could not get past it. The
  // next page starts at offset 1 of listing 1, hence 1,048,577.
  LevelCopy big{{std::string(kPageBytes + 10, 'x'), "y"}, 1, false};
  auto q = big.page(0);
  EXPECT_EQ(q.size(), kPageBytes + 10 + std::string(R"({"entries":[],"total":2,"next":1048577,"capped":false})").size());
}

TEST(Failures, NamesAndCodes) {
  EXPECT_EQ(errno_name(ELOOP), "ELOOP");
  EXPECT_EQ(errno_name(35), "errno 35");
  EXPECT_EQ(errno_name(std::nullopt), "an error with no errno");
  using control::ErrorCode;
  EXPECT_EQ(code_of_failure(Failure::plain(std::string(kNoGit))), ErrorCode::no_git);
  EXPECT_EQ(code_of_failure(Failure::plain("this branch shares no history with its default branch")),
            ErrorCode::no_merge_base);
  EXPECT_EQ(code_of_failure(Failure{"x", ELOOP}), ErrorCode::not_found);
  EXPECT_EQ(code_of_failure(Failure{"x", EACCES}), ErrorCode::not_readable);
  // An errno outside the mapped ones gives no code rather than a general one.
  EXPECT_EQ(code_of_failure(Failure{"x", EIO}), std::nullopt);
  EXPECT_EQ(code_of_failure(Failure::plain("x")), std::nullopt);
  EXPECT_EQ(ok_frame(4, "[1]"), R"({"re":4,"ok":[1]})");
}

TEST(Deadlines, BoundariesStartedAndLate) {
  using namespace std::chrono_literals;
  Deadlines d;
  const Instant t{};
  EXPECT_FALSE(d.wait(t));
  auto [a, da] = d.push(1, 10, Kind::FileRead, FolderId{}, "a", t);
  auto [b, db] = d.push(1, 11, Kind::FilesList, FolderId{}, "", t);
  auto [s, ds] = d.push(1, 12, Kind::GitStage, FolderId{}, "x", t);
  EXPECT_EQ(a, 1u);
  auto started = std::make_shared<std::atomic<bool>>(false);
  d.set_started(s, started);
  ASSERT_TRUE(claim(started));  // the worker takes the staging job
  // The entries were pushed at t and run four seconds, so three remain at t + 1s; past the
  // deadline the wait is zero, not negative.
  EXPECT_EQ(*d.wait(t + 1s), 3s);
  EXPECT_EQ(*d.wait(t + 5s), Instant::duration::zero());
  EXPECT_TRUE(d.expired(t + 4s - 1ns).empty());
  auto gone = d.expired(t + 4s);
  // The staging job has the same deadline but its flag was claimed, so it is not given up.
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_EQ(gone[0].id, 10u);
  EXPECT_EQ(gone[1].id, 11u);
  EXPECT_FALSE(d.wait(t + 10s));  // only the started staging job is open
  EXPECT_TRUE(d.expired(t + 10s).empty());
  EXPECT_EQ(d.arrived(a).first, Arrival::Late);
  // Much later the record of an expired job is forgotten, so b turns from late into unknown, while
  // the started job s still counts as on time.
  d.expired(t + 40s);
  EXPECT_EQ(d.arrived(b).first, Arrival::Unknown);
  EXPECT_EQ(d.arrived(s).first, Arrival::OnTime);

  // A staging job the worker has not taken is given up by claiming its flag, so the worker can
  // no longer start it.
  auto [w, dw] = d.push(1, 13, Kind::FilesWrite, FolderId{}, "y", t);
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  d.set_started(w, waiting);
  ASSERT_EQ(d.expired(t + 4s).size(), 1u);
  EXPECT_FALSE(claim(waiting));
}

}  // namespace
}  // namespace brelk::filesvc
