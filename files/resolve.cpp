/*
 * Turns a given path into a canonical folder with its device and inode, and starts shells in
 * checked folders. `spawn` runs `resolve` and then the optional `AttachCheck` on a thread of its
 * own; `spawn_shell` does the same for `start_shell`, which goes through `open_start_folder`. Both
 * threads are detached and share no state with each other: the outcome, a refusal included,
 * reaches the caller only through `done`, under the key it passed in.
 */
#include "files/resolve.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "git/adopt.hpp"
#include "platform/hooks.hpp"
#include "platform/log.hpp"
#include "terminal/integration.hpp"
#include "terminal/login_shell.hpp"
#include "terminal/shell_env.hpp"
#include "platform/fs.hpp"
#include "platform/thread.hpp"
#include "platform/utf8.hpp"

namespace brelk::folders::resolve {

// Only permission and absence get a code of their own; another errno, such as EIO, keeps its text
// and leaves the code empty. ENOTDIR counts as not found because a file stands where the path
// needs a folder.
Refusal from_errno(int code) {
  std::string text = std::strerror(code);
  if (code == EPERM || code == EACCES) return {ErrorCode::not_readable, text};
  if (code == ENOENT || code == ENOTDIR) return {ErrorCode::not_found, text};
  return {std::nullopt, text};
}

// Cuts trailing slashes only: "/a/b//" gives "/a/b", while inner "//" and ".." stay. "///" is cut
// down to nothing and so comes back as "/", as does an empty path.
std::string as_given(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path.empty() ? std::string("/") : std::string(path);
}

std::expected<Resolved, Refusal> resolve(std::string_view path) {
  if (!path.starts_with('/'))
    return std::unexpected(Refusal{std::nullopt, fmt::format("the path {} is not absolute", utf8::lossy(path))});
  // A permission error is no refusal here: the result carries the path as given and no identity,
  // so callers must test `identity` before they rely on the path being canonical or a folder.
  auto fail = [&](int code) -> std::expected<Resolved, Refusal> {
    if (code == EPERM || code == EACCES) return Resolved{std::nullopt, as_given(path), std::nullopt};
    return std::unexpected(from_errno(code));
  };
  // The C calls below stop at the first NUL, so "/a\0b" would otherwise resolve as "/a".
  if (path.find('\0') != std::string_view::npos) return std::unexpected(Refusal{std::nullopt, "the path holds a NUL"});
  std::string given(path);
  char* real = ::realpath(given.c_str(), nullptr);
  if (!real) return fail(errno);
  std::string canon(real);
  std::free(real);
  if (!utf8::valid(canon)) return std::unexpected(Refusal{std::nullopt, "the path is not UTF-8"});
  struct stat st{};
  // `realpath` has already followed the links, so a link seen here was put there since, and fails
  // the folder test below.
  if (::lstat(canon.c_str(), &st) != 0) return fail(errno);
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(Refusal{ErrorCode::not_found, fmt::format("the path {} is not a folder", canon)});
  Resolved out{Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}, canon,
               std::nullopt};
  // `given` is set only when it tells more than the canonical path: "/x/" resolving to "/x" leaves
  // it empty, while a link "/l" to "/x" keeps "/l".
  if (auto g = as_given(path); g != canon) out.given = g;
  return out;
}

// Returns nothing when the folder passes. `lstat` does not follow a link at the end of the path,
// so such a link is refused as not a folder.
std::optional<Refusal> check_folder(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Refusal{std::nullopt, "the path holds a NUL"};
  std::string p(path);
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return from_errno(errno);
  if (!S_ISDIR(st.st_mode)) return Refusal{ErrorCode::not_found, "the path is not a folder"};
  // Opened only to prove that the folder can be listed; the `access` call below asks separately
  // for the right to enter it.
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return from_errno(errno);
  ::close(fd);
  if (::access(p.c_str(), X_OK) != 0) return from_errno(errno);
  return std::nullopt;
}

// Returns the path together with an open descriptor, so that the shell can be started in the very
// folder opened here even if the path is renamed meanwhile.
std::expected<OpenedFolder, Refusal> open_start_folder(const Start& start) {
  // The folder itself, opened as it was checked (a link put there since is not followed).
  auto whole = [&]() -> std::expected<OpenedFolder, Refusal> {
    if (auto r = check_folder(start.folder)) return std::unexpected(*r);
    Fd fd(::open(start.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(from_errno(errno));
    return OpenedFolder{start.folder, std::move(fd)};
  };
  if (!start.start) return whole();
  // Checked outside `inner`, so that a bad base folder is reported at once and `fall_back` covers
  // only failures on the way to the inner folder.
  if (auto r = check_folder(start.folder)) return std::unexpected(*r);
  auto inner = [&]() -> std::expected<OpenedFolder, Refusal> {
    char* real = ::realpath(start.folder.c_str(), nullptr);
    if (!real) return std::unexpected(from_errno(errno));
    fs::path joined = fs::path(real) / *start.start;
    std::free(real);
    auto fd = files::open_no_links(joined, true);
    if (!fd) return std::unexpected(from_errno(fd.error().code));
    // The path is read back from the descriptor, so it names what was really opened; it then has
    // to pass the UTF-8 and folder checks itself.
    auto back = files::path_of(fd->get());
    if (!back) return std::unexpected(from_errno(back.error().code));
    if (!utf8::valid(*back)) return std::unexpected(Refusal{std::nullopt, "the start folder is not UTF-8"});
    if (auto r = check_folder(*back)) return std::unexpected(*r);
    return OpenedFolder{*back, std::move(*fd)};
  }();
  // The reason `inner` failed is dropped here, and `whole` checks the base folder again before
  // opening it.
  if (!inner && start.fall_back) return whole();
  return inner;
}

std::expected<std::string, Refusal> start_folder(const Start& start) {
  auto opened = open_start_folder(start);
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->path);
}

// Returns nothing when the folder may be attached. `limit` comes first and so also judges a result
// without identity; the git check is skipped for those, since the folder could not be examined.
std::optional<Refusal> AttachCheck::test(const Resolved& outcome) const {
  if (limit) {
    if (auto refused = limit(outcome)) return refused;
  }
  if (!outcome.identity) return std::nullopt;
  std::vector<fs::path> exceptions(paths.begin(), paths.end());
  auto r = git::adopt_check(outcome.path, {}, {}, exceptions, locations);
  // Only the Unreadable kind refuses; other reasons why git would not adopt the folder let it
  // pass.
  if (!r && r.error().kind == git::AdoptRefused::Kind::Unreadable)
    return Refusal{ErrorCode::refused,
                   "Brelk cannot read the folder as a worktree: its git entry is not a plain file or folder, its "
                   "git data does not match, or another user owns it."};
  return std::nullopt;
}

void spawn(std::uint64_t key, std::string path, std::optional<AttachCheck> check,
           std::optional<std::chrono::milliseconds> pause, std::function<void(ResolveDone)> done) {
  // Shared, because the closure is moved into the thread call and `done` must still be callable
  // here if no thread starts. In that case it runs on the caller's thread before `spawn` returns,
  // so the caller must hold no lock that `done` takes.
  auto shared = std::make_shared<std::function<void(ResolveDone)>>(std::move(done));
  auto t = thread::spawn(fmt::format("resolve-{}", key), [key, path = std::move(path), check = std::move(check), pause,
                                                          shared]() {
    if (pause) std::this_thread::sleep_for(*pause);
    ResolveDone out{key, Refusal{}};
    auto r = resolve(path);
    if (!r) {
      out.result = r.error();
    } else if (auto refused = check ? check->test(*r) : std::nullopt) {
      out.result = *refused;
    } else {
      out.result = *r;
    }
    (*shared)(std::move(out));
  });
  if (!t) {
    (*shared)(ResolveDone{key, Refusal{std::nullopt, fmt::format("no thread for the resolver: {}", t.error().message())}});
    return;
  }
  // Nobody joins the thread, so whatever `done` captures must stay valid until it has run.
  t->detach();
}

// Blocks until the shell is started or a step fails; the first failure ends it with its reason in
// `result`.
ShellDone start_shell(std::uint64_t key, const Start& start, const ShellLaunch& launch) {
  namespace tm = ::brelk::terminal;
  namespace pty = ::brelk::terminal::pty;
  ShellDone out{key, Refusal{}, {}};
  auto opened = open_start_folder(start);
  if (!opened) {
    out.result = opened.error();
    return out;
  }
  const std::string* folder = &opened->path;
  // Set before the shell is chosen, so that later failures still tell which folder was meant.
  out.folder = *folder;
  // The shell the user set for terminals, else the login shell by the daemon's one rule: SHELL
  // only when it names zsh or bash, so that a SHELL naming another shell or no file still gives
  // every new terminal a shell.
  std::optional<std::filesystem::path> asked = launch.shell;
  if (!asked) asked = tm::choose_shell(tm::shell_variable(), Hooks::read().login_shell);
  auto shell = pty::resolve_shell(asked);
  if (!shell) {
    out.result = shell.error();
    return out;
  }
  auto kind = tm::shell_kind_of(*shell);
  // Only zsh and bash have integration files; any other shell starts plain.
  bool integrated = kind != tm::ShellKind::Other;
  // The files are written only when not ready, then tested again. Either failure just clears
  // `integrated`, which must be settled before the arguments, nonce and zsh folder below are
  // derived from it.
  if (integrated && !tm::files::ready(launch.data, kind)) {
    if (auto w = tm::files::write(launch.data); !w) {
      log::linef("cannot write the start files of the shell integration, so the shell starts with no integration: {}",
                 w.error().message);
      integrated = false;
    } else if (!tm::files::ready(launch.data, kind)) {
      log::linef("the start file of {} is not ready after the write, so the shell starts with no integration",
                 tm::shell_kind_text(kind));
      integrated = false;
    }
  }
  auto spec = tm::integration::spec(launch.data, *shell, integrated);
  tm::env::Launch env;
  env.working_folder = *folder;
  env.language = launch.language;
  if (integrated) env.nonce = launch.nonce;
  if (integrated && spec.kind == tm::ShellKind::Zsh) env.zsh_folder = tm::integration::zdotdir(launch.data).string();
  pty::ShellSpec s;
  s.shell = *shell;
  s.args = spec.args;
  s.cwd = *folder;
  // Only lent: `opened` keeps the descriptor and must live until `pty::spawn` returns.
  s.cwd_fd = opened->fd.get();
  // Taken from `env`, not `launch`, so that the shell, its environment and the result agree, also
  // when integration is off and no nonce was set.
  s.nonce = env.nonce;
  s.env = tm::env::shell_env(tm::env::current(), launch.terminal, env, launch.child_variables);
  s.cols = 80;
  s.rows = 24;
  auto spawned = pty::spawn(s);
  if (!spawned) {
    out.result = spawned.error();
    return out;
  }
  out.result = NewShell{std::move(*spawned), pty::shell_name(*shell), *folder, env.nonce};
  return out;
}

// Hands over its result as `spawn` does. `start` and `launch` are taken by value and moved into
// the thread, which may outlive the caller's own copies.
void spawn_shell(std::uint64_t key, Start start, ShellLaunch launch, std::optional<std::chrono::milliseconds> pause,
                 std::function<void(ShellDone)> done) {
  auto shared = std::make_shared<std::function<void(ShellDone)>>(std::move(done));
  auto t = thread::spawn(fmt::format("resolve-{}", key),
                         [key, start = std::move(start), launch = std::move(launch), pause, shared]() {
                           if (pause) std::this_thread::sleep_for(*pause);
                           (*shared)(start_shell(key, start, launch));
                         });
  if (!t) {
    (*shared)(ShellDone{key, Refusal{std::nullopt, fmt::format("no thread for the resolver: {}", t.error().message())}, {}});
    return;
  }
  t->detach();
}

}  // namespace brelk::folders::resolve
