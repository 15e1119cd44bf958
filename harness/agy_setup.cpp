// Antigravity CLI setup: the tool server entry (through `agy mcp`), the "brelk" hook set of
// hooks.json and the skill link.

#include <fmt/format.h>

#include "harness/adapter_common.hpp"
#include "harness/agy.hpp"
#include "harness/jsonc_edit.hpp"

namespace brelk::harness::agy {

namespace fs = std::filesystem;

using common::first_line;
using common::is_folder;

namespace {

Json handler(const std::string& command, std::uint64_t timeout) {
  return Json::object({{"command", command}, {"timeout", Json(timeout)}, {"type", "command"}});
}

}  // namespace

fs::path config(const fs::path& home) { return home / ".gemini" / "config"; }
fs::path hooks_json(const fs::path& home) { return config(home) / "hooks.json"; }
fs::path mcp_json(const fs::path& home) { return config(home) / "mcp_config.json"; }
fs::path skill(const Host& host) { return config(host.home) / "skills" / host.name; }

// Reads the configuration file directly and does not run agy. A missing file, a missing
// "mcpServers" and a missing name all give Missing; a file that cannot be read is an error
// instead.
setup::Answer<EntryState> entry(const Host& host) {
  auto document = setup::read_json_file(mcp_json(host.home));
  if (!document) return std::unexpected(document.error());
  if (!*document) return EntryState::Missing;
  const Json* servers = (*document)->get("mcpServers");
  const Json* ours = servers ? servers->get(host.name) : nullptr;
  if (!ours) return EntryState::Missing;
  const Json* command = ours->get("command");
  // The command decides ownership. An entry under our name that runs something else is Foreign:
  // configure refuses to replace it and unconfigure leaves it alone.
  if (!command || !command->as_string() || *command->as_string() != tool_text(host.tool))
    return EntryState::Foreign;
  const Json* args = ours->get("args");
  // The command is ours from here on, so wrong or missing arguments mean Older, which configure
  // may replace.
  if (!args || !args->is_array()) return EntryState::Older;
  std::vector<std::string> texts;
  for (const Json& a : *args->as_array())
    if (const std::string* s = a.as_string()) texts.push_back(*s);
  return texts == std::vector<std::string>{"mcp", "agy"} ? EntryState::Current : EntryState::Older;
}

// An empty result means success. If the program could not be run, that error is passed on
// unchanged; if it ran and failed, the message takes the first line of its error output, else of
// its normal output.
SetupFailure run_mcp(const Host& host, const std::vector<std::string>& words, std::string_view verb) {
  auto output = host.run(words);
  if (!output) return output.error();
  if (output->ok()) return std::nullopt;
  std::string reason;
  if (!output->err.empty())
    reason = first_line(output->err);
  else if (!output->out.empty())
    reason = first_line(output->out);
  else
    reason = "no message";
  return fmt::format("agy mcp {} failed: {}", verb, reason);
}

namespace hooks {

// The five events are those that what_of in the map understands. SessionStart alone has
// "--answer", and it is also the only event that opening_note_reply answers. PreToolUse replies
// with an allow decision, the others with an empty object.
HookFile file(const Host& host) {
  return HookFile{host.tool,
                  "agy",
                  {},
                  {
                      {"SessionStart", {"--answer", "--reply", "'{}'"}, 5},
                      {"PreInvocation", {"--reply", "'{}'"}, 5},
                      {"PreToolUse", {"--reply", R"('{"decision":"allow"}')"}, 5},
                      {"PostToolUse", {"--reply", "'{}'"}, 5},
                      {"Stop", {"--reply", "'{}'"}, 5},
                  }};
}

Json entry(const HookFile& file) {
  Json::Object events;
  for (const auto& row : file.events) {
    Json h = handler(file.command(row), row.timeout);
    Json element;
    // The two tool events wrap the handler in an object with a matcher; the others hold it
    // directly. The "ask_question" matcher agrees with what_of, which ignores other tools before
    // use, while "*" reports the end of each tool.
    if (row.event == "PreToolUse" || row.event == "PostToolUse") {
      element = Json::object({{"hooks", Json::array({std::move(h)})},
                              {"matcher", row.event == "PreToolUse" ? "ask_question" : "*"}});
    } else {
      element = std::move(h);
    }
    events.emplace_back(row.event, Json::array({std::move(element)}));
  }
  // The result passes through value_of, as stored values do in add and state, so both sides of
  // those comparisons have the same form.
  return value_of(Json(std::move(events)));
}

Json value_of(const Json& value) { return jsonc::to_value(value); }

Json json_of(const Json& sorted) { return sorted; }

// Touches only the member called name and keeps the other hook sets. An existing member is
// replaced in place; a new one goes at the end. A document that is not an object is refused.
EditAnswer add(Json& settings, std::string_view name, const HookFile& file) {
  Json::Object* members = settings.as_object();
  if (!members) return EditAnswer::Refused;
  Json expected = entry(file);
  for (auto& [key, value] : *members) {
    if (key != name) continue;
    // Compared by value, so a second configure with the same hook set reports Unchanged.
    if (value_of(value) == expected) return EditAnswer::Unchanged;
    value = json_of(expected);
    return EditAnswer::Changed;
  }
  members->emplace_back(std::string(name), json_of(expected));
  return EditAnswer::Changed;
}

EditAnswer remove(Json& settings, std::string_view name) {
  Json::Object* members = settings.as_object();
  if (!members) return EditAnswer::Refused;
  // Erases every member with this name, so duplicates go too. With none found the answer is
  // Unchanged.
  auto removed = std::erase_if(*members, [&](const Json::Member& m) { return m.first == name; });
  return removed ? EditAnswer::Changed : EditAnswer::Unchanged;
}

// The first member with the name decides. Its content must equal what entry builds now, so a
// changed tool path in the commands gives Different.
State state(const Json& settings, std::string_view name, const HookFile& file) {
  const Json::Object* members = settings.as_object();
  if (!members) return State::Unreadable;
  for (const auto& [key, value] : *members)
    if (key == name) return value_of(value) == entry(file) ? State::Present : State::Different;
  return State::Absent;
}

}  // namespace hooks

// Checks hooks, tool server and skill link without changing them, and reports the first problem in
// that order.
Status Agy::status(const Host& host) const {
  fs::path hooks_path = hooks_json(host.home);
  auto document = setup::read_json_file(hooks_path);
  if (!document) return Status::trouble(document.error());
  // A hooks file that does not exist counts as Absent, not as trouble.
  hooks::State hook_state =
      *document ? hooks::state(**document, host.name, hooks::file(host)) : hooks::State::Absent;
  if (hook_state == hooks::State::Unreadable) return Status::trouble(setup::unreadable(hooks_path));
  auto server = entry(host);
  if (!server) return Status::trouble(server.error());
  fs::path link = skill(host);
  auto skill_state = setup::skill_link_state(link, setup::skill_source(host));

  // Not set up requires all three parts to be absent. If just one remains, the checks below report
  // trouble, so a half-finished setup stays visible.
  if (hook_state == hooks::State::Absent && *server == EntryState::Missing &&
      skill_state == setup::SkillLink::Absent)
    return Status::not_set_up();
  // Different ends here as well as Absent, so an altered hook set also keeps the status from being
  // ready.
  if (hook_state != hooks::State::Present)
    return Status::trouble("Brelk's hooks are missing from hooks.json.");
  switch (*server) {
    case EntryState::Missing: return Status::trouble("The brelk tool server is missing.");
    case EntryState::Older:
      return Status::trouble("The brelk tool server is an older entry. Configure replaces it.");
    case EntryState::Foreign: return Status::trouble("Another entry named brelk exists.");
    case EntryState::Current: break;
  }
  if (skill_state == setup::SkillLink::Linked) return Status::ready();
  return Status::trouble(fmt::format("The Brelk skill is missing from {}.", link.parent_path().string()));
}

SetupFailure Agy::configure(const Host& host) const {
  // Setup does not create this folder itself; without it, nothing is run or written.
  if (!is_folder(host.home / ".gemini"))
    return std::string("Antigravity CLI has no home folder. Start agy once.");
  // The entry is checked before the first change, so a Foreign entry stops setup with the hooks
  // and the skill link untouched.
  auto server = entry(host);
  if (!server) return server.error();
  switch (*server) {
    case EntryState::Foreign: return std::string("Another entry named brelk exists.");
    case EntryState::Current: break;
    case EntryState::Missing:
    // Both states run the same add command, with no remove before it.
    case EntryState::Older:
      if (auto failed = run_mcp(host, {"agy", "mcp", "add", host.name, tool_text(host.tool), "mcp", "agy"},
                                "add"))
        return failed;
      break;
  }
  HookFile file = hooks::file(host);
  auto edited = setup::edit_json_file(host, hooks_json(host.home), true, "agy",
                                      [&](Json& d) { return hooks::add(d, host.name, file); });
  // A failure here leaves the tool server entry in place. Running configure again finds it
  // Current, skips the add and goes on from the hooks.
  if (!edited) return edited.error();
  return setup::link_skill(host, skill(host));
}

// Removes the hooks first, then the server entry, then the link. A failure stops the later steps,
// and a repeated call passes over parts already gone.
SetupFailure Agy::unconfigure(const Host& host) const {
  auto edited = setup::edit_json_file(host, hooks_json(host.home), false, "agy",
                                      [&](Json& d) { return hooks::remove(d, host.name); });
  if (!edited) return edited.error();
  auto server = entry(host);
  if (!server) return server.error();
  // Missing needs no removal, and Foreign belongs to someone else, so both go straight on to the
  // skill link.
  if (*server == EntryState::Current || *server == EntryState::Older)
    if (auto failed = run_mcp(host, {"agy", "mcp", "remove", host.name}, "remove")) return failed;
  return setup::unlink_skill(host, skill(host));
}

}  // namespace brelk::harness::agy
