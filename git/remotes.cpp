#include "git/remotes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "git/handles.hpp"
#include "git/locate.hpp"

namespace brelk::git {
namespace fs = std::filesystem;

namespace remote {
namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::optional<Slug> split(std::string_view host, std::string_view path) {
  if (host.size() != 10 || !starts_with_nocase(host, "github.com")) return std::nullopt;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.ends_with(".git")) path.remove_suffix(4);
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view owner = path.substr(0, slash), name = path.substr(slash + 1);
  if (owner.empty() || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  return Slug{std::string(owner), std::string(name)};
}

}  // namespace

std::optional<Slug> parse_remote(std::string_view url) {
  if (url.size() > 1024) return std::nullopt;
  for (char c : url)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  auto host_and_path = [&](std::string_view rest) -> std::optional<Slug> {
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return split(rest.substr(0, slash), rest.substr(slash + 1));
  };
  if (starts_with_nocase(url, "https://")) return host_and_path(url.substr(8));
  if (starts_with_nocase(url, "ssh://")) {
    std::string_view rest = url.substr(6);
    if (!rest.starts_with("git@")) return std::nullopt;
    return host_and_path(rest.substr(4));
  }
  if (url.starts_with("git@")) {
    std::string_view rest = url.substr(4);
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return split(rest.substr(0, colon), rest.substr(colon + 1));
  }
  return std::nullopt;
}

}  // namespace remote

namespace remotes {
namespace {

bool plain_file(const fs::path& p, off_t limit) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit;
}

std::optional<std::string> small_read(const fs::path& p) {
  if (!plain_file(p, 4096)) return std::nullopt;
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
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
    git_dir = rest.front() == '/' ? fs::path(rest) : folder / rest;
  } else {
    return false;
  }
  if (!plain_file(git_dir / "HEAD", 1048576)) return false;
  fs::path common = git_dir;
  if (auto c = small_read(git_dir / "commondir")) {
    std::string t = trim(*c);
    if (!t.empty()) common = t.front() == '/' ? fs::path(t) : git_dir / t;
  }
  return plain_file(common / "config", 1048576);
}

std::vector<RemoteSlug> github_slugs(git_repository* repo) {
  std::vector<RemoteSlug> out;
  StrArray names;
  if (git_remote_list(&names.a, repo) != 0) return out;
  git_config* c = nullptr;
  if (git_repository_config_snapshot(&c, repo) != 0) return out;
  Config cfg(c);
  for (std::size_t i = 0; i < names.a.count; ++i) {
    std::string name = names.a.strings[i];
    const char* url = nullptr;
    if (git_config_get_string(&url, c, ("remote." + name + ".url").c_str()) != 0 || !url) continue;
    if (auto slug = remote::parse_remote(url)) out.push_back(RemoteSlug{name, *slug});
  }
  auto rank = [](const std::string& n) { return n == "origin" ? 0 : n == "upstream" ? 1 : 2; };
  std::stable_sort(out.begin(), out.end(), [&](const RemoteSlug& a, const RemoteSlug& b) {
    if (rank(a.remote) != rank(b.remote)) return rank(a.remote) < rank(b.remote);
    return a.remote < b.remote;
  });
  return out;
}

std::optional<std::vector<RemoteSlug>> read_slugs(const fs::path& folder) {
  if (!guard(folder)) return std::nullopt;
  auto l = locate(folder);
  if (!l) return std::nullopt;
  return github_slugs(l->repo.get());
}

}  // namespace remotes
}  // namespace brelk::git
