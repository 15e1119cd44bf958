// The harness install commands: the harness id's form checked before anything is sent, then
// one request within its wait; a failure of the connection itself reaches the page as
// "not-connected".
#include "app/commands/asks.hpp"
#include "app/install/install.hpp"
#include "protocol/control_install.hpp"

namespace brelk::app::install {

namespace {

Answer failed(const InstallError& error) { return std::unexpected(*json::parse(error.to_json())); }

// The router has read "harness" as text, or let it be absent or null where it is optional.
std::optional<std::string> harness_arg(const Invocation& call) {
  if (!call.args.is_object()) return std::nullopt;
  auto it = call.args.find("harness");
  if (it == call.args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

using Make = codec::Request (*)(std::optional<std::string> harness);

Body installing(const commands::LinkHolder& holder, std::chrono::milliseconds wait, bool optional, Make make) {
  return Body{[holder, wait, optional, make](const Invocation& call) -> Answer {
    auto harness = harness_arg(call);
    if (harness || !optional) {
      if (auto checked = harness_of(harness.value_or("")); !checked) return failed(checked.error());
    }
    if (!*holder) return failed(install_error(codec::ThreadError::own(std::string(link::kNoConnection))));
    auto reply = act(**holder, make(std::move(harness)), wait);
    if (!reply) return failed(reply.error());
    return std::move(*reply);
  }};
}

}  // namespace

void add_install_commands(Router& router, const commands::LinkHolder& link, const commands::Waits& waits) {
  using control::Name;
  router.add("install_state", installing(link, waits.of("install_state"), false, [](std::optional<std::string> h) {
               return codec::Request::of<Name::InstallState>({h.value_or("")});
             }));
  router.add("install_add", installing(link, waits.of("install_add"), false, [](std::optional<std::string> h) {
               return codec::Request::of<Name::InstallAdd>({h.value_or("")});
             }));
  router.add("install_undo", installing(link, waits.of("install_undo"), false, [](std::optional<std::string> h) {
               return codec::Request::of<Name::InstallUndo>({h.value_or("")});
             }));
  // The main window asks without a harness: the request then has none.
  router.add("install_record", installing(link, waits.of("install_record"), true, [](std::optional<std::string> h) {
               return codec::Request::of<Name::InstallRecord>(control::req::InstallRecord{std::move(h)});
             }));
}

}  // namespace brelk::app::install
