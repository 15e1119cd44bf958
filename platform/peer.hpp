#pragma once
// Who is on the other end of a Unix socket, and whether it is this installation's window app.
//
//   peer::credentials(socket)   user id and (when the kernel gives one above 0) process id of
//                               the peer (SO_PEERCRED).
//   peer::uid_of(socket)        the user id alone.
//   peer::own_uid()             the real user id of this process.
//   peer::binary_of(pid)        the peer's executable, nothing when it cannot be read.
//   peer::peer_of(socket)       credentials plus the binary of the process.
//   peer::original_path(path)   where an app really lies; on Linux apps are not relocated, so
//                               the path itself.
//   peer::is_window_app(peer_binary, daemon_binary)
//                               true only when the peer binary is "brelk-app" in the daemon
//                               binary's own folder (both canonicalized).
//   peer::pass_credentials(socket)
//                               asks the kernel to vouch for the sender of every message read
//                               from `socket` (SO_PASSCRED, and SO_PASSPIDFD where the kernel
//                               has it). Set on a listener, it holds for the sockets it
//                               accepts, for bytes sent before the accept as well.
//   peer::stop_credentials(socket)  reads go back to plain bytes.
//   peer::stop_pidfds(socket)   the sender goes on being named, by its pid alone.
//   peer::receive(socket, data, n)
//                               one read: the byte count and the sender the kernel named (a
//                               pidfd where it gave one, and the pid). The kernel never joins
//                               the bytes of two senders in one such read. Descriptors sent
//                               along with the bytes are closed.
//   peer::peer_inode(socket)    the inode of the socket at the other end of a connected Unix
//                               socket (the kernel's socket diagnostics); ENOENT or
//                               EPROTONOSUPPORT where the kernel has none.
//   peer::holding(pid, inode)   whether the process holds that socket: None, Own (every
//                               descriptor of it close-on-exec) or Inherited (one is not, so it
//                               lived through an exec).
//   peer::runs_window_app(pid, daemon_binary)
//                               whether the process runs the very file (device and inode)
//                               "brelk-app" beside the daemon.
//   peer::window_app_refusal(sender, daemon_binary, socket)
//                               why the sending process is not this installation's window app,
//                               nothing when it is: its executable must be the very file
//                               (device and inode) "brelk-app" beside the daemon, nothing may
//                               trace it, it must not have been started with LD_PRELOAD or
//                               LD_AUDIT, it must hold its end of `socket` as a descriptor made
//                               after its exec, and it must still be the process that sent.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/fd.hpp"
#include "platform/sys_error.hpp"

namespace brelk::peer {

struct Credentials {
  std::uint32_t uid = 0;
  std::optional<std::uint32_t> pid;
};

struct Peer {
  std::optional<std::filesystem::path> binary;
  std::optional<std::uint32_t> pid;
  std::uint32_t uid = 0;
};

SysResult<Credentials> credentials(int socket);
SysResult<std::uint32_t> uid_of(int socket);
std::uint32_t own_uid();
std::optional<std::filesystem::path> binary_of(std::uint32_t pid);
SysResult<Peer> peer_of(int socket);
std::filesystem::path original_path(const std::filesystem::path& path);
bool is_window_app(const std::optional<std::filesystem::path>& peer_binary,
                   const std::filesystem::path& daemon_binary);

struct Sender {
  std::optional<std::uint32_t> pid;  // as the kernel gave it; none or 0 when it gave none
  std::shared_ptr<Fd> pidfd;         // the sender's pidfd where the kernel has them
};

struct Received {
  std::size_t bytes = 0;
  Sender sender;
};

enum class Holding { None, Own, Inherited };

SysResult<std::uint64_t> peer_inode(int socket);
SysResult<Holding> holding(std::uint32_t pid, std::uint64_t inode);
SysResult<void> pass_credentials(int socket);
void stop_credentials(int socket);
void stop_pidfds(int socket);
SysResult<Received> receive(int socket, char* data, std::size_t n);
bool runs_window_app(std::uint32_t pid, const std::filesystem::path& daemon_binary);
std::optional<std::string> window_app_refusal(const Sender& sender,
                                              const std::filesystem::path& daemon_binary,
                                              int socket);

}  // namespace brelk::peer
