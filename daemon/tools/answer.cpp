/*
 * Callers append pairs to an object or fill an envelope, the envelope flattens into one object,
 * and a visitor walks that tree depth first, appending each piece to a single output buffer. The
 * buffer is only ever appended to, so text already in it stays in front.
 */
#include "daemon/tools/answer.hpp"

#include <charconv>
#include <limits>

#include "platform/utf8.hpp"
#include "protocol/text.hpp"

namespace brelk::daemon::tools {

Obj& Obj::str(std::string_view key, std::string_view text) { return add(key, J::string(text)); }

// Without the clamp the cast would turn 2^63 into a negative number; here it comes out as
// 9223372036854775807.
J J::count(std::uint64_t n) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return integer(static_cast<std::int64_t>(n > kMax ? kMax : n));
}

J J::with_flag(J value, std::string_view key, bool flag) {
  if (flag) {
    if (auto* o = std::get_if<Obj>(&value.v_)) o->add(key, boolean(true));
  }
  return value;
}

void write_str(std::string_view text, std::string& out) {
  if (utf8::valid(text)) {
    text::append_json_string(out, text);
  } else {
    text::append_json_string(out, utf8::lossy(text));
  }
}

void J::write(std::string& out) const {
  struct Writer {
    std::string& out;
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::int64_t n) const {
      // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out
      // of room and its error code needs no look.
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, n);
      out.append(buf, r.ptr);
    }
    void operator()(const std::string& s) const { write_str(s, out); }
    void operator()(const Array& a) const {
      out += '[';
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i > 0) out += ',';
        a[i].write(out);
      }
      out += ']';
    }
    void operator()(const Obj& o) const {
      out += '{';
      for (std::size_t i = 0; i < o.pairs.size(); ++i) {
        if (i > 0) out += ',';
        write_str(o.pairs[i].key, out);
        out += ':';
        o.pairs[i].value.write(out);
      }
      out += '}';
    }
  };
  std::visit(Writer{out}, v_);
}

std::string J::text() const {
  std::string out;
  write(out);
  return out;
}

Obj item_ok(std::uint64_t index) {
  Obj o;
  o.add("index", J::count(index)).add("ok", J::boolean(true));
  return o;
}

Obj item_error(std::uint64_t index, std::string_view text) {
  Obj o;
  o.add("index", J::count(index)).add("ok", J::boolean(false)).str("error", text);
  return o;
}

// Copies out of the envelope, which can therefore be rendered again. With failed 2 and omitted 0,
// the object starts with "failed":2 followed directly by "project".
J Envelope::to_j() const {
  Obj o;
  if (failed > 0) o.add("failed", J::count(failed));
  if (omitted > 0) o.add("omitted", J::count(omitted));
  o.str("project", project);
  for (const Member& m : body.pairs) o.pairs.push_back(m);
  if (!left.empty()) o.add("left", J::array(left));
  if (cursor) o.str("cursor", *cursor);
  return o;
}

std::string Envelope::text() const { return to_j().text(); }

}  // namespace brelk::daemon::tools
