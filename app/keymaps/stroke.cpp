/*
 * Converts between key texts and Stroke values, in a strict canonical form and a lenient
 * accelerator form. Both parsers split the text at its plus signs, take the last segment as the
 * key and read the earlier ones as modifiers. Both return only keys that is_code accepts, so
 * either writer can turn a parsed stroke into text that its own parser reads back to an equal
 * stroke. Nothing is shared between calls but constant tables.
 */
#include "app/keymaps/stroke.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "protocol/text.hpp"

namespace brelk::app::keymaps {

namespace {

constexpr std::array<std::string_view, 25> kNamedCodes = {
    "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Enter", "Escape", "Backspace", "Delete", "Tab",
    "Space", "Home", "End", "PageUp", "PageDown", "Backquote", "Minus", "Equal", "BracketLeft",
    "BracketRight", "Backslash", "Semicolon", "Quote", "Comma", "Period", "Slash"};

// Each name here must also stand in kNamedCodes. The thirteen left out, such as Enter, Tab and the
// arrows, count as keys that type no character.
constexpr std::array<std::string_view, 12> kTypingNamed = {
    "Space", "Minus", "Equal", "Quote", "Comma", "Slash", "Period", "Backquote", "Backslash",
    "Semicolon", "BracketLeft", "BracketRight"};

// The segments of a text between its "+" signs (an empty text is one empty segment).
std::vector<std::string_view> segments_of(std::string_view text) {
  // The result holds at least one segment, so callers may take back() unchecked. A trailing plus
  // leaves an empty last segment: "ctrl+" gives "ctrl" and "", and the empty key is then refused.
  // The views point into the caller's text and must not outlive it.
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (;;) {
    const auto plus = text.find('+', from);
    if (plus == std::string_view::npos) {
      out.push_back(text.substr(from));
      return out;
    }
    out.push_back(text.substr(from, plus - from));
    from = plus + 1;
  }
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// The code a single character of an accelerator stands for; empty when it stands for none.
std::string code_of_character(char c) {
  if (is_upper(c)) return std::string("Key") + c;
  if (c >= 'a' && c <= 'z') return std::string("Key") + static_cast<char>(c - 'a' + 'A');
  if (is_digit(c)) return std::string("Digit") + c;
  switch (c) {
    case '\'': return "Quote";
    case ',': return "Comma";
    case '-': return "Minus";
    case '.': return "Period";
    case '/': return "Slash";
    case ';': return "Semicolon";
    case '=': return "Equal";
    case '[': return "BracketLeft";
    case '\\': return "Backslash";
    case ']': return "BracketRight";
    case '`': return "Backquote";
    default: return {};
  }
}

}  // namespace

bool is_code(std::string_view text) {
  if (std::find(kNamedCodes.begin(), kNamedCodes.end(), text) != kNamedCodes.end()) return true;
  // The length test comes first, so the index stays in range and longer texts such as "KeyAB"
  // fail. The letter must be upper case: "Keya" is no code.
  if (text.size() == 4 && text.starts_with("Key")) return is_upper(text[3]);
  if (text.size() == 6 && text.starts_with("Digit")) return is_digit(text[5]);
  if (text.size() == 2 && text[0] == 'F') return text[1] >= '1' && text[1] <= '9';
  if (text.size() == 3 && text[0] == 'F') {
    // After a 1 any digit will do, giving F10 to F19; after a 2 only 0 will, giving F20. "F01" and
    // "F21" fail.
    return text[1] == '1' ? is_digit(text[2]) : text[1] == '2' && text[2] == '0';
  }
  return false;
}

bool is_typing_key(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key")) return is_upper(code[3]);
  if (code.size() == 6 && code.starts_with("Digit")) return is_digit(code[5]);
  return std::find(kTypingNamed.begin(), kTypingNamed.end(), code) != kTypingNamed.end();
}

std::expected<Stroke, std::string> Stroke::parse(std::string_view text) {
  const auto segments = segments_of(text);
  Stroke out;
  out.key = std::string(segments.back());
  if (!is_code(out.key)) return std::unexpected(fmt::format("{} has no key of the closed list", text::quoted(text)));
  // Each modifier must stand after the one before it in this order; so none repeats.
  static constexpr std::array<std::string_view, 4> kOrder = {"ctrl", "alt", "shift", "cmd"};
  // The same index is used for kOrder and for these pointers, so the two must keep one order.
  bool* const flags[4] = {&out.ctrl, &out.alt, &out.shift, &out.cmd};
  std::size_t next = 0;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    // The search starts after the last modifier found. In "ctrl+shift+KeyP", ctrl is found at 0
    // and shift at 2, passing over alt. In "shift+ctrl+KeyP", shift sets next to 3, so the search
    // for ctrl runs to the end and the text is refused.
    std::size_t at = next;
    while (at < kOrder.size() && kOrder[at] != segments[i]) ++at;
    if (at == kOrder.size()) {
      return std::unexpected(fmt::format("{} has a modifier out of order, repeated, or unknown", text::quoted(text)));
    }
    *flags[at] = true;
    next = at + 1;
  }
  return out;
}

std::string Stroke::text() const {
  std::string out;
  if (ctrl) out += "ctrl+";
  if (alt) out += "alt+";
  if (shift) out += "shift+";
  if (cmd) out += "cmd+";
  return out + key;
}

std::expected<Stroke, std::string> parse_accelerator(std::string_view text) {
  const auto segments = segments_of(text);
  Stroke out;
  const std::string_view key = segments.back();
  // A full code must match in exact case, while a single letter may have either: "P" and "p" both
  // become KeyP. Any other text leaves the key empty, which the check below turns into the
  // failure.
  if (is_code(key)) {
    out.key = std::string(key);
  } else if (key.size() == 1) {
    out.key = code_of_character(key[0]);
  }
  if (out.key.empty()) {
    return std::unexpected(fmt::format("the accelerator {} has a key outside the closed list", text::quoted(text)));
  }
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    std::string word(segments[i]);
    std::transform(word.begin(), word.end(), word.begin(), ascii_lower);
    bool* flag = nullptr;
    if (word == "ctrl" || word == "control") {
      flag = &out.ctrl;
    } else if (word == "alt" || word == "option") {
      flag = &out.alt;
    } else if (word == "shift") {
      flag = &out.shift;
    } else if (word == "cmd" || word == "meta" || word == "super" || word == "command" || word == "cmdorctrl" ||
               word == "cmdorcontrol" || word == "commandorctrl" || word == "commandorcontrol") {
      // CmdOrCtrl sets cmd and not ctrl, so "Ctrl+CmdOrCtrl+K" holds two different modifiers.
      // "cmd+super+k" is refused as a repeat, because both words lead to this one flag.
      flag = &out.cmd;
    }
    if (flag == nullptr) {
      return std::unexpected(fmt::format("the accelerator {} has an unknown modifier", text::quoted(text)));
    }
    if (*flag) return std::unexpected(fmt::format("the accelerator {} repeats a modifier", text::quoted(text)));
    *flag = true;
  }
  return out;
}

std::string accelerator_text(const Stroke& stroke) {
  std::string out;
  if (stroke.ctrl) out += "Ctrl+";
  if (stroke.alt) out += "Alt+";
  if (stroke.shift) out += "Shift+";
  if (stroke.cmd) out += "CmdOrCtrl+";
  return out + stroke.key;
}

}  // namespace brelk::app::keymaps
