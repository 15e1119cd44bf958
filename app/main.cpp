// brelk-app: the window of Brelk.
//
// Only the first argument counts: exactly "--version" prints the build and ends, before the
// desktop is touched; anything else starts the app.
//
// Start-up: the shared objects (the held folder, the terminal gate, the editors' state, the
// Settings window, the menu memory, the idea parent), made once in this order and handed to the
// commands that use them; the router with the command table and the app menu over the shell's
// builder; then, once the application has started, the first menu and the setup on the main
// thread: the link to the daemon (which starts or reaches the daemon by itself), the kept
// records' first take (the main window's kept frame and its first theme), that frame fitted to
// the displays, the timers, the kept records' reporter and the link's notices, the appearance,
// the hidden main window and the timers' thread. A step that fails ends the app with its text
// before any window shows.
//
// Run events: an exit request (the quit item, SIGTERM, SIGINT, SIGHUP, the session's end) quits
// unless unsaved documents hold it; a second start of Brelk brings the main window forward.
// Closing the main window also asks to quit: the daemon keeps the terminals, and a later start
// reconnects to it.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "app/actions/commands.hpp"
#include "app/commands/asks.hpp"
#include "app/settings_window/state.hpp"
#include "app/commands/table.hpp"
#include "app/commands/window_state.hpp"
#include "app/bridge/bridge.hpp"
#include "app/connection.hpp"
#include "app/kept/kept.hpp"
#include "app/menu/commands.hpp"
#include "app/menu/menu.hpp"
#include "app/relays/relays.hpp"
#include "app/settings_window/window.hpp"
#include "app/link/link.hpp"
#include "app/gtk/gtk_shell.hpp"
#include "app/shell/pool.hpp"
#include "app/shell/router.hpp"
#include "app/look/timers.hpp"
#include "protocol/hello.hpp"
#if BRELK_APP_TEST_MODE
#include "app/test_mode/commands.hpp"
#endif

namespace {

using namespace brelk;
using namespace brelk::app;

void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

struct TestMode {
  std::unique_ptr<FileEffects> effects;
  std::unique_ptr<Answers> answers;
  std::string control;
  std::string page;         // BRELK_TEST_PAGE: the page the main window loads in place of the UI
  bool automation = false;  // started by a WebDriver (its argument "--automation")
};

// A test page is one that the app's scheme serves: a relative path without "..", ":" or a
// query, so that the variable cannot take the window to another scheme, host or folder.
[[maybe_unused]] bool served_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find_first_of(":?#\\") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

TestMode read_test_mode(int argc, char** argv) {
  TestMode mode;
  (void)argc;
  (void)argv;
#if BRELK_APP_TEST_MODE
  mode.automation = argc > 1 && std::string_view(argv[1]) == "--automation";
  if (const char* page = std::getenv("BRELK_TEST_PAGE"); page && *page) {
    if (served_path(page)) mode.page = page;
    else print(fmt::format("brelk: the test page {} is not a path of the app's pages\n", page));
  }
  if (const char* mirror = std::getenv("BRELK_TEST_MIRROR"); mirror && *mirror) {
    mode.effects = std::make_unique<FileEffects>(mirror);
    if (!mode.effects->is_open()) print(fmt::format("brelk: the test mirror {} does not open\n", mirror));
  }
  if (const char* answers = std::getenv("BRELK_TEST_ANSWERS"); answers && *answers) {
    std::ifstream in(answers, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    mode.answers = std::make_unique<Answers>();
    mode.answers->add_text(text);
  }
  if (const char* control = std::getenv("BRELK_TEST_CONTROL"); control && *control) mode.control = control;
#endif
  return mode;
}

// What the shell does once its loop has ended, written to the mirror for the tests.
void report_after_loop(GtkShell& shell, Effects& effects) {
  auto posted = shell.post_main([] {});
  bool answer = true;
  Result<int> main_answer = 0;
  std::thread asker([&] {
    answer = ask(shell, Alert{"After the loop", "This alert must answer false.", "Yes"});
    main_answer = on_main<int>(shell, [] { return Result<int>(1); });
  });
  asker.join();
  json::Ordered after = json::Ordered::object();
  after["post_main"] = posted ? json::Ordered("posted") : json::Ordered(posted.error().message);
  after["alert"] = answer;
  after["on_main"] = main_answer ? json::Ordered(*main_answer) : json::Ordered(main_answer.error().message);
  json::Ordered line = json::Ordered::object();
  line["after"] = std::move(after);
  effects.line(line);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    std::printf("brelk-app %s\n", BuildId::current().text().c_str());
    return 0;
  }
  TestMode mode = read_test_mode(argc, argv);

  // The shared objects, made once, in this order.
  auto held = std::make_shared<actions::HeldPath>();
  auto terminals = std::make_shared<bridge::TerminalGate>();
  auto editor = std::make_shared<bridge::EditorState>();
  auto settings_window = std::make_shared<commands::SettingsWindow>();
  auto menu_memory = std::make_shared<menu::MenuMemory>();
  auto ideas = std::make_shared<actions::IdeaParent>();

  auto pool = std::make_unique<Pool>("brelk-blocking");
  auto shell = std::make_unique<GtkShell>(mode.effects.get(), mode.answers.get());
  if (!mode.page.empty()) shell->set_main_page(mode.page);
  if (mode.automation) shell->allow_automation();
  auto router = std::make_unique<Router>(*pool, commands::table());
  // The app menu: the shell remembers in its memory every state it is given, so that a menu
  // made again shows them.
  shell->remember_menu(menu_memory);
  auto app_menu = std::make_shared<menu::Menu>(
      menu_memory, shell->menu_builder(),
      menu::Menu::Threads{[sh = shell.get()] { return sh->on_main_thread(); },
                          [sh = shell.get()](Job job) { return sh->post_main(std::move(job)); }},
      mode.effects.get());
  shell->set_menu(app_menu.get());
  menu::add_menu_commands(*router, app_menu);
#if BRELK_APP_TEST_MODE
  test_mode::add_test_commands(*router, *shell);
  std::unique_ptr<ControlServer> control;
#endif
  auto link = std::make_shared<std::optional<link::Link>>();
  // The kept records hold the link's slot, so that their commands can be given them now.
  auto kept = std::make_shared<kept::Kept>(link);
  std::shared_ptr<Timers> timers;  // made at its setup step
  add_link_commands(*router, *shell, link);
  actions::add_action_commands(*router, *shell, link, held, ideas, kept);
  commands::add_daemon_commands(*router, *shell, link);
  actions::add_window_commands(*router, *shell, link, kept);
  bridge::add_bridge_commands(*router, *shell, link, terminals, editor);
  shell->set_router(router.get());

  GtkShell& s = *shell;
  auto app = std::make_shared<relays::App>(relays::App{s, link, editor, kept, {}, {}, {}, {}});
  // Exiting ends the main loop from the main thread; "shutdown" then runs the end once more.
  app->exit = [&s] { (void)s.post_main([&s] { s.quit(); }); };
  app->hold_session = [&s](bool hold) { (void)s.post_main([&s, hold] { s.hold_session(hold); }); };
  app->main_frame = [&s]() -> std::optional<look::WindowRecord> {
    auto read = on_main<std::optional<std::array<int, 4>>>(s, [&s] {
      return Result<std::optional<std::array<int, 4>>>(s.frame_now("main"));
    });
    if (!read || !*read) return std::nullopt;
    const auto& f = **read;
    return look::WindowRecord{double(f[0]), double(f[1]), double(f[2]), double(f[3])};
  };
  app->last_frame = [&timers]() -> std::optional<look::WindowRecord> {
    return timers ? timers->last() : std::nullopt;
  };
  // The main window's first frame once it shows, and whether it has changed since.
  std::optional<std::array<int, 4>> first_frame;
  std::atomic<bool> moved{false};
  app->moved = [&moved] { return moved.load(); };
  // The Settings window: the menu item opens it, its moves are remembered, its end gives the
  // focus back to the main window.
  auto settings_win = std::make_shared<settings::commands::Window>(settings::commands::Window{s, settings_window, kept});
  settings::commands::add_settings_commands(*router, settings_win);
  app->settings_open = [settings_win] { settings::commands::open(*settings_win); };
  app->settings_moved = [settings_win] { settings::commands::moved(*settings_win); };
  app->settings_closed = [&s] { settings::commands::closed(s); };
#if BRELK_APP_TEST_MODE
  // Until the key recording fills it, the test build writes the Settings window's loss of the
  // focus to the mirror.
  if (mode.effects) {
    app->settings_left = [effects = mode.effects.get()] {
      json::Ordered line = json::Ordered::object();
      line["hook"] = "settings_left";
      effects->line(line);
    };
  }
#endif
  relays::add_relay_commands(*router, app);
  commands::add_window_state_commands(*router, app, settings_window);

  int failed_setup = 0;
  // The setup, on the main thread once the application has started: the text of the first step
  // that fails.
  auto setup = [&, app]() -> Result<void> {
    // The data folder of HOME and the daemon beside this program, with the environment and the
    // build to start it with.
    auto config = link::Config::standard();
    if (!config) return std::unexpected(config.error());
    auto events = std::make_shared<bridge::ShellEvents>(s, terminals, kept);
    events->set_forward([app] { relays::stop_stayed(app); });
    events->set_quit([app] { app->exit(); });
    // The reporter is there before the link starts: the daemon sends its notices first on every
    // connection, and a notice that reaches the kept records before a reporter counts as seen
    // without being reported. It runs under the kept records' lock, so its emits are posted
    // (they run once the setup is done and the main window is made), never waited on.
    kept->set_reporter([&s](const kept::Report& r) { (void)s.post_main([&s, r] { bridge::report(s, r); }); });
    // Stored settings that arrive after a window was given the defaults reach it as a change does.
    kept->set_settings_announcer([&s](const settings::Settings& next) { settings::commands::send(s, next); });
    auto started = link::Link::start(std::move(*config), events);
    if (!started) return std::unexpected(started.error());
    *link = std::move(*started);
    // The kept records' first take (0.3 s at most): the main window's kept frame and the
    // choice that gives its first theme. Without a kept frame the main window opens at its
    // default one, and the end keeps no unmoved frame.
    const std::optional<look::WindowRecord> kept_frame = kept->start();
    app->kept_frame = kept_frame.has_value();
    const look::WindowFrame frame = look::frame(kept_frame, relays::displays(s));
    const Theme theme = look::theme_of(kept->choice());
    timers = std::make_shared<Timers>();  // the page has 2 s from here to show the main window
    kept->daemon_notices((*link)->notices());
    relays::start_appearance(*app);
    // The main window stays hidden until its page shows it, or the timers do.
    if (auto made = s.create_window("main", frame.to_frame(), theme, false); !made) return std::unexpected(made.error());
    auto window = std::make_shared<ShellWindow>(s, [&s] {
      return on_main<std::optional<FrameState>>(s, [&s] { return Result<std::optional<FrameState>>(s.frame_state("main")); });
    });
    if (auto ticking = timers->start(window, [kept](const look::WindowRecord& r) { kept->write_window(r); }); !ticking) {
      return std::unexpected(ticking.error());
    }
    return {};
  };
  ShellHooks hooks;
  hooks.started = [&, setup, app_menu] {
    // The first menu, from the empty memory: the default accelerators and enabled states.
    if (auto built = app_menu->build(); !built) print(fmt::format("brelk: cannot build the menu: {}\n", built.error().message));
    if (auto done = setup(); !done) {
      print(fmt::format("brelk: Brelk cannot start: {}\n", done.error().message));
      failed_setup = 1;
      s.quit();
      return;
    }
    look::blur(s, "main");
#if BRELK_APP_TEST_MODE
    if (!mode.control.empty()) {
      auto served = test_mode::serve_control(mode.control, s);
      if (served) control = std::move(*served);
      else print(fmt::format("brelk: the test control socket does not open: {}\n", served.error().message()));
    }
#endif
  };
  hooks.menu = [app](const std::string& id) { relays::on_menu(app, id); };
  hooks.run = [app](RunEvent event) {
    switch (event) {
      case RunEvent::exit_requested: return relays::on_run_event(app, relays::Run::exit_requested);
      case RunEvent::exit: return relays::on_run_event(app, relays::Run::exit);
      case RunEvent::reopen: return relays::on_run_event(app, relays::Run::reopen);
    }
  };
  // The events of the windows, by label.
  hooks.window = [&, app, app_menu](const std::string& label, WindowEvent event) {
    if (label == "main") {
      switch (event) {
        case WindowEvent::moved:
          if (auto now = s.frame_now("main")) {
            if (!first_frame) first_frame = now;
            else if (*now != *first_frame) moved = true;
          }
          // A default frame that was never moved is not kept: when the layout came too late for
          // the first take, it would take the place of the user's kept frame.
          if (timers && (app->kept_frame || moved)) timers->main_moved();
          return;
        case WindowEvent::focus:
        case WindowEvent::blur:
          if (*link) (*link)->focus(event == WindowEvent::focus);
          return;
        case WindowEvent::close:
          // Closing the main window quits through the quit gate; the daemon keeps running.
          if (auto hidden = s.window_hide("main"); !hidden) {
            print(fmt::format("brelk: cannot hide the main window: {}\n", hidden.error().message));
          }
          if (timers) timers->cancel_show();
          s.hooks().run(RunEvent::exit_requested);
          return;
        case WindowEvent::destroyed:
          return;
      }
    }
    if (label == "settings") {
      switch (event) {
        case WindowEvent::moved:
          if (app->settings_moved) app->settings_moved();
          return;
        case WindowEvent::blur:
          // A key being recorded ends when the Settings window loses the focus or goes.
          app_menu->settings_left();
          if (app->settings_left) app->settings_left();
          return;
        case WindowEvent::destroyed:
          app_menu->settings_left();
          if (app->settings_left) app->settings_left();
          if (app->settings_closed) app->settings_closed();
          return;
        case WindowEvent::close:  // the Settings window really closes
        case WindowEvent::focus:
          return;
      }
    }
    // Any other window is hidden in place of closing.
    if (event == WindowEvent::close) {
      if (auto hidden = s.window_hide(label); !hidden) {
        print(fmt::format("brelk: cannot hide the window {}: {}\n", label, hidden.error().message));
      }
    }
  };
  shell->set_hooks(std::move(hooks));

  int status = shell->run(argc, argv);
  if (failed_setup) status = failed_setup;
#if BRELK_APP_TEST_MODE
  control.reset();
#endif
  if (mode.effects) report_after_loop(*shell, *mode.effects);
  if (*link) (*link)->stop();
  std::fflush(stdout);
  std::fflush(stderr);
  // Pool workers and the link's threads may still run: end without running destructors.
  ::_exit(status);
}
