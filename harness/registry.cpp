/*
 * Keeps a fixed table of harnesses and answers questions about them by scanning it from the top,
 * so table order decides both the order of lists and which match wins. Lookups reach an adapter by
 * calling the function pointer in its slot, and the naming helpers go through lookup and fall back
 * quietly when the name is unknown. Apart from the table, prepare_run_folders makes the private
 * folder for OpenCode's run files on disk.
 */
#include "harness/registry.hpp"

#include "harness/claude.hpp"
#include "harness/codex.hpp"
#include "harness/agy.hpp"
#include "harness/opencode.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace brelk::harness::registry {

namespace {

// Each adapter, once built, supplies its constant here (for example `&claude::adapter`).
const Slot kSlots[] = {
    {"claude",
     {"claude"},
     {"CLAUDE_CODE_MESSAGING_SOCKET", "CLAUDE_CODE_MESSAGING_TOKEN", "CLAUDE_CODE_ENTRYPOINT"},
     &claude::adapter},
    {"codex", {"codex"}, {}, &codex::adapter},
    {"opencode", {"opencode"}, {"BRELK_OPENCODE_SOCKET", "BRELK_OPENCODE_TOKEN"}, &opencode::adapter},
    {"agy", {"agy", "antigravity"}, {}, &agy::adapter},
};

// Wraps the slot's plain pointer in a Result, so callers test the Result first and then
// dereference it once to get the adapter.
Result<const Harness*> built(const Slot& slot) {
  return slot.adapter();
}

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

// The span points into the static table, so it stays valid after the call and nothing is copied.
std::span<const Slot> slots() { return kSlots; }

std::vector<std::string_view> keys() {
  std::vector<std::string_view> out;
  for (const auto& s : kSlots) out.push_back(s.key);
  return out;
}

bool known(std::string_view name) {
  for (const auto& s : kSlots)
    if (s.key == name) return true;
  return false;
}

Result<const Harness*> lookup(std::string_view name) {
  for (const auto& s : kSlots)
    if (s.key == name) return built(s);
  return fail("not-found", fmt::format("no harness is named {}", name));
}

Result<const Harness*> by_binary(std::string_view program) {
  for (const auto& s : kSlots)
    for (auto p : s.program_names)
      if (p == program) return built(s);
  return fail("not-found", fmt::format("no harness has the program {}", program));
}

std::vector<const Harness*> all() {
  std::vector<const Harness*> out;
  for (const auto& s : kSlots)
    if (auto h = built(s)) out.push_back(*h);
  return out;
}

std::string title_name(std::string_view harness, std::string_view title) {
  auto h = lookup(harness);
  if (!h) return std::string(title);
  return (*h)->title_name(title);
}

// An empty answer can come from an unknown harness or from the adapter itself; callers cannot tell
// the two apart.
std::optional<std::string> short_model(std::string_view harness, std::string_view model) {
  auto h = lookup(harness);
  if (!h) return std::nullopt;
  return (*h)->short_model(model);
}

std::vector<std::string> child_variables() {
  std::vector<std::string> out;
  for (const auto& s : kSlots) {
    // A built adapter's own list takes precedence over the names kept in the slot.
    if (auto h = built(s)) {
      for (auto& name : (*h)->forward_env()) out.push_back(std::move(name));
    } else {
      for (auto name : s.forward_env) out.emplace_back(name);
    }
  }
  return out;
}

std::vector<std::string> prepare_run_folders(const std::filesystem::path& data) {
  std::vector<std::string> problems;
  std::filesystem::path folder = data / "run" / "opencode";
  // Every missing folder on the way is made private, not only the last.
  std::filesystem::path at;
  // With data as /a/b, the loop tries /, /a, /a/b, /a/b/run and /a/b/run/opencode in turn. Folders
  // that exist give EEXIST and are passed over; the first other error ends the work, since nothing
  // deeper could be made.
  for (const auto& part : folder) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
      problems.push_back(fmt::format("cannot make {}: {}", folder.string(), error_text(errno)));
      return problems;
    }
  }
  // EEXIST is also what mkdir gives for a plain file of that name, so the last part is checked to
  // be a folder.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    problems.push_back(fmt::format("cannot make {}: {}", folder.string(),
                                   error_text(errno ? errno : ENOTDIR)));
    return problems;
  }
  // mkdir leaves the mode of an existing folder alone, so the last folder is set to 0700
  // explicitly. Existing folders above it keep their modes.
  if (::chmod(folder.c_str(), 0700) != 0)
    problems.push_back(fmt::format("cannot make {}: {}", folder.string(), error_text(errno)));
  return problems;
}

}  // namespace brelk::harness::registry
