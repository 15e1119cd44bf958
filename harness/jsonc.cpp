#include "harness/jsonc.hpp"

#include <fmt/format.h>

#include "harness/scan.hpp"

namespace brelk::harness::jsonc {

namespace {
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

std::string char_literal(char32_t c) {
  switch (c) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\t': return "'\\t'";
    case '\r': return "'\\r'";
    case '\n': return "'\\n'";
    case 0: return "'\\0'";
    default: break;
  }
  bool other_space = c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
                     c == 0x202F || c == 0x205F || c == 0x3000;
  bool shown = c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && !other_space && c != 0xFEFF && c != 0xAD &&
               !(c >= 0x200B && c <= 0x200F) && !(c >= 0x2028 && c <= 0x202E) &&
               !(c >= 0x2060 && c <= 0x206F);
  if (!shown) return fmt::format("'\\u{{{:x}}}'", static_cast<unsigned>(c));
  std::string out = "'";
  scan::append_utf8(out, c);
  out += '\'';
  return out;
}

std::unexpected<Failure> Parser::fail(std::size_t at, std::string_view message) const {
  std::size_t line = 1;
  std::size_t end = at < t_.size() ? at : t_.size();
  for (std::size_t i = 0; i < end; ++i)
    if (t_[i] == '\n') ++line;
  return brelk::fail("invalid-data", fmt::format("line {}: {}", line, message));
}

Result<void> Parser::skip() {
  while (p_ < t_.size()) {
    char c = t_[p_];
    if (blank(c)) {
      ++p_;
    } else if (c == '/' && p_ + 1 < t_.size() && t_[p_ + 1] == '/') {
      auto lf = t_.find('\n', p_ + 2);
      p_ = lf == std::string_view::npos ? t_.size() : lf;
    } else if (c == '/' && p_ + 1 < t_.size() && t_[p_ + 1] == '*') {
      auto close = t_.find("*/", p_ + 2);
      if (close == std::string_view::npos) return fail(p_, "a comment is not closed");
      p_ = close + 2;
    } else {
      break;
    }
  }
  return {};
}

Result<std::string> Parser::string() {
  std::size_t start = p_;
  std::string out;
  switch (scan::string(t_, p_, out)) {
    case scan::StringError::None: return out;
    case scan::StringError::NotClosed: return fail(start, "a string is not closed");
    case scan::StringError::Control:
      return fail(start, "a string holds a line break or a control character");
    case scan::StringError::BadEscape:
      return fail(start, "a string holds an escape that is not valid");
    case scan::StringError::Invalid: return fail(start, "a string is not valid");
  }
  return out;
}

Result<Parsed> Parser::value(int depth) {
  if (depth > kMaxDepth) return fail(p_, "the nesting is too deep");
  if (auto r = skip(); !r) return std::unexpected(r.error());
  if (p_ >= t_.size()) return fail(t_.size(), "a value is missing");
  char c = t_[p_];
  std::size_t start = p_;
  if (c == '"') {
    auto s = string();
    if (!s) return std::unexpected(s.error());
    return Parsed{Node{Kind{}, start, p_}, Json(std::move(*s))};
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    auto end = scan::number_end(t_, p_);
    Json number;
    if (!end || scan::number_value(t_.substr(p_, *end - p_), number) != scan::NumberError::None)
      return fail(start, "a number is not valid");
    number.keep_number_text(t_.substr(p_, *end - p_));
    p_ = *end;
    return Parsed{Node{Kind{}, start, p_}, std::move(number)};
  }
  if (c == '[') return array(depth);
  if (c == '{') return object(depth);
  struct Word {
    std::string_view text;
    Json value;
  };
  for (const auto& w : {Word{"true", Json(true)}, Word{"false", Json(false)},
                        Word{"null", Json(nullptr)}}) {
    if (t_.substr(p_, w.text.size()) == w.text) {
      p_ += w.text.size();
      return Parsed{Node{Kind{}, start, p_}, w.value};
    }
  }
  std::size_t len = 0;
  char32_t ch = scan::decode_utf8(t_, p_, len);
  return fail(start, fmt::format("the character {} is not expected", char_literal(ch)));
}

Result<Parsed> Parser::array(int depth) {
  std::size_t open = p_;
  ++p_;
  Json::Array items;
  while (true) {
    if (auto r = skip(); !r) return std::unexpected(r.error());
    if (p_ >= t_.size()) return fail(open, "an array is not closed");
    if (t_[p_] == ']') {
      ++p_;
      return Parsed{Node{Kind{}, open, p_}, Json(std::move(items))};
    }
    auto item = value(depth + 1);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(item->value));
    if (auto r = skip(); !r) return std::unexpected(r.error());
    if (p_ >= t_.size()) return fail(open, "an array is not closed");
    if (t_[p_] == ',') {
      ++p_;
      continue;
    }
    if (t_[p_] == ']') continue;
    return fail(p_, "a comma is missing");
  }
}

Result<Parsed> Parser::object(int depth) {
  std::size_t open = p_;
  ++p_;
  Node node{Kind{true, {}}, open, open};
  Json::Object members;
  while (true) {
    if (auto r = skip(); !r) return std::unexpected(r.error());
    if (p_ >= t_.size()) return fail(open, "an object is not closed");
    if (t_[p_] == '}') {
      ++p_;
      node.end = p_;
      return Parsed{std::move(node), Json(std::move(members))};
    }
    if (t_[p_] != '"') return fail(p_, "a key is expected");
    std::size_t member_start = p_;
    auto key = string();
    if (!key) return std::unexpected(key.error());
    if (auto r = skip(); !r) return std::unexpected(r.error());
    if (p_ >= t_.size() || t_[p_] != ':') return fail(p_, "a colon is missing");
    ++p_;
    auto v = value(depth + 1);
    if (!v) return std::unexpected(v.error());
    if (auto r = skip(); !r) return std::unexpected(r.error());
    if (p_ >= t_.size()) return fail(open, "an object is not closed");
    std::optional<Span> comma;
    if (t_[p_] == ',') {
      comma = Span{p_, p_ + 1};
      ++p_;
    } else if (t_[p_] != '}') {
      return fail(p_, "a comma is missing");
    }
    members.emplace_back(*key, std::move(v->value));
    node.kind.entries.push_back(Entry{std::move(*key), std::move(v->node), comma, member_start});
  }
}

Result<Parsed> parse(std::string_view text) {
  if (text.size() > kMaxText) return brelk::fail("invalid-data", "the file is over 4 MiB");
  std::size_t start = 0;
  if (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
  Parser p(text, start);
  auto v = p.value(0);
  if (!v) return v;
  if (auto r = p.skip(); !r) return std::unexpected(r.error());
  if (p.position() < text.size()) return p.fail(p.position(), "text follows the value");
  if (!v->node.kind.object) return brelk::fail("invalid-data", "the file is not an object");
  return v;
}

}  // namespace brelk::harness::jsonc
