#pragma once
// Records on the wire: each record is described once, by a field table, and generic code derives
// its two writers and its readers with their failure texts.
//
//   struct Stamp {
//     std::string mtime;
//     std::uint64_t size = 0;
//     static constexpr std::string_view record_name = "Stamp";
//     static constexpr bool array_form = true;          // also read from ["<mtime>", <size>]
//     static auto fields() {
//       using namespace brelk::record;
//       return std::tuple{field("mtime", &Stamp::mtime), field("size", &Stamp::size)};
//     }
//   };
//   enum class StartFrom { project_dir, cwd };
//   inline auto describe(StartFrom) {                    // found by argument-dependent lookup
//     return brelk::record::words<StartFrom>(
//         "StartFrom", {{StartFrom::project_dir, "project_dir"}, {StartFrom::cwd, "cwd"}});
//   }
//   struct Request {                                     // a tagged union: {"req":"a",...}
//     std::variant<A, B> value;                          // A and B are records
//     static constexpr std::string_view record_name = "Request";
//     static auto variants() { return brelk::record::tags(&Request::value, "req", {"a", "b"}); }
//   };
//
//   record::to_value(x)      json::Value, every object's keys sorted by byte order (replies).
//   record::to_ordered(x)    json::Ordered, keys in table order, a union's tag first (events).
//   record::to_text(x)       to_ordered written compactly.
//   record::to_sorted_text(x)  to_value written compactly.
//   Both texts are written straight from the record, with no tree in between, by the codecs
//   that offer write_text (below); a codec without it writes its tree, which is then written out.
//   record::from_value<T>(v, policy)   regime of generic values: a repeated key kept its last
//                            value when the text was parsed. Messages without a position.
//   record::from_text<T>(text, policy) regime of text: a record field given twice fails with
//                            "duplicate field `k`"; messages end " at line L column C".
//   Failures have kind "invalid-data" and the message of the first fault found.
//
// Field rules (third argument of `field`; the default is `req`, or `opt_null` for a
// std::optional member):
//   req                 missing: "missing field `k`"; always written.
//   opt_null, opt_omit  member std::optional<X>: missing or null is none; none is written as
//                       null (opt_null) or left out (opt_omit).
//   def(v), def_omit(v) missing: v; null fails ("invalid type: null, expected ..."); always
//                       written (def) or left out when equal to v (def_omit). def() and
//                       def_omit() take the value-initialised default (false, 0, empty).
// Unknown keys are ignored. Types known to the kit: bool, every integer width up to 64 bits
// (range checked: "invalid value: integer `-1`, expected u32"), double, std::string,
// json::Value (any value, carried as it is), std::optional, std::vector, std::map<std::string,T>,
// std::pair (a two-element array), records, tagged unions and enumerations described as above.
// An enumeration's words may also allow .index() (a variant index 0 <= i < N), .one_key_object()
// ({"word":null}) and .fallback(e) (unknown words read as e).
//
// Escape hatch: a fourth argument to `field` is a codec object with
//   void write(json::Ordered& out, const X& v) const;
//   bool read(const json::Value& in, X& out, record::Reader& r) const;   // false after r.fail...
// (X is the member type, or the inner type of a std::optional member). A whole type gets one by
// specialising record::Codec<X> with the same two functions (static is fine). A codec may also
// offer
//   void write_text(record::TextOut& out, const X& v) const;
// which appends the same value as compact text (keys sorted when out.sorted), byte for byte what
// writing its tree would give.
//
// Policy: the daemon reads with Policy{} (strict). The window's readers relax it: records nested
// in a value also read from arrays of their values (nested_arrays), every enumeration takes the
// one-key object form (enum_objects), the tag of a union marked `integer_tag` may be its
// variant's position (integer_tags), and the window's own fallbacks and defaults apply (window).
// In a window read an array may leave off trailing values of any key but a required one: they
// count as absent keys. enum_empty_objects lets the one-key object of an enumeration hold {} as
// well as null.
// Per-type marks:
//   static constexpr bool integer_tag = true;    a union whose tag may be an integer (with
//                                               integer_tags only)
//   static constexpr bool no_array_form = true;  never read from an array, however nested
//   static constexpr bool optional_tail = true;  in the array form, trailing optional values may
//                                               be left off as well (none)
//   words(...).window_fallback(e)                unknown words read as e in the window only
//   field(k, &T::m, window_def(v))               required for the daemon; missing: v in the
//                                               window. Null fails in both, as for def(v).
//   tags(...).window_fallback(k)                 in the window, an unknown tag word, or an integer
//                                               tag past the last variant, reads as variant k
//   void after_window_read()                     a record member called once a window read of
//                                               the record succeeded
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/failure.hpp"
#include "protocol/json.hpp"

namespace brelk::record {

struct Policy {
  bool nested_arrays = false;
  bool enum_objects = false;
  bool integer_tags = false;
  bool window = false;
  bool enum_empty_objects = false;  // {"word":{}} reads as {"word":null}
};

// What a read value was, in the reader's words: "string \"x\"", "integer `5`", "null", ...
std::string unexpected(const json::Value& v);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string expected_words(const std::string_view* words, std::size_t n);

// The state of one read: the policy, where the reader stands and the first failure.
class Reader {
 public:
  explicit Reader(Policy p = {}, const json::Repeats* repeats = nullptr)
      : policy(p), repeats_(repeats) {}

  Policy policy;
  json::Path path;
  int depth = 0;  // records entered

  bool fail(std::string message);
  bool invalid_type(const json::Value& v, std::string_view expected);
  bool invalid_value(const json::Value& v, std::string_view expected);
  bool invalid_length(std::size_t n, std::string_view expected);
  bool missing(std::string_view key);
  bool unknown_variant(std::string_view word, const std::string_view* words, std::size_t n);
  // Fails when the text gave `key` twice in the object at the current path.
  bool refuse_repeat(std::string_view key);

  bool failed() const { return !message_.empty(); }
  const std::string& message() const { return message_; }
  const json::Path& failed_at() const { return failed_at_; }
  const std::optional<json::Position>& known_position() const { return known_at_; }

 private:
  const json::Repeats* repeats_;
  std::string message_;
  json::Path failed_at_;
  std::optional<json::Position> known_at_;
};

// Enters one step of the path for the guard's lifetime.
class Enter {
 public:
  Enter(Reader& r, json::Step step) : r_(r) { r_.path.push_back(std::move(step)); }
  // An array position, made in place: g++ 12 at -O2 reports the string member of a moved
  // json::Step holding an index as "maybe uninitialized" (a false report of its variant
  // analysis), and an in-place step is never moved.
  Enter(Reader& r, std::size_t index) : r_(r) { r_.path.emplace_back(std::in_place_type<std::size_t>, index); }
  ~Enter() { r_.path.pop_back(); }
  Enter(const Enter&) = delete;
  Enter& operator=(const Enter&) = delete;

 private:
  Reader& r_;
};

template <class X>
struct Codec;  // specialised below for the known types; see the escape hatch above

// Where a text writer appends: `sorted` for the reply form (every object's keys in byte order),
// otherwise the event form (table order, a union's tag first).
struct TextOut {
  std::string& text;
  bool sorted;
};

// Appends a JSON string literal: the text kit's escaping for well-formed UTF-8, and for other
// bytes the tree writer's own replacement, so that both writers give the same bytes.
void put_string(TextOut& out, std::string_view s);
// Appends the compact text of a tree, its keys sorted when out.sorted.
void put_tree(TextOut& out, const json::Ordered& tree);

}  // namespace brelk::record

#include "protocol/record_impl.hpp"
