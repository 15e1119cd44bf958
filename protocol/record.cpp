/*
 * Words the failure texts of a read, keeps the first failure, and supplies the string and tree
 * writers that the templates share. The invalid_*, missing and unknown_variant functions compose a
 * sentence and end in Reader::fail, which stores it with the current path. After a failed read
 * from text, position_text turns what the Reader kept into a position to append to the message.
 */
#include "protocol/record.hpp"

#include "protocol/text.hpp"

namespace brelk::record {

namespace {

// A text without a point, exponent or letter n gets ".0", so that a float 5.0 printed as `5` is
// not reported like the integer 5. The n in the set leaves nan and inf as they are.
std::string float_text(double d) {
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string unexpected(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null: return "null";
    case json::Value::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::Value::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::Value::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case json::Value::value_t::string:
      return "string " + text::quoted(v.get_ref<const std::string&>());
    case json::Value::value_t::array: return "sequence";
    case json::Value::value_t::object: return "map";
    case json::Value::value_t::binary: return "byte array";
    case json::Value::value_t::discarded: return "nothing";
  }
  return "value";
}

std::string expected_words(const std::string_view* words, std::size_t n) {
  if (n == 0) return "there are no variants";
  if (n == 1) return fmt::format("`{}`", words[0]);
  if (n == 2) return fmt::format("`{}` or `{}`", words[0], words[1]);
  std::string out = "one of ";
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0) out += ", ";
    out += fmt::format("`{}`", words[k]);
  }
  return out;
}

// The first failure wins, and an empty message_ stands for "none yet", so a message must not be
// empty. The path is copied now because the Enter guards pop their steps as the read unwinds. The
// constant false lets callers write `return r.fail(...)`.
bool Reader::fail(std::string message) {
  if (message_.empty()) {
    message_ = std::move(message);
    failed_at_ = path;
  }
  return false;
}

bool Reader::invalid_type(const json::Value& v, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", unexpected(v), expected));
}

bool Reader::invalid_value(const json::Value& v, std::string_view expected) {
  return fail(fmt::format("invalid value: {}, expected {}", unexpected(v), expected));
}

bool Reader::invalid_length(std::size_t n, std::string_view expected) {
  return fail(fmt::format("invalid length {}, expected {}", n, expected));
}

bool Reader::missing(std::string_view key) { return fail(fmt::format("missing field `{}`", key)); }

bool Reader::unknown_variant(std::string_view word, const std::string_view* words, std::size_t n) {
  if (n == 0) return fail(fmt::format("unknown variant `{}`, there are no variants", word));
  return fail(fmt::format("unknown variant `{}`, expected {}", word, expected_words(words, n)));
}

bool Reader::refuse_repeat(std::string_view key) {
  if (repeats_ == nullptr) return true;
  const auto at = repeats_->find(path, key);
  if (!at) return true;
  // Taken before fail() fills message_: the position is kept only when this repeat is the failure
  // that gets reported.
  const bool first = message_.empty();
  fail(fmt::format("duplicate field `{}`", key));
  if (first) known_at_ = at;
  return false;
}

void put_string(TextOut& out, std::string_view s) {
  if (text::valid_utf8(s)) {
    text::append_json_string(out.text, s);
  } else {
    out.text += json::dump(json::Value(std::string(s)));
  }
}

void put_tree(TextOut& out, const json::Ordered& tree) {
  out.text += out.sorted ? json::dump(json::sorted(tree)) : json::dump(tree);
}

std::string position_text(std::string_view text, const Reader& r) {
  if (r.known_position()) return json::at_text(*r.known_position());
  // No position was noted, so the failing path is looked up in the text again; if that finds
  // nothing, the message goes without a position.
  if (const auto at = json::locate(text, r.failed_at())) return json::at_text(*at);
  return "";
}

}  // namespace brelk::record
