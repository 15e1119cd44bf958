// The folder actions of the window through the real shell under Xvfb: the picker answered by
// the test's answers, a stand-in daemon answering project.open, the held folder kept for a new
// project, and the failures in the window's words.
#include <signal.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "app/link/helpers.hpp"
#include "app/tests/support.hpp"
#include "protocol/folder.hpp"
#include "protocol/project.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::testing {
namespace {

struct App : StartedApp {
  // The answers and the extra variables are made from the home folder of the app.
  using Of = std::function<std::string(const fs::path& home)>;
  App(const Install& install, const Of& answers, const std::map<std::string, Of>& more)
      : StartedApp(install, {{{"FAKE_DAEMON", "serve"}}, std::nullopt, [&](const fs::path& home, Options& o) {
                               fs::create_directories(home / "src");
                               o.answers = answers(home);
                               for (const auto& [name, of] : more) o.env[name] = of(home);
                             }}) {}

  json::Value invoke(const std::string& command) { return ask({{"invoke", command}, {"window", "main"}}, 30s); }
  std::vector<json::Value> opens() const {
    std::vector<json::Value> out;
    for (auto line : json_lines(requests)) {
      if (line.value("req", "") != "project.open") continue;
      line.erase("id");
      out.push_back(line);
    }
    return out;
  }
};

TEST(GuiProjects, AHeldFolderWaitsForANewProjectAndACancelClearsIt) {
  Install install("gui_projects_held", false);
  App a(install,
        [](const fs::path& home) {
          return json::dump(json::Value{{"pick", (home / "src").string()}}) + "\n{\"pick\":null}\n";
        },
        {{"FAKE_OPEN", [](const fs::path& home) {
            Held held;
            held.path = (home / "src").string();
            return record::to_text(OpenResult{held});
          }}});
  ASSERT_TRUE(a.connected()) << a.app->err();
  // Nothing held yet: refused before anything is sent.
  EXPECT_EQ(a.invoke("open_folder_new"),
            (json::Value{{"err", {{"code", "error"}, {"path", ""}, {"reason", "no folder waits for a new project: open the folder again"}}}}));
  auto opened = a.invoke("open_folder");
  ASSERT_TRUE(opened.contains("ok")) << json::dump(opened) << a.app->err();
  EXPECT_EQ(opened["ok"]["held"]["shown"], "~/src");
  auto fresh = a.invoke("open_folder_new");
  ASSERT_TRUE(fresh.contains("ok")) << json::dump(fresh);
  EXPECT_EQ(a.opens(), (std::vector<json::Value>{{{"req", "project.open"}, {"path", (a.home / "src").string()}, {"new", false}},
                                                 {{"req", "project.open"}, {"path", (a.home / "src").string()}, {"new", true}}}));
  // A cancelled picker answers null and forgets the held folder.
  EXPECT_EQ(a.invoke("open_folder"), (json::Value{{"ok", nullptr}}));
  EXPECT_EQ(a.invoke("open_folder_new")["err"]["reason"], "no folder waits for a new project: open the folder again");
  EXPECT_EQ(a.opens().size(), 2u);
}

}  // namespace
}  // namespace brelk::app::testing
