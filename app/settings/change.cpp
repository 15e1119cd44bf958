/*
 * Turns a JSON change of the settings into a full new Settings value, or into the text of the
 * first fault. `checked` refuses unknown keys, copies the current settings, then runs a table with
 * one step per key, each step reading the body and writing its own member of the copy. The current
 * settings are not touched, so a fault leaves nothing half changed. Folder paths have two ways in:
 * a change may only clear or repeat them, while `checked_idea_folder` and `checked_session_parent`
 * accept a new one.
 */
#include <algorithm>
#include <array>
#include <functional>
#include <iterator>

#include <fmt/format.h>

#include "app/settings/settings.hpp"
#include "harness/registry.hpp"
#include "protocol/text.hpp"

namespace brelk::app::settings {

namespace {

// The 25 keys of the record, the only keys a change may hold.
constexpr std::array<std::string_view, 25> kKeys = {
    "interface_size", "code_family", "code_size", "code_line_height", "terminal_family", "terminal_size",
    "terminal_line_height", "terminal_cursor", "terminal_cursor_blink", "terminal_scrollback",
    "terminal_option_as_meta", "terminal_copy_on_select", "terminal_shell", "terminal_ligatures",
    "code_ligatures", "show_whats_new_indicator", "idea_folder", "session_parent", "default_harness",
    "ask_recap", "tracker_address", "light_theme", "dark_theme", "window_opacity", "quick_responses"};

using Fault = std::unexpected<std::string>;

// Gives a std::unexpected, which converts to each of the result types here, whatever value they
// hold on success.
Fault fault(std::string text) { return Fault(std::move(text)); }

// A chosen font family: in the family rule, and either installed as a monospace family or the
// one chosen before (which may have been removed since).
std::expected<std::optional<std::string>, std::string> font(const json::Value& v, std::string_view label,
                                                            const std::vector<std::string>& families,
                                                            const std::optional<std::string>& current) {
  auto family = family_of(v);
  if (!family) return fault(fmt::format("the {} font is not a name of at most 128 bytes with no control character", label));
  // The outer level tells whether the value met the rule, the inner one whether it names a family.
  // No family, or the current one, passes before the list is searched. With current "Old Mono" and
  // only "Mono A" installed, "Old Mono" passes and "Other" falls through to the fault.
  if (!*family || *family == current) return *family;
  if (std::find(families.begin(), families.end(), **family) != families.end()) return *family;
  return fault(fmt::format("the {} font {} is not a monospace font of this computer", label, text::quoted(**family)));
}

// A folder that only the choosers set: null clears it, the path it holds already stays, any
// other path is refused.
std::expected<std::optional<std::string>, std::string> chosen(const json::Value& v,
                                                              const std::optional<std::string>& current,
                                                              std::string_view not_path, std::string_view not_chosen) {
  auto path = idea_folder_of(v);
  if (!path) return fault(std::string(not_path));
  // With no current folder each path differs from it, so only null gets through.
  if (*path && *path != current) return fault(std::string(not_chosen));
  return *path;
}

}  // namespace

Checked checked(const json::Value& body, const std::vector<std::string>& families, const Settings& current) {
  if (!body.is_object()) return fault("the settings are not an object");
  // The object's keys come in byte order, so the first unknown one is the least.
  for (const auto& [key, value] : body.items()) {
    // Runs before any value is read, so a body with an unknown key and a bad code size reports the
    // key.
    if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
      return fault(fmt::format("the settings have no field {}", text::quoted(key)));
    }
  }
  // A null pointer means the key is absent. A key that holds JSON null is present and goes on to
  // its rule, and the steps below rely on that difference.
  auto at = [&](std::string_view key) -> const json::Value* {
    auto found = body.find(key);
    return found == body.end() ? nullptr : &*found;
  };
  // A step that writes nothing leaves the current value in place, and after a fault this copy is
  // simply dropped.
  Settings next = current;
  using Step = std::function<std::optional<std::string>()>;
  auto missing = [](std::string_view key) { return fmt::format("the settings have no {}", key); };

  // A required member: absent fails; a value outside its rule fails with `text`.
  auto need = [&](std::string_view key, auto rule, auto& member, std::string text) -> Step {
    // `key`, `rule` and `text` are copied and the member is kept by address, because the
    // parameters of `need` are gone when the step runs. The rest refers to locals of `checked`, so
    // a step must not outlive this call.
    return [&, key, rule, m = &member, text = std::move(text)]() -> std::optional<std::string> {
      const json::Value* v = at(key);
      if (!v) return missing(key);
      // The rule bounds the value before the cast below fits it to the member's type: a window
      // opacity is at most 100 by then.
      auto value = rule(*v);
      if (!value) return text;
      *m = static_cast<std::remove_reference_t<decltype(member)>>(*value);
      return std::nullopt;
    };
  };
  // An optional member: absent keeps the current value.
  auto may = [&](std::string_view key, auto rule, auto& member, std::string text) -> Step {
    // Presence is tested first, so the fault for a missing key inside `need` is not reached from
    // here. A key that is present is held to its rule as strictly as a required one.
    return [&, key, step = need(key, rule, member, std::move(text))]() -> std::optional<std::string> {
      return at(key) ? step() : std::nullopt;
    };
  };
  auto flag = [&](std::string_view key, std::string_view what, bool& member) {
    // The text is built now, while the table is made, so the step does not need to keep `what`.
    return need(key, boolean_of, member, fmt::format("the {} is not a boolean", what));
  };
  auto whole = [](std::uint64_t lo, std::uint64_t hi) {
    // Both bounds are copied into the rule and belong to the range: whole(12, 16) takes 12 and 16
    // and refuses 11 and 17.
    return [lo, hi](const json::Value& v) { return whole_of(v, lo, hi); };
  };
  auto family = [&](std::string_view key, std::string_view label, std::optional<std::string>& member) -> Step {
    return [&, key, label, m = &member]() -> std::optional<std::string> {
      const json::Value* v = at(key);
      if (!v) return missing(key);
      // `*m` serves as the family chosen before: it still holds the copied current value, since no
      // other step writes this member.
      auto read = font(*v, label, families, *m);
      if (!read) return std::move(read.error());
      *m = std::move(*read);
      return std::nullopt;
    };
  };
  // The two folders that only the choosers set. The idea folder is required; a change without
  // the session parent clears it (the other optional members keep their values).
  auto folder = [&](std::string_view key, bool required, std::optional<std::string>& member,
                    const std::optional<std::string>& was, std::string not_path, std::string not_chosen) -> Step {
    // `was` points into `current` and not into the copy, so the compare does not depend on what
    // the steps have written so far.
    return [&, key, required, m = &member, was = &was, not_path = std::move(not_path),
            not_chosen = std::move(not_chosen)]() -> std::optional<std::string> {
      const json::Value* v = at(key);
      if (!v) {
        if (required) return missing(key);
        // Writes an empty value on purpose; leaving the member alone would keep the copied folder.
        m->reset();
        return std::nullopt;
      }
      auto read = chosen(*v, *was, not_path, not_chosen);
      if (!read) return std::move(read.error());
      *m = std::move(*read);
      return std::nullopt;
    };
  };
  auto default_harness = [&]() -> std::optional<std::string> {
    const json::Value* v = at("default_harness");
    if (!v) return missing("default_harness");
    if (!v->is_string()) return "the default harness is not a text";
    const auto& name = v->get_ref<const std::string&>();
    // A known name is taken. An unknown one passes only when it is already the current one, and is
    // then stored as "claude", so an old record does not block other changes. With current "old",
    // the value "old" gives "claude"; with current "claude", the value "old" is refused.
    if (harness::registry::lookup(name)) {
      next.default_harness = name;
    } else if (name == current.default_harness) {
      // A harness that this build no longer knows gives way to the first one.
      next.default_harness = "claude";
    } else {
      return fmt::format("the default harness {} is not a harness of Brelk", text::quoted(name));
    }
    return std::nullopt;
  };
  auto quick = [&]() -> std::optional<std::string> {
    const json::Value* v = at("quick_responses");
    if (!v) return std::nullopt;
    // The reader supplies the fault text itself, so the reason it gives reaches the caller
    // unchanged.
    auto list = quick_responses_of(*v);
    if (!list) return std::move(list.error());
    next.quick_responses = std::move(*list);
    return std::nullopt;
  };

  // The members in the order of the table, which is the order of the checks.
  const Step steps[] = {
      need("interface_size", whole(12, 16), next.interface_size, "the interface size is not an integer from 12 to 16"),
      need("code_size", half_step_of, next.code_size, "the code size is not a number from 9 to 24 in steps of 0.5"),
      need("code_line_height", line_height_of, next.code_line_height,
           "the code line height is not a number from 1 to 2"),
      family("code_family", "code", next.code_family),
      need("terminal_size", half_step_of, next.terminal_size,
           "the terminal size is not a number from 9 to 24 in steps of 0.5"),
      need("terminal_line_height", line_height_of, next.terminal_line_height,
           "the terminal line height is not a number from 1 to 2"),
      family("terminal_family", "terminal", next.terminal_family),
      need("terminal_cursor", cursor_of, next.terminal_cursor, "the terminal cursor is not \"block\" or \"bar\""),
      flag("terminal_cursor_blink", "terminal cursor blink", next.terminal_cursor_blink),
      need("terminal_scrollback", whole(1000, 50000), next.terminal_scrollback,
           "the terminal scrollback is not an integer from 1000 to 50000"),
      flag("terminal_option_as_meta", "terminal option as meta", next.terminal_option_as_meta),
      flag("terminal_copy_on_select", "terminal copy on select", next.terminal_copy_on_select),
      may("terminal_shell", idea_folder_of, next.terminal_shell,
          "the terminal shell is not null and not an absolute path"),
      flag("terminal_ligatures", "terminal ligatures", next.terminal_ligatures),
      flag("code_ligatures", "code ligatures", next.code_ligatures),
      flag("show_whats_new_indicator", "What's New indicator", next.show_whats_new_indicator),
      folder("idea_folder", true, next.idea_folder, current.idea_folder,
             "the idea folder is not null and not an absolute path",
             "the idea folder changes only through Choose\u2026"),
      folder("session_parent", false, next.session_parent, current.session_parent,
             "the worktree parent is not null and not an absolute path",
             "the session parent changes only through Choose\u2026"),
      default_harness,
      may("ask_recap", boolean_of, next.ask_recap, "the ask for a recap is not a boolean"),
      may("tracker_address", tracker_address_of, next.tracker_address,
          "the tracker address does not hold {id} or does not start with https:// or http://"),
      may("light_theme", theme_of, next.light_theme,
          "the light_theme is not an id of at most 40 bytes of a-z, 0-9 and -"),
      may("dark_theme", theme_of, next.dark_theme, "the dark_theme is not an id of at most 40 bytes of a-z, 0-9 and -"),
      may("window_opacity", whole(0, 100), next.window_opacity, "the window opacity is not an integer from 0 to 100"),
      quick,
  };
  // A key added to the list without a step, or a step without a key, fails the build. Only the
  // counts are compared, so a misspelled name on one side is not caught here.
  static_assert(std::size(steps) == kKeys.size());
  // Stops at the first fault: with interface size 20 and window opacity 200, only the interface
  // size is reported. The table order thus decides which text the user sees.
  for (const auto& step : steps) {
    if (auto failed = step()) return fault(std::move(*failed));
  }
  return next;
}

namespace {

// Holds a raw path to the same rule as a folder in a change, by wrapping it as a JSON text first.
// `fault_text` covers each way to fail.
std::expected<std::string, std::string> checked_folder(std::string_view path, std::string_view fault_text) {
  // A path that is not UTF-8 is not a text the record can hold as it is.
  if (!text::valid_utf8(path)) return fault(std::string(fault_text));
  auto read = idea_folder_of(json::Value(std::string(path)));
  // The rule can also answer with no folder, which clears a setting in a change; here a real path
  // is needed, so that counts as a fault.
  if (!read || !*read) return fault(std::string(fault_text));
  return std::move(**read);
}

}  // namespace

// There is no compare with the current folder, so a new path can pass, unlike in `chosen`.
std::expected<std::string, std::string> checked_idea_folder(std::string_view path) {
  return checked_folder(path, "the idea folder is not an absolute path of at most 1,024 bytes with no control character");
}

std::expected<std::string, std::string> checked_session_parent(std::string_view path) {
  return checked_folder(path,
                        "the session parent is not an absolute path of at most 1,024 bytes with no control character");
}

// The chosen folder wins as it stands. Without one, home /home/u gives /home/u/Brelk, and bytes
// that are not UTF-8 are replaced so that the result is always text. Nothing is created on disk.
std::string idea_parent(const std::optional<std::string>& idea_folder, const std::filesystem::path& home) {
  if (idea_folder) return *idea_folder;
  return text::lossy_utf8((home / "Brelk").string());
}

}  // namespace brelk::app::settings
