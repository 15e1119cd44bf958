#include "git/worktree_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "git/errors.hpp"
#include "git/found.hpp"
#include "git/text.hpp"

namespace brelk::git {
namespace fs = std::filesystem;
namespace {

std::string trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string first_line(const std::string& t) {
  auto nl = t.find('\n');
  std::string line = t.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool same_components(const fs::path& a, const fs::path& b) { return trimmed(a) == trimmed(b); }

}  // namespace

std::vector<const WorktreeInfo*> Worktrees::all() const {
  std::vector<const WorktreeInfo*> out;
  if (main) out.push_back(&*main);
  for (const auto& w : linked) out.push_back(&w);
  return out;
}

FileCheck check(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return FileCheck::Unreadable;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? FileCheck::Missing : FileCheck::Unreadable;
  return S_ISREG(st.st_mode) && st.st_size <= 4096 ? FileCheck::Ok : FileCheck::Unreadable;
}

FileRead read_file(const fs::path& path) {
  FileRead out;
  out.state = check(path);
  if (out.state != FileCheck::Ok) return out;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    out.state = errno == ENOENT ? FileCheck::Missing : FileCheck::Unreadable;
    return out;
  }
  std::string buf(4097, '\0');
  std::size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) got = buf.size();  // a failed read is unreadable
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > 4096) {
    out.state = FileCheck::Unreadable;
    return out;
  }
  buf.resize(got);
  out.text = lossy(buf);
  return out;
}

WorktreeHead parse_head(const std::string& text) {
  std::string line = trim(first_line(text));
  if (line.starts_with("ref:")) {
    std::string name = trim(std::string_view(line).substr(4));
    if (name.starts_with("refs/heads/")) name.erase(0, 11);
    return {WorktreeHead::Kind::Branch, clean_name(name)};
  }
  if (!line.empty() && std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isxdigit(c); })) {
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return {WorktreeHead::Kind::Detached, line};
  }
  return {};
}

Worktrees worktrees(const fs::path& git_dir, const std::optional<fs::path>& work_dir) {
  Worktrees out;
  fs::path dir = git_dir / "worktrees";
  struct stat st;
  if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::vector<std::string> entries;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat es;
        if (lstat((dir / n).c_str(), &es) == 0 && S_ISDIR(es.st_mode)) entries.push_back(n);
      }
      ::closedir(d);
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& n : entries) {
      fs::path entry = dir / n;
      WorktreeInfo w;
      w.name = lossy(n);
      FileRead gd = read_file(entry / "gitdir");
      if (gd.state == FileCheck::Ok) {
        std::string line = trim(first_line(gd.text));
        if (!line.empty()) {
          fs::path dot = line.front() == '/' ? fs::path(line) : entry / line;
          w.path = found::normalized(dot).parent_path();
        }
      } else if (gd.state == FileCheck::Unreadable) {
        w.readable = false;
      }
      FileRead h = read_file(entry / "HEAD");
      if (h.state == FileCheck::Ok) w.head = parse_head(h.text);
      else if (h.state == FileCheck::Unreadable) w.readable = false;
      FileCheck lock = check(entry / "locked");
      w.locked = lock != FileCheck::Missing;
      if (lock == FileCheck::Unreadable) w.readable = false;
      out.linked.push_back(std::move(w));
    }
  }
  std::optional<fs::path> main_dir;
  if (trimmed(git_dir).filename() == ".git") {
    main_dir = trimmed(git_dir).parent_path();
  } else if (work_dir) {
    bool taken = std::any_of(out.linked.begin(), out.linked.end(),
                             [&](const WorktreeInfo& w) { return w.path && same_components(*w.path, *work_dir); });
    if (!taken) main_dir = *work_dir;
  }
  if (main_dir) {
    WorktreeInfo m;
    m.path = main_dir;
    FileRead h = read_file(git_dir / "HEAD");
    if (h.state == FileCheck::Ok) m.head = parse_head(h.text);
    else if (h.state == FileCheck::Unreadable) m.readable = false;
    out.main = std::move(m);
  }
  return out;
}

}  // namespace brelk::git
