// The settings write against names planted beside the file it replaces.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness/setup.hpp"
#include "harness/tests/test_home.hpp"

namespace fs = std::filesystem;
using namespace brelk::harness;
using namespace brelk::harness::fixture;

namespace {

TEST(SetupWrite, APlantedLinkAtATemporaryNameIsLeftAlone) {
  TempDir t;
  const fs::path settings = t.path / "home/.claude/settings.json";
  const fs::path victim = t.path / "victim";
  write(settings, "{\"a\": 1}");
  write(victim, "precious\n");
  // The name an earlier form of the write used, and one a reader of the folder could guess.
  const fs::path planted =
      settings.parent_path() / (".settings.json.brelk-" + std::to_string(::getpid()) + ".tmp");
  fs::create_hard_link(victim, planted);

  const auto started = setup::read_file(settings);
  ASSERT_EQ(setup::write_atomic(settings, started, "{\"a\": 2}\n"), true);
  EXPECT_EQ(read(settings), "{\"a\": 2}\n");
  EXPECT_EQ(read(victim), "precious\n");
  EXPECT_EQ(fs::hard_link_count(victim), 2u);  // the planted name is still there
  std::size_t names = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(settings.parent_path())) ++names;
  EXPECT_EQ(names, 2u);  // the settings file and the planted name: no temporary left over
}

}  // namespace
