#pragma once
// The two lists of the system that the Settings window offers: the monospace font families for
// code and terminals, and the shells a terminal can start. Neither is cached: each call reads
// the system again.
//
//   fonts::families_of(listed)   the font source's families with their names as text (bytes
//                          that are not UTF-8 replaced) and their monospace flags.
//   fonts::code_families(families)  the monospace families but those whose name begins with
//                          "." and "SF Mono" and "Symbols Nerd Font Mono", stably sorted by the
//                          UTF-8 bytes of their lower case (names equal but for case keep the
//                          source's order), a name equal to the one before it dropped.
//   fonts::read_families(shell)  code_families of the shell's font source. It runs on the main
//                          thread only; elsewhere it prints kOffMainLine and gives no family.
//   settings::integrated_shells(file, exists)  "/bin/zsh", "/bin/bash", then each line of the
//                          file (none when it is not UTF-8), trimmed: the paths that begin with
//                          "/", end in the file name "zsh" or "bash" and `exists` (a regular
//                          file, links followed), each once, in the order they first pass.
//   settings::integrated_shells()  the same over "/etc/shells" and regular_file.
//   settings::regular_file(path)  whether the path names a regular file, links followed.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/shell.hpp"

namespace brelk::app::fonts {

inline constexpr std::string_view kOffMainLine =
    "brelk: the font list runs only on the main thread, so the list is empty\n";

std::vector<FontFamily> families_of(const std::vector<FontFamily>& listed);
std::vector<std::string> code_families(const std::vector<FontFamily>& families);
std::vector<std::string> read_families(Shell& shell);

}  // namespace brelk::app::fonts

namespace brelk::app::settings {

using Exists = std::function<bool(const std::string& path)>;
std::vector<std::string> integrated_shells(const std::optional<std::string>& file, const Exists& exists);
std::vector<std::string> integrated_shells();
bool regular_file(const std::string& path);

}  // namespace brelk::app::settings
