// OpenCode runs: start and resume lines, message delivery through the plugin's channel, the
// caller of a tool, terminal titles and the map of the plugin's event frames. Nothing here runs a
// program or reads a file.
#include <algorithm>

#include <fmt/format.h>

#include "harness/adapter_common.hpp"
#include "harness/opencode.hpp"
#include "harness/scan.hpp"
#include "harness/text.hpp"

namespace brelk::harness::opencode {

namespace {

const std::string* text_at(const Json* value) { return value ? value->as_string() : nullptr; }

const Json* at(const Json* value, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (!value) return nullptr;
    value = value->get(key);
  }
  return value;
}

bool is_text(const Json* value, std::string_view text) {
  const std::string* s = text_at(value);
  return s && *s == text;
}

ToolKind kind_of(std::string_view tool) {
  if (tool == "shell") return ToolKind::Shell;
  if (tool == "edit" || tool == "read" || tool == "write") return ToolKind::File;
  return ToolKind::Other;
}

std::vector<std::string> written_paths(std::string_view tool, const Json& data, std::string_view cwd) {
  std::vector<std::string> paths;
  const Json* output = at(&data, {"result", "output"});
  if (tool == "edit") {
    const Json* files = at(output, {"files"});
    if (!files || !files->is_array()) return paths;
    for (const Json& f : *files->as_array()) {
      const std::string* file = text_at(f.get("file"));
      if (!file) continue;
      std::string joined = patch::joined(*file, cwd);
      if (std::find(paths.begin(), paths.end(), joined) == paths.end()) paths.push_back(std::move(joined));
    }
  } else if (tool == "write") {
    auto target = bounded::whole(at(output, {"target"}), 4096);
    if (target && target->starts_with('/')) paths.push_back(std::move(*target));
  }
  return paths;
}

bool is_word(std::string_view word) {
  return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

}  // namespace

namespace map {

std::optional<bool> interactive(const Event& event) {
  if (event.entry_point == "tui") return true;
  if (event.entry_point == "run") return false;
  return std::nullopt;
}

std::optional<std::string> call_key(const Json& data) {
  const std::string* session = text_at(data.get("sessionID"));
  const std::string* id = text_at(data.get("id"));
  if (!session || !id) return std::nullopt;
  std::string key = fmt::format("{}:{}", *session, *id);
  if (key.size() > 128) return std::nullopt;
  return key;
}

std::vector<Event> map(const Raw& raw, Context& context) {
  if (!raw.word || !is_word(*raw.word)) return {};
  const std::string& word = *raw.word;
  const Json& body = raw.input;
  const Json* data = body.get("data");
  if (!data || !data->is_object()) return {};
  auto parent = bounded::id(at(&body, {"brelk", "parent"}));
  auto conversation = word == "form.created" ? bounded::id(at(data, {"form", "sessionID"}))
                                             : bounded::id(data->get("sessionID"));
  if (!conversation) return {};

  auto socket = raw.env.get("BRELK_OPENCODE_SOCKET");
  auto token = raw.env.get("BRELK_OPENCODE_TOKEN");
  if (socket && token) {
    context.set("socket", *socket);
    context.set("token", *token);
  }

  Event event;
  event.conversation = conversation->text();
  auto cwd = word == "session.created" ? bounded::path(at(data, {"location", "directory"}))
                                       : bounded::path(at(&body, {"location", "directory"}));
  event.cwd = cwd.value_or("");
  if (parent) event.parent = parent->text();
  event.entry_point = bounded::whole(at(&body, {"brelk", "client"}), 64);
  const bool main = !parent;

  if (word == "brelk.start") {
    event.what = what::Start{Source::Other};
  } else if (word == "session.created") {
    if (bounded::id(data->get("parentID"))) {
      event.what = what::Subagent{};
    } else {
      event.model = bounded::model(at(data, {"model", "id"}));
      event.what = what::Start{Source::Startup};
    }
  } else if (word == "session.renamed") {
    const std::string* title = text_at(data->get("title"));
    if (!title || scan::trim(*title).empty()) return {};
    event.what = what::Title{bounded::first_line(scan::trim(*title))};
  } else if (word == "session.step.started") {
    event.model = bounded::model(at(data, {"model", "id"}));
    if (!event.model) return {};
    event.what = what::Update{};
  } else if (word == "session.inbox.enqueued") {
    if (!main || !is_text(at(data, {"item", "type"}), "user")) return {};
    what::Prompt prompt;
    if (const std::string* text = text_at(at(data, {"item", "payload", "text"})))
      prompt.line = bounded::first_line(*text);
    const Json* steer = at(&body, {"brelk", "steer"});
    if (steer && steer->as_bool() && *steer->as_bool()) prompt.via = kViaSteer;
    event.what = std::move(prompt);
  } else if (word == "permission.asked") {
    event.what = what::Ask{std::nullopt, AskKind::Permission};
  } else if (word == "permission.replied") {
    const std::string* reply = text_at(data->get("reply"));
    event.what = what::Answered{reply ? common::first_chars(*reply, 64) : std::string("replied")};
  } else if (word == "form.created") {
    if (!is_text(at(data, {"form", "metadata", "kind"}), "question")) return {};
    event.what = what::Ask{std::nullopt, AskKind::Question};
  } else if (word == "form.replied") {
    event.what = what::Answered{"replied"};
  } else if (word == "form.cancelled") {
    event.what = what::Answered{"cancelled"};
  } else if (word == "tool.execute.before") {
    const std::string* tool = text_at(data->get("tool"));
    if (!tool || *tool == "question") return {};
    what::ToolStart start;
    start.id = call_key(*data).value_or("");
    start.kind = kind_of(*tool);
    if (*tool == "shell")
      if (const std::string* command = text_at(at(data, {"input", "command"})))
        start.command = bounded::cut_command(*command, 4096);
    event.what = std::move(start);
  } else if (word == "tool.execute.after") {
    const std::string* tool = text_at(data->get("tool"));
    if (!tool) return {};
    what::ToolEnd end;
    end.id = call_key(*data).value_or("");
    end.failed = is_text(data->get("status"), "error");
    if (!end.failed) end.paths = written_paths(*tool, *data, event.cwd);
    event.what = std::move(end);
  } else if (word.starts_with("session.execution.")) {
    if (!main) {
      event.what = what::Subagent{Tasks{}};
    } else if (word == "session.execution.succeeded") {
      what::Stop stop;
      if (const std::string* answer = text_at(at(&body, {"brelk", "answer"})))
        stop.answer = bounded::answer(*answer);
      stop.outcome = Outcome::Done;
      event.what = std::move(stop);
    } else {
      what::Stop stop;
      stop.outcome = word == "session.execution.failed" ? Outcome::Failed : Outcome::Interrupted;
      event.what = std::move(stop);
    }
  } else {
    return {};
  }
  std::vector<Event> out;
  out.push_back(std::move(event));
  return out;
}

}  // namespace map

std::string new_session_id() {
  std::string hex = ids::random_uuid();
  std::erase(hex, '-');
  return fmt::format("ses_{}{}", hex.substr(0, 12), hex.substr(12, 14));
}

namespace {

// A code mark: two angle brackets and a slanted stroke.
constexpr std::string_view kIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"><path d=\"M5 4 1.5 8 5 12M11 "
    "4l3.5 4-3.5 4M9.5 2.5l-3 11\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.5\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>\n";

}  // namespace

const About& OpenCode::about() const {
  static const About record{
      .key = "opencode",
      .display_name = "OpenCode",
      .short_name = "OpenCode",
      .icon = std::string(kIcon),
      .program_names = {"opencode"},
      .switch_sources = {},
      .interactive = &map::interactive,
      .id_pattern = IdPattern::OpenCodeSession,
      .resume_to_deliver = false,
  };
  return record;
}

std::vector<std::string> OpenCode::forward_env() const {
  return {"BRELK_OPENCODE_SOCKET", "BRELK_OPENCODE_TOKEN"};
}

std::vector<std::string> OpenCode::login_variables() const { return {"XDG_CONFIG_HOME"}; }

std::vector<Event> OpenCode::map(const Raw& raw, Context& context) const {
  return map::map(raw, context);
}

std::optional<std::string> OpenCode::opening_note_reply(const Json&, std::string_view) const {
  return std::nullopt;
}

Command OpenCode::start(const Launch& launch) const {
  std::string id = new_session_id();
  Command command;
  command.words = {"opencode", "--standalone", "-s", id};
  if (launch.prompt) {
    command.words.push_back("--prompt");
    command.words.push_back(*launch.prompt);
  }
  command.conversation = ConversationId::make(id);
  return command;
}

std::optional<Command> OpenCode::resume(const ConversationId& id) const {
  return Command{{"opencode", "--standalone", "-s", id.text()}, id};
}

std::optional<Command> OpenCode::fork(const ConversationId&) const { return std::nullopt; }

Transport OpenCode::send(const ConversationId& id, const Context& context, std::string_view) const {
  auto socket = context.get("socket");
  auto token = context.get("token");
  if (socket && token) return SocketTransport{*socket, *token, id.text(), kChannelLimit};
  return Refusal{
      "OpenCode listens for Brelk only in a private server of a Brelk terminal. Paste the text into "
      "OpenCode."};
}

std::optional<std::vector<Message>> OpenCode::read_conversation(const ConversationId&, bool,
                                                                std::size_t,
                                                                const Overrides&) const {
  return std::nullopt;
}

std::optional<ConversationId> OpenCode::caller(const Json& input, const Env&) const {
  return bounded::id(input.get("ai.opencode/sessionID"));
}

std::string OpenCode::title_name(std::string_view title) const {
  if (title.size() > 4 && title.starts_with("OC | "))
    return fmt::format("OpenCode | {}", title.substr(5));
  return std::string(title);
}

const Harness* adapter() {
  static const OpenCode instance;
  return &instance;
}

}  // namespace brelk::harness::opencode
