/*
 * Converts between the small spec types and their text. SpecEnd::text and SpecEnd::parse are two
 * halves of one mapping, and the Codec read goes through parse, so a spelling changed in one half
 * has to change in the other. The name functions and the glyph lookup are plain value mappings
 * with no shared state.
 */
#include "protocol/spec.hpp"

#include "protocol/spec_requests.hpp"
#include "protocol/spec_rows.hpp"
#include "protocol/spec_store.hpp"

namespace brelk {

std::string SpecEnd::text() const {
  switch (kind) {
    case Kind::open: return "open";
    case Kind::done: return "done";
    case Kind::archived: return "archived:" + name;
    case Kind::missing: return "missing";
    case Kind::elsewhere: return "elsewhere";
  }
  return "open";
}

std::optional<SpecEnd> SpecEnd::parse(std::string_view text) {
  if (text == "elsewhere") return SpecEnd{Kind::elsewhere, {}};
  if (text == "missing") return SpecEnd{Kind::missing, {}};
  if (text == "open") return SpecEnd{Kind::open, {}};
  if (text == "done") return SpecEnd{Kind::done, {}};
  constexpr std::string_view archived = "archived:";
  // "archived:a:b" drops the nine-character prefix and keeps "a:b"; "archived" without the colon
  // falls through to no value.
  if (text.starts_with(archived)) return SpecEnd::archived(std::string(text.substr(archived.size())));
  return std::nullopt;
}

namespace record {

bool Codec<SpecEnd>::read(const json::Value& in, SpecEnd& out, Reader& r) {
  if (!in.is_string()) return r.invalid_type(in, "a spec end");
  const auto end = SpecEnd::parse(in.get_ref<const std::string&>());
  if (!end) return r.invalid_value(in, "a spec end");
  // Assigned only after parse succeeds, so a refused value leaves out as it was.
  out = *end;
  return true;
}

}  // namespace record

std::string_view log_name(StoreClass c) {
  switch (c) {
    case StoreClass::ok: return "Ok";
    case StoreClass::absent: return "Absent";
    case StoreClass::failed: return "Failed";
    case StoreClass::timeout: return "Timeout";
  }
  return "Ok";
}

std::string_view title_name(PointerKind k) {
  return k == PointerKind::initiative ? "Initiative" : "Spec";
}

namespace marker {

std::optional<Marker> from_glyph(char32_t c) {
  // 'X' (0x58) becomes 0x58 - 0x41 + 0x61 = 0x78, 'x'; 'A' folds too but then matches no case.
  if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  switch (c) {
    case U' ': return Marker::todo;
    case U'/': return Marker::doing;
    case U'h': return Marker::hold;
    case U'r': return Marker::review;
    case U'x': return Marker::done;
    case U'>': return Marker::deferred;
    case U'-': return Marker::dropped;
    case U'?': return Marker::fog;
    default: return std::nullopt;
  }
}

}  // namespace marker
}  // namespace brelk
