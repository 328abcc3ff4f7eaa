#pragma once
// Probes that pull single facts out of font files without reading them
// whole: the PostScript name of a Type 1 text header, of an sfnt name table
// or of a CFF table, the Unicode character map of an sfnt file, and the glyph
// names of its post table. The system font index and the TrueType loader use
// them. Pure functions of their input; anything malformed gives nothing.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fonts/truetype.h"

namespace vorn_fonts {

// How a CFF font name that is not valid UTF-8 is taken: a single-font file's
// name must be valid; names of the fonts of a collection are repaired.
enum class CffNameUtf8 : std::uint8_t { Strict, ReplaceInvalid };

using PostGlyphNames = std::map<std::uint16_t, std::string>;

namespace system_fonts {

// The name of a "/FontName /Name def" line of a Type 1 header.
std::optional<std::string> parse_fontname_line(std::string_view line);

// The PostScript name (name ID 6) of a whole sfnt file or of the first font
// of a collection: the Windows (3,1) name, else the Macintosh (1,0) one.
std::optional<std::string> extract_ps_name_from_name_table(std::span<const std::uint8_t> file);

// The first non-empty PostScript name of one name table's bytes.
std::optional<std::string> extract_ps_name_from_name_table_data(
    std::span<const std::uint8_t> table);

// The first name of a CFF table's Name INDEX.
std::optional<std::string> extract_ps_name_from_cff_table(std::span<const std::uint8_t> cff,
                                                          CffNameUtf8 mode = CffNameUtf8::Strict);

// The Windows Unicode character map: (3,10) format 12, else (3,1) format 4.
std::optional<CharacterMap> parse_cmap_table(std::span<const std::uint8_t> file);

// Glyph index -> glyph name from a format 2.0 post table; ".notdef" is left
// out.
std::optional<PostGlyphNames> parse_post_table(std::span<const std::uint8_t> file);

}  // namespace system_fonts
}  // namespace vorn_fonts
