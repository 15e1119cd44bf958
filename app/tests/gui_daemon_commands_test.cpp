// The daemon commands through the real window under Xvfb, driven through the control socket
// beside the stand-in daemon, their alerts answered through the test mode's answers and read
// from the mirror: where each applies and where the link ignores it, confirmed and declined.
#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include "app/tests/support.hpp"

namespace brelk::app::testing {
namespace {

json::Value ok(json::Value v) { return json::Value{{"ok", std::move(v)}}; }
json::Value err(json::Value v) { return json::Value{{"err", std::move(v)}}; }

struct Started : StartedApp {
  Started(const Install& install, std::map<std::string, std::string> extra, const std::string& answers)
      : StartedApp(install, {std::move(extra), answers, {}}) {}

  json::Value invoke(const std::string& name) { return ask({{"invoke", name}, {"window", "main"}}, 60s); }
  // The states the app published, in order.
  std::vector<json::Value> states() const {
    std::vector<json::Value> out;
    for (auto& line : lines()) {
      if (line.value("emit", "") == "brelk:connection") out.push_back(line["payload"]);
    }
    return out;
  }
  json::Value last() const {
    auto all = states();
    return all.empty() ? json::Value() : all.back();
  }
  bool last_is(const json::Value& want, std::chrono::milliseconds limit = 30s) const {
    return wait_until([&] { return last() == want; }, limit);
  }
  // The alerts shown, each with the answer it got.
  std::vector<std::pair<std::string, bool>> alerts() const {
    std::vector<std::pair<std::string, bool>> out;
    for (auto& line : lines()) {
      if (line.contains("alert")) out.emplace_back(line["alert"].value("title", ""), line.value("answer", false));
    }
    return out;
  }
  std::size_t stops() const {
    std::size_t n = 0;
    for (auto& line : json_lines(requests)) n += line.value("first", false);
    return n;
  }
};

const std::string kStopOther = "Stop the other copy's background process?";
const std::string kRestart = "Restart the background process?";
const std::string kStopHung = "Stop the background process that does not answer?";

// Another copy's daemon that refuses this window and does not stop in time: its stop declined,
// confirmed, timed out, tried again; the commands that do not apply there answer null and
// change nothing, and Quit Brelk of a stop other than a quit keeps the app.
TEST(GuiDaemonCommands, TheOtherCopysDaemonAndTheCommandsThatDoNotApply) {
  Install install("gui_daemon_other", false);
  Started s(install, {{"FAKE_DAEMON", "serve"}, {"FAKE_REFUSE", "/opt/Other Brelk/brelk-daemon"}, {"FAKE_STOP", "ignore"}},
            "{\"alert\":false}\n{\"alert\":false}\n{\"alert\":true}\n{\"alert\":true}\n");
  const json::Value refused{{"state", "refused"}, {"path", "/opt/Other Brelk"}};
  ASSERT_TRUE(s.last_is(refused)) << s.app->err() << json::dump(json::Value(s.states()));

  // Declined, then confirmed: null both times; only the confirmed one stops.
  EXPECT_EQ(s.invoke("daemon_stop_other"), ok(nullptr));
  EXPECT_EQ(s.last(), refused);
  // Where they do not apply, the restart (declined) and the stop of a hung daemon (confirmed)
  // answer null and the state stays: the connection is not dropped.
  EXPECT_EQ(s.invoke("daemon_restart"), ok(nullptr));
  EXPECT_EQ(s.invoke("daemon_stop_hung"), ok(nullptr));
  for (const char* command : {"stop_try_again", "quit_and_stop", "crash_retry"}) {
    EXPECT_EQ(s.invoke(command), ok(nullptr)) << command;
  }
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(s.last(), refused) << json::dump(json::Value(s.states()));
  EXPECT_EQ(s.stops(), 0u);

  EXPECT_EQ(s.invoke("daemon_stop_other"), ok(nullptr));
  ASSERT_TRUE(s.last_is({{"state", "stopping"}, {"stop", "other"}})) << json::dump(json::Value(s.states()));
  ASSERT_TRUE(wait_until([&] { return s.stops() == 1; }, 10s));
  ASSERT_TRUE(s.last_is({{"state", "stopTimeout"}, {"stop", "other"}}, 30s)) << json::dump(json::Value(s.states()));
  // Quit Brelk applies only to a quit's stop: the app keeps running.
  EXPECT_EQ(s.invoke("quit_and_stop"), ok(nullptr));
  EXPECT_FALSE(s.app->wait(1500ms)) << "the app ended";
  EXPECT_EQ(s.last(), (json::Value{{"state", "stopTimeout"}, {"stop", "other"}}));
  // The stop of the other copy does not apply outside the refused state: no alert.
  EXPECT_EQ(s.invoke("daemon_stop_other"), err("the action does not apply now"));
  // Try Again sends the stop once more, on a connection of its own.
  EXPECT_EQ(s.invoke("stop_try_again"), ok(nullptr));
  ASSERT_TRUE(wait_until([&] { return s.stops() == 2; }, 10s)) << s.app->err();
  EXPECT_EQ(s.last(), (json::Value{{"state", "stopping"}, {"stop", "other"}}));

  using Alerts = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(s.alerts(), (Alerts{{kStopOther, false}, {kRestart, false}, {kStopHung, true}, {kStopOther, true}}));
}

}  // namespace
}  // namespace brelk::app::testing
