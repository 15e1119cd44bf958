// Spec paths on worker threads: the folder layout of changes and archives, and the checks of an
// agent's path before an attach or a claim.
#include "daemon/specs/paths.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "daemon/plans/pointer.hpp"
#include "platform/utf8.hpp"

namespace brelk::specs::paths {

namespace {

constexpr std::size_t kLongest = 1024;

std::string name_of(const fs::path& p) { return p.filename().native(); }

enum class Kind { none, file, folder, link, other };
Kind kind_of(const fs::path& p) {
  struct stat st {};
  // Any lstat failure reads as none, so a path that may not be examined looks the same as a
  // missing one.
  if (::lstat(p.c_str(), &st) != 0) return Kind::none;
  if (S_ISLNK(st.st_mode)) return Kind::link;
  if (S_ISREG(st.st_mode)) return Kind::file;
  if (S_ISDIR(st.st_mode)) return Kind::folder;
  return Kind::other;
}

// Climbs from the path itself up to the root without a limit, unlike change_above, which stops
// after seven steps.
bool has_changes_above(const fs::path& path) {
  for (fs::path p = path;; p = p.parent_path()) {
    if (changes_format(p)) return true;
    if (!p.has_relative_path()) return false;
  }
}

std::string text_of(const fs::path& p) { return utf8::lossy(p.native()); }

void add_once(std::vector<Spec>& specs, Spec s) {
  if (std::find(specs.begin(), specs.end(), s) == specs.end()) specs.push_back(std::move(s));
}

// The claim checks of one absolute, well-formed task list path.
Checked claim_one(const fs::path& p, bool ends_slash) {
  // Comes first because lstat spares only the last component: the later checks would pass through
  // a link higher up.
  if (has_link_component(p)) return checked::Link{};
  // The caller passes the trailing slash separately, since normalize has already dropped it from
  // the path.
  if (ends_slash || kind_of(p) == Kind::folder) return checked::Folder{};
  if (name_of(p) != "tasks.md") return checked::NotTaskList{};
  if (kind_of(p) != Kind::file) return checked::NothingFound{{text_of(p)}};
  // Must come before the search for a change. "archive" is no change folder, so an archived list
  // would otherwise fall through and be claimed as a plain one.
  if (in_archive(p, true)) return checked::Archived{};
  if (auto change = change_above(p.parent_path())) return checked::Found{Spec{change->second, change->first}};
  // A plain spec is named by its task list file, a change by its folder.
  return checked::Found{Spec{SpecFormat::plain, p}};
}

}  // namespace

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127) return true;
    // In UTF-8 the C1 controls U+0080 to U+009F are the byte 0xC2 followed by 0x80 to 0x9F. 0xC2
    // 0xA0, the no-break space, passes. Callers hand in text already made valid by utf8::lossy.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

// Judges by names alone and never touches the disk, so it also answers for a change folder that is
// gone.
std::optional<SpecFormat> change_format(const fs::path& path) {
  const auto name = name_of(path);
  if (!utf8::valid(name) || name == "archive" || !plans::valid_id(name)) return std::nullopt;
  const auto parent = path.parent_path();
  if (name_of(parent) != "changes" || parent == path) return std::nullopt;
  return changes_format(parent);
}

std::optional<SpecFormat> changes_format(const fs::path& path) {
  if (name_of(path) != "changes") return std::nullopt;
  const auto root = name_of(path.parent_path());
  if (root == "openspec") return SpecFormat::openspec;
  if (root == "openspec-initiative") return SpecFormat::initiative;
  return std::nullopt;
}

// Returns the nearest match, starting with the path itself.
std::optional<std::pair<fs::path, SpecFormat>> change_above(const fs::path& path) {
  fs::path p = path;
  for (int i = 0; i < 7; ++i) {
    if (auto f = change_format(p)) return std::pair{p, *f};
    if (!p.has_relative_path()) break;
    p = p.parent_path();
  }
  return std::nullopt;
}

bool in_archive(const fs::path& path, bool task_list) {
  const std::string& t = path.native();
  // The final "/" in the pattern means that the archive folder itself does not match, only what
  // lies below it.
  if (t.find("openspec/changes/archive/") != std::string::npos ||
      t.find("openspec-initiative/changes/archive/") != std::string::npos)
    return true;
  return task_list && name_of(path.parent_path()) == "archive";
}

std::optional<std::string> archive_id(std::string_view name) {
  // The prefix "DDDD-DD-DD-" takes 11 characters, so at least 12 are needed for an id:
  // "DDDD-DD-DD-fix" gives "fix".
  if (name.size() < 12 || !read::dated(name)) return std::nullopt;
  std::string id(name.substr(11));
  if (!plans::valid_id(id)) return std::nullopt;
  return id;
}

// Tests the text as it stands and resolves nothing, so a path with ".." is refused unless it went
// through normalize first.
bool form_ok(const fs::path& path, const fs::path& data_dir) {
  const std::string& t = path.native();
  if (t.empty() || t.front() != '/' || t.size() > kLongest || has_control(utf8::lossy(t))) return false;
  std::string_view rest(t);
  rest.remove_prefix(1);
  // One slash is forgiven. "/a//" still leaves "a/", whose last component is empty, and is
  // refused.
  if (rest.ends_with('/')) rest.remove_suffix(1);  // a folder's trailing slash
  if (!rest.empty()) {
    std::size_t start = 0;
    while (true) {
      const auto slash = rest.find('/', start);
      const auto part = rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (part.empty() || part == "." || part == ".." || part == ".git") return false;
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  if (!data_dir.empty()) {
    // Compares whole components: with data folder "/u/data", "/u/data/x" uses up the data folder
    // and is refused, while "/u/database" differs at the second name and passes. A data folder
    // written with a trailing slash ends in an empty component, which counts as used up too.
    auto [d, p] = std::mismatch(data_dir.begin(), data_dir.end(), path.begin(), path.end());
    if (d == data_dir.end() || (d->empty() && std::next(d) == data_dir.end())) return false;
  }
  return true;
}

// Checks every prefix including the full path, since a link in the middle would redirect
// everything after it.
bool has_link_component(const fs::path& path) {
  fs::path prefix;
  for (const auto& part : path) {
    if (part.empty()) continue;
    prefix /= part;
    if (prefix == "/") continue;
    if (kind_of(prefix) == Kind::link) return true;
  }
  return false;
}

std::optional<fs::path> document_of_change(const fs::path& path) {
  const auto name = name_of(path);
  if (!utf8::valid(name) || !path.has_parent_path() || path.parent_path() == path) return std::nullopt;
  const auto folder = path.parent_path();
  if (name == "tasks.md" || name == "design.md" || name == "proposal.md") {
    if (change_format(folder)) return folder;
    return std::nullopt;
  }
  if (name != "spec.md") return std::nullopt;
  auto change = change_above(folder);
  if (!change) return std::nullopt;
  const auto below = folder.lexically_relative(change->first);
  std::vector<std::string> parts;
  for (const auto& c : below) parts.push_back(c.native());
  // The parts run from the change to the folder holding spec.md. "specs/auth" has two and is
  // accepted; a spec.md directly in "specs" has one and is not.
  if (parts.size() < 2 || parts.size() > 4 || parts.front() != "specs") return std::nullopt;
  return change->first;
}

// Works on the text without asking the disk, so ".." removes the name before it even if that name
// is a link. "/a/./b//../c/" becomes "/a/c", and ".." at the root is ignored.
std::optional<fs::path> normalize(std::string_view text) {
  if (text.empty() || text.front() != '/') return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 1;
  while (start <= text.size()) {
    auto slash = text.find('/', start);
    auto part = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (auto p : parts) out += "/" + std::string(p);
  return fs::path(out.empty() ? "/" : out);
}

std::optional<Spec> classify(std::string_view text, const fs::path& data_dir) {
  fs::path p;
  if (!text.empty() && text.front() == '/' && text.size() <= kLongest && !has_control(utf8::lossy(text))) {
    auto n = normalize(text);
    if (!n) return std::nullopt;
    p = *n;
  } else {
    // Text that is relative, too long or holds control characters is kept as it is, and form_ok
    // below refuses it.
    p = fs::path(std::string(text));
  }
  if (!form_ok(p, data_dir)) return std::nullopt;
  fs::path candidate;
  switch (kind_of(p)) {
    case Kind::none: {
      // A change that moved into its archive still names its live place.
      const auto format = change_format(p);
      const auto parent = read::canonical(p.parent_path());
      if (!format || !parent || !utf8::valid(name_of(p)) || !read::archived(*parent, name_of(p))) return std::nullopt;
      const auto live = *parent / p.filename();
      // Resolving the parent may have led through a link to another place, so the form and the
      // data folder are checked again.
      if (!form_ok(live, data_dir)) return std::nullopt;
      return Spec{*format, live};
    }
    case Kind::link: return std::nullopt;
    case Kind::file:
      // A task list outside a live change folder is judged by its folder, which may be an archive
      // entry, part of a change or a plain place.
      if (name_of(p) == "tasks.md" && !change_format(p.parent_path())) {
        candidate = p.parent_path();
      } else {
        auto change = document_of_change(p);
        if (!change) return std::nullopt;
        candidate = *change;
      }
      break;
    case Kind::folder: candidate = p; break;
    case Kind::other: return std::nullopt;
  }
  if (candidate.has_relative_path()) {
    // Resolves the parent only. The last component stays as written, so that kind_of below can
    // still see and refuse a link there.
    auto parent = read::canonical(candidate.parent_path());
    if (!parent) return std::nullopt;
    candidate = *parent / candidate.filename();
  }
  const auto kind = kind_of(candidate);
  if (kind == Kind::none || kind == Kind::link || !utf8::valid(candidate.native()) || !form_ok(candidate, data_dir))
    return std::nullopt;
  if (auto f = change_format(candidate)) return Spec{*f, candidate};
  // ".../changes/archive/DDDD-DD-DD-fix" becomes ".../changes/fix". A folder directly in an
  // "archive" is settled here: without a valid dated name or a known changes root it is no plan,
  // even if it holds a task list.
  if (name_of(candidate.parent_path()) == "archive") {
    auto id = archive_id(name_of(candidate));
    const auto changes = candidate.parent_path().parent_path();
    auto f = changes_format(changes);
    if (!id || !f) return std::nullopt;
    return Spec{*f, changes / *id};
  }
  if (auto change = change_above(candidate)) return Spec{change->second, change->first};
  // Inside a changes tree a stray tasks.md is not taken for a plain list; outside one, the file
  // must exist and not be a link.
  if (!has_changes_above(candidate) && kind_of(candidate / "tasks.md") == Kind::file)
    return Spec{SpecFormat::plain, candidate / "tasks.md"};
  return std::nullopt;
}

Checked check_path(std::string_view text, const std::vector<fs::path>& candidates, const fs::path& data_dir,
                   bool claim) {
  const bool absolute = !text.empty() && text.front() == '/';
  if (!claim) {
    if (absolute) {
      if (auto s = classify(text, data_dir)) return checked::Found{*s};
      return checked::NoSpec{};
    }
    std::vector<Spec> found;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      auto s = classify(candidates[i].native(), data_dir);
      if (!s) continue;
      // The first candidate wins outright when it names a plan. The others count only if it does
      // not, and then they must agree on a single spec.
      if (i == 0) return checked::Found{*s};
      add_once(found, *s);
    }
    if (found.size() == 1) return checked::Found{found.front()};
    if (found.size() > 1) {
      checked::Several several;
      for (const auto& s : found) several.paths.push_back(text_of(s.path));
      return several;
    }
    // Tells an existing path that belongs to no plan from one where nothing was found; the latter
    // reports every place tried.
    for (const auto& c : candidates) {
      if (form_ok(c, data_dir) && kind_of(c) != Kind::none) return checked::NoSpec{};
    }
    checked::NothingFound none;
    for (const auto& c : candidates) none.tried.push_back(text_of(c));
    return none;
  }
  const bool ends_slash = text.ends_with('/');
  if (absolute) {
    auto p = normalize(text);
    // The text is checked as written too, so a claim refuses "/a/../b" although it normalizes to
    // "/b". Relative candidates below are checked after normalizing, so ".." is applied there.
    if (!p || !form_ok(*p, data_dir) || !form_ok(fs::path(std::string(text)), data_dir)) return checked::Outside{};
    return claim_one(*p, ends_slash);
  }
  std::vector<fs::path> usable;
  for (const auto& c : candidates) {
    auto n = normalize(c.native());
    if (n && form_ok(*n, data_dir)) usable.push_back(*n);
  }
  if (usable.empty()) return checked::Outside{};
  // One folder among the candidates decides the answer, even if another candidate is a task list.
  for (const auto& c : usable) {
    if (kind_of(c) == Kind::folder) return checked::Folder{};
  }
  if (ends_slash) return checked::Folder{};
  if (name_of(usable.front()) != "tasks.md") return checked::NotTaskList{};
  std::vector<std::string> tried;
  std::vector<Spec> specs;
  std::vector<std::string> matching;  // the task list of each distinct spec found, as tried
  bool archived = false, link = false;
  for (const auto& c : usable) {
    // The slash case has already returned above, so false is right for each candidate.
    auto one = claim_one(c, false);
    if (auto* f = std::get_if<checked::Found>(&one)) {
      if (std::find(specs.begin(), specs.end(), f->spec) == specs.end()) {
        specs.push_back(f->spec);
        matching.push_back(text_of(c));
      }
    } else if (std::holds_alternative<checked::Archived>(one)) archived = true;
    else if (std::holds_alternative<checked::Link>(one)) link = true;
    tried.push_back(text_of(c));
  }
  // A spec found outweighs an archived list or a link met at other candidates; with none found,
  // archived is reported before link.
  if (specs.empty() && archived) return checked::Archived{};
  if (specs.empty() && link) return checked::Link{};
  if (specs.size() == 1) return checked::Found{specs.front()};
  // The agent named a file, so the files that match are what it is shown, not their specs.
  if (specs.size() > 1) return checked::Several{std::move(matching)};
  return checked::NothingFound{tried};
}

std::optional<Home> chosen_home(const fs::path& path) {
  if (!has_changes_above(path)) return Home{path, read::home_entries(path)};
  std::optional<std::pair<fs::path, SpecFormat>> change = change_above(path);
  if (!change && name_of(path).size() > 11) {
    // An archive entry: its date prefix off, the change it was.
    const auto live = path.parent_path().parent_path() / name_of(path).substr(11);
    // For ".../changes/archive/DDDD-DD-DD-fix" the two parents give "changes" and the name from
    // position 11 gives "fix". The "changes" and "archive" folders themselves have names too short
    // for this and end with no home.
    if (auto f = change_format(live)) change = std::pair{live, *f};
  }
  if (!change) return std::nullopt;
  const auto& [folder, format] = *change;
  const auto name = name_of(folder);
  if (!utf8::valid(name)) return std::nullopt;
  fs::path plan = folder / "tasks.md";
  // The live folder is gone, so the counts come from the archived task list, while the entry keeps
  // the change's own name.
  if (kind_of(folder) != Kind::folder) {
    auto archived = read::archived(folder.parent_path(), name);
    if (!archived) return std::nullopt;
    plan = archived->second / "tasks.md";
  }
  Home home;
  // Three levels up from "/r/openspec/changes/fix" is "/r", the folder that holds the spec root.
  home.folder = folder.parent_path().parent_path().parent_path();
  home.entries.push_back(read::Found{name, read::counts_at(plan), format});
  return home;
}

}  // namespace brelk::specs::paths
