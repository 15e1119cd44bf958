/*
 * Turns tables of fields, words and tags into JSON writers and readers, chosen at compile time
 * through specialisations of Codec. Writing has two paths: write builds an ordered tree, while
 * write_text appends to one string, and emit falls back to the tree for a codec without
 * write_text. Reading walks a parsed json::Value: codecs call one another for inner values and
 * share one Reader, which holds the path, the depth and the first failure, and a false result ends
 * the walk. from_value and from_text start a read and turn that failure into a Result, from_text
 * adding the position.
 */
#pragma once
// The generic part of the record kit; include protocol/record.hpp, which documents it.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace brelk::record {

namespace detail {

// Appends a value through its codec: straight as text where the codec can, otherwise by writing
// its tree and that tree's text.
template <class C, class X>
void emit(TextOut& out, const C& codec, const X& v) {
  if constexpr (requires { codec.write_text(out, v); }) {
    codec.write_text(out, v);
  } else {
    json::Ordered tree;
    codec.write(tree, v);
    put_tree(out, tree);
  }
}

template <class I>
void put_integer(TextOut& out, I v) {
  // The longest 64-bit integers take 20 characters (-9223372036854775808 and
  // 18446744073709551615), so to_chars cannot run out of room and its error code needs no check.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.text.append(buf, end);
}

}  // namespace detail

// ---- field rules -----------------------------------------------------------------------------

struct Req {};
struct Opt {
  bool omit;
};
template <class V>
struct Def {
  V value;
  bool omit;
};
template <class V>
struct WindowDef {
  V value;
};
// Carries no value, because def() does not know the member's type; field() makes the value as M{}
// once M is deduced.
struct DefInit {
  bool omit;
};

inline constexpr Req req{};
inline constexpr Opt opt_null{false};
inline constexpr Opt opt_omit{true};
template <class V>
Def<V> def(V v) {
  return {std::move(v), false};
}
template <class V>
Def<V> def_omit(V v) {
  return {std::move(v), true};
}
template <class V>
WindowDef<V> window_def(V v) {
  return {std::move(v)};
}
inline constexpr DefInit def() { return {false}; }
inline constexpr DefInit def_omit() { return {true}; }

template <class X>
struct is_optional : std::false_type {};
template <class X>
struct is_optional<std::optional<X>> : std::true_type {
  using inner = X;
};

// What an absent key means to read_object and read_array. The writers look at it only to find
// defaulted keys, which may be left out when `omit` is set.
enum class Presence { required, optional, defaulted };

// One key of a record: its member, its rule and the codec of its values. For an optional key
// the codec reads and writes the inner value.
template <class T, class M, class C>
struct Field {
  // Only a view: the characters must outlive the table, and table_of keeps its table until the
  // program ends, so keys should be string literals or other static text.
  std::string_view key;
  M T::*member;
  Presence presence;
  bool omit;
  // Consulted for defaulted keys and when window_default is set; otherwise it is just M{} and has
  // no effect.
  M dflt;
  C codec;
  bool window_default = false;  // required, but `dflt` when missing in a window read
};

template <class M>
struct inner_of : std::type_identity<M> {};
template <class X>
struct inner_of<std::optional<X>> : std::type_identity<X> {};
template <class M>
using inner_t = typename inner_of<M>::type;

// The constraint keeps optional members out of this overload, so that a call without a rule means
// `req` for a plain member and falls to the next overload, with none for an absent key, for a
// std::optional one.
template <class T, class M, class C = Codec<inner_t<M>>>
Field<T, M, C> field(std::string_view key, M T::*member, Req = {}, C c = {})
  requires(!is_optional<M>::value)
{
  return {key, member, Presence::required, false, M{}, std::move(c), false};
}
template <class T, class M, class C = Codec<inner_t<M>>>
Field<T, M, C> field(std::string_view key, M T::*member)
  requires(is_optional<M>::value)
{
  return {key, member, Presence::optional, false, M{}, C{}, false};
}
template <class T, class M, class C = Codec<inner_t<M>>>
Field<T, M, C> field(std::string_view key, M T::*member, Opt rule, C c = {})
  requires(is_optional<M>::value)
{
  return {key, member, Presence::optional, rule.omit, M{}, std::move(c), false};
}
template <class T, class M, class V, class C = Codec<M>>
Field<T, M, C> field(std::string_view key, M T::*member, Def<V> rule, C c = {}) {
  // The explicit conversion to M lets the rule hold another type than the member: def(5) carries
  // an int and can still fill a std::uint64_t, and a string literal can become a std::string.
  return {key, member, Presence::defaulted, rule.omit, M(std::move(rule.value)), std::move(c), false};
}
template <class T, class M, class C = Codec<M>>
Field<T, M, C> field(std::string_view key, M T::*member, DefInit rule, C c = {}) {
  return {key, member, Presence::defaulted, rule.omit, M{}, std::move(c), false};
}
template <class T, class M, class V, class C = Codec<M>>
Field<T, M, C> field(std::string_view key, M T::*member, WindowDef<V> rule, C c = {})
  requires(!is_optional<M>::value)
{
  // Stays Presence::required, so that a read without the window policy reports the key as missing;
  // dflt is used only where the reader checks window_default together with that policy.
  return {key, member, Presence::required, false, M(std::move(rule.value)), std::move(c), true};
}

// ---- enumerations ----------------------------------------------------------------------------

template <class E, std::size_t N>
struct Words {
  // values[k] and spellings[k] describe the same enumerator, and k is also the number accepted
  // when by_index is set. Reordering the list therefore changes what an integer reads as.
  std::string_view name;
  std::array<E, N> values;
  std::array<std::string_view, N> spellings;
  bool by_index = false;
  bool by_object = false;
  std::optional<E> otherwise;
  std::optional<E> window_otherwise;

  // This and the other modifiers return a changed copy, so they can be chained straight off
  // words(...), as in words<E>(...).index().fallback(e).
  Words index() const {
    Words w = *this;
    w.by_index = true;
    return w;
  }
  Words one_key_object() const {
    Words w = *this;
    w.by_object = true;
    return w;
  }
  Words fallback(E e) const {
    Words w = *this;
    w.otherwise = e;
    return w;
  }
  Words window_fallback(E e) const {
    Words w = *this;
    w.window_otherwise = e;
    return w;
  }
  // The first entry with the value wins when two words share it, so the list may hold further
  // spellings that are read but not written. A value that is not listed gives an empty view.
  std::string_view word(E e) const {
    for (std::size_t k = 0; k < N; ++k) {
      if (values[k] == e) return spellings[k];
    }
    return {};
  }
};

// N is deduced from the braced list. The pairs are split into two arrays because
// Reader::unknown_variant takes the spellings as one contiguous run.
template <class E, std::size_t N>
Words<E, N> words(std::string_view name, const std::pair<E, std::string_view> (&list)[N]) {
  Words<E, N> w;
  w.name = name;
  for (std::size_t k = 0; k < N; ++k) {
    w.values[k] = list[k].first;
    w.spellings[k] = list[k].second;
  }
  return w;
}

// ---- tagged unions ---------------------------------------------------------------------------

template <class U, class V, std::size_t N>
struct Tags {
  // names[k] is the tag word of the variant's alternative k, so this order ties words, integer
  // tags and alternatives together; reordering the variant means reordering the names.
  V U::*member;
  std::string_view key;
  std::array<std::string_view, N> names;
  std::optional<std::size_t> window_otherwise;

  // k is the zero-based place of an alternative and must be below N; read() uses it directly as
  // the index of the alternative to read.
  Tags window_fallback(std::size_t k) const {
    Tags t = *this;
    t.window_otherwise = k;
    return t;
  }
};

template <class U, class... A, std::size_t N>
Tags<U, std::variant<A...>, N> tags(std::variant<A...> U::*member, std::string_view key,
                                    const std::string_view (&names)[N]) {
  static_assert(N == sizeof...(A), "one name for each alternative, in the variant's order");
  Tags<U, std::variant<A...>, N> t;
  t.member = member;
  t.key = key;
  for (std::size_t k = 0; k < N; ++k) t.names[k] = names[k];
  return t;
}

// ---- kinds of types --------------------------------------------------------------------------

template <class T>
concept RecordType = requires { T::fields(); };
template <class T>
concept UnionType = requires { T::variants(); };
// describe is found by argument-dependent lookup, so it has to stand in the enumeration's own
// namespace.
template <class T>
concept EnumType = std::is_enum_v<T> && requires(T e) { describe(e); };

// The name goes into failure texts, such as "struct Stamp"; a type that declares none is called
// "record" there.
template <class T>
constexpr std::string_view name_of() {
  if constexpr (requires { T::record_name; }) {
    return T::record_name;
  } else {
    return "record";
  }
}

// This and the three functions below read an optional static mark of T; a type that does not
// declare the mark behaves as if it were false.
template <class T>
constexpr bool array_form_of() {
  if constexpr (requires { T::array_form; }) {
    return T::array_form;
  } else {
    return false;
  }
}

template <class T>
constexpr bool no_array_form_of() {
  if constexpr (requires { T::no_array_form; }) {
    return T::no_array_form;
  } else {
    return false;
  }
}

template <class T>
constexpr bool optional_tail_of() {
  if constexpr (requires { T::optional_tail; }) {
    return T::optional_tail;
  } else {
    return false;
  }
}

template <class T>
constexpr bool integer_tag_of() {
  if constexpr (requires { T::integer_tag; }) {
    return T::integer_tag;
  } else {
    return false;
  }
}

// ---- codecs of the known types ---------------------------------------------------------------

template <>
struct Codec<bool> {
  static void write(json::Ordered& out, bool v) { out = v; }
  static void write_text(TextOut& out, bool v) { out.text += v ? "true" : "false"; }
  static bool read(const json::Value& in, bool& out, Reader& r) {
    if (!in.is_boolean()) return r.invalid_type(in, "a boolean");
    out = in.get<bool>();
    return true;
  }
};

// bool has its own codec above, and char gets none from this template.
template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
struct Codec<I> {
  // Built from the type's size and sign for the failure texts: std::uint32_t gives "u32" and
  // std::int64_t gives "i64".
  static std::string width() {
    return fmt::format("{}{}", std::is_signed_v<I> ? 'i' : 'u', sizeof(I) * 8);
  }
  static void write(json::Ordered& out, I v) { out = v; }
  static void write_text(TextOut& out, I v) {
    // Widened to 64 bits, so put_integer is instantiated once for each signedness instead of once
    // for each width.
    if constexpr (std::is_signed_v<I>) {
      detail::put_integer(out, static_cast<std::int64_t>(v));
    } else {
      detail::put_integer(out, static_cast<std::uint64_t>(v));
    }
  }
  static bool read(const json::Value& in, I& out, Reader& r) {
    // Unsigned comes first because is_number_integer() is true for unsigned values as well:
    // fetched as std::int64_t, a number above 9223372036854775807 would turn negative.
    if (in.is_number_unsigned()) {
      const auto u = in.get<std::uint64_t>();
      // Both sides are compared as std::uint64_t. Reading 300 into a std::uint8_t compares it with
      // 255 and fails with "invalid value: integer `300`, expected u8".
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        return r.invalid_value(in, width());
      }
      out = static_cast<I>(u);
      return true;
    }
    if (in.is_number_integer()) {
      const auto s = in.get<std::int64_t>();
      // in_range compares by mathematical value, so -1 is refused for an unsigned type instead of
      // wrapping to a large number.
      if (!std::in_range<I>(s)) return r.invalid_value(in, width());
      out = static_cast<I>(s);
      return true;
    }
    return r.invalid_type(in, width());
  }
};

// There is no write_text here, so emit goes through a tree and a number looks the same in both
// writers. Reading also takes integers: `5` reads as 5.0, and integers beyond 2^53 may be rounded.
template <>
struct Codec<double> {
  static void write(json::Ordered& out, double v) { out = v; }
  static bool read(const json::Value& in, double& out, Reader& r) {
    if (!in.is_number()) return r.invalid_type(in, "f64");
    out = in.get<double>();
    return true;
  }
};

template <>
struct Codec<std::string> {
  static void write(json::Ordered& out, const std::string& v) { out = v; }
  static void write_text(TextOut& out, const std::string& v) { put_string(out, v); }
  static bool read(const json::Value& in, std::string& out, Reader& r) {
    if (!in.is_string()) return r.invalid_type(in, "a string");
    out = in.get_ref<const std::string&>();
    return true;
  }
};

// Any JSON value, carried as it is (its objects keep their keys sorted).
template <>
struct Codec<json::Value> {
  static void write(json::Ordered& out, const json::Value& v) { out = json::Ordered(v); }
  // Its keys are sorted already, so both forms are its own text.
  static void write_text(TextOut& out, const json::Value& v) { out.text += json::dump(v); }
  static bool read(const json::Value& in, json::Value& out, Reader&) {
    out = in;
    return true;
  }
};

// Serves optionals inside other types, such as the elements of a vector. An optional member under
// opt_null or opt_omit is unwrapped by its field, whose codec sees the inner value.
template <class X>
struct Codec<std::optional<X>> {
  static void write(json::Ordered& out, const std::optional<X>& v) {
    if (v) {
      Codec<X>::write(out, *v);
    } else {
      out = nullptr;
    }
  }
  static void write_text(TextOut& out, const std::optional<X>& v) {
    if (v) {
      detail::emit(out, Codec<X>{}, *v);
    } else {
      out.text += "null";
    }
  }
  static bool read(const json::Value& in, std::optional<X>& out, Reader& r) {
    if (in.is_null()) {
      out.reset();
      return true;
    }
    // Read into a local first, so that a failure leaves `out` as it was.
    X x{};
    if (!Codec<X>::read(in, x, r)) return false;
    out = std::move(x);
    return true;
  }
};

template <class X>
struct Codec<std::vector<X>> {
  static void write(json::Ordered& out, const std::vector<X>& v) {
    // Set before the loop so that an empty vector is written as [] and not as null.
    out = json::Ordered::array();
    for (const X& x : v) {
      json::Ordered e;
      Codec<X>::write(e, x);
      out.push_back(std::move(e));
    }
  }
  static void write_text(TextOut& out, const std::vector<X>& v) {
    out.text += '[';
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (k > 0) out.text += ',';
      detail::emit(out, Codec<X>{}, v[k]);
    }
    out.text += ']';
  }
  static bool read(const json::Value& in, std::vector<X>& out, Reader& r) {
    if (!in.is_array()) return r.invalid_type(in, "a sequence");
    out.clear();
    out.reserve(in.size());
    for (std::size_t k = 0; k < in.size(); ++k) {
      // Puts the index on the path while the element is read, so that a failure inside it is
      // located at that element. When one fails, `out` keeps the elements before it; from_value
      // and from_text then return an error and not the partial result.
      Enter step(r, k);
      X x{};
      if (!Codec<X>::read(in[k], x, r)) return false;
      out.push_back(std::move(x));
    }
    return true;
  }
};

template <class X>
struct Codec<std::map<std::string, X>> {
  static void write(json::Ordered& out, const std::map<std::string, X>& v) {
    out = json::Ordered::object();
    for (const auto& [k, x] : v) Codec<X>::write(out[k], x);
  }
  // The map's order is the byte order of its keys, which is also its tree's order.
  static void write_text(TextOut& out, const std::map<std::string, X>& v) {
    out.text += '{';
    bool first = true;
    for (const auto& [k, x] : v) {
      if (!first) out.text += ',';
      first = false;
      put_string(out, k);
      out.text += ':';
      detail::emit(out, Codec<X>{}, x);
    }
    out.text += '}';
  }
  static bool read(const json::Value& in, std::map<std::string, X>& out, Reader& r) {
    if (!in.is_object()) return r.invalid_type(in, "a map");
    out.clear();
    // A parsed object holds each key once, so emplace always inserts. Unlike a record, a map does
    // not call refuse_repeat: a key given twice in the text is no failure here.
    for (const auto& [k, e] : in.items()) {
      Enter step(r, k);
      X x{};
      if (!Codec<X>::read(e, x, r)) return false;
      out.emplace(k, std::move(x));
    }
    return true;
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void write(json::Ordered& out, const std::pair<A, B>& v) {
    out = json::Ordered::array();
    // Two null places are made first, so that each codec can write into its own element.
    out.push_back(nullptr);
    out.push_back(nullptr);
    Codec<A>::write(out[0], v.first);
    Codec<B>::write(out[1], v.second);
  }
  static void write_text(TextOut& out, const std::pair<A, B>& v) {
    out.text += '[';
    detail::emit(out, Codec<A>{}, v.first);
    out.text += ',';
    detail::emit(out, Codec<B>{}, v.second);
    out.text += ']';
  }
  static bool read(const json::Value& in, std::pair<A, B>& out, Reader& r) {
    if (!in.is_array()) return r.invalid_type(in, "a tuple of size 2");
    if (in.size() != 2) return r.invalid_length(in.size(), "a tuple of size 2");
    {
      // The inner scope ends the step for element 0 before the step for element 1 begins;
      // otherwise a failure in the second would be placed at element 1 inside element 0.
      Enter step(r, std::size_t{0});
      if (!Codec<A>::read(in[0], out.first, r)) return false;
    }
    Enter step(r, std::size_t{1});
    return Codec<B>::read(in[1], out.second, r);
  }
};

template <EnumType E>
struct Codec<E> {
  static void write(json::Ordered& out, E v) { out = std::string(describe(v).word(v)); }
  static void write_text(TextOut& out, E v) { put_string(out, describe(v).word(v)); }
  static bool read(const json::Value& in, E& out, Reader& r) {
    // The argument only selects the describe overload by its type, so E{} need not be a listed
    // enumerator.
    const auto w = describe(E{});
    constexpr std::size_t n = std::tuple_size_v<decltype(w.spellings)>;
    // Tries the listed words, then the fallback that holds under any policy, then the one for
    // window reads. Only when none applies is the word reported as unknown, so an enumeration with
    // fallback(e) accepts any string.
    const auto by_word = [&](std::string_view s) {
      for (std::size_t k = 0; k < n; ++k) {
        if (w.spellings[k] == s) {
          out = w.values[k];
          return true;
        }
      }
      if (w.otherwise) {
        out = *w.otherwise;
        return true;
      }
      if (w.window_otherwise && r.policy.window) {
        out = *w.window_otherwise;
        return true;
      }
      return r.unknown_variant(s, w.spellings.data(), n);
    };
    if (in.is_string()) return by_word(in.get_ref<const std::string&>());
    if (in.is_object() && (w.by_object || r.policy.enum_objects)) {
      if (in.size() != 1) return r.invalid_value(in, "map with a single key");
      const auto only = in.begin();
      const bool empty_object = r.policy.enum_empty_objects && only.value().is_object() && only.value().empty();
      // The word must carry no data: {"cwd":5} fails at the key `cwd` with "invalid type: integer
      // `5`, expected unit variant", before the word itself is looked up.
      if (!only.value().is_null() && !empty_object) {
        Enter step(r, only.key());
        return r.invalid_type(only.value(), "unit variant");
      }
      return by_word(only.key());
    }
    // Negative numbers are let in here so that they get the range message and not a type failure.
    // With two words, 1 picks the second, while 2 and -1 both fail with "expected variant index 0
    // <= i < 2".
    if (w.by_index && (in.is_number_unsigned() || in.is_number_integer())) {
      if (in.is_number_unsigned() && in.get<std::uint64_t>() < n) {
        out = w.values[in.get<std::uint64_t>()];
        return true;
      }
      return r.invalid_value(in, fmt::format("variant index 0 <= i < {}", n));
    }
    return r.invalid_type(in, "variant identifier");
  }
};

// ---- records ---------------------------------------------------------------------------------

namespace detail {

// Whether a value equals its default, for keys left out when they hold it. Lists compare by
// emptiness when the default is empty, so that their elements need no comparison of their own.
template <class M>
bool equals_default(const M& m, const M& d) {
  if constexpr (requires { m.empty(); }) {
    if (d.empty()) return m.empty();
  }
  // Containers are judged by their elements: std::vector offers == whatever it holds, so testing
  // the container itself would pass and then fail to compile. Without comparable elements a
  // non-empty default never counts as equal, and the key is written.
  if constexpr (requires { typename M::value_type; }) {
    if constexpr (std::equality_comparable<typename M::value_type>) {
      return m == d;
    } else {
      return false;
    }
  } else if constexpr (std::equality_comparable<M>) {
    return m == d;
  } else {
    return false;
  }
}

template <class T, class M, class C>
void write_field(json::Ordered& out, const T& rec, const Field<T, M, C>& f) {
  const M& m = rec.*(f.member);
  if constexpr (is_optional<M>::value) {
    if (m) {
      // operator[] creates the key, so it is called only once the key is certain to be written.
      // The order of these calls is the order of keys in the tree.
      f.codec.write(out[std::string(f.key)], *m);
    } else if (!f.omit) {
      out[std::string(f.key)] = nullptr;
    }
  } else {
    // Returns before operator[] below can create the key; an omitted default would otherwise stay
    // behind as null.
    if (f.presence == Presence::defaulted && f.omit && equals_default(m, f.dflt)) return;
    f.codec.write(out[std::string(f.key)], m);
  }
}

template <class T>
void write_fields(json::Ordered& out, const T& rec) {
  // The comma fold runs from left to right, which gives the keys their table order.
  std::apply([&](const auto&... f) { (write_field(out, rec, f), ...); }, T::fields());
}

// ---- records as text ----

// A record's table, made once.
template <class T>
const auto& table_of() {
  static const auto table = T::fields();
  return table;
}

// Uses only the type that fields() returns, inside decltype, so the count is a compile-time
// constant and no table is built for it.
template <class T>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(T::fields())>>;

// The order in which an object's keys are written in the reply form: places sorted by their
// keys' bytes. `distinct` is false when two keys are the same, which only the tree writer
// (the later one replacing the earlier in place) knows how to write.
template <std::size_t N>
struct Layout {
  std::array<std::size_t, N> sorted{};
  bool distinct = true;
};

template <std::size_t N>
Layout<N> layout_of(const std::array<std::string_view, N>& keys) {
  Layout<N> l;
  for (std::size_t k = 0; k < N; ++k) l.sorted[k] = k;
  // Sorts places and not keys: for the keys "size", "mtime" the result is {1, 0}. string_view
  // compares its characters as unsigned bytes, which gives byte order for UTF-8 keys as well.
  std::sort(l.sorted.begin(), l.sorted.end(),
            [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  // Equal keys are neighbours after sorting, so comparing each with the one before it finds any
  // repeat.
  for (std::size_t k = 1; k < N; ++k) {
    if (keys[l.sorted[k]] == keys[l.sorted[k - 1]]) l.distinct = false;
  }
  return l;
}

// The layout of record T's keys, with `lead` (a union's tag) in place 0 when there is one;
// made once for each owner (the record, or the union it is an alternative of) and record.
template <class Owner, class T, bool Lead>
const Layout<field_count<T> + (Lead ? 1 : 0)>& layout_for(std::string_view lead) {
  // Built on the first call for this Owner, T and Lead, after which `lead` is ignored; an owner
  // must therefore pass the same tag key each time.
  static const auto layout = [&] {
    std::array<std::string_view, field_count<T> + (Lead ? 1 : 0)> keys{};
    [[maybe_unused]] std::size_t k = 0;
    if constexpr (Lead) keys[k++] = lead;
    std::apply([&](const auto&... f) { ((keys[k++] = f.key), ...); }, table_of<T>());
    return layout_of(keys);
  }();
  return layout;
}

// `first` is shared by the whole object and changes only when a key is really written, so omitted
// fields leave no stray comma, even at the front.
inline void put_key(TextOut& out, std::string_view key, bool& first) {
  if (!first) out.text += ',';
  first = false;
  put_string(out, key);
  out.text += ':';
}

// Leaves out and writes the same keys as write_field; a change to one needs the same change in the
// other, or the text and tree forms of a record would differ.
template <class T, class M, class C>
void text_field(TextOut& out, const T& rec, const Field<T, M, C>& f, bool& first) {
  const M& m = rec.*(f.member);
  if constexpr (is_optional<M>::value) {
    if (!m && f.omit) return;
    put_key(out, f.key, first);
    if (m) {
      emit(out, f.codec, *m);
    } else {
      out.text += "null";
    }
  } else {
    if (f.presence == Presence::defaulted && f.omit && equals_default(m, f.dflt)) return;
    put_key(out, f.key, first);
    emit(out, f.codec, m);
  }
}

// Calls fn with element k of a table.
template <class Table, class Fn>
void at_place(const Table& table, std::size_t k, Fn&& fn) {
  // The fields have different types, so a run-time index cannot subscript the tuple. The fold
  // counts through the elements and calls fn for the one at k; a k past the end calls nothing.
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] std::size_t i = 0;
        ((i++ == k ? fn(f) : void()), ...);
      },
      table);
}

// Writes record T as an object, with `lead_key` and the value `lead` writes first in the event
// form (and in its sorted place in the reply form) when Lead. False, with nothing written, when
// two keys are the same.
template <class Owner, class T, bool Lead, class LeadFn>
bool record_text(TextOut& out, const T& rec, std::string_view lead_key, LeadFn&& lead) {
  const auto& layout = layout_for<Owner, T, Lead>(lead_key);
  // Decided before the opening brace is appended, so that the caller can still write the tree form
  // into the same text.
  if (!layout.distinct) return false;
  const auto& table = table_of<T>();
  bool first = true;
  // Places are those of the layout: with a lead, 0 is the tag and field i stands at i + 1, hence
  // the decrement. For the tag "req" and the fields "id", "size" the event form visits 0, 1, 2 and
  // the reply form 1, 0, 2, which is id, req, size.
  const auto place = [&](std::size_t p) {
    if constexpr (Lead) {
      if (p == 0) {
        put_key(out, lead_key, first);
        lead();
        return;
      }
      --p;
    }
    at_place(table, p, [&](const auto& f) { text_field(out, rec, f, first); });
  };
  out.text += '{';
  if (out.sorted) {
    for (const std::size_t p : layout.sorted) place(p);
  } else {
    for (std::size_t p = 0; p < layout.sorted.size(); ++p) place(p);
  }
  out.text += '}';
  return true;
}

// A record codec's text: the record written straight, or its tree when its keys repeat.
template <class C, class T>
void record_or_tree(TextOut& out, const T& rec) {
  if (record_text<T, T, false>(out, rec, {}, [] {})) return;
  json::Ordered tree;
  C::write(tree, rec);
  put_tree(out, tree);
}

// Reads one present value of a field.
template <class T, class M, class C>
bool read_value(const json::Value& in, T& rec, const Field<T, M, C>& f, Reader& r) {
  M& m = rec.*(f.member);
  if constexpr (is_optional<M>::value) {
    // Null means none and is handled before the codec, which sees only the inner type. For other
    // members null goes to the codec, so a defaulted std::string given null fails instead of
    // taking its default.
    if (in.is_null()) {
      m.reset();
      return true;
    }
    typename is_optional<M>::inner x{};
    if (!f.codec.read(in, x, r)) return false;
    m = std::move(x);
    return true;
  } else {
    return f.codec.read(in, m, r);
  }
}

// Whether record T's own table has `key`.
template <class T>
bool table_has(std::string_view key) {
  return std::apply([&](const auto&... f) { return ((f.key == key) || ...); }, table_of<T>());
}

// Used when no key belongs to someone else: it claims none, so the record reads its whole table.
struct TakeAll {
  constexpr bool operator()(std::string_view) const { return false; }
};

// Reads record T from the object's keys; a key for which `taken(key)` holds belongs to someone
// else (the record that a merged part stands in) and counts as absent here.
template <class T, class Taken = TakeAll>
bool read_object(const json::Value& in, T& rec, Reader& r, const Taken& taken = {}) {
  const auto table = T::fields();
  bool ok = true;
  // Repeated keys first, then the values given, then the keys missing.
  std::apply([&](const auto&... f) { ok = ((taken(f.key) || r.refuse_repeat(f.key)) && ...); }, table);
  if (!ok) return false;
  // An absent or taken key passes here and is left to the last pass.
  const auto present = [&](const auto& f) {
    const auto it = in.find(f.key);
    if (it == in.end() || taken(f.key)) return true;
    Enter step(r, std::string(f.key));
    return read_value(*it, rec, f, r);
  };
  // The && fold stops at the first failure in table order. Because values come before absent keys,
  // {"size":"x"} read as the header's Stamp reports the wrong type of `size` and not the missing
  // `mtime`.
  std::apply([&](const auto&... f) { ok = (present(f) && ...); }, table);
  if (!ok) return false;
  const auto absent = [&](const auto& f) {
    if (in.contains(f.key) && !taken(f.key)) return true;
    switch (f.presence) {
      case Presence::required:
        if (f.window_default && r.policy.window) {
          (rec.*(f.member)) = f.dflt;
          return true;
        }
        return r.missing(f.key);
      // Assigned even though the record is new, because a member may have an initialiser of its
      // own; the rule in the table decides, not the initialiser.
      case Presence::optional: (rec.*(f.member)) = {}; return true;
      case Presence::defaulted: (rec.*(f.member)) = f.dflt; return true;
    }
    return true;
  };
  std::apply([&](const auto&... f) { ok = (absent(f) && ...); }, table);
  return ok;
}

// Reads the record from the elements of `in` from `first` on, in table order; defaulted keys
// at the end may be left off, and optional ones too in a window read or in a record marked
// `optional_tail`.
template <class T>
bool read_array(const json::Value& in, std::size_t first, T& rec, std::string_view expected,
                Reader& r) {
  const auto table = T::fields();
  constexpr std::size_t count = std::tuple_size_v<decltype(table)>;
  // Needs in.size() >= first, or the subtraction would wrap around. Records pass 0, and a union
  // passes 1 after refusing an empty array.
  const std::size_t given = in.size() - first;
  if (given > count) return r.invalid_length(in.size(), "fewer elements in array");
  std::size_t k = 0;
  bool ok = true;
  const auto one = [&](const auto& f) {
    // k advances once for each field as the fold goes through the table, so field i is read from
    // element first + i. In a union's ["b", x] the tag is element 0 and the first field reads
    // element 1.
    const std::size_t at = first + k++;
    if (at < in.size()) {
      Enter step(r, at);
      return read_value(in[at], rec, f, r);
    }
    if (f.presence == Presence::defaulted || (r.policy.window && f.window_default)) {
      rec.*(f.member) = f.dflt;
      return true;
    }
    // The window also takes an optional key left off the end as none.
    if (f.presence == Presence::optional && (r.policy.window || optional_tail_of<T>())) {
      rec.*(f.member) = {};
      return true;
    }
    // A key that may not be left off. For Stamp, ["m"] gives "invalid length 1, expected struct
    // Stamp with 2 elements"; `first` is added so that a union's tag counts as an element too.
    return r.invalid_length(in.size(), fmt::format("{} with {} elements", expected, count + first));
  };
  std::apply([&](const auto&... f) { ok = (one(f) && ...); }, table);
  return ok;
}

// Entering a record; arrays are read where the record, or the policy for nested ones, allows.
class Depth {
 public:
  // Counts records and unions being read, so the outermost one sees depth 1. The destructor undoes
  // it on each return path, which keeps siblings at the same depth.
  explicit Depth(Reader& r) : r_(r) { ++r_.depth; }
  ~Depth() { --r_.depth; }
  Depth(const Depth&) = delete;
  Depth& operator=(const Depth&) = delete;

 private:
  Reader& r_;
};

template <class T>
bool arrays_allowed(const Reader& r) {
  // The type's own array_form holds at any depth and under any policy. The policy's nested_arrays
  // reaches only inner values, those with depth above 1, and gives way to no_array_form.
  if (array_form_of<T>()) return true;
  return r.depth > 1 && r.policy.nested_arrays && !no_array_form_of<T>();
}

}  // namespace detail

// A type with both fields() and variants() is left to the union codec; without the exclusion both
// specialisations would match.
template <RecordType T>
  requires(!UnionType<T>)
struct Codec<T> {
  static void write(json::Ordered& out, const T& rec) {
    out = json::Ordered::object();
    detail::write_fields(out, rec);
  }
  static void write_text(TextOut& out, const T& rec) { detail::record_or_tree<Codec>(out, rec); }
  static bool read(const json::Value& in, T& rec, Reader& r) {
    // Must come before arrays_allowed, which relies on this record being counted already.
    detail::Depth d(r);
    const std::string expected = fmt::format("struct {}", name_of<T>());
    bool ok = false;
    if (in.is_object()) {
      ok = detail::read_object(in, rec, r);
    } else if (in.is_array() && detail::arrays_allowed<T>(r)) {
      ok = detail::read_array(in, 0, rec, expected, r);
    } else {
      return r.invalid_type(in, expected);
    }
    // The hook is optional and runs after the fields are filled, so it can rely on the values read
    // and the defaults applied.
    if constexpr (requires { rec.after_window_read(); }) {
      if (ok && r.policy.window) rec.after_window_read();
    }
    return ok;
  }
};

template <UnionType U>
struct Codec<U> {
  static void write(json::Ordered& out, const U& u) {
    const auto t = U::variants();
    out = json::Ordered::object();
    const auto& v = u.*(t.member);
    // Written before the fields so that the tag is the first key of the ordered tree.
    out[std::string(t.key)] = std::string(t.names[v.index()]);
    std::visit([&](const auto& alt) { detail::write_fields(out, alt); }, v);
  }
  static void write_text(TextOut& out, const U& u) {
    static const auto t = U::variants();
    const auto& v = u.*(t.member);
    const bool written = std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          return detail::record_text<U, A, true>(out, alt, t.key,
                                                 [&] { put_string(out, t.names[v.index()]); });
        },
        v);
    // False means that two keys are the same, either two fields or a field and the tag. Nothing
    // has been appended then, and the tree form is written instead.
    if (written) return;
    json::Ordered tree;
    write(tree, u);
    put_tree(out, tree);
  }

  // Turns the run-time index into a compile-time alternative by counting K up until it matches. An
  // index past the last alternative ends in false without a message of its own.
  template <std::size_t K = 0>
  static bool read_alternative(std::size_t index, const json::Value& in, std::size_t first, U& u,
                               Reader& r) {
    const auto t = U::variants();
    using V = std::remove_cvref_t<decltype(u.*(t.member))>;
    if constexpr (K < std::variant_size_v<V>) {
      if (index != K) return read_alternative<K + 1>(index, in, first, u, r);
      using A = std::variant_alternative_t<K, V>;
      A alt{};
      const bool ok = in.is_object() ? detail::read_object(in, alt, r)
                                     : detail::read_array(in, first, alt, expected(), r);
      // The union is changed only after the alternative has been read in full; on failure it keeps
      // its former value.
      if (ok) (u.*(t.member)).template emplace<K>(std::move(alt));
      return ok;
    } else {
      return false;
    }
  }

  static std::string expected() { return fmt::format("internally tagged enum {}", name_of<U>()); }

  static bool read(const json::Value& in, U& u, Reader& r) {
    detail::Depth d(r);
    const auto t = U::variants();
    const bool as_array = in.is_array() && detail::arrays_allowed<U>(r);
    if (!in.is_object() && !as_array) return r.invalid_type(in, expected());
    const json::Value* tag = nullptr;
    if (in.is_object()) {
      // A repeated tag is refused before it is looked up, so that the alternative is not chosen
      // from one of two competing values.
      if (!r.refuse_repeat(t.key)) return false;
      const auto it = in.find(t.key);
      if (it == in.end()) return r.missing(t.key);
      tag = &*it;
    } else {
      if (in.empty()) return r.invalid_length(0, expected());
      tag = &in[0];
    }
    // One past the last name stands for "no alternative found yet".
    std::size_t index = t.names.size();
    const std::optional<std::size_t> fallback = r.policy.window ? t.window_otherwise : std::nullopt;
    {
      // The step covers just the tag, by key or as element 0, and ends with this block. Faults in
      // the tag are placed at the tag, while the fields read afterwards start again from the
      // union's own path.
      Enter step(r, in.is_object() ? json::Step(std::string(t.key)) : json::Step(std::size_t{0}));
      if (tag->is_string()) {
        const auto& s = tag->get_ref<const std::string&>();
        for (std::size_t k = 0; k < t.names.size(); ++k) {
          if (t.names[k] == s) index = k;
        }
        if (index == t.names.size() && fallback) index = *fallback;
        if (index == t.names.size()) return r.unknown_variant(s, t.names.data(), t.names.size());
      } else if (r.policy.integer_tags && integer_tag_of<U>() &&
                 (tag->is_number_unsigned() || tag->is_number_integer())) {
        // With two names, 1 selects the second alternative, and 2 is past the end and takes the
        // window fallback if there is one. A negative number is not unsigned, so it is refused
        // even when a fallback exists.
        const bool past = tag->is_number_unsigned() && tag->get<std::uint64_t>() >= t.names.size();
        if (past && fallback) {
          index = *fallback;
        } else if (!tag->is_number_unsigned() || past) {
          return r.invalid_value(*tag, fmt::format("variant index 0 <= i < {}", t.names.size()));
        } else {
          index = tag->get<std::uint64_t>();
        }
      } else {
        return r.invalid_type(*tag, "variant identifier");
      }
    }
    // The 1 skips the tag in the array form; an object is read by key and does not use it.
    return read_alternative(index, in, 1, u, r);
  }
};

// ---- the entry points ------------------------------------------------------------------------

template <class T>
json::Ordered to_ordered(const T& v) {
  json::Ordered out;
  Codec<T>::write(out, v);
  return out;
}

template <class T>
json::Value to_value(const T& v) {
  // Goes through the ordered tree, so a codec needs just one write for both orders of keys.
  return json::sorted(to_ordered(v));
}

namespace detail {
template <class T>
std::string text_of(const T& v, bool sorted) {
  std::string text;
  TextOut out{text, sorted};
  // emit and not write_text, because a codec for T may offer only the tree writer.
  emit(out, Codec<T>{}, v);
  return text;
}
}  // namespace detail

template <class T>
std::string to_text(const T& v) {
  return detail::text_of(v, false);
}

template <class T>
std::string to_sorted_text(const T& v) {
  return detail::text_of(v, true);
}

template <class T>
Result<T> from_value(const json::Value& v, Policy policy = {}) {
  // Made without a list of repeats, so refuse_repeat lets everything pass: a generic value no
  // longer shows which keys were given twice.
  Reader r(policy);
  T out{};
  if (!Codec<T>::read(v, out, r)) {
    // The second text is for a codec that returned false without calling one of the Reader's
    // failure functions.
    return fail("invalid-data", r.failed() ? r.message() : std::string("the value does not read"));
  }
  return out;
}

// The position for a failure found in `text` while reading its tree.
std::string position_text(std::string_view text, const Reader& r);

template <class T>
Result<T> from_text(std::string_view text, Policy policy = {}) {
  auto noted = json::parse_noting(text);
  if (!noted) return std::unexpected(noted.error());
  // The Reader keeps a pointer to the repeats inside `noted`, which therefore has to live until
  // the read is over.
  Reader r(policy, &noted->repeats);
  T out{};
  if (!Codec<T>::read(noted->value, out, r)) {
    // The message and position come from the same failure: the Reader holds on to its first one,
    // and position_text uses the position noted for it or looks up its path in `text`.
    return fail("invalid-data", (r.failed() ? r.message() : std::string("the value does not read")) +
                                    position_text(text, r));
  }
  return out;
}

}  // namespace brelk::record
