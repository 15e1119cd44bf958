// Choosing and attaching specs from the window's browser of homes, and attaching the plan an
// agent writes into a plan store. The file system is looked at on the plan pool; the store
// writes and announcements happen on the hub.
#include <fmt/format.h>

#include <algorithm>

#include "daemon/plans/keys.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/specs/paths.hpp"
#include "daemon/specs/requests.hpp"
#include "platform/utf8.hpp"
#include "store/tables_agents.hpp"

namespace brelk::daemon::specs_hub {

namespace fs = std::filesystem;
namespace paths = specs::paths;

namespace {

constexpr std::string_view kNoSheet = "the list of spec homes is closed; open it again";

bool project_known(Hub& hub, std::int64_t project) { return spec_project(hub, project).has_value(); }

// Whether the plan at a target exists as its format wants: a change folder, or a task list file.
bool spec_there(SpecFormat format, const fs::path& target) {
  std::error_code ec;
  // A link in a parent folder would be followed silently by symlink_status, which refrains from
  // following only the last component, so linked paths are turned down before it.
  if (paths::has_link_component(target)) return false;
  if (format == SpecFormat::plain) return fs::is_regular_file(fs::symlink_status(target, ec));
  return fs::is_directory(fs::symlink_status(target, ec));
}

// The window learns of two failures only: the limit, and gone for the rest, which folds Refused
// and NoRead together.
PickResult pick_result(const AttachResult& r) {
  if (r) return r->already ? PickResult::unchanged : PickResult::ok;
  if (r.error().code == AttachFail::Code::Limit) return PickResult::limit;
  return PickResult::gone;
}

// Components compared one by one.
std::optional<fs::path> below(const fs::path& path, const fs::path& root) {
  // The walk stops at the first differing component, so root /a/b holds /a/b/changes/x and leaves
  // changes/x, while /a/bc fails at b against bc, where a plain string prefix would match.
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  // A root written with a trailing slash ends in an empty component, which matches nothing in the
  // path; it is let through only in last place.
  if (r != root.end() && !(r->empty() && std::next(r) == root.end())) return std::nullopt;
  fs::path rel;
  for (; p != path.end(); ++p) rel /= *p;
  return rel;
}

}  // namespace

// Gives one result for each spec in the same order, which attach_request relies on to pair results
// with picks. prepared holds the pool's finding for the spec at the same index.
std::vector<AttachResult> spec_attach_many(Hub& hub, std::int64_t project, const std::vector<AttachSpec>& specs,
                                           const std::optional<std::vector<bool>>& prepared) {
  std::vector<AttachResult> out;
  std::vector<std::int64_t> added;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    // No finding at all means the disk check gave no answer, NoRead; a finding of false means it
    // answered and the target was not there, Refused.
    if (!prepared || i >= prepared->size()) {
      out.emplace_back(std::unexpected(AttachFail{AttachFail::Code::NoRead, {}}));
      continue;
    }
    if (!(*prepared)[i]) {
      out.emplace_back(std::unexpected(AttachFail{AttachFail::Code::Refused, {}}));
      continue;
    }
    auto r = spec_attach_commit(hub, specs[i]);
    if (r && !r->already) added.push_back(r->link.id);
    out.push_back(std::move(r));
  }
  if (!added.empty()) specs_announce(hub, project, added);
  return out;
}

void choose_request(Hub& hub, std::uint64_t conn, std::uint64_t id, const SpecChoose& req) {
  const auto project = req.project.value;
  if (!project_known(hub, project)) {
    hub.send_to(conn, control::Reply::err(id, "no such session", control::ErrorCode::not_found));
    return;
  }
  auto& st = state_of(hub);
  if (!st.specs.sheet(req.ticket, hub.now())) {
    hub.send_to(conn, specs::requests::not_found(id, std::string(kNoSheet)));
    return;
  }
  auto path = paths::normalize(req.path);
  if (!path || !paths::form_ok(*path, hub.data_dir())) {
    hub.send_to(conn, control::Reply::err(id, "the path is not allowed", control::ErrorCode::bad_path));
    return;
  }
  Work<std::optional<paths::Home>> work = [path = *path]() { return paths::chosen_home(path); };
  Then<std::optional<paths::Home>> then = [conn, id, project, ticket = req.ticket](
                                              Hub& h, std::optional<std::optional<paths::Home>> found) {
    // Two layers of optional: the outer is empty when the job gave no answer within the deadline,
    // the inner when it ran and found no home. The latter is answered with success and null.
    if (!found) {
      h.send_to(conn, control::Reply::err(id, "the folder of the spec does not answer",
                                          control::ErrorCode::does_not_answer));
      return;
    }
    if (!*found || (*found)->entries.empty()) {
      h.send_to(conn, control::Reply::ok(id, nullptr));
      return;
    }
    auto& home = **found;
    // The sheet is looked up again by ticket, as it can have gone while the pool was working.
    // Without it the home is still shown but not recorded, so no later pick can be matched against
    // it.
    auto* sheet = state_of(h).specs.sheet_mut(ticket, h.now());
    // The id is the number of homes before this one is added: with three on the sheet the new one
    // becomes f3.
    const auto home_id = fmt::format("f{}", sheet ? sheet->homes.size() : 0);
    auto reply = home_of(h, project, home_id, HomeKind::folder, utf8::lossy(home.folder.filename().native()),
                         home.folder, home.entries);
    if (sheet) sheet->homes.push_back(specs::SheetHome{home_id, home.folder, home.entries});
    h.send_to(conn, control::Reply::ok_record(id, reply));
  };
  spec_offload_within(hub, spec_deadline(hub), Lane::request(), std::move(work), std::move(then));
}

void attach_request(Hub& hub, std::uint64_t conn, std::uint64_t id, const SpecAttach& req) {
  const auto project = req.project.value;
  if (!project_known(hub, project)) {
    hub.send_to(conn, control::Reply::err(id, "no such session", control::ErrorCode::not_found));
    return;
  }
  const auto* sheet = state_of(hub).specs.sheet(req.ticket, hub.now());
  if (!sheet) {
    hub.send_to(conn, specs::requests::not_found(id, std::string(kNoSheet)));
    return;
  }
  // Each pick against the sheet's homes, by name and, when given, format; none: not offered.
  std::vector<std::optional<AttachSpec>> picked;
  for (const auto& pick : req.picks) {
    std::optional<AttachSpec> spec;
    for (const auto& home : sheet->homes) {
      if (home.id != pick.home) continue;
      for (const auto& e : home.entries) {
        if (e.name != pick.name || (pick.format && *pick.format != e.format)) continue;
        AttachSpec a;
        a.project = project;
        a.format = e.format;
        a.target = entry_path(home.root, e);
        a.how = "you";
        spec = std::move(a);
        break;
      }
    }
    picked.push_back(std::move(spec));
  }
  // The targets leave out the empty places that keep picked in step with req.picks: picks A,
  // unknown, C give targets A, C. They must be gathered before picked is moved into the callback
  // below.
  std::vector<std::pair<SpecFormat, fs::path>> targets;
  for (const auto& p : picked)
    if (p) targets.emplace_back(p->format, p->target);
  Work<std::vector<bool>> work = [targets]() {
    std::vector<bool> there;
    for (const auto& [format, target] : targets) there.push_back(spec_there(format, target));
    return there;
  };
  Then<std::vector<bool>> then = [conn, id, project, picks = req.picks, picked = std::move(picked)](
                                     Hub& h, std::optional<std::vector<bool>> there) {
    std::vector<AttachSpec> specs;
    for (const auto& p : picked)
      if (p) specs.push_back(*p);
    auto results = spec_attach_many(h, project, specs, there);
    // When nothing could be checked, the whole request fails rather than each pick. The test for
    // empty matters, since all_of is true for an empty list, and picks that matched nothing are
    // answered as gone.
    if (!results.empty() && std::all_of(results.begin(), results.end(), [](const AttachResult& r) {
          return !r && r.error().code == AttachFail::Code::NoRead;
        })) {
      h.send_to(conn, control::Reply::err(id, "the folder of the spec does not answer",
                                          control::ErrorCode::does_not_answer));
      return;
    }
    AttachReply reply;
    // next counts through the shorter result list and moves on only for a pick that was matched.
    // For A, unknown, C the results 0 and 1 go to A and C, and the middle one stays gone.
    std::size_t next = 0;
    for (std::size_t i = 0; i < picks.size(); ++i) {
      PickReply one{picks[i].home, picks[i].name, PickResult::gone};
      if (picked[i] && next < results.size()) one.result = pick_result(results[next++]);
      reply.results.push_back(std::move(one));
    }
    h.send_to(conn, control::Reply::ok_record(id, reply));
  };
  spec_offload_within(hub, spec_deadline(hub), Lane::request(), std::move(work), std::move(then));
}

void spec_write_map(Hub& hub, std::int64_t agent, const std::vector<std::string>& written, std::int64_t project) {
  // Every write an agent reports comes here: without spec stores there is nothing to look up.
  const auto rows = store_rows(hub);
  if (rows.empty() || written.empty()) return;
  auto known = spec_tx<std::optional<store::AgentRow>>(hub, false, [&](store::TableTx& tx) {
    return store::agent(tx, agent);
  });
  if (!known || !*known) return;
  auto& st = state_of(hub);
  for (const auto& text : written) {
    const fs::path path(text);
    for (const auto& row : rows) {
      // The reported path can use either spelling of the root, so the canonical one is tried first
      // and the stored one after it.
      for (const fs::path& root : {fs::path(row.canonical.value_or(row.root)), fs::path(row.root)}) {
        auto rel = below(path, root);
        if (!rel || rel->empty()) continue;
        auto key = plans::spec_of_path(rel->generic_string());
        if (!key) continue;
        const SpecFormat format = key->kind == plans::SpecKey::Kind::initiative ? SpecFormat::initiative
                                  : key->kind == plans::SpecKey::Kind::task_list ? SpecFormat::plain
                                                                                 : SpecFormat::openspec;
        const fs::path target = root / key->text();
        const std::string mark = target.native();
        auto& marks = st.write_maps[project];
        // Any mark, even a refused one, stops another try for this target. The break leaves only
        // the loop over root spellings; further rows are still tried.
        if (marks.contains(mark)) break;
        // Set before the offload, so that a second write arriving during the check does not start
        // another.
        marks.emplace(mark, WriteMark::in_flight);
        AttachSpec spec{project, format, target, "write", agent, false};
        Work<bool> work = [format, target]() { return spec_there(format, target); };
        Then<bool> then = [project, mark, spec](Hub& h, std::optional<bool> there) {
          auto& maps = state_of(h).write_maps;
          // Dropping the mark lets a later write try the target again. The project is looked up
          // anew because its marks can be gone by then.
          auto forget = [&] {
            if (auto it = maps.find(project); it != maps.end()) it->second.erase(mark);
          };
          if (!there || !*there) return forget();
          auto results = spec_attach_many(h, project, {spec}, std::vector<bool>{true});
          const auto& r = results.front();
          // The attach may have dropped the project's marks; keep this one's outcome.
          if (r) maps[project][mark] = WriteMark::attached;
          else if (r.error().code == AttachFail::Code::Limit) maps[project][mark] = WriteMark::refused_limit;
          else if (r.error().code == AttachFail::Code::Refused) maps[project][mark] = WriteMark::refused;
          else forget();
        };
        spec_offload_within(hub, spec_deadline(hub), Lane::keyed(root.native()), std::move(work), std::move(then));
        break;
      }
    }
  }
}

}  // namespace brelk::daemon::specs_hub
