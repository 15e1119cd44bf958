// The front end of user regular expressions (see regex_front.hpp): one pass over the query that
// checks it and writes the engine's expression beside it.
#include "daemon/search/regex_front.hpp"

#include <cstdint>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "platform/utf8.hpp"

namespace brelk::search::regex_front {

namespace {

// The dialect's Unicode sets, in the engine's syntax (its own \d, \w and \s are ASCII only).
constexpr std::string_view kDigit = "\\p{Nd}";
constexpr std::string_view kWordItems = "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}";
constexpr std::string_view kSpaceItems =
    "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// ASCII punctuation and symbols: each may be escaped to stand for itself.
bool is_escapable(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F && !is_alpha(c) && !is_digit(c);
}

unsigned hex_value(char c) {
  if (is_digit(c)) return unsigned(c - '0');
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  return unsigned(c - 'A' + 10);
}

struct Failed {
  Fault fault;
};

class Parser {
 public:
  explicit Parser(std::string_view q) : q_(q) {}

  std::string run() {
    while (i_ < q_.size()) step();
    if (!groups_.empty()) fail("unclosed group", groups_.back());
    end_run();
    return std::move(out_);
  }

  // The longest run of characters found at the top level, after run().
  std::string required() const { return alternation_ || folds_ ? std::string() : best_; }

 private:
  enum class Prev { None, Atom, Repeated };

  [[noreturn]] void fail(std::string message, std::optional<std::size_t> at) {
    throw Failed{Fault{std::move(message), at}};
  }
  bool at_end(std::size_t k = 0) const { return i_ + k >= q_.size(); }
  char peek(std::size_t k = 0) const { return at_end(k) ? '\0' : q_[i_ + k]; }

  void nest() {
    if (++depth_ > kNestLimit) {
      fail(fmt::format("exceed the maximum number of nested parentheses/brackets ({})", kNestLimit),
           std::nullopt);
    }
  }

  void step() {
    const char c = q_[i_];
    switch (c) {
      case '(': group_open(); return;
      case ')':
        end_run();
        if (groups_.empty()) fail("unopened group", i_);
        groups_.pop_back();
        --depth_;
        out_ += ')';
        ++i_;
        prev_ = Prev::Atom;
        return;
      case '|':
        if (groups_.empty()) alternation_ = true;
        out_ += '|';
        ++i_;
        prev_ = Prev::None;
        return;
      case '[': end_run(); cls(); prev_ = Prev::Atom; return;
      case '\\': escape(); prev_ = Prev::Atom; return;
      case '*':
      case '+':
      case '?': repeat_simple(); return;
      case '{': repeat_counted(); return;
      default: break;
    }
    if (c == '.' || c == '^' || c == '$') {
      end_run();
    } else {
      const auto d = utf8::decode(q_, i_);
      add_literal(q_.substr(i_, d.length));
    }
    copy_char();
    prev_ = Prev::Atom;
  }

  // The required characters: a run of single characters at the top level that no repetition
  // may leave out. Every match of a query without a top-level alternation holds each run.
  void add_literal(std::string_view bytes) {
    if (!groups_.empty()) return;
    literal_at_ = run_.size();
    run_.append(bytes);
    last_literal_ = true;
  }
  void end_run() {
    if (run_.size() > best_.size()) best_ = run_;
    run_.clear();
    last_literal_ = false;
  }
  // A repetition of the atom before it: with at least one, the character stays and ends its
  // run; with none allowed, it leaves the run.
  void repeated(bool at_least_one) {
    if (last_literal_ && !at_least_one) run_.resize(literal_at_);
    end_run();
  }

  void copy_char() {
    const auto d = utf8::decode(q_, i_);
    out_.append(q_.substr(i_, d.length));
    i_ += d.length;
  }

  void lazy_mark() {
    if (peek() == '?') {
      out_ += '?';
      ++i_;
    }
  }

  void repeat_simple() {
    if (prev_ != Prev::Atom) fail("repetition operator missing expression", i_);
    repeated(q_[i_] == '+');
    out_ += q_[i_++];
    lazy_mark();
    prev_ = Prev::Repeated;
  }

  std::optional<std::uint32_t> decimal() {
    const std::size_t from = i_;
    std::uint64_t v = 0;
    while (!at_end() && is_digit(peek())) {
      v = v * 10 + unsigned(peek() - '0');
      if (v > 0xFFFFFFFFu) fail("decimal literal invalid", from);
      ++i_;
    }
    if (i_ == from) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }

  void repeat_counted() {
    const std::size_t start = i_;
    if (prev_ != Prev::Atom) fail("repetition operator missing expression", start);
    ++i_;
    if (at_end()) fail("unclosed counted repetition", start);
    const auto low = decimal();
    if (!low) {
      if (at_end()) fail("unclosed counted repetition", start);
      fail("repetition quantifier expects a valid decimal", i_);
    }
    std::optional<std::uint32_t> high = low;
    bool open_end = false;
    if (peek() == ',') {
      ++i_;
      high = decimal();
      open_end = !high;
    }
    if (at_end()) fail("unclosed counted repetition", start);
    if (peek() != '}') fail("repetition quantifier expects a valid decimal", i_);
    ++i_;
    if (!open_end && *high < *low) {
      fail("invalid repetition count range, the start must be <= the end", start);
    }
    repeated(*low > 0);
    out_.append(q_.substr(start, i_ - start));
    lazy_mark();
    prev_ = Prev::Repeated;
  }

  void group_open() {
    const std::size_t start = i_;
    end_run();
    nest();
    ++i_;
    if (peek() != '?') {
      out_ += '(';
      groups_.push_back(start);
      prev_ = Prev::None;
      return;
    }
    ++i_;
    if (at_end()) fail("unclosed group", start);
    const char c = peek();
    const bool look = c == '=' || c == '!' || (c == '<' && (peek(1) == '=' || peek(1) == '!'));
    if (look) fail("look-around, including look-ahead and look-behind, is not supported", start);
    if (c == '<' || (c == 'P' && peek(1) == '<')) {
      i_ += c == '<' ? 1 : 2;
      named(start);
      return;
    }
    flags(start);
  }

  void named(std::size_t start) {
    const std::size_t from = i_;
    while (!at_end() && peek() != '>') {
      const char c = peek();
      const bool ok = is_alpha(c) || c == '_' || (i_ > from && is_digit(c));
      if (!ok) fail("invalid capture group character", i_);
      ++i_;
    }
    if (at_end()) fail("unclosed capture group name", from);
    if (i_ == from) fail("empty capture group name", i_);
    std::string name(q_.substr(from, i_ - from));
    if (!names_.insert(name).second) fail("duplicate capture group name", from);
    ++i_;  // '>'
    out_ += "(?P<" + name + ">";
    groups_.push_back(start);
    prev_ = Prev::None;
  }

  void flags(std::size_t start) {
    std::set<char> seen;
    std::optional<std::size_t> negation;
    bool after_negation_flag = false;
    std::string kept;  // the flags the engine knows
    while (true) {
      if (at_end()) fail("expected flag but got end of regex", i_);
      const char c = peek();
      if (c == ':' || c == ')') {
        if (negation && !after_negation_flag) fail("dangling flag negation operator", *negation);
        break;
      }
      if (c == '-') {
        if (negation) fail("flag negation operator repeated", i_);
        negation = i_;
        kept += '-';
        ++i_;
        continue;
      }
      if (c != 'i' && c != 'm' && c != 's' && c != 'U' && c != 'u' && c != 'x') {
        fail("unrecognized flag", i_);
      }
      if (!seen.insert(c).second) fail("duplicate flag", i_);
      // A flag that changes how letters or spaces match: no run is known to be required as it is.
      if (c == 'i' || c == 'x') folds_ = true;
      if (negation) after_negation_flag = true;
      // Unicode mode is always on: its flag has nothing to say to the engine.
      if (c != 'u') kept += c;
      ++i_;
    }
    if (!kept.empty() && kept.back() == '-') kept.pop_back();
    const bool body = peek() == ':';
    ++i_;
    if (body) {
      out_ += "(?" + kept + ":";
      groups_.push_back(start);
    } else {
      --depth_;
      if (!kept.empty() || seen.empty()) out_ += "(?" + kept + ")";
    }
    prev_ = Prev::None;
  }

  // \x, \u, \U after the backslash and the letter: the code point, written as \x{..}.
  char32_t hex_escape(char kind) {
    std::uint64_t v = 0;
    if (peek() == '{') {
      const std::size_t brace = i_;
      ++i_;
      std::size_t digits = 0;
      while (!at_end() && peek() != '}') {
        if (!is_hex(peek())) fail("invalid hexadecimal digit", i_);
        v = v * 16 + hex_value(peek());
        if (v > 0x10FFFF) v = 0x110000;
        ++digits;
        ++i_;
      }
      if (at_end()) fail("incomplete escape sequence, reached end of pattern prematurely", brace);
      if (digits == 0) fail("hexadecimal literal empty", i_);
      ++i_;
    } else {
      const std::size_t count = kind == 'x' ? 2 : kind == 'u' ? 4 : 8;
      for (std::size_t k = 0; k < count; ++k) {
        if (at_end()) fail("incomplete escape sequence, reached end of pattern prematurely", i_);
        if (!is_hex(peek())) fail("invalid hexadecimal digit", i_);
        v = v * 16 + hex_value(peek());
        ++i_;
      }
    }
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
      fail("hexadecimal literal is not a Unicode scalar value", i_ - 1);
    }
    return static_cast<char32_t>(v);
  }

  struct Item {
    std::string text;                // the engine's form
    std::optional<char32_t> literal;  // the one character it stands for, when it is one
  };

  // One escape, the backslash at i_; `in_class` for the members of a bracketed class.
  Item escape_item(bool in_class) {
    const std::size_t at = i_;
    if (at_end(1)) fail("incomplete escape sequence, reached end of pattern prematurely", at);
    const char c = peek(1);
    i_ += 2;
    if (is_digit(c)) fail("backreferences are not supported", at);
    switch (c) {
      case 'd': return {std::string(kDigit), std::nullopt};
      case 'D': return {in_class ? "\\D" : "\\P{Nd}", std::nullopt};
      case 'w':
        return {in_class ? std::string(kWordItems) : "[" + std::string(kWordItems) + "]", std::nullopt};
      case 'W': return {in_class ? "\\W" : "[^" + std::string(kWordItems) + "]", std::nullopt};
      case 's':
        return {in_class ? std::string(kSpaceItems) : "[" + std::string(kSpaceItems) + "]", std::nullopt};
      case 'S': return {in_class ? "\\S" : "[^" + std::string(kSpaceItems) + "]", std::nullopt};
      case 'p':
      case 'P': {
        std::string text = "\\";
        text += c;
        if (peek() == '{') {
          const auto close = q_.find('}', i_);
          const std::size_t end = close == std::string_view::npos ? q_.size() : close + 1;
          text.append(q_.substr(i_, end - i_));
          i_ = end;
        } else if (!at_end()) {
          const auto d = utf8::decode(q_, i_);
          text.append(q_.substr(i_, d.length));
          i_ += d.length;
        }
        return {text, std::nullopt};
      }
      case 'x':
      case 'u':
      case 'U': {
        const char32_t v = hex_escape(c);
        return {fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(v)), v};
      }
      case 'a': return {"\\a", U'\a'};
      case 'f': return {"\\f", U'\f'};
      case 't': return {"\\t", U'\t'};
      case 'n': return {"\\n", U'\n'};
      case 'r': return {"\\r", U'\r'};
      case 'v': return {"\\v", U'\v'};
      case 'b':
      case 'B':
      case 'A':
      case 'z':
        if (in_class) fail("invalid escape sequence found in character class", at);
        return {std::string("\\") + c, std::nullopt};
      default: break;
    }
    if (is_escapable(c)) return {std::string("\\") + c, static_cast<char32_t>(c)};
    fail("unrecognized escape sequence", at);
  }

  void escape() {
    auto item = escape_item(false);
    if (item.literal) {
      std::string bytes;
      utf8::append(bytes, *item.literal);
      add_literal(bytes);
    } else {
      end_run();
    }
    out_ += item.text;
  }

  // One member of a bracketed class at i_ (not its closing bracket).
  Item class_item() {
    if (peek() == '\\') return escape_item(true);
    if (peek() == '[' && peek(1) == ':') {
      const auto close = q_.find(":]", i_ + 2);
      if (close != std::string_view::npos) {
        std::string_view name = q_.substr(i_ + 2, close - i_ - 2);
        if (!name.empty() && name.front() == '^') name.remove_prefix(1);
        static const std::set<std::string_view> known = {
            "alnum", "alpha", "ascii", "blank", "cntrl", "digit", "graph",
            "lower", "print", "punct", "space", "upper", "word",  "xdigit"};
        if (known.contains(name)) {
          Item item{std::string(q_.substr(i_, close + 2 - i_)), std::nullopt};
          i_ = close + 2;
          return item;
        }
      }
    }
    const auto d = utf8::decode(q_, i_);
    Item item{std::string(q_.substr(i_, d.length)), d.value};
    // Inside a class the engine reads these as syntax of their own; here they are characters.
    if (item.text == "[" || item.text == "^" || item.text == "-") item.text = "\\" + item.text;
    i_ += d.length;
    return item;
  }

  void cls() {
    const std::size_t start = i_;
    nest();
    out_ += '[';
    ++i_;
    if (peek() == '^') {
      out_ += '^';
      ++i_;
    }
    if (peek() == ']') {  // a first ']' stands for itself
      out_ += "\\]";
      ++i_;
    }
    while (true) {
      if (at_end()) fail("unclosed character class", start);
      if (peek() == ']') {
        out_ += ']';
        ++i_;
        --depth_;
        return;
      }
      const std::size_t item_at = i_;
      Item first = class_item();
      if (peek() == '-' && !at_end(1) && peek(1) != ']') {
        ++i_;
        Item last = class_item();
        if (!first.literal || !last.literal) fail("invalid range boundary, must be a literal", item_at);
        if (*last.literal < *first.literal) {
          fail("invalid character class range, the start must be <= the end", item_at);
        }
        out_ += first.text + "-" + last.text;
        continue;
      }
      out_ += first.text;
    }
  }

  std::string_view q_;
  std::size_t i_ = 0;
  std::string out_;
  std::vector<std::size_t> groups_;  // offsets of the open groups' parentheses
  std::size_t depth_ = 0;
  std::set<std::string> names_;
  Prev prev_ = Prev::None;
  std::string run_;   // the current run of required characters
  std::string best_;  // the longest run ended so far
  std::size_t literal_at_ = 0;  // where the last character of the run starts
  bool last_literal_ = false;   // the atom before is the last character of the run
  bool alternation_ = false;    // a top-level '|'
  bool folds_ = false;          // an inline flag that changes letters or spaces
};

}  // namespace

std::expected<std::string, Fault> translate(std::string_view query) {
  try {
    return Parser(query).run();
  } catch (Failed& f) {
    return std::unexpected(std::move(f.fault));
  }
}

std::string required(std::string_view query) {
  try {
    Parser parser(query);
    parser.run();
    return parser.required();
  } catch (Failed&) {
    return {};
  }
}

}  // namespace brelk::search::regex_front
