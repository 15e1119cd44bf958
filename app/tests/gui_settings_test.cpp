// The Settings window of the real app under Xvfb (no window manager, so a window is where the
// app puts it) with the stand-in daemon: where it opens beside the main window, how its height
// follows settings_fit, that a moved window opens again where it was, that closing it gives the
// focus back to the main window, and a picture of the two windows side by side.
#include <signal.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/link/helpers.hpp"
#include "app/tests/support.hpp"

namespace brelk::app::testing {
namespace {

const json::Value kOk = {{"ok", nullptr}};

struct App {
  TempDir dir;
  fs::path home = dir.path / "h";
  fs::path mirror = dir.path / "mirror";
  std::unique_ptr<Program> app;
  std::optional<LineClient> client;

  explicit App(const Install& install) {
    fs::create_directories(home);
    std::map<std::string, std::string> extra;
    extra["HOME"] = home.string();
    extra["XDG_CONFIG_HOME"] = (dir.path / "config").string();
    extra["BRELK_TEST_MIRROR"] = mirror.string();
    extra["BRELK_TEST_CONTROL"] = (dir.path / "control").string();
    extra["FAKE_DAEMON"] = "serve";
    extra["FAKE_LOG"] = (dir.path / "requests").string();
    app = std::make_unique<Program>(install.app, std::vector<std::string>{}, extra, dir.path / "app");
  }
  ~App() {
    app->signal(SIGKILL);
    if (auto pid = read_lock_pid(data_of(home))) ::kill(static_cast<pid_t>(*pid), SIGTERM);
  }
  json::Value control(const json::Value& line) {
    if (!client) client = LineClient::connect(dir.path / "control", 30s);
    if (!client) return "no control socket";
    if (!client->send(line)) return "not sent";
    auto answer = client->read(30s);
    return answer ? *answer : json::Value("no answer");
  }
  json::Value invoke(const std::string& command, json::Value args, const std::string& from) {
    return control({{"invoke", command}, {"window", from}, {"args", std::move(args)}});
  }
  // The mirror's lines about one window, from line `from` on.
  std::vector<json::Value> ops(const std::string& label, std::size_t from = 0) const {
    std::vector<json::Value> out;
    auto lines = json_lines(mirror);
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].value("window", "") == label) out.push_back(lines[i]);
    }
    return out;
  }
  std::size_t mirror_size() const { return json_lines(mirror).size(); }
};

std::string window_id(const std::string& title) {
  return run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -1");
}

// x, y, width and height of an X window as xdotool reads them.
std::array<int, 4> geometry(const std::string& id) {
  std::istringstream in(run("xdotool getwindowgeometry --shell " + id));
  std::array<int, 4> out{-1, -1, -1, -1};
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") out[0] = value;
    if (key == "Y") out[1] = value;
    if (key == "WIDTH") out[2] = value;
    if (key == "HEIGHT") out[3] = value;
  }
  return out;
}

bool at(const std::string& id, std::array<int, 4> want) {
  return wait_until([&] { return geometry(id) == want; }, 10s);
}

std::string shown(const std::array<int, 4>& g) {
  return std::to_string(g[0]) + "," + std::to_string(g[1]) + " " + std::to_string(g[2]) + "x" + std::to_string(g[3]);
}

TEST(GuiSettings, OpensBesideTheMainWindowFitsItsTabAndComesBackWhereItWasMoved) {
  Install install("gui_settings", false);
  App a(install);
  ASSERT_TRUE(mirror_shows_connection(a.mirror, "connected", 30s)) << a.app->err();
  ASSERT_TRUE(wait_until([&] { return !window_id("Brelk").empty(); }, 15s)) << a.app->err();
  const std::string main = window_id("Brelk");
  // The main window on a frame of our own, on the 1600x1000 screen.
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(std::system(("xdotool windowsize " + main + " 1200 800 windowmove " + main + " 100 50").c_str()), 0);
  ASSERT_TRUE(at(main, {100, 50, 1200, 800})) << shown(geometry(main));

  // The kept choice is dark, so the new window is dark.
  ASSERT_EQ(a.invoke("appearance_set", {{"choice", "dark"}}, "settings"), kOk);
  ASSERT_EQ(a.control({{"menu", "settings"}}), kOk);
  ASSERT_TRUE(wait_until([&] { return !window_id("Settings").empty(); }, 15s)) << a.app->err();
  const std::string settings = window_id("Settings");
  auto created = a.ops("settings");
  ASSERT_FALSE(created.empty());
  // x = 100 + (1200 - 880) / 2, y = 50 + (800 - 720) / 2.
  EXPECT_EQ(created.front(), (json::Value{{"window", "settings"}, {"op", "create"}, {"x", 260}, {"y", 90},
                                          {"width", 880}, {"height", 720}, {"theme", "dark"}, {"show", true}}));
  EXPECT_EQ(geometry(settings)[0], 260);
  EXPECT_EQ(geometry(settings)[1], 90);
  // The page fits the window to its first tab by itself (its size, then its place kept): the
  // fits below come after that one, however late the page starts.
  ASSERT_TRUE(wait_until([&] {
    for (auto& op : a.ops("settings")) {
      if (op.value("op", "") == "frame" && op.contains("x")) return true;
    }
    return false;
  }, 30s)) << a.app->err();
  // The page fits again after each change of its layout (the settings read, the fonts): the fits
  // below start once its own have been quiet for a while, so that none comes between them.
  auto page_fits = [&] {
    std::size_t n = 0;
    for (auto& op : a.ops("settings")) n += op.value("op", "") == "frame" ? 1 : 0;
    return n;
  };
  for (std::size_t seen = page_fits(), quiet = 0; quiet < 15; ++quiet) {
    std::this_thread::sleep_for(100ms);
    if (const std::size_t now = page_fits(); now != seen) seen = now, quiet = 0;
  }

  // The height within 240 and the monitor's 1000 less 120; the top-left corner stays.
  struct Case {
    json::Value height;
    int want;
  };
  for (const Case& c : {Case{100, 240}, Case{5000, 880}, Case{612.4, 612}}) {
    ASSERT_EQ(a.invoke("settings_fit", {{"height", c.height}}, "settings"), kOk);
    EXPECT_TRUE(at(settings, {260, 90, 880, c.want})) << json::dump(c.height) << ": " << shown(geometry(settings));
  }
  // A bad height changes nothing.
  const auto bad = a.invoke("settings_fit", {{"height", "tall"}}, "settings");
  EXPECT_EQ(bad, (json::Value{{"err", "invalid args `height` for command `settings_fit`: invalid type: string \"tall\", expected f64"}}));
  EXPECT_TRUE(at(settings, {260, 90, 880, 612}));

  // Take a picture of the two windows side by side.
  ASSERT_EQ(std::system(("xdotool windowsize " + main + " 680 640 windowmove " + main + " 10 40").c_str()), 0);
  ASSERT_EQ(std::system(("xdotool windowmove " + settings + " 700 120").c_str()), 0);
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(std::system("import -window root /tmp/h115-settings-beside-main.png"), 0);

  // Moved, closed: the main window has the focus again; opened again: where it was moved to.
  ASSERT_TRUE(at(settings, {700, 120, 880, 612}));
  const std::size_t open_lines = a.mirror_size();
  ASSERT_EQ(a.control({{"close", "settings"}}), kOk);
  ASSERT_TRUE(wait_until([&] { return window_id("Settings").empty(); }, 10s));
  ASSERT_TRUE(wait_until([&] {
    for (auto& op : a.ops("main", open_lines)) {
      if (op.value("op", "") == "focus") return true;
    }
    return false;
  }, 10s)) << a.app->err();
  const std::size_t before = a.mirror_size();
  ASSERT_EQ(a.control({{"menu", "settings"}}), kOk);
  ASSERT_TRUE(wait_until([&] { return !window_id("Settings").empty(); }, 15s)) << a.app->err();
  auto again = a.ops("settings", before);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.front()["x"], 700);
  EXPECT_EQ(again.front()["y"], 120);
  EXPECT_EQ(geometry(window_id("Settings"))[0], 700);

  // open_settings on the open window tells it the section and brings it forward.
  const std::size_t told = a.mirror_size();
  ASSERT_EQ(a.invoke("open_settings", {{"section", "harnesses"}}, "main"), kOk);
  std::vector<std::string> seen;
  wait_until([&] {
    seen.clear();
    auto lines = json_lines(a.mirror);
    for (std::size_t i = told; i < lines.size(); ++i) {
      if (lines[i].value("emit", "") == "brelk:settings-section") seen.push_back("emit " + json::dump(lines[i]["payload"]));
      if (lines[i].value("window", "") == "settings") seen.push_back(lines[i].value("op", ""));
    }
    return seen.size() >= 4;
  }, 10s);
  EXPECT_EQ(seen, (std::vector<std::string>{"emit \"harnesses\"", "show", "restore", "focus"}));
  EXPECT_EQ(a.app->err().find("brelk: cannot"), std::string::npos) << a.app->err();
}

}  // namespace
}  // namespace brelk::app::testing
