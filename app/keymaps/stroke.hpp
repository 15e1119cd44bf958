#pragma once
// Key strokes: the grammar of the keys in the keymaps record and of the menu's accelerators.
//
//   Stroke                  the four modifier flags and a key code of the closed list.
//   Stroke::parse(text)     a stroke in canonical text: the modifiers that are set, strictly in
//                           the order ctrl, alt, shift, cmd, each followed by "+", then the key
//                           code ("ctrl+shift+KeyP"); or the failure text.
//   Stroke::text()          the canonical text of the stroke.
//   is_code(text)           whether the text is a key code of the closed list: KeyA-KeyZ,
//                           Digit0-Digit9, F1-F20 (no leading zero) and 25 named codes.
//   is_typing_key(code)     the codes that type a character when pressed with no modifier
//                           but shift: letters, digits, Space and the punctuation codes.
//   parse_accelerator(text) the lenient form in which menu defaults and menu keys come:
//                           modifier words in any order and case ("command+shift+p",
//                           "Option+,"), a single character for the key; or the failure text.
//   accelerator_text(s)     "Ctrl+", "Alt+", "Shift+", "CmdOrCtrl+" for the flags that are set,
//                           in that order, then the key code ("Alt+CmdOrCtrl+Backspace").
//
// The flags are the keymaps' own: on Linux the window reads cmd from the Control key and ctrl
// from the Super key, but the texts stay the same on every platform.
#include <compare>
#include <expected>
#include <string>
#include <string_view>

namespace brelk::app::keymaps {

struct Stroke {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool cmd = false;
  std::string key;

  static std::expected<Stroke, std::string> parse(std::string_view text);
  std::string text() const;

  auto operator<=>(const Stroke&) const = default;
  bool operator==(const Stroke&) const = default;
};

bool is_code(std::string_view text);
bool is_typing_key(std::string_view code);

std::expected<Stroke, std::string> parse_accelerator(std::string_view text);
std::string accelerator_text(const Stroke& stroke);

}  // namespace brelk::app::keymaps
