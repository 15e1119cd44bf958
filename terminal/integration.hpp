#pragma once
// Shell integration: the start files that make zsh and bash print the prompt marks.
//
// Files under the data folder: "shell" (0700), "shell/zsh/.zshenv" (zsh reaches it through
// ZDOTDIR) and "shell/bash/rc" (bash --rcfile <rc> -i); files 0600, written through a temporary
// file and a rename, left alone when already right.
//
//   ShellKind of(path)           Zsh, Bash or Other, by the file name alone
//   Files::ready(data, kind)     the start file is a regular 0600 file of our user (no link)
//   Files::write(data)           makes the folders and writes both files
//   Files::start(data)           at daemon start: removes leftover temporary files, then write
//   integration::spec(...)       the arguments and kind a shell starts with
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.hpp"

namespace brelk::terminal {

enum class ShellKind { Zsh, Bash, Other };

ShellKind shell_kind_of(const std::filesystem::path& shell);
const char* shell_kind_text(ShellKind kind);

namespace integration {

// The fixed contents of the two start files.
std::string_view zshenv_text();
std::string_view bash_rc_text();

std::filesystem::path zdotdir(const std::filesystem::path& data);
std::filesystem::path rcfile(const std::filesystem::path& data);

struct Start {
  std::vector<std::string> args;  // empty, or for bash: path, "--rcfile", rc, "-i"
  ShellKind kind = ShellKind::Other;
};
Start spec(const std::filesystem::path& data, const std::filesystem::path& shell, bool on);

}  // namespace integration

namespace files {
bool ready(const std::filesystem::path& data, ShellKind kind);
Result<void> write(const std::filesystem::path& data);
Result<void> start(const std::filesystem::path& data);
}  // namespace files

}  // namespace brelk::terminal
