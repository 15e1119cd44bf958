#pragma once
// The ordered JSON value of the harness layer. Objects are lists of members, so a settings file
// that is read and written again keeps the user's key order; the pretty writer has one fixed form.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/failure.hpp"

namespace brelk::harness {

class Json {
 public:
  using Array = std::vector<Json>;
  using Member = std::pair<std::string, Json>;
  using Object = std::vector<Member>;
  enum class Type { Null, Bool, Number, String, Array, Object };

  // Deepest nesting of arrays and objects that `parse` accepts.
  static constexpr int kMaxDepth = 127;

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool b) : v_(b) {}
  Json(int n) { set_signed(n); }
  Json(long n) { set_signed(n); }
  Json(long long n) { set_signed(n); }
  Json(unsigned n) : v_(std::uint64_t{n}) {}
  Json(unsigned long n) : v_(std::uint64_t{n}) {}
  Json(unsigned long long n) : v_(std::uint64_t{n}) {}
  Json(double d) : v_(d) {}
  Json(const char* s) : v_(std::string(s)) {}
  Json(std::string s) : v_(std::move(s)) {}
  Json(std::string_view s) : v_(std::string(s)) {}
  Json(Array a) : v_(std::move(a)) {}
  Json(Object o) : v_(std::move(o)) {}

  static Json array(Array a = {}) { return Json(std::move(a)); }
  static Json object(Object o = {}) { return Json(std::move(o)); }

  // Strict JSON. A repeated key keeps the later value in the earlier member's place. The failure
  // (kind "invalid-data") names the line and column.
  static Result<Json> parse(std::string_view text);

  Type type() const;
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_number() const { return type() == Type::Number; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Number forms: a non-negative integer is always unsigned.
  bool is_unsigned() const { return std::holds_alternative<std::uint64_t>(v_); }
  bool is_signed() const { return std::holds_alternative<std::int64_t>(v_); }
  bool is_double() const { return std::holds_alternative<double>(v_); }

  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const std::uint64_t* as_unsigned() const { return std::get_if<std::uint64_t>(&v_); }
  const std::int64_t* as_signed() const { return std::get_if<std::int64_t>(&v_); }
  const double* as_double() const { return std::get_if<double>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }

  // The value of the first member with this key (byte for byte); null for a missing key and for
  // every value that is not an object.
  const Json* get(std::string_view key) const;
  Json* get(std::string_view key);

  // Appends the pretty text of the value laid out at this nesting depth (0 for a document).
  void write(std::string& out, int depth) const;
  // `write` at depth 0 followed by one line feed.
  std::string to_pretty() const;

  // Structural equality: members in order, numbers by form and value (1 and 1.0 differ).
  bool operator==(const Json& other) const;

  // A number read from a text keeps that text and is written back with it unchanged, so that a
  // file read and written again holds the user's own numbers (1E+2, -0, integers past 64 bits).
  // Numbers made in code have none and are written in the fixed form.
  void keep_number_text(std::string_view text) {
    if (is_number()) number_text_ = std::string(text);
  }
  const std::string& number_text() const { return number_text_; }

 private:
  void set_signed(long long n) {
    if (n >= 0)
      v_ = static_cast<std::uint64_t>(n);
    else
      v_ = static_cast<std::int64_t>(n);
  }
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>
      v_;
  std::string number_text_;
};

// The JSON string literal of a text, with its double quotes. Only the double quote, the backslash
// and control characters below U+0020 are escaped.
std::string quote(std::string_view text);
void quote_into(std::string& out, std::string_view text);

// The text of a double: shortest round-trip, always with a decimal point when written without an
// exponent ("2.0", "-0.0").
std::string double_text(double d);

}  // namespace brelk::harness
