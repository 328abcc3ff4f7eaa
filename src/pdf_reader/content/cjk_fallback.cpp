#include "pdf_reader/content/cjk_fallback.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "common/text.h"
#include "fonts/system_fonts.h"
#include "fonts/truetype.h"

namespace vorn_pdf_reader::font {

namespace {
namespace cjk_choice {

bool has(std::string_view n, std::string_view word) { return n.find(word) != std::string_view::npos; }

bool has_any(std::string_view n, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (has(n, w)) return true;
  return false;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A name counts as CJK when "gothic" starts a word of it, or when it has
// one of the region, style or family words.
bool names_cjk(std::string_view n) {
  const std::size_t g = n.find("gothic");
  if (g != std::string_view::npos && (g == 0 || !is_ascii_letter(n[g - 1]))) return true;
  return has_any(n, {"cn", "sc", "jp", "kr", "tc", "hk", "cjk", "ming", "song", "hei", "kai", "fang", "han",
                     "mincho", "batang", "gulim", "dotum", "myeongjo", "gungsuh", "ryumin", "heisei", "kozmin",
                     "kozgo", "simsun"});
}

std::string_view region_of(std::string_view n, std::string_view ordering) {
  if (has(n, "cn") || has(n, "sc") || ordering == "GB1") return "sc";
  if (has(n, "tw") || has(n, "tc") || ordering == "CNS1") return "tc";
  if (has(n, "kr") || ordering == "Korea1") return "kr";
  if (has(n, "hk")) return "hk";
  return "jp";
}

// Serif (Mincho, Ming, Song, Batang) or sans (Gothic, Hei, Gulim): words
// of the name first, since descriptors rarely set the flag, then the flag.
bool wants_serif(std::string_view n, std::optional<std::int64_t> flags) {
  if (has_any(n, {"mincho", "heiseimin", "kozmin", "ryumin", "ming", "song", "sung", "batang", "myeongjo", "gungsuh",
                  "serif", "kai", "fang", "simsun"}))
    return true;
  if (has_any(n, {"gothic", "goth", "hei", "gulim", "dotum", "kaku", "sans", "kozgo"})) return false;
  if (has(n, "min")) return true;
  return flags && (*flags & kSerifFlag) != 0;
}

// A character every font of the collection must have, to tell a face that
// covers it from one that only carries the name.
char32_t sample_of(std::string_view region) {
  if (region == "sc") return 0x4E2A;  // a simplified form
  if (region == "tc" || region == "hk") return 0x500B;  // its traditional form
  if (region == "kr") return 0xD55C;
  return 0x3042;
}

// Installed families of CJK faces that other packages than Noto bring,
// taken when no Noto face of the collection is there.
constexpr std::string_view kOtherFamilies[] = {"cjk",    "sourcehan", "ipa",    "takao",  "vl-gothic",
                                               "wenquanyi", "wqy",    "uming",  "ukai",   "nanum",
                                               "unbatang", "undotum", "droidsansfallback"};
// Reading a candidate may mean reading a collection of some 20 MB; the
// search for a covering face stops after this many.
constexpr int kMaxCoverageReads = 6;

std::span<const std::uint8_t> program_bytes(const std::vector<std::uint8_t>& bytes) { return bytes; }
std::span<const std::uint8_t> program_bytes(const SharedProgram& program) { return program->bytes(); }

template <class Reader>
auto first_readable(const std::vector<std::string>& names, const vorn_fonts::SystemFontCache& index,
                    const Reader& read) -> decltype(read(std::filesystem::path(), std::string())) {
  for (const std::string& name : names) {
    const auto path = index.get_font_path(name);
    if (!path) continue;
    if (auto bytes = read(*path, name)) return bytes;
  }
  return std::nullopt;
}

// Another installed CJK face whose character map has the collection's
// sample character, in the index's order.
template <class Reader>
auto covering_face(char32_t sample, const std::vector<std::string>& tried, const vorn_fonts::SystemFontCache& index,
                   const Reader& read) -> decltype(read(std::filesystem::path(), std::string())) {
  int reads = 0;
  for (const auto& [name, path] : index.iter()) {
    const std::string n = vorn_common::ascii_lower(name);
    bool family = false;
    for (std::string_view f : kOtherFamilies) family = family || has(n, f);
    if (!family || std::find(tried.begin(), tried.end(), name) != tried.end()) continue;
    if (reads++ == kMaxCoverageReads) break;
    auto bytes = read(path, name);
    if (!bytes) continue;
    if (vorn_fonts::truetype::parse_cmap(program_bytes(*bytes)).lookup(static_cast<std::uint32_t>(sample)))
      return bytes;
  }
  return std::nullopt;
}

}  // namespace cjk_choice
}  // namespace

std::string_view cjk_ordering_of_cmap(std::string_view c) {
  using cjk_choice::has;
  const auto starts = [&](std::string_view p) { return c.starts_with(p); };
  for (std::string_view o : {"Japan1", "GB1", "CNS1", "Korea1"})
    if (has(c, o)) return o;
  if (starts("UniJIS") || has(c, "RKSJ") || starts("78") || starts("83pv") || starts("90") || starts("Add-") ||
      starts("Ext-") || starts("NWP-") || starts("EUC-") || starts("Hankaku") || starts("Hiragana") ||
      starts("Katakana") || starts("Roman") || starts("WP-Symbol") || c == "H" || c == "V")
    return "Japan1";
  if (starts("UniGB") || starts("GB")) return "GB1";
  if (starts("UniCNS") || starts("CNS") || starts("ETen") || starts("ETHK") || starts("HK") || has(c, "B5"))
    return "CNS1";
  if (starts("UniKS") || starts("KSC")) return "Korea1";
  return {};
}

namespace {
namespace cjk_choice {

template <class Program, class Reader>
PdfResult<Program> load_fallback(std::span<const std::uint8_t> ordering_bytes, std::string_view base_name,
                                 const vorn_fonts::SystemFontCache& index, const Reader& read,
                                 std::optional<std::int64_t> flags) {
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
  const std::string near_weight = bold || weight == "Black" ? "Bold" : "Regular";
  const bool serif = wants_serif(n, flags);
  const std::string style = serif ? "Serif" : "Sans", other_style = serif ? "Sans" : "Serif";
  // The region's face in the wanted style and weight, then the nearer
  // weight, the other style, and last the Japanese faces, whose
  // collections hold the ideographs of every region.
  std::vector<std::string> candidates;
  const auto add = [&](const std::string& name) {
    if (std::find(candidates.begin(), candidates.end(), name) == candidates.end()) candidates.push_back(name);
  };
  for (const std::string& r : {region, std::string("jp")})
    for (const std::string& s : {style, other_style})
      for (const std::string& w : {weight, near_weight}) add("Noto" + s + "CJK" + r + "-" + w);
  if (auto bytes = first_readable(candidates, index, read)) return std::move(*bytes);
  if (auto bytes = covering_face(sample_of(region), candidates, index, read)) return std::move(*bytes);
  return std::unexpected(PdfError::other("CJK fallback font not found on system for '" + std::string(base_name) + "'"));
}

}  // namespace cjk_choice
}  // namespace

PdfResult<std::vector<std::uint8_t>> load_cjk_fallback_font(std::span<const std::uint8_t> ordering_bytes,
                                                            std::string_view base_name,
                                                            const vorn_fonts::SystemFontCache& index,
                                                            const FontFileReader& read,
                                                            std::optional<std::int64_t> flags) {
  return cjk_choice::load_fallback<std::vector<std::uint8_t>>(ordering_bytes, base_name, index, read, flags);
}

PdfResult<SharedProgram> load_cjk_fallback_program(std::span<const std::uint8_t> ordering, std::string_view base_name,
                                                   const vorn_fonts::SystemFontCache& index, const ProgramReader& read,
                                                   std::optional<std::int64_t> flags) {
  return cjk_choice::load_fallback<SharedProgram>(ordering, base_name, index, read, flags);
}

}  // namespace vorn_pdf_reader::font
