// The window's "task.links": the relative links a task's text names, checked on the plan request
// pool within 5 s. A link resolves against the plan file's folder and must stay inside the
// project folder that holds the plan (or, outside every folder, inside the plan's own folder),
// and name a regular file reached without a symbolic link.
#include "daemon/holds/holds_hub.hpp"
#include "daemon/holds/requests.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/specs/links.hpp"
#include "daemon/specs/split.hpp"

namespace brelk::daemon::holds {

namespace fs = std::filesystem;

inline constexpr auto kLinksLimit = std::chrono::seconds(5);
inline constexpr std::size_t kMaxHrefs = 100;

void task_links(Hub& hub, std::uint64_t conn, std::uint64_t id, const TaskLinks& req) {
  using control::ErrorCode;
  using control::Reply;
  auto link = task_target_any(hub, req.project.value, req.spec);
  if (!link) return hub.send_to(conn, Reply::err(id, link.error().text, link.error().code));
  auto plan = spec_tasks_file(hub, *link);
  const auto folder = specs_hub::spec_folder(hub, *link);
  if (!plan || !folder)
    return hub.send_to(conn, Reply::err(id, "Brelk cannot check the links.", ErrorCode::unavailable));
  // The root the links may not leave, and the plan's folder below it.
  fs::path root = link->format == "plain" ? plan->parent_path() : *folder;
  std::optional<FolderId> in_folder;
  const auto checkouts = specs_hub::spec_checkouts(hub, link->project);
  if (link->folder) {
    for (const auto& c : checkouts)
      if (c.folder == *link->folder) {
        root = c.path;
        in_folder = c.folder;
      }
  }
  const auto root_parts = specs::split_path(root.native());
  const fs::path plan_dir = plan->parent_path();
  const auto plan_parts = specs::split_path(plan_dir.native());
  specs::links::Segments base;
  for (std::size_t i = root_parts.size(); i < plan_parts.size(); ++i) base.emplace_back(plan_parts[i]);
  std::vector<std::string> hrefs(req.hrefs.begin(), req.hrefs.begin() + std::min(req.hrefs.size(), kMaxHrefs));
  const auto spec_text = std::to_string(link->id);
  using Results = std::vector<specs_hub::LinkChecked>;
  specs_hub::spec_offload_within<Results>(
      hub, kLinksLimit, specs_hub::lane_of_link(*link),
      [hrefs, root, base, in_folder, spec_text]() {
        Results out;
        for (const auto& href : hrefs) {
          auto segments = specs::links::resolve_href(true, base, href);
          if (!segments) {
            out.emplace_back(std::unexpected(segments.error()));
            continue;
          }
          if (auto opened = specs::links::open_target(root, *segments); !opened) {
            out.emplace_back(std::unexpected(opened.error()));
            continue;
          }
          specs_hub::Linked linked;
          linked.folder = in_folder;
          if (!in_folder) linked.spec = spec_text;
          linked.components = std::move(*segments);
          out.emplace_back(std::move(linked));
        }
        return out;
      },
      [conn, id, hrefs](Hub& h, std::optional<Results> done) {
        h.send_to(conn, specs_hub::task_links_reply(id, hrefs, done));
      });
}

}  // namespace brelk::daemon::holds
