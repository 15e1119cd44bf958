// Where a link's spec lies (checkouts, target, folder, lane, home name), its read jobs, and the
// commit of a new link.
#include <algorithm>

#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/specs/split.hpp"
#include "platform/utf8.hpp"

namespace brelk::daemon::specs_hub {

namespace fs = std::filesystem;

namespace {

// Trailing slashes go first, so "/a/b//" gives "b". The loop leaves a lone "/" in place, and the
// cut after its slash then gives an empty name, so callers must treat an empty result as "no
// name". The bytes pass through utf8::lossy because a path may hold bytes that are not UTF-8.
std::string last_name(const fs::path& p) {
  std::string text = p.native();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  const auto slash = text.rfind('/');
  return utf8::lossy(slash == std::string::npos ? text : text.substr(slash + 1));
}

// An empty rel means the checkout itself. Joining an empty path with "/" would leave a trailing
// slash ("/w/app/"), hence the separate case.
fs::path joined(const std::string& checkout, const std::string& rel) {
  return rel.empty() ? fs::path(checkout) : fs::path(checkout) / rel;
}

}  // namespace

// Text that is not known falls back to openspec, so a link with an odd format is still handled.
// For the three formats it turns the result of format_text back into the same value.
SpecFormat format_of(std::string_view text) {
  if (text == "initiative") return SpecFormat::initiative;
  if (text == "plain") return SpecFormat::plain;
  return SpecFormat::openspec;
}

const char* format_text(SpecFormat format) {
  switch (format) {
    case SpecFormat::plain: return "plain";
    case SpecFormat::initiative: return "initiative";
    case SpecFormat::openspec: break;
  }
  return "openspec";
}

// Anything but the three texts tested here, the empty text included, counts as work.
SpecHow how_of(std::string_view text) {
  if (text == "write") return SpecHow::write;
  if (text == "you") return SpecHow::you;
  if (text == "call") return SpecHow::call;
  return SpecHow::work;
}

// Folders marked missing are left out, so a link into one finds no checkout later on. A failed
// transaction gives an empty list too: callers cannot tell it from a project without folders.
std::vector<Checkout> spec_checkouts(Hub& hub, std::int64_t project) {
  auto rows = spec_tx<std::vector<store::FolderRow>>(hub, false, [&](store::TableTx& tx) {
    return store::folders_of(tx, project);
  });
  std::vector<Checkout> out;
  if (!rows) return out;
  for (auto& row : *rows)
    if (!row.missing) out.push_back(Checkout{row.id, std::move(row.path)});
  return out;
}

// Two failures fold into one nullopt: the transaction did not go through, or it did and found no
// such project.
std::optional<store::ProjectRow> spec_project(Hub& hub, std::int64_t project) {
  auto row = spec_tx<std::optional<store::ProjectRow>>(hub, false, [&](store::TableTx& tx) {
    return store::project(tx, project);
  });
  if (!row) return std::nullopt;
  return *row;
}

// The comparison goes part by part, not by text, so "/w/app" holds "/w/app/x" but not "/w/apple".
// Of nested checkouts the deepest wins: for "/w/app/sub/x", "/w/app/sub" beats "/w/app".
std::optional<Checkout> checkout_of(const std::vector<Checkout>& checkouts, const fs::path& path) {
  const auto parts = specs::split_path(path.native());
  std::optional<Checkout> best;
  std::size_t best_len = 0;
  for (const auto& c : checkouts) {
    const auto base = specs::split_path(c.path);
    if (base.size() > parts.size() || !std::equal(base.begin(), base.end(), parts.begin())) continue;
    // Each candidate here is a prefix of the same path, so the longer text is the deeper folder.
    // On equal length the later entry wins.
    if (!best || c.path.size() >= best_len) {
      best = c;
      best_len = c.path.size();
    }
  }
  return best;
}

// A link with a folder stores a path relative to that checkout, and it has no target while the
// checkout is not in the list. A link without one stores its full path, used as it is.
std::optional<Target> spec_target(const store::SpecLink& link, const std::vector<Checkout>& checkouts) {
  fs::path path;
  if (link.folder) {
    auto it = std::find_if(checkouts.begin(), checkouts.end(), [&](const Checkout& c) { return c.folder == *link.folder; });
    if (it == checkouts.end()) return std::nullopt;
    path = joined(it->path, link.path);
  } else {
    path = link.path;
  }
  std::string name = last_name(path);
  if (name.empty() || name == "/") return std::nullopt;
  return Target{path, format_of(link.format), std::move(name)};
}

// Works from the cached read alone and does not touch the disk: a link not read yet, or whose last
// read found the spec neither live nor archived, has no folder.
std::optional<fs::path> spec_folder(Hub& hub, const store::SpecLink& link) {
  auto& st = state_of(hub);
  auto it = st.cache.find(link.id);
  if (it == st.cache.end()) return std::nullopt;
  fs::path found;
  if (const auto* live = std::get_if<specs::place::Live>(&it->second.cached.read.place)) found = live->path;
  else if (const auto* arch = std::get_if<specs::place::Archived>(&it->second.cached.read.place)) found = arch->path;
  else return std::nullopt;
  // For a plain spec the place found is the spec itself, so its folder is one step up:
  // "/w/notes/plan.md" gives "/w/notes". For the other formats the place found is already the
  // folder.
  if (format_of(link.format) != SpecFormat::plain) return found;
  if (!found.has_parent_path() || found.parent_path() == found) return std::nullopt;
  return found.parent_path();
}

// Must choose the same key as spec_job: the folder's id for a link inside a checkout, otherwise
// the root of its path. If the two drift apart, work for one spec lands in different lanes.
Lane lane_of_link(const store::SpecLink& link) {
  if (link.folder) return Lane::keyed(link.folder->text());
  return Lane::keyed(specs::read::root_of(format_of(link.format), link.path).native());
}

std::optional<std::string> spec_home_name(const store::SpecLink& link) {
  if (!link.folder) return std::nullopt;
  // The link path is relative to its checkout: a change at the checkout's top has the checkout
  // itself as its home, which this relative path cannot name.
  const fs::path home = specs::read::root_of(format_of(link.format), fs::path("/") / link.path);
  std::string name = last_name(home);
  if (name.empty() || name == "/") return std::nullopt;
  return name;
}

// Gives nothing when the link has no target. A link inside a checkout is read with that checkout
// as its repo; one outside has no repo and carries its list of wanted files instead.
std::optional<std::pair<Lane, specs::ReadJob>> spec_job(Hub& hub, const store::SpecLink& link,
                                                        const std::vector<Checkout>& checkouts) {
  auto& st = state_of(hub);
  auto target = spec_target(link, checkouts);
  if (!target) return std::nullopt;
  specs::ReadJob job;
  Lane lane;
  const auto checkout = link.folder ? std::find_if(checkouts.begin(), checkouts.end(),
                                                   [&](const Checkout& c) { return c.folder == *link.folder; })
                                    : checkouts.end();
  if (checkout != checkouts.end()) {
    lane = Lane::keyed(link.folder->text());
    job.repo = checkout->path;
  } else {
    lane = Lane::keyed(specs::read::root_of(target->format, target->path).native());
    // wanted_files is ordered by link id, then text. The empty text sorts before any other, so the
    // search starts at this link's first entry, and the loop ends at the next id.
    for (auto it = st.wanted_files.lower_bound({link.id, std::string()});
         it != st.wanted_files.end() && it->first == link.id; ++it)
      job.files.push_back(it->second);
  }
  // Each job made takes a fresh, higher number, so a later read of the same link can be told from
  // an earlier one. The number is used up even if the pool then refuses the job.
  job.number = ++st.generation;
  job.expected = link.branch;
  job.path = target->path;
  job.name = target->name;
  job.format = target->format;
  job.root = specs::read::root_of(target->format, target->path);
  job.confirm = st.leaf_flags.contains(link.id) || (st.seams.confirm && st.seams.confirm(hub, link.id));
  return std::pair{std::move(lane), std::move(job)};
}

// The job owns all it needs and keeps only the link's id, so the references passed in need not
// outlive the call. The read runs in the pool; its outcome reaches the specs' state only through
// the Deferred, which is handed the hub.
bool spec_submit_read(Hub& hub, const store::SpecLink& link, const std::vector<Checkout>& checkouts) {
  auto made = spec_job(hub, link, checkouts);
  if (!made) return false;
  const std::int64_t id = link.id;
  specs::PoolJob job = [id, job = std::move(made->second)]() mutable -> std::optional<specs::Deferred> {
    // Held by a shared pointer so that the Deferred's function can be copied without copying the
    // outcome.
    auto outcome = std::make_shared<specs::ReadOutcome>(std::move(job).run());
    return specs::Deferred([id, outcome](Hub& h) { spec_apply(h, id, std::move(*outcome)); });
  };
  return pool_submit(hub, std::move(made->first), std::move(job));
}

std::expected<Attached, AttachFail> spec_attach_commit(Hub& hub, const AttachSpec& spec) {
  auto& st = state_of(hub);
  auto project = spec_project(hub, spec.project);
  if (!project || project->state == store::ProjectState::Archived) return std::unexpected(AttachFail{AttachFail::Code::Project, {}});
  const auto checkouts = spec_checkouts(hub, spec.project);
  store::NewSpecLink link;
  link.project = spec.project;
  // A target inside a checkout is stored as folder id plus relative path: "/w/app" and
  // "/w/app/openspec/changes/x" give "openspec/changes/x". A target that is the checkout itself
  // gives an empty path, which joined() turns back into the checkout.
  if (auto c = checkout_of(checkouts, spec.target)) {
    link.folder = c->folder;
    const auto base = specs::split_path(c->path);
    const auto parts = specs::split_path(spec.target.native());
    std::string rel;
    for (std::size_t i = base.size(); i < parts.size(); ++i) {
      if (!rel.empty()) rel += '/';
      rel += parts[i];
    }
    link.path = utf8::lossy(rel);
  } else {
    link.path = utf8::lossy(spec.target.native());
  }
  link.format = format_text(spec.format);
  link.how = spec.how;
  link.agent = spec.agent;
  link.has_plan = spec.has_plan;
  // Whole seconds, cut down from milliseconds; 0 when no clock is plugged in.
  link.at = st.seams.wall_ms ? st.seams.wall_ms() / 1000 : 0;
  if (!hub.store() || hub.store_broken()) return std::unexpected(AttachFail{AttachFail::Code::Store, "the store is closed"});
  auto outcome = spec_tx<store::AttachOutcome>(hub, true, [&](store::TableTx& tx) {
    return store::spec_attach(tx, link, kHeldSpecs);
  });
  if (!outcome) return std::unexpected(AttachFail{AttachFail::Code::Store, outcome.error()});
  using K = store::AttachOutcome::Kind;
  switch (outcome->kind) {
    case K::AlreadyHeld: return Attached{*outcome->link, true};
    case K::AtLimit: return std::unexpected(AttachFail{AttachFail::Code::Limit, {}});
    case K::Declined: return std::unexpected(AttachFail{AttachFail::Code::Refused, {}});
    // Only a new or revived link goes on to the steps below; one already held has returned without
    // another read.
    case K::Attached:
    case K::Reattached: break;
  }
  if (!outcome->link) return std::unexpected(AttachFail{AttachFail::Code::Store, "the store gave no link"});
  // Any way of working other than "write" drops the project's write map.
  if (spec.how != "write") st.write_maps.erase(spec.project);
  // The commit stands whatever becomes of the first read: its result is ignored, and the caller
  // gets the link either way.
  st.links_changed = true;
  (void)spec_submit_read(hub, *outcome->link, checkouts);
  return Attached{*outcome->link, false};
}

}  // namespace brelk::daemon::specs_hub
