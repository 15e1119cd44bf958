#pragma once
// Reading what the login shell answered. An answer is framed by 0x1E; several values inside one
// answer are split by 0x1F. Pure functions of the bytes.
//
//   answer_body(bytes)        lossy UTF-8 of the bytes after the first 0x1E up to the next one
//                             (or the end); none without a 0x1E.
//   between_separators(bytes) the body, none when it holds a control character (below 32, 127
//                             to 159). An empty value is a value.
//   usable(value)             a value a lookup hands on: non-empty, absolute, at most 1,024
//                             bytes, no control character.
//   answer_fields(bytes, names)   the body split at 0x1F and paired with `names` in order; only
//                             usable fields enter the map. None without a body, or when the
//                             number of fields is not the number of names.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelk::agents::login {

using Values = std::map<std::string, std::string>;

inline constexpr char kFrame = '\x1e';
inline constexpr char kUnit = '\x1f';
inline constexpr std::size_t kLongestValue = 1024;

std::optional<std::string> answer_body(std::string_view bytes);
std::optional<std::string> between_separators(std::string_view bytes);
bool usable(std::string_view value);
std::optional<Values> answer_fields(std::string_view bytes, const std::vector<std::string>& names);

}  // namespace brelk::agents::login
