/*
 * Builds glyph-index-to-Unicode tables in layers: a shared base is derived once from the standard
 * Macintosh glyph names, each request copies it, and font-specific pairs overwrite single entries
 * of the copy.
 */
#include "pdf_reader/content/gid_maps.h"

#include <utility>

#include "fonts/glyph_names.h"

namespace vorn_pdf_reader::gid_maps {

namespace {

using GidPair = std::pair<std::uint16_t, std::uint32_t>;

// Where the common fonts differ from the standard order's names: GID 30 is
// the Greek question mark there, not the semicolon.
constexpr GidPair kCommonAmendments[] = {{3, 0x0020}, {4, 0x0021}, {36, 0x0041}, {68, 0x0061}, {30, 0x037E}};
constexpr GidPair kCalibriPairs[] = {{1, 0x0020}, {4, 0x0041}, {5, 0x00C0}};
constexpr GidPair kArialBlackPairs[] = {{227, 0x0142}, {264, 0x0105}, {291, 0x015A}};

const GidToUnicode& gid_common() {
  static const GidToUnicode map = [] {
    GidToUnicode m;
    const auto& names = vorn_fonts::system_fonts::MAC_STANDARD_GLYPH_NAMES;
    // A name without a Unicode value leaves its index unmapped.
    for (std::size_t g = 3; g < names.size(); ++g) {
      if (auto u = vorn_fonts::agl::glyph_name_to_unicode(names[g])) m.insert_or_assign(std::uint16_t(g), *u);
    }
    // Runs after the names so that these pairs win where both set an index.
    for (const auto& [g, u] : kCommonAmendments) m.insert_or_assign(g, u);
    return m;
  }();
  return map;
}

}  // namespace

GidToUnicode get_gid_to_unicode_map(std::string_view name) {
  // Copied so that amendments stay out of the shared base: for "calibri", index 4 changes from
  // 0x0021 to 0x0041.
  GidToUnicode m = gid_common();
  if (name == "calibri") {
    for (const auto& [g, u] : kCalibriPairs) m.insert_or_assign(g, u);
  } else if (name == "arial black" || name == "arialblack") {
    for (const auto& [g, u] : kArialBlackPairs) m.insert_or_assign(g, u);
  }
  return m;
}

}  // namespace vorn_pdf_reader::gid_maps
