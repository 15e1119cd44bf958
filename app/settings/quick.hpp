#pragma once
// Quick responses: the canned replies that the main window offers on an open review thread.
//
//   QuickResponse              id, emoji, label and text; written as an object with the members
//                              in that order.
//   default_quick_responses()  the six replies of a fresh install.
//   quick_responses_of(value)  the list a JSON value holds, checked, or the text of its first
//                              fault. An element is an object with exactly the four keys, each a
//                              string, or an array of exactly four strings in the same order.
//                              At most kMaxQuickResponses elements; then per element, in list
//                              order: the id (1 to 32 bytes of a-z, 0-9, - and _), its
//                              uniqueness, the emoji (not blank, at most 16 bytes, no control
//                              character), the label (1 to 40 bytes) and the text (1 to 200
//                              bytes), both with no control character and no direction mark.
//                              Lengths are bytes of UTF-8. The texts are kept as they are.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json.hpp"
#include "protocol/record.hpp"

namespace brelk::app::settings {

inline constexpr std::size_t kMaxQuickResponses = 12;

struct QuickResponse {
  std::string id;
  std::string emoji;
  std::string label;
  std::string text;
  static constexpr std::string_view record_name = "QuickResponse";
  static auto fields() {
    return std::tuple{record::field("id", &QuickResponse::id), record::field("emoji", &QuickResponse::emoji),
                      record::field("label", &QuickResponse::label), record::field("text", &QuickResponse::text)};
  }
  bool operator==(const QuickResponse&) const = default;
};

std::vector<QuickResponse> default_quick_responses();

std::expected<std::vector<QuickResponse>, std::string> quick_responses_of(const json::Value& value);

}  // namespace brelk::app::settings
