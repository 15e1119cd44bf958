// The argument checks of the six thread tools.
#include <algorithm>

#include "daemon/tools/check_kit.hpp"

#include <fmt/format.h>

namespace brelk::daemon::tools::kit {

namespace {

constexpr std::size_t kMaxItems = 50;
constexpr std::size_t kMaxIds = 20;

// E16 when `ref` is among the references seen before; "other" is the earlier index.
Res<void> once(const std::vector<Ref>& seen, const Ref& ref, std::string_view where) {
  const auto it = std::find(seen.begin(), seen.end(), ref);
  if (it == seen.end()) return {};
  return std::unexpected(ToolError("E16")
                             .text("where", std::string(where))
                             .text("id", ref_text(ref, id::Kind::thread))
                             .text("other", fmt::format("{}", it - seen.begin())));
}

// The list of strings under `field`, each a thread reference at "<where>.<field>[i]" (or
// "<field>[i]" at the top level), none twice.
Res<std::vector<Ref>> thread_refs(const json::Value& object, std::string_view where,
                                  std::string_view field) {
  auto items = list(object, where, field, ListOf::strings, kMaxIds);
  if (!items) return fail(items);
  std::vector<Ref> refs;
  if (*items == nullptr) return refs;  // a required field: strict has refused its absence
  for (std::size_t i = 0; i < (*items)->size(); ++i) {
    const std::string at = item_where(where, field, i);
    auto ref = parse_ref((**items)[i].get_ref<const std::string&>(), at, field, id::Kind::thread);
    if (!ref) return fail(ref);
    if (auto ok = once(refs, *ref, at); !ok) return fail(ok);
    refs.push_back(std::move(*ref));
  }
  return refs;
}

// The items under a required list of objects.
Res<const json::Value*> items_of(const json::Value& args, std::string_view field) {
  static const json::Value kNone = json::Value::array();
  auto items = list(args, "input", field, ListOf::objects, kMaxItems);
  if (!items) return fail(items);
  return *items != nullptr ? *items : &kNone;  // required: strict has refused its absence
}

}  // namespace

Res<Checked> list_threads(const json::Value& args) {
  if (auto ok = strict(args, "input", {"path", "turn", "yours", "states", "since"}, {}); !ok) {
    return fail(ok);
  }
  ListThreads out;
  auto path = opt_string(args, "input", "path");
  if (!path) return fail(path);
  out.path = std::move(*path);
  auto turn = opt_string(args, "input", "turn");
  if (!turn) return fail(turn);
  if (*turn) {
    static constexpr std::array<std::pair<std::string_view, Turn>, 3> kTurns{
        {{"agent", Turn::agent}, {"developer", Turn::developer}, {"reviewer", Turn::reviewer}}};
    const auto it = std::ranges::find(kTurns, **turn, &std::pair<std::string_view, Turn>::first);
    if (it == kTurns.end()) {
      return std::unexpected(
          outside_set("input", **turn, "turn", {"agent", "developer", "reviewer"}));
    }
    out.turn = it->second;
  }
  auto yours = opt_flag(args, "input", "yours");
  if (!yours) return fail(yours);
  out.yours = yours->value_or(false);
  auto states = list(args, "input", "states", ListOf::strings, 4, false);
  if (!states) return fail(states);
  if (*states) {
    if ((*states)->empty() || (*states)->size() > 4) return std::unexpected(ToolError("E22"));
    static constexpr std::array<std::pair<std::string_view, StateFilter>, 4> kStates{
        {{"open", StateFilter::open},
         {"fixed", StateFilter::fixed},
         {"resolved", StateFilter::resolved},
         {"outdated", StateFilter::outdated}}};
    std::vector<StateFilter> set;
    for (std::size_t i = 0; i < (*states)->size(); ++i) {
      const std::string at = item_where("input", "states", i);
      const auto& value = (**states)[i].get_ref<const std::string&>();
      const auto it =
          std::ranges::find(kStates, value, &std::pair<std::string_view, StateFilter>::first);
      if (it == kStates.end()) {
        return std::unexpected(
            outside_set(at, value, "states", {"open", "fixed", "resolved", "outdated"}));
      }
      if (std::ranges::find(set, it->second) != set.end()) {
        return std::unexpected(ToolError("E21").text("where", at).text("value", value));
      }
      set.push_back(it->second);
    }
    out.states = std::move(set);
  }
  auto since = opt_string(args, "input", "since");
  if (!since) return fail(since);
  out.since = std::move(*since);
  return out;
}

Res<Checked> get_threads(const json::Value& args) {
  if (auto ok = strict(args, "input", {"ids", "after_comment"}, {"ids"}); !ok) return fail(ok);
  GetThreads out;
  auto ids = thread_refs(args, "input", "ids");
  if (!ids) return fail(ids);
  out.ids = std::move(*ids);
  auto after = opt_ref(args, "input", "after_comment", id::Kind::comment);
  if (!after) return fail(after);
  if (*after && out.ids.size() != 1) return std::unexpected(ToolError("E20"));
  out.after_comment = std::move(*after);
  return out;
}

Res<Checked> create_threads(const json::Value& args) {
  if (auto ok = strict(args, "input", {"threads", "identity"}, {"threads"}); !ok) return fail(ok);
  auto items = items_of(args, "threads");
  if (!items) return fail(items);
  auto call = check_identity(args, "input");
  if (!call) return fail(call);
  CreateThreads out;
  for (std::size_t i = 0; i < (*items)->size(); ++i) {
    const json::Value& item = (**items)[i];
    const std::string at = item_where("input", "threads", i);
    if (auto ok = strict(item, at,
                         {"path", "start_line", "end_line", "start_text", "body", "identity"},
                         {"path", "start_line", "start_text", "body"});
        !ok) {
      return fail(ok);
    }
    NewThread t;
    auto path = req_string(item, at, "path");
    if (!path) return fail(path);
    t.path = std::move(*path);
    auto start = req_uint(item, at, "start_line");
    if (!start) return fail(start);
    t.start_line = *start;
    auto end = opt_uint(item, at, "end_line");
    if (!end) return fail(end);
    t.end_line = *end;
    auto text = req_string(item, at, "start_text");
    if (!text) return fail(text);
    t.start_text = std::move(*text);
    auto body = req_string(item, at, "body");
    if (!body) return fail(body);
    t.body = std::move(*body);
    auto identity = item_identity(item, at, *call);
    if (!identity) return fail(identity);
    t.identity = std::move(*identity);
    out.threads.push_back(std::move(t));
  }
  return out;
}

Res<Checked> update_threads(const json::Value& args) {
  if (auto ok = strict(args, "input", {"threads", "identity"}, {"threads"}); !ok) return fail(ok);
  auto items = items_of(args, "threads");
  if (!items) return fail(items);
  auto call = check_identity(args, "input");
  if (!call) return fail(call);
  UpdateThreads out;
  std::vector<Ref> seen;
  for (std::size_t i = 0; i < (*items)->size(); ++i) {
    const json::Value& item = (**items)[i];
    const std::string at = item_where("input", "threads", i);
    if (auto ok = strict(item, at, {"thread_id", "state", "body", "identity"},
                         {"thread_id", "state"});
        !ok) {
      return fail(ok);
    }
    MarkFixed m;
    auto ref = req_ref(item, at, "thread_id", id::Kind::thread);
    if (!ref) return fail(ref);
    if (auto ok = once(seen, *ref, at); !ok) return fail(ok);
    seen.push_back(*ref);
    auto state = req_string(item, at, "state");
    if (!state) return fail(state);
    if (*state != "fixed") {
      return std::unexpected(ToolError("E9").text("where", at).text("value", *state));
    }
    auto body = opt_string(item, at, "body");
    if (!body) return fail(body);
    m.body = std::move(*body);
    auto identity = item_identity(item, at, *call);
    if (!identity) return fail(identity);
    m.identity = std::move(*identity);
    m.thread = std::move(*ref);
    out.threads.push_back(std::move(m));
  }
  return out;
}

Res<Checked> create_comments(const json::Value& args) {
  if (auto ok = strict(args, "input", {"comments", "identity"}, {"comments"}); !ok) {
    return fail(ok);
  }
  auto items = items_of(args, "comments");
  if (!items) return fail(items);
  auto call = check_identity(args, "input");
  if (!call) return fail(call);
  CreateComments out;
  for (std::size_t i = 0; i < (*items)->size(); ++i) {
    const json::Value& item = (**items)[i];
    const std::string at = item_where("input", "comments", i);
    if (auto ok = strict(item, at, {"thread_id", "body", "identity"}, {"thread_id", "body"}); !ok) {
      return fail(ok);
    }
    NewComment c;
    auto ref = req_ref(item, at, "thread_id", id::Kind::thread);
    if (!ref) return fail(ref);
    c.thread = std::move(*ref);
    auto body = req_string(item, at, "body");
    if (!body) return fail(body);
    c.body = std::move(*body);
    auto identity = item_identity(item, at, *call);
    if (!identity) return fail(identity);
    c.identity = std::move(*identity);
    out.comments.push_back(std::move(c));
  }
  return out;
}

Res<Checked> merge_threads(const json::Value& args) {
  if (auto ok = strict(args, "input", {"groups"}, {"groups"}); !ok) return fail(ok);
  auto items = items_of(args, "groups");
  if (!items) return fail(items);
  MergeThreads out;
  for (std::size_t g = 0; g < (*items)->size(); ++g) {
    const json::Value& item = (**items)[g];
    const std::string at = item_where("input", "groups", g);
    if (auto ok = strict(item, at, {"primary_id", "thread_ids", "title"},
                         {"primary_id", "thread_ids"});
        !ok) {
      return fail(ok);
    }
    MergeGroup group;
    auto primary = req_ref(item, at, "primary_id", id::Kind::thread);
    if (!primary) return fail(primary);
    group.primary = std::move(*primary);
    auto refs = thread_refs(item, at, "thread_ids");
    if (!refs) return fail(refs);
    group.threads = std::move(*refs);
    if (const json::Value* title = member(item, "title")) {
      auto text = identity_text(*title, at, "title", kTitleText, 160);
      if (!text) return fail(text);
      group.title = std::move(*text);
    }
    out.groups.push_back(std::move(group));
  }
  return out;
}

}  // namespace brelk::daemon::tools::kit
