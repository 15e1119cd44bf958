#include "terminal/login_shell.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace brelk::terminal {

std::filesystem::path choose_shell(const std::optional<std::string>& shell,
                                   const std::optional<std::filesystem::path>& preferred,
                                   const std::function<bool(const std::filesystem::path&)>& present) {
  if (shell) {
    std::string_view text(*shell);
    auto slash = text.rfind('/');
    std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (last == "zsh" || last == "bash") return std::filesystem::path(*shell);
  }
  if (preferred && !preferred->empty()) return *preferred;
  for (const char* candidate : {"/bin/zsh", "/bin/bash"}) {
    if (present(candidate)) return candidate;
  }
  return "/bin/sh";
}

std::filesystem::path choose_shell(const std::optional<std::string>& shell,
                                   const std::optional<std::filesystem::path>& preferred) {
  return choose_shell(shell, preferred, [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  });
}

std::optional<std::string> shell_variable() {
  const char* value = std::getenv("SHELL");
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace brelk::terminal
