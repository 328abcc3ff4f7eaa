#pragma once
// Fonts installed on the machine, for PDF fonts that carry no program: the
// best installed font for a PDF font name (an alias table, then a family
// and style match over the index of installed fonts), and the reading of a
// font file, with a member of a TrueType collection cut out as a
// standalone font.
//
// Every lookup has a form that takes the index explicitly; the short forms
// use the process-wide index (vorn_fonts::system_fonts::
// get_system_font_cache), so tests can hand in an index of their own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pdf_reader/content/cjk_fallback.h"
#include "pdf_reader/error.h"

namespace vorn_fonts {
class SystemFontCache;
}

namespace vorn_pdf_reader::font {

struct SystemFontAlias {
  std::string_view pdf_name;
  std::string_view installed_name;
};

// PDF font names and the installed PostScript names that serve them; every
// entry whose PDF name matches is tried, in table order.
std::span<const SystemFontAlias> system_font_aliases();

// The file's bytes, a collection reduced to its member named `wanted` (or
// to its first member when none is). A file that cannot be read, or a
// collection too short or whose chosen member lies outside it, fails.
[[nodiscard]] PdfResult<std::vector<std::uint8_t>> read_font_file(const std::filesystem::path& path,
                                                                  std::string_view wanted);

// read_font_file in the form the CJK fallback choice takes: nothing when
// the file cannot be read.
FontFileReader installed_font_reader();

// The member of collection bytes (beginning "ttcf", at least 16 bytes)
// named `wanted`, else the first, as a standalone sfnt.
[[nodiscard]] PdfResult<std::vector<std::uint8_t>> extract_collection_member(std::span<const std::uint8_t> file,
                                                                             std::string_view wanted);

// The program of the best installed font for the PDF font name, or
// "font '<name>' not found on system" (the name without its subset tag).
[[nodiscard]] PdfResult<std::vector<std::uint8_t>> load_system_truetype_font(std::string_view name);
[[nodiscard]] PdfResult<std::vector<std::uint8_t>> load_system_truetype_font(
    std::string_view name, const vorn_fonts::SystemFontCache& index);

// The installed file mapped into memory, as read_font_file reads it: a
// collection's member is seen through its own table directory, laid over
// the collection's header, so that no table is copied (a member whose
// tables start within that directory is copied out instead).
[[nodiscard]] PdfResult<SharedProgram> map_font_file(const std::filesystem::path& path, std::string_view wanted);

// load_system_truetype_font, and the CJK fallback program of an Ordering
// and name (some 20 MB a collection), each found once for the process by
// what was asked and mapped from its file, so that later fonts and pages
// share it and only the pages of the file that are used are read.
[[nodiscard]] PdfResult<SharedProgram> cached_system_truetype_font(std::string_view name);
[[nodiscard]] PdfResult<SharedProgram> cached_cjk_fallback_font(
    std::span<const std::uint8_t> ordering, std::string_view name, std::optional<std::int64_t> flags = std::nullopt);

}  // namespace vorn_pdf_reader::font
