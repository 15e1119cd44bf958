// The codecs first: the shell has a Frame of its own, which their unqualified Frame must not see.
#include "app/codec/arguments.hpp"
#include "app/commands/window_state.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/bridge/bridge.hpp"
#include "app/codec/requests.hpp"
#include "app/keymaps/record.hpp"
#include "app/settings/settings.hpp"
#include "app/settings_window/window.hpp"
#include "protocol/control_layout.hpp"
#include "protocol/control_terminal.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::commands {

namespace {

using control::Name;

// The arguments of the commands, read as records (the router has already checked each key).
struct RecordArgs {
  // The keys the page sends are bound to these members in fields(); a member left out there would
  // keep its default value without any error.
  std::string name;
  json::Value body;
  // The one key that may be missing: it then stays empty and is passed on to the write as no drop
  // at all.
  std::optional<std::string> drop;
  static constexpr std::string_view record_name = "RecordWrite";
  static auto fields() {
    using namespace record;
    return std::tuple{field("name", &RecordArgs::name), field("body", &RecordArgs::body),
                      field("drop", &RecordArgs::drop, opt_null)};
  }
};
struct BodyArg {
  json::Value body;
  static constexpr std::string_view record_name = "BodyArg";
  static auto fields() { return std::tuple{record::field("body", &BodyArg::body)}; }
};
struct AckArgs {
  TerminalId terminal;
  // 64 bits wide because it is a position in a terminal's whole output, while the detach token
  // below is a 32-bit number.
  std::uint64_t offset = 0;
  static constexpr std::string_view record_name = "TerminalAck";
  static auto fields() {
    return std::tuple{record::field("terminal", &AckArgs::terminal), record::field("offset", &AckArgs::offset)};
  }
};
struct DetachArgs {
  TerminalId terminal;
  std::uint32_t token = 0;
  static constexpr std::string_view record_name = "TerminalDetach";
  static auto fields() {
    return std::tuple{record::field("terminal", &DetachArgs::terminal), record::field("token", &DetachArgs::token)};
  }
};


// The text becomes a plain JSON string on the error side, so a page that expects an object with a
// code will not find one in failures made here.
Answer failed(std::string text) { return std::unexpected(json::Value(std::move(text))); }

// The word the page sees comes from the record encoding of WriteResult, so renaming a value there
// changes the answers of record_write, write_layout and write_open_items.
json::Value written(codec::WriteResult result) { return record::to_value(result); }

// A request to the daemon whose reply value is dropped.
Answer asked(const relays::App& app, const codec::Request& request) {
  // app.link points to a holder that may be empty, so the holder's content is tested before the
  // second dereference; without a link the command fails at once instead of waiting.
  if (!*app.link) return failed(std::string(link::kNoConnection));
  // Blocks the calling thread for up to kAskWait, which is why these commands must not run on the
  // main thread.
  auto reply = (*app.link)->ask(request, kAskWait);
  if (!reply) return failed(std::move(reply.error().reason));
  return nullptr;
}

}  // namespace

// The handlers are stored in the router and run later, so they capture app by shared pointer and
// keep it alive. Only settings_read also holds settings_window.
void add_window_state_commands(Router& router, const std::shared_ptr<relays::App>& app,
                               const std::shared_ptr<SettingsWindow>& settings_window) {
  router.add("record_write", Body{[app](const Invocation& call) -> Answer {
                                auto args = codec::command_args<RecordArgs>(call.command, call.args);
                                if (!args) return failed(std::move(args.error()));
                                auto done = app->kept->write_dropping_within(args->name, args->body, args->drop);
                                // Uses the error's own JSON instead of failed(), since that keeps
                                // the too-large code that the page tells apart from plain text.
                                if (!done) return std::unexpected(done.error().to_json());
                                return written(*done);
                              }});
  // The main window's own two records: the failure's text alone.
  auto own_record = [app](std::string name) {
    // The name is copied into the handler because own_record's parameter is gone by the time the
    // page calls.
    return Body{[app, name](const Invocation& call) -> Answer {
      auto args = codec::command_args<BodyArg>(call.command, call.args);
      if (!args) return failed(std::move(args.error()));
      // The page cannot choose the name or a drop here: the name is fixed at registration and the
      // drop is empty.
      auto done = app->kept->write_dropping_within(name, args->body, std::nullopt);
      // Takes the message alone, so a body over the limit gives text here where record_write gives
      // an object with a code.
      if (!done) return failed(std::move(done.error().message));
      return written(*done);
    }};
  };
  router.add("write_layout", own_record("layout"));
  router.add("write_open_items", own_record("open_items"));

  router.add("read_state", Body{[app](const Invocation&) -> Answer {
                              auto state = app->kept->read_state();
                              if (!state) return failed(std::move(state.error()));
                              // The second part is filled when a changed appearance has to be
                              // applied; otherwise the state is simply returned.
                              if (state->second) {
                                // This handler runs on the blocking pool, so the change is posted
                                // to the main thread. The choice is copied into the closure
                                // because state ends with this call, which does not wait for the
                                // posted work.
                                auto posted = app->shell.post_main(
                                    [app, choice = *state->second] { relays::apply_choice(*app, choice); });
                                // A failed post is only logged: the page still gets its start
                                // answer, with the appearance left as it was.
                                if (!posted) {
                                  std::fputs(fmt::format("brelk: cannot apply the kept appearance: {}\n",
                                                         posted.error().message)
                                                 .c_str(),
                                             stderr);
                                }
                              }
                              // Written out and parsed again to turn the state into a json::Value;
                              // the dereference relies on parse accepting what dump produced.
                              return *json::parse(json::dump(state->first));
                            }});
  router.add("settings_read", Body{[app, settings_window](const Invocation&) -> Answer {
                                 // The stored settings, read now when none were taken yet; the
                                 // defaults only while the daemon gives no layout.
                                 const auto loaded = app->kept->loaded_settings();
                                 // Both reads of the settings happen before the mutex below is
                                 // taken, so a slow first read does not hold up other users of the
                                 // window's section.
                                 json::Value answer = record::to_value(
                                     settings::commands::now(loaded ? *loaded : app->kept->settings()));
                                 // The section's lock first, then the kept records' for the choice.
                                 std::lock_guard lock(settings_window->mutex);
                                 answer["section"] = settings_window->section;
                                 // Read while the section's mutex is still held; code that takes
                                 // these two locks in the opposite order could deadlock with this
                                 // handler.
                                 answer["choice"] = record::to_value(app->kept->choice());
                                 return answer;
                               }});

  router.add("keymaps_read", Body{[app](const Invocation&) -> Answer {
                                auto body = app->kept->keymaps();
                                if (!body) return failed(std::move(body.error()));
                                // The explicit move is needed because *body is an lvalue, which a
                                // plain return would copy.
                                return std::move(*body);
                              }});
  router.add("keymaps_write", Body{[app](const Invocation& call) -> Answer {
                                 // A body that does not read fails here, before anything is kept
                                 // or sent to the windows.
                                 auto args = codec::command_args<BodyArg>(call.command, call.args);
                                 if (!args) return failed(std::move(args.error()));
                                 Shell& shell = app->shell;
                                 // The callback sends the body it is handed and not args->body, so
                                 // the same function can also carry the former keymaps back to the
                                 // windows when the write fails.
                                 auto done = app->kept->write_keymaps(
                                     args->body, [&shell](const json::Value& body) { keymaps::send(shell, body); });
                                 if (!done) return failed(std::move(done.error()));
                                 // Any result other than saved is reported as "waiting", so a new
                                 // WriteResult value would need its own case here.
                                 return *done == codec::WriteResult::saved ? "ok" : "waiting";
                               }});

  router.add("project_list", Body{[app](const Invocation&) -> Answer {
                                if (!*app->link) return failed(std::string(link::kNoConnection));
                                // The answer tells only how the request went; the projects
                                // themselves reach the page separately, as an event.
                                auto listed = (*app->link)->list(kAskWait);
                                if (!listed) return failed(std::move(listed.error().reason));
                                return *listed == link::Listed::ok ? "ok" : "older";
                              }});
  router.add("terminal_list", Body{[app](const Invocation&) -> Answer {
                                 if (!*app->link) return failed(std::string(link::kNoConnection));
                                 auto listed = (*app->link)->terminal_list(kAskWait);
                                 if (!listed) return failed(std::move(listed.error().reason));
                                 // Starts as an array so that a daemon without terminals gives []
                                 // and not null.
                                 json::Value out = json::Value::array();
                                 // The payload function returns JSON text, so each entry is parsed
                                 // back into a value before it joins the array; otherwise the page
                                 // would get strings.
                                 for (const auto& info : *listed) out.push_back(*json::parse(bridge::payload::terminal(info)));
                                 return out;
                               }});
  router.add("terminal_ack", Body{[app](const Invocation& call) -> Answer {
                                auto args = codec::command_args<AckArgs>(call.command, call.args);
                                // Arguments that do not read and a missing link are both passed
                                // over silently, since the answer is null in either case.
                                if (args && *app->link) (*app->link)->ack(args->terminal, args->offset);
                                return nullptr;
                              }});
  router.add("terminal_detach", Body{[app](const Invocation& call) -> Answer {
                                   auto args = codec::command_args<DetachArgs>(call.command, call.args);
                                   // Comes before the link check, so bad arguments are an error
                                   // even while there is no link.
                                   if (!args) return failed(std::move(args.error()));
                                   if (!*app->link) return nullptr;  // no link, no stream to end
                                   // The token goes along with the terminal so that a late detach
                                   // for an earlier stream does not end a newer one on the same
                                   // terminal.
                                   auto done = (*app->link)->detach(args->terminal, args->token);
                                   if (!done) return failed(std::move(done.error().reason));
                                   return nullptr;
                                 }});
  router.add("terminal_resize", Body{[app](const Invocation& call) -> Answer {
                                   // Reads straight into the daemon's own request record, so no
                                   // local argument struct is needed and a field added to that
                                   // record becomes part of the command.
                                   auto args = codec::command_args<control::req::TerminalResize>(call.command, call.args);
                                   if (!args) return failed(std::move(args.error()));
                                   // The Name given to Request::of must match the record type read
                                   // above; asked then turns success into null and a failure into
                                   // its text.
                                   return asked(*app, codec::Request::of<Name::TerminalResize>(*args));
                                 }});
  router.add("notice_close", Body{[app](const Invocation& call) -> Answer {
                                auto args = codec::command_args<control::req::NoticeClose>(call.command, call.args);
                                if (!args) return failed(std::move(args.error()));
                                return asked(*app, codec::Request::of<Name::NoticeClose>(*args));
                              }});
}

}  // namespace brelk::app::commands
