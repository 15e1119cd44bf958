// brelk-app: the window of Brelk.
//
// Start-up on the main thread, in order: the shell and its router, then (when the application
// has started) the link to the daemon, the appearance and the main window at its frame. Run
// events: an exit request (the quit item, SIGTERM, SIGINT, SIGHUP, the session's end) quits
// unless unsaved documents hold it; a second start of Brelk brings the main window forward.
// Closing the main window also asks to quit: the daemon keeps the terminals, and a later start
// reconnects to it.
#include <unistd.h>

#include <array>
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
#include "app/bridge/bridge.hpp"
#include "app/connection.hpp"
#include "app/kept/kept.hpp"
#include "app/relays/relays.hpp"
#include "app/link/link.hpp"
#include "app/shell/gtk_shell.hpp"
#include "app/shell/pool.hpp"
#include "app/shell/router.hpp"
#include "app/shell/timers.hpp"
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
};

TestMode read_test_mode() {
  TestMode mode;
#if BRELK_APP_TEST_MODE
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
  TestMode mode = read_test_mode();
  auto pool = std::make_unique<Pool>("brelk-blocking");
  auto shell = std::make_unique<GtkShell>(mode.effects.get(), mode.answers.get());
  auto router = std::make_unique<Router>(*pool);
#if BRELK_APP_TEST_MODE
  test_mode::add_test_commands(*router, *shell);
  std::unique_ptr<ControlServer> control;
#endif
  auto link = std::make_shared<std::optional<link::Link>>();
  auto terminals = std::make_shared<bridge::TerminalGate>();
  auto editor = std::make_shared<bridge::EditorState>();
  auto kept = std::make_shared<kept::Kept>(link);
  add_link_commands(*router, *shell, link);
  actions::add_window_commands(*router, *shell, link, kept);
  // The show fallback counts from here: the page has 2 s to show the main window.
  auto timers = std::make_shared<Timers>();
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
  app->last_frame = [timers] { return timers->last(); };
  relays::add_relay_commands(*router, app);
  ShellHooks hooks;
  hooks.started = [&, app] {
    auto events = std::make_shared<bridge::ShellEvents>(s, terminals, kept);
    events->set_forward([&s] { relays::bring_forward(s); });
    events->set_quit([app] { app->exit(); });
    kept->set_reporter([&s](const kept::Report& r) { bridge::report(s, r); });
    auto config = link::Config::standard();
    auto started = config ? link::Link::start(std::move(*config), events)
                          : Result<link::Link>(std::unexpected(config.error()));
    if (!started) {
      print(fmt::format("brelk: the link to the background process does not start: {}\n", started.error().message));
      s.quit();
      return;
    }
    *link = std::move(*started);
    relays::start_appearance(*app);
    const look::WindowFrame frame = look::frame(std::nullopt, relays::displays(s));
    // The main window stays hidden until its page shows it, or the timers do.
    if (auto made = s.create_window("main", frame.to_frame(), look::theme_of(kept->choice()), false); !made) {
      print(fmt::format("brelk: the main window does not open: {}\n", made.error().message));
      s.quit();
      return;
    }
    auto window = std::make_shared<ShellWindow>(s, [&s] {
      return on_main<std::optional<FrameState>>(s, [&s] { return Result<std::optional<FrameState>>(s.frame_state("main")); });
    });
    if (auto ticking = timers->start(window, [kept](const look::WindowRecord& r) { kept->write_window(r); }); !ticking) {
      print(fmt::format("brelk: the window timers do not start: {}\n", ticking.error().message));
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
  hooks.window = [&](const std::string& label, WindowEvent event) {
    if (label == "main" && event == WindowEvent::moved) {
      timers->main_moved();
      return;
    }
    if (label == "main" && (event == WindowEvent::focus || event == WindowEvent::blur)) {
      if (*link) (*link)->focus(event == WindowEvent::focus);
      return;
    }
    if (event != WindowEvent::close || label == "settings") return;
    (void)s.window_hide(label);
    if (label == "main") {
      timers->cancel_show();
      s.hooks().run(RunEvent::exit_requested);
    }
  };
  shell->set_hooks(std::move(hooks));

  const int status = shell->run(argc, argv);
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
