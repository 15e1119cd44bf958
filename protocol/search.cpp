/*
 * Holds the limits that a search request must meet. Each record's check runs the shared query rule
 * first and returns at the first failure, so a request that breaks several rules gets one text.
 */
#include "protocol/search.hpp"

#include <fmt/format.h>

#include "protocol/files.hpp"

namespace brelk::search {
namespace {

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

std::string count_text(std::string_view key, std::size_t limit) {
  return fmt::format("{} holds more than {} entries", key, limit);
}

// C0 controls and DEL are single bytes; the C1 controls U+0080-009F are C2 80 to C2 9F, and C2
// is never a continuation byte, so the bytes alone tell.
bool holds_control(std::string_view s) {
  for (std::size_t k = 0; k < s.size(); ++k) {
    // Where char is signed, a byte such as 0xc2 would be negative and count as below 0x20,
    // refusing non-ASCII text.
    const auto b = static_cast<unsigned char>(s[k]);
    if (b < 0x20 || b == 0x7f) return true;
    // U+0085 is C2 85 and is refused, while U+00A0 is C2 A0 and passes.
    if (b == 0xc2 && k + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[k + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

Check check_path(const std::string& path) {
  if (auto ok = files::check_relative(path, files::Empty::refused); !ok) {
    return refuse(std::string(ok.error().text()));
  }
  return {};
}

}  // namespace

Check check_text_query(std::string_view query) {
  // Counts bytes, not characters: 128 two-byte letters just fit. Testing this first also bounds
  // the scan for controls.
  if (query.size() > kLongestQuery) return refuse(fmt::format("the query is over {} bytes", kLongestQuery));
  if (holds_control(query)) return refuse("the query holds a control character");
  return {};
}

Check TextSearch::check() const {
  if (auto ok = check_text_query(query); !ok) return ok;
  if (mask && mask->size() > kLongestMask) {
    return refuse(fmt::format("the mask is over {} bytes", kLongestMask));
  }
  // An absent cap passes; 0 and 201 are refused.
  if (cap && (*cap == 0 || *cap > kLargestCap)) {
    return refuse(fmt::format("cap is not from 1 to {}", kLargestCap));
  }
  // The counts come before the path loops, so at most 132 paths are ever checked.
  if (projects.size() > kMostProjects) return refuse(count_text("projects", kMostProjects));
  if (only.size() > kMostOnly) return refuse(count_text("only", kMostOnly));
  if (buffers.size() > kMostBuffers) return refuse(count_text("buffers", kMostBuffers));
  for (const auto& o : only) {
    if (auto ok = check_path(o.path); !ok) return ok;
  }
  for (const auto& b : buffers) {
    if (auto ok = check_path(b.path); !ok) return ok;
  }
  return {};
}

Check TerminalsSearch::check() const {
  if (auto ok = check_text_query(query); !ok) return ok;
  if (projects.size() > kMostProjects) return refuse(count_text("projects", kMostProjects));
  if (terminals.size() > kMostTerminals) return refuse(count_text("terminals", kMostTerminals));
  return {};
}

Check SymbolsSearch::check() const {
  if (auto ok = check_text_query(query); !ok) return ok;
  // Only this search refuses an empty project list; the other two checks let one through.
  if (projects.empty()) return refuse("projects holds no project");
  if (projects.size() > kMostProjects) return refuse(count_text("projects", kMostProjects));
  return {};
}

}  // namespace brelk::search
