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
#include <cstdint>
#include <filesystem>
#include <optional>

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

}  // namespace brelk::peer
