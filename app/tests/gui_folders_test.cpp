// The Settings window's folder choosers and the File menu's "Remove Project…" gate through the
// real shell under Xvfb, beside the scripted stand-in daemon: the picker answered by the test's
// answers (a folder whose name is not UTF-8 among them), the settings write read back from the
// requests the daemon got, and the menu item following the connection.
#include <signal.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/link/helpers.hpp"
#include "app/tests/support.hpp"
#include "protocol/control_terminal.hpp"
#include "protocol/folder.hpp"
#include "protocol/project.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::testing {
namespace {

struct App : StartedApp {
  using Of = std::function<void(const fs::path& home, Options&)>;
  App(const Install& install, const Of& of_home) : StartedApp(install, {{{"FAKE_DAEMON", "serve"}}, std::nullopt, of_home}) {}

  json::Value invoke(const std::string& command, const std::string& window, json::Value args = json::Value::object()) {
    return ask({{"invoke", command}, {"window", window}, {"args", std::move(args)}}, 40s);
  }
  // The bodies of the settings writes the daemon got, in order.
  std::vector<json::Value> settings_writes() const {
    std::vector<json::Value> out;
    for (const auto& line : json_lines(requests)) {
      if (line.value("req", "") != "record.write" || line.value("name", "") != "settings") continue;
      auto body = json::parse(line.value("body", ""));
      out.push_back(body ? *body : json::Value("does not parse"));
    }
    return out;
  }
  // The last "brelk:settings" the main window got.
  std::optional<json::Value> last_settings() const {
    std::optional<json::Value> out;
    for (const auto& line : lines()) {
      if (line.value("emit", "") == "brelk:settings" && line.value("to", "") == "main") out = line["payload"];
    }
    return out;
  }
  // The last state of the connection the page was told, and the enabled state of a menu item.
  std::string last_state() const {
    std::string out;
    for (const auto& line : lines()) {
      if (line.value("emit", "") == "brelk:connection" && line.contains("payload")) {
        out = line["payload"].value("state", "");
      }
    }
    return out;
  }
  std::optional<bool> menu(const std::string& id) const {
    std::optional<bool> out;
    for (const auto& line : lines()) {
      if (line.value("menu", "") == id && line.contains("enabled")) out = line["enabled"].get<bool>();
    }
    return out;
  }
};

// The daemon holds no records (an empty layout: a settings change needs the stored settings
// as its base) and answers each record write with `answer`.
void write_script(const fs::path& path, const std::string& answer) {
  std::ofstream(path) << json::dump(
      json::Value{{"layout.get", {{"ok", json::Value::object()}}}, {"record.write", {{"ok", answer}}}});
}

TEST(GuiFolders, TheChoosersKeepAFolderThatPassesItsCheckAndRefuseOneThatIsNotUtf8) {
  Install install("gui_folders_choosers", false);
  std::string odd;
  App a(install, [&](const fs::path& home, StartedApp::Options& o) {
    fs::create_directories(home / "work");
    fs::create_directories(home / "ideas");
    // A folder whose name holds the byte 0xff: the picker gives it, JSON cannot.
    odd = (home / "x").string() + "\xff";
    fs::create_directories(odd);
    o.env["FAKE_SCRIPT"] = (home.parent_path() / "script").string();
    write_script(home.parent_path() / "script", "saved");
    o.answers = json::dump(json::Value{{"pick", (home / "work").string()}}) + "\n" +
                json::dump(json::Value{{"pickBytes", (home / "x").string() + "\u00ff"}}) + "\n" +
                "{\"pick\":null}\n" +
                json::dump(json::Value{{"pick", (home / "a\tb").string()}}) + "\n" +
                json::dump(json::Value{{"pick", (home / "ideas").string()}}) + "\n";
  });
  ASSERT_TRUE(a.connected()) << a.app->err();

  // The session parent: kept, written, told to the window, and shown from the home folder.
  EXPECT_EQ(a.invoke("choose_session_parent", "settings"),
            (json::Value{{"ok", {{"shown", "~/work"}, {"write", "saved"}}}}))
      << a.app->err();
  auto writes = a.settings_writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["session_parent"], (a.home / "work").string());
  EXPECT_EQ(writes[0]["idea_folder"], nullptr);
  auto told = a.last_settings();
  ASSERT_TRUE(told);
  EXPECT_EQ((*told)["settings"]["session_parent"], (a.home / "work").string());

  // A name that is not UTF-8 is refused and nothing is saved: no replacement character is kept.
  EXPECT_EQ(a.invoke("choose_idea_folder", "settings"), (json::Value{{"err", "the path is not UTF-8"}}));
  // Cancelled: null, nothing written.
  EXPECT_EQ(a.invoke("choose_idea_folder", "settings"), (json::Value{{"ok", nullptr}}));
  // Refused by the settings' rule, with its text.
  EXPECT_EQ(a.invoke("choose_idea_folder", "settings"),
            (json::Value{{"err", "the idea folder is not an absolute path of at most 1,024 bytes with no control character"}}));
  EXPECT_EQ(a.settings_writes().size(), 1u);
  for (const auto& line : json_lines(a.requests)) EXPECT_EQ(json::dump(line).find("\\ufffd"), std::string::npos) << json::dump(line);

  // The daemon keeps the write in memory for a full disk: "waiting"; the session parent stays.
  write_script(a.home.parent_path() / "script", "waiting");
  EXPECT_EQ(a.invoke("choose_idea_folder", "settings"), (json::Value{{"ok", {{"shown", "~/ideas"}, {"write", "waiting"}}}}));
  writes = a.settings_writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1]["idea_folder"], (a.home / "ideas").string());
  EXPECT_EQ(writes[1]["session_parent"], (a.home / "work").string());

  // The main window may not choose.
  auto refused = a.invoke("choose_idea_folder", "main");
  EXPECT_TRUE(refused.contains("err")) << json::dump(refused);
  EXPECT_EQ(a.settings_writes().size(), 2u);
}

TEST(GuiFolders, TheFolderActionsTakeDecimalIdsPickWhereTheyShouldAndAskThroughTheAlert) {
  Install install("gui_folders_actions", false);
  const FolderId shop = *FolderId::from_str("aa000000000000000000000000000000");
  App a(install, [&](const fs::path& home, StartedApp::Options& o) {
    Project p;
    p.id = ProjectId{7};
    p.name = "Shop";
    Folder f;
    f.id = shop;
    f.path = (home / "src/shop").string();
    f.state = FolderState{folder_state::Reading{}};
    p.folders = {f};
    ProjectList list;
    list.projects = {p};
    o.env["FAKE_LIST"] = record::to_text(list);
    control::Asks asks;
    asks.asks = {control::Asked{*TerminalId::from_str("0123456789abcdef0123456789abcdef"), Private("npm run dev")}};
    control::RemoveAsks removing;
    removing.comments = 2;
    const fs::path script = home.parent_path() / "script";
    std::ofstream(script) << json::dump(json::Value{
        {"project.unlink-folder", json::Value::array({{{"ok", record::to_value(asks)}}, {{"ok", nullptr}}})},
        {"project.remove", {{"ok", record::to_value(removing)}}}});
    o.env["FAKE_SCRIPT"] = script.string();
    o.answers = "{\"pick\":null}\n" + json::dump(json::Value{{"pickBytes", (home / "n").string() + "\u00ff"}}) +
                "\n{\"alert\":true}\n{\"alert\":false}\n";
  });
  ASSERT_TRUE(a.connected()) << a.app->err();
  auto sent = [&](const std::string& name) {
    std::vector<json::Value> out;
    for (auto line : json_lines(a.requests)) {
      if (line.value("req", "") != name) continue;
      line.erase("id");
      line.erase("req");
      out.push_back(line);
    }
    return out;
  };
  auto mirrored = [&](const std::string& kind) {
    std::vector<json::Value> out;
    for (const auto& line : a.lines()) {
      if (line.contains(kind)) out.push_back(line);
    }
    return out;
  };

  // A folder that is not missing: the picker starts where the system puts it.
  EXPECT_EQ(a.invoke("relink_folder", "main", {{"project", "7"}, {"folder", shop.text()}}), (json::Value{{"ok", nullptr}}));
  auto picks = mirrored("pick");
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0]["pick"]["start"], nullptr);
  // A picked name that is not UTF-8 is refused with its shown path, before any request.
  auto refused = a.invoke("link_folder", "main", {{"project", "7"}});
  ASSERT_TRUE(refused.contains("err")) << json::dump(refused);
  EXPECT_EQ(refused["err"]["code"], "error");
  EXPECT_EQ(refused["err"]["reason"], "the path is not UTF-8");
  EXPECT_EQ(refused["err"]["path"], "~/n\ufffd");
  EXPECT_TRUE(sent("project.attach-folder").empty());
  // The project as a number is the frame's type failure.
  auto number = a.invoke("remove_project", "main", {{"project", 7}});
  ASSERT_TRUE(number.contains("err") && number["err"].is_string()) << json::dump(number);
  EXPECT_TRUE(number["err"].get<std::string>().starts_with("invalid args `project` for command `remove_project`"))
      << json::dump(number);

  // Unlinking: asked first, confirmed in the alert, then sent again with the confirmation.
  EXPECT_EQ(a.invoke("unlink_folder", "main", {{"project", "7"}, {"folder", shop.text()}}), (json::Value{{"ok", "closed"}}));
  EXPECT_EQ(sent("project.unlink-folder"),
            (std::vector<json::Value>{{{"project", 7}, {"folder", shop.text()}, {"confirm", false}},
                                      {{"project", 7}, {"folder", shop.text()}, {"confirm", true}}}));
  // Removing: declined in the alert, so one request only.
  EXPECT_EQ(a.invoke("remove_project", "main", {{"project", "7"}}), (json::Value{{"ok", "kept"}}));
  EXPECT_EQ(sent("project.remove"), (std::vector<json::Value>{{{"project", 7}, {"confirm", false}}}));
  auto alerts = mirrored("alert");
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0]["alert"],
            (json::Value{{"title", "Unlink shop from Shop?"},
                         {"text", "A terminal in shop runs npm run dev. Unlinking stops it and closes the folder's terminals, "
                                  "with their scrollback."},
                         {"button", "Unlink"}}));
  EXPECT_EQ(alerts[1]["alert"]["title"], "Remove Shop?");
  EXPECT_EQ(alerts[1]["alert"]["text"],
            "This deletes:\n2 comments not sent\nBrelk deletes its terminals with their scrollback, its reviews and its "
            "panes. Your folders stay as they are. This cannot be undone.");
  EXPECT_EQ(alerts[1]["answer"], false);
}

TEST(GuiFolders, RemoveProjectFollowsThePagesFlagAndTheConnection) {
  Install install("gui_folders_gate", false);
  fs::path hold;
  fs::path pid_file;
  App a(install, [&](const fs::path& home, StartedApp::Options& o) {
    hold = home.parent_path() / "hold";
    pid_file = home.parent_path() / "daemon.pid";
    o.env["FAKE_HOLD_HELLO"] = hold.string();
    o.env["FAKE_PID"] = pid_file.string();
  });
  ASSERT_TRUE(a.connected()) << a.app->err();
  EXPECT_EQ(a.invoke("remove_project_menu", "main", {{"enabled", true}}), (json::Value{{"ok", nullptr}}));
  ASSERT_TRUE(wait_until([&] { return a.menu("remove-project") == true; }, 10s));
  EXPECT_EQ(a.invoke("remove_project_menu", "main", {{"enabled", false}}), (json::Value{{"ok", nullptr}}));
  ASSERT_TRUE(wait_until([&] { return a.menu("remove-project") == false; }, 10s));

  // The daemon goes; the one started in its place holds its hello, so the window has no
  // connection while the page says a project may be removed.
  std::ofstream(hold) << "hold";
  const std::string pid = read_file(pid_file);
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return a.last_state() != "connected"; }, 10s)) << a.app->err();
  EXPECT_EQ(a.invoke("remove_project_menu", "main", {{"enabled", true}}), (json::Value{{"ok", nullptr}}));
  std::this_thread::sleep_for(500ms);
  EXPECT_NE(a.menu("remove-project"), true);
  EXPECT_NE(a.last_state(), "connected") << "the hold ended too soon for the check";

  // The connection returns: the item comes on with no new call.
  fs::remove(hold);
  ASSERT_TRUE(wait_until([&] { return a.last_state() == "connected"; }, 20s)) << a.app->err();
  EXPECT_TRUE(wait_until([&] { return a.menu("remove-project") == true; }, 10s));
}

}  // namespace
}  // namespace brelk::app::testing
