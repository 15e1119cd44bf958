/*
 * Pins down the rules of the value types the harness adapters exchange: which ids and values are
 * accepted, and what a refused change leaves behind. Each case builds its own objects and touches
 * neither disk nor processes.
 */
#include "harness/harness.hpp"

#include <gtest/gtest.h>

using namespace brelk::harness;

TEST(HarnessTypes, ConversationIdBounds) {
  EXPECT_FALSE(ConversationId::make(std::string(129, 'a')));
  EXPECT_TRUE(ConversationId::make(std::string(128, 'a')));
  EXPECT_FALSE(ConversationId::make(""));
  // The last sample is U+0085, a control character outside ASCII; blanks and accented letters are
  // accepted below.
  for (std::string bad : {"a\tb", "a\nb", "a\x7f", "a\xC2\x85"})
    EXPECT_FALSE(ConversationId::make(bad)) << bad;
  EXPECT_EQ(ConversationId::make("é x")->text(), "é x");
}

TEST(HarnessTypes, UuidPattern) {
  std::string u = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
  EXPECT_TRUE(accepts(IdPattern::Uuid, u));
  std::string upper = u;
  upper[1] = 'B';
  EXPECT_FALSE(accepts(IdPattern::Uuid, upper));
  EXPECT_FALSE(accepts(IdPattern::Uuid, u.substr(1)));
  EXPECT_FALSE(accepts(IdPattern::Uuid, u + "0"));
  std::string moved = u;
  // Swapping the hyphen with its neighbour keeps the length and the set of characters, so only a
  // check of positions can refuse it.
  std::swap(moved[8], moved[9]);
  EXPECT_FALSE(accepts(IdPattern::Uuid, moved));
  EXPECT_TRUE(accepts(IdPattern::OpenCodeSession, "ses_0123456789abAbCdEfGhIj1234"));
  EXPECT_FALSE(accepts(IdPattern::OpenCodeSession, u));
}

TEST(HarnessTypes, EnvPush) {
  Env env;
  EXPECT_TRUE(env.push("A", "1"));
  EXPECT_TRUE(env.push("B", "2"));
  // Pushing a known name replaces its value and moves the pair to the end: two pairs remain, with
  // A last.
  EXPECT_TRUE(env.push("A", "3"));
  ASSERT_EQ(env.pairs().size(), 2u);
  EXPECT_EQ(env.get("A"), "3");
  EXPECT_EQ(env.pairs().back().first, "A");
  EXPECT_FALSE(env.push("", "x"));
  // A refused push must leave the earlier value of B, "2", in place.
  EXPECT_FALSE(env.push("B", std::string(4097, 'v')));
  EXPECT_EQ(env.get("B"), "2");
  EXPECT_TRUE(env.push("C", std::string(4096, 'v')));
  EXPECT_FALSE(env.get("D"));
}

TEST(HarnessTypes, ContextLimits) {
  Context c;
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(c.set("k" + std::to_string(i), "v"));
  EXPECT_FALSE(c.set("k16", "v"));
  // The limit counts keys, so a known key can still be changed when all 16 are taken.
  EXPECT_TRUE(c.set("k3", "again"));
  EXPECT_EQ(c.get("k3"), "again");
  EXPECT_FALSE(c.set("k4", std::string(4097, 'v')));
  EXPECT_EQ(c.get("k4"), "v");
  EXPECT_FALSE(c.get("k16"));
}

TEST(HarnessTypes, HostConfigDir) {
  Host h;
  h.home = "/home/u";
  EXPECT_EQ(h.config_dir("CODEX_HOME", ".codex"), "/home/u/.codex");
  // An empty override counts as unset and falls back to the folder under home.
  h.overrides["CODEX_HOME"] = "";
  EXPECT_EQ(h.config_dir("CODEX_HOME", ".codex"), "/home/u/.codex");
  h.overrides["CODEX_HOME"] = "/elsewhere";
  EXPECT_EQ(h.config_dir("CODEX_HOME", ".codex"), "/elsewhere");
  // This host has no runner, and run must answer with its error value.
  auto r = h.run({"true"});
  ASSERT_FALSE(r);
}

TEST(HarnessTypes, ValueNames) {
  EXPECT_EQ(name_of(Source::Startup), "startup");
  // Other has no name as a source but is reported as "other" as an end reason, so the two
  // overloads differ in return type.
  EXPECT_FALSE(name_of(Source::Other));
  EXPECT_EQ(name_of(EndReason::Other), "other");
  EXPECT_EQ(name_of(ToolKind::Mcp), "MCP");
  EXPECT_FALSE(name_of(ToolKind::Question));
  EXPECT_EQ(name_of(AskKind::Question), "question");
  EXPECT_FALSE(types::no_signal(Event{}));
}
