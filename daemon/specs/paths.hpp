#pragma once
// Where a path lies among spec folders: change folders, their archives, plain task lists, and
// the checks an agent's path goes through before a plan is attached or its tasks claimed. These
// touch only the file system and run on worker threads.
//
//   change_format(path)    a change folder: a valid id (not "archive") under "changes" under
//                          "openspec" (openspec) or "openspec-initiative" (initiative).
//   changes_format(path)   the same for a "changes" folder under such a root.
//   change_above(path)     the path or one of its six nearest ancestors that is a change folder.
//   in_archive(path, task_list)  under ".../changes/archive/", or a task list in an "archive".
//   archive_id(name)       the id of an archive entry "DDDD-DD-DD-<id>", when valid.
//   form_ok(path, data)    absolute, at most 1,024 bytes, no control character (by code point),
//                          no empty, ".", ".." or ".git" component, not under the data folder.
//   has_link_component(p)  some prefix of the path is a symbolic link (unreadable ones pass).
//   document_of_change(p)  the change whose document the file is: tasks.md, design.md or
//                          proposal.md in it, or a plan.md one to three levels below its "specs".
//   classify(text, data)   the plan a path belongs to (an archived change as its live place).
//   check_path(text, candidates, data, claim)  the outcome of an agent's path: tool mode sorts
//                          a document into a plan; claim mode wants a task list.
//   chosen_home(path)      the home a chosen folder shows: itself with its entries, or, inside a
//                          change, the change's home with that change alone.
//   normalize(text)        the path with empty and "." components dropped and ".." applied.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "daemon/specs/read.hpp"
#include "protocol/spec.hpp"

namespace brelk::specs::paths {

namespace fs = std::filesystem;

struct Spec {
  SpecFormat format = SpecFormat::openspec;
  fs::path path;
  bool operator==(const Spec&) const = default;
};

namespace checked {
struct Found {
  Spec spec;
  bool operator==(const Found&) const = default;
};
struct NoSpec {
  bool operator==(const NoSpec&) const = default;
};
struct NothingFound {
  std::vector<std::string> tried;
  bool operator==(const NothingFound&) const = default;
};
struct Several {
  std::vector<std::string> paths;
  bool operator==(const Several&) const = default;
};
struct Link {
  bool operator==(const Link&) const = default;
};
struct Folder {
  bool operator==(const Folder&) const = default;
};
struct NotTaskList {
  bool operator==(const NotTaskList&) const = default;
};
struct Archived {
  bool operator==(const Archived&) const = default;
};
struct Outside {
  bool operator==(const Outside&) const = default;
};
}  // namespace checked
using Checked = std::variant<checked::Found, checked::NoSpec, checked::NothingFound, checked::Several,
                             checked::Link, checked::Folder, checked::NotTaskList, checked::Archived,
                             checked::Outside>;

std::optional<SpecFormat> change_format(const fs::path& path);
std::optional<SpecFormat> changes_format(const fs::path& path);
std::optional<std::pair<fs::path, SpecFormat>> change_above(const fs::path& path);
bool in_archive(const fs::path& path, bool task_list);
std::optional<std::string> archive_id(std::string_view name);
bool has_control(std::string_view text);
bool form_ok(const fs::path& path, const fs::path& data_dir);
bool has_link_component(const fs::path& path);
std::optional<fs::path> document_of_change(const fs::path& path);
std::optional<fs::path> normalize(std::string_view text);
std::optional<Spec> classify(std::string_view text, const fs::path& data_dir);
Checked check_path(std::string_view text, const std::vector<fs::path>& candidates, const fs::path& data_dir,
                   bool claim);

struct Home {
  fs::path folder;
  std::vector<read::Found> entries;
};
std::optional<Home> chosen_home(const fs::path& path);

}  // namespace brelk::specs::paths
