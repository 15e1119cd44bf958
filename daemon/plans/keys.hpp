#pragma once
// The names of specs inside a repository and the progress count of a task list.
//
//   SpecKey                a change folder under openspec/changes/ (change), a plain task list
//                          by its repository-relative path (task_list), or a change folder
//                          under openspec-initiative/changes/ (initiative).
//   SpecKey::text()        the key as a repository-relative path: "openspec/changes/NAME",
//                          "openspec-initiative/changes/NAME", or the task list's path.
//   spec_of_path(path)     the spec a repository-relative path belongs to, if any; compares
//                          whole path components ("docs//plan/./tasks.md" is docs/plan/tasks.md).
//   within(path, prefix)   whether `path` is `prefix` or lies below it, by whole components
//                          (openspec/changes/a holds openspec/changes/a/tasks.md, not
//                          openspec/changes/ab/tasks.md).
//   plain_name(path)       the display name of a plain task list: the folder that holds it, or
//                          "tasks".
//   is_document(format, p) whether a path relative to a spec folder is one of its documents.
//   resolve(ptr, home, homes)  the home that a pointer names and which of its lists matched.
//   count(parsed)          done and total over the leaf tasks; none when nothing counts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/plans/pointer.hpp"
#include "daemon/plans/tasks.hpp"
#include "protocol/spec.hpp"

namespace brelk::plans {

struct SpecKey {
  enum class Kind { change, task_list, initiative };
  Kind kind = Kind::change;
  std::string value;  // the change name, or the task list's path

  static SpecKey change(std::string name) { return {Kind::change, std::move(name)}; }
  static SpecKey task_list(std::string path) { return {Kind::task_list, std::move(path)}; }
  static SpecKey initiative(std::string name) { return {Kind::initiative, std::move(name)}; }
  std::string text() const;
  auto operator<=>(const SpecKey&) const = default;
};

std::optional<SpecKey> spec_of_path(std::string_view path);
bool within(std::string_view path, std::string_view prefix);
std::string plain_name(std::string_view path);
bool is_document(SpecFormat format, std::string_view path);

struct Home {
  std::string name;  // returned when a pointer resolves to this home
  std::string id;    // what a pointer's home is compared with
  std::vector<std::string> primary;
  std::vector<std::string> secondary;  // looked at only when no primary list matches
};

struct Resolution {
  enum class Match { primary, secondary };
  Match match = Match::primary;
  std::string home;  // the home's name
  std::string name;  // the pointer's name
  bool operator==(const Resolution&) const = default;
};

// `here` is the name of the home that holds the pointing task list; a pointer without a home
// looks only there.
std::optional<Resolution> resolve(const Pointer& pointer, std::string_view here,
                                  const std::vector<Home>& homes);

std::optional<Counts> count(const Parsed& parsed);

}  // namespace brelk::plans
