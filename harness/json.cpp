#include "harness/json.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "harness/scan.hpp"

namespace brelk::harness {

namespace {

// A strict reader: no comments, no trailing commas, whitespace is space, tab, LF and CR.
class Strict {
 public:
  explicit Strict(std::string_view text) : t_(text) {}

  Result<Json> document() {
    if (!scan::valid_utf8(t_)) return failure(0, "the text is not valid UTF-8");
    Json v;
    if (auto r = value(0, v); !r) return std::unexpected(r.error());
    blanks();
    if (p_ < t_.size()) return failure(p_, "trailing characters");
    return v;
  }

 private:
  using Step = Result<void>;

  std::unexpected<Failure> failure(std::size_t at, std::string_view what) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < t_.size(); ++i) {
      if (t_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return fail("invalid-data", fmt::format("{} at line {} column {}", what, line, column));
  }

  void blanks() {
    while (p_ < t_.size() &&
           (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r'))
      ++p_;
  }

  bool word(std::string_view w) {
    if (t_.substr(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  Step string_at(std::string& out) {
    std::size_t start = p_;
    switch (scan::string(t_, p_, out)) {
      case scan::StringError::None: return {};
      case scan::StringError::NotClosed: return failure(t_.size(), "EOF while parsing a string");
      case scan::StringError::Control: return failure(start, "control character in a string");
      case scan::StringError::BadEscape: return failure(start, "invalid escape");
      case scan::StringError::Invalid: return failure(start, "lone surrogate in a string");
    }
    return {};
  }

  Step value(int depth, Json& out) {
    blanks();
    if (p_ >= t_.size()) return failure(p_, "EOF while parsing a value");
    char c = t_[p_];
    if (c == '"') {
      std::string s;
      if (auto r = string_at(s); !r) return r;
      out = Json(std::move(s));
      return {};
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      auto end = scan::number_end(t_, p_);
      if (!end) return failure(p_, "invalid number");
      switch (scan::number_value(t_.substr(p_, *end - p_), out)) {
        case scan::NumberError::None: out.keep_number_text(t_.substr(p_, *end - p_)); break;
        case scan::NumberError::OutOfRange: return failure(p_, "number out of range");
        case scan::NumberError::NotFinite: return failure(p_, "a number that JSON cannot hold");
      }
      p_ = *end;
      return {};
    }
    if (c == '[' || c == '{') {
      if (depth >= Json::kMaxDepth) return failure(p_, "recursion limit exceeded");
      return c == '[' ? array(depth, out) : object(depth, out);
    }
    if (word("true")) { out = Json(true); return {}; }
    if (word("false")) { out = Json(false); return {}; }
    if (word("null")) { out = Json(nullptr); return {}; }
    return failure(p_, "expected value");
  }

  Step array(int depth, Json& out) {
    ++p_;
    Json::Array items;
    blanks();
    if (p_ < t_.size() && t_[p_] == ']') {
      ++p_;
      out = Json(std::move(items));
      return {};
    }
    while (true) {
      Json item;
      if (auto r = value(depth + 1, item); !r) return r;
      items.push_back(std::move(item));
      blanks();
      if (p_ >= t_.size()) return failure(p_, "EOF while parsing a list");
      if (t_[p_] == ',') { ++p_; continue; }
      if (t_[p_] == ']') { ++p_; break; }
      return failure(p_, "expected `,` or `]`");
    }
    out = Json(std::move(items));
    return {};
  }

  Step object(int depth, Json& out) {
    ++p_;
    Json::Object members;
    blanks();
    if (p_ < t_.size() && t_[p_] == '}') {
      ++p_;
      out = Json(std::move(members));
      return {};
    }
    while (true) {
      blanks();
      if (p_ >= t_.size()) return failure(p_, "EOF while parsing an object");
      if (t_[p_] != '"') return failure(p_, "key must be a string");
      std::string key;
      if (auto r = string_at(key); !r) return r;
      blanks();
      if (p_ >= t_.size() || t_[p_] != ':') return failure(p_, "expected `:`");
      ++p_;
      Json v;
      if (auto r = value(depth + 1, v); !r) return r;
      bool replaced = false;
      for (auto& m : members) {
        if (m.first == key) {
          m.second = std::move(v);
          replaced = true;
          break;
        }
      }
      if (!replaced) members.emplace_back(std::move(key), std::move(v));
      blanks();
      if (p_ >= t_.size()) return failure(p_, "EOF while parsing an object");
      if (t_[p_] == ',') { ++p_; continue; }
      if (t_[p_] == '}') { ++p_; break; }
      return failure(p_, "expected `,` or `}`");
    }
    out = Json(std::move(members));
    return {};
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

}  // namespace

Result<Json> Json::parse(std::string_view text) { return Strict(text).document(); }

Json::Type Json::type() const {
  switch (v_.index()) {
    case 0: return Type::Null;
    case 1: return Type::Bool;
    case 2: case 3: case 4: return Type::Number;
    case 5: return Type::String;
    case 6: return Type::Array;
    default: return Type::Object;
  }
}

const Json* Json::get(std::string_view key) const {
  const Object* o = as_object();
  if (!o) return nullptr;
  for (const auto& m : *o)
    if (m.first == key) return &m.second;
  return nullptr;
}

Json* Json::get(std::string_view key) {
  return const_cast<Json*>(static_cast<const Json*>(this)->get(key));
}

bool Json::operator==(const Json& other) const { return v_ == other.v_; }

std::string double_text(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

void quote_into(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(128);
  quote_into(out, text);
  return out;
}

void Json::write(std::string& out, int depth) const {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
          if (!number_text_.empty()) out += number_text_;
          else out += std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          if (!number_text_.empty()) out += number_text_;
          else out += double_text(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          quote_into(out, x);
        } else if constexpr (std::is_same_v<T, Array>) {
          if (x.empty()) {
            out += "[]";
            return;
          }
          out += "[\n";
          for (std::size_t i = 0; i < x.size(); ++i) {
            indent(out, depth + 1);
            x[i].write(out, depth + 1);
            if (i + 1 < x.size()) out += ',';
            out += '\n';
          }
          indent(out, depth);
          out += ']';
        } else {
          if (x.empty()) {
            out += "{}";
            return;
          }
          out += "{\n";
          for (std::size_t i = 0; i < x.size(); ++i) {
            indent(out, depth + 1);
            quote_into(out, x[i].first);
            out += ": ";
            x[i].second.write(out, depth + 1);
            if (i + 1 < x.size()) out += ',';
            out += '\n';
          }
          indent(out, depth);
          out += '}';
        }
      },
      v_);
}

std::string Json::to_pretty() const {
  std::string out;
  write(out, 0);
  out += '\n';
  return out;
}

}  // namespace brelk::harness
