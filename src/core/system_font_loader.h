#pragma once
// Binary font files made into PostScript font dictionaries and defined: an
// OpenType file with CFF outlines gives a FontType 2 dictionary for each
// font of its CFF table, a TrueType file (or the first font of a
// collection) one FontType 42 dictionary that carries the whole file.
//
// The dictionaries go into global VM. When definefont is still the native
// operator it defines them; once the start-up program has put a procedure
// in its place they are entered straight into FontDirectory, with no copy
// for restore, so they outlive the job. Either way the key is the name the
// file gives, not the one the caller asked for.

#include <cstdint>
#include <span>
#include <string>

namespace vorn_core {

class Context;

namespace system_font_loader {

// True when the file was read and every font in it defined. Failures give
// false and nothing else.
bool load_binary_font(Context& ctx, const std::string& path);
bool load_otf_cff(Context& ctx, const std::string& path);
bool load_ttf_from_data(Context& ctx, std::span<const std::uint8_t> data);

}  // namespace system_font_loader
}  // namespace vorn_core
