/*
 * Recognises, adds and removes the daemon's own entries in harness settings, in two ways. HookFile
 * describes hook commands, and state, add and remove apply it to a parsed JSON document, finding
 * commands again by their exact text or by their first words. MemberFile handles a single member
 * at key_path in the text of a JSONC file, and its edits pass through checked before they are
 * returned. Both work on values in memory and leave reading and writing the file to the caller.
 */
#include "harness/hookfile.hpp"

#include <fmt/format.h>

#include "harness/scan.hpp"
#include "harness/text.hpp"

namespace brelk::harness {

namespace fs = std::filesystem;

std::string tool_text(const fs::path& tool) { return scan::lossy(tool.native()); }

// Only the tool path is quoted; forwarded names and extra words go in as they are, so they must
// not hold spaces or shell characters. With harness codex, forwarded name A and word --answer, the
// path is followed by "hook codex --env A --answer". state compares this text exactly, so a new
// order of words makes installed hooks look old.
std::string HookFile::command(const HookEntry& entry) const {
  std::string out = commands::quote(tool_text(tool));
  out += " hook ";
  out += harness;
  for (const auto& name : forwarded) {
    out += " --env ";
    out += name;
  }
  for (const auto& word : entry.words) {
    out += ' ';
    out += word;
  }
  return out;
}

// Looks at the first three words only, so a command with other options is still ours. Splitting
// also undoes the quoting of the path.
bool HookFile::owns(std::string_view command) const {
  auto w = hookfile::words(command);
  return w.size() >= 3 && w[0] == tool_text(tool) && w[1] == "hook" && w[2] == harness;
}

// Accepts an install in another place too, so that add can update its hooks and remove can take
// them out after the tool has moved.
bool HookFile::owns_any_path(std::string_view command) const {
  if (owns(command)) return true;
  auto w = hookfile::words(command);
  return w.size() >= 3 && w[0].ends_with("/bin/brelk") && w[1] == "hook" && w[2] == harness;
}

namespace hookfile {

// Splits as a shell does for single quotes and backslashes; double quotes are ordinary characters.
// '/a b/brelk' hook gives "/a b/brelk" and "hook", and 'it'\''s' gives "it's". An empty pair of
// quotes gives no word, and an unclosed quote takes the rest of the text.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  bool in_word = false;
  std::size_t i = 0;
  auto end_word = [&] {
    if (!word.empty()) out.push_back(std::move(word));
    word.clear();
    in_word = false;
  };
  while (i < text.size()) {
    std::size_t len = 0;
    char32_t c = scan::decode_utf8(text, i, len);
    if (scan::unicode_space(c)) {
      end_word();
      i += len;
    } else if (c == '\'') {
      auto close = text.find('\'', i + 1);
      std::size_t stop = close == std::string_view::npos ? text.size() : close;
      word.append(text.substr(i + 1, stop - i - 1));
      in_word = true;
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else if (c == '\\') {
      i += 1;
      // A backslash at the very end has nothing to escape and is dropped.
      if (i < text.size()) {
        std::size_t next = 0;
        scan::decode_utf8(text, i, next);
        word.append(text.substr(i, next));
        i += next;
      }
      in_word = true;
    } else {
      word.append(text.substr(i, len));
      in_word = true;
      i += len;
    }
  }
  (void)in_word;
  end_word();
  return out;
}

namespace {

// The document's "hooks" object, null when absent; false when the shape is refused.
bool shape(const Json& document, const Json*& hooks) {
  hooks = nullptr;
  if (!document.is_object()) return false;
  hooks = document.get("hooks");
  if (!hooks) return true;
  if (!hooks->is_object()) return false;
  // each_command and remove use each event's array without a test of their own, so one event of
  // another type refuses the whole document.
  for (const auto& [event, groups] : *hooks->as_object())
    if (!groups.is_array()) return false;
  return true;
}

// Calls f on every hook object's command text of an event array, group by group.
template <class J, class F>
void each_command(J& groups, F&& f) {
  // The groups must be an array. Groups without a hooks array and hooks without a text command are
  // passed over. f gets the value itself, not a copy, so add can rewrite it in place.
  for (auto& group : *groups.as_array()) {
    auto* hooks = group.get("hooks");
    if (!hooks || !hooks->is_array()) continue;
    for (auto& hook : *hooks->as_array()) {
      auto* command = hook.get("command");
      if (command && command->is_string()) f(*command);
    }
  }
}

}  // namespace

// Each added hook gets a group of its own, which remove can drop whole once its hook is gone.
Json our_group(const std::string& command, std::uint64_t timeout) {
  Json hook = Json::object({{"type", "command"},
                            {"command", command},
                            {"timeout", Json(static_cast<unsigned long long>(timeout))}});
  return Json::object({{"hooks", Json::array({hook})}});
}

// Counts the events that hold their exact command. For a table of ten, ten found is Present and
// four is Partial; with none found, a second pass looks for other commands of the daemon. Timeouts
// are not compared. None means a refused shape.
std::optional<HookState> state(const Json& document, const HookFile& file) {
  const Json* hooks = nullptr;
  if (!shape(document, hooks)) return std::nullopt;
  if (file.events.empty()) return HookState::Present;
  std::size_t found = 0;
  bool daemons = false;
  for (const auto& entry : file.events) {
    std::string cmd = file.command(entry);
    const Json* groups = hooks ? hooks->get(entry.event) : nullptr;
    if (!groups) continue;
    bool here = false;
    each_command(*groups, [&](const Json& c) {
      if (*c.as_string() == cmd) here = true;
    });
    if (here) ++found;
  }
  if (found == file.events.size()) return HookState::Present;
  if (found > 0) return HookState::Partial;
  if (hooks) {
    for (const auto& [event, groups] : *hooks->as_object()) {
      each_command(groups, [&](const Json& c) {
        auto w = words(*c.as_string());
        // Wider than owns_any_path: the harness word is not compared for a path ending in
        // /bin/brelk, and events outside the table count too.
        if (file.owns(*c.as_string()) ||
            (w.size() >= 2 && w[0].ends_with("/bin/brelk") && w[1] == "hook"))
          daemons = true;
      });
    }
  }
  return daemons ? HookState::Older : HookState::Absent;
}

EditAnswer add(Json& document, const HookFile& file) {
  const Json* seen = nullptr;
  // The shape is tested before the first change, so a refused document is left untouched.
  if (!shape(document, seen)) return EditAnswer::Refused;
  bool changed = false;
  if (!seen) {
    document.as_object()->emplace_back("hooks", Json::object());
    changed = true;
  }
  // Looked up again because seen is read-only, and null when the member was created just now.
  Json& hooks = *document.get("hooks");
  for (const auto& entry : file.events) {
    std::string cmd = file.command(entry);
    Json* groups = hooks.get(entry.event);
    if (groups && !groups->is_array()) return EditAnswer::Refused;
    bool present = false;
    if (groups) {
      each_command(*groups, [&](Json& c) {
        const std::string& text = *c.as_string();
        if (text == cmd) {
          present = true;
        } else if (file.owns_any_path(text)) {
          // Only the command text is replaced; the hook keeps its place, its timeout and its other
          // members.
          c = Json(cmd);
          present = true;
          changed = true;
        }
      });
    }
    if (present) continue;
    if (!groups) {
      hooks.as_object()->emplace_back(entry.event, Json::array());
      // The new event was appended last, so back() is its array, which the push below needs.
      groups = &hooks.as_object()->back().second;
    }
    groups->as_array()->push_back(our_group(cmd, entry.timeout));
    changed = true;
  }
  return changed ? EditAnswer::Changed : EditAnswer::Unchanged;
}

// Takes out our hooks and then only the containers that this emptied. If one group holds just our
// hook and another ours and the user's, the first group goes, the second keeps the user's hook and
// the event stays. A group that was empty before stays as well.
EditAnswer remove(Json& document, const HookFile& file) {
  const Json* seen = nullptr;
  if (!shape(document, seen)) return EditAnswer::Refused;
  if (!seen) return EditAnswer::Unchanged;
  bool changed = false;
  auto& events = *document.get("hooks")->as_object();
  for (auto event = events.begin(); event != events.end();) {
    auto& groups = *event->second.as_array();
    bool event_changed = false;
    for (auto group = groups.begin(); group != groups.end();) {
      Json* hooks = group->get("hooks");
      bool group_changed = false;
      if (hooks && hooks->is_array()) {
        group_changed = std::erase_if(*hooks->as_array(), [&](const Json& hook) {
                          const Json* c = hook.get("command");
                          return c && c->is_string() && file.owns_any_path(*c->as_string());
                        }) > 0;
      }
      if (group_changed) event_changed = true;
      // group_changed is true only when hooks was found, so the pointer is not null here. erase
      // gives the next group, so the step forward belongs to the other branch alone.
      if (group_changed && hooks->as_array()->empty())
        group = groups.erase(group);
      else
        ++group;
    }
    if (event_changed) changed = true;
    if (event_changed && groups.empty())
      event = events.erase(event);
    else
      ++event;
  }
  // Without a change here, an empty hooks object was there before and is kept.
  if (changed && events.empty())
    std::erase_if(*document.as_object(), [](const Json::Member& m) { return m.first == "hooks"; });
  return changed ? EditAnswer::Changed : EditAnswer::Unchanged;
}

}  // namespace hookfile

namespace member {
Json to_value(const Json& value) { return jsonc::to_value(value); }
}  // namespace member

namespace {
// {"a", "b", "c"} gives the path {"a", "b"} and the key "c". An empty path returns early, as it
// has no last element to take.
std::pair<jsonc::Path, std::string> split(const jsonc::Path& key_path) {
  if (key_path.empty()) return {{}, {}};
  return {jsonc::Path(key_path.begin(), key_path.end() - 1), key_path.back()};
}

// A failed edit passes through with its own error. An edit that fails the check is dropped, so the
// caller gets the error and never the edited text.
Result<std::string> checked(std::string_view before, Result<std::string> after,
                            const jsonc::Path& path, const std::string& key) {
  if (!after) return after;
  if (auto ok = jsonc::check(before, *after, path, key); !ok) return std::unexpected(ok.error());
  return after;
}
}  // namespace

// A text that cannot be searched gives an error, which keeps it apart from Absent.
Result<MemberState> MemberFile::state(std::string_view text, const fs::path& tool) const {
  auto [path, key] = split(key_path);
  auto found = jsonc::member(text, path, key);
  if (!found) return std::unexpected(found.error());
  if (!*found) return MemberState::Absent;
  return member::to_value((*found)->value) == member::to_value(expected(tool))
             ? MemberState::Present
             : MemberState::Different;
}

// A member that differs from the expected one is still ours when its command array starts with our
// tool path, so changed arguments do not hide it. An empty array is ruled out before front() is
// read.
bool MemberFile::ours(const Json& value, const fs::path& tool) const {
  if (member::to_value(value) == member::to_value(expected(tool))) return true;
  const Json* command = value.get("command");
  if (!command || !command->is_array() || command->as_array()->empty()) return false;
  const std::string* first = command->as_array()->front().as_string();
  return first && *first == tool_text(tool);
}

Result<std::string> MemberFile::add(std::string_view text, const fs::path& tool) const {
  auto [path, key] = split(key_path);
  return checked(text, jsonc::insert(text, path, key, expected(tool)), path, key);
}

// Does not ask ours, as remove does, so the caller decides whether the present member may be
// overwritten.
Result<std::string> MemberFile::replace(std::string_view text, const fs::path& tool) const {
  auto [path, key] = split(key_path);
  return checked(text, jsonc::replace(text, path, key, expected(tool)), path, key);
}

Result<std::string> MemberFile::remove(std::string_view text, const fs::path& tool) const {
  auto [path, key] = split(key_path);
  auto found = jsonc::member(text, path, key);
  if (!found) return std::unexpected(found.error());
  // A missing member or one that is not ours gives back the same text as a success.
  if (!*found || !ours((*found)->value, tool)) return std::string(text);
  return checked(text, jsonc::remove(text, path, key), path, key);
}

Result<std::string> MemberFile::new_file(const fs::path& tool) const {
  // Starting from an empty object sends a new file through the same insert and check as an
  // existing one.
  return add("{}", tool);
}

std::string MemberFile::failure_text(const fs::path& path, const Failure& failure) {
  // This kind alone is worded as a reading problem; every other failure is reported as a refused
  // edit.
  if (failure.kind == "invalid-data")
    return fmt::format("Brelk cannot read {}: {}.", path.string(), failure.message);
  return fmt::format("Brelk refused to edit {}: {}.", path.string(), failure.message);
}

}  // namespace brelk::harness
