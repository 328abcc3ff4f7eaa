#include "pdf_reader/content/cid_programs.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/number_text.h"
#include "common/text.h"
#include "fonts/charstring_limits.h"
#include "fonts/cff_parser.h"
#include "fonts/truetype.h"
#include "fonts/type1_charstring.h"
#include "fonts/type1_font.h"
#include "pdf_reader/content/simple_fonts.h"
#include "pdf_reader/diagnostics.h"

namespace vorn_pdf_reader::font {

using vorn_geometry::Matrix;
using vorn_geometry::PsPath;

namespace {

using Outlines = std::unordered_map<std::uint16_t, PsPath>;

// A parsed CFF program and the cmap of its OpenType file, or why it does
// not parse.
struct ParsedCff {
  std::shared_ptr<const vorn_fonts::CffFont> cff;
  std::shared_ptr<const vorn_fonts::CharacterMap> unicode_cmap;
  std::optional<PdfError> failure;
};

ParsedCff parse_cff_program(std::span<const std::uint8_t> cff) {
  ParsedCff out;
  auto set = vorn_fonts::cff_parser::parse_cff(cff);
  if (!set) out.failure = PdfError::other("CFF parse error: " + set.error());
  else if (set->empty()) out.failure = PdfError::other("CFF contains no fonts");
  else out.cff = std::make_shared<const vorn_fonts::CffFont>(std::move(set->front()));
  return out;
}

ParsedCff parse_otf_program(std::span<const std::uint8_t> otf) {
  const auto table = sfnt_cff_table(otf);
  if (!table) {
    ParsedCff out;
    out.failure = PdfError::other("OpenType font has no CFF table");
    return out;
  }
  ParsedCff out = parse_cff_program(*table);
  if (out.cff) {
    auto cmap = vorn_fonts::truetype::parse_cmap(otf);
    if (!cmap.empty()) out.unicode_cmap = std::make_shared<const vorn_fonts::CharacterMap>(std::move(cmap));
  }
  return out;
}

PdfResult<PdfFont> from_parsed(const ParsedCff& parsed, CidCffMapping&& mapping, CidFontCommon&& common) {
  if (parsed.failure) return std::unexpected(*parsed.failure);
  CidCffPdfFont f = cid_cff_with_common(std::move(common));
  f.cff = parsed.cff;
  f.font_matrix = f.cff->font_matrix;
  f.ordering = std::move(mapping.ordering);
  f.cid_to_gid = std::move(mapping.cid_to_gid);
  f.identity = mapping.identity;
  f.substitute = mapping.substitute;
  f.unicode_cmap = parsed.unicode_cmap;
  return PdfFont{std::move(f)};
}

Matrix to_matrix(const std::array<double, 6>& m) { return Matrix{m[0], m[1], m[2], m[3], m[4], m[5]}; }

// The Type 1 builders' stand-in for the CFF font they cannot keep.
vorn_fonts::CffFont synthesized_cff(std::string name, const std::array<double, 6>& matrix, bool cid) {
  vorn_fonts::CffFont cff;
  cff.name = std::move(name);
  cff.font_matrix = matrix;
  cff.is_cid = cid;
  return cff;
}

// The charstring work of one build: every glyph runs at build time, up to
// 65,536 of them, so a font whose glyphs each spend their own budget would
// take minutes. Once the font's budget is spent the remaining glyphs get no
// outline, with one warning.
class FontWork {
 public:
  explicit FontWork(std::string_view font_name) : font_name_(font_name) {}

  // Runs one Type 1 glyph; a runner error stores nothing. False once the
  // budget is spent: the glyph that spent it is left out too.
  template <typename Run>
  bool store_outline(Outlines& out, std::uint16_t cid, const Matrix& matrix, Run&& run) {
    if (budget_.left == 0) return false;
    auto result = run(&budget_);
    if (result) out.emplace(cid, result->path.transform(matrix));
    if (budget_.left > 0) return true;
    diagnostics::print_warning("CIDFont" + (font_name_.empty() ? std::string() : " " + font_name_) +
                               ": charstring work reached the limit of " +
                               std::to_string(vorn_fonts::kCharstringFontOpBudget) +
                               " operations; the remaining glyphs have no outline");
    return false;
  }

 private:
  std::string font_name_;
  vorn_fonts::CharstringBudget budget_{vorn_fonts::kCharstringFontOpBudget};
};

// The CIDs of W in ascending order: with the font's budget the order
// decides which glyphs are built, so it must not follow the hash map.
std::vector<std::uint16_t> sorted_cids(const CidWidths& widths) {
  std::vector<std::uint16_t> cids;
  cids.reserve(widths.size());
  for (const auto& entry : widths) cids.push_back(entry.first);
  std::sort(cids.begin(), cids.end());
  return cids;
}

std::size_t skip_white(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    const std::size_t n = vorn_common::white_space_length_at(s, i);
    if (n == 0) break;
    i += n;
  }
  return i;
}

std::size_t word_end(std::string_view s, std::size_t i) {
  while (i < s.size() && vorn_common::white_space_length_at(s, i) == 0) {
    const auto step = vorn_common::utf8_step(vorn_common::text_bytes(s), i);
    i += std::max<std::size_t>(step.length, 1);
  }
  return std::min(i, s.size());
}

FontMatrix read_font_matrix(std::string_view text) {
  const std::size_t key = text.find("/FontMatrix");
  if (key == std::string_view::npos) return kDefaultFontMatrix;
  const std::size_t open = text.find('[', key);
  if (open == std::string_view::npos) return kDefaultFontMatrix;
  const std::string_view rest = text.substr(open + 1);
  const std::size_t close = rest.find(']');
  const std::string_view body = close == std::string_view::npos ? rest.substr(0, 49) : rest.substr(0, close);
  std::vector<double> numbers;
  for (std::size_t i = skip_white(body, 0); i < body.size(); i = skip_white(body, i)) {
    const std::size_t end = word_end(body, i);
    if (const auto v = vorn_common::parse_real(body.substr(i, end - i))) numbers.push_back(*v);
    i = end;
  }
  if (numbers.size() != 6) return kDefaultFontMatrix;
  return {numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]};
}

// A big-endian unsigned of `width` bytes at `at`; the caller has checked
// that they lie in the data. Values past `limit` come back as `limit` + 1,
// so widths beyond eight bytes cannot wrap.
std::uint64_t read_offset(std::span<const std::uint8_t> data, std::uint64_t at, std::uint64_t width,
                          std::uint64_t limit) {
  std::uint64_t v = 0;
  for (std::uint64_t k = 0; k < width; ++k) {
    if (v > (limit >> 8)) return limit + 1;
    v = (v << 8) | data[at + k];
  }
  return std::min(v, limit + 1);
}

// The name after the first "/CIDFontName", for messages only; empty when
// it is not a name or too long to show.
std::string read_font_name(std::string_view text) {
  static constexpr std::string_view kKey = "/CIDFontName";
  const std::size_t at = text.find(kKey);
  if (at == std::string_view::npos) return {};
  const std::size_t start = skip_white(text, at + kKey.size());
  if (start >= text.size() || text[start] != '/') return {};
  const std::size_t end = word_end(text, start + 1);
  if (end - start > 128) return {};
  return std::string(text.substr(start + 1, end - start - 1));
}

// count × size + extra, or nothing when it does not fit in 64 bits.
std::optional<std::uint64_t> checked_span(std::uint64_t count, std::uint64_t size, std::uint64_t extra) {
  std::uint64_t product = 0, sum = 0;
  if (__builtin_mul_overflow(count, size, &product) || __builtin_add_overflow(product, extra, &sum))
    return std::nullopt;
  return sum;
}

}  // namespace

CidCffPdfFont cid_cff_with_common(CidFontCommon&& common) {
  CidCffPdfFont f;
  f.default_width = common.default_width;
  f.widths = std::move(common.widths);
  f.code_lengths = common.code_lengths;
  f.code_to_cid = std::move(common.code_to_cid);
  f.wmode = common.wmode;
  f.default_vertical = common.default_vertical;
  f.vertical_widths = std::move(common.vertical_widths);
  return f;
}

namespace cid_programs {

std::optional<std::uint32_t> read_setting(std::string_view text, std::string_view key) {
  std::string needle(1, '/');
  needle.append(key);
  const std::size_t at = text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = skip_white(text, at + needle.size());
  const std::size_t end = word_end(text, start);
  if (start == end) return std::nullopt;
  return vorn_common::parse_int<std::uint32_t>(text.substr(start, end - start));
}

}  // namespace cid_programs

PdfResult<PdfFont> create_cid_cff_from_otf(std::span<const std::uint8_t> otf, CidCffMapping mapping,
                                           CidFontCommon common) {
  return from_parsed(parse_otf_program(otf), std::move(mapping), std::move(common));
}

PdfResult<PdfFont> create_cid_cff_from_installed(const SharedProgram& otf, CidCffMapping mapping,
                                                 CidFontCommon common) {
  // By the program's address: the installed programs are kept for the
  // process, and so is what is parsed of them, a few per run.
  struct Parsed {
    std::mutex mutex;
    std::map<const InstalledProgram*, std::pair<SharedProgram, ParsedCff>> by_program;
  };
  static Parsed* const parsed = new Parsed;  // never destroyed: fonts may outlive the statics
  ParsedCff program;
  {
    const std::lock_guard<std::mutex> lock(parsed->mutex);
    auto it = parsed->by_program.find(otf.get());
    if (it == parsed->by_program.end())
      it = parsed->by_program.emplace(otf.get(), std::pair{otf, parse_otf_program(otf->bytes())}).first;
    program = it->second.second;
  }
  return from_parsed(program, std::move(mapping), std::move(common));
}

PdfResult<PdfFont> create_cid_cff_from_raw(std::span<const std::uint8_t> cff, CidCffMapping mapping,
                                           CidFontCommon common) {
  return from_parsed(parse_cff_program(cff), std::move(mapping), std::move(common));
}

PdfResult<PdfFont> create_cid_from_type1(std::span<const std::uint8_t> type1, CidFontCommon common) {
  auto program = vorn_fonts::type1_parser::parse_type1(type1);
  if (!program) return std::unexpected(PdfError::other("Type1 parse error: " + program.error()));
  const vorn_fonts::Type1Font& t1 = *program;
  const Matrix matrix = to_matrix(t1.font_matrix);
  Outlines outlines;
  FontWork work(t1.font_name);
  // False once the font's budget is spent.
  const auto run_name = [&](std::uint16_t cid, const std::string& name) {
    const auto it = t1.charstrings.find(name);
    if (it == t1.charstrings.end()) return true;
    return work.store_outline(outlines, cid, matrix, [&](vorn_fonts::CharstringBudget* budget) {
      return vorn_fonts::charstring::execute_charstring(it->second, t1.subrs, t1.len_iv, false, budget);
    });
  };
  // The CIDs of W first: the encoding's name below 256, .notdef above.
  static const std::string kNotdef = ".notdef";
  bool more = true;
  for (const std::uint16_t cid : sorted_cids(common.widths)) {
    more = run_name(cid, cid < t1.encoding.size() ? t1.encoding[cid] : kNotdef);
    if (!more) break;
  }
  // Then every code of the encoding that names a real glyph.
  for (std::uint16_t i = 0; more && i < t1.encoding.size(); ++i) {
    if (outlines.contains(i) || t1.encoding[i] == kNotdef) continue;
    more = run_name(i, t1.encoding[i]);
  }
  CidCffPdfFont f = cid_cff_with_common(std::move(common));
  f.cff = std::make_shared<const vorn_fonts::CffFont>(synthesized_cff(t1.font_name, t1.font_matrix, false));
  f.font_matrix = t1.font_matrix;
  f.prepared_outlines = std::move(outlines);
  f.identity = true;
  return PdfFont{std::move(f)};
}

PdfResult<PdfFont> create_cid_from_ps_cidfont(std::span<const std::uint8_t> cidfont, CidFontCommon common) {
  const std::string text = vorn_common::lossy_utf8(cidfont);
  const auto setting = [&text](std::string_view key, std::uint32_t fallback) {
    return cid_programs::read_setting(text, key).value_or(fallback);
  };
  const std::uint64_t cid_count = setting("CIDCount", 0);
  const std::uint64_t fd_bytes = setting("FDBytes", 0);
  const std::uint64_t gd_bytes = setting("GDBytes", 4);
  const std::uint64_t subr_map_offset = setting("SubrMapOffset", 0);
  const std::uint64_t sd_bytes = setting("SDBytes", 4);
  const std::uint64_t subr_count = setting("SubrCount", 0);
  // Kept as 16 bits; a negative lenIV does not read, and neither does one
  // beyond 16 bits.
  const std::uint32_t len_iv_read = setting("lenIV", 4);
  const int len_iv = len_iv_read <= 0xFFFF ? static_cast<int>(len_iv_read) : 4;
  const FontMatrix font_matrix = read_font_matrix(text);

  static constexpr std::string_view kStartData = "StartData";
  const std::string_view raw(reinterpret_cast<const char*>(cidfont.data()), cidfont.size());
  const std::size_t start = raw.find(kStartData);
  if (start == std::string_view::npos) return std::unexpected(PdfError::other("PS CIDFont: no StartData found"));
  std::size_t bin_at = start + kStartData.size();
  while (bin_at < raw.size() && (raw[bin_at] == ' ' || raw[bin_at] == '\t' || raw[bin_at] == '\n' || raw[bin_at] == '\r'))
    ++bin_at;
  const std::span<const std::uint8_t> bin = cidfont.subspan(bin_at);
  const std::uint64_t r = bin.size();

  // The counts come from the text and the entry widths may be 0, so the
  // maps are read entry by entry and their extent is checked in 64 bits.
  const std::uint64_t entry = fd_bytes + gd_bytes;
  const auto map_size = checked_span(cid_count + 1, entry, 0);
  if (!map_size || r < *map_size)
    return std::unexpected(PdfError::other("PS CIDFont: binary data too short for CID map"));
  const auto cid_offset = [&](std::uint64_t i) { return read_offset(bin, i * entry + fd_bytes, gd_bytes, r); };

  vorn_fonts::SubrSource subrs;
  const auto subr_map = checked_span(subr_count + 1, sd_bytes, subr_map_offset);
  if (subr_count > 0 && subr_map && *subr_map <= r) {
    subrs.count = static_cast<std::size_t>(subr_count);
    subrs.get = [&](std::size_t i) -> std::span<const std::uint8_t> {
      const std::uint64_t at = subr_map_offset + i * sd_bytes;
      const std::uint64_t from = read_offset(bin, at, sd_bytes, r);
      const std::uint64_t to = read_offset(bin, at + sd_bytes, sd_bytes, r);
      if (from < to && to <= r) return bin.subspan(from, to - from);
      return {};
    };
  }

  const Matrix matrix = to_matrix(font_matrix);
  Outlines outlines;
  FontWork work(read_font_name(text));
  for (const std::uint16_t cid : sorted_cids(common.widths)) {
    if (cid >= cid_count) continue;
    const std::uint64_t from = cid_offset(cid);
    const std::uint64_t to = cid_offset(std::uint64_t{cid} + 1);
    if (from >= to || to > r) continue;
    const bool more = work.store_outline(outlines, cid, matrix, [&](vorn_fonts::CharstringBudget* budget) {
      return vorn_fonts::charstring::execute_charstring_from(bin.subspan(from, to - from), subrs, len_iv, false,
                                                             budget);
    });
    if (!more) break;
  }
  CidCffPdfFont f = cid_cff_with_common(std::move(common));
  f.cff = std::make_shared<const vorn_fonts::CffFont>(synthesized_cff("", font_matrix, true));
  f.font_matrix = font_matrix;
  f.prepared_outlines = std::move(outlines);
  f.identity = true;
  return PdfFont{std::move(f)};
}

}  // namespace vorn_pdf_reader::font
