// The Type 1 font reader and charstring interpreter: the program parsed,
// then every glyph drawn, accented glyphs with their components, and with
// the multiple-master weights when the program has them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fonts/type1_charstring.h"
#include "fonts/type1_font.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn_fonts;
  auto font = type1_parser::parse_type1(std::span<const std::uint8_t>(data, size));
  if (!font) return 0;
  const SeacLookup seac = [&](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
    const auto it = font->charstrings.find(name);
    if (it == font->charstrings.end()) return std::nullopt;
    return it->second;
  };
  std::size_t visits = 0;
  for (const auto& [name, charstring] : font->charstrings) {
    if (++visits > vorn_fuzz::kMaxGlyphs) break;
    (void)charstring::execute_charstring_mm(charstring, font->subrs, font->len_iv, visits % 2 == 0, &seac,
                                           font->weight_vector);
  }
  return 0;
}
