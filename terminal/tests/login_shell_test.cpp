// The one rule of the login shell: SHELL when it names zsh or bash, else the preferred shell,
// else the first of /bin/zsh and /bin/bash that exists, else /bin/sh.
#include "terminal/login_shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace brelk::terminal {
namespace {

TEST(LoginShell, ChooseShell) {
  auto only = [](std::vector<std::string> present) {
    return [present = std::move(present)](const std::filesystem::path& p) {
      return std::find(present.begin(), present.end(), p.string()) != present.end();
    };
  };
  const std::optional<std::filesystem::path> none;
  const auto all = only({"/bin/zsh", "/bin/bash"});
  EXPECT_EQ(choose_shell("/usr/local/bin/bash", none, all), "/usr/local/bin/bash");
  EXPECT_EQ(choose_shell("/opt/zsh", "/bin/sh", all), "/opt/zsh");
  EXPECT_EQ(choose_shell("/usr/bin/fish", none, all), "/bin/zsh");
  EXPECT_EQ(choose_shell("/usr/bin/fish", "/hooks/bash", all), "/hooks/bash");
  EXPECT_EQ(choose_shell("/bin/bash5", none, all), "/bin/zsh");
  EXPECT_EQ(choose_shell("/bin/bash/", none, all), "/bin/zsh");
  EXPECT_EQ(choose_shell("", none, all), "/bin/zsh");
  EXPECT_EQ(choose_shell(std::nullopt, none, all), "/bin/zsh");
  EXPECT_EQ(choose_shell(std::nullopt, none, only({"/bin/bash"})), "/bin/bash");
  EXPECT_EQ(choose_shell("/bin/dash", none, only({})), "/bin/sh");
}

}  // namespace
}  // namespace brelk::terminal
