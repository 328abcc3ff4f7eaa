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
#include "graphics/paint_records.h"
#include "pdf_reader/bytes.h"
#include "pdf_reader/color_space_cache.h"
#include "pdf_reader/content/image_cache.h"
#include "pdf_reader/content/interpreter.h"

namespace vorn_pdf_reader {

struct ContentCaches {
  explicit ContentCaches(const vorn_graphics::IccCache& icc) : icc_cache(icc) {}

  FontCache font_cache;
  TilingPatternCache tiling_patterns;
  shading::ShadingCache shadings;
  ImageCache image_cache;
  std::optional<ColorSpaceIndex> color_space_index;
  ColorSpaceCache color_spaces;
  // Objects that resources refer to, by number and generation, as the
  // resolver gave them; entries are never removed, so what is borrowed from
  // them stays valid for the page.
  std::map<std::pair<std::uint32_t, std::uint16_t>, PdfObj> resolved_objects;
  vorn_graphics::IccCache icc_cache;
};

}  // namespace vorn_pdf_reader
