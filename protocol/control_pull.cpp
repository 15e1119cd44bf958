/*
 * Binds the pull request and avatar request names to their body types, and checks a comment's
 * visibility word against a fixed list.
 */
#include "protocol/control_pull.hpp"

#include <array>

namespace brelk::control {

bool VisibilityWord::read(const json::Value& in, std::string& out, record::Reader& r) const {
  static constexpr std::array<std::string_view, 2> kWords = {"local", "github"};
  // Must come first: get_ref below needs a string value.
  if (!in.is_string()) return r.invalid_type(in, "variant identifier");
  const auto& word = in.get_ref<const std::string&>();
  for (const auto w : kWords) {
    if (word == w) {
      // Set on an exact match alone, so a refused word such as "GitHub" leaves out unchanged.
      out = word;
      return true;
    }
  }
  return r.unknown_variant(word, kWords.data(), kWords.size());
}

void plug_pull(Table& table) {
  table.plug<req::PullList>(Name::PullList);
  table.plug<req::PullDetail>(Name::PullDetail);
  table.plug<req::AvatarGet>(Name::AvatarGet);
  table.plug<req::PullRefresh>(Name::PullRefresh);
  table.plug<req::PullComment>(Name::PullComment);
}

}  // namespace brelk::control
