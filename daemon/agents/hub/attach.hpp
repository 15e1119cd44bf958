#pragma once
// The success answers of the attach tools, one line of JSON each, built on the tools' result
// envelope ("project" first, then the tool's own keys). Flags are written only when true.
//
//   attach_folder_answer(project, folder)   "folder": {"repository", "path", "branch", "no_git",
//                         "unchanged"}, each only when it applies, in that order.
//   attach_spec_item(spec)   {"path", "name", "format", "plan" (only with a plan file)}.
//   attach_spec_answer(project, spec, unchanged, others)   "unchanged" (when true) above
//                         "project", then "spec" and "specs" (the project's other specs).
//   attach_answer_in(project, pull, unchanged, pulls, folder)   "pull_request": {"url",
//                         "number", "folder" (when given), "unchanged"}; "pull_requests": the
//                         last 20 of the list, with "omitted" counting the rest.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/tools/answer.hpp"
#include "protocol/agent_request.hpp"

namespace brelk::daemon::agents {

struct AttachedFolder {
  std::string path;
  std::optional<std::string> repository;
  std::optional<std::string> branch;
  bool no_git = false;
  bool unchanged = false;
};

struct SpecItem {
  std::string path;
  std::string name;
  std::string format;
  std::optional<std::string> plan;
};

struct PullItem {
  std::string url;
  std::uint64_t number = 0;
};

inline constexpr std::size_t kPullsListed = 20;

ToolAnswer attach_folder_answer(const std::string& project, const AttachedFolder& folder);
tools::Obj attach_spec_item(const SpecItem& spec);
ToolAnswer attach_spec_answer(const std::string& project, const SpecItem& spec, bool unchanged,
                              const std::vector<SpecItem>& others);
ToolAnswer attach_answer_in(const std::string& project, const PullItem& pull, bool unchanged,
                            const std::vector<PullItem>& pulls, const std::optional<std::string>& folder);

}  // namespace brelk::daemon::agents
