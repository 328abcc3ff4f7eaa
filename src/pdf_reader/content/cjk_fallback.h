#pragma once
// A stand-in program for a composite font whose CIDFont is neither embedded
// nor installed under its own name: an installed CJK font of the font's
// character collection (a Noto CJK face of the region, serif or sans as
// the font's flags and name say, else another installed face that covers
// the collection), or a Latin sans-serif for Identity fonts whose name
// shows no CJK script.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_reader/content/installed_program.h"
#include "pdf_reader/error.h"

namespace vorn_fonts {
class SystemFontCache;
}

namespace vorn_pdf_reader::font {

// Reads the installed file of a PostScript name (a collection cut down to
// that member); nothing when it cannot.
using FontFileReader = std::function<std::optional<std::vector<std::uint8_t>>(const std::filesystem::path& file,
                                                                                const std::string& name)>;

// The same, giving the program as it is mapped from its file.
using ProgramReader =
    std::function<std::optional<SharedProgram>(const std::filesystem::path& file, const std::string& name)>;

// The character collection a predefined CMap's name belongs to ("Japan1",
// "GB1", "CNS1" or "Korea1"), for fonts that do not give their Ordering;
// empty for Identity and unknown names.
std::string_view cjk_ordering_of_cmap(std::string_view cmap_name);

// The font descriptor's /Flags bit for serifed glyphs.
inline constexpr std::int64_t kSerifFlag = 2;

// The bytes of the first candidate the index knows and the reader reads.
// `flags` is the font descriptor's /Flags, when it has one.
PdfResult<std::vector<std::uint8_t>> load_cjk_fallback_font(std::span<const std::uint8_t> ordering,
                                                            std::string_view base_name,
                                                            const vorn_fonts::SystemFontCache& index,
                                                            const FontFileReader& read,
                                                            std::optional<std::int64_t> flags = std::nullopt);

// load_cjk_fallback_font with a reader of mapped programs.
PdfResult<SharedProgram> load_cjk_fallback_program(std::span<const std::uint8_t> ordering, std::string_view base_name,
                                                   const vorn_fonts::SystemFontCache& index, const ProgramReader& read,
                                                   std::optional<std::int64_t> flags = std::nullopt);

}  // namespace vorn_pdf_reader::font
