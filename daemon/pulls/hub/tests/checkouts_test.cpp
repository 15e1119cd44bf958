// The short state of one pull request for the brief and triage: the stored row with the last
// read's status laid over it, and the merge state only the hub remembers.
#include "daemon/pulls/hub/checkouts.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "daemon/core/tests/rig.hpp"
#include "daemon/pulls/hub/plug.hpp"

namespace brelk::daemon::pulls_hub {
namespace {

TEST(PullsBand, StoredRowLastReadAndMergeState) {
  rig::ThreadsEnd threads_end;
  auto dir = rig::temp_folder("brelk-band");
  auto ch = channel<ToHub>();
  Hub hub(rig::hub_init(dir, ch.first, [] { return Clock::time_point{}; }, false));

  store::PullRow stored;
  stored.id = 7;
  stored.project = 3;
  stored.state = "open";
  stored.review = "changes";
  stored.checks_failing = 2;
  // The values in order: the project, the failing checks, whether it is live, whether changes are
  // asked for, and whether it conflicts.
  EXPECT_EQ(pulls_band(hub, stored), (Band{3, 2, true, true, false})) << "the stored row alone";

  struct Case {
    const char* what;
    std::string state;
    std::optional<std::string> review;
    std::optional<std::int64_t> failing;
    Band want;
  };
  // Counts outside 0 to 4294967295 become 0 and are not cut to the nearest limit: 4294967296 gives
  // 0, while 4294967295 is kept.
  const Case cases[] = {
      {"a draft is live", "draft", std::nullopt, 0, {3, 0, true, false, false}},
      {"merged is not live; approved is no change asked", "merged", "approved", 1, {3, 1, false, false, false}},
      {"a negative count is none", "open", std::nullopt, -1, {3, 0, true, false, false}},
      {"a count past 32 bits is none", "open", std::nullopt,
       std::int64_t{std::numeric_limits<std::uint32_t>::max()} + 1, {3, 0, true, false, false}},
      {"the largest 32-bit count", "closed", "required", std::numeric_limits<std::uint32_t>::max(),
       {3, std::numeric_limits<std::uint32_t>::max(), false, false, false}},
      {"no count", "unknown", "changes", std::nullopt, {3, 0, false, true, false}},
  };
  for (const auto& c : cases) {
    store::PullStatus read;
    read.state = c.state;
    read.review = c.review;
    read.checks_failing = c.failing;
    // The stored row still says "changes" with 2 failing checks. The cases without a review or a
    // count expect false and 0, so an empty value of the last read also hides the stored one.
    state(hub).pulls.rows[stored.id].overlay = std::pair{read, std::int64_t{5}};
    EXPECT_EQ(pulls_band(hub, stored), c.want) << c.what;
  }

  // The merge state sits beside the overlay, not in it, so the overlay of the last case can stay.
  // Only conflicts sets the flag; behind leaves it false.
  state(hub).pulls.rows[stored.id].merge = pulls::fold::Merge::conflicts;
  EXPECT_TRUE(pulls_band(hub, stored).conflicts);
  state(hub).pulls.rows[stored.id].merge = pulls::fold::Merge::behind;
  EXPECT_FALSE(pulls_band(hub, stored).conflicts);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brelk::daemon::pulls_hub
