// The path mask: glob patterns translated to anchored RE2 expressions.
#include "daemon/search/mask.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

#include "daemon/plans/unicode.hpp"
#include "platform/utf8.hpp"

namespace brelk::search {

namespace {

// One character of a glob, as the engine reads it literally.
std::string quoted(std::string_view ch) { return RE2::QuoteMeta(re2::StringPiece(ch.data(), ch.size())); }

// Translates a glob in one pass. i_ is the shared cursor: each token method starts at its token,
// moves i_ past it and returns the fault's text, or empty on success.
class Glob {
 public:
  explicit Glob(std::string_view g) : g_(g) {}

  std::expected<std::string, std::string> run() {
    // Lets ".*" match a newline in a name too. "*.cpp" becomes "(?s)[^/]*\.cpp", with no ^ or $;
    // Mask::any anchors it through FullMatch.
    std::string out = "(?s)";
    while (i_ < g_.size()) {
      if (auto failed = token(out, false); !failed.empty()) return std::unexpected(failed);
    }
    return out;
  }

 private:
  // Appends one token at i_; the fault's text, or empty.
  std::string token(std::string& out, bool in_braces) {
    const char c = g_[i_];
    switch (c) {
      case '*': return star(out);
      case '?':
        out += "[^/]";
        ++i_;
        return {};
      case '[': return cls(out);
      case '{': {
        if (in_braces) return "nested alternate groups are not allowed";
        return braces(out);
      }
      case '}':
        if (!in_braces) return "unopened alternate group; missing '{'";
        break;
      case '\\': {
        if (i_ + 1 >= g_.size()) return "dangling '\\'";
        // The escaped character is decoded whole, so one of several bytes is not split; "\*"
        // matches a plain star.
        ++i_;
        const auto d = utf8::decode(g_, i_);
        out += quoted(g_.substr(i_, d.length));
        i_ += d.length;
        return {};
      }
      default: break;
    }
    const auto d = utf8::decode(g_, i_);
    out += quoted(g_.substr(i_, d.length));
    i_ += d.length;
    return {};
  }

  std::string star(std::string& out) {
    if (i_ + 1 < g_.size() && g_[i_ + 1] == '*') {
      // "**" stands only as a whole component: at the start or after "/", and at the end or
      // before "/".
      const bool after_sep = i_ == 0 || g_[i_ - 1] == '/';
      const bool before_sep = i_ + 2 == g_.size() || g_[i_ + 2] == '/';
      // "a**" and "***" are refused, and so is "{**,a}", where the character before is '{' and not
      // '/'.
      if (!after_sep || !before_sep) return "invalid use of **; must be one path component";
      const bool at_start = i_ == 0;
      const bool at_end = i_ + 2 == g_.size();
      i_ += 2;
      if (at_start && at_end) {
        out += ".*";
      } else if (at_start) {
        out += "(?:.*/)?";  // "**/x": x in any folder, the top one included
        ++i_;
      } else if (at_end) {
        out += ".*";  // "x/**": anything below x
      } else {
        out += "(?:.*/)?";  // "a/**/b": any number of components between
        ++i_;
      }
      return {};
    }
    out += "[^/]*";
    ++i_;
    return {};
  }

  std::string cls(std::string& out) {
    std::size_t j = i_ + 1;
    bool negated = false;
    if (j < g_.size() && (g_[j] == '!' || g_[j] == '^')) {
      negated = true;
      ++j;
    }
    std::string body;
    bool first = true;
    while (true) {
      if (j >= g_.size()) return "unclosed character class; missing ']'";
      // A ']' right after the '[' or the negation sign is a member, so "[]a]" holds ']' and 'a'.
      if (g_[j] == ']' && !first) break;
      first = false;
      const auto a = utf8::decode(g_, j);
      std::string_view from = g_.substr(j, a.length);
      j += a.length;
      // A '-' just before the closing ']' is a plain member: "[a-]" holds 'a' and '-'.
      if (j + 1 < g_.size() && g_[j] == '-' && g_[j + 1] != ']') {
        const auto b = utf8::decode(g_, j + 1);
        if (b.value < a.value) {
          return fmt::format("invalid range; '{}' > '{}'", from, g_.substr(j + 1, b.length));
        }
        // Members are written as code points, so ']', '^' or '\' need no escaping: "[a-c]" gives
        // "[\x{61}-\x{63}]".
        body += "\\x{" + fmt::format("{:X}", static_cast<unsigned>(a.value)) + "}-\\x{" +
                fmt::format("{:X}", static_cast<unsigned>(b.value)) + "}";
        j += 1 + b.length;
        continue;
      }
      body += "\\x{" + fmt::format("{:X}", static_cast<unsigned>(a.value)) + "}";
    }
    i_ = j + 1;
    // A negated class also excludes '/', so "[!a]" stays within one path component, as '?' does.
    out += negated ? "[^/" + body + "]" : "[" + body + "]";
    return {};
  }

  std::string braces(std::string& out) {
    ++i_;
    std::vector<std::string> alternatives(1);
    while (true) {
      if (i_ >= g_.size()) return "unclosed alternate group; missing '}'";
      const char c = g_[i_];
      if (c == '}') {
        ++i_;
        break;
      }
      if (c == ',') {
        alternatives.emplace_back();
        ++i_;
        continue;
      }
      if (auto failed = token(alternatives.back(), true); !failed.empty()) return failed;
    }
    // Empty alternatives are dropped, so they do not match the empty text: "{a,,b}" becomes
    // "(?:a|b)", and "{a,}" still needs the a.
    std::erase_if(alternatives, [](const std::string& a) { return a.empty(); });
    if (alternatives.empty()) {
      out += "[^\\x00-\\x{10FFFF}]";  // no alternative: the group matches nothing
      return {};
    }
    // The group keeps '|' local: "x{a,b}.c" becomes "x(?:a|b)\.c"; without it the expression would
    // match "xa" or "b.c".
    out += "(?:";
    for (std::size_t k = 0; k < alternatives.size(); ++k) {
      if (k) out += '|';
      out += alternatives[k];
    }
    out += ')';
    return {};
  }

  std::string_view g_;
  std::size_t i_ = 0;
};

}  // namespace

std::expected<std::string, std::string> glob_expression(std::string_view glob) { return Glob(glob).run(); }

std::expected<Mask, Invalid> Mask::compile(std::string_view mask) {
  const auto refuse = [](std::string message) {
    return std::unexpected(Invalid{"mask", std::move(message), std::nullopt});
  };
  if (mask.size() > kLongestMask) return refuse(fmt::format("the mask is over {} bytes", kLongestMask));
  std::vector<std::string_view> patterns;
  std::size_t depth = 0;
  std::size_t from = 0;
  for (std::size_t at = 0; at <= mask.size(); ++at) {
    if (at == mask.size() || (mask[at] == ',' && depth == 0)) {
      const auto piece = unicode::trim(mask.substr(from, at - from));
      if (!piece.empty()) patterns.push_back(piece);
      from = at + 1;
      continue;
    }
    if (mask[at] == '{') ++depth;
    // A stray '}' leaves depth at zero instead of wrapping the unsigned count, so later commas
    // still split.
    if (mask[at] == '}' && depth > 0) --depth;
  }
  if (patterns.size() > kMostMaskPatterns) {
    return refuse(fmt::format("the mask holds more than {} patterns", kMostMaskPatterns));
  }
  Mask m;
  for (std::string_view p : patterns) {
    const bool negated = p.front() == '!';
    if (negated) {
      p = unicode::trim(p.substr(1));
      if (p.empty()) return refuse("a pattern is empty after the !");
    }
    auto expression = glob_expression(p);
    if (!expression) return refuse(expression.error());
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);
    options.set_never_capture(true);
    auto re = std::make_shared<const RE2>(re2::StringPiece(*expression), options);
    // A well-formed expression can still be too large for RE2; the error text goes to the caller,
    // as logging is off.
    if (!re->ok()) return refuse(re->error());
    const bool by_path = p.find('/') != std::string_view::npos;
    Set& set = negated ? (by_path ? m.drop_path_ : m.drop_name_) : (by_path ? m.keep_path_ : m.keep_name_);
    set.push_back(std::move(re));
    if (!negated) m.has_keep_ = true;
  }
  return m;
}

bool Mask::any(const Set& set, std::string_view text) {
  const re2::StringPiece piece(text.data(), text.size());
  for (const auto& re : set) {
    if (RE2::FullMatch(piece, *re)) return true;
  }
  return false;
}

bool Mask::keeps(std::string_view path) const {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Exclusions win wherever they stand in the mask: both "!a.c, *.c" and "*.c, !a.c" drop a.c.
  if (any(drop_name_, name) || any(drop_path_, path)) return false;
  // A mask of exclusions only, or an empty one, keeps whatever was not dropped: "!*.o" keeps a.c.
  if (!has_keep_) return true;
  return any(keep_name_, name) || any(keep_path_, path);
}

}  // namespace brelk::search
