/*
 * Ties each libgit2 handle type to its free function at compile time, so ownership moves with a
 * unique_ptr and cannot be copied. StrArray and Buf do the same for structs that libgit2 fills in
 * place.
 */
#pragma once
// Owning wrappers of libgit2 handles: dropping the wrapper frees the handle.
#include <git2.h>

#include <memory>

namespace brelk::git {

// The free function is part of the type, so no function pointer has to be passed when a handle is
// built.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};

template <class T, void (*Free)(T*)>
using Handle = std::unique_ptr<T, Freer<T, Free>>;

using Repo = Handle<git_repository, git_repository_free>;
using Ref = Handle<git_reference, git_reference_free>;
using Commit = Handle<git_commit, git_commit_free>;
using Tree = Handle<git_tree, git_tree_free>;
using TreeEntry = Handle<git_tree_entry, git_tree_entry_free>;
using Index = Handle<git_index, git_index_free>;
using Odb = Handle<git_odb, git_odb_free>;
using Blob = Handle<git_blob, git_blob_free>;
using Object = Handle<git_object, git_object_free>;
using StatusList = Handle<git_status_list, git_status_list_free>;
using Diff = Handle<git_diff, git_diff_free>;
using Config = Handle<git_config, git_config_free>;
using ConfigIter = Handle<git_config_iterator, git_config_iterator_free>;
using RefIter = Handle<git_reference_iterator, git_reference_iterator_free>;
using Revwalk = Handle<git_revwalk, git_revwalk_free>;
using Worktree = Handle<git_worktree, git_worktree_free>;

// Owns a git_strarray's contents.
struct StrArray {
  // Starts empty, so disposing it is harmless when the call meant to fill it failed.
  git_strarray a{nullptr, 0};
  StrArray() = default;
  // A copy would share the strings and dispose them twice.
  StrArray(const StrArray&) = delete;
  StrArray& operator=(const StrArray&) = delete;
  ~StrArray() { git_strarray_dispose(&a); }
};

// Owns a git_buf's contents.
struct Buf {
  // libgit2 requires this initial value before it writes to the buffer.
  git_buf b = GIT_BUF_INIT;
  Buf() = default;
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  ~Buf() { git_buf_dispose(&b); }
};

}  // namespace brelk::git
