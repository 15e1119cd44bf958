// The one entry through which the hub applies a message, and the handling of what the window
// connections send: Connected, Request, Input, Disconnected, Stop.
#include "daemon/core/hub.hpp"
#include "daemon/core/link.hpp"
#include "platform/log.hpp"
#include "protocol/frame.hpp"

namespace brelk::daemon {

std::optional<StopCause> Hub::handle(ToHub message) {
  switch (message.index()) {
    case message_index<msg::Connected>():
      on_connected(std::get<msg::Connected>(message));
      return std::nullopt;
    case message_index<msg::Request>():
      on_request(std::get<msg::Request>(message));
      return std::nullopt;
    case message_index<msg::Input>():
      on_input(std::get<msg::Input>(message));
      return std::nullopt;
    case message_index<msg::Disconnected>():
      on_disconnected(std::get<msg::Disconnected>(message));
      return std::nullopt;
    case message_index<msg::Stop>():
      return on_stop(std::get<msg::Stop>(message));
    case message_index<msg::ShellsEnded>():
      // Thread "stop" saw every shell end.
      if (stopping_ && !finishing_) finish_stop();
      return std::nullopt;
    case message_index<msg::RunOnHub>(): {
      auto& job = std::get<msg::RunOnHub>(message).job;
      if (job) job->run(*this);
      return std::nullopt;
    }
    default:
      on_other(message);
      return std::nullopt;
  }
}

void Hub::on_connected(msg::Connected& m) {
  // The notices come first, before any reply, even when the list is empty.
  if (auto frame = notices_event().to_frame()) (void)m.outbox->push_frame(std::move(*frame));
  outboxes_[m.conn] = std::move(m.outbox);
  link::keep(data_dir_, daemon_binary_);
  for (auto& f : plugs_.connected) f(*this, m.conn);
}

void Hub::on_request(msg::Request& m) {
  const auto k = static_cast<std::size_t>(m.request.req.name);
  auto& route = plugs_.routes[k];
  if (!route) {
    send_to(m.conn, control::Reply::err(m.request.id, std::string(kNotYet),
                                        control::ErrorCode::not_supported));
    return;
  }
  route(*this, m.conn, m.request);
}

void Hub::on_input(msg::Input& m) {
  auto input = term::Input::from_body(m.body);
  if (!input) {
    log::linef("connection {}: an input frame does not read", m.conn);
    return;
  }
  // Without terminals every terminal is unknown, and its bytes are dropped silently.
  if (!plugs_.input) return;
  if (plugs_.input(*this, input->terminal, std::move(input->data)) != InputTaken::Full) return;
  send_event(m.conn, {control::ev::InputDropped{input->terminal}});
}

void Hub::on_disconnected(msg::Disconnected& m) {
  outboxes_.erase(m.conn);
  for (auto& f : plugs_.disconnected) f(*this, m.conn);
}

std::optional<StopCause> Hub::on_stop(msg::Stop& m) {
  if (!stopping_) return m.cause;
  // A SIGTERM during a requested stop ends it at once: the shells are not waited for any more.
  if (m.cause == StopCause::sigterm && !finishing_) {
    log::line("SIGTERM during the stop, so the daemon finishes it now");
    if (plugs_.close_shells) plugs_.close_shells(*this);
    finish_stop();
  }
  return std::nullopt;
}

void Hub::on_other(ToHub& message) {
  // A tool call whose caller stopped waiting was told that nothing was applied: it must not
  // start now (its connection logged the miss).
  if (auto* ask = std::get_if<msg::Ask>(&message); ask && !ask->reply.begin()) return;
  if (auto& handler = plugs_.messages[message.index()]) {
    handler(*this, message);
    return;
  }
  if (auto* ask = std::get_if<msg::Ask>(&message)) {
    ask->reply.send(ToolAnswer::failure(std::string(kNotYet)));
    return;
  }
  // No domain takes this message yet: it is dropped, and a reply sender inside it closes.
}

}  // namespace brelk::daemon
