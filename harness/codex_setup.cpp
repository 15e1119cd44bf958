// Codex CLI: identity, setup state, configure, unconfigure and the trust check of the hooks.
#include <fmt/format.h>

#include "harness/adapter_common.hpp"
#include "harness/codex.hpp"
#include "harness/scan.hpp"
#include "harness/setup.hpp"

namespace brelk::harness::codex {

namespace fs = std::filesystem;

using common::text_member;

namespace {

const char* const kIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" role=\"img\">"
    "<title>Codex CLI (OpenAI)</title><path fill=\"currentColor\" d=\""
    "M16.67 11.12L13.57 16.48A2.6 2.6 0 0 0 18.07 19.08L21.17 13.72A2.6 2.6 0 0 0 16.67 11.12Z"
    "M17.88 11.82A1.2 1.2 0 0 1 19.96 13.02L16.86 18.38A1.2 1.2 0 0 1 14.78 17.18Z"
    "M15.1 15.6L8.9 15.6A2.6 2.6 0 0 0 8.9 20.8L15.1 20.8A2.6 2.6 0 0 0 15.1 15.6Z"
    "M15.1 17A1.2 1.2 0 0 1 15.1 19.4L8.9 19.4A1.2 1.2 0 0 1 8.9 17Z"
    "M10.43 16.48L7.33 11.12A2.6 2.6 0 0 0 2.83 13.72L5.93 19.08A2.6 2.6 0 0 0 10.43 16.48Z"
    "M9.22 17.18A1.2 1.2 0 0 1 7.14 18.38L4.04 13.02A1.2 1.2 0 0 1 6.12 11.82Z"
    "M7.33 12.88L10.43 7.52A2.6 2.6 0 0 0 5.93 4.92L2.83 10.28A2.6 2.6 0 0 0 7.33 12.88Z"
    "M6.12 12.18A1.2 1.2 0 0 1 4.04 10.98L7.14 5.62A1.2 1.2 0 0 1 9.22 6.82Z"
    "M8.9 8.4L15.1 8.4A2.6 2.6 0 0 0 15.1 3.2L8.9 3.2A2.6 2.6 0 0 0 8.9 8.4Z"
    "M8.9 7A1.2 1.2 0 0 1 8.9 4.6L15.1 4.6A1.2 1.2 0 0 1 15.1 7Z"
    "M13.57 7.52L16.67 12.88A2.6 2.6 0 0 0 21.17 10.28L18.07 4.92A2.6 2.6 0 0 0 13.57 7.52Z"
    "M14.78 6.82A1.2 1.2 0 0 1 16.86 5.62L19.96 10.98A1.2 1.2 0 0 1 17.88 12.18Z"
    "\"/></svg>\n";

// One row for each event: its name, the extra words of its command and its timeout. The words
// become part of the command text, so changing them makes installed hooks differ until configure
// runs again.
const std::vector<HookEntry>& hook_table() {
  static const std::vector<HookEntry> table = {
      {"SessionStart", {"--answer"}, 5}, {"UserPromptSubmit", {}, 5}, {"PreToolUse", {}, 5},
      {"PostToolUse", {}, 5},            {"PermissionRequest", {}, 5}, {"Stop", {}, 5},
      {"Interrupt", {}, 3},              {"SessionEnd", {}, 3},        {"SubagentStart", {}, 5},
      {"SubagentStop", {}, 5},
  };
  return table;
}

// Each line of the text, without its line end.
template <class F>
void each_line(std::string_view text, F&& f) {
  // f returns true to go on and false to stop. A last line without a line end is passed on too,
  // and a final line end adds no empty line: "a\nb\n" gives "a" and "b".
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t lf = text.find('\n', at);
    std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos
                                                                         : lf - at);
    // A carriage return is cut only as part of a CRLF line end; at the end of an unfinished last
    // line it stays.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!f(line)) return;
    if (lf == std::string_view::npos) return;
    at = lf + 1;
  }
}

// The words of a text cut at runs of Unicode white space.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    char32_t c = scan::decode_utf8(text, i, len);
    // A step of zero bytes would repeat this position forever, so at least one byte is taken.
    if (len == 0) len = 1;
    if (scan::unicode_space(c)) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(i, len));
    }
    i += len;
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// None means success. A command that could not be run gives the runner's own error; one that ran
// and failed gives a text built from its error output, with what naming the subcommand.
SetupFailure run_checked(const Host& host, const std::vector<std::string>& words,
                         std::string_view what) {
  auto out = host.run(words);
  if (!out) return out.error();
  if (!out->ok()) return fmt::format("codex mcp {} failed: {}", what, common::error_reason(out->err));
  return std::nullopt;
}

}  // namespace

const Harness* adapter() {
  // Built on the first call, which C++ guards against concurrent callers, and kept until the
  // program ends, so the pointer can be held.
  static const Codex instance;
  return &instance;
}

const About& Codex::about() const {
  static const About record{
      .key = "codex",
      .display_name = "OpenAI Codex CLI",
      .short_name = "Codex CLI",
      .icon = kIcon,
      .program_names = {"codex"},
      .switch_sources = {Source::Resume, Source::Clear, Source::Fork},
      .interactive = &types::no_signal,
      .id_pattern = IdPattern::Uuid,
      .resume_to_deliver = false,
  };
  return record;
}

std::vector<std::string> Codex::forward_env() const { return {}; }

std::vector<std::string> Codex::login_variables() const { return {"CODEX_HOME"}; }

// The hooks file and the skill folder both hang off this folder, so a CODEX_HOME override moves
// all of them together. With home /home/u and no override, the hooks are in
// /home/u/.codex/hooks.json.
fs::path Codex::home(const Host& host) { return host.config_dir("CODEX_HOME", ".codex"); }
fs::path Codex::hooks(const Host& host) { return home(host) / "hooks.json"; }
fs::path Codex::skill(const Host& host) { return home(host) / "skills" / host.name; }

// status, configure, unconfigure and trust all take the file's description from here, so they
// agree on which commands are ours. The empty list means that no command gets --env words, in line
// with forward_env.
HookFile Codex::hook_file(const Host& host) {
  return HookFile{host.tool, "codex", {}, hook_table()};
}

namespace mcp {

// Takes the first line that starts with the key once trimmed: "  command: /opt/x" with key
// "command:" gives "/opt/x". A key with nothing after it gives an empty string; none means that no
// line has the key.
std::optional<std::string> line_value(std::string_view output, std::string_view key) {
  std::optional<std::string> value;
  each_line(output, [&](std::string_view line) {
    std::string_view t = scan::trim(line);
    if (!t.starts_with(key)) return true;
    value = std::string(scan::trim(t.substr(key.size())));
    return false;
  });
  return value;
}

}  // namespace mcp

// Judges the registered tool server by the text that codex prints. Another command path makes the
// entry Foreign, even under our name. With our path, the word codex among the arguments decides:
// "mcp codex" is Current, "mcp" alone is Older. A run that fails counts as Missing, one that
// cannot start as Unrunnable.
Entry Codex::entry(const Host& host) {
  auto out = host.run({"codex", "mcp", "get", host.name});
  if (!out) return Entry::Unrunnable;
  if (!out->ok()) return Entry::Missing;
  auto command = mcp::line_value(out->out, "command:");
  if (!command || *command != tool_text(host.tool)) return Entry::Foreign;
  auto args = mcp::line_value(out->out, "args:");
  if (!args) return Entry::Older;
  for (const auto& word : words_of(*args))
    if (word == "codex") return Entry::Current;
  return Entry::Older;
}

namespace trust {

// Three messages, one on each line. The second has no id, as it is a notification that gets no
// reply; the third has id 2, which is_answer looks for. Change both together.
std::string request() {
  // Compact JSON with every object's members in byte order of their names.
  return "{\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":\"brelk\","
         "\"version\":\"1\"}}}\n"
         "{\"method\":\"initialized\"}\n"
         "{\"id\":2,\"method\":\"hooks/list\",\"params\":{\"cwds\":[]}}\n";
}

bool is_answer(std::string_view line) {
  auto value = Json::parse(line);
  if (!value) return false;
  const Json* id = value->get("id");
  return id && id->as_unsigned() && *id->as_unsigned() == 2;
}

// None means that the answer is missing or has an unexpected shape; an empty list means that Codex
// answered but lists no hook of ours.
std::optional<std::vector<std::string>> statuses(std::string_view output, const HookFile& file) {
  std::optional<Json> answer;
  each_line(output, [&](std::string_view line) {
    if (!is_answer(line)) return true;
    // is_answer has just parsed this same line, so the second parse has a value.
    answer = *Json::parse(line);
    return false;
  });
  if (!answer) return std::nullopt;
  const Json* result = answer->get("result");
  const Json* data = result ? result->get("data") : nullptr;
  if (!data || !data->as_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& entry : *data->as_array()) {
    const Json* handlers = entry.get("hooks");
    if (!handlers || !handlers->as_array()) return std::nullopt;
    for (const Json& handler : *handlers->as_array()) {
      const std::string* source = text_member(handler, "source");
      const std::string* type = text_member(handler, "handlerType");
      const std::string* command = text_member(handler, "command");
      // Hooks of others are passed over before the status is read, so one of them without a status
      // does not spoil the result.
      if (!source || *source != "user" || !type || *type != "command" || !command ||
          !file.owns(*command))
        continue;
      const std::string* status = text_member(handler, "trustStatus");
      if (!status) return std::nullopt;
      out.push_back(*status);
    }
  }
  return out;
}

}  // namespace trust

std::optional<std::vector<std::string>> Codex::trust(const Host& host) {
  // Ends the run as soon as the reply to hooks/list is complete. A half-written line such as
  // {"id":2,"res does not parse, so it does not stop the run early.
  auto stop = [](std::string_view written) {
    bool found = false;
    each_line(written, [&](std::string_view line) {
      found = trust::is_answer(line);
      return !found;
    });
    return found;
  };
  auto out = host.run_until({"codex", "app-server", "--listen", "stdio://"}, trust::request(), stop);
  if (!out) return std::nullopt;
  return trust::statuses(out->out, hook_file(host));
}

// Checks the files and the registration first and starts the app server only when they show no
// problem. A trust check without an answer does not count as trouble, so the result is then ready.
Status Codex::status(const Host& host) const {
  auto hooks_state = setup::hook_file_state(hooks(host), hook_file(host));
  if (!hooks_state) return Status::trouble(hooks_state.error());
  fs::path link = skill(host);
  if (auto problem = common::setup_status(*hooks_state, entry(host),
                                          setup::skill_link_state(link, setup::skill_source(host)), link,
                                          "codex", "hooks.json"))
    return *problem;
  if (auto statuses = trust(host)) {
    for (const auto& s : *statuses)
      if (s == "modified" || s == "untrusted")
        return Status::trouble(
            "Codex does not trust Brelk's hooks. Type /hooks in Codex and trust them.");
  }
  return Status::ready();
}

// The folder and the entry are checked before anything is changed, so a Foreign or Unrunnable
// entry leaves hooks.json as it was. A later failure keeps the steps already done; the next run
// finds the entry Current and goes on from there.
SetupFailure Codex::configure(const Host& host) const {
  if (!common::is_folder(home(host)))
    return "Codex has no home folder. Start Codex once.";
  switch (entry(host)) {
    case Entry::Foreign: return "Another entry named brelk exists.";
    case Entry::Unrunnable: return "Brelk cannot run codex. Check that it is installed.";
    case Entry::Current: break;
    case Entry::Missing:
    case Entry::Older:
      // `codex mcp add` replaces an entry of the same name.
      if (auto failed = run_checked(host,
                                    {"codex", "mcp", "add", host.name, "--", tool_text(host.tool),
                                     "mcp", "codex"},
                                    "add"))
        return failed;
      break;
  }
  // The false asks for adding; unconfigure passes true to the same function for removal.
  if (auto edited = setup::edit_hook_file(host, hooks(host), hook_file(host), false, "codex");
      !edited)
    return edited.error();
  return setup::link_skill(host, skill(host));
}

// The hooks go first because editing their file does not need codex to run. If codex cannot be
// run, they are already gone and only the registration is reported as left.
SetupFailure Codex::unconfigure(const Host& host) const {
  if (auto edited = setup::edit_hook_file(host, hooks(host), hook_file(host), true, "codex");
      !edited)
    return edited.error();
  switch (entry(host)) {
    case Entry::Unrunnable: return "Brelk cannot run codex. The tool server stays registered.";
    case Entry::Current:
    case Entry::Older:
      if (auto failed = run_checked(host, {"codex", "mcp", "remove", host.name}, "remove"))
        return failed;
      break;
    case Entry::Missing:
    // A Foreign entry has another command, so it belongs to someone else and stays.
    case Entry::Foreign: break;
  }
  return setup::unlink_skill(host, skill(host));
}

}  // namespace brelk::harness::codex
