#pragma once
// The spec folders of a home and the blocking readers that turn one spec into a Read.
//
// A home is a folder (as a rule the top of a working tree). Below it: changes in
// openspec/changes/<name>/ (format openspec) and openspec-initiative/changes/<name>/ (format
// initiative), their archives in changes/archive/DDDD-DD-DD-<name>/, and the home's own tasks.md
// (format plain). Every open refuses a link in any component and does not block on a FIFO, so
// callers pass canonical paths.
//
//   read_spec(format, path, name, root)  one spec: its place (live, archived or absent), at most
//                      200 documents plus tasks.md, title, reason line, parsed task list, cause.
//                      Never fails: problems land in `cause` and `place`.
//   home_entries(home) the specs of a home: openspec changes by name, initiative changes by name,
//                      then the plain tasks.md, each with its counts.
//   counts_at(file)    the counts of the task list in a file of at most 1 MiB.
//   archived(changes, name)  the newest DDDD-DD-DD-<name> folder below changes/archive.
//   root_of(format, path)    the home of a spec: three levels above a change folder, two above a
//                      plain tasks.md; the path itself when a level is missing.
//   canonical(path)    the path with every link of its folders resolved, as the open file says.
//   level(folder)      at most 1000 entries, files and folders with UTF-8 names, byte order.
//   read_file(path, limit)     at most limit + 1 bytes of a regular file (EINVAL otherwise).
//   read_stamped(path, limit)  the same with size and stamp, or too big without reading.
//   file_at(path)      regular file, absent (missing, not a folder on the way, a link, not a
//                      regular file) or the failure.
//   cause_of(error)    the user's text of a read failure.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "daemon/plans/tasks.hpp"
#include "platform/fs.hpp"
#include "platform/sys_error.hpp"
#include "protocol/spec.hpp"
#include "protocol/stamp.hpp"

namespace brelk::specs {

namespace place {
struct Live {
  std::filesystem::path path;  // the change folder, or the plain tasks.md
  bool operator==(const Live&) const = default;
};
struct Archived {
  std::string date;  // DDDD-DD-DD
  std::filesystem::path path;
  bool operator==(const Archived&) const = default;
};
struct Absent {
  bool operator==(const Absent&) const = default;
};
}  // namespace place
using Place = std::variant<place::Live, place::Archived, place::Absent>;

struct Read {
  std::optional<std::uint64_t> tasks_modified;  // milliseconds since the epoch
  std::vector<SpecDocument> documents;
  std::string title;
  std::optional<plans::Parsed> parsed;
  std::optional<std::string> cause;
  std::optional<std::string> why;
  Place place = place::Absent{};
  bool operator==(const Read&) const = default;
};

namespace read {

constexpr std::size_t kLevelEntries = 1000;
constexpr std::size_t kDeltaDepth = 4;
constexpr std::size_t kDocuments = 200;
constexpr std::size_t kProposalBytes = 65'536;
constexpr std::size_t kTasksBytes = 1'048'576;
constexpr std::size_t kTitleBytes = 65'536;
constexpr std::size_t kCountsBytes = 1'048'576;

inline constexpr std::string_view kNoAccess = "Brelk has no access to the file.";
inline constexpr std::string_view kNotThere = "The file is not there.";
inline constexpr std::string_view kThroughLink = "The path goes through a link.";
inline constexpr std::string_view kCannotRead = "Brelk cannot read the file.";
inline constexpr std::string_view kNoFolder = "The folder is not there.";

struct Found {
  std::string name;  // the change folder's name, or "tasks.md"
  std::optional<Counts> counts;
  SpecFormat format = SpecFormat::openspec;
  bool operator==(const Found&) const = default;
};

using Entry = std::pair<std::string, files::EntryType>;

namespace stamped {
struct Content {
  std::string bytes;
  std::uint64_t size = 0;
  Stamp stamp;
};
struct TooBig {
  std::uint64_t size = 0;
  Stamp stamp;
};
}  // namespace stamped
using Stamped = std::variant<stamped::Content, stamped::TooBig, SysError>;

namespace at {
struct File {};
struct Absent {};
}  // namespace at
using FileAt = std::variant<at::File, at::Absent, SysError>;

Read read_spec(SpecFormat format, const std::filesystem::path& path, const std::string& name,
               const std::filesystem::path& root);
std::vector<Found> home_entries(const std::filesystem::path& home);
std::optional<Counts> counts_at(const std::filesystem::path& file);
std::optional<std::pair<std::string, std::filesystem::path>> archived(const std::filesystem::path& changes,
                                                                      std::string_view name);
std::filesystem::path root_of(SpecFormat format, const std::filesystem::path& path);
std::optional<std::filesystem::path> canonical(const std::filesystem::path& path);
std::vector<Entry> level(const std::filesystem::path& folder);
SysResult<std::string> read_file(const std::filesystem::path& path, std::size_t limit);
Stamped read_stamped(const std::filesystem::path& path, std::size_t limit);
FileAt file_at(const std::filesystem::path& path);
std::string cause_of(const SysError& error);

// Whether a name starts with a date and a hyphen: DDDD-DD-DD- (the calendar is not checked).
bool dated(std::string_view entry);
// Whether an archive entry's name is <DDDD-DD-DD>-<name> for this name.
bool archive_name_of(std::string_view entry, std::string_view name);

}  // namespace read

}  // namespace brelk::specs
