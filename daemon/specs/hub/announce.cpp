// Joins that wait for reads, announcements of changed specs, the rescan at start, due reads and
// the plan step of a reader's change notice.
#include <algorithm>

#include "daemon/specs/hub/spec_hub.hpp"

namespace brelk::daemon::specs_hub {

namespace {

// A failed read gives an empty list, so callers cannot tell it from having no open links.
std::vector<store::SpecLink> open_links(Hub& hub) {
  auto links = spec_tx<std::vector<store::SpecLink>>(hub, false, [](store::TableTx& tx) {
    return store::spec_links_open(tx);
  });
  return links ? std::move(*links) : std::vector<store::SpecLink>{};
}

bool ended(const store::SpecLink& link) { return link.end_state.has_value(); }

}  // namespace

// A join stores, for each link, the lowest generation it accepts. One waiting for 5 is satisfied
// by read 5 or 6 but not by 4. Passing no time below means that only joins with nothing left to
// wait for run here, not those past their deadline.
void specs_joined(Hub& hub, std::int64_t link, std::uint64_t generation) {
  auto& st = state_of(hub);
  for (auto& join : st.joins) {
    auto it = join.waits.find(link);
    if (it != join.waits.end() && generation >= it->second) join.waits.erase(it);
  }
  specs_joins_run(hub, std::nullopt);
}

void specs_joins_run(Hub& hub, std::optional<Clock::time_point> now) {
  auto& st = state_of(hub);
  std::vector<Join> ready;
  std::vector<Join> rest;
  for (auto& join : st.joins) {
    const bool go = join.waits.empty() || (now && join.deadline <= *now);
    (go ? ready : rest).push_back(std::move(join));
  }
  // The remaining joins are stored before any callback runs. A callback may then add or settle
  // joins without disturbing a loop over the list, and no join runs twice.
  st.joins = std::move(rest);
  for (auto& join : ready) join.done(hub);
}

void specs_announce_only(Hub& hub, std::int64_t project, const std::vector<std::int64_t>& ids) {
  if (ids.empty() || !hub.store()) return;
  auto row = spec_project(hub, project);
  if (!row) return;
  control::ev::SpecsChanged event;
  event.project = ProjectId{project};
  for (auto id : ids) event.specs.push_back(std::to_string(id));
  hub.broadcast_quiet(control::Event{std::move(event)});
}

// Tells the links' own project first, then the other projects that the pointing seam returns for
// these links. Plain links are left out of that lookup but are still announced to their own
// project.
void specs_announce(Hub& hub, std::int64_t project, const std::vector<std::int64_t>& ids) {
  if (ids.empty() || !hub.store()) return;
  auto& st = state_of(hub);
  auto links = spec_tx<std::vector<store::SpecLink>>(hub, false, [&](store::TableTx& tx)
                                                         -> std::expected<std::vector<store::SpecLink>, store::TableWrite> {
    std::vector<store::SpecLink> out;
    for (auto id : ids) {
      auto l = store::spec_link(tx, id);
      if (!l) return std::unexpected(l.error());
      if (*l && format_of((*l)->format) != SpecFormat::plain) out.push_back(std::move(**l));
    }
    return out;
  });
  // When the lookup fails nothing is announced, not even to the own project.
  if (!links) return;
  std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> others;
  if (!links->empty() && st.seams.pointing) others = st.seams.pointing(hub, *links);
  specs_announce_only(hub, project, ids);
  for (const auto& [other, specs] : others)
    if (other != project) specs_announce_only(hub, other, specs);
}

// Marks held links for a reread and brings the known spec folders in line with the checkouts of
// projects that are not archived. The links are only marked, so the reads still pass through the
// quiet time and the rate limit.
void specs_rescan(Hub& hub) {
  auto& st = state_of(hub);
  const auto now = hub.now();
  for (const auto& link : open_links(hub))
    if (link.state == store::SpecLinkState::Held) st.due.mark(link.id, now);
  st.links_changed = true;
  auto projects = spec_tx<std::vector<store::ProjectRow>>(hub, false, [](store::TableTx& tx) {
    return store::projects(tx);
  });
  // Leaving here on a failed read keeps the folder sets as they are; going on with no projects
  // would prune them all.
  if (!projects) return;
  std::set<FolderId> seen;
  for (const auto& project : *projects) {
    if (project.state == store::ProjectState::Archived) continue;
    for (const auto& c : spec_checkouts(hub, project.id)) {
      seen.insert(c.folder);
      // A folder already known is skipped, so status_changed is not called for it again.
      // files_changed_specs takes a folder out of this set, which makes the next rescan treat it
      // as new.
      if (!st.spec_folders.insert(c.folder).second) continue;
      st.new_spec_folders.insert(c.folder);
      auto& pairs = st.folders_by_path[c.path];
      const std::pair<std::int64_t, FolderId> pair{project.id, c.folder};
      // The pair may already be there, since files_changed_specs adds it too.
      if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(pair);
      if (st.seams.status_changed) st.seams.status_changed(hub, c.path);
    }
  }
  std::erase_if(st.spec_folders, [&](const FolderId& f) { return !seen.contains(f); });
  for (auto it = st.folders_by_path.begin(); it != st.folders_by_path.end();) {
    std::erase_if(it->second, [&](const auto& pair) { return !seen.contains(pair.second); });
    // erase returns the next valid iterator; advancing an erased one would be undefined.
    it = it->second.empty() ? st.folders_by_path.erase(it) : std::next(it);
  }
}

// Turns ready marks into read requests. take_ready has already removed the marks, so a link that
// has since ended or is no longer open simply drops out.
void submit_due(Hub& hub, Clock::time_point now) {
  auto& st = state_of(hub);
  auto ready = st.due.take_ready(now);
  if (ready.empty() || !hub.store()) return;
  const std::set<std::int64_t> wanted(ready.begin(), ready.end());
  // Filled on first use, so several due links of one project look up its checkouts once.
  std::map<std::int64_t, std::vector<Checkout>> checkouts;
  for (const auto& link : open_links(hub)) {
    if (ended(link) || !wanted.contains(link.id)) continue;
    // Stays empty for a link that is not held, which is submitted all the same.
    std::vector<Checkout> where;
    if (link.state == store::SpecLinkState::Held) {
      auto it = checkouts.find(link.project);
      if (it == checkouts.end()) it = checkouts.emplace(link.project, spec_checkouts(hub, link.project)).first;
      where = it->second;
    }
    (void)spec_submit_read(hub, link, where);
  }
}

// Adds the spec that a path belongs to, once per key and in the order first seen. A path that
// belongs to none adds nothing.
void specs_work(std::string_view path, std::vector<std::pair<plans::SpecKey, std::string>>& found) {
  auto key = plans::spec_of_path(path);
  if (!key) return;
  std::pair<plans::SpecKey, std::string> pair{*key, key->value};
  if (std::find(found.begin(), found.end(), pair) == found.end()) found.push_back(std::move(pair));
}

// Turns one change notice for a folder root into marks on the held links there; the reads
// themselves follow in submit_due.
void files_changed_specs(Hub& hub, const std::string& root, const std::vector<std::string>& paths, bool everything) {
  if (!hub.store()) return;
  spec_leaves_changed(hub, root, everything ? std::vector<std::string>{} : paths);
  auto& st = state_of(hub);
  const auto now = hub.now();
  const auto links = open_links(hub);
  // Both names are eight characters long, so the length test only turns away short paths early.
  const bool spec_file = !everything && std::any_of(paths.begin(), paths.end(), [](const std::string& p) {
    return p.size() > 7 && (p.starts_with("openspec") || p.ends_with("tasks.md"));
  });
  // Without a changed spec file, and with no open link tied to a folder, there is nothing to mark
  // or record.
  if (!spec_file && std::none_of(links.begin(), links.end(), [](const auto& l) { return l.folder.has_value(); }))
    return;
  auto projects = spec_tx<std::vector<store::ProjectRow>>(hub, false, [](store::TableTx& tx) {
    return store::projects(tx);
  });
  if (!projects) return;
  const bool index = !paths.empty() && std::any_of(paths.begin(), paths.end(), [](const std::string& p) {
    return specs::is_index_path(p);
  });
  for (const auto& project : *projects) {
    if (project.state == store::ProjectState::Archived) continue;
    const auto checkouts = spec_checkouts(hub, project.id);
    // The root must equal a checkout's path exactly; projects without such a checkout are passed
    // over.
    auto c = std::find_if(checkouts.begin(), checkouts.end(), [&](const Checkout& k) { return k.path == root; });
    if (c == checkouts.end()) continue;
    if (spec_file) {
      st.spec_folders.erase(c->folder);
      auto& pairs = st.folders_by_path[root];
      const std::pair<std::int64_t, FolderId> pair{project.id, c->folder};
      if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(pair);
    }
    for (const auto& link : links) {
      // A link without a folder never equals the checkout's folder, so it is skipped here.
      if (link.project != project.id || link.folder != c->folder || link.state != store::SpecLinkState::Held) continue;
      // The index case comes first because it concerns every held link of the folder and skips the
      // quiet time. The rate limit in ready_at still applies.
      if (index) st.due.mark_now(link.id, now);
      else if (everything) st.due.mark(link.id, now);
      else if (std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return specs::is_due(link.path, p); }))
        st.due.mark(link.id, now);
    }
  }
}

}  // namespace brelk::daemon::specs_hub
