#pragma once
// Small additions to the record toolkit that the domain records share.
//
//   Outcome records: an answer with two (or more) outcomes, written as a one-key object whose
//   key names the outcome ({"linked":{...}} or {"already":"..."}). A type opts in with
//       std::variant<A, B> value;
//       static constexpr std::string_view record_name = "LinkResult";
//       static constexpr std::array<std::string_view, 2> outcomes{"linked", "already"};
//   Reading refuses a value that is not an object ("invalid type: ..., expected enum
//   LinkResult"), an object with no key or several keys ("invalid value: map, expected map
//   with a single key"), an unknown key ("unknown variant `x`, expected `linked` or
//   `already`") and a value of the wrong type for the outcome.
//
//   NullIsDefault<X>: the codec of a defaulted key whose null reads as its default (request
//   bodies where "an optional key given as null reads as absent"); use with def()/def_omit().
//
//   LeadingArray<T>: the codec of a record that is also read from an array of its values in
//   table order, leading values only: values left off take their defaults (optional keys none,
//   defaulted keys their default) and a required one left off is refused ("missing field").
//   A type opts in as `struct Codec<T> : LeadingArray<T> {}`.
//
//   Strict<T>: the codec of a record that refuses every key its table does not name, except
//   the request envelope's "req" and "id" ("unknown field `x`, expected `on`"). A type opts in
//   by specialising record::Codec<T> as `struct Codec<T> : Strict<T> {}`.
#include <array>
#include <concepts>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "protocol/record.hpp"

namespace brelk::record {

template <class U>
concept OutcomeType = requires {
  U::outcomes;
  U::record_name;
  std::variant_size_v<std::remove_cvref_t<decltype(std::declval<U&>().value)>>;
};

template <OutcomeType U>
struct Codec<U> {
  using V = std::remove_cvref_t<decltype(std::declval<U&>().value)>;

  static void write(json::Ordered& out, const U& u) {
    out = json::Ordered::object();
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          Codec<A>::write(out[std::string(U::outcomes[u.value.index()])], alt);
        },
        u.value);
  }
  static void write_text(TextOut& out, const U& u) {
    out.text += '{';
    put_string(out, U::outcomes[u.value.index()]);
    out.text += ':';
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          detail::emit(out, Codec<A>{}, alt);
        },
        u.value);
    out.text += '}';
  }

  template <std::size_t K = 0>
  static bool read_alternative(std::size_t index, const json::Value& in, U& u, Reader& r) {
    if constexpr (K < std::variant_size_v<V>) {
      if (index != K) return read_alternative<K + 1>(index, in, u, r);
      std::variant_alternative_t<K, V> alt{};
      if (!Codec<decltype(alt)>::read(in, alt, r)) return false;
      u.value.template emplace<K>(std::move(alt));
      return true;
    } else {
      return false;
    }
  }

  static bool read(const json::Value& in, U& u, Reader& r) {
    if (!in.is_object()) return r.invalid_type(in, fmt::format("enum {}", U::record_name));
    if (in.size() != 1) return r.invalid_value(in, "map with a single key");
    const auto only = in.begin();
    const std::string& key = only.key();
    if (!r.refuse_repeat(key)) return false;
    constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(U::outcomes)>>;
    std::size_t index = n;
    for (std::size_t k = 0; k < n; ++k) {
      if (U::outcomes[k] == key) index = k;
    }
    if (index == n) return r.unknown_variant(key, U::outcomes.data(), n);
    Enter step(r, key);
    return read_alternative(index, only.value(), u, r);
  }
};

template <class X>
struct NullIsDefault {
  void write(json::Ordered& out, const X& v) const { Codec<X>::write(out, v); }
  void write_text(TextOut& out, const X& v) const { detail::emit(out, Codec<X>{}, v); }
  bool read(const json::Value& in, X& out, Reader& r) const {
    if (in.is_null()) {
      out = X{};
      return true;
    }
    return Codec<X>::read(in, out, r);
  }
};

template <class T>
struct LeadingArray {
  static void write(json::Ordered& out, const T& rec) {
    out = json::Ordered::object();
    detail::write_fields(out, rec);
  }
  static void write_text(TextOut& out, const T& rec) {
    detail::record_or_tree<LeadingArray>(out, rec);
  }
  static bool read(const json::Value& in, T& rec, Reader& r) {
    detail::Depth d(r);
    if (in.is_object()) return detail::read_object(in, rec, r);
    if (!in.is_array()) return r.invalid_type(in, fmt::format("struct {}", name_of<T>()));
    const auto table = T::fields();
    constexpr std::size_t count = std::tuple_size_v<decltype(table)>;
    if (in.size() > count) return r.invalid_length(in.size(), "fewer elements in array");
    json::Value object = json::Value::object();
    std::size_t k = 0;
    std::apply(
        [&](const auto&... f) {
          ((k < in.size() ? (void)(object[std::string(f.key)] = in[k]) : (void)0, ++k), ...);
        },
        table);
    return detail::read_object(object, rec, r);
  }
};

template <class T>
struct Strict {
  static void write(json::Ordered& out, const T& rec) {
    out = json::Ordered::object();
    detail::write_fields(out, rec);
  }
  static void write_text(TextOut& out, const T& rec) { detail::record_or_tree<Strict>(out, rec); }
  static bool read(const json::Value& in, T& rec, Reader& r) {
    detail::Depth d(r);
    if (!in.is_object()) return r.invalid_type(in, fmt::format("struct {}", name_of<T>()));
    const auto table = T::fields();
    for (const auto& [key, value] : in.items()) {
      if (key == "req" || key == "id") continue;
      bool known = false;
      std::apply([&](const auto&... f) { known = ((f.key == key) || ...); }, table);
      if (!known) return r.fail(fmt::format("unknown field `{}`, expected {}", key, keys_text()));
    }
    return detail::read_object(in, rec, r);
  }
  static std::string keys_text() {
    const auto table = T::fields();
    std::array<std::string_view, std::tuple_size_v<decltype(table)>> keys{};
    std::size_t k = 0;
    std::apply([&](const auto&... f) { ((keys[k++] = f.key), ...); }, table);
    return expected_words(keys.data(), keys.size());
  }
};

}  // namespace brelk::record
