/*
 * Finds which GitHub repositories a checkout's remotes name, along with its default branch.
 * read_checkout first runs guard, which inspects the git files with plain system calls, and only
 * then lets locate open the folder with libgit2. checkout_of walks a configuration snapshot, and
 * parse_remote turns each URL into a lower-cased slug or drops it. Results own their strings, so
 * they outlive the repository handle that is closed on return.
 */
#include "git/remotes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string_view>

#include "git/branch.hpp"
#include "git/handles.hpp"
#include "git/locate.hpp"
#include "protocol/github.hpp"

namespace brelk::git {
namespace fs = std::filesystem;

namespace remote {
namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i], p = prefix[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (p >= 'A' && p <= 'Z') p = char(p - 'A' + 'a');
    if (c != p) return false;
  }
  return true;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace

// For owner "ann", name "tool" and number 12 this gives "ann/tool#12".
std::string Slug::key(std::uint32_t number) const { return owner + "/" + name + "#" + std::to_string(number); }

std::string Slug::text() const { return owner + "/" + name; }

bool repo_ok(std::string_view name) {
  if (name.empty() || name.size() > 100 || name == "." || name == "..") return false;
  for (char c : name)
    if (!ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

bool owner_ok(std::string_view owner) {
  if (owner.empty() || owner.size() > 39) return false;
  for (char c : owner)
    if (!ascii_alnum(c) && c != '-') return false;
  return true;
}

std::optional<std::string_view> host_path(std::string_view rest, char separator) {
  auto at = rest.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, at);
  // Equal length plus a matching prefix amounts to equality without regard to case. In
  // "github.com:443/o/n" the text before "/" includes the port, so it is refused.
  if (host.size() != github::kHost.size() || !starts_with_nocase(host, github::kHost)) return std::nullopt;
  return rest.substr(at + 1);
}

std::optional<Slug> parse_remote(std::string_view url) {
  if (url.size() > 1024) return std::nullopt;
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    // Control characters, DEL and non-ASCII bytes are refused here; a space gets through but fails
    // the name checks below.
    if (b < 0x20 || b >= 0x7F) return std::nullopt;
  }
  std::optional<std::string_view> path;
  // The offsets 8, 10 and 4 are the lengths of the matched prefixes. The last form separates host
  // and path with a colon instead of a slash.
  if (starts_with_nocase(url, "https://"))
    path = host_path(url.substr(8), '/');
  else if (starts_with_nocase(url, "ssh://git@"))
    path = host_path(url.substr(10), '/');
  else if (url.starts_with("git@"))
    path = host_path(url.substr(4), ':');
  if (!path) return std::nullopt;
  std::string_view p = *path;
  // The slash has to go first: "Ann/Tool.git/" becomes "Ann/Tool.git", then "Ann/Tool", and ends
  // as ann/tool. In the other order the ".git" would stay.
  if (p.ends_with('/')) p.remove_suffix(1);
  if (p.size() > 3 && p.ends_with(".git")) p.remove_suffix(4);
  auto slash = p.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // The split is at the first slash, so any further one lands in the name, where repo_ok refuses
  // it.
  std::string_view owner = p.substr(0, slash), name = p.substr(slash + 1);
  if (!owner_ok(owner) || !repo_ok(name)) return std::nullopt;
  return Slug{lower_ascii(owner), lower_ascii(name)};
}

}  // namespace remote

namespace remotes {
namespace {

bool plain_file(const fs::path& p, off_t limit) {
  struct stat st;
  // lstat does not follow a link, so a symbolic link fails the regular-file test whatever it
  // points to. A size equal to the limit passes.
  return lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit;
}

std::optional<std::string> small_read(const fs::path& p) {
  if (!plain_file(p, 4096)) return std::nullopt;
  // The file may be swapped after the check above: O_NOFOLLOW refuses a link put in its place, and
  // O_NONBLOCK keeps the open from hanging on a pipe.
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // One byte more than the limit is requested, so a file that grew past 4096 since the check shows
  // up as a read of 4097 and is refused.
  std::string buf(4097, '\0');
  ssize_t n = ::read(fd, buf.data(), buf.size());
  ::close(fd);
  if (n < 0 || n > 4096) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::string trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Checks this folder only, without searching upward. ".git" may be a directory or a small file
// pointing elsewhere, as in linked worktrees; a symbolic link is refused.
bool guard(const fs::path& folder) {
  fs::path dot = folder / ".git", git_dir;
  struct stat st;
  if (lstat(dot.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    git_dir = dot;
  } else if (S_ISREG(st.st_mode) && st.st_size <= 4096) {
    auto text = small_read(dot);
    if (!text) return false;
    std::string line = text->substr(0, text->find('\n'));
    if (!line.starts_with("gitdir:")) return false;
    std::string rest = trim(std::string_view(line).substr(7));
    if (rest.empty()) return false;
    // A relative gitdir is taken from the folder that holds the ".git" file, not from the
    // process's current folder.
    git_dir = rest.front() == '/' ? fs::path(rest) : folder / rest;
  } else {
    return false;
  }
  if (!plain_file(git_dir / "HEAD", 1048576)) return false;
  fs::path common = git_dir;
  // In a linked worktree HEAD is its own but config is shared. A commondir of "../.." in
  // ".git/worktrees/x" leads back to ".git"; without that file, both are expected in git_dir.
  if (auto c = small_read(git_dir / "commondir")) {
    std::string t = trim(*c);
    if (!t.empty()) common = t.front() == '/' ? fs::path(t) : git_dir / t;
  }
  return plain_file(common / "config", 1048576);
}

namespace {

// The names of the remotes that have a "remote.<name>.url" entry, each once. Read by walking the
// entries: libgit2's own remote listing matches names with a regular expression, and with the
// PCRE2 it is built on here every such match leaves its match memory behind (about 160 KB a call,
// never freed), which a listing on every folder change turned into steady growth.
std::set<std::string> remote_names(git_config* c) {
  std::set<std::string> out;
  git_config_iterator* it = nullptr;
  if (git_config_iterator_new(&it, c) != 0) return out;
  ConfigIter iter(it);
  git_config_entry* e = nullptr;
  // The entry belongs to the iterator and is good only until the next step, so the name is copied
  // into the set.
  while (git_config_next(&e, it) == 0) {
    std::string_view name = e->name;
    // Section and key are lower case in entry names; the remote's name keeps its case.
    if (!name.starts_with("remote.") || !name.ends_with(".url") || name.size() <= 11) continue;
    // The prefix takes 7 characters and the suffix 4: "remote.origin.url" has 17, leaving 6 for
    // "origin". The length test above keeps "remote.url", with 10, from wrapping this subtraction.
    out.emplace(name.substr(7, name.size() - 11));
  }
  return out;
}

}  // namespace

std::vector<RemoteSlug> github_slugs(git_repository* repo) {
  std::vector<RemoteSlug> out;
  git_config* c = nullptr;
  // A snapshot gives one consistent view, and libgit2 requires one for borrowed strings: url
  // points into it and is parsed while cfg is alive.
  if (git_repository_config_snapshot(&c, repo) != 0) return out;
  Config cfg(c);
  for (const auto& name : remote_names(c)) {
    const char* url = nullptr;
    if (git_config_get_string(&url, c, ("remote." + name + ".url").c_str()) != 0 || !url) continue;
    if (auto slug = remote::parse_remote(url)) out.push_back(RemoteSlug{name, *slug});
  }
  // With remotes "fork", "upstream" and "origin", the ranks 2, 1 and 0 put origin first; equal
  // ranks fall back to the name.
  auto rank = [](const std::string& n) { return n == "origin" ? 0 : n == "upstream" ? 1 : 2; };
  std::stable_sort(out.begin(), out.end(), [&](const RemoteSlug& a, const RemoteSlug& b) {
    if (rank(a.remote) != rank(b.remote)) return rank(a.remote) < rank(b.remote);
    return a.remote < b.remote;
  });
  return out;
}

std::optional<std::vector<RemoteSlug>> read_slugs(const fs::path& folder) {
  auto read = read_checkout(folder);
  if (!read) return std::nullopt;
  return std::move(read->slugs);
}

Checkout checkout_of(git_repository* repo) {
  Checkout out;
  out.slugs = github_slugs(repo);
  if (auto d = default_branch_of(repo)) out.default_branch = d->short_name;
  return out;
}

std::optional<Checkout> read_checkout(const fs::path& folder) {
  // The guard has to run before locate, which would otherwise search upward and could open a
  // repository around the folder.
  if (!guard(folder)) return std::nullopt;
  auto l = locate(folder);
  if (!l) return std::nullopt;
  return checkout_of(l->repo.get());
}

}  // namespace remotes
}  // namespace brelk::git
