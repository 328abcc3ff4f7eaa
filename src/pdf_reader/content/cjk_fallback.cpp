#include "pdf_reader/content/cjk_fallback.h"

#include <array>
#include <initializer_list>

#include "common/text.h"
#include "fonts/system_fonts.h"

namespace vorn_pdf_reader::font {

namespace {

bool has(std::string_view n, std::string_view word) { return n.find(word) != std::string_view::npos; }

bool has_any(std::string_view n, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (has(n, w)) return true;
  return false;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A name counts as CJK when "gothic" starts a word of it, or when it has
// one of the region and style words.
bool names_cjk(std::string_view n) {
  const std::size_t g = n.find("gothic");
  if (g != std::string_view::npos && (g == 0 || !is_ascii_letter(n[g - 1]))) return true;
  return has_any(n, {"cn", "sc", "jp", "kr", "tc", "hk", "cjk", "ming", "song", "hei", "kai", "fang", "han"});
}

std::string_view region_of(std::string_view n, std::string_view ordering) {
  if (has(n, "cn") || has(n, "sc") || ordering == "GB1") return "sc";
  if (has(n, "tw") || has(n, "tc") || ordering == "CNS1") return "tc";
  if (has(n, "kr") || ordering == "Korea1") return "kr";
  if (has(n, "hk")) return "hk";
  return "jp";
}

std::optional<std::vector<std::uint8_t>> first_readable(const std::vector<std::string>& names,
                                                        const vorn_fonts::SystemFontCache& index,
                                                        const FontFileReader& read) {
  for (const std::string& name : names) {
    const auto path = index.get_font_path(name);
    if (!path) continue;
    if (auto bytes = read(*path, name)) return bytes;
  }
  return std::nullopt;
}

}  // namespace

PdfResult<std::vector<std::uint8_t>> load_cjk_fallback_font(std::span<const std::uint8_t> ordering_bytes,
                                                            std::string_view base_name,
                                                            const vorn_fonts::SystemFontCache& index,
                                                            const FontFileReader& read) {
  if (ordering_bytes.empty()) return std::unexpected(PdfError::other("no CJK ordering for fallback"));
  const std::string_view ordering(reinterpret_cast<const char*>(ordering_bytes.data()), ordering_bytes.size());
  const std::string n = vorn_common::ascii_lower(base_name);
  const bool bold = has_any(n, {"bold", "demi", "black"});
  if (ordering == "Identity" && !names_cjk(n)) {
    const std::vector<std::string> latin = bold ? std::vector<std::string>{"LiberationSans-Bold", "DejaVuSans-Bold"}
                                                : std::vector<std::string>{"LiberationSans", "DejaVuSans"};
    if (auto bytes = first_readable(latin, index, read)) return std::move(*bytes);
    return std::unexpected(PdfError::other("Latin fallback font not found for '" + std::string(base_name) + "'"));
  }
  const std::string region(region_of(n, ordering));
  const std::string weight = has_any(n, {"heavy", "black"}) ? "Black" : bold ? "Bold" : "Regular";
  const std::vector<std::string> candidates{
      "NotoSansCJK" + region + "-" + weight,
      "NotoSansCJK" + region + (bold || weight == "Black" ? "-Bold" : "-Regular"),
      "NotoSansCJKjp-" + weight,
  };
  if (auto bytes = first_readable(candidates, index, read)) return std::move(*bytes);
  return std::unexpected(PdfError::other("CJK fallback font not found on system for '" + std::string(base_name) + "'"));
}

}  // namespace vorn_pdf_reader::font
