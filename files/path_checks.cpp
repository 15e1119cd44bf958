/*
 * Decides whether a file request may name a path, and where a link inside a folder leads.
 * check_coded answers from the folder table and the text of the relative path. resolve works on
 * names, asking Calls for the type of each step below the root and for the text of a link. A link
 * on the way rewrites the target and restarts the walk from that link's parent, so the test
 * against the root is made again for each new target.
 */
#include "files/path_checks.hpp"

#include <fmt/format.h>

#include <vector>

namespace brelk::filesvc {

namespace path {

// The tests run from the general to the particular, and the first that fails gives the answer.
// Unknown ids and a folder of another project carry no code, so they end as the generic failure.
// On success the result is the folder's own path, without rel joined to it.
std::expected<std::string, CheckFailure> check_coded(const folders::Folders& table, ProjectId project,
                                                     const FolderId& folder, std::string_view rel,
                                                     bool allow_empty) {
  using control::ErrorCode;
  auto fail = [](std::optional<ErrorCode> code, std::string message) {
    return std::unexpected(CheckFailure{code, std::move(message)});
  };
  if (!table.projects().contains(project))
    return fail(std::nullopt, fmt::format("the daemon has no project {}", project.text()));
  auto body = table.folder_bodies().find(folder);
  if (body == table.folder_bodies().end())
    return fail(std::nullopt, fmt::format("the daemon has no folder {}", folder.text()));
  if (body->second.project != project)
    return fail(std::nullopt, fmt::format("the folder {} is not a folder of the project {}", folder.text(),
                                          project.text()));
  auto state = table.state_of(body->second.path);
  if (std::holds_alternative<folder_state::Missing>(state.value))
    return fail(ErrorCode::missing, fmt::format("the folder {} is missing", folder.text()));
  if (std::holds_alternative<folder_state::NotReadable>(state.value))
    return fail(ErrorCode::not_readable, fmt::format("the folder {} is not readable", folder.text()));
  if (auto ok = files::check_relative(rel, allow_empty ? files::Empty::allowed : files::Empty::refused); !ok)
    return fail(ErrorCode::bad_path, std::string(ok.error().text()));
  return body->second.path;
}

}  // namespace path

namespace link {

SysResult<files::EntryType> Traced::stat(const std::filesystem::path& path) { return files::type_of(path); }
SysResult<std::string> Traced::readlink(const std::filesystem::path& path) { return files::link_of(path); }

namespace {

// Leaves bare names, so that two paths can be compared name by name.
std::vector<std::string> names_of(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    auto s = part.string();
    if (s.empty() || s == "/" || s == "." || s == "..") continue;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

// With root /w/p, holder /w/p/docs and target ../src/a, the stack becomes w, p, src, a and the
// walk stats /w/p/src, then /w/p/src/a.
Outcome resolve(const std::filesystem::path& root, const std::filesystem::path& holder, std::string target,
                Calls& calls) {
  const auto root_names = names_of(root);
  std::filesystem::path base = holder;
  // Counts the links met after the caller's own. The thirtieth gives 30 + 1 = 31 and goes on; the
  // next reaches 32 and is unresolved, which also ends cycles.
  int followed = 0;
  for (;;) {
    if (target.empty()) return {Outcome::Kind::Unresolved, {}};
    std::vector<std::string> stack = names_of(base);
    // Walk the target by names: "/" starts over, ".." drops a name, "." is skipped.
    std::size_t at = 0;
    if (!target.empty() && target[0] == '/') stack.clear();
    while (at <= target.size()) {
      auto slash = target.find('/', at);
      if (slash == std::string::npos) slash = target.size();
      std::string part = target.substr(at, slash - at);
      at = slash + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        // A .. beyond the top stays at the top, as it does in the file system.
        if (!stack.empty()) stack.pop_back();
        continue;
      }
      stack.push_back(std::move(part));
    }
    // Whole names are compared, so /w/pq is not taken to lie inside /w/p. This happens before any
    // stat, so nothing outside the root is touched.
    if (stack.size() < root_names.size()) return {Outcome::Kind::Outside, {}};
    for (std::size_t i = 0; i < root_names.size(); ++i)
      if (stack[i] != root_names[i]) return {Outcome::Kind::Outside, {}};
    if (stack.size() == root_names.size()) return {Outcome::Kind::Folder, root};

    std::filesystem::path built = root;
    bool relinked = false;
    for (std::size_t i = root_names.size(); i < stack.size(); ++i) {
      built /= stack[i];
      const bool last = i + 1 == stack.size();
      auto type = calls.stat(built);
      if (!type) return {Outcome::Kind::Unresolved, {}};
      switch (*type) {
        case files::EntryType::Dir:
          if (last) return {Outcome::Kind::Folder, built};
          // This continues the loop over the names, not the switch.
          continue;
        case files::EntryType::File:
          if (last) return {Outcome::Kind::File, built};
          return {Outcome::Kind::Unresolved, {}};
        case files::EntryType::Link: {
          auto text = calls.readlink(built);
          if (!text) return {Outcome::Kind::Unresolved, {}};
          std::string next = *text;
          // The names still to walk follow the link's text: for x/y where x links to lib, the new
          // target is lib/y, read from the parent of x.
          for (std::size_t j = i + 1; j < stack.size(); ++j) next += "/" + stack[j];
          target = std::move(next);
          base = built.parent_path();
          // The first link of the chain is the one the caller found: it counts too.
          if (++followed + 1 >= kLinkLimit) return {Outcome::Kind::Unresolved, {}};
          relinked = true;
          break;
        }
        default:
          if (last) return {Outcome::Kind::Special, built};
          return {Outcome::Kind::Unresolved, {}};
      }
      // The break in the Link case leaves just the switch; this one leaves the walk, whose stack
      // is now out of date.
      if (relinked) break;
    }
    if (!relinked) return {Outcome::Kind::Unresolved, {}};
  }
}

}  // namespace link

}  // namespace brelk::filesvc
