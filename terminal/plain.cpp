/*
 * Turns raw terminal bytes into lines of text and hands each finished line to a collector. feed()
 * checks that the stream continues, lets ascii_run() take plain text in bulk and sends the other
 * bytes through byte(), which picks a handler by state_. Characters reach the line through text(),
 * cursor moves and erases through csi_final(), and emit() delivers the line and empties the
 * buffer. These steps share line_, cursor_ and bytes_, so a change to the line must keep bytes_
 * equal to its UTF-8 size.
 */
#include "terminal/plain.hpp"

#include <algorithm>

#include "terminal/utf8.hpp"

namespace brelk::terminal::plain {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::size_t kMaxCsi = 64;
constexpr std::size_t kMaxString = 65'536;

// The UTF-8 length of a character: the line limit counts bytes although line_ holds code points.
std::size_t width(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

}  // namespace

void Plain::recount() {
  bytes_ = 0;
  for (char32_t c : line_) bytes_ += width(c);
}

void Plain::truncate(std::size_t n) {
  if (n < line_.size()) line_.resize(n);
  recount();
}

// An empty or non-numeric field keeps its place as nullopt: "5;;7" gives 5, nothing, 7, and an
// empty csi_ gives one empty entry.
std::vector<std::optional<std::uint32_t>> Plain::numbers() const {
  std::vector<std::optional<std::uint32_t>> out;
  std::string_view rest(csi_);
  for (;;) {
    auto semi = rest.find(';');
    auto field = rest.substr(0, semi);
    std::optional<std::uint32_t> value;
    if (!field.empty() && std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      std::uint64_t v = 0;
      // Capping at each digit keeps v * 10 + 9 well inside 64 bits, so a long digit run ends at
      // UINT32_MAX instead of wrapping.
      for (char c : field) v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(c - '0'), UINT32_MAX);
      value = static_cast<std::uint32_t>(v);
    }
    out.push_back(value);
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return out;
}

void Plain::emit(bool ended, const Collect& collect) {
  // A line feed passes `ended` so that blank lines are reported too. The buffer is reset below
  // even when nothing is collected.
  if (!alternate_ && (ended || !line_.empty()) && collect) {
    std::string text;
    text.reserve(bytes_);
    for (char32_t c : line_) utf8::append(text, c);
    collect(start_.value_or(0), text);
  }
  line_.clear();
  start_.reset();
  cursor_ = 0;
  bytes_ = 0;
}

void Plain::text(std::uint64_t position, char32_t c, const Collect& collect) {
  if (c >= 0x80 && c <= 0x9F) return;
  if (after_gap_ || alternate_) return;
  std::size_t after;
  // The size of the line after this write: a replacement swaps one width for another, a write past
  // the end also pays for the gap. With 4 ASCII characters and the cursor at 10, a letter gives 4
  // + 6 + 1 = 11.
  if (cursor_ < line_.size()) {
    after = bytes_ - width(line_[cursor_]) + width(c);
  } else {
    after = bytes_ + (cursor_ - line_.size()) + width(c);
  }
  // emit() also sets cursor_ to 0, so the character that does not fit opens the next line without
  // padding.
  if (after > kMaxLine) emit(false, collect);
  if (!start_) start_ = position;
  if (cursor_ > line_.size()) {
    bytes_ += cursor_ - line_.size();
    line_.resize(cursor_, U' ');
  }
  if (cursor_ < line_.size()) {
    bytes_ -= width(line_[cursor_]);
    line_[cursor_] = c;
  } else {
    line_.push_back(c);
  }
  bytes_ += width(c);
  ++cursor_;
}

std::size_t Plain::ascii_run(std::uint64_t position, std::string_view bytes) {
  // The shortcut only appends, so it needs plain text state and the cursor at the line's end. On
  // 0, feed() passes one byte to byte(), and text() then splits a full line.
  if (state_ != State::Ground || utf8_need_ || after_gap_ || alternate_ || cursor_ != line_.size() ||
      bytes_ >= kMaxLine) {
    return 0;
  }
  std::size_t room = kMaxLine - bytes_;
  std::size_t n = 0;
  while (n < bytes.size() && n < room) {
    unsigned char b = static_cast<unsigned char>(bytes[n]);
    if (b < 0x20 || b > 0x7E) break;
    ++n;
  }
  if (n == 0) return 0;
  if (!start_) start_ = position;
  for (std::size_t i = 0; i < n; ++i) line_.push_back(static_cast<unsigned char>(bytes[i]));
  cursor_ += n;
  bytes_ += n;
  return n;
}

void Plain::flush_utf8(const Collect& collect) {
  if (!utf8_need_) return;
  utf8_need_ = 0;
  utf8_bytes_.clear();
  text(utf8_position_, kReplacement, collect);
}

void Plain::set_alternate(bool on, const Collect& collect) {
  if (on == alternate_) return;
  // emit() collects nothing while alternate_ is set, so it must run before the switch for the main
  // screen's last line to be delivered.
  emit(false, collect);
  alternate_ = on;
}

void Plain::feed(std::uint64_t position, std::string_view bytes, const Collect& collect) {
  if (expected_ && position != *expected_) {
    // A gap in the kept output: what follows up to the next line feed is a partial line.
    flush_utf8(collect);
    // The text before the gap is delivered under the old flags; the resets below would lose it.
    if (!after_gap_ && !alternate_) emit(false, collect);
    line_.clear();
    start_.reset();
    cursor_ = 0;
    bytes_ = 0;
    state_ = State::Ground;
    csi_.clear();
    string_length_ = 0;
    string_esc_ = false;
    alternate_ = false;
    after_gap_ = true;
  }
  expected_ = position + bytes.size();
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t took = ascii_run(position + i, bytes.substr(i));
    if (took) {
      i += took;
      continue;
    }
    byte(position + i, static_cast<unsigned char>(bytes[i]), collect);
    ++i;
  }
}

void Plain::finish(const Collect& collect) {
  flush_utf8(collect);
  if (!line_.empty() && !after_gap_ && !alternate_) emit(false, collect);
}

void Plain::byte(std::uint64_t p, unsigned char b, const Collect& collect) {
  switch (state_) {
    case State::Ground: ground(p, b, collect); return;
    case State::Escape: escape(p, b, collect); return;
    case State::Intermediate:
      if (b >= 0x20 && b <= 0x2F) return;
      state_ = State::Ground;
      if (b < 0x30 || b > 0x7E) ground(p, b, collect);
      return;
    case State::Csi:
      if (b >= 0x20 && b <= 0x3F) {
        // Bytes past the limit are dropped, but the sequence still runs to its final byte, so its
        // tail does not leak into the text.
        if (csi_.size() < kMaxCsi) csi_.push_back(static_cast<char>(b));
        return;
      }
      if (b == 0x1B) {
        state_ = State::Escape;
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        state_ = State::Ground;
        csi_final(b, collect);
        return;
      }
      state_ = State::Ground;
      ground(p, b, collect);
      return;
    case State::String:
      ++string_length_;
      if (string_esc_) {
        string_esc_ = false;
        if (b == '\\') {
          state_ = State::Ground;
          return;
        }
        // An ESC without a backslash abandons the string, and this byte continues a new escape
        // sequence.
        state_ = State::Escape;
        escape(p, b, collect);
        return;
      }
      if (b == 0x07 && string_osc_) {
        state_ = State::Ground;
        return;
      }
      if (b == 0x1B) {
        string_esc_ = true;
        return;
      }
      // An unterminated string is given up here; otherwise it would swallow the rest of the
      // stream.
      if (string_length_ >= kMaxString) state_ = State::Ground;
      return;
  }
}

void Plain::ground(std::uint64_t p, unsigned char b, const Collect& collect) {
  if (utf8_need_) {
    if (b >= 0x80 && b <= 0xBF) {
      utf8_bytes_.push_back(static_cast<char>(b));
      if (utf8_bytes_.size() < utf8_need_) return;
      char32_t c;
      utf8::decode(utf8_bytes_, 0, c);
      // The minimum for each length rejects overlong forms; surrogates and values above 0x10FFFF
      // are rejected too.
      bool valid = (utf8_need_ == 2 && c >= 0x80) ||
                   (utf8_need_ == 3 && c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) ||
                   (utf8_need_ == 4 && c >= 0x10000 && c <= 0x10FFFF);
      utf8_need_ = 0;
      utf8_bytes_.clear();
      text(utf8_position_, valid ? c : kReplacement, collect);
      return;
    }
    // The sequence broke off: E2 82 41 gives one U+FFFD, and 41 is then handled as the letter A.
    flush_utf8(collect);
  }
  if ((b >= 0x20 && b <= 0x7E) || b == 0x09) {
    text(p, b, collect);
    return;
  }
  switch (b) {
    case 0x08:
      if (cursor_ > 0) --cursor_;
      return;
    case 0x0D: cursor_ = 0; return;
    case 0x0A:
      if (after_gap_) {
        after_gap_ = false;
        line_.clear();
        start_.reset();
        cursor_ = 0;
        bytes_ = 0;
        return;
      }
      if (alternate_) return;
      // A blank line has no first character, so it takes the position of its line feed.
      if (!start_) start_ = p;
      emit(true, collect);
      return;
    case 0x1B: state_ = State::Escape; return;
    default: break;
  }
  if (b >= 0xC2 && b <= 0xF4) {
    utf8_need_ = b <= 0xDF ? 2 : b <= 0xEF ? 3 : 4;
    utf8_bytes_.assign(1, static_cast<char>(b));
    utf8_position_ = p;
    return;
  }
  if (b >= 0x80) text(p, kReplacement, collect);
  // Other control bytes are dropped.
}

void Plain::escape(std::uint64_t p, unsigned char b, const Collect& collect) {
  switch (b) {
    case 'P': case 'X': case '^': case '_':
      state_ = State::String;
      string_osc_ = false;
      string_esc_ = false;
      string_length_ = 0;
      return;
    case ']':
      state_ = State::String;
      string_osc_ = true;
      string_esc_ = false;
      string_length_ = 0;
      return;
    case '[':
      state_ = State::Csi;
      csi_.clear();
      return;
    case 'c':
      state_ = State::Ground;
      set_alternate(false, collect);
      return;
    case 0x1B: return;
    default: break;
  }
  if (b >= 0x20 && b <= 0x2F) {
    state_ = State::Intermediate;
    return;
  }
  state_ = State::Ground;
  if (b >= 0x30 && b <= 0x7E) return;
  ground(p, b, collect);
}

void Plain::csi_final(unsigned char final, const Collect& collect) {
  const bool privat = !csi_.empty() && csi_[0] == '?';
  if ((final == 'h' || final == 'l') && privat) {
    std::string saved = csi_;
    // numbers() reads csi_, and "?1049" is not all digits, so the mark is cut off for the call.
    csi_.erase(0, 1);
    auto params = numbers();
    csi_ = saved;
    bool screen = std::any_of(params.begin(), params.end(), [](auto v) { return v == 47u || v == 1047u || v == 1049u; });
    if (screen) set_alternate(final == 'h', collect);
    return;
  }
  if (csi_.find('?') != std::string::npos || alternate_) return;
  if (std::any_of(csi_.begin(), csi_.end(), [](char c) { return c >= 0x20 && c <= 0x2F; })) return;
  auto params = numbers();
  std::optional<std::uint32_t> first = params.empty() ? std::nullopt : params[0];
  // A missing or zero parameter means 1.
  std::size_t n = first && *first != 0 ? std::min<std::uint32_t>(*first, 4096) : 1;
  switch (final) {
    case 'C': cursor_ = std::min(cursor_ + n, kMaxLine); return;
    case 'D': cursor_ = cursor_ > n ? cursor_ - n : 0; return;
    // Columns count from 1, so a parameter of 5 puts the cursor at index 4. It may lie past the
    // text; text() pads with spaces on the next write.
    case 'G': cursor_ = n - 1; return;
    case 'K':
      if (!first || *first == 0) {
        truncate(cursor_);
      } else if (*first == 1) {
        // The erase includes the cursor's own cell. Wide characters shrink to one-byte spaces,
        // hence the recount.
        for (std::size_t k = 0; k <= cursor_ && k < line_.size(); ++k) line_[k] = U' ';
        recount();
      } else {
        // The cursor stays, so a following character at column 5 is padded with five spaces.
        line_.clear();
        bytes_ = 0;
      }
      return;
    case 'A': case 'B': case 'E': case 'F': case 'H': case 'J': case 'd': case 'f':
      flush_utf8(collect);
      emit(false, collect);
      cursor_ = 0;
      return;
    default: return;
  }
}

}  // namespace brelk::terminal::plain
