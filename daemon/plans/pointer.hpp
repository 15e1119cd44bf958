#pragma once
// Spec names and the pointer lines of initiative task lists.
//
//   valid_id(text)        1 to 100 bytes; the first an ASCII letter or digit; every byte an ASCII
//                         letter, digit, "-", "." or "_". The one rule for change names, pointer
//                         names and pointer homes.
//   pointer_of(kind, t)   the pointer of the text after "spec:" or "initiative:": trimmed, one
//                         pair of enclosing backquotes removed, then "home/name" (split at the
//                         first "/") or "name"; none when a part breaks valid_id.
#include <optional>
#include <string>
#include <string_view>

#include "protocol/spec_rows.hpp"

namespace brelk::plans {

bool valid_id(std::string_view text);

struct Pointer {
  std::string name{};
  std::optional<std::string> home{};
  PointerKind kind = PointerKind::spec;
  bool operator==(const Pointer&) const = default;
};

std::optional<Pointer> pointer_of(PointerKind kind, std::string_view text);

}  // namespace brelk::plans
