// The CFF reader and the Type 2 charstring interpreter: the font set
// parsed, then every glyph of every font drawn with its local and global
// subroutines (a CID-keyed glyph with those of its font dictionary).
#include <cstddef>
#include <cstdint>
#include <span>

#include "fonts/cff_parser.h"
#include "fonts/font_probe.h"
#include "fonts/type2_charstring.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn_fonts;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)system_fonts::extract_ps_name_from_cff_table(bytes, CffNameUtf8::ReplaceInvalid);
  auto set = cff_parser::parse_cff(bytes);
  if (!set) return 0;
  std::size_t visits = 0;
  for (const CffFont& font : *set)
    for (std::size_t glyph = 0; glyph < font.charstrings.size(); ++glyph) {
      if (++visits > vorn_fuzz::kMaxGlyphs) return 0;
      const FdEntry* fd = nullptr;
      if (font.is_cid && glyph < font.fd_select.size() && font.fd_select[glyph] < font.fd_array.size())
        fd = &font.fd_array[font.fd_select[glyph]];
      (void)type2_charstring::execute_type2_charstring(
          font.charstrings[glyph], fd ? fd->local_subrs : font.local_subrs, font.global_subrs,
          fd ? fd->default_width_x : font.default_width_x, fd ? fd->nominal_width_x : font.nominal_width_x,
          visits % 2 == 0);
    }
  return 0;
}
