/*
 * Builds the JSON answers for an attached folder, spec or pull request. Each answer function fills
 * objects in the order their keys are to appear, adds the project and passes the text to ok, which
 * marks the result as no error. The folder and pull request answers use the tools' envelope, while
 * the spec answer builds its outer object by hand.
 */
#include "daemon/agents/hub/attach.hpp"

namespace brelk::daemon::agents {

using tools::J;
using tools::Obj;

namespace {

// Used for the attached pull request and for the list, so a key added here shows up in both.
Obj pull_obj(const PullItem& p) {
  Obj o;
  o.str("url", p.url).add("number", J::count(p.number));
  return o;
}

ToolAnswer ok(std::string text) { return ToolAnswer::result(std::move(text), false); }

}  // namespace

ToolAnswer attach_folder_answer(const std::string& project, const AttachedFolder& folder) {
  Obj f;
  if (folder.repository) f.str("repository", *folder.repository);
  f.str("path", folder.path);
  if (folder.branch) f.str("branch", *folder.branch);
  if (folder.no_git) f.add("no_git", J::boolean(true));
  if (folder.unchanged) f.add("unchanged", J::boolean(true));
  tools::Envelope e;
  e.project = project;
  e.body.add("folder", J::object(std::move(f)));
  return ok(e.text());
}

Obj attach_spec_item(const SpecItem& spec) {
  Obj o;
  o.str("path", spec.path).str("name", spec.name).str("format", spec.format);
  if (spec.plan) o.str("plan", *spec.plan);
  return o;
}

ToolAnswer attach_spec_answer(const std::string& project, const SpecItem& spec, bool unchanged,
                              const std::vector<SpecItem>& others) {
  // The envelope's pairs with the flag above them: this answer has no counts, list or cursor.
  Obj o;
  if (unchanged) o.add("unchanged", J::boolean(true));
  o.str("project", project);
  o.add("spec", J::object(attach_spec_item(spec)));
  J::Array list;
  for (const auto& s : others) list.push_back(J::object(attach_spec_item(s)));
  o.add("specs", J::array(std::move(list)));
  return ok(J::object(std::move(o)).text());
}

ToolAnswer attach_answer_in(const std::string& project, const PullItem& pull, bool unchanged,
                            const std::vector<PullItem>& pulls, const std::optional<std::string>& folder) {
  Obj p = pull_obj(pull);
  if (folder) p.str("folder", *folder);
  if (unchanged) p.add("unchanged", J::boolean(true));
  tools::Envelope e;
  e.project = project;
  // The end of the list is what stays: with 25 pulls from and omitted are 5 and indexes 5 to 24
  // are listed. The size test keeps the unsigned subtraction from wrapping when there are fewer
  // than 20.
  const std::size_t from = pulls.size() > kPullsListed ? pulls.size() - kPullsListed : 0;
  e.omitted = from;
  J::Array list;
  for (std::size_t i = from; i < pulls.size(); ++i) list.push_back(J::object(pull_obj(pulls[i])));
  e.body.add("pull_request", J::object(std::move(p))).add("pull_requests", J::array(std::move(list)));
  return ok(e.text());
}

}  // namespace brelk::daemon::agents
