#pragma once
// The cleaning of what outside commands print before it is shown or passed on.
//
//   clean_text(text)     drops the control characters but tab and line feed (below 9, 11 to 31,
//                        127 to 159) and the bidirectional formatting characters (U+061C,
//                        U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069); keeps at most the
//                        first 2,048 characters left; trims Unicode white space at both ends.
//   clean(bytes)         lossy UTF-8 (one U+FFFD per maximal ill-formed subsequence), one
//                        leading U+FFFD dropped, then clean_text.
//   clean_stdout(bytes)  as clean, with no bound on the length.
#include <string>
#include <string_view>

namespace brelk::agents::login {

inline constexpr std::size_t kCleanChars = 2048;

std::string clean_text(std::string_view text);
std::string clean(std::string_view bytes);
std::string clean_stdout(std::string_view bytes);

}  // namespace brelk::agents::login
