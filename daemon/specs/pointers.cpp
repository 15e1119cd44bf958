/*
 * Narrows a pointer line to the homes it may mean and works out the state of the change it names.
 * World::scope picks homes from the world's list; read_leaf walks home paths in order and takes
 * place, cause and counts from read::read_spec. A live home that was read without a cause ends the
 * walk, while an archived one is only remembered.
 */
#include "daemon/specs/pointers.hpp"

#include "daemon/plans/keys.hpp"
#include "daemon/specs/read.hpp"
#include "git/locate.hpp"
#include "git/start.hpp"
#include "platform/utf8.hpp"

namespace brelk::specs {

namespace fs = std::filesystem;

std::vector<const HomeInfo*> World::scope(const std::optional<std::string>& key, std::string_view name) const {
  // The result points into homes, so it holds only until that vector changes or the World goes.
  std::vector<const HomeInfo*> out;
  for (const auto& home : homes) {
    if (key) {
      if (home.key == *key) out.push_back(&home);
    } else if (home.name == name) {
      out.push_back(&home);
      break;
    }
  }
  return out;
}

namespace pointers {

std::string base_name(const fs::path& folder) {
  std::string text = folder.native();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  fs::path at(text);
  std::string last = at.filename().native();
  // For example, /a/b/.git gives b.
  if (last == ".git") last = at.parent_path().filename().native();
  if (!utf8::valid(last)) return {};
  return last;
}

std::optional<Counts> counts_of(const std::vector<plans::Task>& tasks) {
  plans::Parsed parsed;
  parsed.tasks = tasks;
  return plans::count(parsed);
}

std::optional<Leaf> read_leaf(const std::vector<fs::path>& homes, bool no_git, SpecFormat format,
                              const std::string& name) {
  if (format == SpecFormat::plain) return std::nullopt;
  const std::string top = format == SpecFormat::openspec ? "openspec" : "openspec-initiative";
  std::optional<Leaf> archived;
  for (const auto& home : homes) {
    const Read r = read::read_spec(format, home / top / "changes" / name, name, home);
    std::optional<Counts> counts;
    if (r.parsed) counts = plans::count(*r.parsed);
    if (std::holds_alternative<place::Live>(r.place)) {
      if (r.cause) continue;
      Leaf leaf{counts, Leaf::kUnknown, Leaf::kLive};
      if (!no_git) {
        if (auto located = git::locate(home)) {
          leaf.on_default = git::start::start_holds(located->repo.get(), top + "/changes/" + name) ? Leaf::kYes : Leaf::kNo;
        }
      }
      return leaf;
    }
    if (std::holds_alternative<place::Archived>(r.place)) {
      // The first archived hit is kept while the loop goes on, since a later home may have the
      // change live.
      if (!archived) archived = Leaf{counts, Leaf::kUnknown, Leaf::kArchived};
      continue;
    }
    // Absent with a cause leaves open whether the change is there, so there is no answer, even
    // after an archived hit.
    if (r.cause) return std::nullopt;
  }
  if (archived) return archived;
  return Leaf{std::nullopt, Leaf::kUnknown, Leaf::kMissing};
}

}  // namespace pointers

}  // namespace brelk::specs
