/*
 * Converts byte strings to quoted text, JSON strings, hex and base64, and reads the last two back.
 * The quoted and JSON forms first repair their input with lossy_utf8, so the code behind them can
 * rely on well-formed UTF-8. append_json_string skips that repair and leaves it to its caller. The
 * two decoders give nullopt for bad input, never a partial result.
 */
#include "protocol/text.hpp"

#include "platform/utf8.hpp"

#include <array>
#include <cstdint>

namespace brelk::text {

namespace {

// The length of the character that starts with `lead` in text that is known to be well-formed.
std::size_t sequence_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  // A continuation byte (0x80 to 0xBF) would also land here, so the caller must always stand at
  // the start of a character.
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Decodes the well-formed sequence of `length` bytes at `p`.
char32_t decode(const char* p, std::size_t length) {
  // The cast to an unsigned byte comes first because char may be signed, and 0xC3 would then widen
  // to 0xFFFFFFC3.
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(p[i])); };
  switch (length) {
    case 1: return b(0);
    // For C3 A9 this is (0x03 << 6) | 0x29 = 0xE9.
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Characters that print nothing visible and so are written as \u{...} in the quoted form.
bool invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB);
}

constexpr char kHexDigits[] = "0123456789abcdef";

void append_brace_escape(std::string& out, char32_t c) {
  out += "\\u{";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kHexDigits[c & 0xF];
    c >>= 4;
  } while (c != 0);
  while (n > 0) out += buf[--n];
  out += '}';
}

constexpr std::string_view kB64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) { return utf8::lossy(bytes); }

bool valid_utf8(std::string_view bytes) { return utf8::valid(bytes); }

std::string quoted(std::string_view s) {
  const std::string clean = lossy_utf8(s);
  std::string out = "\"";
  for (std::size_t at = 0; at < clean.size();) {
    const std::size_t n = sequence_length(static_cast<std::uint8_t>(clean[at]));
    const char32_t c = decode(clean.data() + at, n);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (invisible(c)) {
          append_brace_escape(out, c);
        } else {
          out.append(clean, at, n);
        }
    }
    at += n;
  }
  out += '"';
  return out;
}

// Appends to `out` and keeps what it already holds. Bytes from 0x80 up are copied unchecked, so
// `valid` must already be well-formed UTF-8.
void append_json_string(std::string& out, std::string_view valid) {
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t at = 0; at < valid.size(); ++at) {
    const auto c = static_cast<unsigned char>(valid[at]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the plain bytes since the last escape in one go. For a"b the quote at 1 flushes `a`
    // and moves the run to 2, and the append after the loop adds `b`.
    out.append(valid, run, at - run);
    run = at + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 0xF];
    }
  }
  out.append(valid, run, valid.size() - run);
  out += '"';
}

std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, lossy_utf8(s));
  return out;
}

std::string hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view s) {
  // An even length also keeps the read of s[i + 1] below in range.
  if (s.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = hex_value(s[i]);
    const int lo = hex_value(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>((hi << 4) | lo);
  }
  return out;
}

std::string base64(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // Eight bits fill one character and two bits of the next, whose other four bits are zero: `f`
    // (0x66) gives 25 and 32, so Zg==.
    const std::uint32_t v = b(i) << 16;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> from_base64(std::string_view s) {
  if (s.size() % 4 != 0) return std::nullopt;
  std::array<int, 256> table{};
  // Zero is the value of `A`, so characters outside the alphabet need -1 to be told apart.
  table.fill(-1);
  for (std::size_t k = 0; k < kB64.size(); ++k) table[static_cast<unsigned char>(kB64[k])] = static_cast<int>(k);
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    std::size_t pad = 0;
    // Padding counts only in the last group. Anywhere else `=` is looked up in the table and
    // refused, as in Zm8=Zm8=.
    if (last && s[i + 3] == '=') pad = s[i + 2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int d = 0;
      if (k < 4 - pad) {
        d = table[static_cast<unsigned char>(s[i + k])];
        if (d < 0) return std::nullopt;
      }
      // Padded places add zero bits, so v always has 24 bits. Zh== gives 25 and 33, which leaves
      // 0x1000 in the low 16 bits, and the check below refuses it.
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // Bits that the padding hides must be zero, so that each text has one meaning.
    if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) return std::nullopt;
    out += static_cast<char>((v >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

}  // namespace brelk::text
