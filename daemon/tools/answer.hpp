#pragma once
// The JSON answer of a tool: a small value (`J`, objects as `Obj`) with its own compact writer,
// the top level that every successful thread and attach answer shares (`Envelope`), and the two
// objects that list-taking tools give per item (`item_ok`, `item_error`).
//
// The writer never sorts and never merges keys: an object is written in the order its pairs were
// appended, and a key appended twice is written twice, so an answer's bytes follow its builder.
// Strings escape only `"`, `\` and the bytes below 0x20 (\b \t \n \f \r by name, the others as
// \u00xx in lower case); "/", DEL and all other bytes pass as they are. Text that is not valid
// UTF-8 (paths, file lines, GitHub bodies) is written with each maximal ill-formed subsequence as
// one U+FFFD, so that no answer is invalid JSON.
//
//   J::integer(n), J::string(s), J::boolean(b), J::array(v), J::object(o)
//   J::count(n)            an unsigned count as an integer; above 2^63-1 it is 2^63-1
//   v.write(out)           appends the compact text of v to out
//   J::with_flag(v, k, f)  v with (k, true) appended when v is an object and f is true
//   write_str(s, out)      appends one JSON string literal
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brelk::daemon::tools {

class J;
struct Member;

// An object: its pairs in the order written.
struct Obj {
  std::vector<Member> pairs;

  Obj& add(std::string_view key, J value);
  // Appends (key, string value).
  Obj& str(std::string_view key, std::string_view text);
  bool empty() const { return pairs.empty(); }
};

class J {
 public:
  using Array = std::vector<J>;

  J(Obj o);  // NOLINT: an object is a value

  static J boolean(bool b);
  static J integer(std::int64_t n);
  static J count(std::uint64_t n);
  static J string(std::string_view s);
  static J array(Array a);
  static J object(Obj o);

  static J with_flag(J value, std::string_view key, bool flag);

  void write(std::string& out) const;
  std::string text() const;

 private:
  using Value = std::variant<bool, std::int64_t, std::string, Array, Obj>;
  explicit J(Value v);

  Value v_;
};

struct Member {
  std::string key;
  J value;
};

// Defined here, where an object's pairs are complete types.
inline J::J(Value v) : v_(std::move(v)) {}
inline J::J(Obj o) : v_(std::move(o)) {}
inline J J::boolean(bool b) { return J(Value(b)); }
inline J J::integer(std::int64_t n) { return J(Value(n)); }
inline J J::string(std::string_view s) { return J(Value(std::string(s))); }
inline J J::array(Array a) { return J(Value(std::move(a))); }
inline J J::object(Obj o) { return J(std::move(o)); }

inline Obj& Obj::add(std::string_view key, J value) {
  pairs.push_back({std::string(key), std::move(value)});
  return *this;
}

void write_str(std::string_view text, std::string& out);

// {"index":I,"ok":true}; the caller appends the item's own keys.
Obj item_ok(std::uint64_t index);
// {"index":I,"ok":false,"error":TEXT}; the text is a rendered ToolError.
Obj item_error(std::uint64_t index, std::string_view text);

// The top level of a successful answer: "failed" and "omitted" when above 0, "project", the
// tool's own pairs, "left" when not empty and "cursor" when present (an empty cursor is written).
struct Envelope {
  std::string project;
  Obj body;
  std::vector<J> left;
  std::optional<std::string> cursor;
  std::uint64_t failed = 0;
  std::uint64_t omitted = 0;

  J to_j() const;
  std::string text() const;
};

}  // namespace brelk::daemon::tools
