/*
 * Finds a packed page by exact path in a linear scan, inflates it into a new string on each call,
 * and picks a MIME type from the path's ending.
 */
#include "app/assets/assets.hpp"

#include <zstd.h>

namespace brelk::app::assets {

std::optional<std::string> find(std::string_view path) {
  for (std::size_t i = 0; i < kPackedCount; ++i) {
    const Packed& p = kPacked[i];
    if (p.path != path) continue;
    std::string raw(p.raw_size, '\0');
    const std::size_t n = ZSTD_decompress(raw.data(), raw.size(), p.data, p.size);
    // zstd reports errors through the same size_t as the length, so both are tested. A damaged or
    // wrongly sized asset looks the same to the caller as a missing one.
    if (ZSTD_isError(n) || n != p.raw_size) return std::nullopt;
    return raw;
  }
  return std::nullopt;
}

// The match is case-sensitive: "A.PNG" gets the general binary type.
std::string_view content_type(std::string_view path) {
  auto ends = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".ttf")) return "font/ttf";
  if (ends(".wasm")) return "application/wasm";
  if (ends(".txt")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace brelk::app::assets
