// The task list folder pick through the real shell under Xvfb: the picker answered by the test's
// answers, a stand-in daemon that logs what it is asked. A cancelled pick answers null and asks
// nothing; a picked folder goes to the daemon as "spec.choose". The task and pull commands
// reach it as well.
#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/link/helpers.hpp"
#include "app/tests/support.hpp"

namespace brelk::app::testing {
namespace {

TEST(GuiSpecs, ACancelledFolderPickAnswersNullAndAsksNothing) {
  Install install("gui_specs_pick", false);
  TempDir dir;
  const fs::path home = dir.path / "h";
  const fs::path requests = dir.path / "requests";
  fs::create_directories(home / "specs");
  std::ofstream(dir.path / "answers") << "{\"pick\":null}\n"
                                      << json::dump(json::Value{{"pick", (home / "specs").string()}}) << "\n";
  Program app(install.app, {},
              {{"HOME", home.string()},
               {"BRELK_TEST_MIRROR", (dir.path / "mirror").string()},
               {"BRELK_TEST_CONTROL", (dir.path / "control").string()},
               {"BRELK_TEST_ANSWERS", (dir.path / "answers").string()},
               {"FAKE_DAEMON", "serve"},
               {"FAKE_LOG", requests.string()}},
              dir.path / "app");
  struct End {
    Program& app;
    fs::path home;
    ~End() {
      app.signal(SIGKILL);
      if (auto pid = read_lock_pid(data_of(home))) ::kill(static_cast<pid_t>(*pid), SIGTERM);
    }
  } end{app, home};
  ASSERT_TRUE(wait_until([&] {
    for (auto& line : json_lines(dir.path / "mirror")) {
      if (line.value("emit", "") == "brelk:connection" && line["payload"].value("state", "") == "connected") return true;
    }
    return false;
  }, 30s)) << app.err();
  auto client = LineClient::connect(dir.path / "control", 30s);
  ASSERT_TRUE(client);
  auto invoke = [&] {
    const json::Value line{{"invoke", "spec_choose_folder"}, {"window", "main"}, {"args", {{"project", 7}, {"ticket", "t1"}}}};
    if (!client->send(line)) return json::Value("not sent");
    auto answer = client->read(30s);
    return answer ? *answer : json::Value("no answer");
  };
  auto chosen = [&] {
    std::vector<json::Value> out;
    for (auto line : json_lines(requests)) {
      if (line.value("req", "") != "spec.choose") continue;
      line.erase("id");
      out.push_back(line);
    }
    return out;
  };

  EXPECT_EQ(invoke(), (json::Value{{"ok", nullptr}})) << app.err();
  EXPECT_EQ(chosen().size(), 0u);
  // The stand-in answers null to what it does not know; the request is what counts here.
  EXPECT_EQ(invoke(), (json::Value{{"ok", nullptr}})) << app.err();
  EXPECT_EQ(chosen(), (std::vector<json::Value>{
                          {{"req", "spec.choose"}, {"project", 7}, {"ticket", "t1"}, {"path", (home / "specs").string()}}}));

  // The app has the task and pull request commands too: each reaches the daemon.
  for (const auto& [command, req] : {std::pair{"task_holds", "task.holds"}, std::pair{"pull_list", "pull.list"}}) {
    ASSERT_TRUE(client->send({{"invoke", command}, {"window", "main"}, {"args", {{"project", 7}}}}));
    auto answer = client->read(30s);
    EXPECT_EQ(answer, (json::Value{{"ok", nullptr}})) << command;
    EXPECT_TRUE(wait_until([&, req = std::string(req)] {
      for (auto& line : json_lines(requests)) {
        if (line.value("req", "") == req && line.value("project", 0) == 7) return true;
      }
      return false;
    }, 10s)) << command;
  }
}

}  // namespace
}  // namespace brelk::app::testing
