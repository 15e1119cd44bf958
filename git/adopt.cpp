/*
 * Decides whether a folder may be adopted as a git working tree, and resolves paths without
 * looking inside protected locations. adopt_check drives the rest: it walks the path link by link,
 * asks the kernel for the real name of the result, inspects the ".git" entry there, opens the
 * repository and compares its common directory with the caller's list. Each stage runs only if the
 * one before it passed, so a protected path is refused before anything is read from it.
 * guarded_real shares the walk and the real name lookup but stops there.
 */
#include "git/adopt.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

#include "git/found.hpp"
#include "git/locate.hpp"
#include "git/text.hpp"

namespace brelk::git {
namespace fs = std::filesystem;
namespace {

// Puts the components of p on top of the stack, first component first, ahead of whatever is still
// waiting. ".." is kept, because only walk knows which folder it applies to.
void push_names(std::deque<std::string>& stack, const fs::path& p) {
  std::vector<std::string> parts;
  for (const auto& part : p) {
    const std::string& s = part.native();
    if (s.empty() || s == "/" || s == ".") continue;
    parts.push_back(s);
  }
  // Pushed in reverse, since each push_front lands before the last: "a/b" onto [x] gives [a, b,
  // x].
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) stack.push_front(*it);
}

std::expected<Adoptable::Kind, AdoptRefused> check_gitfile(const fs::path& file) {
  const AdoptRefused unreadable{AdoptRefused::Kind::Unreadable, {}};
  // O_NONBLOCK keeps the open from hanging if the entry has become a FIFO since the caller's
  // lstat, and O_NOFOLLOW refuses a link put in its place.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(unreadable);
  struct stat st;
  std::string bytes;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 4096;
  if (ok) {
    // One byte more than the limit, so a file that grew after fstat shows up as a read of 4097 and
    // is refused.
    bytes.resize(4097);
    ssize_t n = ::read(fd, bytes.data(), bytes.size());
    ok = n >= 0 && n <= 4096;
    if (ok) bytes.resize(static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::unexpected(unreadable);
  auto git_dir = found::parse_gitfile(bytes);
  if (!git_dir) return std::unexpected(unreadable);
  std::vector<std::string> parts;
  for (const auto& p : *git_dir)
    if (!p.empty()) parts.push_back(p.native());
  // A git directory under ".git/modules" belongs to a submodule. This test comes before the
  // "worktrees" one, so a linked worktree of a submodule is refused here too.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] == ".git" && parts[i + 1] == "modules")
      return std::unexpected(AdoptRefused{AdoptRefused::Kind::NoWorktree, {}});
  // A linked worktree's git directory ends in "worktrees/<name>", as in /r/.git/worktrees/w.
  if (parts.size() < 2 || parts[parts.size() - 2] != "worktrees") return std::unexpected(unreadable);
  return Adoptable::Kind::GitFile;
}

// Fills in branch and commit as far as they can be read; failure leaves them unset and is no
// refusal. On a branch without commits, branch is set and commit is not.
void head_of(git_repository* repo, Adoptable& out) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, "HEAD") != 0) return;
  Ref ref(raw);
  if (git_reference_type(raw) == GIT_REFERENCE_SYMBOLIC) {
    std::string target = git_reference_symbolic_target(raw);
    if (!valid_utf8(target)) return;
    out.branch = target.starts_with("refs/heads/") ? target.substr(11) : target;
    git_oid id;
    if (git_reference_name_to_id(&id, repo, target.c_str()) == 0) out.commit = hex(id);
  } else if (const git_oid* id = git_reference_target(raw)) {
    out.commit = hex(*id);
  }
}

}  // namespace

// Resolves links by hand so that opened is asked about each component before lstat touches it. cur
// holds only real folders, which makes parent_path right for "..". With /a/l linking to ../b,
// /a/l/x goes /a, /, /b, /b/x.
std::expected<fs::path, AdoptRefused> walk(const fs::path& path, const Opened& opened) {
  fs::path cur = "/";
  std::deque<std::string> stack;
  push_names(stack, path);
  int links = 0;
  while (!stack.empty()) {
    std::string name = std::move(stack.front());
    stack.pop_front();
    if (name == "..") {
      cur = cur.parent_path();
      continue;
    }
    fs::path cand = cur / name;
    if (!opened(cand)) return std::unexpected(AdoptRefused{AdoptRefused::Kind::ProtectedPath, cand});
    struct stat st;
    if (lstat(cand.c_str(), &st) != 0)
      return std::unexpected(AdoptRefused{errno == ENOENT ? AdoptRefused::Kind::Missing
                                                          : AdoptRefused::Kind::Unreadable, {}});
    if (S_ISDIR(st.st_mode)) {
      cur = std::move(cand);
    } else if (S_ISLNK(st.st_mode)) {
      // Bounds link cycles: the 33rd link ends the walk.
      if (++links > 32) return std::unexpected(AdoptRefused{AdoptRefused::Kind::Unreadable, {}});
      std::error_code ec;
      fs::path to = fs::read_symlink(cand, ec);
      if (ec) return std::unexpected(AdoptRefused{AdoptRefused::Kind::Unreadable, {}});
      if (to.is_absolute()) {
        cur = "/";
        if (!opened(to)) return std::unexpected(AdoptRefused{AdoptRefused::Kind::ProtectedPath, to});
      }
      // A relative target continues from cur, which is still the folder holding the link.
      push_names(stack, to);
    } else {
      return std::unexpected(AdoptRefused{AdoptRefused::Kind::NoWorktree, {}});
    }
  }
  return cur;
}

std::optional<fs::path> real_path(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Linux has no descriptor path query; the kernel's name of the descriptor stands in for it.
  char buf[1024];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  ::close(fd);
  // A result that fills the buffer may be cut short, so it counts as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  std::string s(buf, static_cast<std::size_t>(n));
  if (s.empty() || s.front() != '/' || s.ends_with(" (deleted)")) return std::nullopt;
  return fs::path(s);
}

std::expected<Adoptable, AdoptRefused> adopt_check(const fs::path& path, const std::vector<fs::path>& commons,
                                                   const std::vector<fs::path>& knowns,
                                                   const std::vector<fs::path>& exceptions,
                                                   const std::shared_ptr<const Protected>& locations) {
  using K = AdoptRefused::Kind;
  // A path is open if the locations don't skip it as seen from "/" or from at least one exception.
  Opened opened = [&](const fs::path& p) {
    if (!locations || !locations->skips(p, "/")) return true;
    for (const auto& e : exceptions)
      if (!locations->skips(p, e)) return true;
    return false;
  };
  if (!path.is_absolute()) return std::unexpected(AdoptRefused{K::Missing, {}});
  if (!opened(path)) return std::unexpected(AdoptRefused{K::Protected, {}});
  auto walked = walk(path, opened);
  if (!walked) return std::unexpected(walked.error());
  auto real = real_path(*walked);
  if (!real) return std::unexpected(AdoptRefused{K::Missing, {}});
  // Asked again because the kernel's name may differ from the walked path.
  if (!opened(*real)) return std::unexpected(AdoptRefused{K::Protected, {}});
  Adoptable out;
  out.real = *real;
  struct stat st;
  fs::path dot = *real / ".git";
  if (lstat(dot.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(AdoptRefused{K::Unreadable, {}});
    // Without a ".git" entry only an already known folder passes, and it returns with no
    // common_dir, branch or commit.
    for (const auto& k : knowns)
      if (trimmed(k) == *real) return out;
    return std::unexpected(AdoptRefused{K::NoWorktree, {}});
  }
  if (S_ISDIR(st.st_mode)) {
    out.kind = Adoptable::Kind::GitFolder;
  } else if (S_ISREG(st.st_mode)) {
    auto k = check_gitfile(dot);
    if (!k) return std::unexpected(k.error());
    out.kind = *k;
  } else {
    return std::unexpected(AdoptRefused{K::Unreadable, {}});
  }
  auto located = found::open_found(*real, *real, locations);
  if (!located)
    return std::unexpected(AdoptRefused{
        located.error().kind == found::FoundError::Kind::Bare ? K::NoWorktree : K::Unreadable, {}});
  if (!Scope::found(*located, *real).whole()) return std::unexpected(AdoptRefused{K::Unreadable, {}});
  for (const auto& c : commons) {
    if (trimmed(c) == located->common_dir) {
      out.common_dir = located->common_dir;
      head_of(located->repo.get(), out);
      return out;
    }
  }
  return std::unexpected(AdoptRefused{K::Foreign, {}});
}

// Takes no exceptions and folds every refusal into nullopt.
std::optional<fs::path> guarded_real(const fs::path& path, const std::shared_ptr<const Protected>& locations) {
  auto open = [&](const fs::path& p) { return !locations || !locations->skips(p, "/"); };
  if (!path.is_absolute() || !open(path)) return std::nullopt;
  auto walked = walk(path, open);
  if (!walked) return std::nullopt;
  auto real = real_path(*walked);
  if (!real || !open(*real)) return std::nullopt;
  return real;
}

}  // namespace brelk::git
