#include "terminal/integration.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "terminal/fd.hpp"

namespace brelk::terminal {

namespace fs = std::filesystem;

ShellKind shell_kind_of(const fs::path& shell) {
  auto name = shell.filename().native();
  if (name == "zsh") return ShellKind::Zsh;
  if (name == "bash") return ShellKind::Bash;
  return ShellKind::Other;
}

const char* shell_kind_text(ShellKind kind) {
  switch (kind) {
    case ShellKind::Zsh: return "Zsh";
    case ShellKind::Bash: return "Bash";
    case ShellKind::Other: return "Other";
  }
  return "Other";
}

namespace integration {

fs::path zdotdir(const fs::path& data) { return data / "shell" / "zsh"; }
fs::path rcfile(const fs::path& data) { return data / "shell" / "bash" / "rc"; }

Start spec(const fs::path& data, const fs::path& shell, bool on) {
  if (!on) return {};
  ShellKind kind = shell_kind_of(shell);
  if (kind == ShellKind::Bash) {
    return {{shell.native(), "--rcfile", rcfile(data).native(), "-i"}, ShellKind::Bash};
  }
  return {{}, kind};
}

}  // namespace integration

namespace files {

namespace {

Failure os_failure(const fs::path& path, int err) {
  return Failure{err == ENOSPC ? "disk-full" : "io", fmt::format("{}: {}", path.string(), std::strerror(err))};
}

std::atomic<std::uint64_t> temp_counter{0};

bool file_is_ours(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600 && st.st_uid == ::geteuid();
}

Result<void> ensure_folder(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
        return std::unexpected(os_failure(path, errno));
      }
      return {};
    }
    // A file or a link in the folder's place goes.
    if (::unlink(path.c_str()) != 0) return std::unexpected(os_failure(path, errno));
  } else if (errno != ENOENT) {
    return std::unexpected(os_failure(path, errno));
  }
  if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(os_failure(path, errno));
  if (::chmod(path.c_str(), 0700) != 0) return std::unexpected(os_failure(path, errno));
  return {};
}

bool already_right(const fs::path& path, std::string_view content) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !file_is_ours(st)) return false;
  std::string got(content.size() + 1, '\0');
  std::size_t have = 0;
  while (have < got.size()) {
    ssize_t n = ::read(fd.get(), got.data() + have, got.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  got.resize(have);
  return got == content;
}

Result<void> write_file(const fs::path& shell_folder, const fs::path& path, std::string_view content) {
  if (already_right(path, content)) return {};
  std::error_code ec;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(Failure{"io", fmt::format("{}: {}", path.string(), ec.message())});
  }
  auto temp = shell_folder / fmt::format(".{}.{}.{}.tmp", path.filename().string(), ::getpid(),
                                         temp_counter.fetch_add(1));
  ::unlink(temp.c_str());
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(os_failure(temp, errno));
  auto failed = [&](int err) {
    ::unlink(temp.c_str());
    return std::unexpected(os_failure(temp, err));
  };
  if (::fchmod(fd.get(), 0600) != 0) return failed(errno);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed(n == 0 ? EIO : errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return failed(errno);
  fd.reset();
  if (::rename(temp.c_str(), path.c_str()) != 0) return failed(errno);
  return {};
}

}  // namespace

bool ready(const fs::path& data, ShellKind kind) {
  fs::path path;
  switch (kind) {
    case ShellKind::Other: return true;
    case ShellKind::Zsh: path = integration::zdotdir(data) / ".zshenv"; break;
    case ShellKind::Bash: path = integration::rcfile(data); break;
  }
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && file_is_ours(st);
}

Result<void> write(const fs::path& data) {
  const fs::path shell = data / "shell";
  for (const auto& folder : {shell, shell / "zsh", shell / "bash"}) {
    if (auto r = ensure_folder(folder); !r) return r;
  }
  if (auto r = write_file(shell, integration::zdotdir(data) / ".zshenv", integration::zshenv_text()); !r) {
    return r;
  }
  return write_file(shell, integration::rcfile(data), integration::bash_rc_text());
}

Result<void> start(const fs::path& data) {
  const fs::path shell = data / "shell";
  if (DIR* dir = ::opendir(shell.c_str())) {
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(dir)) {
      std::string_view name(e->d_name);
      if (name.size() >= 4 && name.starts_with('.') && name.ends_with(".tmp")) stale.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : stale) ::unlink((shell / name).c_str());
  }
  return write(data);
}

}  // namespace files

}  // namespace brelk::terminal
