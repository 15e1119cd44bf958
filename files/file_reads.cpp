/*
 * Reads files, images, stamps and folder levels below a root and encodes the content and entries
 * as records. read_text and read_image open the containing folder first and look at the entry's
 * type from that descriptor before opening it, so a fifo or device is described instead of read. A
 * link is followed only as far as link::resolve places its end inside the folder. list_level works
 * in passes over one level: it classifies and applies ignore rules, sorts, looks for marker files,
 * and encodes last so that the records hold all of it.
 */
#include "files/file_reads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "files/found_search.hpp"
#include "files/path_checks.hpp"
#include "git/ignore.hpp"
#include "git/locate.hpp"
#include "platform/utf8.hpp"
#include "protocol/record.hpp"
#include "protocol/text.hpp"

namespace brelk::filesvc {

namespace fs = std::filesystem;
using files::EntryType;

Stamp to_stamp(const FileStamp& s) { return Stamp{Stamp::mtime_text(0, s.mtime_ns), s.size}; }

std::optional<FileStamp> to_file_stamp(const Stamp& s) {
  std::int64_t ns = 0;
  const char* b = s.mtime.data();
  const char* e = b + s.mtime.size();
  auto [p, ec] = std::from_chars(b, e, ns);
  // The whole text must be one decimal number that fits 64 bits: an empty text, "12x" or an
  // overflowing value gives none.
  if (ec != std::errc() || p != e) return std::nullopt;
  return FileStamp{ns, s.size};
}

SysResult<fs::path> canonical_root(const fs::path& root) {
  std::error_code ec;
  // Resolves links in the root itself and fails when it does not exist. Link ends are compared
  // with this path, so a root reached through a link does not make its own files look outside.
  auto p = fs::canonical(root, ec);
  if (ec) return sys_fail(ec.value());
  return p;
}

files::FileContent classify(std::string_view bytes) {
  // Only the leading window is searched for a zero byte; one further on leaves the file as text.
  const auto window = bytes.substr(0, kZeroWindow);
  if (window.find('\0') != std::string_view::npos) return {files::ContentBinary{bytes.size()}};
  files::ContentText text;
  if (utf8::valid(bytes)) {
    text.text.assign(bytes);
  } else {
    // Invalid UTF-8 does not make a file binary: it is shown with replacements and marked lossy,
    // so a caller can tell that the text is not the exact bytes.
    text.text = utf8::lossy(bytes);
    text.lossy = true;
  }
  // The byte order mark is dropped from the text only; the size that content reports still counts
  // its 3 bytes.
  if (text.text.starts_with("\xEF\xBB\xBF")) text.text.erase(0, 3);
  return {std::move(text)};
}

files::FileContent special(EntryType type) {
  using files::Special;
  Special s = Special::other;
  switch (type) {
    case EntryType::Dir: s = Special::folder; break;
    case EntryType::Fifo: s = Special::fifo; break;
    case EntryType::Socket: s = Special::socket; break;
    case EntryType::Device: s = Special::device; break;
    default: break;
  }
  return {files::ContentSpecial{s}};
}

namespace {

// Reads at most `limit` bytes from fd.
SysResult<std::string> read_up_to(int fd, std::size_t limit, std::size_t reserve) {
  std::string out;
  // The expected size is only a hint, cut to the limit so that it cannot reserve more than may be
  // read.
  out.reserve(std::min(limit, reserve));
  char buf[65536];
  while (out.size() < limit) {
    const std::size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      // An interrupted read is repeated and keeps what was already collected.
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The asked entry split into its folder and its name. The canonical root stays beside the open
// descriptor because resolving a link needs paths, while reading the entry needs only the
// descriptor and the name.
struct Opened {
  fs::path canon;
  std::string folder_part;  // "" for the root
  std::string name;
  Fd folder;
};

SysResult<Opened> open_folder_of(const fs::path& root, const std::string& rel) {
  auto canon = canonical_root(root);
  if (!canon) return std::unexpected(canon.error());
  Opened o;
  o.canon = *canon;
  auto slash = rel.rfind('/');
  // "a/b/c.txt" splits into folder "a/b" and name "c.txt"; "c.txt" and "/c.txt" both mean c.txt in
  // the root, with an empty folder part.
  if (slash == std::string::npos || slash == 0) {
    o.name = slash == 0 ? rel.substr(1) : rel;
  } else {
    o.folder_part = rel.substr(0, slash);
    o.name = rel.substr(slash + 1);
  }
  auto dir = files::open_no_links(o.folder_part.empty() ? o.canon : o.canon / o.folder_part, true);
  if (!dir) return std::unexpected(dir.error());
  o.folder = std::move(*dir);
  return o;
}

// Where a link at the asked path leads when it stays inside the folder.
struct LinkEnd {
  link::Outcome outcome;
  std::string text;
};
SysResult<LinkEnd> follow(const Opened& o) {
  auto text = files::read_link(o.folder.get(), o.name);
  if (!text) return std::unexpected(text.error());
  link::Traced calls;
  // A relative target counts from the folder that holds the link, not from the root: in docs, a
  // link to "../a.txt" means a.txt in the root.
  auto holder = o.folder_part.empty() ? o.canon : o.canon / o.folder_part;
  return LinkEnd{link::resolve(o.canon, holder, *text, calls), *text};
}

}  // namespace

// Describes or reads an open descriptor, so type, size and bytes belong to the same file even if
// its path is replaced meanwhile. The caller keeps the descriptor and closes it.
SysResult<Content> content(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return last_error();
  auto type = files::type_of_mode(st.st_mode);
  if (type != EntryType::File) {
    return Content{special(type == EntryType::Link ? EntryType::Other : type), static_cast<std::uint64_t>(st.st_size)};
  }
  const auto meta = static_cast<std::uint64_t>(st.st_size);
  // The first size test spares reading a file already known to be too large; the second, after the
  // read, catches one that grew since fstat, for which one byte past the limit is enough.
  if (meta > files::kLargestFile) return Content{{files::TooLarge{meta}}, meta};
  auto bytes = read_up_to(fd, files::kLargestFile + 1, meta);
  if (!bytes) return std::unexpected(bytes.error());
  const std::uint64_t read = bytes->size();
  if (read > files::kLargestFile) return Content{{files::TooLarge{read}}, read};
  auto c = classify(*bytes);
  // The stamp predates the read, so a write that happens during it can show up as a difference in
  // a later check.
  if (auto* t = std::get_if<files::ContentText>(&c.value)) t->stamp = to_stamp(files::stamp_of(st));
  // The larger size is reported: a file that shrank from 100 to 60 bytes gives 100, one that grew
  // from 100 to 120 gives 120.
  return Content{std::move(c), std::max(meta, read)};
}

std::expected<ReadDone, Failure> read_text(const fs::path& root, const std::string& rel, const std::string& prefix) {
  auto o = open_folder_of(root, rel);
  if (!o) return std::unexpected(Failure::from(o.error()));
  auto type = files::stat_type(o->folder.get(), o->name);
  if (!type) return std::unexpected(Failure::from(type.error()));
  switch (*type) {
    case EntryType::Fifo: case EntryType::Socket: case EntryType::Device:
      // These are answered from the type alone, because opening a fifo can block and opening a
      // device can have effects of its own.
      return ReadDone{files::encode(special(*type), 0)};
    case EntryType::Link: {
      auto end = follow(*o);
      if (!end) return std::unexpected(Failure::from(end.error()));
      const auto& out = end->outcome;
      if (out.kind == link::Outcome::Kind::File) {
        auto fd = files::open_no_links(out.path, false);
        if (!fd) return std::unexpected(Failure::from(fd.error()));
        auto c = content(fd->get());
        if (!c) return std::unexpected(Failure::from(c.error()));
        // Only text carries the path the link led to. It is made relative to the canonical root
        // and put behind the prefix: docs/a.md with the prefix "sub/" becomes "sub/docs/a.md".
        if (auto* t = std::get_if<files::ContentText>(&c->content.value))
          t->real = prefix + out.path.lexically_relative(o->canon).string();
        return ReadDone{files::encode(c->content, c->size)};
      }
      if (out.kind == link::Outcome::Kind::Folder || out.kind == link::Outcome::Kind::Special) {
        auto t = files::type_of(out.path);
        return ReadDone{files::encode(special(t ? *t : EntryType::Other), 0)};
      }
      // The link leads outside or nowhere, so nothing behind it is opened and the reader gets just
      // its target text.
      return ReadDone{files::encode(files::FileContent{files::ContentLink{utf8::lossy(end->text)}}, 0)};
    }
    default: break;
  }
  // A folder comes this way too: it opens read-only, and content then sees from fstat that it is a
  // folder. O_NONBLOCK keeps the open from hanging if the entry has become a fifo since its type
  // was read.
  auto fd = files::open_at(o->folder.get(), o->name, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(Failure::from(fd.error()));
  auto c = content(fd->get());
  if (!c) return std::unexpected(Failure::from(c.error()));
  return ReadDone{files::encode(c->content, c->size)};
}

// Decides by the leading bytes; the name matters only for SVG, which is text and has no fixed
// signature.
std::string sniff_image_mime(std::string_view name, std::string_view b) {
  auto at = [&](std::size_t pos, std::string_view sig) { return b.size() >= pos + sig.size() && b.substr(pos, sig.size()) == sig; };
  if (b.size() >= 8 && at(0, std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (b.size() >= 3 && at(0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (b.size() >= 6 && (at(0, "GIF87a") || at(0, "GIF89a"))) return "image/gif";
  // Bytes 4 to 7 of a RIFF file hold its length and differ from file to file, so they are skipped.
  if (b.size() >= 12 && at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
  // The first 4 bytes are the length of the box; its type follows at 4 and the major brand at 8.
  if (b.size() >= 12 && at(4, "ftyp") && (at(8, "mif1") || at(8, "avif") || at(8, "avis"))) return "image/avif";
  std::string lower(name);
  for (auto& c : lower) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.ends_with(".svg") && utf8::valid(b)) {
    std::string_view t = b;
    // Skips byte order marks and white space in any order before the first tag. Each round removes
    // at least one byte or leaves the loop, so it ends on an empty text too.
    for (;;) {
      if (t.starts_with("\xEF\xBB\xBF")) { t.remove_prefix(3); continue; }
      if (!t.empty() && (t[0] == ' ' || t[0] == '\t' || t[0] == '\n' || t[0] == '\r' || t[0] == '\f' || t[0] == '\v')) {
        t.remove_prefix(1);
        continue;
      }
      break;
    }
    if (t.starts_with("<svg") || t.starts_with("<?xml")) return "image/svg+xml";
  }
  return "unsupported";
}

std::expected<ReadDone, Failure> read_image(const fs::path& root, const std::string& rel) {
  using files::ImageContent;
  auto unsupported = [] { return ReadDone{files::encode(ImageContent{files::Unsupported{}}, 0)}; };
  auto o = open_folder_of(root, rel);
  if (!o) return std::unexpected(Failure::from(o.error()));
  auto type = files::stat_type(o->folder.get(), o->name);
  if (!type) return std::unexpected(Failure::from(type.error()));
  // A result needs a value or an error from the start; this error is replaced on both paths that
  // go on to read.
  SysResult<Fd> fd = sys_fail(ENOENT);
  // For a link this stays the name that was asked for, so the .svg test looks at the link's name
  // and not at its target's.
  std::string name = o->name;
  if (*type == EntryType::Link) {
    auto end = follow(*o);
    if (!end) return std::unexpected(Failure::from(end.error()));
    if (end->outcome.kind != link::Outcome::Kind::File) return unsupported();
    fd = files::open_no_links(end->outcome.path, false);
  } else if (*type == EntryType::File) {
    fd = files::open_at(o->folder.get(), o->name, O_RDONLY | O_NONBLOCK);
  } else {
    return unsupported();
  }
  if (!fd) return std::unexpected(Failure::from(fd.error()));
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(Failure::from(last_error().error()));
  // The type is checked again on the descriptor, as the entry may have been replaced between the
  // first look and the open.
  if (!S_ISREG(st.st_mode)) return unsupported();
  const auto meta = static_cast<std::uint64_t>(st.st_size);
  if (meta > files::kLargestFile) return ReadDone{files::encode(ImageContent{files::TooLarge{meta}}, meta)};
  auto bytes = read_up_to(fd->get(), files::kLargestFile + 1, meta);
  if (!bytes) return std::unexpected(Failure::from(bytes.error()));
  if (bytes->size() > files::kLargestFile)
    return ReadDone{files::encode(ImageContent{files::TooLarge{bytes->size()}}, bytes->size())};
  auto mime = sniff_image_mime(name, *bytes);
  if (mime == "unsupported") return unsupported();
  // Base64 turns every 3 bytes into 4 characters; the size sent along is that of the raw image.
  return ReadDone{files::encode(ImageContent{files::Image{mime, text::base64(*bytes)}}, bytes->size())};
}

std::expected<std::optional<Stamp>, Failure> stamp(const fs::path& root, const std::string& rel) {
  auto canon = canonical_root(root);
  if (!canon) return std::unexpected(Failure::from(canon.error()));
  auto s = files::stamp_path(*canon, rel);
  if (!s) {
    // ENOTDIR means that a parent on the path is now a file, so the asked file is as absent as
    // with ENOENT: both give an empty stamp, not a failure.
    if (s.error().code == ENOENT || s.error().code == ENOTDIR) return std::optional<Stamp>{};
    return std::unexpected(Failure::from(s.error()));
  }
  if (!*s) return std::optional<Stamp>{};
  return std::optional<Stamp>(to_stamp(**s));
}

std::expected<std::vector<std::string>, Failure> changed(const fs::path& root,
                                                         const std::vector<std::pair<std::string, Stamp>>& pairs) {
  auto canon = canonical_root(root);
  if (!canon) return std::unexpected(Failure::from(canon.error()));
  std::vector<std::string> out;
  for (const auto& [path, want] : pairs) {
    auto s = files::stamp_path(*canon, path);
    // A file that is gone or cannot be examined counts as changed, so one bad path does not fail
    // the whole request; only an unusable root does.
    if (!s || !*s) {
      out.push_back(path);
      continue;
    }
    auto now = to_stamp(**s);
    // Any difference counts, also an older time, as when a former copy is put back.
    if (now.mtime != want.mtime || now.size != want.size) out.push_back(path);
  }
  return out;
}

std::string encode_entry(const files::Entry& entry) {
  std::string out = record::to_text(entry);
  // An entry that is too long gives up its link target and error detail but keeps its name and
  // kind, so the row still appears in the listing.
  if (out.size() > kLargestEntryJson) {
    files::Entry small = entry;
    small.target.reset();
    small.detail.reset();
    out = record::to_text(small);
  }
  // A listing holds one such string per entry, so spare capacity would add up.
  out.shrink_to_fit();
  return out;
}

namespace {

files::Entry not_readable(files::Entry e, const SysError& error) {
  e.kind = files::EntryKind::not_readable;
  e.target.reset();
  // On macOS, a refusal by the system's privacy controls arrives as EPERM, while plain file
  // permissions give EACCES.
  if (error.code == EACCES) {
    e.reason = files::Unreadable::permission;
  } else if (error.code == EPERM) {
    e.reason = files::Unreadable::privacy;
  } else {
    e.reason = files::Unreadable::error;
    e.detail = error.message();
  }
  return e;
}

files::Entry entry_of(int dir, const fs::path& canon, const fs::path& level, const files::DirEntry& d) {
  files::Entry e;
  // System calls below go on using the raw d.name. The repaired name is for display and may not
  // exist on disk, which is why list_level skips lossy folders wherever it needs a path.
  if (utf8::valid(d.name)) {
    e.name = d.name;
  } else {
    e.name = utf8::lossy(d.name);
    e.lossy = true;
  }
  EntryType type = d.type;
  // The directory read did not settle the type, so the entry is asked directly; if it is still
  // Other, the default case below lists it as not readable.
  if (type == EntryType::Other) {
    auto t = files::stat_type(dir, d.name);
    if (!t) return not_readable(std::move(e), t.error());
    type = *t;
  }
  using K = files::EntryKind;
  switch (type) {
    case EntryType::File: e.kind = K::file; break;
    case EntryType::Dir: e.kind = K::folder; break;
    case EntryType::Fifo: e.kind = K::fifo; break;
    case EntryType::Socket: e.kind = K::socket; break;
    case EntryType::Device: e.kind = K::device; break;
    case EntryType::Link: {
      auto text = files::read_link(dir, d.name);
      if (!text) return not_readable(std::move(e), text.error());
      link::Traced calls;
      // The target is resolved from the listed level, the folder that holds the link.
      auto out = link::resolve(canon, level, *text, calls);
      switch (out.kind) {
        case link::Outcome::Kind::File: e.kind = K::link_file; break;
        case link::Outcome::Kind::Folder: e.kind = K::link_folder; break;
        case link::Outcome::Kind::Outside: e.kind = K::link_outside; break;
        default: e.kind = K::link_missing; break;
      }
      // A link that stays inside but ends on a fifo or device reads as a link to a file.
      if (out.kind == link::Outcome::Kind::Special) e.kind = K::link_file;
      e.target = utf8::lossy(*text);
      break;
    }
    default:
      e.kind = K::not_readable;
      e.reason = files::Unreadable::error;
      e.detail = "the type of the entry is not known";
  }
  return e;
}

git::EntryKind group_of(files::EntryKind k) {
  using K = files::EntryKind;
  switch (k) {
    case K::file: return git::EntryKind::File;
    case K::folder: return git::EntryKind::Folder;
    // Links form one group whatever they point to, because git does not treat a link to a folder
    // as a folder: the pattern "build/" leaves a link named build alone.
    case K::link_file: case K::link_folder: case K::link_missing: case K::link_outside: return git::EntryKind::Link;
    default: return git::EntryKind::Other;
  }
}

std::string joined(const std::string& level, const std::string& name) {
  return level.empty() ? name : level + "/" + name;
}

}  // namespace

std::expected<Listing, Failure> list_level(const fs::path& root, const std::string& rel,
                                           const std::shared_ptr<const git::Protected>& locations) {
  auto canon = canonical_root(root);
  if (!canon) return std::unexpected(Failure::from(canon.error()));
  std::optional<git::Located> located;
  std::optional<git::Scope> scope;
  bool search = false;
  if (auto l = git::locate(*canon)) {
    // The scope is built from `l` before the next line moves it away.
    scope = git::Scope::of(*l, *canon);
    located = std::move(*l);
  } else {
    // Only a clear absence of a repository turns on the search for repositories inside ignored
    // folders; another git error leaves it off.
    search = l.error().kind == git::GitState::Kind::NoRepository;
  }
  const fs::path level = rel.empty() ? *canon : *canon / rel;
  auto dir = files::open_no_links(level, true);
  if (!dir) return std::unexpected(Failure::from(dir.error()));
  auto read = files::read_level(dir->get(), kLevelLimit);
  if (!read) return std::unexpected(Failure::from(read.error()));

  std::optional<git::Ignores> rules;
  if (located && scope) {
    if (auto in_workdir = scope->to_workdir(rel.empty() ? fs::path() : fs::path(rel)))
      rules = git::Ignores::guarded(located->repo.get(), located->guard, *in_workdir);
  }
  auto is_ignored = [&](const std::string& name, git::EntryKind kind) {
    if (rules) {
      // The repository's rules answer first. The default list decides when there are no rules or
      // they give no answer.
      if (auto r = rules->is_ignored(name, kind)) return *r;
    }
    return git::ignore::default_ignored(joined(rel, name), kind);
  };

  std::vector<files::Entry> entries;
  entries.reserve(read->entries.size());
  for (const auto& d : read->entries) {
    if (d.name == ".DS_Store" || d.name == ".git") continue;
    auto e = entry_of(dir->get(), *canon, level, d);
    // The kind must be known by now, since ignore patterns can apply to folders only.
    e.ignored = is_ignored(e.name, group_of(e.kind));
    // Outside any repository only the default list hides folders, and it may hit a real project: a
    // folder named like build output that is itself a repository is shown as not ignored.
    if (e.ignored && e.kind == files::EntryKind::folder && !e.lossy && search) {
      auto path = joined(rel, e.name);
      if (folders::within(*canon, path, locations, true) && folders::is_repository(*canon, path, locations))
        e.ignored = false;
    }
    entries.push_back(std::move(e));
  }
  if (entries.size() >= 2) {
    struct Key {
      bool not_folder;
      std::string lower;
      std::size_t place;
    };
    // The lowercase names are computed once per entry instead of in each comparison, and sorting
    // moves these small keys, not the entries.
    std::vector<Key> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
      keys.push_back({entries[i].kind != files::EntryKind::folder, folders::lower(entries[i].name), i});
    // Folders come first, then names without regard to case, then exact names: folder src, A.txt,
    // a.txt, B.txt. The original place breaks the last tie, as two lossy names can look the same,
    // and so the result is fully determined. A link to a folder sorts among the files.
    auto less = [&](const Key& a, const Key& b) {
      if (a.not_folder != b.not_folder) return a.not_folder < b.not_folder;
      if (a.lower != b.lower) return a.lower < b.lower;
      const auto& na = entries[a.place].name;
      const auto& nb = entries[b.place].name;
      if (na != nb) return na < nb;
      return a.place < b.place;
    };
    std::sort(keys.begin(), keys.end(), less);
    std::vector<files::Entry> sorted;
    sorted.reserve(entries.size());
    // Entries are moved only after the sort, because the comparison reads their names.
    for (const auto& k : keys) sorted.push_back(std::move(entries[k.place]));
    entries = std::move(sorted);
  }
  // Each marker check opens a folder, so the work is bounded. The limit counts places in the
  // sorted list, skipped entries included; folders stand first and are therefore reached before
  // files.
  for (std::size_t i = 0; i < entries.size() && i < kMarkerLimit; ++i) {
    auto& e = entries[i];
    if (e.kind != files::EntryKind::folder || e.lossy || e.ignored) continue;
    if (!folders::within(*canon, joined(rel, e.name), locations, false)) continue;
    auto sub = files::open_at(dir->get(), e.name, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    // A folder that cannot be opened just gets no marker and stays in the listing.
    if (!sub) continue;
    for (const auto& m : files::marker_files()) {
      auto t = files::stat_type(sub->get(), m.name);
      // The first match in table order wins, and a folder or link with a marker's name does not
      // count.
      if (t && *t == EntryType::File) {
        e.marker = m.marker;
        break;
      }
    }
  }
  Listing out;
  out.capped = read->capped;
  out.entries.reserve(entries.size());
  for (const auto& e : entries) {
    out.entries.push_back(encode_entry(e));
    // The paths of ignored folders are also returned on their own. Lossy names are left out, since
    // a path built from one would not lead back to the folder.
    if (e.ignored && e.kind == files::EntryKind::folder && !e.lossy) out.ignored.push_back(joined(rel, e.name));
  }
  return out;
}

}  // namespace brelk::filesvc
