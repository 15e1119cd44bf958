#include "terminal/marks.hpp"

#include <cstring>

#include "protocol/text.hpp"
#include "terminal/utf8.hpp"

namespace brelk::terminal {

namespace {

constexpr char BEL = 0x07, CAN = 0x18, SUB = 0x1A, ESC = 0x1B;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Runs the shared machine; `accepts(index, byte)` says whether a payload byte may stand there,
// `evaluate()` is called at a terminator.
template <class Accepts, class Evaluate>
void run(osc::State& state, std::string& payload, std::size_t max, std::string_view bytes,
         Accepts accepts, Evaluate evaluate) {
  using osc::State;
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    if (state == State::Ground || state == State::Skip) {
      // Pass over uninteresting bytes in one scan.
      const char* start = bytes.data() + i;
      if (state == State::Ground) {
        const void* hit = std::memchr(start, ESC, n - i);
        if (!hit) return;
        i = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data()) + 1;
        state = State::Escape;
        continue;
      }
      while (i < n) {
        char c = bytes[i];
        if (c == BEL || c == CAN || c == SUB) {
          payload.clear();
          state = State::Ground;
          ++i;
          break;
        }
        if (c == ESC) {
          state = State::SkipEscape;
          ++i;
          break;
        }
        ++i;
      }
      continue;
    }
    char c = bytes[i++];
    switch (state) {
      case State::Escape:
        if (c == ']') {
          payload.clear();
          state = State::Payload;
        } else if (c != ESC) {
          state = State::Ground;
        }
        break;
      case State::Payload:
        if (c == BEL) {
          evaluate();
          payload.clear();
          state = State::Ground;
        } else if (c == CAN || c == SUB) {
          payload.clear();
          state = State::Ground;
        } else if (c == ESC) {
          state = State::PayloadEscape;
        } else {
          if (payload.size() + 1 > max || !accepts(payload.size(), c)) {
            payload.clear();
            state = State::Skip;
          } else {
            payload.push_back(c);
          }
        }
        break;
      case State::PayloadEscape:
        if (c == '\\') {
          evaluate();
          payload.clear();
          state = State::Ground;
        } else if (c == ']') {
          payload.clear();
          state = State::Payload;
        } else if (c == ESC) {
          payload.clear();
          state = State::Escape;
        } else {
          payload.clear();
          state = State::Ground;
        }
        break;
      case State::SkipEscape:
        payload.clear();
        if (c == '\\') {
          state = State::Ground;
        } else if (c == ESC) {
          state = State::Escape;
        } else if (c == ']') {
          state = State::Payload;
        } else {
          state = State::Ground;
        }
        break;
      default:
        break;
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace osc {

std::string clean(std::string_view text) {
  std::vector<char32_t> kept;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    i += utf8::decode(text, i, c);
    if (is_control(c)) continue;
    if (kept.size() == 80) break;
    kept.push_back(c);
  }
  std::size_t lo = 0, hi = kept.size();
  while (lo < hi && is_space(kept[lo])) ++lo;
  while (hi > lo && is_space(kept[hi - 1])) --hi;
  std::string out;
  for (std::size_t k = lo; k < hi; ++k) utf8::append(out, kept[k]);
  return out;
}

}  // namespace osc

namespace marks {

std::optional<std::uint8_t> status(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

std::string clean_line(std::string_view bytes) {
  std::string decoded;
  decoded.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size()) {
      int hi = hex_value(bytes[i + 1]);
      int lo = hex_value(bytes[i + 2]);
      if (hi >= 0 && lo >= 0) {
        decoded.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    decoded.push_back(bytes[i]);
  }
  std::string text = text::lossy_utf8(decoded);
  auto cut = text.find_first_of("\r\n");
  if (cut != std::string::npos) text.resize(cut);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    std::size_t len = utf8::decode(text, i, c);
    if (!is_control(c)) out.append(text, i, len);
    i += len;
  }
  return std::string(utf8::cut(out, 1024));
}

void Marks::reset(std::optional<std::string> nonce) {
  nonce_ = std::move(nonce);
  state_ = osc::State::Ground;
  payload_.clear();
}

bool Marks::accepts(std::size_t at, char c) const {
  static constexpr std::string_view kPrefix = "133;";
  return at >= kPrefix.size() || kPrefix[at] == c;
}

void Marks::feed(std::string_view bytes, std::vector<Mark>& out) {
  if (!nonce_) return;
  run(state_, payload_, kMaxPayload, bytes,
      [this](std::size_t at, char c) { return accepts(at, c); }, [&] { end(out); });
}

void Marks::end(std::vector<Mark>& out) {
  std::string p;
  p.swap(payload_);
  if (!nonce_ || p.size() <= 4 || p.compare(0, 4, "133;") != 0) return;
  std::string_view rest = std::string_view(p).substr(4);
  auto semi = rest.find(';');
  std::string_view letter = rest.substr(0, semi);
  if (letter.size() != 1) return;
  char kind = letter[0];
  if (kind != 'A' && kind != 'C' && kind != 'D') return;
  if (semi == std::string_view::npos) return;
  rest.remove_prefix(semi + 1);
  std::uint8_t code = 0;
  if (kind == 'D') {
    auto s = rest.find(';');
    if (s == std::string_view::npos) return;
    auto st = status(rest.substr(0, s));
    if (!st) return;
    code = *st;
    rest.remove_prefix(s + 1);
  }
  bool had_nonce = false;
  std::optional<std::string_view> cmd;
  for (;;) {
    auto s = rest.find(';');
    std::string_view param = rest.substr(0, s);
    auto eq = param.find('=');
    if (eq == std::string_view::npos) return;
    auto key = param.substr(0, eq);
    auto value = param.substr(eq + 1);
    if (key == "n") {
      if (value != *nonce_) return;
      had_nonce = true;
    } else if (key == "cmd") {
      cmd = value;
    }
    if (s == std::string_view::npos) break;
    rest.remove_prefix(s + 1);
  }
  if (!had_nonce) return;
  switch (kind) {
    case 'A': out.emplace_back(Prompt{}); break;
    case 'C': {
      Command c;
      if (cmd) {
        auto line = clean_line(*cmd);
        if (!line.empty()) c.line = std::move(line);
      }
      out.emplace_back(std::move(c));
      break;
    }
    default: out.emplace_back(Done{code}); break;
  }
}

}  // namespace marks

void NonceStrip::reset(std::optional<std::string> nonce) {
  nonce_ = nonce && !nonce->empty() ? std::move(nonce) : std::nullopt;
  state_ = State::Ground;
  held_.clear();
}

void NonceStrip::strip_into(std::string& out) {
  // held_ is ESC "]133;" then the parameters, maybe a terminator (BEL, CAN, SUB or ESC "\\").
  static constexpr std::string_view kIntro = "\x1b]133;";
  std::string_view all(held_);
  std::size_t end = all.size();
  if (end > 0 && (all[end - 1] == BEL || all[end - 1] == CAN || all[end - 1] == SUB)) {
    --end;
  } else if (end >= 2 && all[end - 2] == ESC && all[end - 1] == '\\') {
    end -= 2;
  }
  const std::string drop = "n=" + *nonce_;
  out.append(kIntro);
  std::string_view body = all.substr(kIntro.size(), end - kIntro.size());
  bool first = true;
  for (;;) {
    auto semi = body.find(';');
    std::string_view param = body.substr(0, semi);
    if (param != drop) {
      if (!first) out.push_back(';');
      out.append(param);
      first = false;
    }
    if (semi == std::string_view::npos) break;
    body.remove_prefix(semi + 1);
  }
  out.append(all.substr(end));
  held_.clear();
}

void NonceStrip::feed(std::string_view in, std::string& out) {
  if (!nonce_) {
    out.append(in);
    return;
  }
  static constexpr std::string_view kIntro = "\x1b]133;";
  std::size_t i = 0;
  while (i < in.size()) {
    if (state_ == State::Ground) {
      const void* hit = std::memchr(in.data() + i, ESC, in.size() - i);
      const std::size_t at = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - in.data()) : in.size();
      out.append(in.substr(i, at - i));
      if (at == in.size()) return;
      held_.assign(1, ESC);
      state_ = State::Escape;
      i = at + 1;
      continue;
    }
    const char c = in[i];
    switch (state_) {
      case State::Escape:
      case State::Match:
        if (c == kIntro[held_.size()]) {
          held_.push_back(c);
          ++i;
          if (held_.size() == kIntro.size()) state_ = State::Hold;
          else state_ = State::Match;
        } else {
          // Not a prompt mark: what was held goes on, and the byte is read again from the
          // ground (it may begin another sequence).
          out.append(held_);
          held_.clear();
          state_ = state_ == State::Match ? State::Pass : State::Ground;
          if (state_ == State::Pass && c != ESC && c != BEL && c != CAN && c != SUB) {
            out.push_back(c);
            ++i;
          }
        }
        break;
      case State::Hold:
        held_.push_back(c);
        ++i;
        if (c == BEL || c == CAN || c == SUB) {
          strip_into(out);
          state_ = State::Ground;
        } else if (c == ESC) {
          state_ = State::HoldEscape;
        } else if (held_.size() > kMaxHeld) {
          strip_into(out);
          state_ = State::Pass;
        }
        break;
      case State::HoldEscape:
        if (c == '\\') {
          held_.push_back(c);
          ++i;
          strip_into(out);
          state_ = State::Ground;
        } else {
          // The escape ends the sequence without a terminator and begins another.
          held_.pop_back();
          strip_into(out);
          held_.assign(1, ESC);
          state_ = State::Escape;
        }
        break;
      case State::Pass:
        // The rest of a sequence that is no prompt mark, up to its end.
        if (c == ESC) {
          held_.assign(1, ESC);
          state_ = State::Escape;
        } else {
          out.push_back(c);
          if (c == BEL || c == CAN || c == SUB) state_ = State::Ground;
        }
        ++i;
        break;
      case State::Ground:
        break;
    }
  }
}

void NonceStrip::finish(std::string& out) {
  if (state_ == State::Hold || state_ == State::HoldEscape) {
    strip_into(out);
  } else {
    out.append(held_);
    held_.clear();
  }
  state_ = State::Ground;
}

void OscTitle::feed(std::string_view bytes, std::vector<std::string>& out) {
  run(state_, payload_, kMaxPayload, bytes,
      [](std::size_t at, char c) {
        if (at == 0) return c == '0' || c == '2';
        if (at == 1) return c == ';';
        return true;
      },
      [&] { end(out); });
}

void OscTitle::end(std::vector<std::string>& out) {
  std::string p;
  p.swap(payload_);
  if (p.size() < 2 || (p[0] != '0' && p[0] != '2') || p[1] != ';') return;
  auto title = osc::clean(text::lossy_utf8(std::string_view(p).substr(2)));
  if (!title.empty()) out.push_back(std::move(title));
}

}  // namespace brelk::terminal
