// The plugin script run under Node.js with a stub plugin context, a recording hook program and
// real Unix sockets.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "harness/opencode.hpp"
#include "harness/tests/test_home.hpp"

using namespace brelk::harness;
namespace fs = std::filesystem;
using namespace brelk::harness::fixture;

namespace {

const fs::path kFixtures = fs::path(__FILE__).parent_path() / "fixtures" / "opencode";

// Runs one scenario of the driver against the plugin made for this data folder; the exit code.
int run(const TempDir& t, const fs::path& data, std::string_view scenario) {
  // The hook is copied next to the generated plugin and chmodded there, so the scenario runs an
  // executable copy and the fixture in the source tree keeps its mode.
  fs::path hook = t.path / "hook.sh";
  fs::copy_file(kFixtures / "hook.sh", hook, fs::copy_options::overwrite_existing);
  fs::permissions(hook, fs::perms(0700));
  fs::path plugin = t.path / "index.mjs";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // node loads the module.
  std::ofstream(plugin) << opencode::plugin_text(hook, data, "brelk");
  fs::path logs = t.path / "logs";
  fs::create_directories(logs);
  // The log folder is passed twice, in the environment and as a driver argument. The single quotes
  // keep a path with spaces as one word for the shell.
  std::string command = fmt::format("BRELK_TEST_LOGS='{}' node '{}' '{}' '{}' '{}'", logs.string(),
                                    (kFixtures / "driver.mjs").string(), plugin.string(),
                                    logs.string(), scenario);
  int status = std::system(command.c_str());
  // A shell that ended by a signal has no exit status. The -1 differs from the 0 each test
  // expects, so such a run fails.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_node() { return std::system("node --version > /dev/null 2>&1") == 0; }

struct Plugin : ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(Plugin, Scenario) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  TempDir t;
  fs::path data = t.path / "data";
  fs::create_directories(opencode::run_folder(data));
  EXPECT_EQ(run(t, data, GetParam()), 0);
}

INSTANTIATE_TEST_SUITE_P(OpenCodePlugin, Plugin, ::testing::Values("events", "children", "channel"));

TEST(OpenCodePlugin, NoChannelWhenTheSocketPathIsTooLong) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  TempDir t;
  fs::path data = t.path / std::string(100, 'd');
  fs::create_directories(opencode::run_folder(data));
  // Guards the premise: even a socket name as short as 1.sock gives a path over 103 characters.
  // With a shorter path, the scenario would no longer exercise the length limit.
  ASSERT_GT((opencode::run_folder(data) / "1.sock").string().size(), 103u);
  EXPECT_EQ(run(t, data, "nochannel"), 0);
}

TEST(OpenCodePlugin, NoChannelWithoutTheRunFolder) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  TempDir t;
  // Nothing creates this data folder, as run() makes only the log folder, so the plugin starts
  // without a place for its socket.
  EXPECT_EQ(run(t, t.path / "missing", "nochannel"), 0);
}
