#pragma once
// The ids that agents give threads and comments: "t_" or "c_" and the store's row number in base
// 32 ("abcdefghijklmnopqrstuvwxyz234567", a is 0), most significant digit first, at least six
// digits. Only the canonical form reads back: "t_aaaaab" is 1, "t_aaaaaab" is no id.
//
//   id::encode_with(id::kThread, 1)          "t_aaaaab"; numbers below 1 give "t_aaaaaa"
//   id::decode(id::Kind::thread, "t_aaaaab") 1, or a refusal that tells whether the text is an
//                                            id of the other kind
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brelk::daemon::tools::id {

enum class Kind { thread, comment };

inline constexpr std::string_view kThread = "t_";
inline constexpr std::string_view kComment = "c_";

std::string_view prefix(Kind k);
// "thread" or "comment".
std::string_view word(Kind k);
// An id of that kind, for messages that show the form.
std::string_view example(Kind k);

std::string encode_with(std::string_view prefix, std::int64_t number);

enum class Refused {
  other_kind,  // the text has the other kind's prefix
  not_an_id,
};

std::expected<std::int64_t, Refused> decode(Kind wanted, std::string_view text);

}  // namespace brelk::daemon::tools::id
