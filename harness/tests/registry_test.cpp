/*
 * Checks the table that maps harness keys and binary names to adapters, and the helpers built on
 * it. The slots repeat facts that the adapters also state, such as forwarded variables and program
 * names, so the tests compare the two sides. The last test covers the creation and repair of the
 * private run folders.
 */
#include "harness/registry.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "harness/tests/test_home.hpp"

using namespace brelk::harness;
namespace fs = std::filesystem;
using namespace brelk::harness::fixture;

namespace {
}  // namespace

TEST(Registry, KeysInOrderAndExactLookup) {
  // The order is part of the contract here, as the vectors are compared element by element.
  EXPECT_EQ(registry::keys(), (std::vector<std::string_view>{"claude", "codex", "opencode", "agy"}));
  EXPECT_TRUE(registry::known("agy"));
  // Lookup is case-sensitive: "Claude" is not "claude".
  EXPECT_FALSE(registry::known("Claude"));
  auto unknown = registry::lookup("Claude");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, "not-found");
  EXPECT_FALSE(registry::by_binary("gemini"));
  for (auto key : registry::keys()) {
    auto h = registry::lookup(key);
    // Every harness is served by its adapter, whose identity matches its slot.
    ASSERT_TRUE(h) << key << ": " << h.error().message;
    EXPECT_EQ((*h)->about().key, key);
  }
  // The binary name may differ from the key: antigravity leads to the slot agy.
  auto agy = registry::by_binary("antigravity");
  ASSERT_TRUE(agy) << agy.error().message;
  EXPECT_EQ((*agy)->about().key, "agy");
}

TEST(Registry, ChildVariablesOfAllFour) {
  EXPECT_EQ(registry::child_variables(),
            (std::vector<std::string>{"CLAUDE_CODE_MESSAGING_SOCKET", "CLAUDE_CODE_MESSAGING_TOKEN",
                                      "CLAUDE_CODE_ENTRYPOINT", "BRELK_OPENCODE_SOCKET",
                                      "BRELK_OPENCODE_TOKEN"}));
  for (const auto& slot : registry::slots()) {
    // A slot may have no adapter function, or one that returns null. Both are skipped, since there
    // is nothing to compare.
    if (!slot.adapter || !slot.adapter()) continue;
    const Harness* h = slot.adapter();
    std::vector<std::string> expected(slot.forward_env.begin(), slot.forward_env.end());
    EXPECT_EQ(h->forward_env(), expected) << slot.key;
    std::vector<std::string> programs(slot.program_names.begin(), slot.program_names.end());
    EXPECT_EQ(h->about().program_names, programs) << slot.key;
  }
}

TEST(Registry, UnknownHarnessNames) {
  // An unknown harness is not an error here: the title comes back unchanged and the short model is
  // empty.
  EXPECT_EQ(registry::title_name("nobody", "a title"), "a title");
  EXPECT_FALSE(registry::short_model("nobody", "model"));
}

TEST(Registry, PrepareRunFolders) {
  TempDir t;
  fs::path data = t.path / "data";
  // The result lists problems, so an empty one means success. The run folder and its opencode
  // child are both created with access for the owner alone.
  EXPECT_TRUE(registry::prepare_run_folders(data).empty());
  EXPECT_EQ(mode_of(data / "run" / "opencode"), 0700u);
  EXPECT_EQ(mode_of(data / "run"), 0700u);
  // An existing folder with wider permissions must be tightened from 0755 back to 0700, not
  // accepted as it is.
  fs::permissions(data / "run" / "opencode", fs::perms(0755));
  EXPECT_TRUE(registry::prepare_run_folders(data).empty());
  EXPECT_EQ(mode_of(data / "run" / "opencode"), 0700u);

  fs::path blocked = t.path / "blocked";
  fs::create_directories(blocked);
  // A regular file named run makes it impossible to create run/opencode. The failure comes back as
  // one message that names the full path, and the system's reason follows the colon.
  std::ofstream(blocked / "run") << "a file where a folder belongs";
  auto problems = registry::prepare_run_folders(blocked);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind("cannot make " + (blocked / "run" / "opencode").string() + ": ", 0), 0u)
      << problems[0];
}
