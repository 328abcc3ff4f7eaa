#pragma once
// The content interpreter's caches (fonts, tiling patterns, images, colour
// spaces, profiles), held apart from it on the heap: only the operators
// that look something up include their records.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "graphics/icc.h"
#include "pdf_reader/bytes.h"
#include "pdf_reader/color_space.h"
#include "pdf_reader/content/image_cache.h"
#include "pdf_reader/content/interpreter.h"

namespace vorn_pdf_reader {
namespace font {

// A key of the page's font cache: a font resource name, or the object
// number of an indirect font reference. The two kinds never compare equal,
// so a four-byte name cannot stand for another font's object.
struct FontCacheKey {
  std::variant<std::string, std::uint32_t> key;
  static FontCacheKey resource(const ::vorn_pdf_reader::Bytes& name);
  static FontCacheKey object(std::uint32_t num);
  auto operator<=>(const FontCacheKey&) const = default;
};

}  // namespace font

using FontCache = std::map<font::FontCacheKey, PdfFontRef>;

struct ContentCaches {
  explicit ContentCaches(const vorn_graphics::IccCache& icc) : icc_cache(icc) {}

  FontCache font_cache;
  std::map<std::pair<std::uint32_t, std::uint16_t>, std::shared_ptr<const TilingPattern>> tiling_patterns;
  ImageCache image_cache;
  std::optional<ColorSpaceIndex> color_space_index;
  ColorSpaceCache color_spaces;
  vorn_graphics::IccCache icc_cache;
};

}  // namespace vorn_pdf_reader
