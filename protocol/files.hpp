#pragma once
// Files of a project's folders on their way between the daemon and the window: listed entries,
// git status, staging answers, file-name search results, file and image contents, the two sides
// of a diff and the viewed marks. `Stamp` (protocol/stamp.hpp) identifies one version of a file.
//
// Every record is written two ways by the record kit: record::to_ordered / to_text keep the
// order of the tables below (a union's "kind" first), record::to_value sorts every object's
// keys by byte order. The same keys are left out both ways; nothing here is written as null.
//
//   files::check_relative(path, Empty::refused)   the one rule on relative paths inside a
//       folder; every service applies it before a path given by a request, a record or an
//       outside source reaches the disk. It refuses, in this order: the empty path (unless
//       allowed), a NUL byte, more than 1024 bytes, a leading "/", and an empty, "." or ".."
//       part. Nothing else is special (backslash, colon, "...", a leading tilde all pass).
//   BadPath::text()   the refusal's text, which callers put into their error replies.
//
//   files::encode(content, size)   a FileContent written directly; when that is longer than
//       kLargestContentJson bytes it becomes {"kind":"too-large","size":size} instead.
//   files::encode(image, size)     the same for an ImageContent, with kLargestImageJson, so that
//       the reply around it still fits one frame.
//   files::marker_files()          the project files that give a folder its Marker, in the order
//       they are tried: the first that exists wins.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/ids.hpp"
#include "protocol/record.hpp"
#include "protocol/stamp.hpp"

namespace brelk::files {

// ---- the relative-path rule ------------------------------------------------------------------

inline constexpr std::size_t kLongestPath = 1024;  // bytes; a path of exactly this length passes

enum class Empty { allowed, refused };

struct BadPath {
  enum class Why { empty, nul, too_long, not_relative, bad_part };
  Why why = Why::empty;

  std::string_view text() const;
  bool operator==(const BadPath&) const = default;
};

std::expected<void, BadPath> check_relative(std::string_view path, Empty empty);

// ---- listed entries --------------------------------------------------------------------------

enum class EntryKind {
  file,
  folder,
  link_file,
  link_folder,
  link_missing,
  link_outside,
  fifo,
  socket,
  device,
  not_readable,
  other
};
inline auto describe(EntryKind) {
  return record::words<EntryKind>("EntryKind", {{EntryKind::file, "file"},
                                                {EntryKind::folder, "folder"},
                                                {EntryKind::link_file, "link-file"},
                                                {EntryKind::link_folder, "link-folder"},
                                                {EntryKind::link_missing, "link-missing"},
                                                {EntryKind::link_outside, "link-outside"},
                                                {EntryKind::fifo, "fifo"},
                                                {EntryKind::socket, "socket"},
                                                {EntryKind::device, "device"},
                                                {EntryKind::not_readable, "not-readable"},
                                                {EntryKind::other, "other"}});
}

// Why an entry could not be read: EACCES is "permission", EPERM "privacy", anything else
// "error" with the failure's text in the entry's "detail".
enum class Unreadable { permission, privacy, error };
inline auto describe(Unreadable) {
  return record::words<Unreadable>("Unreadable", {{Unreadable::permission, "permission"},
                                                  {Unreadable::privacy, "privacy"},
                                                  {Unreadable::error, "error"}});
}

// The kind of project that a folder entry holds.
enum class Marker { cargo, gradle, maven, go, python, typescript, node, nix };
inline auto describe(Marker) {
  return record::words<Marker>("Marker", {{Marker::cargo, "cargo"},
                                          {Marker::gradle, "gradle"},
                                          {Marker::maven, "maven"},
                                          {Marker::go, "go"},
                                          {Marker::python, "python"},
                                          {Marker::typescript, "typescript"},
                                          {Marker::node, "node"},
                                          {Marker::nix, "nix"}});
}

struct MarkerFile {
  std::string_view name;
  Marker marker;
};
std::span<const MarkerFile> marker_files();

// One entry of a listed folder level ("entries" of a files.list page).
struct Entry {
  std::string name;  // lossy UTF-8 of the name on disk
  EntryKind kind = EntryKind::file;
  bool ignored = false;
  bool lossy = false;                 // "name" was converted
  std::optional<std::string> target;  // the link text, for the four link kinds
  std::optional<Unreadable> reason;   // for not-readable
  std::optional<std::string> detail;  // for not-readable with the reason "error"
  std::optional<Marker> marker;       // for a folder

  static constexpr std::string_view record_name = "Entry";
  static auto fields() {
    using namespace record;
    return std::tuple{field("name", &Entry::name),         field("kind", &Entry::kind),
                      field("ignored", &Entry::ignored),   field("lossy", &Entry::lossy),
                      field("target", &Entry::target, opt_omit),
                      field("reason", &Entry::reason, opt_omit),
                      field("detail", &Entry::detail, opt_omit),
                      field("marker", &Entry::marker, opt_omit)};
  }
  bool operator==(const Entry&) const = default;
};

// ---- git status ------------------------------------------------------------------------------

// The git change of a file: "M", "A", "D", "R", "?" (not tracked) and "plain" (listed by git
// but not an ordinary file of the repository; a PlainNote says what it is).
enum class Badge { changed, added, deleted, renamed, untracked, plain };
inline auto describe(Badge) {
  return record::words<Badge>("Badge", {{Badge::changed, "M"},
                                        {Badge::added, "A"},
                                        {Badge::deleted, "D"},
                                        {Badge::renamed, "R"},
                                        {Badge::untracked, "?"},
                                        {Badge::plain, "plain"}});
}

enum class PlainNote { submodule, repository, link, lfs, other };
inline auto describe(PlainNote) {
  return record::words<PlainNote>("PlainNote", {{PlainNote::submodule, "submodule"},
                                                {PlainNote::repository, "repository"},
                                                {PlainNote::link, "link"},
                                                {PlainNote::lfs, "lfs"},
                                                {PlainNote::other, "other"}})
      .window_fallback(PlainNote::other);  // the window reads a note it does not know as "other"
}

struct StatusFile {
  std::string path;
  Badge badge = Badge::changed;
  std::optional<std::string> old;  // a rename's former path
  bool lossy = false;              // "path" was converted
  std::optional<PlainNote> note;   // for the badge "plain"
  std::optional<Badge> staged;     // HEAD to index
  std::optional<Badge> unstaged;   // index to the working file
  bool conflict = false;

  static constexpr std::string_view record_name = "StatusFile";
  static auto fields() {
    using namespace record;
    return std::tuple{field("path", &StatusFile::path),
                      field("badge", &StatusFile::badge),
                      field("old", &StatusFile::old, opt_omit),
                      field("lossy", &StatusFile::lossy, def_omit()),
                      field("note", &StatusFile::note, opt_omit),
                      field("staged", &StatusFile::staged, opt_omit),
                      field("unstaged", &StatusFile::unstaged, opt_omit),
                      field("conflict", &StatusFile::conflict, def_omit())};
  }
  bool operator==(const StatusFile&) const = default;
};

// Why git cannot read a folder's status.
enum class NotSupported { index, other };
inline auto describe(NotSupported) {
  return record::words<NotSupported>("NotSupported",
                                     {{NotSupported::index, "index"}, {NotSupported::other, "other"}})
      .window_fallback(NotSupported::other);  // and a reason it does not know as "other"
}

struct StatusFiles {
  std::vector<StatusFile> files;
  std::uint64_t total = 0;  // every changed file; "files" may hold fewer
  static auto fields() {
    using namespace record;
    return std::tuple{field("files", &StatusFiles::files), field("total", &StatusFiles::total)};
  }
  bool operator==(const StatusFiles&) const = default;
};
struct StatusNotSupported {
  NotSupported reason = NotSupported::other;
  std::string detail;
  static auto fields() {
    using namespace record;
    return std::tuple{field("reason", &StatusNotSupported::reason),
                      field("detail", &StatusNotSupported::detail)};
  }
  bool operator==(const StatusNotSupported&) const = default;
};
struct StatusNotReadable {
  std::optional<std::string> path;  // the cause, when the status service names one
  static auto fields() {
    return std::tuple{record::field("path", &StatusNotReadable::path, record::opt_omit)};
  }
  bool operator==(const StatusNotReadable&) const = default;
};
struct StatusOutside {
  static auto fields() { return std::tuple<>{}; }
  bool operator==(const StatusOutside&) const = default;
};
struct StatusReading {
  static auto fields() { return std::tuple<>{}; }
  bool operator==(const StatusReading&) const = default;
};

// The git status of one folder ("status" of the event "git.status").
struct Status {
  std::variant<StatusFiles, StatusNotSupported, StatusNotReadable, StatusOutside, StatusReading>
      value;

  static constexpr std::string_view record_name = "Status";
  static auto variants() {
    return record::tags(&Status::value, "kind",
                        {"files", "not-supported", "not-readable", "outside", "reading"});
  }
  bool operator==(const Status&) const = default;
};

// ---- staging ---------------------------------------------------------------------------------

enum class RefusedReason { filter, conflict, plain, outside, other };
inline auto describe(RefusedReason) {
  return record::words<RefusedReason>("RefusedReason", {{RefusedReason::filter, "filter"},
                                                        {RefusedReason::conflict, "conflict"},
                                                        {RefusedReason::plain, "plain"},
                                                        {RefusedReason::outside, "outside"},
                                                        {RefusedReason::other, "other"}});
}

struct Refused {
  std::string path;
  RefusedReason reason = RefusedReason::other;
  static constexpr std::string_view record_name = "Refused";
  static auto fields() {
    using namespace record;
    return std::tuple{field("path", &Refused::path), field("reason", &Refused::reason)};
  }
  bool operator==(const Refused&) const = default;
};

// The reply of git.stage and git.unstage; empty when every path went through.
struct StageReply {
  std::vector<Refused> refused;
  static constexpr std::string_view record_name = "StageReply";
  static auto fields() { return std::tuple{record::field("refused", &StageReply::refused)}; }
  bool operator==(const StageReply&) const = default;
};

// ---- file-name search ------------------------------------------------------------------------

// One file of the file-name search; also read from [folder, path].
struct SearchFile {
  FolderId folder;
  std::string path;
  static constexpr std::string_view record_name = "SearchFile";
  static constexpr bool array_form = true;
  static auto fields() {
    using namespace record;
    return std::tuple{field("folder", &SearchFile::folder), field("path", &SearchFile::path)};
  }
  bool operator==(const SearchFile&) const = default;
};

// The reply of files.search.
struct SearchReply {
  std::vector<SearchFile> files;  // best first
  std::uint64_t total = 0;
  bool more = false;
  bool partial = false;
  bool capped = false;
  std::vector<FolderId> slow;     // folders whose file index is still being built
  std::vector<SearchFile> gone;   // entries of the request's "check" that the index lost
  static constexpr std::string_view record_name = "SearchReply";
  static auto fields() {
    using namespace record;
    return std::tuple{field("files", &SearchReply::files),     field("total", &SearchReply::total),
                      field("more", &SearchReply::more),       field("partial", &SearchReply::partial),
                      field("capped", &SearchReply::capped),   field("slow", &SearchReply::slow),
                      field("gone", &SearchReply::gone)};
  }
  bool operator==(const SearchReply&) const = default;
};

// ---- writes and viewed marks -----------------------------------------------------------------

struct WriteReply {
  Stamp stamp;  // of the file as written
  static constexpr std::string_view record_name = "WriteReply";
  static auto fields() { return std::tuple{record::field("stamp", &WriteReply::stamp)}; }
  bool operator==(const WriteReply&) const = default;
};

struct ViewedReply {
  bool viewed = false;  // the mark after the request
  static constexpr std::string_view record_name = "ViewedReply";
  static auto fields() { return std::tuple{record::field("viewed", &ViewedReply::viewed)}; }
  bool operator==(const ViewedReply&) const = default;
};

struct ViewedList {
  std::vector<std::string> paths;
  static constexpr std::string_view record_name = "ViewedList";
  static auto fields() { return std::tuple{record::field("paths", &ViewedList::paths)}; }
  bool operator==(const ViewedList&) const = default;
};

// ---- contents --------------------------------------------------------------------------------

// Regular files larger than this are not read: their content is "too-large".
inline constexpr std::uint64_t kLargestFile = 5'000'000;
// A FileContent whose direct form is longer than this is sent as "too-large" instead.
inline constexpr std::size_t kLargestContentJson = 8'388'544;
// An ImageContent whose direct form is longer than this is sent as "too-large" instead: the
// reply around it must stay within one frame of 16,777,216 bytes.
inline constexpr std::size_t kLargestImageJson = 16'777'152;

// What a path that is not a regular file is.
enum class Special { fifo, socket, device, folder, other };
inline auto describe(Special) {
  return record::words<Special>("Special", {{Special::fifo, "fifo"},
                                            {Special::socket, "socket"},
                                            {Special::device, "device"},
                                            {Special::folder, "folder"},
                                            {Special::other, "other"}});
}

struct ContentText {
  std::string text;
  bool lossy = false;               // bytes that were not UTF-8 were converted
  std::optional<std::string> real;  // the file a link at the asked path leads to
  std::optional<Stamp> stamp;       // the version read
  static auto fields() {
    using namespace record;
    return std::tuple{field("text", &ContentText::text), field("lossy", &ContentText::lossy),
                      field("real", &ContentText::real, opt_omit),
                      field("stamp", &ContentText::stamp, opt_omit)};
  }
  bool operator==(const ContentText&) const = default;
};
struct ContentBinary {
  std::uint64_t size = 0;
  static auto fields() { return std::tuple{record::field("size", &ContentBinary::size)}; }
  bool operator==(const ContentBinary&) const = default;
};
struct TooLarge {
  std::uint64_t size = 0;
  static auto fields() { return std::tuple{record::field("size", &TooLarge::size)}; }
  bool operator==(const TooLarge&) const = default;
};
struct ContentLink {
  std::string target;  // the link's text; the link is not followed
  static auto fields() { return std::tuple{record::field("target", &ContentLink::target)}; }
  bool operator==(const ContentLink&) const = default;
};
struct ContentSpecial {
  Special type = Special::other;
  static auto fields() { return std::tuple{record::field("type", &ContentSpecial::type)}; }
  bool operator==(const ContentSpecial&) const = default;
};

// The reply of file.read, and of the read of a plan document.
struct FileContent {
  std::variant<ContentText, ContentBinary, TooLarge, ContentLink, ContentSpecial> value;

  static constexpr std::string_view record_name = "FileContent";
  static auto variants() {
    return record::tags(&FileContent::value, "kind",
                        {"text", "binary", "too-large", "link", "special"});
  }
  bool operator==(const FileContent&) const = default;
};

struct Image {
  std::string mime;
  std::string data;  // standard Base64 with padding
  static auto fields() {
    using namespace record;
    return std::tuple{field("mime", &Image::mime), field("data", &Image::data)};
  }
  bool operator==(const Image&) const = default;
};
struct Unsupported {
  static auto fields() { return std::tuple<>{}; }
  bool operator==(const Unsupported&) const = default;
};

// The reply of file.read_image.
struct ImageContent {
  std::variant<Image, TooLarge, Unsupported> value;

  static constexpr std::string_view record_name = "ImageContent";
  static auto variants() {
    return record::tags(&ImageContent::value, "kind", {"image", "too-large", "unsupported"});
  }
  bool operator==(const ImageContent&) const = default;
};

// Direct forms with the size rule; `size` is the file's size in bytes.
std::string encode(const FileContent& content, std::uint64_t size);
std::string encode(const ImageContent& content, std::uint64_t size);

// ---- diffs -----------------------------------------------------------------------------------

struct SideText {
  std::string text;
  bool lossy = false;
  std::optional<Stamp> stamp;  // for a side read from the disk
  static auto fields() {
    using namespace record;
    return std::tuple{field("text", &SideText::text), field("lossy", &SideText::lossy),
                      field("stamp", &SideText::stamp, opt_omit)};
  }
  bool operator==(const SideText&) const = default;
};
struct Missing {
  static auto fields() { return std::tuple<>{}; }
  bool operator==(const Missing&) const = default;
};

// One side of a diff.
struct Side {
  std::variant<SideText, ContentBinary, TooLarge, Missing, Unsupported> value;

  static constexpr std::string_view record_name = "Side";
  static auto variants() {
    return record::tags(&Side::value, "kind",
                        {"text", "binary", "too-large", "missing", "unsupported"});
  }
  bool operator==(const Side&) const = default;
};

enum class DiffKind { changed, added, untracked, deleted, renamed, unborn, no_git, other };
inline auto describe(DiffKind) {
  return record::words<DiffKind>("DiffKind", {{DiffKind::changed, "changed"},
                                              {DiffKind::added, "added"},
                                              {DiffKind::untracked, "untracked"},
                                              {DiffKind::deleted, "deleted"},
                                              {DiffKind::renamed, "renamed"},
                                              {DiffKind::unborn, "unborn"},
                                              {DiffKind::no_git, "no-git"},
                                              {DiffKind::other, "other"}});
}

// What a diff compares with; read in git.diff as exactly one of the four words.
enum class Against { head, staged, unstaged, branch };
inline auto describe(Against) {
  return record::words<Against>("Against", {{Against::head, "head"},
                                            {Against::staged, "staged"},
                                            {Against::unstaged, "unstaged"},
                                            {Against::branch, "branch"}});
}

struct DiffHeader {
  DiffKind kind = DiffKind::changed;
  Against against = Against::head;     // left out for "head"
  std::optional<std::string> old;      // a rename's former path
  std::optional<std::string> detached; // set when HEAD is detached
  bool link = false;                   // the file is a symbolic link
  static constexpr std::string_view record_name = "DiffHeader";
  static auto fields() {
    using namespace record;
    return std::tuple{field("kind", &DiffHeader::kind),
                      field("against", &DiffHeader::against, def_omit(Against::head)),
                      field("old", &DiffHeader::old, opt_omit),
                      field("detached", &DiffHeader::detached, opt_omit),
                      field("link", &DiffHeader::link, def_omit())};
  }
  bool operator==(const DiffHeader&) const = default;
};

// The reply of git.diff.
struct Diff {
  Side head;  // the side that "against" names
  Side work;
  DiffHeader header;
  std::optional<std::string> default_branch;  // "default", with "against" "branch"
  std::optional<std::string> merge_base;      // with "against" "branch"
  static constexpr std::string_view record_name = "Diff";
  static auto fields() {
    using namespace record;
    return std::tuple{field("head", &Diff::head), field("work", &Diff::work),
                      field("header", &Diff::header),
                      field("default", &Diff::default_branch, opt_omit),
                      field("merge_base", &Diff::merge_base, opt_omit)};
  }
  bool operator==(const Diff&) const = default;
};

}  // namespace brelk::files
