// Claude Code: identity, setup state, configure and unconfigure.
#include <fmt/format.h>

#include "harness/adapter_common.hpp"
#include "harness/claude.hpp"
#include "harness/setup.hpp"

namespace brelk::harness::claude {

namespace fs = std::filesystem;

namespace {

// Describes Claude Code to the rest of the program and checks, installs and removes what Brelk
// adds to it: a tool server entry managed by running claude, hook commands in settings.json, and a
// skill link. Claude::entry classifies the registered server, and status, configure and
// unconfigure all act on that answer. They also share the same path and hook-set functions, so
// they look at the same places. Setup and removal stop at the first failure and leave the earlier
// steps done.
const char* const kIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" role=\"img\">"
    "<title>Claude Code</title><path fill=\"currentColor\" fill-rule=\"evenodd\" "
    "d=\"M3 4.5h18v6h3v3h-3v3h-1.5v3H18v-3h-3v3h-1.5v-3h-3v3H9v-3H6v3H4.5v-3H3v-3H0v-3h3z"
    "M6 7.5v3h1.5v-3zm10.5 0v3H18v-3z\"/></svg>\n";

// The names must match the ones map::map tests, since a hook it does not know gives no event.
// SessionStart alone carries "--answer", and it is also the one hook that opening_note_reply
// answers.
const std::vector<HookEntry>& hook_table() {
  static const std::vector<HookEntry> table = {
      {"SessionStart", {"--answer"}, 5}, {"UserPromptSubmit", {}, 5},
      {"PreToolUse", {}, 5},             {"PostToolUse", {}, 5},
      {"PostToolUseFailure", {}, 5},     {"PermissionRequest", {}, 5},
      {"Notification", {}, 5},           {"Stop", {}, 5},
      {"StopFailure", {}, 5},            {"SessionEnd", {}, 5},
      {"CwdChanged", {}, 5},             {"SubagentStart", {}, 5},
      {"SubagentStop", {}, 5},           {"PostModelSwitch", {}, 5},
      {"PreCompact", {}, 5},             {"PostCompact", {}, 5},
  };
  return table;
}

fs::path config_folder(const Host& host) { return host.config_dir("CLAUDE_CONFIG_DIR", ".claude"); }

SetupFailure add_entry(const Host& host) {
  // The first "--" ends the options of `claude mcp add`; what follows, including "--env", is the
  // command line of Brelk's own tool.
  auto out = host.run({"claude", "mcp", "add", "--scope", "user", host.name, "--",
                       tool_text(host.tool), "mcp", "claude", "--env", "CLAUDE_CODE_SESSION_ID"});
  // Two failures are kept apart: claude could not be run, or it ran and reported an error. An
  // empty result means success.
  if (!out) return out.error();
  if (!out->ok()) return fmt::format("claude mcp add failed: {}", common::error_reason(out->err));
  return std::nullopt;
}

}  // namespace

// The instance is built on the first call and lives until the program ends; callers must not
// delete it.
const Harness* adapter() {
  static const Claude instance;
  return &instance;
}

const About& Claude::about() const {
  static const About record{
      .key = "claude",
      .display_name = "Claude Code",
      .short_name = "Claude Code",
      .icon = kIcon,
      .program_names = {"claude"},
      .switch_sources = {Source::Startup, Source::Resume, Source::Fork, Source::Clear,
                         Source::Compact, Source::Other},
      .interactive = &map::interactive,
      .id_pattern = IdPattern::Uuid,
      .resume_to_deliver = true,
  };
  return record;
}

// These are the variables map::map reads from the frame's environment. hook_file puts the list
// into the hook set, so a name dropped here would cost the mapping its socket, token or entry
// point.
std::vector<std::string> Claude::forward_env() const {
  return {"CLAUDE_CODE_MESSAGING_SOCKET", "CLAUDE_CODE_MESSAGING_TOKEN", "CLAUDE_CODE_ENTRYPOINT"};
}

std::vector<std::string> Claude::login_variables() const { return {"CLAUDE_CONFIG_DIR"}; }

fs::path Claude::settings(const Host& host) { return config_folder(host) / "settings.json"; }

fs::path Claude::skill(const Host& host) { return config_folder(host) / "skills" / host.name; }

HookFile Claude::hook_file(const Host& host) {
  return HookFile{host.tool, "claude", adapter()->forward_env(), hook_table()};
}

// The order of the tests matters. An unsuccessful run counts as Missing; output without this
// host's tool path is Foreign, even if it mentions the session variable; the right path without
// that variable is Older. The path text must be written as add_entry writes it, or Brelk's own
// entry would look foreign.
Entry Claude::entry(const Host& host) {
  auto out = host.run({"claude", "mcp", "get", host.name});
  if (!out) return Entry::Unrunnable;
  if (!out->ok()) return Entry::Missing;
  if (out->out.find(tool_text(host.tool)) == std::string::npos) return Entry::Foreign;
  if (out->out.find("CLAUDE_CODE_SESSION_ID") == std::string::npos) return Entry::Older;
  return Entry::Current;
}

SetupFailure Claude::remove_entry(const Host& host) {
  // The scope is the one add_entry uses.
  auto out = host.run({"claude", "mcp", "remove", "--scope", "user", host.name});
  if (!out) return out.error();
  if (!out->ok()) return fmt::format("claude mcp remove failed: {}", common::error_reason(out->err));
  return std::nullopt;
}

Status Claude::status(const Host& host) const {
  auto hooks = setup::hook_file_state(settings(host), hook_file(host));
  // An unreadable hook state is reported at once, before claude is run for the entry.
  if (!hooks) return Status::trouble(hooks.error());
  fs::path link = skill(host);
  auto problem = common::setup_status(*hooks, entry(host), setup::skill_link_state(link, setup::skill_source(host)),
                                      link, "claude", "settings.json");
  return problem ? *problem : Status::ready();
}

SetupFailure Claude::configure(const Host& host) const {
  // The entry is settled first, so a foreign entry or a claude that cannot run ends setup before
  // the hooks and the skill link are touched.
  switch (entry(host)) {
    case Entry::Foreign: return "Another entry named brelk exists.";
    case Entry::Unrunnable: return "Brelk cannot run claude. Check that it is installed.";
    case Entry::Current: break;
    case Entry::Older:
      // An older entry is removed and then added anew. If the adding fails, the next run finds it
      // Missing and only adds.
      if (auto failed = remove_entry(host)) return failed;
      [[fallthrough]];
    case Entry::Missing:
      if (auto failed = add_entry(host)) return failed;
      break;
  }
  // The flag false installs the hooks; unconfigure passes true to take them out.
  if (auto edited = setup::edit_hook_file(host, settings(host), hook_file(host), false, "claude");
      !edited)
    return edited.error();
  return setup::link_skill(host, skill(host));
}

SetupFailure Claude::unconfigure(const Host& host) const {
  // The hooks go before claude is asked about the entry, so they are already gone when claude
  // cannot be run.
  if (auto edited = setup::edit_hook_file(host, settings(host), hook_file(host), true, "claude");
      !edited)
    return edited.error();
  switch (entry(host)) {
    case Entry::Unrunnable: return "Brelk cannot run claude. The tool server stays registered.";
    case Entry::Current:
    case Entry::Older:
      if (auto failed = remove_entry(host)) return failed;
      break;
    // There is nothing to remove, or the entry belongs to another tool and is left alone.
    case Entry::Missing:
    case Entry::Foreign: break;
  }
  return setup::unlink_skill(host, skill(host));
}

}  // namespace brelk::harness::claude
