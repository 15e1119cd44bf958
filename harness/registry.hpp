#pragma once
// The registry of the four harnesses, always in this order: Claude Code, Codex, OpenCode, Agy.
// Lookups are exact and case-sensitive.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.hpp"
#include "platform/failure.hpp"

namespace brelk::harness::registry {

// One harness the daemon knows.
struct Slot {
  std::string_view key;
  std::vector<std::string_view> program_names;
  std::vector<std::string_view> forward_env;  // the adapter's forward_env, known without it
  const Harness* (*adapter)();                // never null
};

// The four slots in registry order.
std::span<const Slot> slots();
// The four keys in registry order.
std::vector<std::string_view> keys();
// True for "claude", "codex", "opencode" and "agy".
bool known(std::string_view name);

// The adapter with that key. Failure kind: "not-found" (no harness of that name).
Result<const Harness*> lookup(std::string_view name);
// The first harness, in registry order, with that program name ("antigravity" finds Agy).
Result<const Harness*> by_binary(std::string_view program);
// The built adapters in registry order.
std::vector<const Harness*> all();

// The adapter's title_name, or the title unchanged when no adapter has that name.
std::string title_name(std::string_view harness, std::string_view title);
// The adapter's short_model, or none when no adapter has that name.
std::optional<std::string> short_model(std::string_view harness, std::string_view model);
// The forward_env names of all four harnesses, in registry order: the terminal engine keeps them
// out of every shell so that no agent inherits another agent's channel.
std::vector<std::string> child_variables();
// Creates data / "run" / "opencode" with mode 0700; the problems, each a log line.
std::vector<std::string> prepare_run_folders(const std::filesystem::path& data);

}  // namespace brelk::harness::registry
