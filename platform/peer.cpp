#include "platform/peer.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include "platform/process.hpp"

namespace brelk::peer {

namespace {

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
  if (cred->pid) peer.binary = binary_of(*cred->pid);
  return peer;
}

std::filesystem::path original_path(const std::filesystem::path& path) { return path; }

bool is_window_app(const std::optional<std::filesystem::path>& peer_binary,
                   const std::filesystem::path& daemon_binary) {
  if (!peer_binary) return false;
  const auto peer = normalised(*peer_binary);
  const auto daemon = normalised(daemon_binary);
  if (!daemon.has_parent_path() || daemon.parent_path() == daemon) return false;
  return normalised(daemon.parent_path() / "brelk-app") == peer;
}

}  // namespace brelk::peer
