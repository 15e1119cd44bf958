#include "app/codec/requests.hpp"

#include <fmt/format.h>

#include "app/codec/codec.hpp"
#include "platform/utf8.hpp"

namespace brelk::app::codec {

namespace {

// The replacement character as the writer puts it in place of bytes that are not UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::optional<std::string> fault_in(const json::Ordered& v, const std::string& at) {
  switch (v.type()) {
    case json::Ordered::value_t::string:
      if (!utf8::valid(v.get_ref<const std::string&>())) return at;
      return std::nullopt;
    case json::Ordered::value_t::array: {
      std::size_t k = 0;
      for (const auto& e : v) {
        if (auto found = fault_in(e, fmt::format("{}[{}]", at, k))) return found;
        ++k;
      }
      return std::nullopt;
    }
    case json::Ordered::value_t::object:
      for (const auto& [key, e] : v.items()) {
        // A key that is not UTF-8 is named by where its object stands (the request itself: "").
        if (!utf8::valid(key)) return at;
        if (auto found = fault_in(e, at.empty() ? key : at + "." + key)) return found;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> text_fault_of(const json::Ordered& tree) { return fault_in(tree, ""); }

std::string not_utf8(std::string_view key) {
  if (key.empty()) return "a key of the request is not valid UTF-8, so the request was not sent";
  return fmt::format("the text of \"{}\" is not valid UTF-8, so the request was not sent", key);
}

std::expected<Frame, std::string> Request::checked_frame(std::uint64_t id) const {
  Frame frame = to_frame(id);
  // The writer puts the replacement character where it met bytes that are not UTF-8, so a body
  // without one came from well-formed texts alone; with one (a text may hold it), the texts are
  // looked at one by one.
  if (frame.body.find(kReplacement) != std::string::npos) {
    if (auto key = text_fault()) return std::unexpected(not_utf8(*key));
  }
  return frame;
}

namespace {
struct ScopeArgument {
  control::Scope scope = control::Scope::fixed;
  static constexpr std::string_view record_name = "ScopeArgument";
  static auto fields() { return std::tuple{record::field("scope", &ScopeArgument::scope)}; }
};
}  // namespace

Result<control::Scope> scope_argument(const json::Value& args) {
  auto read = record::from_value<ScopeArgument>(args, kUiArgument);
  if (!read) return std::unexpected(read.error());
  return read->scope;
}

}  // namespace brelk::app::codec
