#include "git/errors.hpp"

#include <git2.h>
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <mutex>

#include "git/handles.hpp"
#include "git/text.hpp"

namespace brelk::git {
namespace fs = std::filesystem;

namespace {
// libgit2 starts OpenSSL (through its SSH library) on whichever thread opens the first
// repository, often a detached worker such as a folder's file index. OpenSSL's clean-up at exit
// frees the per-thread state of every thread still running, and a worker whose end is under way
// in that moment frees its own state again: the process aborts on its way out. Told before any
// other use that it registers no clean-up, OpenSSL leaves its memory to the end of the process.
[[maybe_unused]] const int kOpenSslKeptToTheEnd = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}  // namespace

void register_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // "worktreeconfig" is registered because sparse checkouts and per-worktree settings set it;
    // this libgit2 does not read config.worktree, which is acceptable for the reads done here.
    const char* names[] = {"partialclone", "worktreeconfig"};
    if (git_libgit2_opts(GIT_OPT_SET_EXTENSIONS, names, std::size(names)) != 0) {
      const git_error* e = git_error_last();
      std::fprintf(stderr, "brelk-git: cannot register the extensions: %s\n",
                   e && e->message ? e->message : "unknown error");
    }
  });
}

GitError GitError::last(int code) {
  GitError out;
  out.code = code;
  if (const git_error* e = git_error_last()) {
    out.klass = e->klass;
    out.message = e->message ? e->message : "";
  }
  return out;
}

Codes Codes::of(const GitError& e) {
  static constexpr std::array<const char*, 35> classes = {
      "None",      "NoMemory", "Os",      "Invalid",  "Reference",  "Zlib",       "Repository",
      "Config",    "Regex",    "Odb",     "Index",    "Object",     "Net",        "Tag",
      "Tree",      "Indexer",  "Ssl",     "Submodule", "Thread",    "Stash",      "Checkout",
      "FetchHead", "Merge",    "Ssh",     "Filter",   "Revert",     "Callback",   "CherryPick",
      "Describe",  "Rebase",   "Filesystem", "Patch", "Worktree",   "Sha1",       "Http"};
  const char* code = "GenericError";
  switch (e.code) {
    case -3: code = "NotFound"; break;
    case -4: code = "Exists"; break;
    case -5: code = "Ambiguous"; break;
    case -6: code = "BufSize"; break;
    case -7: code = "User"; break;
    case -8: code = "BareRepo"; break;
    case -9: code = "UnbornBranch"; break;
    case -10: code = "Unmerged"; break;
    case -11: code = "NotFastForward"; break;
    case -12: code = "InvalidSpec"; break;
    case -13: code = "Conflict"; break;
    case -14: code = "Locked"; break;
    case -15: code = "Modified"; break;
    case -16: code = "Auth"; break;
    case -17: code = "Certificate"; break;
    case -18: code = "Applied"; break;
    case -19: code = "Peel"; break;
    case -20: code = "Eof"; break;
    case -21: code = "Invalid"; break;
    case -22: code = "Uncommitted"; break;
    case -23: code = "Directory"; break;
    case -24: code = "MergeConflict"; break;
    case -33: code = "HashsumMismatch"; break;
    case -34: code = "IndexDirty"; break;
    case -35: code = "ApplyFail"; break;
    case -36: code = "Owner"; break;
    case -37: code = "Timeout"; break;
    default: break;
  }
  const char* klass = (e.klass >= 1 && e.klass <= 34) ? classes[e.klass] : "None";
  return Codes{klass, code};
}

ReadError ReadError::of(const GitError& e) { return ReadError{Codes::of(e), scrub(e.message, std::nullopt)}; }

GitState from_open(const GitError& e, const fs::path& path) {
  Codes c = Codes::of(e);
  // This libgit2 reports a failed owner check as the missing "safe.directory" setting when the
  // user has none, so that case is the owner refusal too.
  bool owner = c.code == "Owner" ||
               (c.code == "NotFound" && c.klass == "Config" &&
                e.message.find("'safe.directory' was not found") != std::string::npos);
  if (c.code == "NotFound" && !owner) return GitState::none();
  if (owner) {
    auto dir = safe_directory(path);
    return GitState::unreadable(GitNotReadable::Owner, lossy((dir ? *dir : path).native()));
  }
  if (c.klass == "Repository") {
    if (e.message.find("unknown object format 'sha256'") != std::string::npos)
      return GitState::unsupported(GitNotSupported::Sha256, e.message);
    static constexpr std::string_view marker = "unsupported extension name extensions.";
    if (auto at = e.message.find(marker); at != std::string::npos) {
      std::string name;
      for (std::size_t i = at + marker.size(); i < e.message.size(); ++i) {
        char ch = e.message[i];
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f' ||
            ch == '\'' || ch == '"')
          break;
        name += (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch;
      }
      if (name == "refstorage") return GitState::unsupported(GitNotSupported::Reftable, e.message);
      // This libgit2 knows no SHA-256 objects and names their extension instead.
      if (name == "objectformat") return GitState::unsupported(GitNotSupported::Sha256, e.message);
      return GitState::unsupported(GitNotSupported::Extension, name);
    }
  }
  return GitState::unreadable(GitNotReadable::Error, e.message);
}

GitState from_read(const GitError& e) { return GitState::unreadable(GitNotReadable::Error, e.message); }

fs::path trimmed(const fs::path& path) {
  fs::path out;
  bool first = true;
  for (const auto& part : path) {
    const auto& s = part.native();
    if (s.empty()) continue;          // trailing separator
    if (s == "." && !first) continue;
    out /= part;
    first = false;
  }
  return out;
}

std::optional<fs::path> relative_to(const fs::path& path, const fs::path& root) {
  for (const auto& part : path)
    if (part == "." || part == "..") return std::nullopt;
  auto p = path.begin();
  for (const auto& r : trimmed(root)) {
    // skip empty parts of the path (repeated separators)
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != r) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest /= *p;
  if (rest.empty()) return std::nullopt;
  return rest;
}

std::string scrub(std::string_view message, const std::optional<fs::path>& folder) {
  std::string out;
  std::size_t i = 0;
  while (i < message.size()) {
    std::size_t open = message.find('\'', i);
    if (open == std::string_view::npos) break;
    std::size_t close = message.find('\'', open + 1);
    if (close == std::string_view::npos) break;
    out.append(message.substr(i, open + 1 - i));
    std::string_view seg = message.substr(open + 1, close - open - 1);
    if (!seg.empty() && seg.front() == '/') {
      while (seg.size() > 1 && seg.back() == '/') seg.remove_suffix(1);
      std::optional<fs::path> rel;
      if (folder) rel = relative_to(fs::path(std::string(seg)), *folder);
      out += rel ? lossy(rel->native()) : "(a path outside the folder)";
    } else {
      out.append(seg);
    }
    out += '\'';
    i = close + 1;
  }
  out.append(message.substr(i));
  return out;
}

std::optional<fs::path> safe_directory(const fs::path& path) {
  register_once();
  Buf found;
  if (git_repository_discover(&found.b, path.c_str(), 0, nullptr) != 0) return std::nullopt;
  fs::path git_dir = trimmed(fs::path(found.b.ptr));
  if (git_dir.filename() == ".git") return git_dir.parent_path();
  for (fs::path p = trimmed(path);; p = p.parent_path()) {
    struct stat st;
    if (lstat((p / ".git").c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
    if (p == p.parent_path() || p.empty()) break;
  }
  return git_dir;
}

}  // namespace brelk::git
