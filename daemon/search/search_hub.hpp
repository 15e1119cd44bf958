#pragma once
// The search domain's state on the hub: the open searches, the text scan pool and the folders
// that a scan found hanging. Hub thread only (the pool's own threads never see this struct).
//
//   plug(plugs)            plugs files.search, the NameSearches and TextSearches waits and due
//                          steps, NamesFound, IndexReady, IndexListed, ScanEnded and the
//                          disconnect step, over a new SearchHub that reaches the daemon's folder
//                          table; plug(plugs, sh) over a given one (its names.table set).
//   scan_pool(hub, sh)     the text scan pool, made on first use: half the processors, a stall
//                          of 1 second, and a release that tells the hub (ScanEnded).
//   reap(sh)               Pool::reap, its keys added to `scan_slow`.
//   expire(hub, sh, now)   answers every search whose deadline passed through its kind's
//                          `on_deadline` (a files search reaps the pool first).
// A kind's request handler sets its `on_deadline` when it plugs; an open search of a kind
// without one is taken out at its deadline with its token moved, and nothing else happens.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "daemon/core/hub.hpp"
#include "daemon/search/names.hpp"
#include "daemon/search/opens.hpp"
#include "daemon/search/pool.hpp"

namespace brelk::daemon::search_hub {

inline constexpr std::chrono::seconds kStall{1};

struct SearchHub {
  search::Opens opens;
  std::optional<search::Pool> pool;
  std::set<std::string> scan_slow;  // folder keys with a stuck scan unit
  std::array<std::function<void(Hub&, SearchHub&, search::Expired)>, 3> on_deadline;
  Names names;  // the file-name searches and the file indexes
  std::map<std::uint64_t, std::uint64_t> text_open;  // serial -> connection of open files searches
};

void plug(Plugs& plugs, std::shared_ptr<SearchHub> sh);
void plug(Plugs& plugs);

search::Pool& scan_pool(Hub& hub, SearchHub& sh);
void reap(SearchHub& sh);
void expire(Hub& hub, SearchHub& sh, Clock::time_point now);

}  // namespace brelk::daemon::search_hub
