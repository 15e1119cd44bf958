/*
 * Builds the encoded comparison of one file between a work side and a head side. diff reads the
 * disk first, then opens the repository and reads the git side that the request names; for a
 * staged comparison the index replaces the disk side. Disk bytes and git blobs go through
 * classify_bytes, so the same limit and text rules hold for both. The header's kind is derived
 * last from which sides are missing, and encode then bounds the size of the whole record.
 */
#include "files/diff.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/file_reads.hpp"
#include "git/branch.hpp"
#include "git/found.hpp"
#include "git/locate.hpp"
#include "git/reads.hpp"
#include "platform/utf8.hpp"
#include "protocol/record.hpp"

namespace brelk::filesvc::diffs {

namespace fs = std::filesystem;
using files::Side;

files::Side classify_bytes(std::string_view bytes) {
  // The size is tested before the content is scanned; exactly 2,000,000 bytes still pass. The
  // stamp stays empty here, and disk_side fills it in for files on disk.
  if (bytes.size() > kLargestSide) return Side{files::TooLarge{bytes.size()}};
  auto c = classify(bytes);
  if (auto* t = std::get_if<files::ContentText>(&c.value)) return Side{files::SideText{std::move(t->text), t->lossy, {}}};
  return Side{files::ContentBinary{bytes.size()}};
}

std::string encode(files::Diff diff, std::size_t limit) {
  std::string out = record::to_text(diff);
  // The limit applies to the encoded record, because the side limit bounds only raw bytes and
  // encoding can lengthen them.
  if (out.size() <= limit) return out;
  auto size_of = [](const Side& s) -> std::uint64_t {
    if (auto* t = std::get_if<files::SideText>(&s.value)) return t->text.size();
    return 0;
  };
  // Only text sides are replaced, with the byte length of their decoded text as the size; missing,
  // binary and other sides carry no content and stay as they are.
  for (Side* s : {&diff.head, &diff.work})
    if (std::holds_alternative<files::SideText>(s->value)) *s = Side{files::TooLarge{size_of(*s)}};
  return record::to_text(diff);
}

namespace {

Side of_blob(const git::BlobRead& b) {
  using K = git::BlobRead::Kind;
  switch (b.kind) {
    case K::Bytes: return classify_bytes(b.bytes);
    case K::Absent: return Side{files::Missing{}};
    case K::TooLarge: return Side{files::TooLarge{b.size}};
    default: return Side{files::Unsupported{}};
  }
}

// Sets `link` only when the entry is a link, so the caller must start it at false. A path that
// does not exist is a missing side and not a failure, which lets a deleted file be compared.
std::expected<Side, Failure> disk_side(const fs::path& canon, const std::string& path, bool& link) {
  std::string folder_part, name = path;
  if (auto slash = path.rfind('/'); slash != std::string::npos) {
    folder_part = path.substr(0, slash);
    name = path.substr(slash + 1);
  }
  // The type, the link text and the file are all read relative to this one descriptor, so they
  // belong to the same folder even if its path is renamed meanwhile.
  auto dir = files::open_no_links(folder_part.empty() ? canon : canon / folder_part, true);
  if (!dir) {
    // When the parent folder is gone too, the file counts as missing just the same.
    if (dir.error().code == ENOENT) return Side{files::Missing{}};
    return std::unexpected(Failure::from(dir.error()));
  }
  auto type = files::stat_type(dir->get(), name);
  if (!type) {
    if (type.error().code == ENOENT) return Side{files::Missing{}};
    return std::unexpected(Failure::from(type.error()));
  }
  if (*type == files::EntryType::Link) {
    // Git stores a symbolic link as a blob holding its target text, so the target text is what
    // compares with the git side.
    auto text = files::read_link(dir->get(), name);
    if (!text) return std::unexpected(Failure::from(text.error()));
    link = true;
    auto u = utf8::valid(*text);
    return Side{files::SideText{utf8::lossy(*text), !u, {}}};
  }
  if (*type != files::EntryType::File) return Side{files::Unsupported{}};
  // The entry may be swapped for a fifo after its type was read; without O_NONBLOCK, opening that
  // fifo would hang the worker until a writer came.
  auto fd = files::open_at(dir->get(), name, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(Failure::from(fd.error()));
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(Failure::from(last_error().error()));
  if (static_cast<std::uint64_t>(st.st_size) > kLargestSide)
    return Side{files::TooLarge{static_cast<std::uint64_t>(st.st_size)}};
  std::string bytes;
  char buf[65536];
  // Reads up to one byte past the limit: if the file grew after fstat, 2,000,001 bytes are enough
  // for classify_bytes to call it too large.
  while (bytes.size() <= kLargestSide) {
    ssize_t n = ::read(fd->get(), buf, std::min(sizeof buf, kLargestSide + 1 - bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Failure::from(last_error().error()));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  auto side = classify_bytes(bytes);
  // The stamp comes from the fstat before the read, so a write during the read can be noticed
  // later as a changed stamp.
  if (auto* t = std::get_if<files::SideText>(&side.value)) t->stamp = to_stamp(files::stamp_of(st));
  return side;
}

Failure git_failure(const std::string& what, const git::ReadError& e) { return Failure::plain(what + e.message); }

}  // namespace

std::expected<std::string, Failure> diff(const fs::path& root, const std::string& path,
                                         const std::optional<std::string>& old, files::Against against,
                                         const std::optional<FoundJob>& found,
                                         const std::shared_ptr<const git::Protected>& locations,
                                         const std::optional<std::string>& old_here) {
  auto canon = canonical_root(root);
  if (!canon) return std::unexpected(Failure::from(canon.error()));
  files::Diff out;
  out.header.against = against;
  out.header.old = old;
  bool link = false;
  auto work = disk_side(*canon, path, link);
  if (!work) return std::unexpected(work.error());
  out.work = std::move(*work);
  out.header.link = link;

  std::optional<git::Located> located;
  if (found) {
    auto l = git::found::open_found(found->folder_root, *canon, locations);
    if (!l) return std::unexpected(Failure::plain(std::string(kNoGit)));
    located = std::move(*l);
  } else {
    auto l = git::locate(*canon);
    if (!l) return std::unexpected(Failure::plain(std::string(kNoGit)));
    located = std::move(*l);
  }
  const git::Scope scope = found ? git::Scope::found(*located, *canon) : git::Scope::of(*located, *canon);
  auto in_repo = scope.to_workdir(path);
  // Git names files from the top of the working tree, not from the opened folder: when the folder
  // is src in its repository, a.cpp becomes src/a.cpp.
  if (!in_repo) return std::unexpected(Failure::plain(std::string(kNoGit)));
  const std::string work_path = in_repo->generic_string();
  // HEAD and the default branch hold a renamed file under its former path; the index holds a
  // staged rename under the new one.
  std::string gpath = work_path;
  if (old_here) {
    auto old_in_repo = scope.to_workdir(*old_here);
    if (!old_in_repo) return std::unexpected(Failure::plain(std::string(kNoGit)));
    gpath = old_in_repo->generic_string();
  }
  git_repository* repo = located->repo.get();

  auto head = git::head(repo);
  if (!head) return std::unexpected(Failure::plain("git cannot read HEAD"));
  if (head->detached && head->short_id) out.header.detached = *head->short_id;

  auto head_side = [&]() -> std::expected<Side, Failure> {
    // An unborn branch has no commit to look in, so its HEAD side is missing without asking git
    // for a blob.
    if (head->unborn) return Side{files::Missing{}};
    auto b = git::reads::blob(repo, gpath, kLargestSide);
    if (!b) return std::unexpected(git_failure("git cannot read the HEAD side: ", b.error()));
    return of_blob(*b);
  };
  auto index_side = [&]() -> std::expected<Side, Failure> {
    // The index is read at the new path even for a rename, unlike the HEAD and branch sides.
    auto b = git::reads::index_blob(repo, work_path, kLargestSide);
    if (!b) return std::unexpected(git_failure("git cannot read the index side: ", b.error()));
    return of_blob(*b);
  };

  std::expected<Side, Failure> theirs = Side{files::Missing{}};
  switch (against) {
    case files::Against::head: theirs = head_side(); break;
    case files::Against::staged: {
      // What is staged: HEAD against the index.
      theirs = head_side();
      auto idx = index_side();
      // A failed index read ends here, while a failed HEAD read stays in `theirs` and is returned
      // after the switch.
      if (!idx) return std::unexpected(idx.error());
      out.work = std::move(*idx);
      break;
    }
    case files::Against::unstaged: theirs = index_side(); break;
    case files::Against::branch: {
      auto mb = git::branch::merge_base(repo);
      if (!mb) return std::unexpected(git_failure("git cannot read the merge base: ", mb.error()));
      using K = git::MergeBase::Kind;
      if (mb->kind == K::NoDefault || mb->kind == K::NoHead)
        return std::unexpected(Failure::plain("the repository has no default branch"));
      if (mb->kind == K::Unrelated)
        return std::unexpected(Failure::plain("this branch shares no history with its default branch"));
      out.default_branch = mb->default_name;
      out.merge_base = mb->base;
      git_oid oid;
      git_commit* c = nullptr;
      // The lookup runs only when the text parsed into an id, so it never sees an uninitialised
      // one.
      if (git_oid_fromstr(&oid, mb->base.c_str()) != 0 || git_commit_lookup(&c, repo, &oid) != 0)
        return std::unexpected(Failure::plain("git no longer holds the merge base of this branch"));
      // The raw commit is wrapped at once, and the tree below likewise, so that the early returns
      // release them.
      git::Commit commit(c);
      git_tree* t = nullptr;
      if (int rc = git_commit_tree(&t, commit.get()); rc != 0)
        return std::unexpected(git_failure("git cannot read the branch side: ", git::ReadError::last(rc)));
      git::Tree tree(t);
      // The blob comes from the merge base and not from the tip of the default branch, so later
      // commits on that branch do not show up as changes of this one.
      auto b = git::reads::blob_in(repo, tree.get(), gpath, kLargestSide);
      if (!b) return std::unexpected(git_failure("git cannot read the branch side: ", b.error()));
      theirs = of_blob(*b);
      break;
    }
  }
  if (!theirs) return std::unexpected(theirs.error());
  out.head = std::move(*theirs);

  const bool ours_missing = std::holds_alternative<files::Missing>(out.work.value);
  const bool theirs_missing = std::holds_alternative<files::Missing>(out.head.value);
  // Unborn is tested before the missing sides, since there every existing file lacks a HEAD side
  // and would otherwise read as added or untracked.
  if (head->unborn && against == files::Against::head) {
    out.header.kind = files::DiffKind::unborn;
  } else if (theirs_missing && !ours_missing) {
    auto in_index = git::reads::in_index(repo, work_path);
    // A failed index lookup counts as untracked.
    out.header.kind = in_index && *in_index ? files::DiffKind::added : files::DiffKind::untracked;
  } else if (ours_missing && !theirs_missing) {
    out.header.kind = files::DiffKind::deleted;
  } else if (old) {
    // A rename is named only after the missing tests: a renamed file that is gone from the work
    // side is reported as deleted.
    out.header.kind = files::DiffKind::renamed;
  } else {
    out.header.kind = files::DiffKind::changed;
  }
  return encode(std::move(out));
}

}  // namespace brelk::filesvc::diffs
