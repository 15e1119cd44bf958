/*
 * Reads, cleans and checks the keymaps record. Stored text goes through read() into parse(), which
 * passes each copy to copy_of() and its key lists to keys_of(); faulty parts are left out or
 * replaced, and each leaves a line in the problems. check_write() runs the same parse but refuses
 * the body at the first problem, so reading is lenient and writing is strict. A body of version 2
 * or more is handed on unchanged with the newer flag, which check_write() takes as a reason to
 * refuse.
 */
#include "app/keymaps/record.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/keymaps/stroke.hpp"
#include "app/settings/chars.hpp"
#include "platform/utf8.hpp"
#include "protocol/text.hpp"

namespace brelk::app::keymaps {

namespace {

// Counted in Unicode scalar values by good_name(), whereas the limit for action ids is counted in
// bytes, which are the same as characters there because ids are ASCII.
constexpr std::size_t kMaxName = 64;
constexpr std::size_t kMaxActionId = 64;
constexpr std::string_view kShiftShift = "ShiftShift";

// The value of an integer token without sign (a non-negative integer built in code counts too);
// none for any other value, 1.0 included.
std::optional<std::uint64_t> unsigned_of(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

bool built_in(std::string_view name) { return name == "brelk" || name == "vscode"; }

bool is_copy_id(const json::Value& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s.size() == 8 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// 1 to 64 Unicode scalar values, none of them a control character.
bool good_name(std::string_view s) {
  std::size_t count = 0;
  // The count goes up once per decoded value while the position moves by its bytes: 64 letters of
  // two bytes each are 128 bytes and still pass.
  for (std::size_t at = 0; at < s.size(); ++count) {
    const auto d = utf8::decode(s, at);
    if (settings::control(d.value)) return false;
    at += d.length;
  }
  return count >= 1 && count <= kMaxName;
}

bool is_action_id(std::string_view s) {
  return !s.empty() && s.size() <= kMaxActionId && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
  });
}

bool is_context(const json::Value& v) {
  return v.is_string() &&
         std::find(kContexts.begin(), kContexts.end(), v.get_ref<const std::string&>()) != kContexts.end();
}

// A key text in canonical form, or its problem.
std::expected<void, std::string> check_key(const std::string& key) {
  // Accepted as a whole word before any stroke is parsed; it cannot be half of a two-stroke key,
  // since each half below must parse as a stroke.
  if (key == kShiftShift) return {};
  std::string canonical;
  const auto blank = key.find(' ');
  if (blank == std::string::npos) {
    auto stroke = Stroke::parse(key);
    if (!stroke) return std::unexpected(std::move(stroke.error()));
    canonical = stroke->text();
  } else {
    // Split at the first blank: "a b c" gives "a" and "b c", and the blank left in the rest means
    // a third stroke or a doubled blank.
    const std::string_view rest = std::string_view(key).substr(blank + 1);
    if (rest.find(' ') != std::string_view::npos) {
      return std::unexpected(fmt::format("{} has more than two strokes", text::quoted(key)));
    }
    auto first = Stroke::parse(std::string_view(key).substr(0, blank));
    if (!first) return std::unexpected(std::move(first.error()));
    auto second = Stroke::parse(rest);
    if (!second) return std::unexpected(std::move(second.error()));
    canonical = first->text() + " " + second->text();
  }
  // Each key must be spelled exactly as Stroke::text() writes it. That lets keys_of() find
  // duplicates by comparing plain texts.
  if (canonical != key) return std::unexpected(fmt::format("{} is not canonical", text::quoted(key)));
  return {};
}

// One element of a keys list: its key text and context (empty: none), or its problem.
std::expected<std::pair<std::string, std::string>, std::string> element_of(const json::Value& e) {
  std::pair<std::string, std::string> out;
  if (e.is_string()) {
    out.first = e.get<std::string>();
  } else if (e.is_object()) {
    // With exactly two members, and both names found below, no unknown member can be present.
    if (e.size() != 2) return std::unexpected(std::string("an entry holds a key and a context, and nothing else"));
    const auto key = e.find("key");
    if (key == e.end() || !key->is_string()) return std::unexpected(std::string("the key of an entry is not a text"));
    const auto context = e.find("context");
    if (context == e.end() || !is_context(*context)) {
      return std::unexpected(std::string("the context of an entry is not a context of the registry"));
    }
    out = {key->get<std::string>(), context->get<std::string>()};
  } else {
    return std::unexpected(std::string("a key is neither a text nor an entry"));
  }
  if (auto checked = check_key(out.first); !checked) return std::unexpected(std::move(checked.error()));
  return out;
}

// The problem of one element of `copies`, given the copies accepted before it; on success the
// element to keep, with its keys cleaned (their problems go to `problems` as they are).
std::expected<json::Value, std::string> copy_of(const json::Value& e, const std::vector<json::Value>& accepted,
                                                std::vector<std::string>& problems) {
  if (!e.is_object()) return std::unexpected(std::string("not an object"));
  const auto id = e.find("id");
  if (id == e.end() || !is_copy_id(*id)) return std::unexpected(std::string("the id is not 8 characters of a-z and 0-9"));
  const auto name = e.find("name");
  if (name == e.end() || !name->is_string()) return std::unexpected(std::string("the name is not a text"));
  const auto& name_text = name->get_ref<const std::string&>();
  if (!good_name(name_text)) {
    return std::unexpected(std::string("the name is empty, over 64 characters, or holds a control character"));
  }
  const auto parent = e.find("parent");
  if (parent == e.end() || !parent->is_string() || !built_in(parent->get_ref<const std::string&>())) {
    return std::unexpected(std::string("the parent is not a built-in keymap"));
  }
  const auto& id_text = id->get_ref<const std::string&>();
  const std::string lowered = settings::lower(name_text);
  // Ids are compared with all accepted copies before any name is, so an element that repeats the
  // id of one copy and the name of another is reported for its id.
  for (const auto& other : accepted) {
    if (other["id"] == *id) return std::unexpected(fmt::format("the id {} is not the first of its name", id_text));
  }
  for (const auto& other : accepted) {
    if (settings::lower(other["name"].get_ref<const std::string&>()) == lowered) {
      return std::unexpected(fmt::format("the name {} is taken", text::quoted(name_text)));
    }
  }
  // Starting from the whole element keeps members this code does not know; "keys" alone is
  // replaced.
  json::Value out = e;
  const auto keys = e.find("keys");
  if (keys == e.end()) {
    out["keys"] = json::Value::object();
  } else if (!keys->is_object()) {
    return std::unexpected(std::string("keys is not an object"));
  } else {
    // Faulty keys do not cost the copy its place. This is the last step that can add problems, so
    // a rejected copy leaves one problem and none about its keys.
    out["keys"] = keys_of(*keys, problems);
  }
  return out;
}

}  // namespace

// The body that stands in when the stored one is absent or unusable. It passes parse() without a
// problem.
json::Value default_body() {
  json::Value out = json::Value::object();
  out["v"] = std::uint64_t{1};
  out["active"] = "brelk";
  out["copies"] = json::Value::array();
  return out;
}

Read read(std::optional<std::string_view> text) {
  // An absent record is no fault, so the problems stay empty, unlike for a text that does not
  // parse.
  if (!text) return Read{{}, default_body(), false};
  auto value = json::parse(*text);
  if (!value) return Read{{fmt::format("the record does not parse: {}", value.error().message)}, default_body(), false};
  return parse(*value);
}

Read parse(const json::Value& body) {
  if (!body.is_object()) return Read{{"the body is not an object"}, default_body(), false};
  const auto v = body.find("v");
  const auto version = v == body.end() ? std::nullopt : unsigned_of(*v);
  // A missing version, 0, a negative number, 1.0 and the text "1" all end here, and nothing else
  // of the body is used.
  if (!version || *version == 0) return Read{{"the body has no version 1"}, default_body(), false};
  // Nothing past the version is checked, as the rules below are those of version 1.
  if (*version >= 2) return Read{{}, body, true};

  Read out;
  std::vector<json::Value> accepted;
  const auto copies = body.find("copies");
  if (copies != body.end() && !copies->is_array()) {
    out.problems.emplace_back("copies is not a list");
  } else if (copies != body.end()) {
    for (std::size_t i = 0; i < copies->size(); ++i) {
      // The limit counts accepted copies, so a faulty element takes up no place. Once it is
      // reached, each further element gets its own problem line.
      if (accepted.size() == kMaxCopies) {
        out.problems.push_back(fmt::format("the copy {} is over the limit of {}", i, kMaxCopies));
        continue;
      }
      auto copy = copy_of((*copies)[i], accepted, out.problems);
      if (!copy) {
        out.problems.push_back(fmt::format("the copy {}: {}", i, copy.error()));
        continue;
      }
      accepted.push_back(std::move(*copy));
    }
  }

  std::string active = "brelk";
  const auto given = body.find("active");
  if (given == body.end() || !given->is_string()) {
    out.problems.emplace_back("active is not a text");
  } else {
    const auto& name = given->get_ref<const std::string&>();
    // The copies must be read first, because "active" may name one of them. If that copy was
    // rejected, the choice falls back to "brelk" and adds a second problem.
    const bool known = built_in(name) || std::any_of(accepted.begin(), accepted.end(), [&](const json::Value& c) {
                         return c["id"].get_ref<const std::string&>() == name;
                       });
    if (known) {
      active = name;
    } else {
      out.problems.push_back(fmt::format("active {} names no keymap", text::quoted(name)));
    }
  }

  // Copying the whole body first keeps unknown top-level members; the three known ones are then
  // overwritten with checked values.
  out.body = body;
  out.body["v"] = std::uint64_t{1};
  out.body["active"] = active;
  out.body["copies"] = json::Value(std::move(accepted));
  return out;
}

json::Value keys_of(const json::Value& keys, std::vector<std::string>& problems) {
  json::Value out = json::Value::object();
  // No problem is noted here; copy_of() refuses a "keys" that is not an object before it calls
  // this.
  if (!keys.is_object()) return out;
  for (const auto& [id, value] : keys.items()) {
    if (!is_action_id(id)) {
      problems.push_back(fmt::format("the action id {} is not an id", text::quoted(id)));
      continue;
    }
    if (!value.is_array()) {
      problems.push_back(fmt::format("the keys of {} are not a list", id));
      continue;
    }
    json::Value kept = json::Value::array();
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& e : value) {
      // Tested before the next element is read, so a list of exactly the limit passes. The first
      // element beyond it gives one problem and the rest are not looked at.
      if (kept.size() == kMaxKeys) {
        problems.push_back(fmt::format("{} has more than {} keys", id, kMaxKeys));
        break;
      }
      auto element = element_of(e);
      if (!element) {
        problems.push_back(fmt::format("{}: {}", id, element.error()));
        continue;
      }
      // A duplicate is the same key in the same context. One key may stand in several contexts,
      // and a plain text counts as having the empty context.
      if (!seen.insert(*element).second) {
        problems.push_back(fmt::format("{} holds the key {} twice", id, element->first));
        continue;
      }
      // The element is kept as given, so a plain text stays a text and an entry stays an object.
      kept.push_back(e);
    }
    // A list that lost every key is dropped, so the parent's keys apply; an empty list stays.
    if (kept.empty() && !value.empty()) continue;
    out[id] = std::move(kept);
  }
  return out;
}

// The flag speaks of the keymaps already held, the version test further down of the body to be
// written; either one is enough to refuse.
std::expected<void, std::string> check_write(const json::Value& body, bool newer) {
  if (newer) return std::unexpected(std::string("the keymaps are of a newer build, so this build writes none"));
  // Measured in bytes of the dumped text, before the body is parsed.
  const std::size_t size = json::dump(body).size();
  if (size > kMaxBody) {
    return std::unexpected(fmt::format("the body is {} bytes, over the limit of {} bytes", size, kMaxBody));
  }
  if (body.is_object()) {
    const auto v = body.find("v");
    if (v != body.end()) {
      const auto version = unsigned_of(*v);
      // Needed because parse() reports no problems for a newer body, which would otherwise pass
      // the last check.
      if (version && *version >= 2) return std::unexpected(std::string("the body is of a newer version"));
    }
  }
  // The cleaned body is thrown away: the caller's own body is what was judged, so one dropped key
  // is enough to refuse it.
  const auto parsed = parse(body);
  if (!parsed.problems.empty()) {
    return std::unexpected(fmt::format("the keymaps body is refused: {}", parsed.problems.front()));
  }
  return {};
}

// Sends the body to all windows as JSON text, exactly as given; a caller that wants it checked or
// cleaned must do so first.
void send(Shell& shell, const json::Value& body) {
  shell.emit(kAllWindows, std::string(kEvent), json::dump(body));
}

}  // namespace brelk::app::keymaps
