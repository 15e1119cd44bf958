#include <algorithm>
#include <array>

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

Fault fault(std::string text) { return Fault(std::move(text)); }

// A chosen font family: in the family rule, and either installed as a monospace family or the
// one chosen before (which may have been removed since).
std::expected<std::optional<std::string>, std::string> font(const json::Value& v, std::string_view label,
                                                            const std::vector<std::string>& families,
                                                            const std::optional<std::string>& current) {
  auto family = family_of(v);
  if (!family) return fault(fmt::format("the {} font is not a name of at most 128 bytes with no control character", label));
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
  if (*path && *path != current) return fault(std::string(not_chosen));
  return *path;
}

}  // namespace

Checked checked(const json::Value& body, const std::vector<std::string>& families, const Settings& current) {
  if (!body.is_object()) return fault("the settings are not an object");
  // The object's keys come in byte order, so the first unknown one is the least.
  for (const auto& [key, value] : body.items()) {
    if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
      return fault(fmt::format("the settings have no field {}", text::quoted(key)));
    }
  }
  auto at = [&](std::string_view key) -> const json::Value* {
    auto found = body.find(key);
    return found == body.end() ? nullptr : &*found;
  };
  auto missing = [](std::string_view key) { return fault(fmt::format("the settings have no {}", key)); };
  Settings next = current;

  // Each required member: absent fails; a value outside its rule fails with `text`.
  auto need = [&](std::string_view key, auto rule, auto& member, std::string_view text) -> std::optional<std::string> {
    const json::Value* v = at(key);
    if (!v) return fmt::format("the settings have no {}", key);
    auto value = rule(*v);
    if (!value) return std::string(text);
    member = static_cast<std::remove_reference_t<decltype(member)>>(*value);
    return std::nullopt;
  };
  // Each optional member: absent keeps the current value.
  auto may = [&](std::string_view key, auto rule, auto& member, std::string_view text) -> std::optional<std::string> {
    if (!at(key)) return std::nullopt;
    return need(key, rule, member, text);
  };
  auto whole = [](std::uint64_t lo, std::uint64_t hi) {
    return [lo, hi](const json::Value& v) { return whole_of(v, lo, hi); };
  };
  auto fonts = [&](std::string_view key, std::string_view label, std::optional<std::string>& member)
      -> std::optional<std::string> {
    const json::Value* v = at(key);
    if (!v) return fmt::format("the settings have no {}", key);
    auto family = font(*v, label, families, member);
    if (!family) return std::move(family.error());
    member = std::move(*family);
    return std::nullopt;
  };

  constexpr std::string_view kNotBoolean = " is not a boolean";
  auto flag = [&](std::string_view key, std::string_view what, bool& member) {
    return need(key, boolean_of, member, fmt::format("the {}{}", what, kNotBoolean));
  };
#define BRELK_CHECK(step)              \
  if (auto failed = (step); failed) { \
    return fault(std::move(*failed)); \
  }
  BRELK_CHECK(need("interface_size", whole(12, 16), next.interface_size,
                   "the interface size is not an integer from 12 to 16"));
  BRELK_CHECK(need("code_size", half_step_of, next.code_size,
                   "the code size is not a number from 9 to 24 in steps of 0.5"));
  BRELK_CHECK(need("code_line_height", line_height_of, next.code_line_height,
                   "the code line height is not a number from 1 to 2"));
  BRELK_CHECK(fonts("code_family", "code", next.code_family));
  BRELK_CHECK(need("terminal_size", half_step_of, next.terminal_size,
                   "the terminal size is not a number from 9 to 24 in steps of 0.5"));
  BRELK_CHECK(need("terminal_line_height", line_height_of, next.terminal_line_height,
                   "the terminal line height is not a number from 1 to 2"));
  BRELK_CHECK(fonts("terminal_family", "terminal", next.terminal_family));
  BRELK_CHECK(need("terminal_cursor", cursor_of, next.terminal_cursor,
                   "the terminal cursor is not \"block\" or \"bar\""));
  BRELK_CHECK(flag("terminal_cursor_blink", "terminal cursor blink", next.terminal_cursor_blink));
  BRELK_CHECK(need("terminal_scrollback", whole(1000, 50000), next.terminal_scrollback,
                   "the terminal scrollback is not an integer from 1000 to 50000"));
  BRELK_CHECK(flag("terminal_option_as_meta", "terminal option as meta", next.terminal_option_as_meta));
  BRELK_CHECK(flag("terminal_copy_on_select", "terminal copy on select", next.terminal_copy_on_select));
  BRELK_CHECK(may("terminal_shell", idea_folder_of, next.terminal_shell,
                  "the terminal shell is not null and not an absolute path"));
  BRELK_CHECK(flag("terminal_ligatures", "terminal ligatures", next.terminal_ligatures));
  BRELK_CHECK(flag("code_ligatures", "code ligatures", next.code_ligatures));
  BRELK_CHECK(flag("show_whats_new_indicator", "What's New indicator", next.show_whats_new_indicator));

  const json::Value* idea = at("idea_folder");
  if (!idea) return missing("idea_folder");
  auto idea_folder = chosen(*idea, current.idea_folder, "the idea folder is not null and not an absolute path",
                            "the idea folder changes only through Choose\u2026");
  if (!idea_folder) return fault(std::move(idea_folder.error()));
  next.idea_folder = std::move(*idea_folder);

  // Unlike the other optional members, a change without the session parent clears it.
  next.session_parent.reset();
  if (const json::Value* parent = at("session_parent")) {
    auto session_parent = chosen(*parent, current.session_parent,
                                 "the worktree parent is not null and not an absolute path",
                                 "the session parent changes only through Choose\u2026");
    if (!session_parent) return fault(std::move(session_parent.error()));
    next.session_parent = std::move(*session_parent);
  }

  const json::Value* harness = at("default_harness");
  if (!harness) return missing("default_harness");
  if (!harness->is_string()) return fault("the default harness is not a text");
  const auto& name = harness->get_ref<const std::string&>();
  if (harness::registry::lookup(name)) {
    next.default_harness = name;
  } else if (name == current.default_harness) {
    // A stored harness that this build no longer knows gives way to the first one.
    next.default_harness = "claude";
  } else {
    return fault(fmt::format("the default harness {} is not a harness of Brelk", text::quoted(name)));
  }

  BRELK_CHECK(may("ask_recap", boolean_of, next.ask_recap, "the ask for a recap is not a boolean"));
  BRELK_CHECK(may("tracker_address", tracker_address_of, next.tracker_address,
                  "the tracker address does not hold {id} or does not start with https:// or http://"));
  BRELK_CHECK(may("light_theme", theme_of, next.light_theme,
                  "the light_theme is not an id of at most 40 bytes of a-z, 0-9 and -"));
  BRELK_CHECK(may("dark_theme", theme_of, next.dark_theme,
                  "the dark_theme is not an id of at most 40 bytes of a-z, 0-9 and -"));
  BRELK_CHECK(may("window_opacity", whole(0, 100), next.window_opacity,
                  "the window opacity is not an integer from 0 to 100"));
#undef BRELK_CHECK
  if (const json::Value* quick = at("quick_responses")) {
    auto list = quick_responses_of(*quick);
    if (!list) return fault(std::move(list.error()));
    next.quick_responses = std::move(*list);
  }
  return next;
}

namespace {

std::expected<std::string, std::string> checked_folder(std::string_view path, std::string_view fault_text) {
  // A path that is not UTF-8 is not a text the record can hold as it is.
  if (!text::valid_utf8(path)) return fault(std::string(fault_text));
  auto read = idea_folder_of(json::Value(std::string(path)));
  if (!read || !*read) return fault(std::string(fault_text));
  return std::move(**read);
}

}  // namespace

std::expected<std::string, std::string> checked_idea_folder(std::string_view path) {
  return checked_folder(path, "the idea folder is not an absolute path of at most 1,024 bytes with no control character");
}

std::expected<std::string, std::string> checked_session_parent(std::string_view path) {
  return checked_folder(path,
                        "the session parent is not an absolute path of at most 1,024 bytes with no control character");
}

std::string idea_parent(const std::optional<std::string>& idea_folder, const std::filesystem::path& home) {
  if (idea_folder) return *idea_folder;
  return text::lossy_utf8((home / "Brelk").string());
}

}  // namespace brelk::app::settings
