/*
 * Picks a check by the tool's position in the name list and lets it turn the JSON arguments into a
 * typed request. A check first settles which keys may and must be there, then reads the fields one
 * at a time and returns at the first fault. The order of the reads therefore decides which fault a
 * caller sees when several are present. Only the arguments themselves are looked at, and a request
 * that fails halfway is dropped whole.
 */
#include "daemon/tools/check.hpp"

#include <algorithm>

#include "daemon/tools/check_kit.hpp"

namespace brelk::daemon::tools {

namespace {

using namespace kit;

constexpr std::size_t kMaxClaims = 20;

// With no allowed names, strict refuses any key at all, so only an empty object gets through.
Res<Checked> publish_threads(const json::Value& args) {
  if (auto ok = strict(args, "input", {}, {}); !ok) return fail(ok);
  return PublishThreads{};
}

// The url is read before the folder, so when both are bad the answer is about the url.
Res<Checked> attach_pull_request(const json::Value& args) {
  if (auto ok = strict(args, "input", {"folder", "url"}, {"url"}); !ok) return fail(ok);
  AttachPullRequest out;
  auto url = req_string(args, "input", "url");
  if (!url) return fail(url);
  auto parsed = parse_pull_url(*url);
  if (!parsed) return std::unexpected(ToolError("E27").text("value", std::move(*url)));
  out.url = std::move(*parsed);
  auto folder = opt_string(args, "input", "folder");
  if (!folder) return fail(folder);
  out.folder = std::move(*folder);
  return out;
}

Res<Checked> attach_folder(const json::Value& args) {
  if (auto ok = strict(args, "input", {"folder"}, {"folder"}); !ok) return fail(ok);
  auto folder = req_string(args, "input", "folder");
  if (!folder) return fail(folder);
  // The form is judged from the text alone; the E37 answer carries the path as it was given.
  if (!folder_form_ok(*folder)) {
    return std::unexpected(ToolError("E37").text("path", std::move(*folder)));
  }
  return AttachFolder{std::move(*folder)};
}

// Only the type is checked here: any string passes, an empty one included.
Res<Checked> attach_spec(const json::Value& args) {
  if (auto ok = strict(args, "input", {"path"}, {"path"}); !ok) return fail(ok);
  auto path = req_string(args, "input", "path");
  if (!path) return fail(path);
  return AttachSpec{std::move(*path)};
}

Res<Checked> claim_tasks(const json::Value& args) {
  if (auto ok = strict(args, "input", {"tasks"}, {"tasks"}); !ok) return fail(ok);
  // A null pointer from list means the field is absent. strict has already required tasks, so the
  // pointer can be dereferenced below.
  auto items = list(args, "input", "tasks", ListOf::objects, kMaxClaims);
  if (!items) return fail(items);
  ClaimTasks out;
  auto ok = each_item(*items, "tasks", {"plan", "task"}, {"plan", "task"},
                      [&](const json::Value& item, const std::string& at) -> Res<void> {
                        auto plan = req_string(item, at, "plan");
                        if (!plan) return fail(plan);
                        auto task = req_string(item, at, "task");
                        if (!task) return fail(task);
                        // Tasks gather in out as they pass; if a later one fails, out is discarded
                        // and no partial claim list is returned.
                        out.tasks.push_back({std::move(*plan), std::move(*task)});
                        return {};
                      });
  if (!ok) return fail(ok);
  return out;
}

Res<Checked> record_recap(const json::Value& args) {
  if (auto ok = strict(args, "input", {"about", "spec", "done", "left", "next"},
                       {"about", "done", "left", "next"});
      !ok) {
    return fail(ok);
  }
  RecordRecap out;
  auto about = req_string(args, "input", "about");
  if (!about) return fail(about);
  out.about = std::move(*about);
  auto spec = opt_string(args, "input", "spec");
  if (!spec) return fail(spec);
  out.spec = std::move(*spec);
  // The slots point into out, so out must stay in place until the loop ends. The table's order is
  // also the order of faults: a bad done is reported before a bad left.
  const std::pair<std::string_view, std::string*> rest[] = {
      {"done", &out.done}, {"left", &out.left}, {"next", &out.next}};
  for (const auto& [field, slot] : rest) {
    auto text = req_string(args, "input", field);
    if (!text) return fail(text);
    *slot = std::move(*text);
  }
  return out;
}

Res<Checked> lsp(const json::Value& args) {
  if (auto ok = strict(args, "input", {"action", "path", "line", "column", "query"}, {"action"});
      !ok) {
    return fail(ok);
  }
  Lsp out;
  auto action = req_string(args, "input", "action");
  if (!action) return fail(action);
  // The array's size is written by hand, so a new action needs both a row and a higher count.
  static constexpr std::array<Word<LspAction>, 5> kActions{
      {{"diagnostics", LspAction::diagnostics},
       {"definition", LspAction::definition},
       {"references", LspAction::references},
       {"hover", LspAction::hover},
       {"symbols", LspAction::symbols}}};
  auto word = one_of(*action, "input", "action", kActions);
  if (!word) return fail(word);
  out.action = *word;
  // From here on each field is checked for its type only, not against the action: a definition
  // call without a line passes and leaves the line unset.
  auto path = opt_string(args, "input", "path");
  if (!path) return fail(path);
  out.path = std::move(*path);
  auto line = opt_uint(args, "input", "line");
  if (!line) return fail(line);
  out.line = *line;
  auto column = opt_uint(args, "input", "column");
  if (!column) return fail(column);
  out.column = *column;
  auto query = opt_string(args, "input", "query");
  if (!query) return fail(query);
  out.query = std::move(*query);
  return out;
}

using ToolCheck = Res<Checked> (*)(const json::Value&);

// In the order of kToolNames, which is also the order of Checked's alternatives.
constexpr std::array<ToolCheck, kToolNames.size()> kChecks{
    kit::list_threads,   kit::get_threads,  kit::create_threads, kit::update_threads,
    kit::create_comments, kit::merge_threads, publish_threads,    attach_pull_request,
    attach_folder,       attach_spec,       claim_tasks,         record_recap,
    lsp};

}  // namespace

std::expected<Checked, ToolError> check(std::string_view tool, const json::Value& arguments) {
  // Static because args may refer to it until the chosen check returns.
  static const json::Value kEmpty = json::Value::object();
  const json::Value& args = arguments.is_null() ? kEmpty : arguments;
  // Comes before the name lookup, so an unknown tool called with an array gets the wrong type
  // answer and not E18.
  if (!args.is_object()) return std::unexpected(wrong_type("input", "input", kObject));
  const auto it = std::ranges::find(kToolNames, tool);
  if (it == kToolNames.end()) {
    return std::unexpected(
        ToolError("E18").text("name", std::string(tool)).list("tools", kToolNames));
  }
  // The position found in kToolNames indexes kChecks, so a tool must be added at the same place in
  // both. A name added without its check would leave a null pointer at the end of kChecks, and
  // that would be called here.
  return kChecks[static_cast<std::size_t>(it - kToolNames.begin())](args);
}

}  // namespace brelk::daemon::tools
