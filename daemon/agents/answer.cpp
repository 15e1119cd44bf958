/*
 * Cuts the framed answer out of a login shell's output and gives it back whole or as named values.
 * Both readers start from answer_body, which finds the frame and does not judge the content. One
 * then turns down the whole body over a control character; the other splits first and judges each
 * field by itself, because the unit separator is a control character too.
 */
#include "daemon/agents/answer.hpp"

#include "platform/utf8.hpp"

namespace brelk::agents::login {

namespace {

// True when the (well-formed) text holds a control character: a byte below 32 or 127, or
// U+0080 to U+009F (C2 80 to C2 9F).
bool has_control(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 32 || b == 127) return true;
    if (b == 0xC2 && at + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[at + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> answer_body(std::string_view bytes) {
  std::string text = utf8::lossy(bytes);
  auto open = text.find(kFrame);
  if (open == std::string::npos) return std::nullopt;
  auto close = text.find(kFrame, open + 1);
  // With x, 0x1E, a, b, 0x1E the marks sit at 1 and 4, so 4 - 1 - 1 = 2 bytes are taken.
  return text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
}

std::optional<std::string> between_separators(std::string_view bytes) {
  auto body = answer_body(bytes);
  if (!body || has_control(*body)) return std::nullopt;
  return body;
}

bool usable(std::string_view value) {
  return !value.empty() && value.front() == '/' && value.size() <= kLongestValue &&
         !has_control(value);
}

std::optional<Values> answer_fields(std::string_view bytes, const std::vector<std::string>& names) {
  auto body = answer_body(bytes);
  if (!body) return std::nullopt;
  std::vector<std::string_view> fields;
  // The fields are views into body, so it has to stay unchanged until they are copied into the
  // map.
  std::string_view rest(*body);
  for (auto unit = rest.find(kUnit); unit != std::string_view::npos; unit = rest.find(kUnit)) {
    fields.push_back(rest.substr(0, unit));
    rest.remove_prefix(unit + 1);
  }
  // The rest after the last separator is a field too, so an empty body gives one empty field.
  fields.push_back(rest);
  if (fields.size() != names.size()) return std::nullopt;
  Values out;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (usable(fields[i])) out.emplace(names[i], std::string(fields[i]));
  return out;
}

}  // namespace brelk::agents::login
