#pragma once
// Start refusals: why a daemon will not run in a data folder, left for the window app.
//
//   refuse::refuse(data_dir, text, kind)
//       Logs "the daemon refuses to start: <text>", writes `text` (the compact JSON of the
//       refusal record, made by the caller) to run/daemon.refusal (mode 0600, no line feed)
//       through run/daemon.refusal.tmp, synced and renamed into place, and returns the exit
//       code of the kind (11, 12, 13). A failed write is only logged: "cannot write
//       run/daemon.refusal: <error>".
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace brelk::refuse {

enum class Kind : std::uint8_t { SocketPathTooLong = 11, NewerSchema = 12, StateDoesNotOpen = 13 };

std::uint8_t refuse(const std::filesystem::path& data_dir, std::string_view text, Kind kind);

}  // namespace brelk::refuse
