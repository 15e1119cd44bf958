// The search domain's plugs into the hub.
#include "daemon/search/search_hub.hpp"

#include "daemon/folders/folder_hub.hpp"
#include "daemon/search/terminals_search.hpp"
#include "daemon/search/text_search.hpp"

namespace brelk::daemon::search_hub {

// Builds the pool on first use and returns the same one afterwards. The release callback may run
// on a worker thread, so it captures only the sender and leaves scan_slow to the ScanEnded
// handler.
search::Pool& scan_pool(Hub& hub, SearchHub& sh) {
  if (!sh.pool) {
    sh.pool = search::Pool::with_release(search::Pool::processors(), kStall,
                                         [tx = hub.tx()](const std::string& key) {
                                           tx.send(msg::ScanEnded{key});
                                         });
  }
  return *sh.pool;
}

// Moves newly stuck keys into scan_slow, where each stays until its ScanEnded message erases it.
// Without a pool there is nothing to collect, and none is created for it.
void reap(SearchHub& sh) {
  if (!sh.pool) return;
  for (auto& key : sh.pool->reap()) sh.scan_slow.insert(std::move(key));
}

void expire(Hub& hub, SearchHub& sh, Clock::time_point now) {
  for (auto& x : sh.opens.expired(now)) {
    // Reaping comes first so that scan_slow already holds the stuck folders when the reply is
    // made.
    if (x.kind == search::Kind::files) reap(sh);
    // A kind with no deadline handler set gets no reply here.
    if (const auto& reply = sh.on_deadline[static_cast<std::size_t>(x.kind)]) reply(hub, sh, std::move(x));
  }
}

void plug(Plugs& plugs, std::shared_ptr<SearchHub> sh) {
  // A plain pointer into the same SearchHub: name searches share the set that text scans fill. The
  // handlers below hold sh, which keeps both alive.
  sh->names.scan_slow = &sh->scan_slow;
  plugs.routes[static_cast<std::size_t>(control::Name::FilesSearch)] = [sh](Hub& hub, std::uint64_t conn,
                                                                            control::Request& request) {
    if (const auto* body = request.req.get<control::req::FilesSearch>()) {
      files_search(hub, sh->names, conn, request.id, *body);
    }
  };
  plugs.waits[static_cast<std::size_t>(WaitSource::NameSearches)] = [sh](Hub&, Clock::time_point now) {
    return names_wait(sh->names, now);
  };
  plugs.due[static_cast<std::size_t>(DueStep::NameSearches)] = [sh](Hub& hub, Clock::time_point now) {
    expire_names(hub, sh->names, now);
  };
  plugs.on<msg::NamesFound>([sh](Hub& hub, msg::NamesFound& m) {
    // The pointer form of any_cast gives null for another type, so such a result is dropped
    // instead of throwing.
    if (auto* f = std::any_cast<search::index::Found>(&m.result)) {
      found(hub, sh->names, m.folder_key, m.search, std::move(*f));
    }
  });
  plugs.on<msg::IndexReady>([sh](Hub& hub, msg::IndexReady& m) { indexed(hub, sh->names, m.folder_key); });
  // A file list answers too: the index is not slow any more.
  plugs.on<msg::IndexListed>([sh](Hub& hub, msg::IndexListed& m) {
    sh->names.slow.erase(m.folder_key);
    text_listed(hub, *sh, m);
  });
  plugs.waits[static_cast<std::size_t>(WaitSource::TextSearches)] = [sh](Hub&, Clock::time_point now) {
    return sh->opens.wait(now);
  };
  plugs.due[static_cast<std::size_t>(DueStep::TextSearches)] = [sh](Hub& hub, Clock::time_point now) {
    expire(hub, *sh, now);
  };
  plug_terminals_search(plugs, sh);
  plug_text_search(plugs, sh);
  // A scan of a text search of files or of terminals completed.
  plugs.on<msg::TextDone>([sh](Hub& hub, msg::TextDone& m) {
    // The message names only the open search; its connection and kind are looked up here. A search
    // that is no longer open gets no reply.
    const auto where = sh->opens.locate(m.open);
    if (!where) return;
    auto entry = sh->opens.finish(where->first, where->second, m.open);
    if (!entry) return;
    if (where->second == search::Kind::files) files_reply(hub, *sh, where->first, std::move(*entry), false);
    if (where->second == search::Kind::terminals) terminals_reply(hub, *sh, where->first, std::move(*entry), false);
  });
  plugs.on<msg::ScanEnded>([sh](Hub&, msg::ScanEnded& m) { sh->scan_slow.erase(m.key); });
  plugs.disconnected.push_back([sh](Hub&, std::uint64_t conn) {
    left(sh->names, conn);
    sh->opens.left(conn);
    // Also collects stuck units here, so they need not wait for a file search to reach its
    // deadline.
    reap(*sh);
  });
}

void plug(Plugs& plugs) {
  auto sh = std::make_shared<SearchHub>();
  // The folder table drops an index with its path's entry; the searches hear of it.
  sh->names.table = [w = std::weak_ptr<SearchHub>(sh)](Hub& hub) {
    auto* table = folders_hub::table(hub);
    // The hook is installed by the first call that finds the table, and later calls leave it in
    // place. It locks the weak pointer each time and does nothing once the SearchHub is gone.
    if (auto& fh = hub.domains().folders; table && fh && !fh->unindexed) {
      fh->unindexed = [w](Hub& h, const std::string& path) {
        if (auto s = w.lock()) unindexed(h, s->names, path);
      };
    }
    return table;
  };
  plug(plugs, std::move(sh));
}

}  // namespace brelk::daemon::search_hub
