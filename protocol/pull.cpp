/*
 * Turns raw bytes into base64 text and back for a record field, and builds a pull request's detail
 * by laying current values over its stored JSON and reading the result through the record's field
 * table.
 */
#include "protocol/pull.hpp"

#include "protocol/pull_detail.hpp"
#include "protocol/text.hpp"

namespace brelk::pulls {

void Base64::write(json::Ordered& out, const std::string& bytes) const {
  out = text::base64(bytes);
}

bool Base64::read(const json::Value& in, std::string& bytes, record::Reader& r) const {
  if (!in.is_string()) return r.invalid_type(in, "a string");
  auto decoded = text::from_base64(in.get_ref<const std::string&>());
  // A failed decode returns before the assignment, so bytes keeps its earlier content.
  if (!decoded) return r.invalid_value(in, "base64 text");
  bytes = std::move(*decoded);
  return true;
}

PullDetail PullDetail::assemble(std::string_view id, const StoredDetail* stored,
                                std::optional<std::uint64_t> conversation,
                                std::optional<DetailProblem> problem) {
  json::Value object = json::Value::object();
  if (stored != nullptr) {
    if (auto parsed = json::parse(stored->text); parsed && parsed->is_object()) {
      object = std::move(*parsed);
    }
    // Set after the parse, so it replaces a key of the same name in the text; without a stored
    // viewer, the text's own "viewer" stays.
    object["fetched_at"] = stored->fetched_at;
    if (stored->viewer) object["viewer"] = *stored->viewer;
  }
  if (conversation) object["conversation"] = *conversation;
  // The reader expects the wire word, so too_large goes in as "too-large".
  if (problem) object["problem"] = std::string(describe(*problem).word(*problem));
  // Last, so that a stored text that names "pull" cannot replace the real id.
  object["pull"] = std::string(id);
  if (auto read = record::from_value<PullDetail>(object)) return std::move(*read);
  PullDetail bare;
  bare.pull = std::string(id);
  return bare;
}

}  // namespace brelk::pulls
