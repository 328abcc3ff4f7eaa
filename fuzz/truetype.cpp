// The TrueType reader: the tables the interpreter and the system font
// index read (maxp, head, hmtx, cmap, post, name), and every glyph's
// outline with its components.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fonts/font_probe.h"
#include "fonts/truetype.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn_fonts;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)truetype::units_per_em_for_scaling(bytes);
  (void)truetype::parse_cmap_with_info(bytes);
  (void)system_fonts::parse_cmap_table(bytes);
  (void)system_fonts::parse_post_table(bytes);
  (void)system_fonts::extract_ps_name_from_name_table(bytes);
  const std::uint16_t glyphs = truetype::get_num_glyphs(bytes);
  const GlyphLookup lookup = truetype::glyf_lookup(bytes);
  for (std::uint32_t glyph = 0; glyph < glyphs && glyph < vorn_fuzz::kMaxGlyphs; ++glyph) {
    const auto g = static_cast<std::uint16_t>(glyph);
    (void)truetype::get_advance_width(bytes, g);
    if (const auto outline = truetype::get_glyf_data(bytes, g)) (void)truetype::parse_glyf_to_path(*outline, lookup);
  }
  return 0;
}
