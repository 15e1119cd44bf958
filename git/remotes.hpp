#pragma once
// The GitHub repositories that a folder's repository points at through its remotes.
#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelk::git {

namespace remote {

// The owner and the repository name of a repository on the GitHub host.
struct Slug {
  std::string owner;
  std::string name;
  bool operator==(const Slug&) const = default;
};

// The slug named by a remote's URL: https://github.com/o/n, ssh://git@github.com/o/n or
// git@github.com:o/n, with a trailing "/" and ".git" dropped; nothing for any other URL.
std::optional<Slug> parse_remote(std::string_view url);

}  // namespace remote

struct RemoteSlug {
  std::string remote;
  remote::Slug slug;
  bool operator==(const RemoteSlug&) const = default;
};

namespace remotes {

// Plain file checks that the folder looks like a sound repository before libgit2 opens it.
bool guard(const std::filesystem::path& folder);
// Remotes named origin first, then upstream, then the others by name.
std::vector<RemoteSlug> github_slugs(git_repository* repo);
std::optional<std::vector<RemoteSlug>> read_slugs(const std::filesystem::path& folder);

}  // namespace remotes
}  // namespace brelk::git
