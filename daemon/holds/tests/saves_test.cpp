// The daemon's own saves as the write boundary keeps them: exact stamps, plan saves under way
// (two may overlap), and a file that changed since its save.
#include <gtest/gtest.h>

#include "daemon/holds/saves.hpp"

namespace brelk::daemon::holds {
namespace {

const Stamp kLeft{"1700000000000000001", 12};
const Stamp kLater{"1700000000000000002", 12};

TEST(Saves, OnlyTheExactFileAndStampAreTheDaemonsSave) {
  Boundary b;
  b.saved("/w/app/a.txt", kLeft, false);
  EXPECT_TRUE(b.is_saved("/w/app/", "a.txt", kLeft));
  EXPECT_FALSE(b.is_saved("/w/app", "a.txt", kLater));
  EXPECT_FALSE(b.is_saved("/w/app", "a.txt", Stamp{kLeft.mtime, 13}));
  EXPECT_FALSE(b.is_saved("/w/app", "b.txt", kLeft));
  // A window's save of a plain file is no plan save.
  EXPECT_FALSE(b.plan_save("/w/app/a.txt", kLeft));

  // The same stamp again keeps the entry; another stamp means the file moved on.
  b.changed("/w/app", "a.txt", kLeft);
  EXPECT_TRUE(b.is_saved("/w/app", "a.txt", kLeft));
  b.changed("/w/app", "a.txt", kLater);
  EXPECT_FALSE(b.is_saved("/w/app", "a.txt", kLeft));
}

TEST(Saves, APlanSaveCountsWhileUnderWayAndWhileTheFileIsAsItLeftIt) {
  Boundary b;
  const std::string plan = "/w/app/openspec/changes/x/tasks.md";
  b.began(plan);
  b.began(plan);
  EXPECT_TRUE(b.plan_save(plan, std::nullopt));
  b.ended(plan);
  EXPECT_TRUE(b.plan_save(plan, std::nullopt)) << "the other save still runs";
  b.ended(plan);
  b.ended(plan);  // an end without its start changes nothing
  EXPECT_FALSE(b.plan_save(plan, kLeft));

  b.saved(plan, kLeft, true);
  EXPECT_TRUE(b.plan_save(plan, kLeft));
  EXPECT_FALSE(b.plan_save(plan, kLater));
  EXPECT_FALSE(b.plan_save(plan, std::nullopt)) << "a file that cannot be read is not the save";
  EXPECT_TRUE(b.is_saved("/w/app", "openspec/changes/x/tasks.md", kLeft));
}

}  // namespace
}  // namespace brelk::daemon::holds
