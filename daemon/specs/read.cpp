/*
 * Finds the specs of a home on disk and turns one into a Read, with blocking file calls that
 * report failure through their return values. Files and folders are opened through
 * files::open_no_links, and fstat on the open descriptor then tells whether it is a regular file.
 * read_file bounds how much is read, and level lists one folder for archived, home_entries and the
 * delta search. read_spec joins them: it first settles where the spec is, then gathers its
 * documents, and last parses its tasks.
 */
#include "daemon/specs/read.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "daemon/plans/flight.hpp"
#include "daemon/plans/keys.hpp"
#include "daemon/plans/pointer.hpp"
#include "platform/utf8.hpp"

namespace brelk::specs::read {

namespace fs = std::filesystem;

namespace {

// ELOOP counts as gone, so a path refused for a link is treated like a missing one and not as a
// read failure.
bool gone_error(int code) { return code == ENOENT || code == ENOTDIR || code == ELOOP; }

// Reads at most `limit` + 1 bytes from an open descriptor.
SysResult<std::string> read_up_to(int fd, std::size_t limit) {
  std::string out;
  // The extra byte lets a caller tell a full file from a cut one: with a limit of 1048576, a
  // result of 1048577 bytes means the file is too large.
  const std::size_t want = limit + 1;
  char buffer[65536];
  while (out.size() < want) {
    const std::size_t chunk = std::min(sizeof buffer, want - out.size());
    const ssize_t n = ::read(fd, buffer, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Opens a regular file without following links; anything else is EINVAL.
SysResult<std::pair<Fd, struct stat>> open_regular(const fs::path& path) {
  auto fd = files::open_no_links(path, false);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  // The check is made on the descriptor, so it holds for the very file that is read, even if the
  // path is replaced meanwhile.
  if (::fstat(fd->get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return sys_fail(EINVAL, "the path is not a regular file");
  return std::pair{std::move(*fd), st};
}

std::optional<std::uint64_t> millis_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // A time before the epoch would wrap to a huge value in the unsigned conversion below.
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  const auto seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  const auto extra = static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
  // Tests by division whether seconds * 1000 + extra still fits, since the product itself could
  // already have wrapped.
  if (seconds > (UINT64_MAX - extra) / 1000) return std::nullopt;
  return seconds * 1000 + extra;
}

void deltas(const fs::path& folder, const std::string& rel, std::size_t depth, std::vector<SpecDocument>& out) {
  if (depth > kDeltaDepth || out.size() >= kDocuments) return;
  for (const auto& [name, type] : level(folder)) {
    if (type == files::EntryType::Dir) {
      deltas(folder / name, rel + "/" + name, depth + 1, out);
    } else if (type == files::EntryType::File && name == "spec.md" && depth > 1) {
      out.push_back(SpecDocument{rel + "/spec.md", DocumentKind::delta});
    }
  }
}

std::string lossy_prefix(std::string_view bytes, std::size_t limit) {
  // The cut counts bytes and may split a character, so the conversion has to come after it.
  return utf8::lossy(bytes.substr(0, std::min(bytes.size(), limit)));
}

}  // namespace

std::string cause_of(const SysError& error) {
  switch (error.code) {
    case EPERM:
    case EACCES: return std::string(kNoAccess);
    case ENOENT: return std::string(kNotThere);
    case ELOOP: return std::string(kThroughLink);
    default: return std::string(kCannotRead);
  }
}

SysResult<std::string> read_file(const fs::path& path, std::size_t limit) {
  auto open = open_regular(path);
  if (!open) return std::unexpected(open.error());
  return read_up_to(open->first.get(), limit);
}

Stamped read_stamped(const fs::path& path, std::size_t limit) {
  auto open = open_regular(path);
  if (!open) return open.error();
  const auto& st = open->second;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const Stamp stamp = Stamp::of(st);
  // The size is the one at opening. A file that grows afterwards can still give up to limit + 1
  // bytes, while size and stamp keep the earlier state.
  if (size > limit) return stamped::TooBig{size, stamp};
  auto bytes = read_up_to(open->first.get(), limit);
  if (!bytes) return bytes.error();
  return stamped::Content{std::move(*bytes), size, stamp};
}

FileAt file_at(const fs::path& path) {
  auto fd = files::open_no_links(path, false);
  if (!fd) {
    if (gone_error(fd.error().code)) return at::Absent{};
    return fd.error();
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return SysError{errno, {}};
  if (!S_ISREG(st.st_mode)) return at::Absent{};
  return at::File{};
}

// A folder that cannot be opened or listed gives an empty list, so callers cannot tell it from an
// empty folder. The entry cap is applied before the filter and the sort.
std::vector<Entry> level(const fs::path& folder) {
  std::vector<Entry> out;
  auto fd = files::open_no_links(folder, true);
  if (!fd) return out;
  auto listed = files::read_level(fd->get(), kLevelEntries);
  if (!listed) return out;
  for (auto& e : listed->entries) {
    if (e.type != files::EntryType::File && e.type != files::EntryType::Dir) continue;
    if (!utf8::valid(e.name)) continue;
    out.emplace_back(std::move(e.name), e.type);
  }
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
  return out;
}

std::optional<fs::path> canonical(const fs::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  // realpath takes a C string and would stop at an embedded NUL, resolving a different path.
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  if (text == "/") return fs::path("/");
  const auto slash = text.rfind('/');
  // Only the parent is resolved; the last component stays as given, so that open_no_links can
  // still refuse a link there. A bare name has the parent ".", and /x has "/".
  const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
  const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  std::unique_ptr<char, decltype(&::free)> real(::realpath(parent.c_str(), nullptr), &::free);
  if (!real) return std::nullopt;
  fs::path joined = fs::path(real.get()) / last;
  auto fd = files::open_no_links(joined, false);
  if (!fd) return std::nullopt;
  auto named = files::path_of(fd->get());
  if (!named || named->empty() || (*named)[0] != '/') return std::nullopt;
  return fs::path(*named);
}

fs::path root_of(SpecFormat format, const fs::path& path) {
  const int up = format == SpecFormat::plain ? 2 : 3;
  fs::path at = path;
  for (int i = 0; i < up; ++i) {
    // When the levels run out, the original path is returned and not the partly climbed one: for a
    // change folder, changes/x has one level above it and comes back unchanged.
    if (!at.has_relative_path() || !at.has_parent_path() || at.parent_path() == at) return path;
    at = at.parent_path();
  }
  return at;
}

bool dated(std::string_view entry) {
  if (entry.size() < 11) return false;
  auto digit = [&](std::size_t i) { return entry[i] >= '0' && entry[i] <= '9'; };
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (!digit(i)) return false;
  return entry[4] == '-' && entry[7] == '-' && entry[10] == '-';
}

bool archive_name_of(std::string_view entry, std::string_view name) {
  // The exact length ties the name to all that follows the date: for login (5 + 11 = 16),
  // DDDD-DD-DD-fix-login has 20 characters and fails, though it ends with login.
  return entry.size() == name.size() + 11 && entry.ends_with(name) && dated(entry);
}

std::optional<std::pair<std::string, fs::path>> archived(const fs::path& changes, std::string_view name) {
  std::optional<std::pair<std::string, fs::path>> best;
  const fs::path archive = changes / "archive";
  for (const auto& [entry, type] : level(archive)) {
    if (type != files::EntryType::Dir || !archive_name_of(entry, name)) continue;
    std::pair<std::string, fs::path> pair{entry.substr(0, 10), archive / entry};
    // The pair compares its date first, and dates of fixed width sort as text in time order, so
    // the largest is the newest.
    if (!best || pair > *best) best = std::move(pair);
  }
  return best;
}

std::optional<Counts> counts_at(const fs::path& file) {
  auto bytes = read_file(file, kCountsBytes);
  // A list over the limit was cut by read_file; counting it would give too low a number, so it has
  // no counts.
  if (!bytes || bytes->size() > kCountsBytes) return std::nullopt;
  return plans::count(plans::parse(*bytes));
}

std::vector<Found> home_entries(const fs::path& home) {
  std::vector<Found> out;
  const std::pair<const char*, SpecFormat> tops[] = {{"openspec", SpecFormat::openspec},
                                                     {"openspec-initiative", SpecFormat::initiative}};
  for (const auto& [top, format] : tops) {
    const fs::path changes = home / top / "changes";
    for (const auto& [name, type] : level(changes)) {
      // The archive folder sits among the changes but holds finished ones, so it is not a change
      // itself.
      if (type != files::EntryType::Dir || name == "archive" || !plans::valid_id(name)) continue;
      out.push_back(Found{name, counts_at(changes / name / "tasks.md"), format});
    }
  }
  for (const auto& [name, type] : level(home)) {
    if (name == "tasks.md" && type == files::EntryType::File) {
      out.push_back(Found{name, counts_at(home / "tasks.md"), SpecFormat::plain});
    }
  }
  return out;
}

Read read_spec(SpecFormat format, const fs::path& path, const std::string& name, const fs::path& root) {
  Read out;
  const bool folder_format = format != SpecFormat::plain;
  fs::path folder;
  fs::path tasks_file;
  bool found = false;

  if (!folder_format) {
    auto at = file_at(path);
    if (const auto* error = std::get_if<SysError>(&at)) {
      out.cause = cause_of(*error);
      return out;
    }
    if (std::holds_alternative<at::File>(at)) {
      out.place = place::Live{path};
      tasks_file = path;
      found = true;
    }
  } else {
    // Opened only to learn whether the folder is there and can be reached without a link.
    auto fd = files::open_no_links(path, true);
    if (fd) {
      out.place = place::Live{path};
      folder = path;
      found = true;
    } else if (gone_error(fd.error().code)) {
      // The archive is searched only when the live folder is gone. Any other failure ends below
      // with a cause, as the change may still be live.
      if (path.has_parent_path() && path.parent_path() != path) {
        if (auto hit = archived(path.parent_path(), name)) {
          out.place = place::Archived{hit->first, hit->second};
          folder = hit->second;
          found = true;
        }
      }
    } else {
      out.cause = cause_of(fd.error());
      return out;
    }
    tasks_file = folder / "tasks.md";
  }

  if (!found) {
    auto home = files::open_no_links(root, true);
    // Absent without a cause means that the home opens but lacks the spec; read_leaf then goes on
    // to its next home. With a cause it gives up.
    if (!home) out.cause = gone_error(home.error().code) ? std::string(kNoFolder) : cause_of(home.error());
    return out;
  }

  std::optional<std::string> proposal;
  if (folder_format) {
    bool proposal_seen = false;
    bool design_seen = false;
    bool specs_seen = false;
    for (const auto& [entry, type] : level(folder)) {
      if (type == files::EntryType::File && entry == "proposal.md" && !proposal_seen) {
        proposal_seen = true;
        out.documents.push_back(SpecDocument{"proposal.md", DocumentKind::proposal});
      } else if (type == files::EntryType::File && entry == "design.md" && !design_seen) {
        design_seen = true;
      } else if (type == files::EntryType::Dir && entry == "specs") {
        specs_seen = true;
      }
    }
    // Pushed after the loop because design.md sorts before proposal.md; the list thus runs
    // proposal, design, deltas, tasks.
    if (design_seen) out.documents.push_back(SpecDocument{"design.md", DocumentKind::design});
    if (specs_seen) deltas(folder / "specs", "specs", 1, out.documents);
    if (out.documents.size() > kDocuments) out.documents.resize(kDocuments);
    // A proposal that cannot be read sets no cause; title and reason then do without it.
    if (auto bytes = read_file(folder / "proposal.md", kProposalBytes)) proposal = lossy_prefix(*bytes, kProposalBytes);
  }

  std::optional<std::string> task_text;
  auto bytes = read_file(tasks_file, kTasksBytes);
  if (!bytes) {
    const int code = bytes.error().code;
    // A missing tasks.md, or one that is not a regular file, is no failure: the spec simply has no
    // parsed list. Other errors set the cause, but the place found above stays.
    if (!gone_error(code) && code != EINVAL) out.cause = cause_of(bytes.error());
  } else {
    out.tasks_modified = millis_of(tasks_file);
    task_text = lossy_prefix(*bytes, kTitleBytes);
    if (bytes->size() <= kTasksBytes) {
      out.parsed = plans::parse_with(*bytes, format == SpecFormat::initiative);
    } else {
      // An oversized list still sets parsed, with no tasks and the problem noted, so it differs
      // from a missing one. The title can still come from its first 65536 bytes.
      out.parsed = plans::Parsed{{}, 0, plans::ParseProblem::too_large};
    }
    if (folder_format) out.documents.push_back(SpecDocument{"tasks.md", DocumentKind::tasks});
  }

  // The views borrow from proposal and task_text, which must outlive the call to title.
  std::optional<std::string_view> proposal_view;
  if (proposal) proposal_view = *proposal;
  std::optional<std::string_view> tasks_view;
  if (task_text) tasks_view = *task_text;
  out.title = plans::title(proposal_view, tasks_view, "");
  if (proposal) out.why = plans::why(*proposal);
  return out;
}

}  // namespace brelk::specs::read
