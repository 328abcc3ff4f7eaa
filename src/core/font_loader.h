#pragma once
// The native way from a font name to a PostScript font dictionary for the
// built-in standard fonts: FontDirectory first, then a Type 1 file (a
// built-in resource file, then the file system) read by the Type 1 reader
// and turned into a FontType 1 dictionary.
//
// Everything written here goes straight into the dictionaries' key tables,
// with no copy for restore: a font loaded this way stays in FontDirectory
// for later jobs.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/object.h"
#include "fonts/builtin_fonts.h"

namespace vorn_core {

class Context;
class FileStore;

namespace font_loader {

using FontAlias = vorn_fonts::BuiltinFontAlias;

// The standard names (and a few widespread TrueType names) with the file
// names of the built-in fonts that stand for them.
std::span<const FontAlias> font_aliases();
std::optional<std::string_view> alias_file(std::string_view requested);

// FontDirectory's entry for the name, else the font file loaded and
// entered under its FontName and (when that differs) the requested name.
// A name that holds a NUL or a "/" finds no file.
[[nodiscard]] std::expected<PsObject, std::string> find_font(Context& ctx, std::span<const std::uint8_t> name);

// Where the built-in font programs are registered in the file table.
inline constexpr std::string_view kBuiltInFontFolder = "Font";

// The bytes of "<name>.t1": built in (in kBuiltInFontFolder), else under
// the alias's file name built in, else the same two in the font folder on
// the file system, when there is one.
std::optional<std::vector<std::uint8_t>> load_font_file(std::string_view name,
                                                        const std::optional<std::string>& directory,
                                                        const FileStore& files);

// The font dictionary of a Type 1 program, in the current VM, entered
// into FontDirectory under its FontName.
[[nodiscard]] std::expected<PsObject, std::string> load_type1_font(Context& ctx,
                                                                   std::span<const std::uint8_t> program);

}  // namespace font_loader
}  // namespace vorn_core
