#include "protocol/json.hpp"

#include <gtest/gtest.h>

using namespace brelk;

TEST(Json, LastKeyWinsInGenericParse) {
  auto v = json::parse(R"({"a":1,"a":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"], 2);
}

TEST(Json, DeepNestingFailsCleanly) {
  std::string deep(16 * 1024 * 1024, '[');
  auto v = json::parse(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind, "invalid-data");
  std::string ok(json::kMaxDepth, '[');
  ok += std::string(json::kMaxDepth, ']');
  EXPECT_TRUE(json::parse(ok));
}

TEST(Json, DumpReplacesInvalidUtf8) {
  json::Value v = std::string("a\xff" "b");
  EXPECT_EQ(json::dump(v), "\"a\xEF\xBF\xBD" "b\"");
}
