/*
 * Opens a store in a temporary folder and expects success.
 */
#include <gtest/gtest.h>
#include "store/tests/fixture.hpp"
TEST(Smoke, Opens) {
  brelk::store::testing::TempFolder dir;
  auto s = brelk::store::testing::open_store(dir.path);
  ASSERT_TRUE(s);
}
