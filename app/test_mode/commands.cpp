/*
 * Gives tests two ways into the app. add_test_commands registers commands that the main window's
 * page can call to exercise answers, failures, dialogs, menus, events and channels through the
 * router. serve_control listens on a path for JSON lines, picks an action by the key a line holds,
 * and posts the work to the main thread, where the shell and its hooks are used. Both keep
 * references to the shell, which must outlive the router's commands and the control server.
 */
#include "app/test_mode/commands.hpp"

#include "app/shell/config.hpp"

#include <future>
#include <stdexcept>

namespace brelk::app::test_mode {

namespace {

// A call from the Settings window is refused by the router's window check.
const std::vector<std::string> kPageWindows{"main"};

// Reads a count or size leniently: a missing key, a negative number, a fraction or a string gives
// the fallback instead of an error.
std::uint64_t number(const json::Value& args, const char* key, std::uint64_t fallback) {
  auto found = args.find(key);
  return found != args.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : fallback;
}

json::Ordered answer_line(const Answer& answer) {
  json::Ordered line = json::Ordered::object();
  const json::Value& value = answer ? *answer : answer.error();
  // The answer is a json::Value and the line a json::Ordered, so the value crosses over as text: 5
  // becomes {"ok":5}, and an error text becomes {"err":"..."}.
  line[answer ? "ok" : "err"] = json::Ordered::parse(json::dump(value));
  return line;
}

json::Ordered ok_null() {
  json::Ordered line = json::Ordered::object();
  line["ok"] = nullptr;
  return line;
}

json::Ordered err_text(std::string text) {
  json::Ordered line = json::Ordered::object();
  line["err"] = std::move(text);
  return line;
}

// An unknown word gives none, and so does the empty text that serve_control passes when a line has
// no event.
std::optional<WindowEvent> window_event(std::string_view word) {
  if (word == "close") return WindowEvent::close;
  if (word == "moved") return WindowEvent::moved;
  if (word == "focus") return WindowEvent::focus;
  if (word == "blur") return WindowEvent::blur;
  if (word == "destroyed") return WindowEvent::destroyed;
  return std::nullopt;
}

}  // namespace

void add_test_commands(Router& router, MarshalledShell& shell) {
  // Test commands have no table row, so their arguments are neither checked nor cleaned, and a
  // null in them comes back as null.
  router.add_test("test_echo", Runs::pool, kPageWindows, [](const Invocation& call) -> Answer { return call.args; });
  router.add_test("test_fail", Runs::pool, kPageWindows, [](const Invocation&) -> Answer {
                             return std::unexpected(json::Value{{"code", "failed"}, {"reason", "the test command fails"}});
                           });
  router.add_test("test_throw", Runs::pool, kPageWindows, [](const Invocation&) -> Answer {
                              // Router::run catches this and answers the text "the task failed:
                              // the test command throws".
                              throw std::runtime_error("the test command throws");
                            });
  router.add_test("test_report", Runs::main, kPageWindows, [&shell](const Invocation& call) -> Answer {
                               // Without effects the report is dropped, and the page still gets
                               // null.
                               if (Effects* effects = shell.effects()) {
                                 json::Ordered line = json::Ordered::object();
                                 line["report"] = json::Ordered::parse(json::dump(call.args));
                                 effects->line(line);
                               }
                               return nullptr;
                             });
  // {title, text, button}: the user's answer to an alert, asked from a pool worker.
  router.add_test("test_alert", Runs::pool, kPageWindows, [&shell](const Invocation& call) -> Answer {
                              Alert alert{call.args.value("title", ""), call.args.value("text", ""),
                                          call.args.value("button", "")};
                              // ask answers false at once on the main thread, so this command has
                              // to run on the pool, where it holds a worker until the user
                              // answers.
                              return ask(shell, alert);
                            });
  // {start}: the folder the user picks, or null.
  router.add_test("test_pick", Runs::pool, kPageWindows, [&shell](const Invocation& call) -> Answer {
                             std::optional<std::string> start;
                             // A start that is not a string counts as none given.
                             if (auto s = call.args.find("start"); s != call.args.end() && s->is_string()) {
                               start = s->get<std::string>();
                             }
                             std::promise<std::optional<std::string>> picked;
                             auto future = picked.get_future();
                             // The promise moves into the callback. If the shell drops the
                             // callback uncalled, the promise breaks and get throws, which is
                             // answered with null just like a pick without a folder.
                             shell.pick(start, [p = std::move(picked)](std::optional<std::string> folder) mutable {
                               p.set_value(std::move(folder));
                             });
                             try {
                               auto folder = future.get();
                               return folder ? json::Value(*folder) : json::Value(nullptr);
                             } catch (const std::future_error&) {
                               return nullptr;
                             }
                           });
  // {id, enabled} or {id, checked}: the menu item changes.
  router.add_test("test_menu", Runs::main, kPageWindows, [&shell](const Invocation& call) -> Answer {
                             const std::string id = call.args.value("id", "");
                             // Both keys may come in one call, and enabled is then applied first.
                             // Values that are not booleans are ignored.
                             if (auto e = call.args.find("enabled"); e != call.args.end() && e->is_boolean()) {
                               shell.menu_set_enabled(id, e->get<bool>());
                             }
                             if (auto c = call.args.find("checked"); c != call.args.end() && c->is_boolean()) {
                               shell.menu_set_checks({{id, c->get<bool>()}});
                             }
                             return nullptr;
                           });
  // {count}: "test:event" payloads {"n":i} in order, the last one with "last":true.
  router.add_test("test_emit", Runs::pool, kPageWindows, [&shell](const Invocation& call) -> Answer {
                             const std::uint64_t count = number(call.args, "count", 1);
                             for (std::uint64_t i = 0; i < count; ++i) {
                               json::Value payload{{"n", i}};
                               // A count of 3 sends {"n":0}, {"n":1} and {"n":2,"last":true}; a
                               // count of 0 sends nothing, so no event is marked last.
                               if (i + 1 == count) payload["last"] = true;
                               shell.emit("main", "test:event", json::dump(payload));
                             }
                             return nullptr;
                           });
  // {count, size}: chunks on channel 7 of the main window, each starting with its number (4
  // bytes, big-endian), then "test:burst-done" with what was sent.
  router.add_test("test_burst", Runs::pool, kPageWindows, [&shell](const Invocation& call) -> Answer {
                              const std::uint64_t count = number(call.args, "count", 100);
                              // Every chunk needs room for its 4-byte number, so a size of 1 is
                              // raised to 4.
                              const std::uint64_t size = std::max<std::uint64_t>(4, number(call.args, "size", 1024));
                              auto channel = shell.channel("main", 7);
                              if (!channel) return std::unexpected(json::Value(channel.error().message));
                              for (std::uint64_t i = 0; i < count; ++i) {
                                // The filler letter follows the chunk number and starts again at a
                                // after 26 chunks.
                                std::string bytes(size, static_cast<char>('a' + i % 26));
                                // Chunk 258 starts with the bytes 0, 0, 1, 2.
                                bytes[0] = static_cast<char>(i >> 24);
                                bytes[1] = static_cast<char>(i >> 16);
                                bytes[2] = static_cast<char>(i >> 8);
                                bytes[3] = static_cast<char>(i);
                                shell.channel_send(*channel, std::move(bytes));
                              }
                              // Emitted after the last send, because the shell keeps events and
                              // channel bytes of a window in one order: the page sees this once
                              // the chunks are through. The byte count includes the 4-byte
                              // numbers, so the defaults give 100 * 1024 = 102400.
                              shell.emit("main", "test:burst-done",
                                         json::dump(json::Value{{"chunks", count}, {"bytes", count * size}}));
                              return nullptr;
                            });
}

SysResult<std::unique_ptr<ControlServer>> serve_control(const std::string& path, GtkShell& shell) {
  // The keys are tried in a fixed order and the first match decides. invoke must come before
  // window, since a line with both means a call made as that window, not a window event. Each job
  // takes its own copy of reply, which leaves one here to answer with when posting fails.
  return ControlServer::start(path, [&shell](const json::Value& line, ControlReply reply) {
    // A key whose value is not a string reads as absent, so the line falls through to the later
    // branches.
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto found = line.find(key);
      if (found == line.end() || !found->is_string()) return std::nullopt;
      return found->get<std::string>();
    };
    Result<void> posted;
    if (auto command = text("invoke")) {
      Invocation call;
      call.command = *command;
      call.window = text("window").value_or("main");
      // Absent or null arguments leave the empty object that Invocation starts with.
      if (auto args = line.find("args"); args != line.end() && !args->is_null()) call.args = *args;
      posted = shell.post_main([&shell, call = std::move(call), reply]() mutable {
        // reply goes into the callback, so the line is answered when the command finishes, not
        // when this job returns.
        shell.invoke(std::move(call), [reply](Answer answer) { reply(answer_line(answer)); });
      });
    } else if (auto id = text("menu")) {
      posted = shell.post_main([&shell, id = *id, reply] {
        // The line is answered with ok even when no menu hook is set.
        if (shell.hooks().menu) shell.hooks().menu(id);
        reply(ok_null());
      });
    } else if (auto run = text("run")) {
      std::optional<RunEvent> event;
      if (*run == "exit-requested") event = RunEvent::exit_requested;
      if (*run == "reopen") event = RunEvent::reopen;
      // An unknown word is answered here and nothing is posted.
      if (!event) return reply(err_text("the run event " + *run + " is not one of exit-requested, reopen"));
      posted = shell.post_main([&shell, event = *event, reply] {
        // The answer goes out before the hook runs, so it does not depend on what the hook does to
        // the app.
        reply(ok_null());
        if (shell.hooks().run) shell.hooks().run(event);
      });
    } else if (line.contains("menu_actions")) {
      // The actions of the menu's items as the shell holds them.
      posted = shell.post_main([&shell, reply] {
        json::Ordered out = json::Ordered::object();
        out["ok"] = json::Ordered::parse(json::dump(shell.menu_builder().states()));
        reply(out);
      });
    } else if (auto title = text("open_menu")) {
      posted = shell.post_main([&shell, title = *title, reply] {
        auto opened = shell.open_menu("main", title);
        reply(opened ? ok_null() : err_text(opened.error().message));
      });
    } else if (auto closing = text("close")) {
      posted = shell.post_main([&shell, label = *closing, reply] {
        auto closed = shell.window_close(label);
        reply(closed ? ok_null() : err_text(closed.error().message));
      });
    } else if (auto label = text("window")) {
      auto event = window_event(text("event").value_or(""));
      if (!event) return reply(err_text("the window event is not one of close, moved, focus, blur, destroyed"));
      posted = shell.post_main([&shell, label = *label, event = *event, reply] {
        // As with run events, the answer comes before the hook, which may react to a close or a
        // destroyed window.
        reply(ok_null());
        if (shell.hooks().window) shell.hooks().window(label, event);
      });
    } else if (auto open = text("open")) {
      // A window made from its row of the window table, hidden until its page shows it.
      const config::Window* row = config::window(*open);
      if (!row) return reply(err_text("the window table has no window " + *open));
      posted = shell.post_main([&shell, row, reply] {
        // Opening a window that exists succeeds without a change, so a test may repeat the line.
        // If the check itself fails, create_window is still tried and its error is the one
        // reported.
        if (auto there = shell.window_exists(row->label); there && *there) return reply(ok_null());
        // No position means centred, and the size comes from the window's row.
        auto made = shell.create_window(row->label, Frame{std::nullopt, row->width, row->height}, Theme::none, false);
        reply(made ? ok_null() : err_text(made.error().message));
      });
    } else {
      return reply(err_text("the control line names no invoke, menu, menu_actions, open, open_menu, close, run or window"));
    }
    // A job that could not be posted is dropped unrun and has not replied, so this is the line's
    // only answer.
    if (!posted) reply(err_text(posted.error().message));
  });
}

}  // namespace brelk::app::test_mode
