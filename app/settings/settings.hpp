#pragma once
// The settings record of the window: one JSON object of 25 members that the daemon keeps as the
// named record "settings". Everything here is a function of its inputs: no state, no lock.
//
//   Settings                 the members in table order; Settings::defaults() is a fresh install.
//   stored(s)                the body kept as the record: compact, every object's keys in byte
//                            order. payload(s) is the same value with the members in table order,
//                            as the pages receive it; so are Now and Section (to_text).
//   number(out, v)           a double member: a whole value under 1e9 in magnitude as an
//                            integer (13), any other finite value in the shortest text that reads
//                            back as the same double (12.5, 1.55), a value that is not finite as
//                            null.
//   read(body)               the stored body (none: the daemon has no record) member by member:
//                            a member that does not meet its rule keeps its default. The stderr
//                            lines, and `rewrite` when the cleaned settings are to be written
//                            back (a bad member, or one of the two legacy keys "harnesses" and
//                            "worktree_parent"). It never fails.
//   checked(body, families, current)   a whole settings object from the Settings window, checked
//                            in the table's order against the current settings: the new
//                            settings, or the text of the first fault.
//   change(body, families, current, keep, announce, write)   checked, then keep, announce and
//                            write with the new settings, each once and in that order; the
//                            result of write. After a fault none of the three runs.
//   checked_idea_folder(p), checked_session_parent(p)   a picked folder, or its fault.
//   idea_parent(idea_folder, home)   where a new idea is made: the idea folder, else home/Brelk.
//
// The rule readers (idea_folder_of, family_of, tracker_address_of, cursor_of, theme_of and the
// number and boolean rules) give the value a JSON value holds under the rule, or Unread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/settings/quick.hpp"
#include "protocol/json.hpp"
#include "protocol/record.hpp"

namespace brelk::app::settings {

enum class Cursor { block, bar };
inline auto describe(Cursor) {
  return record::words<Cursor>("Cursor", {{Cursor::block, "block"}, {Cursor::bar, "bar"}});
}

// The four sections of the Settings window.
enum class Section { general, appearance, keyboard, harnesses };
inline auto describe(Section) {
  return record::words<Section>("Section", {{Section::general, "general"},
                                            {Section::appearance, "appearance"},
                                            {Section::keyboard, "keyboard"},
                                            {Section::harnesses, "harnesses"}});
}
// The section a text names; none for any other text.
std::optional<Section> section_of(std::string_view word);

// Writes a double member as described above.
void number(record::TextOut& out, double v);
std::string number_text(double v);

// The codec of the double members: both writers go through number().
struct Number {
  static void write(json::Ordered& out, double v);
  static void write_text(record::TextOut& out, double v) { number(out, v); }
  static bool read(const json::Value& in, double& out, record::Reader& r);
};

struct Settings {
  std::uint8_t interface_size = 13;
  std::optional<std::string> code_family;
  double code_size = 13;
  double code_line_height = 1.55;
  std::optional<std::string> terminal_family;
  double terminal_size = 12.5;
  double terminal_line_height = 1.45;
  Cursor terminal_cursor = Cursor::block;
  bool terminal_cursor_blink = false;
  std::uint32_t terminal_scrollback = 10000;
  bool terminal_option_as_meta = false;
  bool terminal_copy_on_select = false;
  std::optional<std::string> terminal_shell;
  bool terminal_ligatures = false;
  bool code_ligatures = false;
  bool show_whats_new_indicator = true;
  std::optional<std::string> idea_folder;
  std::optional<std::string> session_parent;
  std::string default_harness = "claude";
  bool ask_recap = true;
  std::optional<std::string> tracker_address;
  std::string light_theme = "paper-light";
  std::string dark_theme = "graphite";
  std::uint8_t window_opacity = 50;
  std::vector<QuickResponse> quick_responses = default_quick_responses();

  static Settings defaults() { return Settings{}; }

  static constexpr std::string_view record_name = "Settings";
  static auto fields() {
    using record::field;
    using S = Settings;
    return std::tuple{field("interface_size", &S::interface_size),
                      field("code_family", &S::code_family),
                      field("code_size", &S::code_size, record::req, Number{}),
                      field("code_line_height", &S::code_line_height, record::req, Number{}),
                      field("terminal_family", &S::terminal_family),
                      field("terminal_size", &S::terminal_size, record::req, Number{}),
                      field("terminal_line_height", &S::terminal_line_height, record::req, Number{}),
                      field("terminal_cursor", &S::terminal_cursor),
                      field("terminal_cursor_blink", &S::terminal_cursor_blink),
                      field("terminal_scrollback", &S::terminal_scrollback),
                      field("terminal_option_as_meta", &S::terminal_option_as_meta),
                      field("terminal_copy_on_select", &S::terminal_copy_on_select),
                      field("terminal_shell", &S::terminal_shell),
                      field("terminal_ligatures", &S::terminal_ligatures),
                      field("code_ligatures", &S::code_ligatures),
                      field("show_whats_new_indicator", &S::show_whats_new_indicator),
                      field("idea_folder", &S::idea_folder),
                      field("session_parent", &S::session_parent),
                      field("default_harness", &S::default_harness),
                      field("ask_recap", &S::ask_recap),
                      field("tracker_address", &S::tracker_address),
                      field("light_theme", &S::light_theme),
                      field("dark_theme", &S::dark_theme),
                      field("window_opacity", &S::window_opacity),
                      field("quick_responses", &S::quick_responses)};
  }
  bool operator==(const Settings&) const = default;
};

// What the Settings window receives with every change.
struct Now {
  Settings settings;
  std::optional<std::string> idea_folder_shown;  // left out when there is none
  std::vector<std::string> shells;
  static constexpr std::string_view record_name = "Now";
  static auto fields() {
    return std::tuple{record::field("settings", &Now::settings),
                      record::field("idea_folder_shown", &Now::idea_folder_shown, record::opt_omit),
                      record::field("shells", &Now::shells)};
  }
  bool operator==(const Now&) const = default;
};

std::string stored(const Settings& s);
std::string payload(const Settings& s);

// ---- the rules ---------------------------------------------------------------------------------

// The mark of a value that does not meet its rule.
struct Unread {
  bool operator==(const Unread&) const = default;
};
template <class T>
using Rule = std::expected<T, Unread>;

// The path rule: null (none), or a text that begins with "/", is 1 to 1,024 bytes and holds no
// control character.
Rule<std::optional<std::string>> idea_folder_of(const json::Value& v);
// The family rule: null (none), or a text of 1 to 128 bytes with no control character and no
// invisible mark. Whether the family is installed is not asked here.
Rule<std::optional<std::string>> family_of(const json::Value& v);
// The tracker rule: null or "" (none), or 5 to 1,024 bytes that hold "{id}", begin with
// "https://" or "http://" and hold no white space and no control character.
Rule<std::optional<std::string>> tracker_address_of(const json::Value& v);
// "block" or "bar", or an object with that one key and a null value.
Rule<Cursor> cursor_of(const json::Value& v);
// 1 to 40 bytes of a-z, 0-9 and "-".
Rule<std::string> theme_of(const json::Value& v);
// An integer token without sign, from lo to hi: 13 passes, 13.0 and -1 do not.
Rule<std::uint64_t> whole_of(const json::Value& v, std::uint64_t lo, std::uint64_t hi);
// Any number from 9 to 24 in steps of 0.5.
Rule<double> half_step_of(const json::Value& v);
// Any finite number from 1 to 2.
Rule<double> line_height_of(const json::Value& v);
Rule<bool> boolean_of(const json::Value& v);
// A text that the harness registry knows.
Rule<std::string> harness_of(const json::Value& v);

// ---- reading, changing -------------------------------------------------------------------------

inline constexpr std::string_view kNotObjectLine =
    "brelk: the record settings is not an object, so each setting takes its default\n";
inline constexpr std::string_view kCannotUseLine =
    "brelk: the record settings has a field that Brelk cannot use, so that field takes its default\n";

struct Read {
  Settings settings;
  bool rewrite = false;
};
Read read(std::optional<std::string_view> body);

using Checked = std::expected<Settings, std::string>;
Checked checked(const json::Value& body, const std::vector<std::string>& families, const Settings& current);

// `write` gives a std::expected whose error is a text; its result is the result of change.
template <class Keep, class Announce, class Write>
auto change(const json::Value& body, const std::vector<std::string>& families, const Settings& current,
            Keep&& keep, Announce&& announce, Write&& write) -> std::invoke_result_t<Write&, const Settings&> {
  auto next = checked(body, families, current);
  if (!next) return std::unexpected(std::move(next.error()));
  keep(std::as_const(*next));
  announce(std::as_const(*next));
  return write(std::as_const(*next));
}

std::expected<std::string, std::string> checked_idea_folder(std::string_view path);
std::expected<std::string, std::string> checked_session_parent(std::string_view path);

std::string idea_parent(const std::optional<std::string>& idea_folder, const std::filesystem::path& home);

}  // namespace brelk::app::settings
