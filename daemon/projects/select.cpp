// Recent selections of projects: project.select and the record "recent" at start.
#include <algorithm>

#include "daemon/folders/folder_hub.hpp"
#include "daemon/projects/projects_hub.hpp"
#include "platform/log.hpp"
#include "protocol/control_project.hpp"

namespace brelk::daemon::projects {

namespace {

const store::Record kRecent = store::Record::of(store::Record::Kind::Recent);

void write_recent(Hub& hub, std::string body) {
  std::vector<store::Apply> items;
  items.push_back(store::Apply::write(kRecent, std::move(body)));
  if (auto r = write_records(hub, std::move(items)); !r) {
    log::linef("the record recent was not written: {}", r.error().text());
  }
}

}  // namespace

control::Reply project_select(Hub& hub, State& st, std::uint64_t id, ProjectId project) {
  auto* fh = hub.domains().folders.get();
  if (!fh) return control::Reply::err(id, "the daemon has no project " + project.text());
  // A project that is not there or not active is refused by its text alone.
  if (auto refused = fh->table.has_project(project)) return control::Reply::err(id, refused->message);
  const auto key = static_cast<std::uint64_t>(project.value);
  const auto order = st.recent.order();
  if (!order.empty() && order.front() == key) {
    return control::Reply::ok_record(id, control::ProjectSelected{*st.recent.at(key)});
  }
  const auto wall = static_cast<std::uint64_t>(std::max<std::int64_t>(st.seams.wall(), 0));
  // One past the current first, so that the selected project leads also within one second.
  const std::uint64_t floor = order.empty() ? 1 : *st.recent.at(order.front()) + 1;
  const auto at = std::max(wall, floor);
  st.recent.set(key, at);
  st.recent.cap();
  // The time in memory wins: a store that cannot write is only logged.
  write_recent(hub, st.recent.body());
  return control::Reply::ok_record(id, control::ProjectSelected{at});
}

void restore_recent(Hub& hub, State& st) {
  std::expected<std::optional<std::string>, std::string> read = std::nullopt;
  if (auto* store = hub.store()) {
    auto got = store->read(kRecent);
    if (got) {
      read = std::move(*got);
    } else {
      read = std::unexpected(got.error().text());
    }
  }
  auto* fh = hub.domains().folders.get();
  auto restored = recent::restore(read, [&](std::uint64_t p) {
    return fh && fh->table.projects().contains(ProjectId{static_cast<std::int64_t>(p)});
  });
  st.recent = std::move(restored.recent);
  if (restored.rewrite) write_recent(hub, std::move(*restored.rewrite));
}

}  // namespace brelk::daemon::projects
