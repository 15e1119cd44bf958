// The argument checks of the six thread tools.
#include <algorithm>

#include <fmt/format.h>

#include "daemon/tools/check_kit.hpp"

namespace brelk::daemon::tools::kit {

namespace {

// Caps the items of one call: threads, comments or groups. kMaxIds caps the references in one
// list, so a merge can carry up to 50 groups of up to 20 threads each.
constexpr std::size_t kMaxItems = 50;
constexpr std::size_t kMaxIds = 20;

// one_of compares these words byte for byte, so "Agent" is refused with E10, and that refusal
// lists the words in the order given here.
constexpr std::array<Word<Turn>, 3> kTurns{
    {{"agent", Turn::agent}, {"developer", Turn::developer}, {"reviewer", Turn::reviewer}}};
// The size of this table is also the longest `states` list that list_threads takes, so a new word
// raises that limit by itself.
constexpr std::array<Word<StateFilter>, 4> kStates{{{"open", StateFilter::open},
                                                     {"fixed", StateFilter::fixed},
                                                     {"resolved", StateFilter::resolved},
                                                     {"outdated", StateFilter::outdated}}};

// E16 when `ref` is among the references seen before; "other" is the earlier index.
Res<void> once(const std::vector<Ref>& seen, const Ref& ref, std::string_view where) {
  // Two references are equal when both are row numbers or both are texts, and the values match.
  // The position found is reported as the earlier index, which holds only because the callers
  // append each accepted reference in list order: with 7 and 9 seen, a second 9 gives "other" 1.
  const auto it = std::find(seen.begin(), seen.end(), ref);
  if (it == seen.end()) return {};
  return std::unexpected(ToolError("E16")
                             .text("where", std::string(where))
                             .text("id", ref_text(ref, id::Kind::thread))
                             .text("other", fmt::format("{}", it - seen.begin())));
}

// The list of strings under `field`, each a thread reference at "<field>[i]" below `where`,
// none twice.
Res<std::vector<Ref>> thread_refs(const json::Value& object, std::string_view where,
                                  std::string_view field) {
  // The kind and the size of the whole list are settled here, so a list of 21 ids is refused
  // before any one of them is read.
  auto items = list(object, where, field, ListOf::strings, kMaxIds);
  if (!items) return fail(items);
  std::vector<Ref> refs;
  if (*items == nullptr) return refs;  // a required field: strict has refused its absence
  for (std::size_t i = 0; i < (*items)->size(); ++i) {
    const std::string at = item_where(where, field, i);
    // get_ref relies on list having refused every element that is no string. A text that is no id
    // at all still yields a Ref holding that text, so the same malformed text given twice is a
    // repeat too.
    auto ref = parse_ref((**items)[i].get_ref<const std::string&>(), at, field, id::Kind::thread);
    if (!ref) return fail(ref);
    // The search must come before the push_back, or every reference would find itself.
    if (auto ok = once(refs, *ref, at); !ok) return fail(ok);
    refs.push_back(std::move(*ref));
  }
  return refs;
}

// The strict fields of the arguments, then the list of item objects under `field`, then the
// call's identity: what the three writing tools start with.
struct Items {
  // Borrowed from the arguments object, which must outlive this record; the callers use it only
  // while `args` is still in scope.
  const json::Value* items = nullptr;
  std::optional<Identity> identity;
};
Res<Items> items_and_identity(const json::Value& args, std::string_view field) {
  // `field` is passed as required too, so a missing list ends here with E7 and the pointer handed
  // on below is not that of an absent list.
  if (auto ok = strict(args, "input", {field, "identity"}, {field}); !ok) return fail(ok);
  auto items = list(args, "input", field, ListOf::objects, kMaxItems);
  if (!items) return fail(items);
  auto identity = check_identity(args, "input");
  if (!identity) return fail(identity);
  return Items{*items, std::move(*identity)};
}

}  // namespace

// Reads the five optional filters one after another, and the first fault ends the call. A filter
// that is absent stays an empty optional in the result, except `yours`, which becomes false.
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
    auto word = one_of(**turn, "input", "turn", kTurns);
    if (!word) return fail(word);
    out.turn = *word;
  }
  auto yours = opt_flag(args, "input", "yours");
  if (!yours) return fail(yours);
  out.yours = yours->value_or(false);
  // The size check is turned off because this list answers a wrong size with E22, where list
  // itself would give E15.
  auto states = list(args, "input", "states", ListOf::strings, kStates.size(), false);
  if (!states) return fail(states);
  if (*states) {
    // The size is judged before the words are, so five times "open" is E22 and not the E21 of a
    // repeated word.
    if ((*states)->empty() || (*states)->size() > kStates.size()) {
      return std::unexpected(ToolError("E22"));
    }
    std::vector<StateFilter> set;
    for (std::size_t i = 0; i < (*states)->size(); ++i) {
      const std::string at = item_where("input", "states", i);
      const auto& value = (**states)[i].get_ref<const std::string&>();
      auto state = one_of(value, at, "states", kStates);
      if (!state) return fail(state);
      // Compares the meanings already accepted; with ["open", "fixed", "open"] the third element
      // is refused at states[2]. The order given by the caller is kept.
      if (std::ranges::find(set, *state) != set.end()) {
        return std::unexpected(ToolError("E21").text("where", at).text("value", value));
      }
      set.push_back(*state);
    }
    out.states = std::move(set);
  }
  // Taken as plain text: reading a cursor needs a key, a project and a highest revision, and none
  // of them is known here.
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
  // A position among comments needs a single thread to belong to, so two ids with `after_comment`
  // are refused. The count is that of checked references, so faults in the ids or in the comment
  // reference itself are reported first.
  if (*after && out.ids.size() != 1) return std::unexpected(ToolError("E20"));
  out.after_comment = std::move(*after);
  return out;
}

// Each item is built completely in a local record and appended only after its last check. Items
// are taken in order and fields in the order below, so the caller hears of the first fault only,
// and a refusal at threads[2] drops the two items already built.
Res<Checked> create_threads(const json::Value& args) {
  auto call = items_and_identity(args, "threads");
  if (!call) return fail(call);
  CreateThreads out;
  auto ok = each_item(
      call->items, "threads",
      {"path", "start_line", "end_line", "start_text", "body", "identity"},
      {"path", "start_line", "start_text", "body"},
      [&](const json::Value& item, const std::string& at) -> Res<void> {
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
        // item_identity takes the call's identity by const reference and returns a value of its
        // own, so moving from the result leaves call->identity whole for the items that follow.
        auto identity = item_identity(item, at, call->identity);
        if (!identity) return fail(identity);
        t.identity = std::move(*identity);
        out.threads.push_back(std::move(t));
        return {};
      });
  if (!ok) return fail(ok);
  return out;
}

Res<Checked> update_threads(const json::Value& args) {
  auto call = items_and_identity(args, "threads");
  if (!call) return fail(call);
  UpdateThreads out;
  // Lives outside the lambda so that it lasts from item to item: one thread may be updated only
  // once in a call. Every item either adds one entry or ends the walk, so an index in `seen` is
  // also the index of the item.
  std::vector<Ref> seen;
  auto ok = each_item(
      call->items, "threads", {"thread_id", "state", "body", "identity"},
      {"thread_id", "state"}, [&](const json::Value& item, const std::string& at) -> Res<void> {
        MarkFixed m;
        auto ref = req_ref(item, at, "thread_id", id::Kind::thread);
        if (!ref) return fail(ref);
        if (auto once_ok = once(seen, *ref, at); !once_ok) return once_ok;
        // Copied here because the next line moves the reference into the record; the other way
        // round, `seen` would keep a moved-from value.
        seen.push_back(*ref);
        m.thread = std::move(*ref);
        auto state = req_string(item, at, "state");
        if (!state) return fail(state);
        // The result has no field for the state, since no other word gets past this line.
        if (*state != "fixed") {
          return std::unexpected(ToolError("E9").text("where", at).text("value", *state));
        }
        auto body = opt_string(item, at, "body");
        if (!body) return fail(body);
        m.body = std::move(*body);
        auto identity = item_identity(item, at, call->identity);
        if (!identity) return fail(identity);
        m.identity = std::move(*identity);
        out.threads.push_back(std::move(m));
        return {};
      });
  if (!ok) return fail(ok);
  return out;
}

// Unlike update_threads this keeps no list of seen threads, so one call may put several comments
// on the same thread, and they stay in the order given.
Res<Checked> create_comments(const json::Value& args) {
  auto call = items_and_identity(args, "comments");
  if (!call) return fail(call);
  CreateComments out;
  auto ok = each_item(
      call->items, "comments", {"thread_id", "body", "identity"}, {"thread_id", "body"},
      [&](const json::Value& item, const std::string& at) -> Res<void> {
        NewComment c;
        auto ref = req_ref(item, at, "thread_id", id::Kind::thread);
        if (!ref) return fail(ref);
        c.thread = std::move(*ref);
        auto body = req_string(item, at, "body");
        if (!body) return fail(body);
        c.body = std::move(*body);
        auto identity = item_identity(item, at, call->identity);
        if (!identity) return fail(identity);
        c.identity = std::move(*identity);
        out.comments.push_back(std::move(c));
        return {};
      });
  if (!ok) return fail(ok);
  return out;
}

// Starts with its own strict check instead of items_and_identity because a merge takes no
// identity: an "identity" key, here or in a group, is refused as unknown.
Res<Checked> merge_threads(const json::Value& args) {
  if (auto ok = strict(args, "input", {"groups"}, {"groups"}); !ok) return fail(ok);
  auto items = list(args, "input", "groups", ListOf::objects, kMaxItems);
  if (!items) return fail(items);
  MergeThreads out;
  auto ok = each_item(
      *items, "groups", {"primary_id", "thread_ids", "title"}, {"primary_id", "thread_ids"},
      [&](const json::Value& item, const std::string& at) -> Res<void> {
        MergeGroup group;
        auto primary = req_ref(item, at, "primary_id", id::Kind::thread);
        if (!primary) return fail(primary);
        group.primary = std::move(*primary);
        // Repeats are looked for within this one list, and the place is built below the group, as
        // in "groups[1].thread_ids[2]".
        auto refs = thread_refs(item, at, "thread_ids");
        if (!refs) return fail(refs);
        group.threads = std::move(*refs);
        // Fetched with member rather than opt_string because identity_text takes the raw value and
        // judges its type itself, so a title of null counts as given and is refused. The limit of
        // 160 has to agree with the wording of kTitleText.
        if (const json::Value* title = member(item, "title")) {
          auto text = identity_text(*title, at, "title", kTitleText, 160);
          if (!text) return fail(text);
          group.title = std::move(*text);
        }
        out.groups.push_back(std::move(group));
        return {};
      });
  if (!ok) return fail(ok);
  return out;
}

}  // namespace brelk::daemon::tools::kit
