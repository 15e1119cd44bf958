/*
 * Turns a start refusal into compact JSON and back. Writing takes the reason text from the
 * variant's index and adds the members of the alternative held; reading picks the alternative from
 * the reason text and builds it once its members pass their type and range tests. The two
 * directions spell out keys and reason texts separately, so a change to one has to be made in
 * both.
 */
#include "protocol/refusal.hpp"

#include <limits>

#include "protocol/json.hpp"

namespace brelk {

namespace {

// Indexed by value.index(), so the order has to follow the variant's alternatives: NewerSchema is
// index 1 and gives "newer-schema".
constexpr std::string_view kReasons[] = {"socket-path-too-long", "newer-schema",
                                         "state-does-not-open"};

std::optional<std::uint64_t> unsigned_member(const json::Value& object, const char* key,
                                             std::uint64_t max) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  std::uint64_t n = 0;
  if (it->is_number_unsigned()) {
    n = it->get<std::uint64_t>();
  } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    // The sign test keeps the value unchanged by this cast; without it -1 would become
    // 18446744073709551615 and pass the 64-bit limit.
    n = static_cast<std::uint64_t>(it->get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  if (n > max) return std::nullopt;
  return n;
}

std::optional<std::string> string_member(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string_view StartRefusal::reason() const { return kReasons[value.index()]; }

std::string StartRefusal::to_json() const {
  json::Value out = json::Value::object();
  out["reason"] = std::string(reason());
  if (const auto* v = std::get_if<SocketPathTooLong>(&value)) {
    out["path"] = v->path;
    out["bytes"] = v->bytes;
  } else if (const auto* v = std::get_if<NewerSchema>(&value)) {
    out["found"] = v->found;
    out["known"] = v->known;
  } else if (const auto* v = std::get_if<StateDoesNotOpen>(&value)) {
    out["path"] = v->path;
  }
  return json::dump(out);
}

std::optional<StartRefusal> StartRefusal::from_json(std::string_view text) {
  auto parsed = json::parse(text);
  // Member lookup needs an object, so valid JSON such as an array or a bare number stops here.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value& v = *parsed;
  const auto reason = string_member(v, "reason");
  if (!reason) return std::nullopt;
  constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();
  if (*reason == "newer-schema") {
    const auto found = unsigned_member(v, "found", kU32);
    const auto known = unsigned_member(v, "known", kU32);
    if (!found || !known) return std::nullopt;
    // The kU32 limit makes these narrowing casts lossless: a "found" of 4294967296 has already
    // given nothing instead of wrapping to 0.
    return StartRefusal{NewerSchema{static_cast<std::uint32_t>(*found),
                                    static_cast<std::uint32_t>(*known)}};
  }
  if (*reason == "socket-path-too-long") {
    auto path = string_member(v, "path");
    const auto bytes = unsigned_member(v, "bytes", kU64);
    if (!path || !bytes) return std::nullopt;
    return StartRefusal{SocketPathTooLong{std::move(*path), *bytes}};
  }
  if (*reason == "state-does-not-open") {
    auto path = string_member(v, "path");
    if (!path) return std::nullopt;
    return StartRefusal{StateDoesNotOpen{std::move(*path)}};
  }
  return std::nullopt;
}

}  // namespace brelk
