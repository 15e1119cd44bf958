// The avatar cache on the hub: made at its restore step from the stored detail bodies, fed by
// the detail reads, asked by "avatar.get", announcing arrivals as "avatars.changed", stopped
// with the daemon's services.
#include "daemon/pulls/hub/avatars_hub.hpp"

#include "daemon/pulls/hub/plug.hpp"
#include "daemon/pulls/hub/results.hpp"
#include "platform/log.hpp"
#include "protocol/control_events.hpp"
#include "protocol/control_pull.hpp"
#include "store/table_tx.hpp"
#include "store/tables_pulls.hpp"

namespace brelk::daemon::pulls_hub {

// Runs on the hub thread, so it broadcasts directly instead of sending itself a message as the
// fetch thread must. Before the restore step has made the cache it does nothing, and a read that
// repeats known URLs sends no event.
void learn_avatars(Hub& hub, const std::map<std::string, std::string>& logins) {
  auto& service = state(hub).avatars;
  if (!service || logins.empty()) return;
  auto fresh = service->learn(logins);
  if (!fresh.empty()) hub.broadcast_quiet(control::Event{control::ev::AvatarsChanged{std::move(fresh)}});
}

void plug_avatars(Plugs& plugs) {
  plugs.restore[static_cast<std::size_t>(RestoreStep::Avatars)] = [](Hub& hub) {
    auto& service = state(hub).avatars;
    // The callback runs on the fetch thread, so it holds only a sender and leaves the broadcast to
    // the AvatarFetched handler on the hub.
    service = std::make_unique<avatars::Avatars>(hub.data_dir(), [tx = hub.tx()](std::vector<std::string> logins) {
      (void)tx.send(msg::AvatarFetched{std::move(logins)});
    });
    std::vector<std::string> bodies;
    // A failed store read leaves the list empty, and start still runs to prepare the folder.
    if (auto read = store_read<std::vector<std::string>>(hub, [](store::TableTx& tx) { return store::detail_bodies(tx); }))
      bodies = std::move(*read);
    service->start(bodies);
  };
  plugs.answer(control::Name::AvatarGet, [](Hub& hub, std::uint64_t, control::Request& r) {
    const auto* b = r.req.get<control::req::AvatarGet>();
    if (!b) return control::Reply::err(r.id, "the request has no body");
    if (b->logins.size() > avatars::kMaxLogins) {
      return control::Reply::err(r.id, "too many logins", control::ErrorCode::too_many);
    }
    // One bad login refuses the whole request: 256 bytes pass, 257 do not, and an empty login gets
    // the same too_long code.
    for (const auto& login : b->logins) {
      if (login.empty() || login.size() > avatars::kMaxLogin) {
        return control::Reply::err(r.id, "a login is empty or too long", control::ErrorCode::too_long);
      }
    }
    pulls::Avatars reply;
    // Without a cache the reply is still a success, with no pictures.
    if (auto& service = state(hub).avatars) reply.avatars = service->get(b->logins);
    return control::Reply::ok_record(r.id, reply);
  });
  plugs.on<msg::AvatarFetched>([](Hub& hub, msg::AvatarFetched& m) {
    if (m.logins.empty()) return;
    hub.broadcast_quiet(control::Event{control::ev::AvatarsChanged{std::move(m.logins)}});
  });
  // Wraps the stop step set earlier, which may be empty: the fetch thread ends first, then the
  // earlier services stop.
  plugs.stop_services = [before = std::move(plugs.stop_services)](Hub& hub) {
    if (auto& service = state(hub).avatars) service->stop();
    if (before) before(hub);
  };
}

}  // namespace brelk::daemon::pulls_hub
