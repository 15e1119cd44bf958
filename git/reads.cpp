/*
 * Reads single blobs, index entries and repository state through libgit2. Blob reads find an entry
 * in HEAD's tree or in the index, sort out submodules and absent paths, then share load for the
 * size check and the bytes. Expected outcomes such as a missing object come back as a BlobRead
 * kind, while ReadError is kept for failures of the read itself. The index questions differ by
 * stage: 0 is a merged entry and 1 to 3 are the sides of a conflict.
 */
#include "git/reads.hpp"

namespace brelk::git::reads {
namespace {

std::expected<BlobRead, ReadError> load(git_repository* repo, const git_oid& id, std::uint32_t mode,
                                        std::uint64_t limit) {
  git_odb* o = nullptr;
  if (int rc = git_repository_odb(&o, repo); rc != 0) return std::unexpected(ReadError::last(rc));
  Odb odb(o);
  std::size_t size = 0;
  git_object_t type;
  // The header gives the size before the blob is looked up, so an oversized one is refused without
  // loading its content here.
  if (int rc = git_odb_read_header(&size, &type, o, &id); rc != 0) {
    // The tree or index names an id that the object store does not hold; callers can tell this
    // from a path that is absent.
    if (rc == GIT_ENOTFOUND) return BlobRead{BlobRead::Kind::MissingObject, {}, false, 0};
    return std::unexpected(ReadError::last(rc));
  }
  // The limit is inclusive: with a limit of 100, a blob of 100 bytes is read and one of 101 is
  // reported with its size.
  if (size > limit) return BlobRead{BlobRead::Kind::TooLarge, {}, false, size};
  git_blob* b = nullptr;
  if (int rc = git_blob_lookup(&b, repo, &id); rc != 0) {
    if (rc == GIT_ENOTFOUND) return BlobRead{BlobRead::Kind::MissingObject, {}, false, 0};
    return std::unexpected(ReadError::last(rc));
  }
  Blob blob(b);
  BlobRead out;
  out.kind = BlobRead::Kind::Bytes;
  // The length is passed explicitly, so content with zero bytes is kept whole.
  out.bytes.assign(static_cast<const char*>(git_blob_rawcontent(b)), static_cast<std::size_t>(git_blob_rawsize(b)));
  // For a symbolic link the bytes are its target path, and this flag is what tells them from file
  // text.
  out.link = mode == GIT_FILEMODE_LINK;
  return out;
}

// libgit2 keeps the index with the repository and hands out a counted reference, which the
// returned handle releases.
std::expected<Index, ReadError> open_index(git_repository* repo) {
  git_index* i = nullptr;
  if (int rc = git_repository_index(&i, repo); rc != 0) return std::unexpected(ReadError::last(rc));
  return Index(i);
}

}  // namespace

std::expected<Tree, ReadError> head_tree(git_repository* repo) {
  git_reference* h = nullptr;
  int rc = git_repository_head(&h, repo);
  Ref head(h);
  // A repository without a first commit is a normal state, so it gives an empty handle and not an
  // error.
  if (rc == GIT_ENOTFOUND || rc == GIT_EUNBORNBRANCH) return Tree();
  if (rc != 0) return std::unexpected(ReadError::last(rc));
  git_object* t = nullptr;
  // Peeling goes from the reference through its commit to the tree. The requested type is what
  // makes the cast below valid.
  if ((rc = git_reference_peel(&t, h, GIT_OBJECT_TREE)) != 0) return std::unexpected(ReadError::last(rc));
  return Tree(reinterpret_cast<git_tree*>(t));
}

std::expected<BlobRead, ReadError> blob_in(git_repository* repo, git_tree* tree, const std::string& path,
                                           std::uint64_t limit) {
  git_tree_entry* e = nullptr;
  if (int rc = git_tree_entry_bypath(&e, tree, path.c_str()); rc != 0) {
    GitError err = GitError::last(rc);
    // A failure for which libgit2 set no error class is treated as an absent path too.
    if (rc == GIT_ENOTFOUND || err.klass == GIT_ERROR_NONE) return BlobRead{};
    return std::unexpected(ReadError::of(err));
  }
  TreeEntry entry(e);
  auto mode = static_cast<std::uint32_t>(git_tree_entry_filemode(e));
  // This must come before the type check: a submodule entry is a commit, not a blob, and would
  // otherwise be reported as absent.
  if (mode == GIT_FILEMODE_COMMIT) return BlobRead{BlobRead::Kind::Submodule, {}, false, 0};
  if (git_tree_entry_type(e) != GIT_OBJECT_BLOB) return BlobRead{};
  return load(repo, *git_tree_entry_id(e), mode, limit);
}

std::expected<BlobRead, ReadError> blob(git_repository* repo, const std::string& path, std::uint64_t limit) {
  register_once();
  auto tree = head_tree(repo);
  if (!tree) return std::unexpected(tree.error());
  // The outer test was for an error; this one is for the empty handle of a repository without
  // commits, where no path can exist.
  if (!*tree) return BlobRead{};
  return blob_in(repo, tree->get(), path, limit);
}

std::expected<BlobRead, ReadError> index_blob(git_repository* repo, const std::string& path, std::uint64_t limit) {
  register_once();
  auto index = open_index(repo);
  if (!index) return std::unexpected(index.error());
  // Stage 0 alone is read, so a path in conflict comes back as absent. The entry belongs to the
  // index, which has to outlive its use in load.
  const git_index_entry* e = git_index_get_bypath(index->get(), path.c_str(), 0);
  if (!e) return BlobRead{};
  if (e->mode == GIT_FILEMODE_COMMIT) return BlobRead{BlobRead::Kind::Submodule, {}, false, 0};
  return load(repo, e->id, e->mode, limit);
}

std::expected<bool, ReadError> in_index(git_repository* repo, const std::string& path) {
  register_once();
  auto index = open_index(repo);
  if (!index) return std::unexpected(index.error());
  // All four stages are tried, so a path in conflict still counts as being in the index.
  for (int stage = 0; stage <= 3; ++stage)
    if (git_index_get_bypath(index->get(), path.c_str(), stage)) return true;
  return false;
}

std::expected<bool, ReadError> conflicted(git_repository* repo, const std::string& path) {
  register_once();
  auto index = open_index(repo);
  if (!index) return std::unexpected(index.error());
  // A stage 0 entry means the path is merged, so the conflict stages need no look.
  if (git_index_get_bypath(index->get(), path.c_str(), 0)) return false;
  for (int stage = 1; stage <= 3; ++stage)
    if (git_index_get_bypath(index->get(), path.c_str(), stage)) return true;
  return false;
}

std::expected<bool, ReadError> tracked_under(git_repository* repo, const std::string& folder) {
  register_once();
  auto index = open_index(repo);
  if (!index) return std::unexpected(index.error());
  // The slash keeps "src" from matching "src2/a.c". The folder is expected without a trailing
  // slash of its own.
  std::string prefix = folder + "/";
  std::size_t at = 0;
  int rc = git_index_find_prefix(&at, index->get(), prefix.c_str());
  if (rc == GIT_ENOTFOUND) return false;
  if (rc != 0) return std::unexpected(ReadError::last(rc));
  const git_index_entry* e = git_index_get_byindex(index->get(), at);
  // The entry found is compared again byte for byte before it counts.
  return e && std::string_view(e->path).starts_with(prefix);
}

bool has_conflicts(git_repository* repo) {
  register_once();
  auto index = open_index(repo);
  // An index that cannot be opened reads as having no conflicts, as this function has no way to
  // report an error.
  return index && git_index_has_conflicts(index->get());
}

bool operation(git_repository* repo) {
  register_once();
  switch (git_repository_state(repo)) {
    case GIT_REPOSITORY_STATE_MERGE:
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE:
      return true;
    // Other states, among them a revert or a bisect, do not count as an operation here.
    default:
      return false;
  }
}

}  // namespace brelk::git::reads
