/*
 * Runs a command's words through the login shell and turns the outcome into either output or a
 * text for the caller. Both run and run_until end in go, which builds the shell's arguments,
 * blocks in run_process_until and then sorts the returned variant. The commands of one runner
 * share its slot, so a stop on that slot also ends later ones.
 */
#include "daemon/agents/login_runner.hpp"

#include <fmt/format.h>

#include "daemon/agents/clean.hpp"

namespace brelk::agents::login {

LoginRunner::LoginRunner(std::filesystem::path shell, std::filesystem::path cwd, runner::Pairs env,
                         std::chrono::nanoseconds limit)
    : shell_(std::move(shell)), cwd_(std::move(cwd)), env_(std::move(env)), limit_(limit) {}

std::expected<harness::Output, std::string> LoginRunner::go(const std::vector<std::string>& words,
                                                            const std::optional<std::string>& input,
                                                            runner::LineWatcher on_line) const {
  if (words.empty()) return std::unexpected(std::string("the command has no word"));
  // The "sh" fills $0. Without it the first word would land there and be missing from "$@": for
  // {"git", "status"}, $1 is git and $2 is status.
  std::vector<std::string> args{"-l", "-i", "-c", "exec \"$@\"", "sh"};
  args.insert(args.end(), words.begin(), words.end());
  runner::RunLimits limits{kCap, kCap, limit_, kGrace};
  auto ran = runner::run_process_until(shell_.native(), std::move(args), env_, cwd_, limits, slot_,
                                       input, std::move(on_line));
  using namespace runner::ran;
  // A run killed through the slot arrives here too, as Finished without a code, not as an error
  // text.
  if (auto* f = std::get_if<Finished>(&ran)) return harness::Output{clean_stdout(f->out), clean(f->err), f->code};
  if (std::holds_alternative<WroteTooMuch>(ran)) return std::unexpected(std::string("the command wrote too much"));
  if (std::holds_alternative<RanTooLong>(ran)) {
    // The cast drops fractions: a limit of 1500 ms is reported as 1 seconds.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit_).count();
    return std::unexpected(fmt::format("the command did not end within {} seconds", seconds));
  }
  if (std::holds_alternative<NotThere>(ran))
    return std::unexpected(fmt::format("the shell {} is not there", shell_.string()));
  return std::unexpected(std::string("the shell did not start"));
}

std::expected<harness::Output, std::string> LoginRunner::run(
    const std::vector<std::string>& words, const std::optional<std::string>& input) const {
  // With no watcher the input pipe closes once the input is written, so a command that reads to
  // the end of its input can finish.
  return go(words, input, nullptr);
}

std::expected<harness::Output, std::string> LoginRunner::run_until(
    const std::vector<std::string>& words, const std::optional<std::string>& input,
    const std::function<bool(std::string_view)>& stop) const {
  return go(words, input, stop);
}

}  // namespace brelk::agents::login
