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

struct App {
  TempDir dir;
  fs::path home = dir.path / "h";
  fs::path requests = dir.path / "requests";
  std::unique_ptr<Program> app;
  std::optional<LineClient> client;

  // The answers and the extra variables are made from the home folder of the app.
  using Of = std::function<std::string(const fs::path& home)>;
  App(const Install& install, const Of& answers, std::map<std::string, Of> more) {
    fs::create_directories(home / "src");
    std::ofstream(dir.path / "answers") << answers(home);
    std::map<std::string, std::string> extra;
    for (const auto& [name, of] : more) extra[name] = of(home);
    extra["HOME"] = home.string();
    extra["BRELK_TEST_MIRROR"] = (dir.path / "mirror").string();
    extra["BRELK_TEST_CONTROL"] = (dir.path / "control").string();
    extra["BRELK_TEST_ANSWERS"] = (dir.path / "answers").string();
    extra["FAKE_DAEMON"] = "serve";
    extra["FAKE_LOG"] = requests.string();
    app = std::make_unique<Program>(install.app, std::vector<std::string>{}, extra, dir.path / "app");
  }
  ~App() {
    app->signal(SIGKILL);
    if (auto pid = read_lock_pid(data_of(home))) ::kill(static_cast<pid_t>(*pid), SIGTERM);
  }
  bool connected() {
    return wait_until([&] {
      for (auto& line : json_lines(dir.path / "mirror")) {
        if (line.value("emit", "") == "brelk:connection" && line["payload"].value("state", "") == "connected") return true;
      }
      return false;
    }, 30s);
  }
  json::Value invoke(const std::string& command) {
    if (!client) client = LineClient::connect(dir.path / "control", 30s);
    if (!client) return "no control socket";
    if (!client->send({{"invoke", command}, {"window", "main"}})) return "not sent";
    auto answer = client->read(30s);
    return answer ? *answer : json::Value("no answer");
  }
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
