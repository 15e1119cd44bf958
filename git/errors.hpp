#pragma once
// libgit2 errors as values: class and code names, scrubbed messages, and why a folder has no
// usable repository.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::git {

// Once per process, before the first libgit2 call: starts libgit2 and registers the
// repository extensions the daemon reads safely. A failure is written to standard error once.
void register_once();

// A libgit2 failure: the returned code, the error class and the message.
struct GitError {
  int code = -1;
  int klass = 0;
  std::string message;
  // The last error of this thread, with the code the call returned.
  static GitError last(int code);
};

// The names of libgit2's error class and code.
struct Codes {
  std::string klass;
  std::string code;
  static Codes of(const GitError& e);
  bool operator==(const Codes&) const = default;
};

// A read failure: its codes and git's message with every quoted absolute path scrubbed.
struct ReadError {
  Codes codes;
  std::string message;
  static ReadError of(const GitError& e);
  static ReadError last(int code) { return of(GitError::last(code)); }
};

enum class GitNotReadable { Owner, Error };
enum class GitNotSupported { Reftable, Sha256, Bare, Extension };

// Why no usable repository was opened.
struct GitState {
  enum class Kind { NoRepository, NotReadable, NotSupported };
  Kind kind = Kind::NoRepository;
  GitNotReadable not_readable = GitNotReadable::Error;   // when NotReadable
  GitNotSupported not_supported = GitNotSupported::Bare;  // when NotSupported
  std::string text;

  static GitState none() { return {}; }
  static GitState unreadable(GitNotReadable r, std::string t) {
    return {Kind::NotReadable, r, GitNotSupported::Bare, std::move(t)};
  }
  static GitState unsupported(GitNotSupported r, std::string t) {
    return {Kind::NotSupported, GitNotReadable::Error, r, std::move(t)};
  }
};

// Classifies a failed open of `path`.
GitState from_open(const GitError& e, const std::filesystem::path& path);
// Classifies a failed read.
GitState from_read(const GitError& e);

// Every single-quoted absolute path of the message becomes its path relative to `folder`, or
// "(a path outside the folder)".
std::string scrub(std::string_view message, const std::optional<std::filesystem::path>& folder);

// The path relative to root, or nothing when it has "." or ".." parts, lies outside root, or
// equals it.
std::optional<std::filesystem::path> relative_to(const std::filesystem::path& path,
                                                 const std::filesystem::path& root);

// The path rebuilt from its parts: repeated and trailing separators and "." parts after the
// first go; ".." stays.
std::filesystem::path trimmed(const std::filesystem::path& path);

// The folder that names the repository holding `path` for git's owner check.
std::optional<std::filesystem::path> safe_directory(const std::filesystem::path& path);

}  // namespace brelk::git
