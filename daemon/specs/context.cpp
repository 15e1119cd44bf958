/*
 * Works out from a file's place below an openspec folder which related texts belong beside it.
 * context_of_file climbs the canonical path to that folder, and the names passed on the way choose
 * between a contract, a delta and prose. A contract reads archived changes first and active ones
 * with what is left of the same byte budget, a delta reads the main spec, and prose gets a list of
 * known ids. Texts that cannot be read, are too long or are not UTF-8 are left out without an
 * error. Paths in the result are relative to the caller's base folder.
 */
#include "daemon/specs/context.hpp"

#include <algorithm>
#include <set>

#include "daemon/specs/split.hpp"
#include "platform/utf8.hpp"

namespace brelk::specs::context {

namespace fs = std::filesystem;

namespace {

// Joins the half-open range from..to: for specs, auth, login, spec.md the range 1..3 gives
// auth/login.
std::string join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

// The canonical form of a folder the caller names, or the folder itself.
fs::path settled(const fs::path& folder) { return read::canonical(folder).value_or(folder); }

template <class Make>
void each_change_text(const fs::path& changes, std::string_view capability, const fs::path& base,
                      std::size_t& budget, bool archive, Make&& make) {
  for (const auto& [entry, type] : list_level(changes)) {
    // The budget is the caller's and is reduced in place, so a second walk goes on with what this
    // one left.
    if (budget == 0) return;
    if (type != files::EntryType::Dir || (!archive && entry == "archive")) continue;
    const fs::path spec = cap_spec_path(changes / entry / "specs", capability);
    // Checked before reading, so a file outside base costs none of the budget.
    auto rel = rel_string(spec, base);
    if (!rel) continue;
    auto text = read_bounded(spec);
    if (!text) continue;
    // The first text that does not fit ends the walk, even if a later one would fit: with 100
    // bytes and texts of 60, 50 and 10, only the first is given.
    if (text->size() > budget) return;
    budget -= text->size();
    make(entry, std::move(*rel), std::move(*text));
  }
}

}  // namespace

// Compares whole names, so /a/bc is not inside /a/b, while a folder is inside itself. Links and
// dot-dot are not resolved, so callers pass settled paths.
bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // the empty name a trailing slash leaves
    if (p == path.end() || *p != *f) return false;
    ++p;
  }
  return true;
}

// Empty when path is not inside base; an empty string when both are the same folder.
std::optional<std::string> rel_string(const fs::path& path, const fs::path& base) {
  if (!inside(path, base)) return std::nullopt;
  std::vector<std::string> rest;
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b)
    if (!b->empty()) ++p;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest.push_back(p->native());
  return join(rest, 0, rest.size());
}

std::optional<std::string> read_bounded(const fs::path& path) {
  auto bytes = read::read_file(path, kTextBytes);
  // A text over the limit is refused whole, not shortened.
  if (!bytes || bytes->size() > kTextBytes || !utf8::valid(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Dot and dot-dot parts are dropped: ../auth gives auth/spec.md below specs.
fs::path cap_spec_path(const fs::path& specs, std::string_view capability) {
  fs::path out = specs;
  for (auto part : split_path(capability))
    if (part != "." && part != "..") out /= std::string(part);
  return out / "spec.md";
}

std::optional<fs::path> landing_file(const fs::path& change) {
  // The first of these that exists as a file is where a link to the change leads.
  for (const char* name : {"tasks.md", "proposal.md", "design.md"}) {
    if (std::holds_alternative<read::at::File>(read::file_at(change / name))) return change / name;
  }
  return std::nullopt;
}

std::pair<std::string, std::string> parse_archive_dir(std::string_view name) {
  // The date takes ten characters and a separator the eleventh; requiring more than eleven keeps
  // the change name from being empty. Any other name is returned whole with an empty date.
  if (name.size() > 11 && read::dated(name)) return {std::string(name.substr(0, 10)), std::string(name.substr(11))};
  return {std::string(), std::string(name)};
}

std::optional<spec_context::Delta> read_main_spec(const fs::path& home, std::string_view capability,
                                                  const fs::path& base) {
  const fs::path main = cap_spec_path(home / "openspec" / "specs", capability);
  auto text = read_bounded(main);
  if (!text) return std::nullopt;
  spec_context::Delta out;
  out.main_text = std::move(*text);
  // The text is kept even when the file lies outside base; only its path is then empty.
  out.main_path = rel_string(main, base);
  return out;
}

std::vector<HistoryLanding> read_history(const fs::path& home, std::string_view capability, const fs::path& base,
                                         std::size_t& budget) {
  std::vector<HistoryLanding> out;
  each_change_text(home / "openspec" / "changes" / "archive", capability, base, budget, true,
                   [&](const std::string& entry, std::string path, std::string text) {
                     auto [date, change] = parse_archive_dir(entry);
                     out.push_back(HistoryLanding{std::move(date), std::move(change), std::move(path), std::move(text)});
                   });
  return out;
}

std::vector<ActiveDelta> read_touches(const fs::path& home, std::string_view capability, const fs::path& base,
                                      std::size_t& budget) {
  std::vector<ActiveDelta> out;
  each_change_text(home / "openspec" / "changes", capability, base, budget, false,
                   [&](const std::string& entry, std::string path, std::string text) {
                     out.push_back(ActiveDelta{entry, std::move(path), std::move(text)});
                   });
  return out;
}

std::vector<SpecIdTarget> collect_targets(const fs::path& home, const fs::path& base) {
  std::vector<SpecIdTarget> out;
  std::set<std::string> seen;
  auto add = [&](std::string id, const char* kind, std::optional<std::string> path) {
    // The first source to offer an id keeps it, so an active change wins over a spec or an
    // archived change of the same name. An entry without a path is not marked as seen, so a later
    // one can still take the id.
    if (!path || seen.contains(id)) return;
    seen.insert(id);
    out.push_back(SpecIdTarget{std::move(id), kind, std::move(*path)});
  };
  auto changes_of = [&](const fs::path& changes, const char* kind, bool archive) {
    for (const auto& [entry, type] : list_level(changes)) {
      // The limit counts targets from all sources together, so the archive, read last, is the
      // first to lose entries.
      if (out.size() >= kTargets) return;
      if (type != files::EntryType::Dir || (!archive && entry == "archive")) continue;
      auto landing = landing_file(changes / entry);
      if (!landing) continue;
      add(archive ? parse_archive_dir(entry).second : entry, kind, rel_string(*landing, base));
    }
  };
  changes_of(home / "openspec" / "changes", "change", false);
  changes_of(home / "openspec-initiative" / "changes", "initiative", false);
  const fs::path specs = home / "openspec" / "specs";
  for (const auto& [entry, type] : list_level(specs)) {
    if (out.size() >= kTargets) break;
    if (type != files::EntryType::Dir) continue;
    const fs::path spec = specs / entry / "spec.md";
    if (!std::holds_alternative<read::at::File>(read::file_at(spec))) continue;
    add(entry, "spec", rel_string(spec, base));
  }
  changes_of(home / "openspec" / "changes" / "archive", "archive", true);
  // Sorted only after the limit was applied, so what is kept depends on the source order and not
  // on the alphabet.
  std::stable_sort(out.begin(), out.end(), [](const SpecIdTarget& a, const SpecIdTarget& b) { return a.id < b.id; });
  return out;
}

SpecContextReply context_of_file(const fs::path& file, const fs::path& base, const fs::path& containing) {
  const SpecContextReply none{spec_context::None{}};
  auto real = read::canonical(file);
  if (!real) return none;
  std::vector<std::string> names;  // the file name first
  fs::path at = *real;
  std::string top;
  for (;;) {
    const std::string name = at.filename().native();
    if (name.empty() || !utf8::valid(name)) return none;
    // The file's own name does not count as the top folder, and the nearest match above it wins.
    if (!names.empty() && (name == "openspec" || name == "openspec-initiative")) {
      top = name;
      break;
    }
    names.push_back(name);
    if (!at.has_parent_path() || at.parent_path() == at) return none;
    at = at.parent_path();
  }
  const fs::path home = at.parent_path();
  // The climb may have gone above the folder the caller allows, so the home found is checked
  // against it.
  if (!inside(home, settled(containing))) return none;
  std::reverse(names.begin(), names.end());
  const fs::path from = settled(base);
  const std::string& file_name = names.back();
  const std::size_t n = names.size();

  if (top == "openspec" && file_name == "spec.md") {
    // Three names are the least: specs, one capability part and the file. A spec.md directly in
    // specs has no capability and gives none.
    if (n >= 3 && names[0] == "specs") {
      spec_context::Contract out;
      out.capability = join(names, 1, n - 1);
      std::size_t budget = kBudget;
      out.history = read_history(home, out.capability, from, budget);
      out.touches = read_touches(home, out.capability, from, budget);
      return SpecContextReply{std::move(out)};
    }
    auto delta = [&](std::string change, std::size_t cap_from, bool archived) {
      const std::string capability = join(names, cap_from, n - 1);
      // A capability without a readable main spec still gives a delta, with no main text.
      spec_context::Delta out = read_main_spec(home, capability, from).value_or(spec_context::Delta{});
      out.change = std::move(change);
      out.capability = capability;
      out.archived = archived;
      return SpecContextReply{std::move(out)};
    };
    // The capability starts after changes, the change and specs, hence index 3; the archive folder
    // adds one level, hence 4 and at least six names below.
    if (n >= 5 && names[0] == "changes" && names[1] != "archive" && names[2] == "specs") {
      return delta(names[1], 3, false);
    }
    if (n >= 6 && names[0] == "changes" && names[1] == "archive" && names[3] == "specs") {
      return delta(parse_archive_dir(names[2]).second, 4, true);
    }
    return none;
  }
  // Unlike the spec branch, this one accepts either top folder, and archived changes too.
  if ((file_name == "proposal.md" || file_name == "design.md") && n >= 3 && names[0] == "changes") {
    return SpecContextReply{spec_context::Prose{collect_targets(home, from)}};
  }
  return none;
}

}  // namespace brelk::specs::context
