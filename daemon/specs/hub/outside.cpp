// The roots of spec links that lie outside every folder of their project: the folder above the
// spec that is watched for it.
#include "daemon/specs/hub/spec_hub.hpp"

namespace brelk::daemon::specs_hub {

namespace fs = std::filesystem;

namespace {

// The n-th parent folder of an absolute path ("/" counts); none past the top.
std::optional<fs::path> parent_at(fs::path p, int n) {
  p = p.lexically_normal();
  if (!p.is_absolute()) return std::nullopt;
  if (p.native().size() > 1 && p.native().ends_with('/')) p = p.parent_path();
  for (int i = 0; i < n; ++i) {
    if (p == p.root_path()) return std::nullopt;
    p = p.parent_path();
  }
  return p;
}

}  // namespace

std::optional<OutsideRoot> root_of_link(const store::SpecLink& link) {
  const fs::path path(link.path);
  switch (format_of(link.format)) {
    case SpecFormat::openspec:
    case SpecFormat::initiative: {
      auto root = parent_at(path, 3);
      if (!root) return std::nullopt;
      const char* top = format_of(link.format) == SpecFormat::initiative ? "openspec-initiative" : "openspec";
      return OutsideRoot{*root, *root / top / "changes", true};
    }
    case SpecFormat::plain: {
      auto first = parent_at(path, 1);
      if (!first) return std::nullopt;
      auto second = parent_at(path, 2);
      return OutsideRoot{second ? *second : *first, *first, false};
    }
  }
  return std::nullopt;
}

}  // namespace brelk::daemon::specs_hub
