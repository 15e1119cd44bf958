/*
 * Converts the settings record between stored JSON text and a typed value. Reading begins with a
 * full set of defaults, and each member found may replace its own default through a rule, a
 * function that turns one JSON value into a typed value or Unread. A bad member therefore costs
 * only itself and raises one flag shared by the whole read. On the way out, doubles follow the
 * same three cases in text and in a JSON tree.
 */
#include "app/settings/settings.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/settings/chars.hpp"
#include "harness/registry.hpp"

namespace brelk::app::settings {

namespace {

constexpr double kWholeBelow = 1e9;

// The bound keeps the later cast to a 64-bit integer in range. It is strict: 999999999 passes, 1e9
// does not. Minus zero passes too and is written as 0.
bool whole_and_small(double v) { return std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < kWholeBelow; }

const std::string* text_in(const json::Value& v) {
  // The pointer leads into `v`, so it is good only while `v` lives and is unchanged.
  return v.is_string() ? &v.get_ref<const std::string&>() : nullptr;
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes) {
    if (s.starts_with(p)) return true;
  }
  return false;
}

bool control_or_white(char32_t c) { return control(c) || white_space(c); }
bool control_or_invisible(char32_t c) { return control(c) || invisible_mark(c); }

// Written by length, since a string_view need not end in a null byte.
void print(std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// Reads the member `key` of a stored object into `member` by `rule`; a value that does not meet
// the rule leaves the default and marks the fault.
template <class M, class R>
void take(const json::Value& object, std::string_view key, M& member, bool& fault, R&& rule) {
  auto found = object.find(key);
  // A missing member is no fault: the default stays and no write-back is asked for.
  if (found == object.end()) return;
  auto value = rule(*found);
  if (!value) {
    fault = true;
    return;
  }
  // This may narrow, as whole_of gives 64 bits and some members hold 8. The ranges that read
  // passes fit their members, such as 0 to 100 in a std::uint8_t; a wider range needs a wider
  // member.
  member = static_cast<M>(std::move(*value));
}

}  // namespace

std::optional<Section> section_of(std::string_view word) {
  // A new Section must be added to this list too, or its word is not found.
  for (Section s : {Section::general, Section::appearance, Section::keyboard, Section::harnesses}) {
    if (describe(s).word(s) == word) return s;
  }
  return std::nullopt;
}

// ---- writing -----------------------------------------------------------------------------------

void number(record::TextOut& out, double v) {
  // std::to_chars would write inf or nan here, which JSON does not have.
  if (!std::isfinite(v)) {
    out.text += "null";
    return;
  }
  // The error code of to_chars is not looked at, because 40 bytes always suffice: the shortest
  // form of a double takes at most 24.
  char buf[40];
  // The integer branch also avoids exponents: the shortest form of 100000.0 is 1e+05, while this
  // writes 100000.
  const auto end = whole_and_small(v) ? std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(v)).ptr
                                      : std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.text.append(buf, end);
}

std::string number_text(double v) {
  std::string text;
  record::TextOut out{text, true};
  number(out, v);
  return text;
}

void Number::write(json::Ordered& out, double v) {
  // The cases must stay in step with number(), or the tree and the text would show the same double
  // differently.
  if (!std::isfinite(v)) {
    out = nullptr;
  } else if (whole_and_small(v)) {
    out = static_cast<std::int64_t>(v);
  } else {
    out = v;
  }
}

bool Number::read(const json::Value& in, double& out, record::Reader& r) {
  // A null is refused, so a value that was not finite and was written as null does not read back.
  if (!in.is_number()) return r.invalid_type(in, "f64");
  out = in.get<double>();
  return true;
}

std::string stored(const Settings& s) { return record::to_sorted_text(s); }
std::string payload(const Settings& s) { return record::to_text(s); }

// ---- the rules ---------------------------------------------------------------------------------

Rule<std::optional<std::string>> idea_folder_of(const json::Value& v) {
  // Two levels of absence: an empty optional is a valid value meaning none, while Unread means the
  // value broke the rule.
  if (v.is_null()) return std::optional<std::string>{};
  const std::string* s = text_in(v);
  // The empty text fails at the first slash. Only the text is judged, not whether the path exists;
  // read uses this rule for the terminal shell and the session parent as well.
  if (!s || !s->starts_with('/') || s->size() > 1024 || any_of(*s, control)) return std::unexpected(Unread{});
  return std::optional<std::string>(*s);
}

Rule<std::optional<std::string>> family_of(const json::Value& v) {
  if (v.is_null()) return std::optional<std::string>{};
  const std::string* s = text_in(v);
  if (!s || s->empty() || s->size() > 128 || any_of(*s, control_or_invisible)) return std::unexpected(Unread{});
  return std::optional<std::string>(*s);
}

Rule<std::optional<std::string>> tracker_address_of(const json::Value& v) {
  if (v.is_null()) return std::optional<std::string>{};
  const std::string* s = text_in(v);
  if (!s) return std::unexpected(Unread{});
  // An empty text counts as none and not as a fault, unlike in family_of, where it is Unread.
  if (s->empty()) return std::optional<std::string>{};
  // The prefixes are compared byte by byte, so a scheme in capitals is refused; "{id}" may stand
  // anywhere.
  if (s->size() < 5 || s->size() > 1024 || s->find("{id}") == std::string::npos ||
      !starts_with_any(*s, {"https://", "http://"}) || any_of(*s, control_or_white)) {
    return std::unexpected(Unread{});
  }
  return std::optional<std::string>(*s);
}

Rule<Cursor> cursor_of(const json::Value& v) {
  const std::string* word = text_in(v);
  // Takes the key as the word, so {"bar": null} reads like "bar". The size is tested first, so
  // begin() is used only when there is a member.
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) word = &v.begin().key();
  if (word) {
    if (*word == "block") return Cursor::block;
    if (*word == "bar") return Cursor::bar;
  }
  return std::unexpected(Unread{});
}

Rule<std::string> theme_of(const json::Value& v) {
  const std::string* s = text_in(v);
  if (!s || s->empty() || s->size() > 40) return std::unexpected(Unread{});
  for (char c : *s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::unexpected(Unread{});
  }
  return *s;
}

Rule<std::uint64_t> whole_of(const json::Value& v, std::uint64_t lo, std::uint64_t hi) {
  // Tested before the value is taken, so a negative number cannot turn into a large unsigned one.
  if (!v.is_number_unsigned()) return std::unexpected(Unread{});
  const auto n = v.get<std::uint64_t>();
  if (n < lo || n > hi) return std::unexpected(Unread{});
  return n;
}

Rule<double> half_step_of(const json::Value& v) {
  if (!v.is_number()) return std::unexpected(Unread{});
  const double d = v.get<double>();
  // Written as a negated range so that NaN fails too. Doubling makes a half step whole: 12.5 gives
  // 25 and passes, 12.3 gives 24.6 and does not.
  if (!(d >= 9 && d <= 24) || std::trunc(d * 2) != d * 2) return std::unexpected(Unread{});
  return d;
}

Rule<double> line_height_of(const json::Value& v) {
  if (!v.is_number()) return std::unexpected(Unread{});
  const double d = v.get<double>();
  // NaN is neither below 1 nor above 2, so the comparisons alone would let it through.
  if (!std::isfinite(d) || d < 1 || d > 2) return std::unexpected(Unread{});
  return d;
}

Rule<bool> boolean_of(const json::Value& v) {
  if (!v.is_boolean()) return std::unexpected(Unread{});
  return v.get<bool>();
}

Rule<std::string> harness_of(const json::Value& v) {
  const std::string* s = text_in(v);
  // The outcome depends on the registry: a stored name it does not know falls back to the default
  // harness and marks a fault.
  if (!s || !harness::registry::lookup(*s)) return std::unexpected(Unread{});
  return *s;
}

// ---- reading -----------------------------------------------------------------------------------

Read read(std::optional<std::string_view> body) {
  // A missing record is no fault, so the defaults are not written back on its account.
  if (!body) return {Settings::defaults(), false};
  auto parsed = json::parse(*body);
  // Text that does not parse is treated like a value that is not an object. Nothing is salvaged,
  // and the return skips the general fault line below.
  if (!parsed || !parsed->is_object()) {
    print(kNotObjectLine);
    return {Settings::defaults(), true};
  }
  const json::Value& o = *parsed;
  Settings s = Settings::defaults();
  bool fault = false;
  auto whole = [](std::uint64_t lo, std::uint64_t hi) {
    // The bounds are captured by copy, because the inner lambda outlives the call that makes it.
    return [lo, hi](const json::Value& v) { return whole_of(v, lo, hi); };
  };
  take(o, "interface_size", s.interface_size, fault, whole(12, 16));
  take(o, "code_family", s.code_family, fault, family_of);
  take(o, "code_size", s.code_size, fault, half_step_of);
  take(o, "code_line_height", s.code_line_height, fault, line_height_of);
  take(o, "terminal_family", s.terminal_family, fault, family_of);
  take(o, "terminal_size", s.terminal_size, fault, half_step_of);
  take(o, "terminal_line_height", s.terminal_line_height, fault, line_height_of);
  take(o, "terminal_cursor", s.terminal_cursor, fault, cursor_of);
  take(o, "terminal_cursor_blink", s.terminal_cursor_blink, fault, boolean_of);
  take(o, "terminal_scrollback", s.terminal_scrollback, fault, whole(1000, 50000));
  take(o, "terminal_option_as_meta", s.terminal_option_as_meta, fault, boolean_of);
  take(o, "terminal_copy_on_select", s.terminal_copy_on_select, fault, boolean_of);
  take(o, "terminal_shell", s.terminal_shell, fault, idea_folder_of);
  take(o, "terminal_ligatures", s.terminal_ligatures, fault, boolean_of);
  take(o, "code_ligatures", s.code_ligatures, fault, boolean_of);
  take(o, "show_whats_new_indicator", s.show_whats_new_indicator, fault, boolean_of);
  take(o, "idea_folder", s.idea_folder, fault, idea_folder_of);
  take(o, "session_parent", s.session_parent, fault, idea_folder_of);
  take(o, "default_harness", s.default_harness, fault, harness_of);
  take(o, "ask_recap", s.ask_recap, fault, boolean_of);
  take(o, "tracker_address", s.tracker_address, fault, tracker_address_of);
  take(o, "light_theme", s.light_theme, fault, theme_of);
  take(o, "dark_theme", s.dark_theme, fault, theme_of);
  take(o, "window_opacity", s.window_opacity, fault, whole(0, 100));
  // Does not go through take, because the error here is a text to be printed, not Unread. One bad
  // reply drops the whole stored list in favour of the defaults.
  if (auto found = o.find("quick_responses"); found != o.end()) {
    auto list = quick_responses_of(*found);
    if (list) {
      s.quick_responses = std::move(*list);
    } else {
      fault = true;
      print("brelk: the record settings has a bad quick_responses (" + list.error() +
            "), so it holds the default quick responses\n");
    }
  }
  // Keys of earlier versions: their values are not used, and the write-back drops them.
  if (o.contains("harnesses") || o.contains("worktree_parent")) fault = true;
  // Printed once however many members failed, and also after the line about quick responses. An
  // unknown key other than the two above marks no fault.
  if (fault) print(kCannotUseLine);
  return {std::move(s), fault};
}

}  // namespace brelk::app::settings
