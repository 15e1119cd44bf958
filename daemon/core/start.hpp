#pragma once
// brelk-daemon's command line and its start-up.
//
//   start::main(argc, argv, plugs)  no argument: start::run; "--version": the version line,
//                            0; any other second word: the usage line on standard error, 2.
//   start::run(plugs)        brings the daemon up with the hub's domains in `plugs` in its fixed order and then accepts window
//                            connections for ever. Exit codes: 1 a start step failed, 10
//                            another daemon holds the lock, 11-13 the refusals.
//   start::daemon_binary()   the canonical path of the running daemon's binary.
//   start::private_files(d)  sets every regular file directly in `d` to mode 0600; the
//                            messages of what failed.
//   start::ready_fd(text)    the ready descriptor named by BRELK_READY_FD's text: a signed
//                            32-bit decimal above 2.
//   start::refusal_json      the JSON texts of the three start refusals.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelk::daemon {
struct Plugs;
}

namespace brelk::daemon::start {

int main(int argc, char** argv, Plugs plugs);
std::uint8_t run(Plugs plugs);
std::filesystem::path daemon_binary();
std::vector<std::string> private_files(const std::filesystem::path& dir);
std::optional<int> ready_fd(std::string_view text);

std::string socket_too_long_json(std::string_view path, std::uint64_t bytes);
std::string newer_schema_json(std::uint32_t found, std::uint32_t known);
std::string does_not_open_json(std::string_view path);

}  // namespace brelk::daemon::start
