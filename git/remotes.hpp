#pragma once
// The GitHub repositories that a folder's repository points at through its remotes.
#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelk::git {

namespace remote {

// The owner and the repository name of a repository on the GitHub host, both lower-cased.
struct Slug {
  std::string owner;
  std::string name;
  bool operator==(const Slug&) const = default;
  // "owner/name#number": the key of one pull request of this repository.
  std::string key(std::uint32_t number) const;
  // "owner/name".
  std::string text() const;
};

// GitHub's rules for names that may stand in a "--repo" argument: a repository name is 1 to 100
// ASCII letters, digits, "-", "." and "_" and neither "." nor ".."; an owner is 1 to 39 ASCII
// letters, digits and "-". Neither can carry a "/" or a blank into a command's arguments.
bool repo_ok(std::string_view name);
bool owner_ok(std::string_view owner);

// The path after "<GitHub host><separator>" at the start of `rest`; nothing when the text up to
// the first separator is not the GitHub host (ASCII case ignored: a port or a user refuses).
std::optional<std::string_view> host_path(std::string_view rest, char separator);

// The slug named by a remote's URL: https://github.com/o/n, ssh://git@github.com/o/n or
// git@github.com:o/n (at most 1024 printable ASCII bytes), with one trailing "/" and then one
// ".git" dropped, owner and name passing owner_ok and repo_ok; nothing for any other URL.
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

// What the pull requests read of a checkout in one go: its GitHub slugs and the short name of
// its default branch ("main" for origin/main; none when the repository has no default branch).
struct Checkout {
  std::vector<RemoteSlug> slugs;
  std::optional<std::string> default_branch;
  bool operator==(const Checkout&) const = default;
};
Checkout checkout_of(git_repository* repo);
std::optional<Checkout> read_checkout(const std::filesystem::path& folder);

}  // namespace remotes
}  // namespace brelk::git
