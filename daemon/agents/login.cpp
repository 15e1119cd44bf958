/*
 * Puts questions to the user's login shell and reads back what it prints. A lookup builds a printf
 * command, runs it through ask and run_login_until until both frame bytes have come, and passes
 * the output to the answer readers. Names are spliced into the command text, so they must pass
 * good_name first. check_gh_path stands apart and asks only the file system.
 */
#include "daemon/agents/login.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "harness/registry.hpp"
#include "platform/locale.hpp"
#include "terminal/shell_env.hpp"

namespace brelk::agents::login {

namespace {

// The doubled backslash leaves \036 for the shell's printf to turn into byte 0x1E, and builtin
// bypasses a function of the same name from a start-up file. The text ends inside an open single
// quote, which each command must close.
constexpr std::string_view kAnswerStart = "builtin printf '\\036";

bool name_char(char c, bool dash) {
  // Written-out ranges keep the test to ASCII whatever the locale.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         (dash && c == '-');
}

bool good_name(std::string_view name, bool dash) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [dash](char c) { return name_char(c, dash); });
}

std::optional<std::string> ask(const std::filesystem::path& shell, const std::filesystem::path& cwd,
                               const Pairs& env, const std::string& command,
                               std::chrono::nanoseconds limit) {
  return run_login_until(shell, cwd, env, command, limit, framed);
}

}  // namespace

Pairs command_env(const std::filesystem::path& home) {
  namespace env = ::brelk::terminal::env;
  env::Launch launch;
  launch.working_folder = home.string();
  launch.language = locale::shell_lang(locale::system_identifier());
  auto pairs = env::shell_env(env::current(), "", launch, harness::registry::child_variables());
  std::erase_if(pairs, [](const auto& pair) { return pair.first == "BRELK_TERMINAL_ID"; });
  return pairs;
}

std::optional<std::string> run_login_until(const std::filesystem::path& shell,
                                           const std::filesystem::path& cwd, const Pairs& env,
                                           const std::string& command,
                                           std::chrono::nanoseconds limit, const Enough& enough) {
  runner::Command run{shell.native(), {"-l", "-i", "-c", command}, env, cwd};
  // Reading stops at 65,536 bytes, so the cap (one piece more) is never passed.
  runner::RunLimits limits{kLoginOutput + 8192, 0, limit, std::chrono::nanoseconds(0)};
  // The size test comes first and holds without a caller's test too: an empty enough reads to the
  // end of output or the size limit.
  auto done = [&enough](std::string_view bytes) {
    return bytes.size() >= kLoginOutput || (enough && enough(bytes));
  };
  auto ran = runner::run_watching(run, limits, nullptr, std::nullopt, done, false);
  // Every other outcome becomes no value, so callers cannot tell a timeout from a shell that did
  // not start.
  if (auto* finished = std::get_if<runner::ran::Finished>(&ran)) return std::move(finished->out);
  return std::nullopt;
}

bool framed(std::string_view bytes) { return std::count(bytes.begin(), bytes.end(), kFrame) >= 2; }

std::optional<std::string> login_path(const std::filesystem::path& shell,
                                      const std::filesystem::path& cwd, const Pairs& env,
                                      std::string_view name) {
  if (!good_name(name, true)) return std::nullopt;
  // For gh this gives: builtin printf '\036%s\036' "$(command -v gh 2>/dev/null)". An unknown
  // command prints the two frames with nothing between them, which still ends the read early.
  std::string command = std::string(kAnswerStart) + "%s\\036' \"$(command -v " + std::string(name) +
                        " 2>/dev/null)\"";
  auto bytes = ask(shell, cwd, env, command, kPathLimit);
  if (!bytes) return std::nullopt;
  return between_separators(*bytes);
}

std::expected<std::string, LookupFailure> login_lookup(const std::filesystem::path& shell,
                                                       const std::filesystem::path& cwd,
                                                       const Pairs& env, std::string_view variable) {
  // A dash must be refused here: inside ${...} it starts a default value, so A-B would read A
  // instead.
  if (!good_name(variable, false)) return std::unexpected(LookupFailure::Unusable);
  // The trailing dash gives an empty text for an unset variable, even in a shell set to fail on
  // those, and the quotes keep the value one argument.
  std::string command = std::string(kAnswerStart) + "%s\\036' \"${" + std::string(variable) + "-}\"";
  auto bytes = ask(shell, cwd, env, command, kLookupLimit);
  if (!bytes) return std::unexpected(LookupFailure::NoAnswer);
  auto body = answer_body(*bytes);
  if (!body) return std::unexpected(LookupFailure::NoAnswer);
  if (!usable(*body)) return std::unexpected(LookupFailure::Unusable);
  return *body;
}

std::optional<Values> login_lookup_many(const std::filesystem::path& shell,
                                        const std::filesystem::path& cwd, const Pairs& env,
                                        const std::vector<std::string>& variables) {
  std::vector<std::string> names;
  for (const auto& v : variables)
    if (good_name(v, false)) names.push_back(v);
  // Nothing to ask counts as an answer: an empty map, not a missing one.
  if (names.empty()) return Values{};
  if (names.size() == 1) {
    auto one = login_lookup(shell, cwd, env, names.front());
    if (one) return Values{{names.front(), *one}};
    // The difference matters to kept.cpp, which stores an empty map but stores nothing when there
    // is no answer.
    if (one.error() == LookupFailure::NoAnswer) return std::nullopt;
    return Values{};
  }
  std::string format, arguments;
  // Builds both halves in step. A and B give the format %s\037%s and the arguments "${A-}"
  // "${B-}". The counts must agree, as printf repeats its format for surplus arguments.
  for (std::size_t i = 0; i < names.size(); ++i) {
    format += i ? "\\037%s" : "%s";
    arguments += (i ? " \"${" : "\"${") + names[i] + "-}\"";
  }
  std::string command = std::string(kAnswerStart) + format + "\\036' " + arguments;
  auto bytes = ask(shell, cwd, env, command, kLookupLimit);
  if (!bytes) return std::nullopt;
  // Takes the filtered names, in the order printed, since the number of fields has to match them.
  return answer_fields(*bytes, names);
}

std::optional<std::string> login_search_path(const std::filesystem::path& shell,
                                             const std::filesystem::path& cwd, const Pairs& env) {
  auto bytes = ask(shell, cwd, env, std::string(kAnswerStart) + "%s\\036' \"${PATH-}\"", kLookupLimit);
  if (!bytes) return std::nullopt;
  // PATH skips the usable test of login_lookup, whose 1,024-byte limit a long list of folders
  // could pass.
  auto value = between_separators(*bytes);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return value;
}

bool check_gh_path(std::string_view path) {
  // A NUL inside the path would cut it short at c_str, and a different file would be tested.
  if (path.empty() || path.front() != '/' || path.size() > kLongestValue ||
      path.find('\0') != std::string_view::npos)
    return false;
  const std::string p(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The mode is that of the link's target: 0755 passes, 0775 fails on the group's write bit.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return false;
  // AT_EACCESS tests with the effective user and group; plain access would use the real ones.
  return ::faccessat(AT_FDCWD, p.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace brelk::agents::login
