/*
 * Checks that the build time text holds nothing but digits; an empty text passes.
 */
#include "protocol/build.hpp"

#include <gtest/gtest.h>

TEST(Build, TimeTextIsDigitsOrEmpty) {
  for (char c : brelk::build::time_text()) EXPECT_TRUE(c >= '0' && c <= '9');
}
