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
