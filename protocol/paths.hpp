#pragma once
// Where the three programs find each other: the data folder and the two sockets in its run/.
//
//   paths::data_dir()            $HOME/.local/share/com.quenor.brelk (only computed; the
//                                daemon's start creates it). HOME missing or empty: an Error.
//   paths::socket_path(name)     run/<name> in the data folder; an Error when the path would
//                                be longer than kMaxSocketPath bytes.
//   paths::agent_socket_path()   socket_path("agent.sock"); paths::ui_socket_path() likewise.
//
// The limit is 103 bytes (a sun_path of 104 with its NUL) on every system, so that all three
// programs agree on which data folders can hold the sockets.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brelk::paths {

inline constexpr std::size_t kMaxSocketPath = 103;
inline constexpr std::string_view kDataFolderName = "com.quenor.brelk";
inline constexpr std::string_view kUiSocket = "ui.sock";
inline constexpr std::string_view kAgentSocket = "agent.sock";

struct Error {
  enum class Kind { HomeMissing, SocketPathTooLong };
  Kind kind = Kind::HomeMissing;
  std::string path;  // the socket path, for SocketPathTooLong

  // "HOME is not set", or "socket path is longer than 103 bytes: <path>"
  std::string message() const;
  bool operator==(const Error&) const = default;
};

template <class T>
using PathResult = std::expected<T, Error>;

PathResult<std::filesystem::path> data_dir();
PathResult<std::filesystem::path> socket_path(std::string_view name);
PathResult<std::filesystem::path> agent_socket_path();
PathResult<std::filesystem::path> ui_socket_path();

}  // namespace brelk::paths
