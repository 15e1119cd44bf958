/*
 * Computes the data folder and socket paths from HOME; nothing here touches the disk, and failures
 * come back as Error values.
 */
#include "protocol/paths.hpp"

#include <cstdlib>

namespace brelk::paths {

std::string Error::message() const {
  if (kind == Kind::HomeMissing) return "HOME is not set";
  return "socket path is longer than " + std::to_string(kMaxSocketPath) + " bytes: " + path;
}

PathResult<std::filesystem::path> data_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME must fail too: joined to it, the path would be relative to the working
  // directory.
  if (home == nullptr || *home == '\0') return std::unexpected(Error{Error::Kind::HomeMissing, {}});
  // operator/ puts one separator between parts and none after a HOME that ends in one.
  return std::filesystem::path(home) / ".local" / "share" / kDataFolderName;
}

PathResult<std::filesystem::path> socket_path(std::string_view name) {
  auto dir = data_dir();
  if (!dir) return std::unexpected(dir.error());
  std::filesystem::path path = *dir / "run" / name;
  // Counts bytes without the closing NUL, so 103 still fits and 104 is refused.
  if (path.native().size() > kMaxSocketPath) {
    return std::unexpected(Error{Error::Kind::SocketPathTooLong, path.native()});
  }
  return path;
}

PathResult<std::filesystem::path> agent_socket_path() { return socket_path(kAgentSocket); }
PathResult<std::filesystem::path> ui_socket_path() { return socket_path(kUiSocket); }

}  // namespace brelk::paths
