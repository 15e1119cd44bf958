#pragma once
// Small helpers of the window app.
//
//   read_lock_pid(data_dir)  the pid in run/daemon.lock: decimal, one leading "+" allowed, then
//                            exactly one line feed; 0, blanks, a second line or a number over
//                            32 bits give none, as does an unreadable file.
//   name_in(text)            the last non-empty `name` of the [user] section of one git config
//                            text (section and key without regard to ASCII case; a subsection
//                            header is another section; quotes around the value dropped).
//   user_name()              name_in of ~/.gitconfig, then of $XDG_CONFIG_HOME/git/config (or
//                            ~/.config/git/config), the latter winning; none without HOME.
//   expand_tilde(text, home) a leading "~" replaced by the home folder without its trailing
//                            "/"s (lossy UTF-8); other texts unchanged.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::app {

std::optional<std::uint32_t> read_lock_pid(const std::filesystem::path& data_dir);
std::optional<std::string> name_in(std::string_view text);
std::optional<std::string> user_name();
std::string expand_tilde(std::string_view text, const std::filesystem::path& home);

}  // namespace brelk::app
