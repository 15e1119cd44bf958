#include "protocol/agent.hpp"

namespace brelk::record {

void Codec<Resume>::write(json::Ordered& out, const Resume& v) {
  out = json::Ordered::object();
  out["can"] = v.can;
  if (!v.can) {
    if (v.reason) {
      out["reason"] = *v.reason;
    } else {
      out["reason"] = nullptr;
    }
  }
}

namespace {
// The keys a resume is read from; a reason beside "can": true is read and dropped on writing.
struct ResumeWire {
  bool can = false;
  std::optional<std::string> reason;
  static constexpr std::string_view record_name = "Resume";
  static auto fields() {
    return std::tuple{field("can", &ResumeWire::can), field("reason", &ResumeWire::reason)};
  }
};
}  // namespace

bool Codec<Resume>::read(const json::Value& in, Resume& out, Reader& r) {
  ResumeWire w;
  if (!Codec<ResumeWire>::read(in, w, r)) return false;
  out = Resume{w.can, std::move(w.reason)};
  return true;
}

}  // namespace brelk::record
