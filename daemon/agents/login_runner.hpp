#pragma once
// The runner that the harness adapters run their commands with: every command goes through the
// user's login shell, so it finds what the user's own terminal would (PATH, node managers ...).
//
//   LoginRunner(shell, cwd, env, limit)   one runner per piece of work; its slot is fresh and
//                 stops every command of the runner (slot()->stop()).
//   go(words, input, on_line)   runs `shell -l -i -c 'exec "$@"' sh WORDS...`: the words reach
//                 the shell as positional parameters, never parsed, and the shell replaces
//                 itself with them. Output caps 65,536 / 65,536 bytes, the runner's limit, a
//                 grace of 2 s. A finished command gives clean_stdout of its output, clean of its
//                 error output and its exit code unjudged; the failures are texts:
//                 "the command has no word", "the command wrote too much", "the command did not
//                 end within N seconds", "the shell S is not there", "the shell did not start".
//   run / run_until   go without and with a line watcher (harness::Runner).
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/agents/runner.hpp"
#include "harness/types.hpp"

namespace brelk::agents::login {

class LoginRunner : public harness::Runner {
 public:
  static constexpr std::size_t kCap = 65536;
  static constexpr std::chrono::seconds kGrace{2};

  LoginRunner(std::filesystem::path shell, std::filesystem::path cwd, runner::Pairs env,
              std::chrono::nanoseconds limit);

  std::expected<harness::Output, std::string> go(const std::vector<std::string>& words,
                                                 const std::optional<std::string>& input,
                                                 runner::LineWatcher on_line) const;
  std::expected<harness::Output, std::string> run(
      const std::vector<std::string>& words, const std::optional<std::string>& input) const override;
  std::expected<harness::Output, std::string> run_until(
      const std::vector<std::string>& words, const std::optional<std::string>& input,
      const std::function<bool(std::string_view)>& stop) const override;

  const runner::Slot& slot() const { return slot_; }

 private:
  std::filesystem::path shell_;
  std::filesystem::path cwd_;
  runner::Pairs env_;
  std::chrono::nanoseconds limit_;
  runner::Slot slot_ = runner::new_slot();
};

}  // namespace brelk::agents::login
