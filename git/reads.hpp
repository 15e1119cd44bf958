#pragma once
// Small reads of the index, HEAD's tree and the object store.
#include <git2.h>

#include <cstdint>
#include <expected>
#include <string>

#include "git/errors.hpp"
#include "git/handles.hpp"

namespace brelk::git {

struct BlobRead {
  enum class Kind { Bytes, Absent, TooLarge, Submodule, MissingObject };
  Kind kind = Kind::Absent;
  std::string bytes;
  bool link = false;
  std::uint64_t size = 0;  // TooLarge
};

namespace reads {

std::expected<BlobRead, ReadError> blob(git_repository* repo, const std::string& path, std::uint64_t limit);
std::expected<BlobRead, ReadError> blob_in(git_repository* repo, git_tree* tree, const std::string& path,
                                           std::uint64_t limit);
std::expected<BlobRead, ReadError> index_blob(git_repository* repo, const std::string& path, std::uint64_t limit);
// HEAD's tree; an empty handle when there is no HEAD commit.
std::expected<Tree, ReadError> head_tree(git_repository* repo);
std::expected<bool, ReadError> in_index(git_repository* repo, const std::string& path);
std::expected<bool, ReadError> conflicted(git_repository* repo, const std::string& path);
std::expected<bool, ReadError> tracked_under(git_repository* repo, const std::string& folder);
bool has_conflicts(git_repository* repo);
bool operation(git_repository* repo);

}  // namespace reads
}  // namespace brelk::git
