#pragma once
// What the hub does with the pull requests that a read found, and the windows' view of the rows.
// Hub thread only.
//
//   apply(hub, target, found, now, announce)  brings every live row of the found pull request up
//                      to date (seen time, overlay, stored status, merge state, reviewers, a
//                      "call" row without a head moved to the checkout on its branch), and for a
//                      branch target adds "observed" rows to the projects whose checkout it is.
//   announce(hub, projects)   "pull.changed" for each project; none for an empty set.
//   status_of(found)   the status that a read gives a row.
//   overlay(hub, row)  the row with the last read's status laid on it.
//   pull_wire(hub, row, stewards)   the row as the window sees it.
//   pull_list(hub, project)         the project's rows under their folders.
//   store_write(hub, work)          one committed write with the hub's checks and notices.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "daemon/core/hub.hpp"
#include "daemon/pulls/hub/pump.hpp"
#include "daemon/review/hub/failure.hpp"
#include "daemon/review/hub/hub_threads.hpp"
#include "protocol/hook.hpp"
#include "protocol/pull.hpp"

namespace brelk::daemon::pulls_hub {

namespace ph = pulls::hub;
using threads::Failure;

inline constexpr std::string_view kGithubHost = "github.com";
inline constexpr std::uint64_t kRowLimit = 50;

std::int64_t wall_now();
store::PullStatus status_of(const pulls::fold::Found& found);
void apply(Hub& hub, const ph::Target& target, const pulls::fold::Found& found, ph::Time now,
           std::set<std::int64_t>& announce);
void announce(Hub& hub, const std::set<std::int64_t>& projects);
// The project of a folder, announced; nothing for a folder the table does not know.
void announce_folder(Hub& hub, const FolderId& folder);
// The projects of every tracked row, announced.
void changed_all(Hub& hub);
store::PullRow overlay(Hub& hub, store::PullRow row);

using Stewards = std::map<std::int64_t, std::optional<pulls::Steward>>;
pulls::Pull pull_wire(Hub& hub, const store::PullRow& row, Stewards& stewards);
std::expected<pulls::ProjectPulls, Failure> pull_list(Hub& hub, ProjectId project);

// A read of the tables: none when the store is closed or the read fails (reported).
template <class T>
std::optional<T> store_read(Hub& hub, const std::function<std::expected<T, store::TableWrite>(store::TableTx&)>& read);
// A write of the tables, committed: the refusal of a broken or closed store, or the write's failure.
std::expected<void, Failure> store_write(Hub& hub,
                                         const std::function<std::expected<void, store::TableWrite>(store::TableTx&)>& work);

// The found repository of the row's folder that holds it, the folder itself when none does.
ph::FolderRepo place_of(Hub& hub, const store::PullRow& row);

// A row's refresh and its project's targets fall due now, and the windows hear of it.
void pulls_changed(Hub& hub, std::int64_t project, std::int64_t id);
// "pull.detach", "pull.attach", "pull.list", "pull.detail", "pull.refresh", "pull.comment".
void plug_requests(Plugs& plugs);
// The end of a detail read; "pull.detail.changed" for every live row of a key.
void detail_done(Hub& hub, const ph::DetailRead& read, const pulls::worker::Outcome& outcome, ph::Time now);
void detail_announce(Hub& hub, const std::string& key);
// An agent's hook signal (the agent when one of the daemon's own sent it).
void pulls_event(Hub& hub, std::optional<std::int64_t> agent, const Signal& signal);
void plug_events(Plugs& plugs);
// A row id as a window writes it: signed 64-bit decimal, one optional sign, nothing else.
std::optional<std::int64_t> parse_pull_id(std::string_view text);

template <class T>
std::optional<T> store_read(Hub& hub, const std::function<std::expected<T, store::TableWrite>(store::TableTx&)>& read) {
  auto* store = hub.store();
  if (!store) return std::nullopt;
  store::TableTx tx(*store);
  auto got = read(tx);
  if (!got) {
    threads::after_tables(hub, got.error());
    return std::nullopt;
  }
  return std::move(*got);
}

}  // namespace brelk::daemon::pulls_hub
