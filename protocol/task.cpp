/*
 * Writes and reads the untagged link target: the writer hands over to the codec of the shape held,
 * the reader chooses by "folder", which wins even beside "spec".
 */
#include "protocol/task.hpp"

namespace brelk::record {

void Codec<LinkTarget>::write(json::Ordered& out, const LinkTarget& v) {
  std::visit([&](const auto& shape) { Codec<std::remove_cvref_t<decltype(shape)>>::write(out, shape); },
             v.value);
}

bool Codec<LinkTarget>::read(const json::Value& in, LinkTarget& out, Reader& r) {
  if (!in.is_object()) return r.invalid_type(in, "struct LinkTarget");
  if (in.contains("folder")) {
    link_target::FolderFile f;
    // A refusal returns before out is assigned, so out keeps its old value.
    if (!Codec<link_target::FolderFile>::read(in, f, r)) return false;
    out.value = std::move(f);
    return true;
  }
  link_target::SpecFile s;
  if (!Codec<link_target::SpecFile>::read(in, s, r)) return false;
  out.value = std::move(s);
  return true;
}

}  // namespace brelk::record
