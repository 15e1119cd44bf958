/*
 * Checks spec and initiative names and turns the text of a pointer line into a Pointer. pointer_of
 * takes off the decoration first and then puts each part through valid_id, so the Pointer it
 * returns holds no unchecked name.
 */
#include "daemon/plans/pointer.hpp"

#include "daemon/plans/unicode.hpp"

namespace brelk::plans {

namespace {
bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

bool valid_id(std::string_view text) {
  if (text.empty() || text.size() > 100 || !ascii_alnum(text[0])) return false;
  for (char c : text) {
    if (!ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

std::optional<Pointer> pointer_of(PointerKind kind, std::string_view text) {
  text = unicode::trim(text);
  if (text.starts_with('`')) {
    // A lone backquote both starts and ends the text, so the size test keeps size() - 2 from
    // wrapping.
    if (text.size() < 2 || !text.ends_with('`')) return std::nullopt;
    text = text.substr(1, text.size() - 2);
  }
  Pointer out;
  out.kind = kind;
  std::string_view name = text;
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    const std::string_view home = text.substr(0, slash);
    if (!valid_id(home)) return std::nullopt;
    out.home = std::string(home);
    name = text.substr(slash + 1);
  }
  // A name follows the identifier rule; a second "/" breaks it.
  if (!valid_id(name)) return std::nullopt;
  out.name = std::string(name);
  return out;
}

}  // namespace brelk::plans
