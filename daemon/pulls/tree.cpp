#include "daemon/pulls/tree.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <new>


namespace brelk::pulls::tree {

namespace {

// Keys are short: compared in line rather than by a call for every member looked at.
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

const Value& Value::operator[](std::size_t index) const {
  auto it = begin();
  while (index-- > 0) ++it;
  return *it;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Value* found = nullptr;
  for (const Value* k = this + 1; k < this + span_;) {
    const Value* v = k + 1;
    if (same(k->u_.text, key)) found = v;
    k = v + v->span_;
  }
  return found;
}

namespace {

struct Refused {};

// Bytes that a string may hold as they stand: printable ASCII but the quotation mark and the
// backslash. Non-ASCII bytes are checked as UTF-8 apart, control bytes end the string in error.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> k{};
  for (int c = 0x20; c < 0x80; ++c) k[c] = c != '"' && c != '\\';
  return k;
}();

// What a backslash and the byte after it stand for; 0 for "u" and for any byte that escapes
// nothing.
constexpr std::array<char, 256> kEscaped = [] {
  std::array<char, 256> k{};
  k['"'] = '"';
  k['\\'] = '\\';
  k['/'] = '/';
  k['b'] = '\b';
  k['f'] = '\f';
  k['n'] = '\n';
  k['r'] = '\r';
  k['t'] = '\t';
  return k;
}();

// Eight bytes of a string read at once (the first in the lowest byte): a mark on each quotation
// mark, backslash, control byte and non-ASCII byte. Only the lowest mark is exact (a borrow can
// mark bytes above a true one), and only the lowest is ever taken.
std::uint64_t marks_of(std::uint64_t v) {
  static_assert(std::endian::native == std::endian::little, "the first byte of a block is its lowest");
  constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  const auto zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  return (v & highs) | ((v - ones * 0x20) & ~v & highs) | zero(v ^ (ones * '"')) | zero(v ^ (ones * '\\'));
}

// The end of the bytes from i on that a string surely holds as they stand, found eight at a
// time; the last few bytes of the text and the byte at the end are left to the caller. With
// `o`, the bytes are copied there too: each block is stored whole, which the buffer has room
// for (no more has been written to it than read from the text), and only its plain part counts.
std::size_t plain_blocks(std::string_view s, std::size_t i, char** o = nullptr) {
  while (i + 8 <= s.size()) {
    std::uint64_t v;
    std::memcpy(&v, s.data() + i, 8);
    const std::uint64_t marks = marks_of(v);
    const std::size_t n = marks == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    if (o) {
      std::memcpy(*o, &v, 8);
      *o += n;
    }
    i += n;
    if (marks != 0) break;
  }
  return i;
}

}  // namespace

class Reader {
 public:
  Reader(std::string_view text, Document& doc) : s_(text), doc_(doc), out_(doc.decoded_.get()) {}

  void document() {
    value(0);
    skip_ws();
    if (i_ < s_.size()) throw Refused{};
  }

 private:
  std::string_view s_;
  Document& doc_;
  char* out_;  // the free end of the decoded texts
  std::size_t i_ = 0;

  std::size_t add(Value::Type type) {
    if (doc_.values_.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    doc_.values_.emplace_back().type_ = type;
    return doc_.values_.size() - 1;
  }
  Value& at(std::size_t index) { return doc_.values_[index]; }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  void value(int depth) {
    skip_ws();
    if (i_ >= s_.size()) throw Refused{};
    const char c = s_[i_];
    switch (c) {
      case '{': object(depth + 1); break;
      case '[': array(depth + 1); break;
      case '"': at(add(Value::Type::string)).u_.text = string(); break;
      case 't': literal("true"); at(add(Value::Type::boolean)).u_.flag = true; break;
      case 'f': literal("false"); at(add(Value::Type::boolean)).u_.flag = false; break;
      case 'n': literal("null"); add(Value::Type::null); break;
      default:
        if (c != '-' && (c < '0' || c > '9')) throw Refused{};
        number();
    }
  }

  void literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) throw Refused{};
    i_ += word.size();
  }

  // Closes the container that begins at `index`, with `count` elements or members.
  void close(std::size_t index, std::size_t count) {
    Value& v = at(index);
    v.span_ = static_cast<std::uint32_t>(doc_.values_.size() - index);
    v.u_.count = static_cast<std::uint32_t>(count);
  }

  void object(int depth) {
    if (depth > json::kMaxDepth) throw Refused{};
    const std::size_t index = add(Value::Type::object);
    ++i_;  // {
    skip_ws();
    std::size_t count = 0;
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return close(index, 0);
    }
    for (;; ++count) {
      skip_ws();
      if (count > 0) {
        if (i_ >= s_.size()) throw Refused{};
        if (s_[i_] == '}') {
          ++i_;
          return close(index, count);
        }
        if (s_[i_] != ',') throw Refused{};
        ++i_;
        skip_ws();
      }
      if (i_ >= s_.size() || s_[i_] != '"') throw Refused{};
      at(add(Value::Type::key)).u_.text = string();
      skip_ws();
      if (i_ >= s_.size() || s_[i_] != ':') throw Refused{};
      ++i_;
      value(depth);
    }
  }

  void array(int depth) {
    if (depth > json::kMaxDepth) throw Refused{};
    const std::size_t index = add(Value::Type::array);
    ++i_;  // [
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return close(index, 0);
    }
    for (std::size_t count = 0;; ++count) {
      if (count > 0) {
        skip_ws();
        if (i_ >= s_.size()) throw Refused{};
        if (s_[i_] == ']') {
          ++i_;
          return close(index, count);
        }
        if (s_[i_] != ',') throw Refused{};
        ++i_;
      }
      value(depth);
    }
  }

  // The string readers work on copies of the text and the positions: the decoded bytes they
  // write could otherwise alias the reader's own members and make every step reload them.

  static unsigned hex4(std::string_view s, std::size_t& i) {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k, ++i) {
      if (i >= s.size()) throw Refused{};
      const char c = s[i];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) throw Refused{};
      v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
  }

  // The length of the well-formed UTF-8 character at i (a lead byte), refused when ill-formed:
  // no overlong form, no surrogate, nothing above U+10FFFF (RFC 3629).
  static std::size_t char_length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned b0 = byte(0);
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    } else {
      throw Refused{};
    }
    if (byte(1) < low || byte(1) > high) throw Refused{};
    for (std::size_t k = 2; k < length; ++k)
      if (byte(k) < 0x80 || byte(k) > 0xBF) throw Refused{};
    return length;
  }

  // The end of the bytes from i on that a string may hold as they stand, their UTF-8 checked.
  static std::size_t plain_run(std::string_view s, std::size_t i) {
    while ((i = plain_blocks(s, i)) < s.size()) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (kPlain[b])
        ++i;
      else if (b >= 0x80)
        i += char_length(s, i);
      else
        break;
    }
    return i;
  }

  static char* put(char* o, char32_t cp) {
    if (cp < 0x80) {
      *o++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *o++ = static_cast<char>(0xC0 | (cp >> 6));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (cp >> 12));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (cp >> 18));
      *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return o;
  }

  // A string's text: viewed in place when it has no escape, else decoded into the buffer (an
  // escape is never shorter than what it stands for, so the buffer never runs out).
  std::string_view string() {
    const std::string_view s = s_;
    std::size_t i = i_ + 1;  // past the opening quote
    std::size_t run = i;
    i = plain_run(s, i);
    if (i >= s.size()) throw Refused{};
    if (s[i] == '"') {
      i_ = i + 1;
      return s.substr(run, i - run);
    }
    char* const start = out_;
    char* o = out_;
    std::memcpy(o, s.data() + run, i - run);
    o += i - run;
    while (true) {
      if (i >= s.size()) throw Refused{};
      const char c = s[i];
      if (c == '"') break;
      if (c != '\\') throw Refused{};  // a control byte
      if (++i >= s.size()) throw Refused{};
      const auto e = static_cast<unsigned char>(s[i++]);
      if (const char decoded = kEscaped[e]) {
        *o++ = decoded;
      } else if (e == 'u') {
        char32_t cp = hex4(s, i);
        if (cp >= 0xDC00 && cp <= 0xDFFF) throw Refused{};
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i + 1 >= s.size() || s[i] != '\\' || s[i + 1] != 'u') throw Refused{};
          i += 2;
          const char32_t low = hex4(s, i);
          if (low < 0xDC00 || low > 0xDFFF) throw Refused{};
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        o = put(o, cp);
      } else {
        throw Refused{};
      }
      // Runs between escapes are copied as they are read, whole blocks at once.
      while ((i = plain_blocks(s, i, &o)) < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (kPlain[b]) {
          *o++ = static_cast<char>(b);
          ++i;
        } else if (b >= 0x80) {
          const std::size_t n = char_length(s, i);
          for (std::size_t k = 0; k < n; ++k) *o++ = s[i++];
        } else {
          break;
        }
      }
    }
    i_ = i + 1;
    out_ = o;
    return {start, static_cast<std::size_t>(o - start)};
  }

  void number() {
    const std::size_t start = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    const auto digits = [&] {
      const std::size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ - from;
    };
    if (i_ >= s_.size()) throw Refused{};
    if (s_[i_] == '0') {
      ++i_;
      if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') throw Refused{};
    } else if (digits() == 0) {
      throw Refused{};
    }
    bool integral = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      integral = false;
      ++i_;
      if (digits() == 0) throw Refused{};
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integral = false;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (digits() == 0) throw Refused{};
    }
    const char* first = s_.data() + start;
    const char* end = s_.data() + i_;
    if (integral) {
      if (!negative) {
        std::uint64_t u = 0;
        if (std::from_chars(first, end, u).ec == std::errc()) {
          at(add(Value::Type::unsigned_number)).u_.u = u;
          return;
        }
      } else {
        std::int64_t n = 0;
        // "-0" is a float, as it has no integer of its own.
        if (std::from_chars(first, end, n).ec == std::errc() && n != 0) {
          at(add(Value::Type::signed_number)).u_.i = n;
          return;
        }
      }
    }
    double d = 0;
    const auto r = std::from_chars(first, end, d);
    if (r.ec != std::errc() || !std::isfinite(d)) throw Refused{};
    at(add(Value::Type::float_number)).u_.d = d;
  }
};

std::optional<Document> Document::read(std::string_view text) {
  Document doc;
  try {
    doc.decoded_ = std::make_unique_for_overwrite<char[]>(text.size());
    Reader(text, doc).document();
  } catch (const Refused&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return doc;
}

json::Value to_json(const Value& v) {
  switch (v.type_) {
    case Value::Type::null:
    case Value::Type::key: return nullptr;
    case Value::Type::boolean: return v.u_.flag;
    case Value::Type::unsigned_number: return v.u_.u;
    case Value::Type::signed_number: return v.u_.i;
    case Value::Type::float_number: return v.u_.d;
    case Value::Type::string: return std::string(v.u_.text);
    case Value::Type::array: {
      json::Value out = json::Value::array();
      for (const Value& e : v) out.push_back(to_json(e));
      return out;
    }
    case Value::Type::object: {
      json::Value out = json::Value::object();
      for (const Value* k = &v + 1; k < &v + v.span_;) {
        const Value* m = k + 1;
        out[std::string(k->u_.text)] = to_json(*m);  // a repeated key keeps its last value
        k = m + m->span_;
      }
      return out;
    }
  }
  return nullptr;
}

}  // namespace brelk::pulls::tree
