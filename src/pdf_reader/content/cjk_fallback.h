#pragma once
// A stand-in program for a composite font whose CIDFont is neither embedded
// nor installed under its own name: a Noto Sans CJK member chosen by region
// and weight from the Ordering and the base name, or a Latin sans-serif for
// Identity fonts whose name shows no CJK script.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_reader/error.h"

namespace vorn_fonts {
class SystemFontCache;
}

namespace vorn_pdf_reader::font {

// Reads the installed file of a PostScript name (a collection cut down to
// that member); nothing when it cannot.
using FontFileReader = std::function<std::optional<std::vector<std::uint8_t>>(const std::filesystem::path& file,
                                                                                const std::string& name)>;

// The bytes of the first candidate the index knows and the reader reads.
PdfResult<std::vector<std::uint8_t>> load_cjk_fallback_font(std::span<const std::uint8_t> ordering,
                                                            std::string_view base_name,
                                                            const vorn_fonts::SystemFontCache& index,
                                                            const FontFileReader& read);

}  // namespace vorn_pdf_reader::font
