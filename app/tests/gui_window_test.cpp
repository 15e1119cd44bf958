// The window as a person sees it, under Xvfb with a stand-in daemon: the main window hidden
// until the show fallback, a run of moves kept as one "window" record, folders and files shown
// by a stand-in file manager on the test's session bus, a full path on the clipboard, and
// links handed to the desktop's default handler (a recorder set up for the test).
#include <signal.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "app/link/helpers.hpp"
#include "app/tests/support.hpp"
#include "protocol/folder.hpp"
#include "protocol/project.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::testing {
namespace {

// The App constructor puts these three folders in project 7, one for each state the tests need:
// being read, missing, and not readable. Each parse result is dereferenced at once, so the texts
// must be valid ids.
const FolderId kHere = *FolderId::from_str("aa000000000000000000000000000000");
const FolderId kGone = *FolderId::from_str("bb000000000000000000000000000000");
const FolderId kShut = *FolderId::from_str("cc000000000000000000000000000000");

// One run of the window app in its own temp directory, with the files its surroundings write: the
// daemon's requests, what the file manager was asked to show, and what the desktop opened. Tests
// act through invoke and then read those files. The directory is declared first because the paths
// below are built from it, and so it is also removed last, after the programs that use it.
struct App {
  TempDir dir;
  fs::path home = dir.path / "h";
  fs::path requests = dir.path / "requests";
  fs::path shown = dir.path / "shown";
  fs::path opened = dir.path / "opened";
  std::unique_ptr<Program> file_manager;
  std::unique_ptr<Program> app;
  std::optional<LineClient> client;

  // The settings files, the project list and the file manager are prepared before the app starts,
  // since the app gets them through its environment. The flags take away the file manager or the
  // link handler for the tests of what happens without them.
  explicit App(const Install& install, bool with_file_manager = true, std::map<std::string, std::string> fm_env = {},
               const std::map<std::string, std::string>& daemon_env = {}, bool with_opener = true) {
    fs::create_directories(home / "src");
    std::ofstream(home / "src" / "a.txt") << "a\n";
    // The recorder that the desktop opens links with.
    fs::create_directories(dir.path / "data" / "applications");
    fs::create_directories(dir.path / "config");
    // The script appends its first argument as one line, so the file keeps the order in which
    // links were opened. The temporary stream closes at the end of the statement, before the
    // script can be run; a script still open for writing may fail to start.
    std::ofstream(dir.path / "record") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << opened.string() << "\n";
    fs::permissions(dir.path / "record", fs::perms::owner_all);
    // Without the two files below the script still exists, but no desktop entry leads to it, so it
    // gives the app no way to open a folder.
    if (with_opener) {
      // The entry takes inode/directory besides the link schemes, so a folder opened in place of a
      // file manager's view lands in the same record as the links. With %u the script gets one
      // address for each start.
      std::ofstream(dir.path / "data" / "applications" / "brelk-test-open.desktop")
          << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << (dir.path / "record").string()
          << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;\n";
      std::ofstream(dir.path / "config" / "mimeapps.list")
          << "[Default Applications]\nx-scheme-handler/http=brelk-test-open.desktop\n"
             "x-scheme-handler/https=brelk-test-open.desktop\nx-scheme-handler/mailto=brelk-test-open.desktop\n"
             "inode/directory=brelk-test-open.desktop\n";
    }
    // The app starts after this block, so the wait gives the file manager time to report that it
    // is ready. The result of the wait is not checked: after ten seconds the set-up goes on.
    if (with_file_manager) {
      file_manager = std::make_unique<Program>(BRELK_FAKE_FILE_MANAGER, std::vector<std::string>{shown.string()},
                                               std::move(fm_env), dir.path / "fm");
      wait_until([&] { return read_file(dir.path / "fm.out").find("ready") != std::string::npos; }, 10s);
    }

    Project p;
    p.id = ProjectId{7};
    p.name = "Shop";
    Folder here;
    here.id = kHere;
    here.path = (home / "src").string();
    here.state = FolderState{folder_state::Reading{}};
    // The other two folders start as copies of the first and replace id, path and state. Neither
    // path is created on disk; the app learns their states from the list below.
    Folder gone = here;
    gone.id = kGone;
    gone.path = (home / "gone").string();
    gone.state = FolderState{folder_state::Missing{MissingCause::gone, home.string()}};
    Folder shut = here;
    shut.id = kShut;
    shut.path = (home / "shut").string();
    shut.state = FolderState{folder_state::NotReadable{NotReadable::permission, "Permission denied (os error 13)"}};
    p.folders = {here, gone, shut};
    ProjectList list;
    list.projects = {p};

    std::map<std::string, std::string> extra;
    extra["HOME"] = home.string();
    extra["XDG_CONFIG_HOME"] = (dir.path / "config").string();
    extra["XDG_DATA_HOME"] = (dir.path / "data").string();
    extra["BRELK_TEST_MIRROR"] = (dir.path / "mirror").string();
    extra["BRELK_TEST_CONTROL"] = (dir.path / "control").string();
    extra["FAKE_DAEMON"] = "serve";
    extra["FAKE_LOG"] = requests.string();
    // The daemon gets the project list as text in its environment, so the list is fixed for the
    // whole run.
    extra["FAKE_LIST"] = record::to_sorted_text(list);
    // Inserting a range into a map keeps the keys that are already there. A test can add a key
    // such as FAKE_SILENT this way, but a value for FAKE_LIST or HOME passed in daemon_env would
    // be ignored.
    extra.insert(daemon_env.begin(), daemon_env.end());
    app = std::make_unique<Program>(install.app, std::vector<std::string>{}, extra, dir.path / "app");
  }
  // This body runs before the members are destroyed, so the temp home still exists when the lock
  // file is read. The daemon is not held as a Program here, so its process id comes from that
  // lock, and nothing is sent if there is none.
  ~App() {
    app->signal(SIGKILL);
    if (file_manager) file_manager->signal(SIGKILL);
    if (auto pid = read_lock_pid(data_of(home))) ::kill(static_cast<pid_t>(*pid), SIGTERM);
  }
  // Each poll reads the whole mirror again, so a connection reported before this call counts too.
  // The payload is looked at only once the event name matches, as other lines may have none.
  bool connected() {
    return wait_until([&] {
      for (auto& line : json_lines(dir.path / "mirror")) {
        if (line.value("emit", "") == "brelk:connection" && line["payload"].value("state", "") == "connected") return true;
      }
      return false;
    }, 30s);
  }
  // The first call connects and later calls reuse the connection. The next line read is taken as
  // the answer, so calls must follow one another. A failure of the connection itself comes back as
  // a plain string, which equals none of the expected objects and so shows its reason in the
  // failed comparison.
  json::Value invoke(const std::string& command, json::Value args = json::Value::object()) {
    if (!client) client = LineClient::connect(dir.path / "control", 30s);
    if (!client) return "no control socket";
    if (!client->send({{"invoke", command}, {"window", "main"}, {"args", std::move(args)}})) return "not sent";
    auto answer = client->read(30s);
    return answer ? *answer : json::Value("no answer");
  }
  // The bodies of the "window" records written so far.
  std::vector<json::Value> window_records() const {
    std::vector<json::Value> out;
    for (const auto& line : json_lines(requests)) {
      if (line.value("req", "") == "record.write" && line.value("name", "") == "window") {
        // The record's body travels as JSON text inside the JSON request, so it is parsed a second
        // time before its fields can be compared.
        out.push_back(*json::parse(line["body"].get<std::string>()));
      }
    }
    return out;
  }
  // The anchored pattern matches the exact title, so other windows whose names merely contain it
  // are left out. An empty result means that no window matched, which the tests use as "not
  // shown".
  std::string main_window_id(bool visible) const {
    return run(std::string("xdotool search ") + (visible ? "--onlyvisible " : "") + "--name '^Brelk$' 2>/dev/null | head -1");
  }
};

// The pictures go beside the build's binaries and not into the temp directory, so they remain
// after the test for a person to look at.
fs::path screens() {
  const fs::path shots = fs::path(BRELK_BIN_DIR).parent_path() / "tests" / "screens";
  fs::create_directories(shots);
  return shots;
}

TEST(GuiWindow, TheMainWindowWaitsForItsPageThenTheFallbackShowsIt) {
  Install install("gui_window_show", false);
  App a(install);
  ASSERT_TRUE(a.connected()) << a.app->err();
  const std::string fallback = "brelk: the UI did not show the window, so the window app shows it\n";
  // The test page never shows the window itself.
  if (a.app->err().find(fallback) == std::string::npos) {
    // The check is made only while the fallback's message is absent: on a slow start the fallback
    // may come before the connection is reported, and then a visible window is right.
    EXPECT_EQ(a.main_window_id(true), "") << "the main window shows before the fallback";
  }
  ASSERT_TRUE(wait_until([&] { return a.app->err().find(fallback) != std::string::npos; }, 10s)) << a.app->err();
  ASSERT_TRUE(wait_until([&] { return !a.main_window_id(true).empty(); }, 10s));
  const fs::path shot = screens() / "gui_window_shown.png";
  // A picture left by an earlier run would satisfy the check below, so it is removed first. The
  // pause after it gives the window time to draw its content.
  fs::remove(shot);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(std::system(("import -window root " + shot.string()).c_str()), 0);
  EXPECT_TRUE(fs::exists(shot));
}

TEST(GuiWindow, ARunOfMovesIsKeptOnceAfterTheLast) {
  Install install("gui_window_moves", false);
  App a(install);
  ASSERT_TRUE(a.connected()) << a.app->err();
  ASSERT_TRUE(wait_until([&] { return !a.main_window_id(true).empty(); }, 10s));
  const std::string id = a.main_window_id(true);
  // The show itself moves the window: let that settle first.
  std::this_thread::sleep_for(1500ms);
  // The show may already have written records, so the test counts from here and not from zero.
  const std::size_t before = a.window_records().size();
  // The last step has i = 5, which gives x = 40 + 100 = 140 and y = 30 + 50 = 80, the position
  // expected below. The 80 ms pauses keep the moves close enough to count as one run.
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(std::system(("xdotool windowmove " + id + " " + std::to_string(40 + 20 * i) + " " +
                           std::to_string(30 + 10 * i)).c_str()),
              0);
    std::this_thread::sleep_for(80ms);
  }
  ASSERT_TRUE(wait_until([&] { return a.window_records().size() > before; }, 5s)) << a.app->err();
  // The first new record ends the wait above. This second leaves room for a further one, so a save
  // made in the middle of the run would show up as a count above before + 1.
  std::this_thread::sleep_for(1s);
  const auto records = a.window_records();
  ASSERT_EQ(records.size(), before + 1) << "one record after the last move";
  EXPECT_EQ(records.back()["x"], 140);
  EXPECT_EQ(records.back()["y"], 80);
  EXPECT_EQ(records.back()["width"], 1280);
}

TEST(GuiWindow, FoldersAndFilesReachTheFileManagerAndTheClipboard) {
  Install install("gui_window_reveal", false);
  App a(install);
  ASSERT_TRUE(a.connected()) << a.app->err();
  // The project id is given as text here and as a number in the file commands below; the app takes
  // both. The refusal names the folder with ~ for the home directory.
  EXPECT_EQ(a.invoke("reveal_folder", {{"project", "7"}, {"folder", kGone.text()}}),
            (json::Value{{"err", "the folder ~/gone is missing, so the file manager cannot show it"}}));
  EXPECT_EQ(a.invoke("reveal_folder", {{"project", "7"}, {"folder", kHere.text()}}), (json::Value{{"ok", nullptr}}));
  EXPECT_EQ(a.invoke("reveal_file", {{"project", 7}, {"folder", kHere.text()}, {"path", "a.txt"}}),
            (json::Value{{"ok", nullptr}}));
  const std::string folder_uri = "file://" + (a.home / "src").string();
  ASSERT_TRUE(wait_until([&] { return read_file(a.shown).find("a.txt") != std::string::npos; }, 10s)) << a.app->err();
  // The whole record is compared, so it also proves that the missing folder asked for first never
  // reached the file manager.
  EXPECT_EQ(read_file(a.shown), "ShowItems " + folder_uri + "\nShowItems " + folder_uri + "/a.txt\n");

  // A missing folder leaves the clipboard alone; a present one puts the full path there.
  ASSERT_EQ(a.invoke("copy_path", {{"project", 7}, {"folder", kHere.text()}, {"path", "a.txt"}}),
            (json::Value{{"ok", nullptr}}));
  const std::string full = (a.home / "src" / "a.txt").string();
  EXPECT_EQ(run("xclip -o -selection clipboard"), full);
  auto gone = a.invoke("copy_path", {{"project", 7}, {"folder", kGone.text()}, {"path", "b.txt"}});
  EXPECT_EQ(gone["err"]["code"], "not-found") << json::dump(gone);
  EXPECT_EQ(run("xclip -o -selection clipboard"), full);
}

// The folder's own path with an empty path; a file that is not there is still shown; a folder
// that is missing, unreadable or unknown, or a refused path, reaches neither the clipboard nor
// the file manager.
TEST(GuiWindow, CopyAndRevealRefuseWhatTheyCannotShow) {
  // The clipboard is read through xclip, so without it this test could not tell a refusal from a
  // copy.
  if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
  Install install("gui_window_refusals", false);
  App a(install);
  ASSERT_TRUE(a.connected()) << a.app->err();
  const json::Value ok{{"ok", nullptr}};
  auto on = [](const FolderId& folder, const std::string& path) {
    return json::Value{{"project", 7}, {"folder", folder.text()}, {"path", path}};
  };
  ASSERT_EQ(a.invoke("copy_path", on(kHere, "")), ok);
  // Reading a selection needs an answer from the program that owns it, here the app. The timeout
  // turns a missing answer into a failed comparison instead of a test that hangs.
  EXPECT_EQ(run("timeout 5 xclip -o -selection clipboard"), (a.home / "src").string());
  // This known text stays on the clipboard through the refusals below. If one of them copied a
  // path after all, the last clipboard check would find that path instead.
  ASSERT_EQ(a.invoke("copy_text", {{"text", "kept \u00e9"}}), ok);
  EXPECT_EQ(run("timeout 5 xclip -o -selection clipboard"), "kept \u00e9");
  EXPECT_EQ(a.invoke("reveal_file", on(kHere, "not/there.txt")), ok);
  const std::string shown = "ShowItems file://" + (a.home / "src" / "not" / "there.txt").string() + "\n";
  ASSERT_TRUE(wait_until([&] { return read_file(a.shown) == shown; }, 10s)) << read_file(a.shown) << a.app->err();

  // Requests up to here belong to the set-up and to the calls that succeeded; the count of list
  // requests at the end starts after them.
  const std::size_t asked = json_lines(a.requests).size();
  const FolderId unknown = *FolderId::from_str("dd000000000000000000000000000000");
  struct Case {
    json::Value args;
    json::Value failure;
    bool asks;  // whether the project list is asked before the refusal
  };
  auto failure = [](std::string code, std::string reason) {
    return json::Value{{"err", {{"code", std::move(code)}, {"reason", std::move(reason)}}}};
  };
  const std::vector<Case> cases = {
      {on(kGone, "a.txt"), failure("not-found", "the folder " + kGone.text() + " is missing"), true},
      {on(kShut, "a.txt"), failure("not-readable", "Brelk cannot read the folder " + kShut.text()), true},
      {on(unknown, ""), failure("not-found", "the project 7 has no folder " + unknown.text()), true},
      {on(kHere, "../a.txt"),
       failure("error", R"(the path "../a.txt" is refused: the path holds an empty component, . or ..)"), false},
  };
  // Three of the four cases ask for the list and each runs with two commands, so this ends at 6
  // for 8 calls. The refused path adds nothing, which shows that the path is checked before the
  // daemon is asked.
  std::size_t lists = 0;
  for (const auto& c : cases) {
    for (const std::string command : {"copy_path", "reveal_file"}) {
      SCOPED_TRACE(command + " " + json::dump(c.args));
      EXPECT_EQ(a.invoke(command, c.args), c.failure);
      if (c.asks) ++lists;
    }
  }
  EXPECT_EQ(run("timeout 5 xclip -o -selection clipboard"), "kept \u00e9");
  EXPECT_EQ(read_file(a.shown), shown) << "nothing more reached the file manager";
  std::size_t listed = 0;
  const auto lines = json_lines(a.requests);
  for (std::size_t i = asked; i < lines.size(); ++i) listed += lines[i].value("req", "") == "project.list";
  EXPECT_EQ(listed, lists) << "a refused path asks nothing";
}

// The file commands through the window's own bridge: the bodies the daemon gets, optional keys
// left out or sent as null, and refusals that send nothing.
TEST(GuiWindow, FileCommandsReachTheDaemonWithTheirFields) {
  Install install("gui_window_files", false);
  App a(install);
  ASSERT_TRUE(a.connected()) << a.app->err();
  const std::string folder = kHere.text();
  const json::Value stamp{{"mtime", "1700000000.25"}, {"size", 3}};
  // The keys in more are merged over the common three, so the same helper builds both the
  // command's arguments and the body expected at the daemon.
  auto pfp = [&](const std::string& path, json::Value more = json::Value::object()) {
    json::Value args{{"project", 7}, {"folder", folder}, {"path", path}};
    args.update(more);
    return args;
  };
  const json::Value ok{{"ok", nullptr}};
  auto refused = [](const std::string& reason) { return json::Value{{"err", {{"code", "error"}, {"reason", reason}}}}; };
  const std::size_t before = json_lines(a.requests).size();  // the refusals send nothing
  EXPECT_EQ(a.invoke("file_read", pfp("")), refused(R"(the path "" is refused: the path is empty)"));
  EXPECT_EQ(a.invoke("file_write", pfp("/a", {{"text", "x"}})), refused(R"(the path "/a" is refused: the path is not relative)"));
  // One character more than 256 is sent here, and the app answers by itself; the cap of 0 on the
  // next line lies just below its lowest allowed value.
  EXPECT_EQ(a.invoke("files_search", {{"project", 7}, {"query", std::string(257, 'q')}}), refused("the query is too long"));
  EXPECT_EQ(a.invoke("files_text_search", {{"search", {{"query", "q"}, {"cap", 0}}}}), refused("cap is not from 1 to 200"));
  // An empty path is refused for reading a file but accepted here, where it stands for the folder
  // itself.
  EXPECT_EQ(a.invoke("files_list", pfp("")), ok);
  EXPECT_EQ(a.invoke("files_close", pfp("")), ok);
  EXPECT_EQ(a.invoke("viewed_set", pfp("a.txt", {{"viewed", true}})), ok);
  EXPECT_EQ(a.invoke("file_write", pfp("a.txt", {{"text", "b\n"}})), ok);
  EXPECT_EQ(a.invoke("file_write", pfp("a.txt", {{"text", "c\n"}, {"stamp", stamp}})), ok);
  EXPECT_EQ(a.invoke("files_text_search", {{"search", {{"query", ""}}}}), ok);
  std::vector<json::Value> sent;
  const auto lines = json_lines(a.requests);
  for (std::size_t i = before; i < lines.size(); ++i) {
    json::Value body = lines[i];
    // The prefix has no final s because viewed_set goes out as "file.viewed" while the others
    // begin with "files.".
    if (!body.value("req", "").starts_with("file")) continue;  // the window's own, such as its records
    // The request id belongs to the connection and not to the command, so it is dropped before the
    // bodies are compared.
    body.erase("id");
    sent.push_back(std::move(body));
  }
  auto req = [&](const std::string& name, json::Value body) {
    body["req"] = name;
    return body;
  };
  // The order counts as well: invoke waits for each answer, so requests arrive in the order of the
  // calls, and a refused one that was sent would stand first. A write without a stamp carries
  // null, while a search without a cap has no such key, and the fields of its "search" object move
  // to the top level.
  EXPECT_EQ(sent, (std::vector<json::Value>{
                      req("files.list", pfp("")),
                      req("files.close", pfp("")),
                      req("file.viewed", pfp("a.txt", {{"viewed", true}})),
                      req("files.write", pfp("a.txt", {{"text", "b\n"}, {"stamp", nullptr}})),
                      req("files.write", pfp("a.txt", {{"text", "c\n"}, {"stamp", stamp}})),
                      {{"req", "files.text_search"}, {"query", ""}},
                  }));
}

// A write the daemon never answers may have happened: its outcome is "unknown", where a read
// that gets no answer is an "error".
TEST(GuiWindow, AWriteWithoutAnAnswerHasAnUnknownOutcome) {
  Install install("gui_window_silent", false);
  // The daemon receives these two requests but leaves them unanswered. The app has to give up
  // within the 30 seconds that invoke waits, or the result would be "no answer" instead of the
  // app's own error.
  App a(install, false, {}, {{"FAKE_SILENT", "files.write,file.read"}});
  ASSERT_TRUE(a.connected()) << a.app->err();
  const json::Value at{{"project", 7}, {"folder", kHere.text()}, {"path", "a.txt"}};
  json::Value write = at;
  write["text"] = "b\n";
  EXPECT_EQ(a.invoke("file_write", write),
            (json::Value{{"err", {{"code", "unknown"}, {"reason", "the background process did not answer"}}}}));
  EXPECT_EQ(a.invoke("file_read", at),
            (json::Value{{"err", {{"code", "error"}, {"reason", "the background process did not answer"}}}}));
}

TEST(GuiWindow, WithoutAFileManagerTheFolderAboveOpens) {
  Install install("gui_window_no_fm", false);
  App a(install, false);
  ASSERT_TRUE(a.connected()) << a.app->err();
  EXPECT_EQ(a.invoke("reveal_file", {{"project", 7}, {"folder", kHere.text()}, {"path", "a.txt"}}),
            (json::Value{{"ok", nullptr}}));
  // The answer to the command does not prove that the handler has run, as it is a separate
  // process, so its record is polled. What it holds is the folder that contains the file, not the
  // file.
  ASSERT_TRUE(wait_until([&] { return !read_file(a.opened).empty(); }, 15s)) << a.app->err();
  // The desktop hands a local folder to its handler as a path.
  EXPECT_EQ(read_file(a.opened), (a.home / "src").string() + "\n");
}

// Neither a file manager nor an app that opens folders: the failure is answered, so that the
// window can say so, and nothing opens.
TEST(GuiWindow, WithoutAFileManagerOrAnAppForFoldersTheRevealFails) {
  // The app gets its own user directories, but the system-wide ones still apply to it, so an
  // installed app for folders would make the reveal succeed. The shell returns the status of grep,
  // so 0 means that such a default was found.
  if (std::system("gio mime inode/directory 2>/dev/null | grep -q 'Default application'") == 0) {
    GTEST_SKIP() << "this desktop has an app for folders";
  }
  Install install("gui_window_no_opener", false);
  App a(install, false, {}, {}, false);
  ASSERT_TRUE(a.connected()) << a.app->err();
  auto answer = a.invoke("reveal_file", {{"project", 7}, {"folder", kHere.text()}, {"path", "a.txt"}});
  ASSERT_TRUE(answer.contains("err")) << json::dump(answer);
  EXPECT_EQ(answer["err"]["code"], "error");
  EXPECT_TRUE(answer["err"]["reason"].get<std::string>().starts_with("the desktop has no file manager and no app that opens folders"))
      << json::dump(answer);
  EXPECT_EQ(read_file(a.opened), "");
}

// A file manager that answers late is waited for, not second-guessed: the folder above does
// not open as well, and the window goes on meanwhile.
TEST(GuiWindow, AFileManagerThatAnswersLateIsNotSecondGuessed) {
  Install install("gui_window_slow_fm", false);
  // The delay makes the file manager hold back its answer for four seconds, while its record
  // already tells that the request came in.
  App a(install, true, {{"FAKE_FM_DELAY_MS", "4000"}});
  ASSERT_TRUE(a.connected()) << a.app->err();
  EXPECT_EQ(a.invoke("reveal_file", {{"project", 7}, {"folder", kHere.text()}, {"path", "a.txt"}}),
            (json::Value{{"ok", nullptr}}));
  ASSERT_TRUE(wait_until([&] { return !read_file(a.shown).empty(); }, 10s)) << a.app->err();
  EXPECT_EQ(a.invoke("copy_text", {{"text", "meanwhile"}}), (json::Value{{"ok", nullptr}}));
  // Five seconds outlast the delay of four, so a second attempt set off by the wait or by the late
  // answer would have left its trace in one of the two records.
  std::this_thread::sleep_for(5s);  // past the file manager's answer
  EXPECT_EQ(read_file(a.shown), "ShowItems file://" + (a.home / "src" / "a.txt").string() + "\n");
  EXPECT_EQ(read_file(a.opened), "") << a.app->err();
}

TEST(GuiWindow, LinksReachTheDefaultHandlerInTheirWrittenForm) {
  Install install("gui_window_links", false);
  App a(install);
  ASSERT_TRUE(a.connected()) << a.app->err();
  // The written form drops the default port 443, puts the host in lower case and turns the blank
  // into %20, which gives the first line expected below.
  EXPECT_EQ(a.invoke("open_link", {{"url", "https://EXAMPLE.com:443/a b"}}), (json::Value{{"ok", nullptr}}));
  // The same scheme is refused here and accepted by open_terminal_link further down: the two
  // commands differ in the kinds of link they open.
  EXPECT_EQ(a.invoke("open_link", {{"url", "mailto:a@b.c"}}),
            (json::Value{{"err", "Brelk does not open this kind of link"}}));
  EXPECT_EQ(a.invoke("open_terminal_link", {{"url", "https://u:p@example.com/"}}),
            (json::Value{{"err", "the address holds a user name or a password"}}));
  EXPECT_EQ(a.invoke("open_terminal_link", {{"url", "mailto:a@b.c?Subject=Hi there"}}), (json::Value{{"ok", nullptr}}));
  auto bad = a.invoke("open_terminal_link", {{"url", "no scheme"}});
  EXPECT_TRUE(bad["err"].get<std::string>().starts_with("the address does not parse: ")) << json::dump(bad);
  ASSERT_TRUE(wait_until([&] { return read_file(a.opened).find("mailto") != std::string::npos; }, 10s)) << a.app->err();
  // Five links were asked for and two lines are expected, in the order of the calls, so the three
  // refusals left nothing with the handler. The wait above looks for the mail link because it is
  // the last one to be opened.
  EXPECT_EQ(read_file(a.opened), "https://example.com/a%20b\nmailto:a@b.c?Subject=Hi%20there\n");
}

}  // namespace
}  // namespace brelk::app::testing
