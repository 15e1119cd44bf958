/*
 * Finds out who is at the other end of a Unix socket and whether that is the brelk-app installed
 * beside the daemon. peer_of answers from the credentials the kernel holds for the connection. The
 * closer check starts from one message: pass_credentials has to be on before receive, which
 * collects the sender's pid and pidfd along with the bytes, and window_app_refusal then tests that
 * sender against /proc and the kernel's socket data. The functions share no state; what passes
 * between them is the Sender and the socket.
 */
#include "platform/peer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/process.hpp"

namespace brelk::peer {

namespace {

// Resolves links, so that two spellings of one file compare equal. A path that cannot be resolved,
// such as one of a deleted file, is compared as it stands.
std::filesystem::path normalised(const std::filesystem::path& path) {
  const auto original = original_path(path);
  std::error_code ec;
  auto canonical = std::filesystem::canonical(original, ec);
  return ec ? original : canonical;
}

}  // namespace

SysResult<Credentials> credentials(int socket) {
  struct ucred cred {};
  socklen_t length = sizeof cred;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return last_error();
  Credentials result;
  result.uid = cred.uid;
  // A pid of 0 means the kernel has no number to give, as for a process outside this pid
  // namespace; the field then stays empty.
  if (cred.pid > 0) result.pid = static_cast<std::uint32_t>(cred.pid);
  return result;
}

SysResult<std::uint32_t> uid_of(int socket) {
  auto cred = credentials(socket);
  if (!cred) return std::unexpected(cred.error());
  return cred->uid;
}

std::uint32_t own_uid() { return ::getuid(); }

std::optional<std::filesystem::path> binary_of(std::uint32_t pid) {
  auto path = process::path(pid);
  if (!path || path->empty()) return std::nullopt;
  return *path;
}

SysResult<Peer> peer_of(int socket) {
  auto cred = credentials(socket);
  if (!cred) return std::unexpected(cred.error());
  Peer peer;
  peer.uid = cred->uid;
  peer.pid = cred->pid;
  // A binary that cannot be found is no failure: the caller still gets uid and pid, with binary
  // empty.
  if (cred->pid) peer.binary = binary_of(*cred->pid);
  return peer;
}

std::filesystem::path original_path(const std::filesystem::path& path) { return path; }

bool is_window_app(const std::optional<std::filesystem::path>& peer_binary,
                   const std::filesystem::path& daemon_binary) {
  if (!peer_binary) return false;
  const auto peer = normalised(*peer_binary);
  const auto daemon = normalised(daemon_binary);
  // Without a real parent folder there is no place to look for brelk-app. With the daemon at
  // /opt/brelk/daemon, the peer has to be /opt/brelk/brelk-app after links are resolved.
  if (!daemon.has_parent_path() || daemon.parent_path() == daemon) return false;
  return normalised(daemon.parent_path() / "brelk-app") == peer;
}

namespace {

// Older C library headers lack the pidfd socket options the kernel has had since 6.5.
#ifndef SO_PASSPIDFD
constexpr int SO_PASSPIDFD = 76;
#endif
#ifndef SCM_PIDFD
constexpr int SCM_PIDFD = 0x04;
#endif

// A pidfd turns readable when its process ends, and the zero timeout makes this a look without
// waiting. A poll that fails counts as exited as well.
bool exited(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

}  // namespace

// Asks the kernel over netlink for the socket at the other end, since fstat can only give the
// inode of our own. The reply names the peer by the inode number that also appears in its owner's
// /proc/<pid>/fd links, which is what holding() searches for.
SysResult<std::uint64_t> peer_inode(int socket) {
  struct stat own {};
  if (::fstat(socket, &own) != 0) return last_error();
  Fd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) return last_error();
  struct {
    nlmsghdr header;
    unix_diag_req body;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.body.sdiag_family = AF_UNIX;
  ask.body.udiag_states = ~0U;
  ask.body.udiag_ino = static_cast<__u32>(own.st_ino);
  ask.body.udiag_show = UDIAG_SHOW_PEER;
  ask.body.udiag_cookie[0] = ~0U;  // no cookie: look the socket up by its inode alone
  ask.body.udiag_cookie[1] = ~0U;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return last_error();
  alignas(nlmsghdr) char answer[8192];
  ssize_t got;
  do {
    got = ::recv(diag.get(), answer, sizeof answer, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return last_error();
  auto* h = reinterpret_cast<nlmsghdr*>(answer);
  std::size_t left = static_cast<std::size_t>(got);
  for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      // Netlink sends errors as negative errno values, so -2 comes back as ENOENT. A zero would be
      // a bare acknowledgement, which was not asked for, and becomes EPROTO.
      return sys_fail(e->error < 0 ? -e->error : EPROTO);
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    const auto* m = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
    if (m->udiag_ino != ask.body.udiag_ino) continue;
    // The attributes follow the fixed message, so their length is what remains of nlmsg_len after
    // the header and that message.
    int attrs = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *m));
    for (auto* a = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(m) + 1); RTA_OK(a, attrs);
         a = RTA_NEXT(a, attrs)) {
      if (a->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(a) >= sizeof(__u32)) {
        __u32 peer = 0;
        std::memcpy(&peer, RTA_DATA(a), sizeof peer);
        return std::uint64_t{peer};
      }
    }
    // The socket was described but without a peer attribute, as for one that listens or is not
    // connected.
    return sys_fail(ENOTCONN, "the socket has no peer");
  }
  return sys_fail(ENOENT, "the system did not describe the socket");
}

// Searches the process's descriptors for the socket with this inode and tells how it got there.
// Own needs every match to be close-on-exec; a single match without the flag gives Inherited and
// ends the search. An error means that the fd folder could not be opened.
SysResult<Holding> holding(std::uint32_t pid, std::uint64_t inode) {
  const std::string proc = "/proc/" + std::to_string(pid);
  DIR* dir = ::opendir((proc + "/fd").c_str());
  if (dir == nullptr) return last_error();
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  Holding found = Holding::None;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    // The wanted text has at most 29 bytes (8, up to 20 digits, 1), so a longer target that
    // readlinkat cuts at 64 cannot match by accident.
    char target[64];
    ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, target, sizeof target);
    if (n <= 0 || std::string_view(target, static_cast<std::size_t>(n)) != wanted) continue;
    // The flags of fdinfo are octal; a descriptor made by the process itself after its exec is
    // close-on-exec, one that lived through the exec cannot be.
    std::ifstream info(proc + "/fdinfo/" + e->d_name);
    std::string key;
    unsigned long flags = 0;
    bool read = false;
    while (info >> key) {
      if (key == "flags:") {
        read = static_cast<bool>(info >> std::oct >> flags);
        break;
      }
    }
    // Flags that could not be read count as Inherited, so a missing fdinfo never passes for Own.
    if (!read || (flags & O_CLOEXEC) == 0) {
      found = Holding::Inherited;
      break;
    }
    found = Holding::Own;
  }
  ::closedir(dir);
  return found;
}

// Without this, receive gets the bytes but no sender. A failure to turn on the pidfd is ignored:
// the Sender then has a pid alone, and window_app_refusal works from that.
SysResult<void> pass_credentials(int socket) {
  const int on = 1;
  if (::setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) return last_error();
  (void)::setsockopt(socket, SOL_SOCKET, SO_PASSPIDFD, &on, sizeof on);  // absent before 6.5
  return {};
}

void stop_pidfds(int socket) {
  const int off = 0;
  (void)::setsockopt(socket, SOL_SOCKET, SO_PASSPIDFD, &off, sizeof off);
}

void stop_credentials(int socket) {
  const int off = 0;
  (void)::setsockopt(socket, SOL_SOCKET, SO_PASSPIDFD, &off, sizeof off);
  (void)::setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &off, sizeof off);
}

// Takes one message or one piece of a stream, so bytes may be fewer than n, and 0 at the end of a
// stream. The sender's fields stay empty when the kernel attached nothing.
SysResult<Received> receive(int socket, char* data, std::size_t n) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int))];
  iovec io{data, n};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t got;
  do {
    // The flag makes arriving descriptors close-on-exec from the start, so a child started by
    // another thread cannot inherit them.
    got = ::recvmsg(socket, &m, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return last_error();
  Received r;
  r.bytes = static_cast<std::size_t>(got);
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
    if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      ucred cred{};
      std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
      if (cred.pid > 0) r.sender.pid = static_cast<std::uint32_t>(cred.pid);
    } else if (c->cmsg_type == SCM_PIDFD && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
      // The shared pointer closes the pidfd when the last copy of the Sender goes away.
      if (fd >= 0) r.sender.pidfd = std::make_shared<Fd>(fd);
    } else if (c->cmsg_type == SCM_RIGHTS) {
      // Descriptors a peer sends along are never wanted: closed at once, so that a peer cannot
      // fill the daemon's table with them.
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      // The count comes from the message length: three descriptors on a 64-bit system give 28
      // bytes, less 16 of header, divided by 4.
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        if (fd >= 0) ::close(fd);
      }
    }
  }
  return r;
}

// Compares device and inode instead of names. The exe link leads to the file that is really
// running, so a process still on an older brelk-app that was since replaced by a new file does not
// match.
bool runs_window_app(std::uint32_t pid, const std::filesystem::path& daemon_binary) {
  struct stat running {};
  struct stat installed {};
  const auto app = daemon_binary.parent_path() / "brelk-app";
  if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) != 0) return false;
  if (::stat(app.c_str(), &installed) != 0) return false;
  return running.st_dev == installed.st_dev && running.st_ino == installed.st_ino;
}

// Gives the reason for a refusal, or nothing when every check passed. The checks go from identity
// to tracing, start environment and connection, and the first that fails decides. What cannot be
// read is refused, except for three errors of the peer lookup.
std::optional<std::string> window_app_refusal(const Sender& sender,
                                              const std::filesystem::path& daemon_binary,
                                              int socket) {
  std::uint32_t pid = sender.pid.value_or(0);
  if (sender.pidfd) {
    // The pidfd pins the process: while it lives, its pid names no other.
    auto named = process::pid_of_pidfd(sender.pidfd->get());
    if (!named) return "it ended before it could be checked";
    pid = *named;
  }
  if (pid == 0) return "the system did not name the process that sent the hello";
  struct stat installed {};
  if (::stat((daemon_binary.parent_path() / "brelk-app").c_str(), &installed) != 0) {
    return "the installed brelk-app cannot be read";
  }
  if (!runs_window_app(pid, daemon_binary)) return "it does not run the installed brelk-app";
  auto tracer = process::tracer_of(pid);
  if (!tracer) return "its state cannot be read";
  if (*tracer != 0) return "another process traces it";
  // Both variables make the dynamic loader bring extra libraries into the process, so the right
  // program file alone would not tell what code runs in it.
  for (const char* name : {"LD_PRELOAD", "LD_AUDIT"}) {
    auto set = process::started_with(pid, name);
    if (!set) return "its environment cannot be read";
    if (*set) return std::string("it was started with ") + name;
  }
  // A program that wrote the hello and then ran brelk-app passes the checks above; it shows in
  // the connection, which the real window app made itself after its start.
  if (auto inode = peer_inode(socket)) {
    auto held = holding(pid, *inode);
    if (!held) return "its descriptors cannot be read";
    if (*held == Holding::None) return "it does not hold its end of the connection";
    if (*held == Holding::Inherited) return "its end of the connection is older than its program";
  } else if (inode.error().code != EPROTONOSUPPORT && inode.error().code != ENOENT &&
             inode.error().code != EOPNOTSUPP) {
    // EPROTONOSUPPORT, ENOENT and EOPNOTSUPP do not come here: the lookup gave no answer, and the
    // checks before it decide. Other errors refuse, among them ENOTCONN for a socket without a
    // peer.
    return "its end of the connection cannot be found";
  }
  // This has to stay last. The checks above look the process up by number, and a number can be
  // used again after an exit; a process still alive here held it all along.
  if (sender.pidfd && exited(sender.pidfd->get())) return "it ended while it was checked";
  return std::nullopt;
}

}  // namespace brelk::peer
