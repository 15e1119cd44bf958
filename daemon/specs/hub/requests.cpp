// The window's spec requests that the hub answers from its own state: the task waits of a
// project and the detach of a held spec.
#include "daemon/specs/hub/spec_hub.hpp"

namespace brelk::daemon::specs_hub {

bool project_exists(Hub& hub, std::int64_t project) { return spec_project(hub, project).has_value(); }

control::Reply waits_request(Hub& hub, std::uint64_t id, std::int64_t project) {
  if (!project_exists(hub, project)) return control::Reply::err(id, "no such session", control::ErrorCode::not_found);
  return control::Reply::ok_record(id, waits_reply(hub, project));
}

// The store first, then the hub's maps and the due mark, the holds, the announcement; the null
// reply comes last, so the window has heard the change when it is answered.
control::Reply detach_request(Hub& hub, std::uint64_t id, std::int64_t project, std::string_view spec) {
  auto& st = state_of(hub);
  auto link = spec_held(hub, project, spec);
  if (!link) return control::Reply::err(id, "no such spec", control::ErrorCode::not_found);
  auto gone = spec_tx<std::optional<store::SpecLink>>(hub, true, [&](store::TableTx& tx) {
    return store::spec_detach(tx, link->id);
  });
  if (!gone) return control::Reply::err(id, gone.error(), control::ErrorCode::cannot_save);
  st.cache.erase(link->id);
  st.file_keys.erase(link->id);
  st.pointers.erase(link->id);
  spec_leaf_users_drop(hub, project, link->id, {});
  st.held_names.erase(link->id);
  st.leaf_flags.erase(link->id);
  std::erase_if(st.wanted_files, [&](const auto& w) { return w.first == link->id; });
  st.write_maps.erase(project);
  st.due.forget(link->id);
  // A read still under way for the link is no longer wanted.
  (void)st.specs.admit(link->id, ++st.generation);
  if (st.seams.holds_ended) st.seams.holds_ended(hub, *link);
  st.links_changed = true;
  specs_announce(hub, project, {link->id});
  waits_refresh(hub);
  return control::Reply::ok(id, nullptr);
}

}  // namespace brelk::daemon::specs_hub

namespace brelk::daemon::specs_hub {

// The reply of "task.links" from the check's results: one entry per asked link, in order; a
// linked one names its file by the components of its path joined with "/".
control::Reply task_links_reply(std::uint64_t id, const std::vector<std::string>& hrefs,
                                const std::optional<std::vector<LinkChecked>>& results) {
  if (!results) return control::Reply::err(id, "Brelk cannot check the links.", control::ErrorCode::unavailable);
  LinksReply reply;
  for (std::size_t i = 0; i < hrefs.size(); ++i) {
    LinkEntry entry;
    entry.href = hrefs[i];
    if (i >= results->size()) {
      entry.reason = LinkReason::text;
    } else if (const auto& r = (*results)[i]; !r) {
      entry.reason = r.error();
    } else {
      std::string path;
      for (const auto& c : r->components) path += (path.empty() ? "" : "/") + c;
      if (r->folder) entry.target = LinkTarget{link_target::FolderFile{*r->folder, path}};
      else entry.target = LinkTarget{link_target::SpecFile{r->spec.value_or(std::string()), path}};
    }
    reply.links.push_back(std::move(entry));
  }
  return control::Reply::ok_record(id, reply);
}

}  // namespace brelk::daemon::specs_hub
