/*
 * Turns JSON text into nlohmann values with a recursive descent parser, and turns such values into
 * compact text or key-sorted trees. One Parser walks the text once: value() picks a reader by the
 * first byte, and object() and array() call value() again for what they hold. The readers share
 * the cursor, the line counters and path_, from which repeated keys are noted and a sought value's
 * end is found. Syntax errors travel as exceptions inside and become a failure in run() or an
 * empty result in locate().
 */
#include "protocol/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "platform/utf8.hpp"
#include "protocol/text.hpp"

namespace brelk::json {

std::string at_text(Position p) { return fmt::format(" at line {} column {}", p.line, p.column); }

// Builds one flat map key for a key inside an object: path "a", 2 with key "b" gives k1:ai2:K1:b.
std::string Repeats::place(const Path& object, std::string_view key) {
  // Length-prefixed steps, so that keys holding any byte cannot collide.
  std::string out;
  for (const Step& s : object) {
    if (const auto* k = std::get_if<std::string>(&s)) {
      out += fmt::format("k{}:", k->size());
      out += *k;
    } else {
      out += fmt::format("i{}:", std::get<std::size_t>(s));
    }
  }
  out += fmt::format("K{}:", key.size());
  out += key;
  return out;
}

void Repeats::note(const Path& object, std::string_view key, Position at) {
  // Keeps the first position noted, so a third copy of a key does not move the place of the
  // second.
  places_.try_emplace(place(object, key), at);
}

std::optional<Position> Repeats::find(const Path& object, std::string_view key) const {
  if (places_.empty()) return std::nullopt;
  const auto it = places_.find(place(object, key));
  if (it == places_.end()) return std::nullopt;
  return it->second;
}

namespace {

struct SyntaxError {
  std::string message;
  Position at;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Repeats* repeats = nullptr;            // when set, repeated keys are noted here
  const Path* target = nullptr;          // when set, the end of this value is recorded
  std::optional<Position> target_end;

  Value document() {
    Value v;
    value(v, 0);
    skip_ws();
    if (i_ < s_.size()) throw error_here("trailing characters");
    return v;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  // Place of the value being read, empty for the top one; pushed and popped around each nested
  // value() call. A throw leaves it unbalanced, which does not matter as the parser is then
  // dropped.
  Path path_;

  // Position of the byte at i (the byte about to be read).
  Position here() const { return {line_, i_ - line_start_ + 1}; }
  // Position of the last byte read.
  Position last() const { return {line_, i_ - line_start_}; }
  // Blames the byte at the cursor; error_last blames the one just consumed, which also serves when
  // the input has ended and there is no next byte.
  SyntaxError error_here(std::string m) const { return {std::move(m), here()}; }
  SyntaxError error_last(std::string m) const { return {std::move(m), last()}; }

  // Needs i_ inside the text. A line feed still counts on its own line; the byte after it gets
  // column 1.
  void advance() {
    if (s_[i_] == '\n') {
      ++line_;
      line_start_ = i_ + 1;
    }
    ++i_;
  }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) advance();
  }

  void value(Value& out, int depth) {
    skip_ws();
    if (i_ >= s_.size()) throw error_last("EOF while parsing a value");
    const char c = s_[i_];
    switch (c) {
      case '{': object(out, depth + 1); break;
      case '[': array(out, depth + 1); break;
      case '"': out = string(); break;
      case 't': literal("true"); out = true; break;
      case 'f': literal("false"); out = false; break;
      case 'n': literal("null"); out = nullptr; break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          number(out);
        } else {
          throw error_here("expected value");
        }
    }
    // The cursor now stands just past the value, so last() is its final byte. Later matches
    // overwrite earlier ones, which leaves the last copy of a repeated key.
    if (target != nullptr && path_ == *target) target_end = last();
  }

  void literal(std::string_view word) {
    for (const char w : word) {
      if (i_ >= s_.size()) throw error_last("EOF while parsing a value");
      if (s_[i_] != w) throw error_here("expected ident");
      advance();
    }
  }

  void object(Value& out, int depth) {
    // Tested before recursing further, which bounds the stack use; the error points at the opening
    // brace.
    if (depth > kMaxDepth) throw error_here("recursion limit exceeded");
    advance();  // {
    out = Value::object();
    skip_ws();
    // The empty object is settled here, so that in the loop a closing brace counts only after a
    // member.
    if (i_ < s_.size() && s_[i_] == '}') {
      advance();
      return;
    }
    for (bool first = true;; first = false) {
      skip_ws();
      if (i_ >= s_.size()) throw error_last("EOF while parsing an object");
      if (!first) {
        if (s_[i_] == '}') {
          advance();
          return;
        }
        if (s_[i_] != ',') throw error_here("expected `,` or `}`");
        advance();
        skip_ws();
        if (i_ >= s_.size()) throw error_last("EOF while parsing an object");
        if (s_[i_] == '}') throw error_here("trailing comma");
      }
      if (s_[i_] != '"') throw error_here("key must be a string");
      // One look-up for the key: a repeated key's earlier value is replaced in its place.
      auto [slot, fresh] = out.get_ref<Value::object_t&>().try_emplace(string());
      if (!fresh) {
        // path_ still names the enclosing object, as the key is pushed later, and the cursor is
        // just past the key's closing quote: {"a":1,"a":2} notes column 10.
        if (repeats != nullptr) repeats->note(path_, slot->first, last());
        slot->second = Value();
      }
      skip_ws();
      if (i_ >= s_.size()) throw error_last("EOF while parsing an object");
      if (s_[i_] != ':') throw error_here("expected `:`");
      advance();
      path_.emplace_back(slot->first);
      value(slot->second, depth);
      path_.pop_back();
    }
  }

  void array(Value& out, int depth) {
    if (depth > kMaxDepth) throw error_here("recursion limit exceeded");
    advance();  // [
    out = Value::array();
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      advance();
      return;
    }
    for (std::size_t index = 0;; ++index) {
      if (index > 0) {
        skip_ws();
        if (i_ >= s_.size()) throw error_last("EOF while parsing a list");
        if (s_[i_] == ']') {
          advance();
          return;
        }
        if (s_[i_] != ',') throw error_here("expected `,` or `]`");
        advance();
        skip_ws();
        // End of input is not tested here: value() reports it, so "[1," fails as an unfinished
        // value at column 3.
        if (i_ < s_.size() && s_[i_] == ']') throw error_here("trailing comma");
      }
      path_.emplace_back(index);
      Value element;
      value(element, depth);
      out.push_back(std::move(element));
      path_.pop_back();
    }
  }

  // Reads exactly four hex digits, so the result is at most 0xFFFF: 00e9 gives 14 * 16 + 9 = 233.
  unsigned hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) throw error_last("EOF while parsing a string");
      const char c = s_[i_];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) throw error_here("invalid escape");
      advance();
      v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
  }

  std::string string() {
    advance();  // opening quote
    std::string out;
    while (true) {
      // Copy the plain run, then check it once.
      const std::size_t run = i_;
      while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' &&
             static_cast<unsigned char>(s_[i_]) >= 0x20) {
        ++i_;  // no line feed can be in a string, so no line bookkeeping here
      }
      const std::string_view plain = s_.substr(run, i_ - run);
      // A run ends only at an ASCII byte or the end of input, so no well-formed character is split
      // between checks. As this comes before the end-of-input test, a character cut off by the end
      // is reported as invalid; the position is the run's last byte.
      if (!text::valid_utf8(plain)) throw error_last("invalid unicode code point");
      out += plain;
      if (i_ >= s_.size()) throw error_last("EOF while parsing a string");
      const char c = s_[i_];
      if (c == '"') {
        advance();
        return out;
      }
      if (c != '\\') throw error_here("control character (\\u0000-\\u001F) found while parsing a string");
      advance();
      if (i_ >= s_.size()) throw error_last("EOF while parsing a string");
      const char e = s_[i_];
      advance();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) throw error_last("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high half must be followed at once by a second backslash-u escape; input ending
            // here gives this error too.
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              throw error_here("unexpected end of hex escape");
            }
            advance();
            advance();
            const char32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) throw error_last("lone leading surrogate in hex escape");
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and
            // the largest pair gives 0x10FFFF.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8::append(out, cp);
          break;
        }
        default: throw error_last("invalid escape");
      }
    }
  }

  // Walks the JSON grammar by hand and then converts the same bytes, since std::from_chars alone
  // would accept forms JSON forbids, such as 01 or "1.".
  void number(Value& out) {
    const std::size_t start = i_;
    const bool negative = s_[i_] == '-';
    if (negative) advance();
    const auto digits = [&] {
      std::size_t n = 0;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
        advance();
        ++n;
      }
      return n;
    };
    if (i_ >= s_.size()) throw error_last("EOF while parsing a value");
    if (s_[i_] == '0') {
      advance();
      if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') throw error_here("invalid number");
    } else if (digits() == 0) {
      throw error_here("invalid number");
    }
    bool integral = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      integral = false;
      advance();
      if (digits() == 0) {
        if (i_ >= s_.size()) throw error_last("EOF while parsing a value");
        throw error_here("invalid number");
      }
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integral = false;
      advance();
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) advance();
      if (digits() == 0) {
        if (i_ >= s_.size()) throw error_last("EOF while parsing a value");
        throw error_here("invalid number");
      }
    }
    const char* first = s_.data() + start;
    const char* end = s_.data() + i_;
    if (integral) {
      if (!negative) {
        std::uint64_t u = 0;
        // Fails on overflow and falls through to the float below: 18446744073709551615 stays an
        // integer, 18446744073709551616 does not.
        if (std::from_chars(first, end, u).ec == std::errc()) {
          out = u;
          return;
        }
      } else {
        std::int64_t n = 0;
        // "-0" is a float, as it has no integer of its own.
        if (std::from_chars(first, end, n).ec == std::errc() && n != 0) {
          out = n;
          return;
        }
      }
    }
    double d = 0;
    const auto r = std::from_chars(first, end, d);
    // 1e400 overflows a double and is refused, not turned into infinity.
    if (r.ec != std::errc() || !std::isfinite(d)) throw error_last("number out of range");
    out = d;
  }
};

Result<Noted> run(std::string_view text, bool noting) {
  Noted noted;
  Parser p(text);
  // noted is declared before the parser and outlives it, so the pointer stays good through the
  // parse.
  if (noting) p.repeats = &noted.repeats;
  try {
    noted.value = p.document();
  } catch (const SyntaxError& e) {
    return fail("invalid-data", e.message + at_text(e.at));
  } catch (const std::exception& e) {
    return fail("invalid-data", e.what());
  }
  return noted;
}

}  // namespace

Result<Value> parse(std::string_view text) {
  auto r = run(text, false);
  if (!r) return std::unexpected(r.error());
  return std::move(r->value);
}

Result<Noted> parse_noting(std::string_view text) { return run(text, true); }

std::optional<Position> locate(std::string_view text, const Path& path) {
  Parser p(text);
  p.target = &path;
  try {
    // Reads to the end even after a match, since a later copy of the key may replace it and a
    // later syntax error must give nothing. An empty path matches the top value.
    p.document();
  } catch (...) {
    return std::nullopt;
  }
  return p.target_end;
}

// -1 means no line breaks or indentation, and false keeps non-ASCII characters as they are instead
// of writing them as escapes.
std::string dump(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

std::string dump(const Ordered& v) {
  return v.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

// Rebuilds the tree recursively; Value's map does the sorting as keys are inserted, while arrays
// keep their order.
Value sorted(const Ordered& v) {
  switch (v.type()) {
    case Ordered::value_t::object: {
      Value out = Value::object();
      for (const auto& [k, e] : v.items()) out[k] = sorted(e);
      return out;
    }
    case Ordered::value_t::array: {
      Value out = Value::array();
      for (const auto& e : v) out.push_back(sorted(e));
      return out;
    }
    case Ordered::value_t::string: return v.get_ref<const std::string&>();
    case Ordered::value_t::boolean: return v.get<bool>();
    case Ordered::value_t::number_integer: return v.get<std::int64_t>();
    case Ordered::value_t::number_unsigned: return v.get<std::uint64_t>();
    case Ordered::value_t::number_float: return v.get<double>();
    case Ordered::value_t::binary: return Value::binary(v.get_binary());
    case Ordered::value_t::null:
    case Ordered::value_t::discarded: return nullptr;
  }
  return nullptr;
}

}  // namespace brelk::json
