#pragma once
// Helpers of the domain record tests: the two writing modes as text, and reading with the
// failure message.
#include <string>
#include <string_view>

#include "protocol/json.hpp"
#include "protocol/record.hpp"

namespace brelk::testing {

// The reply form: the value tree with sorted keys, written compactly.
template <class T>
std::string reply_text(const T& v) {
  return json::dump(record::to_value(v));
}

// The event form: "ev" first, then the record's keys in table order.
template <class T>
std::string event_text(std::string_view ev, const T& v) {
  json::Ordered out = json::Ordered::object();
  out["ev"] = std::string(ev);
  const json::Ordered keys = record::to_ordered(v);
  for (const auto& [k, x] : keys.items()) out[k] = x;
  return json::dump(out);
}

// The failure message of reading `text` as T from a generic value, or "" when it reads.
template <class T>
std::string refusal(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "does not parse: " + v.error().message;
  auto r = record::from_value<T>(*v);
  return r ? std::string() : r.error().message;
}

template <class T>
T read(std::string_view text) {
  auto v = json::parse(text);
  if (!v) throw std::runtime_error("does not parse: " + v.error().message);
  auto r = record::from_value<T>(*v);
  if (!r) throw std::runtime_error("does not read: " + r.error().message);
  return *r;
}

}  // namespace brelk::testing
