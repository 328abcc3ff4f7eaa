#pragma once
// Unicode values for the glyph indices of common TrueType fonts, for a CID
// font that addresses its glyphs by index (Identity) without a ToUnicode map
// while an installed font stands in for it.
//
// The glyph order known here is the standard Macintosh order of the post
// table (indices 3 to 257, named by the glyph-name table), with the few
// pairs where the common fonts depart from it; indices past it are not
// known and stay unmapped.

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace vorn_pdf_reader::gid_maps {

using GidToUnicode = std::unordered_map<std::uint16_t, std::uint32_t>;

// A fresh map for the lower-case font name; "calibri", "arial black" and
// "arialblack" get their own amendments, every other name the common map.
GidToUnicode get_gid_to_unicode_map(std::string_view name);

}  // namespace vorn_pdf_reader::gid_maps
