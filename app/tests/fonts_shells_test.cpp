// The two lists the Settings window offers: monospace font families (over families of our own,
// and through the tests' shell) and the shells that a terminal can start.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings/fonts.hpp"
#include "app/shell/fake_shell.hpp"
#include "app/tests/support.hpp"

namespace brelk::app {
namespace {

TEST(CodeFamilies, OnlyMonospaceFamiliesStayButTheHiddenAndTheExcluded) {
  const std::vector<FontFamily> listed = {
      {"DejaVu Sans Mono", true}, {"DejaVu Sans", false},         {"SF Mono", true},
      {"Symbols Nerd Font Mono", true}, {".Hidden Mono", true},  {"Menlo", true},
      {"SF Mono Nerd", true},     {"sf mono", true},
  };
  EXPECT_EQ(fonts::code_families(listed),
            (std::vector<std::string>{"DejaVu Sans Mono", "Menlo", "sf mono", "SF Mono Nerd"}));
  EXPECT_EQ(fonts::code_families({}), std::vector<std::string>{});
}

TEST(CodeFamilies, TheSortIgnoresCaseStablyAndDropsARepeatedName) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> sorted;
  };
  const std::vector<Case> cases = {
      // A lower-case name stands among the others, not after every upper-case one.
      {{"Zed Mono", "iosevka", "Hack", "anonymous Pro"}, {"anonymous Pro", "Hack", "iosevka", "Zed Mono"}},
      // Names equal but for case keep the source's order.
      {{"mono b", "Mono A", "MONO B", "mono a"}, {"Mono A", "mono a", "mono b", "MONO B"}},
      {{"MONO B", "mono b"}, {"MONO B", "mono b"}},
      // A name given twice in a row stands once; a name between them keeps both.
      {{"Hack", "Fira Code", "Hack"}, {"Fira Code", "Hack"}},
      {{"Hack", "HACK", "Hack"}, {"Hack", "HACK", "Hack"}},
      // Unicode lower case, not ASCII: "\u00C9" sorts as "\u00E9", after "\u00E9b".
      {{"Zed", "\u00C9mile Mono", "\u00E9b\u00E8ne Mono"}, {"Zed", "\u00E9b\u00E8ne Mono", "\u00C9mile Mono"}},
      // Full lower case: the dotted capital I lowers to "i" and a combining dot above, so it sorts
      // after a plain "i" (a one-letter lower case would tie them and keep the source's order).
      {{"\u0130 Mono", "i Mono"}, {"i Mono", "\u0130 Mono"}},
  };
  for (const auto& c : cases) {
    std::vector<FontFamily> listed;
    for (const auto& n : c.names) listed.push_back({n, true});
    EXPECT_EQ(fonts::code_families(listed), c.sorted) << c.names.front();
  }
}

TEST(CodeFamilies, NamesBecomeTextAndKeepTheirFlags) {
  const auto families = fonts::families_of({{"Bad\xFFName", true}, {"Sans", false}});
  EXPECT_EQ(families, (std::vector<FontFamily>{{"Bad\uFFFDName", true}, {"Sans", false}}));
}

TEST(ReadFamilies, TheShellsFontSourceIsReadOnTheMainThreadOnly) {
  FakeShell shell;
  shell.set_fonts({{"Source Code Pro", true}, {"Noto Sans", false}, {"SF Mono", true}, {"courier", true}});
  // Off the main thread: the line and no family, and the font source is not asked.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fonts::read_families(shell), std::vector<std::string>{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), fonts::kOffMainLine);
  shell.settle();
  const auto before = shell.calls();
  EXPECT_EQ(std::count(before.begin(), before.end(), "fonts"), 0);

  auto listed = on_main<std::vector<std::string>>(shell, [&]() -> Result<std::vector<std::string>> {
    return fonts::read_families(shell);
  });
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(*listed, (std::vector<std::string>{"courier", "Source Code Pro"}));
  const auto calls = shell.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "fonts"), 1);
  EXPECT_EQ(shell.off_main(), 0);
}

TEST(IntegratedShells, TheBuiltInsThenTheFilesZshAndBashThatExistEachOnce) {
  struct Case {
    std::optional<std::string> file;
    std::set<std::string> existing;
    std::vector<std::string> shells;
  };
  const std::set<std::string> both = {"/bin/zsh", "/bin/bash"};
  const std::vector<Case> cases = {
      {"# /etc/shells: valid login shells\n/bin/sh\n/bin/zsh\n/bin/bash\n/usr/local/bin/bash\n",
       {"/bin/zsh", "/bin/bash", "/bin/sh", "/usr/local/bin/bash"}, {"/bin/zsh", "/bin/bash", "/usr/local/bin/bash"}},
      // Spaces and a carriage return around a path; Unicode white space is trimmed too.
      {"  /usr/bin/zsh\r\n\t/opt/bash \u00A0\r\n", {"/usr/bin/zsh", "/opt/bash"}, {"/usr/bin/zsh", "/opt/bash"}},
      // Merged /usr: the same file under two paths stands twice.
      {"/bin/bash\n/usr/bin/bash\n", {"/bin/bash", "/usr/bin/bash"}, {"/bin/bash", "/usr/bin/bash"}},
      // A path that is gone, another shell, a comment, a relative path, a name that only ends in
      // bash, a folder path and blank lines all drop out.
      {"/usr/bin/zsh\n/bin/dash\n# /bin/tcsh\nbin/bash\n/usr/bin/rbash\n/usr/bin/bash/\n\n   \n", both,
       {"/bin/zsh", "/bin/bash"}},
      {"/usr/bin/zsh", {"/usr/bin/zsh"}, {"/usr/bin/zsh"}},
      // No file, or one that is not UTF-8: the built-ins that exist.
      {std::nullopt, {"/bin/bash"}, {"/bin/bash"}},
      {"/usr/bin/zsh\n\xFF\n", {"/bin/zsh", "/usr/bin/zsh"}, {"/bin/zsh"}},
      {std::nullopt, {}, {}},
      {"", {"/usr/bin/zsh"}, {}},
  };
  for (const auto& c : cases) {
    auto exists = [&](const std::string& path) { return c.existing.contains(path); };
    EXPECT_EQ(settings::integrated_shells(c.file, exists), c.shells) << c.file.value_or("(none)");
  }
}

TEST(IntegratedShells, ARegularFileCountsThroughLinksButAFolderDoesNot) {
  testing::TempDir dir;
  const auto file = dir.path / "bash";
  std::ofstream(file) << "#!/bin/sh\n";
  std::filesystem::create_directory(dir.path / "zsh");
  std::filesystem::create_symlink(file, dir.path / "link");
  std::filesystem::create_symlink(dir.path / "gone", dir.path / "dangling");
  EXPECT_TRUE(settings::regular_file(file.string()));
  EXPECT_TRUE(settings::regular_file((dir.path / "link").string()));
  EXPECT_FALSE(settings::regular_file((dir.path / "zsh").string()));
  EXPECT_FALSE(settings::regular_file((dir.path / "dangling").string()));
  EXPECT_FALSE(settings::regular_file((dir.path / "missing").string()));
  // The machine's own list: every entry a regular zsh or bash, none twice.
  const auto shells = settings::integrated_shells();
  const std::set<std::string> unique(shells.begin(), shells.end());
  EXPECT_EQ(unique.size(), shells.size());
  for (const auto& s : shells) {
    EXPECT_TRUE(settings::regular_file(s)) << s;
    EXPECT_TRUE(s.ends_with("/bash") || s.ends_with("/zsh")) << s;
  }
}

}  // namespace
}  // namespace brelk::app
