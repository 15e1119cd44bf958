#pragma once
// The window's pages, compressed into the program at build time (app/assets/pack.cpp).
//
//   assets::find(path)      the asset served at brelk://app/<path>, inflated; none when the
//                           program has no such asset.
//   assets::content_type(p) the MIME type for the file name's extension.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::app::assets {

struct Packed {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
  std::size_t raw_size;
};

extern const Packed kPacked[];
extern const std::size_t kPackedCount;

std::optional<std::string> find(std::string_view path);
std::string_view content_type(std::string_view path);

}  // namespace brelk::app::assets
