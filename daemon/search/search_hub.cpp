// The search domain's plugs into the hub.
#include "daemon/search/search_hub.hpp"

namespace brelk::daemon::search_hub {

search::Pool& scan_pool(Hub& hub, SearchHub& sh) {
  if (!sh.pool) {
    sh.pool = search::Pool::with_release(search::Pool::processors(), kStall,
                                         [tx = hub.tx()](const std::string& key) {
                                           tx.send(msg::ScanEnded{key});
                                         });
  }
  return *sh.pool;
}

void reap(SearchHub& sh) {
  if (!sh.pool) return;
  for (auto& key : sh.pool->reap()) sh.scan_slow.insert(std::move(key));
}

void expire(Hub& hub, SearchHub& sh, Clock::time_point now) {
  for (auto& x : sh.opens.expired(now)) {
    if (x.kind == search::Kind::files) reap(sh);
    if (const auto& reply = sh.on_deadline[static_cast<std::size_t>(x.kind)]) reply(hub, sh, std::move(x));
  }
}

void plug(Plugs& plugs, std::shared_ptr<SearchHub> sh) {
  plugs.waits[static_cast<std::size_t>(WaitSource::TextSearches)] = [sh](Hub&, Clock::time_point now) {
    return sh->opens.wait(now);
  };
  plugs.due[static_cast<std::size_t>(DueStep::TextSearches)] = [sh](Hub& hub, Clock::time_point now) {
    expire(hub, *sh, now);
  };
  plugs.on<msg::ScanEnded>([sh](Hub&, msg::ScanEnded& m) { sh->scan_slow.erase(m.key); });
  plugs.disconnected.push_back([sh](Hub&, std::uint64_t conn) {
    sh->opens.left(conn);
    reap(*sh);
  });
}

void plug(Plugs& plugs) { plug(plugs, std::make_shared<SearchHub>()); }

}  // namespace brelk::daemon::search_hub
