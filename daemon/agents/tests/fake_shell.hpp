#pragma once
// The stand-in login shell of tests/fixtures/login-shells (its modes are described there), a
// temp folder, and the runs the fake logged: each run's words in order.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "daemon/agents/runner.hpp"
#include "platform/tests/temp_dir.hpp"

namespace brelk::agents::testing {

namespace fs = std::filesystem;

inline const fs::path kFakeBash = fs::path(BRELK_SOURCE_DIR) / "tests/fixtures/login-shells/bash";
inline const fs::path kFakeZsh = fs::path(BRELK_SOURCE_DIR) / "tests/fixtures/login-shells/zsh";

// A temp folder with the fake's log in it.
struct Temp : ::brelk::testing::TempDir {
  const fs::path path = TempDir::path();
  fs::path log() const { return path / "shell.log"; }
};

using ShellRun = std::vector<std::string>;

// The runs in a fake shell's log; none when it never ran.
inline std::vector<ShellRun> runs(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<ShellRun> out;
  ShellRun run;
  std::string word;
  for (char c : text) {
    if (c == '\0') {
      run.push_back(word);
      word.clear();
    } else if (c == '\n' && word.empty()) {
      out.push_back(run);
      run.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// An environment for the fake: a PATH, its log, and `extra`.
inline runner::Pairs fake_env(const Temp& tmp, runner::Pairs extra = {}) {
  runner::Pairs env{{"PATH", "/usr/bin:/bin"}, {"FAKE_SHELL_LOG", tmp.log().string()}};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace brelk::agents::testing
