// The real shell's font source under Xvfb (ctest starts this program through xvfb-run and
// dbus-run-session): Pango's families with their monospace flags, and the list the Settings
// window offers, which holds the font that the "monospace" alias stands for.
#include <pango/pangocairo.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings/chars.hpp"
#include "app/settings/fonts.hpp"
#include "app/gtk/gtk_shell.hpp"

namespace brelk::app {
namespace {

// The family that fontconfig gives for "monospace".
std::string monospace_alias() {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoFontDescription* wanted = pango_font_description_from_string("monospace 12");
  PangoFont* font = pango_font_map_load_font(map, context, wanted);
  std::string family;
  if (font) {
    PangoFontDescription* got = pango_font_describe(font);
    if (const char* name = pango_font_description_get_family(got)) family = name;
    pango_font_description_free(got);
    g_object_unref(font);
  }
  pango_font_description_free(wanted);
  g_object_unref(context);
  return family;
}

TEST(GuiFonts, TheRealShellListsTheMonospaceAliasAmongItsMonospaceFamilies) {
  GtkShell shell(nullptr, nullptr);
  Result<std::vector<FontFamily>> listed = std::vector<FontFamily>{};
  std::vector<std::string> families;
  std::vector<std::string> off_main = {"not read"};
  std::string off_main_err;
  std::string alias;
  bool started = false;
  ShellHooks hooks;
  hooks.started = [&] {
    started = true;
    listed = shell.fonts();
    families = fonts::read_families(shell);
    ::testing::internal::CaptureStderr();
    std::thread([&] { off_main = fonts::read_families(shell); }).join();
    off_main_err = ::testing::internal::GetCapturedStderr();
    alias = monospace_alias();
    shell.quit();
  };
  shell.set_hooks(std::move(hooks));
  char name[] = "brelk-app";
  char* argv[] = {name, nullptr};
  shell.run(1, argv);

  ASSERT_TRUE(started);
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_FALSE(alias.empty());
  const auto in_listed = std::find_if(listed->begin(), listed->end(), [&](const FontFamily& f) { return f.name == alias; });
  ASSERT_NE(in_listed, listed->end()) << alias;
  EXPECT_TRUE(in_listed->monospace) << alias;
  // Proportional families are listed too, and flagged as such.
  EXPECT_TRUE(std::any_of(listed->begin(), listed->end(), [](const FontFamily& f) { return !f.monospace; }));
  EXPECT_NE(std::find(families.begin(), families.end(), alias), families.end()) << alias;
  EXPECT_TRUE(std::is_sorted(families.begin(), families.end(), [](const std::string& a, const std::string& b) {
    return settings::lower(a) < settings::lower(b);
  }));
  EXPECT_EQ(off_main, std::vector<std::string>{});
  EXPECT_EQ(off_main_err, fonts::kOffMainLine);
}

}  // namespace
}  // namespace brelk::app
