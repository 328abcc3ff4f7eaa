#include "codecs/jbig2_segments.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <variant>

#include "codecs/jbig2_coding.h"
#include "codecs/jbig2_huffman.h"

namespace vorn_codecs {

namespace {
namespace segment_reading {

enum class SegmentType : std::uint8_t {
  SymbolDictionary = 0,
  IntermediateText = 4,
  ImmediateText = 6,
  ImmediateLosslessText = 7,
  PatternDictionary = 16,
  IntermediateHalftone = 20,
  ImmediateHalftone = 22,
  ImmediateLosslessHalftone = 23,
  IntermediateGeneric = 36,
  ImmediateGeneric = 38,
  ImmediateLosslessGeneric = 39,
  IntermediateRefinement = 40,
  ImmediateRefinement = 42,
  ImmediateLosslessRefinement = 43,
  PageInformation = 48,
  EndOfPage = 49,
  EndOfStripe = 50,
  EndOfFile = 51,
  Profiles = 52,
  Tables = 53,
  ColourPalette = 54,
  Extension = 62,
};

struct Segment {
  std::uint32_t number = 0;
  SegmentType type = SegmentType::SymbolDictionary;
  std::vector<std::uint32_t> referred;
  std::span<const std::uint8_t> data;
  // An immediate generic region of unknown data length: the row count
  // its data ends with, which stands for the region's height.
  std::optional<std::uint32_t> row_count;
};

struct SegmentList {
  std::vector<Segment> segments;
  // Why the list ends before the data does; empty when it does not.
  std::string damage;
};

inline std::uint32_t u32(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint32_t(d[at]) << 24 | std::uint32_t(d[at + 1]) << 16 | std::uint32_t(d[at + 2]) << 8 | d[at + 3];
}
inline std::int32_t i32(std::span<const std::uint8_t> d, std::size_t at) { return std::int32_t(u32(d, at)); }
inline std::uint16_t u16(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint16_t(d[at] << 8 | d[at + 1]);
}

constexpr std::size_t kRegionInfoBytes = 17;

// Where the data of an immediate generic region of unknown length ends:
// after the end sequence (0xFF 0xAC for arithmetic coding, 0x00 0x00 for
// MMR) and the four-byte row count. Nothing when there is none.
std::optional<std::size_t> unknown_length_end(std::span<const std::uint8_t> rest, std::uint32_t& rows) {
  if (rest.size() < kRegionInfoBytes + 1) return std::nullopt;
  const std::uint8_t flags = rest[kRegionInfoBytes];
  const bool mmr = flags & 1;
  const std::size_t header = kRegionInfoBytes + 1 + (mmr ? 0 : ((flags >> 1) & 3) == 0 ? 8 : 2);
  const std::uint8_t first = mmr ? 0x00 : 0xFF, second = mmr ? 0x00 : 0xAC;
  for (std::size_t i = header; i + 6 <= rest.size(); ++i) {
    if (rest[i] == first && rest[i + 1] == second) {
      rows = u32(rest, i + 2);
      return i + 6;
    }
  }
  return std::nullopt;
}

SegmentList read_segments(std::span<const std::uint8_t> d) {
  SegmentList list;
  std::size_t pos = 0;
  const auto fail = [&](std::string why) {
    list.damage = "segment header at byte " + std::to_string(pos) + ": " + std::move(why);
    return std::move(list);
  };
  while (pos < d.size()) {
    if (d.size() - pos < 11) return fail("ends early");
    Segment s;
    s.number = u32(d, pos);
    const std::uint8_t flags = d[pos + 4];
    s.type = SegmentType(flags & 63);
    std::size_t at = pos + 5;
    std::uint64_t count = d[at] >> 5;
    if (count == 7) {
      count = u32(d, at) & 0x1FFFFFFF;
      // The count, then one retention bit for the segment and each one it
      // refers to.
      at += 4 + std::size_t((count + 8) / 8);
    } else if (count > 4) {
      return fail("a referred-to segment count of " + std::to_string(count));
    } else {
      at += 1;
    }
    const std::size_t ref_size = s.number <= 256 ? 1 : s.number <= 65536 ? 2 : 4;
    const std::size_t page_size = (flags & 64) ? 4 : 1;
    if (at > d.size() || count > (d.size() - at) / ref_size ||
        d.size() - at - count * ref_size < page_size + 4)
      return fail("ends early");
    s.referred.reserve(std::size_t(count));
    for (std::uint64_t i = 0; i < count; ++i, at += ref_size) {
      std::uint32_t r = 0;
      for (std::size_t k = 0; k < ref_size; ++k) r = r << 8 | d[at + k];
      s.referred.push_back(r);
    }
    at += page_size;
    const std::uint32_t length = u32(d, at);
    at += 4;
    std::size_t end;
    if (length == 0xFFFFFFFF) {
      std::uint32_t rows = 0;
      const bool generic = s.type == SegmentType::ImmediateGeneric || s.type == SegmentType::ImmediateLosslessGeneric;
      const auto found = generic ? unknown_length_end(d.subspan(at), rows) : std::nullopt;
      if (found) {
        s.row_count = rows;
        end = at + *found;
      } else {
        // Any other segment of unknown length, or a generic region whose
        // end is missing, takes the rest of the data, as the library
        // takes it when it completes the page (some scanners write the
        // last segment so): the choice of decoder charges the work the
        // library would do for it.
        end = d.size();
      }
    } else {
      if (length > d.size() - at) return fail("data length " + std::to_string(length) + " past the end");
      end = at + length;
    }
    s.data = d.subspan(at, end - at);
    list.segments.push_back(std::move(s));
    pos = end;
  }
  return list;
}

struct RegionInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  Jbig2Combination op = Jbig2Combination::Or;
};

std::expected<RegionInfo, std::string> read_region_info(std::span<const std::uint8_t> d) {
  if (d.size() < kRegionInfoBytes) return std::unexpected(std::string("shorter than its region information"));
  RegionInfo r{u32(d, 0), u32(d, 4), u32(d, 8), u32(d, 12), Jbig2Combination::Or};
  const unsigned op = d[16] & 7;
  if (op > 4) return std::unexpected("combination operator " + std::to_string(op));
  r.op = Jbig2Combination(op);
  return r;
}

}  // namespace segment_reading

namespace region_procedures {

using segment_reading::i32;
using segment_reading::u16;
using segment_reading::u32;
using SymbolRef = std::shared_ptr<const Jbig2Bitmap>;
template <class T>
using Result = std::expected<T, std::string>;
using Value = std::expected<std::optional<std::int64_t>, std::string>;

// Passes a failure on from a function that returns a `Result`.
#define VORN_JBIG2_TRY(name, ...)                                               \
  auto name##_result = (__VA_ARGS__);                                           \
  if (!name##_result) return std::unexpected(std::move(name##_result.error())); \
  auto& name = *name##_result

std::uint32_t ceil_log2(std::uint64_t n) { return n <= 1 ? 0 : std::uint32_t(std::bit_width(n - 1)); }

// A value the procedure cannot do without: the out-of-band value is damage.
Result<std::int64_t> required(Value v, const char* what) {
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::unexpected(std::string("an out-of-band ") + what);
  return **v;
}

Result<std::uint32_t> fixed_bits(Jbig2BitReader& bits, unsigned count) {
  const auto v = bits.bits(count);
  if (!v) return std::unexpected(std::string("Huffman-coded data ends early"));
  return *v;
}

// Coordinates far past any bitmap are damage, not a place.
constexpr std::int64_t kMaxCoordinate = std::int64_t(1) << 40;

// What decoding costs besides its bitmaps, in the budget's units of one
// decoded pixel: a symbol instance of a text region (its coordinates and
// its symbol ID can take a hundred arithmetic decisions), a new symbol of
// a dictionary and a height class, empty ones too.
constexpr std::uint64_t kInstanceWork = 64;
constexpr std::uint64_t kSymbolWork = 16;
constexpr std::uint64_t kHeightClassWork = 64;

std::uint64_t work_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}
std::uint64_t work_sum(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Putting a symbol or a pattern onto a region: a few steps for each of its
// rows and for each byte of them.
std::uint64_t placement_work(std::uint64_t width, std::uint64_t height) { return height * (width / 8 + 2); }

enum class ReferenceCorner : std::uint8_t { BottomLeft, TopLeft, BottomRight, TopRight };

// The text region decoding procedure's parameters.
struct TextRegion {
  bool huffman = false;
  bool refine = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t instances = 0;
  unsigned log_strips = 0;
  ReferenceCorner corner = ReferenceCorner::TopLeft;
  bool transposed = false;
  Jbig2Combination op = Jbig2Combination::Or;
  bool default_pixel = false;
  std::int32_t ds_offset = 0;
  std::uint8_t refinement_template = 0;
  std::array<std::int32_t, 4> refinement_adaptive{};
  std::span<const SymbolRef> symbols;
  // The Huffman form's tables. Without `symbol_ids`, symbol IDs are
  // fixed-length codes of `symbol_code_length` bits.
  const Jbig2HuffmanTable* fs = nullptr;
  const Jbig2HuffmanTable* ds = nullptr;
  const Jbig2HuffmanTable* dt = nullptr;
  const Jbig2HuffmanTable* rdw = nullptr;
  const Jbig2HuffmanTable* rdh = nullptr;
  const Jbig2HuffmanTable* rdx = nullptr;
  const Jbig2HuffmanTable* rdy = nullptr;
  const Jbig2HuffmanTable* rsize = nullptr;
  const Jbig2HuffmanTable* symbol_ids = nullptr;
  std::uint32_t symbol_code_length = 0;
};

// The arithmetic form's decoders of a text region, which a symbol
// dictionary shares with the text regions its aggregate symbols are
// decoded as; and the refinement contexts of either form.
struct TextCoders {
  Jbig2IntegerDecoder dt, fs, ds, it, ri, rdw, rdh, rdx, rdy;
  Jbig2SymbolIdDecoder id;
  Jbig2ContextTable refinement;
};

// Where the text region's data comes from: the arithmetic decoder (and
// the coders) or the Huffman bit reader.
struct TextSource {
  Jbig2ArithDecoder* arith = nullptr;
  TextCoders* coders = nullptr;
  Jbig2BitReader* bits = nullptr;
};

Result<Jbig2Bitmap> decode_text_region(const TextRegion& p, TextSource in, Jbig2Budget& budget) {
  // Each instance the region says it holds is decoded, whatever it places:
  // work asked for before the first one is read.
  if (!budget.spend(work_product(p.instances, kInstanceWork))) return std::unexpected(budget.exhausted_message());
  VORN_JBIG2_TRY(region, Jbig2Bitmap::make(p.width, p.height, budget));
  if (p.default_pixel) region.fill(true);
  const std::int64_t strips = std::int64_t(1) << p.log_strips;
  const auto read = [&](Jbig2IntegerDecoder& arith_decoder, const Jbig2HuffmanTable* table) -> Value {
    if (p.huffman) return table->decode(*in.bits);
    return arith_decoder.decode(*in.arith);
  };
  TextCoders& c = *in.coders;
  VORN_JBIG2_TRY(first_t, required(read(c.dt, p.dt), "strip T"));
  std::int64_t strip_t = -first_t * strips;
  std::int64_t first_s = 0;
  std::uint32_t placed = 0;
  while (placed < p.instances) {
    VORN_JBIG2_TRY(dt, required(read(c.dt, p.dt), "strip T"));
    strip_t += dt * strips;
    std::int64_t cur_s = 0;
    for (bool first = true;; first = false) {
      if (first) {
        VORN_JBIG2_TRY(dfs, required(read(c.fs, p.fs), "first S"));
        first_s += dfs;
        cur_s = first_s;
      } else {
        const Value ids = read(c.ds, p.ds);
        if (!ids) return std::unexpected(ids.error());
        if (!*ids) break;  // the strip's end
        cur_s += **ids + p.ds_offset;
        // The strip's end mark follows the last instance.
        if (placed >= p.instances) break;
      }
      std::int64_t cur_t = 0;
      if (strips > 1) {
        if (p.huffman) {
          VORN_JBIG2_TRY(t, fixed_bits(*in.bits, p.log_strips));
          cur_t = t;
        } else {
          VORN_JBIG2_TRY(t, required(c.it.decode(*in.arith), "T"));
          cur_t = t;
        }
      }
      const std::int64_t t = strip_t + cur_t;
      std::uint64_t id;
      if (!p.huffman) {
        id = c.id.decode(*in.arith);
      } else if (p.symbol_ids != nullptr) {
        VORN_JBIG2_TRY(v, required(p.symbol_ids->decode(*in.bits), "symbol ID"));
        id = std::uint64_t(v);
      } else {
        VORN_JBIG2_TRY(v, fixed_bits(*in.bits, p.symbol_code_length));
        id = v;
      }
      if (id >= p.symbols.size()) return std::unexpected("symbol ID " + std::to_string(id) + " out of range");
      std::int64_t refined_flag = 0;
      if (p.refine) {
        if (p.huffman) {
          VORN_JBIG2_TRY(r, fixed_bits(*in.bits, 1));
          refined_flag = r;
        } else {
          VORN_JBIG2_TRY(r, required(c.ri.decode(*in.arith), "refinement flag"));
          refined_flag = r;
        }
      }
      const Jbig2Bitmap* symbol = p.symbols[std::size_t(id)].get();
      Jbig2Bitmap refined;
      if (refined_flag) {
        VORN_JBIG2_TRY(rdw, required(read(c.rdw, p.rdw), "refinement width"));
        VORN_JBIG2_TRY(rdh, required(read(c.rdh, p.rdh), "refinement height"));
        VORN_JBIG2_TRY(rdx, required(read(c.rdx, p.rdx), "refinement X"));
        VORN_JBIG2_TRY(rdy, required(read(c.rdy, p.rdy), "refinement Y"));
        const std::int64_t w = std::int64_t(symbol->width()) + rdw, h = std::int64_t(symbol->height()) + rdh;
        if (w < 0 || h < 0 || w > UINT32_MAX || h > UINT32_MAX)
          return std::unexpected(std::string("a refined symbol of a size out of range"));
        Jbig2RefinementRegion r;
        r.width = std::uint32_t(w);
        r.height = std::uint32_t(h);
        r.template_id = p.refinement_template;
        r.reference = symbol;
        r.reference_dx = (rdw >> 1) + rdx;
        r.reference_dy = (rdh >> 1) + rdy;
        r.adaptive = p.refinement_adaptive;
        if (p.huffman) {
          VORN_JBIG2_TRY(size, required(p.rsize->decode(*in.bits), "refinement data size"));
          in.bits->align();
          const std::span<const std::uint8_t> rest = in.bits->rest();
          if (size < 0 || std::uint64_t(size) > rest.size())
            return std::unexpected(std::string("refinement data past the region's end"));
          Jbig2ArithDecoder sub(rest.first(std::size_t(size)));
          VORN_JBIG2_TRY(b, jbig2::decode_refinement(r, sub, c.refinement.contexts, budget));
          refined = std::move(b);
          (void)in.bits->skip_bytes(std::size_t(size));
        } else {
          VORN_JBIG2_TRY(b, jbig2::decode_refinement(r, *in.arith, c.refinement.contexts, budget));
          refined = std::move(b);
        }
        symbol = &refined;
      }
      const std::int64_t wi = symbol->width(), hi = symbol->height();
      const bool right = p.corner == ReferenceCorner::TopRight || p.corner == ReferenceCorner::BottomRight;
      const bool bottom = p.corner == ReferenceCorner::BottomLeft || p.corner == ReferenceCorner::BottomRight;
      if (!p.transposed && right)
        cur_s += wi - 1;
      else if (p.transposed && bottom)
        cur_s += hi - 1;
      if (cur_s > kMaxCoordinate || cur_s < -kMaxCoordinate || t > kMaxCoordinate || t < -kMaxCoordinate)
        return std::unexpected(std::string("a symbol instance placed out of range"));
      std::int64_t x, y;
      if (!p.transposed) {
        x = right ? cur_s - wi + 1 : cur_s;
        y = bottom ? t - hi + 1 : t;
      } else {
        x = right ? t - wi + 1 : t;
        y = bottom ? cur_s - hi + 1 : cur_s;
      }
      if (!budget.spend(placement_work(std::uint64_t(wi), std::uint64_t(hi))))
        return std::unexpected(budget.exhausted_message());
      jbig2::compose(region, *symbol, x, y, p.op);
      if (!p.transposed && !right)
        cur_s += wi - 1;
      else if (p.transposed && !bottom)
        cur_s += hi - 1;
      ++placed;
    }
  }
  return std::move(region);
}

// The symbol ID Huffman table of a text region: run-length coded code
// lengths, then the table of the symbols' codes; byte-aligned after.
Result<Jbig2HuffmanTable> read_symbol_id_table(Jbig2BitReader& bits, std::size_t symbols, Jbig2Budget& budget) {
  std::vector<Jbig2HuffmanLine> run_lines;
  for (std::int64_t i = 0; i < 35; ++i) {
    VORN_JBIG2_TRY(len, fixed_bits(bits, 4));
    run_lines.push_back({std::uint8_t(len), 0, i, Jbig2HuffmanLine::Kind::Normal});
  }
  VORN_JBIG2_TRY(runs, Jbig2HuffmanTable::make(run_lines));
  Jbig2Lease lease(budget, 0);
  if (!lease.grow(symbols * sizeof(Jbig2HuffmanLine) * 2)) return std::unexpected(budget.exhausted_message());
  std::vector<Jbig2HuffmanLine> lines(symbols);
  for (std::size_t i = 0; i < symbols;) {
    VORN_JBIG2_TRY(code, required(runs.decode(bits), "symbol ID code length"));
    if (code < 32) {
      lines[i] = {std::uint8_t(code), 0, std::int64_t(i), Jbig2HuffmanLine::Kind::Normal};
      ++i;
      continue;
    }
    std::uint32_t repeat;
    std::uint8_t length = 0;
    if (code == 32) {
      if (i == 0) return std::unexpected(std::string("a symbol ID code length repeated before the first"));
      VORN_JBIG2_TRY(extra, fixed_bits(bits, 2));
      repeat = 3 + extra;
      length = lines[i - 1].prefix_length;
    } else if (code == 33) {
      VORN_JBIG2_TRY(extra, fixed_bits(bits, 3));
      repeat = 3 + extra;
    } else {
      VORN_JBIG2_TRY(extra, fixed_bits(bits, 7));
      repeat = 11 + extra;
    }
    if (repeat > symbols - i) return std::unexpected(std::string("symbol ID code lengths past the last symbol"));
    for (std::uint32_t k = 0; k < repeat; ++k, ++i)
      lines[i] = {length, 0, std::int64_t(i), Jbig2HuffmanLine::Kind::Normal};
  }
  bits.align();
  return Jbig2HuffmanTable::make(lines);
}

// The contexts a symbol dictionary keeps for the next one.
struct RetainedContexts {
  std::uint8_t generic_template = 0;
  std::uint8_t refinement_template = 0;
  bool aggregate = false;
  Jbig2ContextTable generic;
  Jbig2ContextTable refinement;
};

struct SymbolDictionary {
  std::vector<SymbolRef> exported;
  Jbig2Lease lease;  // the list's memory
  std::shared_ptr<RetainedContexts> contexts;
  // The work of placing the largest exported symbol.
  std::uint64_t largest_placement = 0;
  // It said it goes on with the contexts of the dictionary it refers to,
  // and there were none of its templates: it was decoded with new ones.
  bool contexts_missing = false;
};

// What a pattern dictionary's header says.
struct PatternHeader {
  bool mmr = false;
  std::uint8_t template_id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t count = 0;
  std::span<const std::uint8_t> data;
};

// The patterns; an estimate keeps only the header's sizes.
struct PatternDictionary {
  std::vector<SymbolRef> patterns;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t count = 0;
};

struct SymbolDictionaryInput {
  // The symbols the dictionaries referred to export, their list's memory
  // held by `lease`.
  std::vector<SymbolRef> symbols;
  Jbig2Lease lease;
  std::vector<const Jbig2HuffmanTable*> tables;
  const RetainedContexts* contexts = nullptr;  // of the last dictionary referred to
};

// The symbols that `dictionaries` export, in order, into `out`: their list
// is taken from the budget first, memory and work, so that regions
// referring to large dictionaries many times over stay bounded.
template <class Dictionaries>
std::expected<void, std::string> collect_symbols(const Dictionaries& dictionaries, std::vector<SymbolRef>& out,
                                                 Jbig2Lease& lease, Jbig2Budget& budget) {
  std::uint64_t count = 0;
  for (const SymbolDictionary* d : dictionaries) count += d->exported.size();
  if (count > SIZE_MAX / sizeof(SymbolRef) || !budget.spend(count) ||
      !lease.grow(std::size_t(count) * sizeof(SymbolRef)))
    return std::unexpected(budget.exhausted_message());
  out.reserve(std::size_t(count));
  for (const SymbolDictionary* d : dictionaries) out.insert(out.end(), d->exported.begin(), d->exported.end());
  return {};
}

Result<SymbolRef> share(Result<Jbig2Bitmap> b) {
  if (!b) return std::unexpected(std::move(b.error()));
  try {
    return std::make_shared<const Jbig2Bitmap>(std::move(*b));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

// Whether a symbol dictionary's data holds its whole header: its flags,
// the adaptive pixels they call for, and its two symbol counts.
bool holds_symbol_dictionary_header(std::span<const std::uint8_t> d) {
  if (d.size() < 2) return false;
  const std::uint16_t flags = u16(d, 0);
  const bool huffman = flags & 1, aggregate = flags & 2;
  const std::uint8_t gen_template = std::uint8_t((flags >> 10) & 3), ref_template = std::uint8_t((flags >> 12) & 1);
  const std::size_t at_bytes = huffman ? 0 : gen_template == 0 ? 8 : 2;
  const std::size_t rat_bytes = aggregate && ref_template == 0 ? 4 : 0;
  return d.size() >= 2 + at_bytes + rat_bytes + 8;
}

Result<SymbolDictionary> decode_symbol_dictionary(std::span<const std::uint8_t> d, SymbolDictionaryInput in,
                                                  Jbig2Budget& budget) {
  if (!holds_symbol_dictionary_header(d)) return std::unexpected(std::string("shorter than its header"));
  const std::uint16_t flags = u16(d, 0);
  const bool huffman = flags & 1, aggregate = flags & 2;
  const unsigned dh_choice = (flags >> 2) & 3, dw_choice = (flags >> 4) & 3;
  const bool custom_bmsize = flags & 0x40, custom_agginst = flags & 0x80;
  const bool context_used = flags & 0x100, context_retained = flags & 0x200;
  const std::uint8_t gen_template = std::uint8_t((flags >> 10) & 3), ref_template = std::uint8_t((flags >> 12) & 1);
  std::size_t at = 2;
  std::array<std::int32_t, 8> adaptive{};
  std::array<std::int32_t, 4> ref_adaptive{};
  const std::size_t at_bytes = huffman ? 0 : gen_template == 0 ? 8 : 2;
  const std::size_t rat_bytes = aggregate && ref_template == 0 ? 4 : 0;
  for (std::size_t i = 0; i < at_bytes; ++i) adaptive[i] = std::int8_t(d[at + i]);
  at += at_bytes;
  for (std::size_t i = 0; i < rat_bytes; ++i) ref_adaptive[i] = std::int8_t(d[at + i]);
  at += rat_bytes;
  const std::uint32_t exported_count = u32(d, at), new_count = u32(d, at + 4);
  at += 8;
  const std::span<const std::uint8_t> data = d.subspan(at);

  // Custom tables in the order of the fields that choose them.
  std::size_t next_table = 0;
  const auto custom = [&]() -> const Jbig2HuffmanTable* {
    return next_table < in.tables.size() ? in.tables[next_table++] : nullptr;
  };
  const Jbig2HuffmanTable *dh = nullptr, *dw = nullptr, *bmsize = nullptr, *agginst = nullptr;
  if (huffman) {
    dh = dh_choice == 0 ? &jbig2::standard_table(4) : dh_choice == 1 ? &jbig2::standard_table(5)
                                                                      : dh_choice == 3 ? custom() : nullptr;
    dw = dw_choice == 0 ? &jbig2::standard_table(2) : dw_choice == 1 ? &jbig2::standard_table(3)
                                                                      : dw_choice == 3 ? custom() : nullptr;
    bmsize = custom_bmsize ? custom() : &jbig2::standard_table(1);
    agginst = custom_agginst ? custom() : &jbig2::standard_table(1);
    if (dh == nullptr || dw == nullptr || bmsize == nullptr || agginst == nullptr)
      return std::unexpected(std::string("a Huffman table it names is missing"));
  }

  // Each new symbol takes a decoded width at least.
  if (!budget.spend(work_product(new_count, kSymbolWork))) return std::unexpected(budget.exhausted_message());
  const std::size_t inputs = in.symbols.size();
  const std::uint64_t total = std::uint64_t(inputs) + new_count;
  const std::uint32_t code_length = huffman ? std::max<std::uint32_t>(1, ceil_log2(total)) : ceil_log2(total);
  Jbig2ArithDecoder arith(data);
  Jbig2BitReader bits(data);
  Jbig2IntegerDecoder iadh, iadw, iaex, iaai;
  TextCoders coders;
  if (!huffman) {
    VORN_JBIG2_TRY(ids, Jbig2SymbolIdDecoder::make(code_length, budget));
    coders.id = std::move(ids);
  }
  auto contexts = std::make_shared<RetainedContexts>();
  contexts->generic_template = gen_template;
  contexts->refinement_template = ref_template;
  contexts->aggregate = aggregate;
  if (!huffman) {
    VORN_JBIG2_TRY(g, Jbig2ContextTable::make(jbig2::generic_context_count(gen_template), budget));
    contexts->generic = std::move(g);
  }
  if (aggregate) {
    VORN_JBIG2_TRY(r, Jbig2ContextTable::make(jbig2::refinement_context_count(ref_template), budget));
    contexts->refinement = std::move(r);
  }
  // The contexts the last dictionary referred to kept, when this one says
  // it goes on with them and they are of the same templates.
  bool contexts_missing = false;
  if (context_used) {
    const RetainedContexts* k = in.contexts;
    if (!huffman) {
      if (k != nullptr && k->generic_template == gen_template &&
          k->generic.contexts.size() == contexts->generic.contexts.size())
        contexts->generic.contexts = k->generic.contexts;
      else
        contexts_missing = true;
    }
    if (aggregate) {
      if (k != nullptr && k->aggregate && k->refinement_template == ref_template &&
          k->refinement.contexts.size() == contexts->refinement.contexts.size())
        contexts->refinement.contexts = k->refinement.contexts;
      else
        contexts_missing = true;
    }
  }
  // The refinements of aggregate symbols use the dictionary's contexts.
  coders.refinement = std::move(contexts->refinement);

  const auto read = [&](Jbig2IntegerDecoder& arith_decoder, const Jbig2HuffmanTable* table) -> Value {
    if (huffman) return table->decode(bits);
    return arith_decoder.decode(arith);
  };

  // The input symbols, then the new ones as they are decoded: the symbols
  // a refinement or an aggregate may refer to.
  std::vector<SymbolRef> all = std::move(in.symbols);
  all.reserve(inputs + std::min<std::uint32_t>(new_count, 4096));
  const auto decoded = [&] { return all.size() - inputs; };
  std::vector<std::uint32_t> widths;
  std::int64_t class_height = 0;
  while (decoded() + widths.size() < new_count) {
    // Height classes without symbols take no pixels: they cost work too.
    if (!budget.spend(kHeightClassWork)) return std::unexpected(budget.exhausted_message());
    VORN_JBIG2_TRY(dh_value, required(read(iadh, dh), "height class delta"));
    class_height += dh_value;
    if (class_height < 0 || class_height > UINT32_MAX)
      return std::unexpected(std::string("a height class of a height out of range"));
    std::int64_t symbol_width = 0, total_width = 0;
    for (;;) {
      const Value dw_value = read(iadw, dw);
      if (!dw_value) return std::unexpected(dw_value.error());
      if (!*dw_value) break;  // the height class ends
      if (decoded() + widths.size() >= new_count)
        return std::unexpected(std::string("more symbols than the dictionary says it holds"));
      symbol_width += **dw_value;
      total_width += symbol_width;
      if (symbol_width < 0 || symbol_width > UINT32_MAX || total_width > UINT32_MAX)
        return std::unexpected(std::string("a symbol of a width out of range"));
      const std::uint32_t w = std::uint32_t(symbol_width), h = std::uint32_t(class_height);
      if (huffman && !aggregate) {
        widths.push_back(w);
        continue;
      }
      if (!aggregate) {
        Jbig2GenericRegion g;
        g.width = w;
        g.height = h;
        g.template_id = gen_template;
        g.adaptive = adaptive;
        VORN_JBIG2_TRY(s, share(jbig2::decode_generic(g, arith, contexts->generic.contexts, budget)));
        all.push_back(std::move(s));
        continue;
      }
      VORN_JBIG2_TRY(instances, required(read(iaai, agginst), "aggregate instance count"));
      if (instances < 1 || instances > UINT32_MAX)
        return std::unexpected(std::string("an aggregate symbol of ") + std::to_string(instances) + " instances");
      if (instances == 1) {
        std::uint64_t id;
        std::int64_t rdx, rdy;
        std::span<const std::uint8_t> refinement_data;
        if (huffman) {
          VORN_JBIG2_TRY(v, fixed_bits(bits, code_length));
          id = v;
          VORN_JBIG2_TRY(x, required(jbig2::standard_table(15).decode(bits), "refinement X"));
          VORN_JBIG2_TRY(y, required(jbig2::standard_table(15).decode(bits), "refinement Y"));
          VORN_JBIG2_TRY(size, required(jbig2::standard_table(1).decode(bits), "refinement data size"));
          rdx = x;
          rdy = y;
          bits.align();
          if (std::uint64_t(size) > bits.rest().size())
            return std::unexpected(std::string("refinement data past the segment's end"));
          refinement_data = bits.rest().first(std::size_t(size));
        } else {
          id = coders.id.decode(arith);
          VORN_JBIG2_TRY(x, required(coders.rdx.decode(arith), "refinement X"));
          VORN_JBIG2_TRY(y, required(coders.rdy.decode(arith), "refinement Y"));
          rdx = x;
          rdy = y;
        }
        if (id >= all.size()) return std::unexpected("symbol ID " + std::to_string(id) + " out of range");
        const Jbig2Bitmap* reference = all[std::size_t(id)].get();
        Jbig2RefinementRegion r;
        r.width = w;
        r.height = h;
        r.template_id = ref_template;
        r.reference = reference;
        r.reference_dx = rdx;
        r.reference_dy = rdy;
        r.adaptive = ref_adaptive;
        if (huffman) {
          Jbig2ArithDecoder sub(refinement_data);
          VORN_JBIG2_TRY(s, share(jbig2::decode_refinement(r, sub, coders.refinement.contexts, budget)));
          all.push_back(std::move(s));
          (void)bits.skip_bytes(refinement_data.size());
        } else {
          VORN_JBIG2_TRY(s, share(jbig2::decode_refinement(r, arith, coders.refinement.contexts, budget)));
          all.push_back(std::move(s));
        }
        continue;
      }
      TextRegion t;
      t.huffman = huffman;
      t.refine = true;
      t.width = w;
      t.height = h;
      t.instances = std::uint32_t(instances);
      t.refinement_template = ref_template;
      t.refinement_adaptive = ref_adaptive;
      t.symbols = all;
      t.fs = &jbig2::standard_table(6);
      t.ds = &jbig2::standard_table(8);
      t.dt = &jbig2::standard_table(11);
      t.rdw = t.rdh = t.rdx = t.rdy = &jbig2::standard_table(15);
      t.rsize = &jbig2::standard_table(1);
      t.symbol_code_length = code_length;
      VORN_JBIG2_TRY(s, share(decode_text_region(t, TextSource{&arith, &coders, &bits}, budget)));
      all.push_back(std::move(s));
    }
    if (!huffman || aggregate) continue;
    // The height class's symbols side by side in one bitmap, stored or
    // MMR-coded.
    VORN_JBIG2_TRY(size, required(bmsize->decode(bits), "collective bitmap size"));
    bits.align();
    const std::span<const std::uint8_t> rest = bits.rest();
    const std::uint32_t tw = std::uint32_t(total_width), h = std::uint32_t(class_height);
    Jbig2Bitmap collective;
    if (size == 0) {
      const std::uint64_t stride = (std::uint64_t(tw) + 7) / 8, bytes = stride * h;
      if (bytes > rest.size()) return std::unexpected(std::string("a collective bitmap past the segment's end"));
      VORN_JBIG2_TRY(b, Jbig2Bitmap::make(tw, h, budget));
      for (std::uint32_t y = 0; y < h; ++y) {
        std::copy_n(rest.data() + std::size_t(y * stride), std::size_t(stride), b.row(y));
        if (tw & 7) b.row(y)[stride - 1] &= std::uint8_t(0xFF << (8 - (tw & 7)));
      }
      collective = std::move(b);
      (void)bits.skip_bytes(std::size_t(bytes));
    } else {
      if (size < 0 || std::uint64_t(size) > rest.size())
        return std::unexpected(std::string("a collective bitmap past the segment's end"));
      VORN_JBIG2_TRY(m, jbig2::decode_generic_mmr(tw, h, rest.first(std::size_t(size)), budget));
      collective = std::move(m.bitmap);
      (void)bits.skip_bytes(std::size_t(size));
    }
    std::int64_t x = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      VORN_JBIG2_TRY(s, share(jbig2::crop(collective, x, 0, widths[i], h, budget)));
      all.push_back(std::move(s));
      x += widths[i];
    }
    widths.clear();
  }

  // Which of the input and new symbols the dictionary exports: runs of
  // alternately not exported and exported ones.
  SymbolDictionary out;
  out.lease = Jbig2Lease(budget, 0);
  out.contexts_missing = contexts_missing;
  const std::uint64_t count = all.size();
  bool exporting = false;
  std::uint64_t runs = 0;
  for (std::uint64_t index = 0; index < count; exporting = !exporting) {
    VORN_JBIG2_TRY(run, required(huffman ? jbig2::standard_table(1).decode(bits) : Value(iaex.decode(arith)),
                                 "export run"));
    if (run < 0 || std::uint64_t(run) > count - index)
      return std::unexpected(std::string("export flags past the last symbol"));
    // Two runs in a row that export nothing say nothing: a list that has
    // more runs than twice its symbols is damage.
    if (++runs > 2 * count + 2) return std::unexpected(std::string("more export runs than symbols"));
    if (!budget.spend(1 + std::uint64_t(run))) return std::unexpected(budget.exhausted_message());
    if (exporting) {
      if (!out.lease.grow(std::size_t(run) * sizeof(SymbolRef))) return std::unexpected(budget.exhausted_message());
      out.exported.insert(out.exported.end(), all.begin() + std::ptrdiff_t(index),
                          all.begin() + std::ptrdiff_t(index + std::uint64_t(run)));
      for (std::uint64_t i = index; i < index + std::uint64_t(run); ++i) {
        const Jbig2Bitmap& symbol = *all[std::size_t(i)];
        out.largest_placement = std::max(out.largest_placement, placement_work(symbol.width(), symbol.height()));
      }
    }
    index += std::uint64_t(run);
  }
  (void)exported_count;
  if (context_retained) {
    contexts->refinement = std::move(coders.refinement);
    out.contexts = std::move(contexts);
  }
  return out;
}

constexpr std::size_t kPatternHeaderBytes = 7;

Result<PatternHeader> read_pattern_header(std::span<const std::uint8_t> d) {
  if (d.size() < kPatternHeaderBytes) return std::unexpected(std::string("shorter than its header"));
  PatternHeader h;
  h.mmr = d[0] & 1;
  h.template_id = std::uint8_t((d[0] >> 1) & 3);
  h.width = d[1];
  h.height = d[2];
  h.count = std::uint64_t(u32(d, 3)) + 1;
  if (h.width == 0 || h.height == 0 || h.count * h.width > UINT32_MAX)
    return std::unexpected(std::string("patterns of a size out of range"));
  h.data = d.subspan(kPatternHeaderBytes);
  return h;
}

// What decoding the dictionary charges: its patterns side by side in one
// bitmap, then a bitmap of each.
std::uint64_t pattern_dictionary_work(const PatternHeader& h) {
  return work_sum(jbig2::decode_work(std::uint32_t(h.count * h.width), h.height),
                  work_product(h.count, jbig2::bitmap_work(h.width, h.height)));
}

Result<PatternDictionary> decode_pattern_dictionary(const PatternHeader& h, Jbig2Budget& budget) {
  PatternDictionary out;
  out.width = h.width;
  out.height = h.height;
  out.count = h.count;
  const std::uint64_t count = h.count;
  const std::uint64_t width = count * out.width;
  const std::span<const std::uint8_t> data = h.data;
  Jbig2Bitmap collective;
  if (h.mmr) {
    VORN_JBIG2_TRY(m, jbig2::decode_generic_mmr(std::uint32_t(width), out.height, data, budget));
    collective = std::move(m.bitmap);
  } else {
    Jbig2GenericRegion g;
    g.width = std::uint32_t(width);
    g.height = out.height;
    g.template_id = h.template_id;
    g.adaptive = {-std::int32_t(out.width), 0, -3, -1, 2, -2, -2, -2};
    VORN_JBIG2_TRY(contexts, Jbig2ContextTable::make(jbig2::generic_context_count(h.template_id), budget));
    Jbig2ArithDecoder arith(data);
    VORN_JBIG2_TRY(b, jbig2::decode_generic(g, arith, contexts.contexts, budget));
    collective = std::move(b);
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    VORN_JBIG2_TRY(p, share(jbig2::crop(collective, std::int64_t(i * out.width), 0, out.width, out.height, budget)));
    out.patterns.push_back(std::move(p));
  }
  return out;
}

// The gray-scale image decoding procedure: Gray-coded bitplanes, the most
// significant first, into one value per grid cell.
Result<std::vector<std::uint32_t>> decode_gray_scale(std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t bits_per_pixel, bool mmr,
                                                     std::uint8_t template_id, const Jbig2Bitmap* skip,
                                                     std::span<const std::uint8_t> data, Jbig2Budget& budget,
                                                     Jbig2Lease& lease) {
  const std::uint64_t cells = std::uint64_t(width) * height;
  if (cells > SIZE_MAX / 8 || !lease.grow(std::size_t(cells) * sizeof(std::uint32_t)))
    return std::unexpected(budget.exhausted_message());
  std::vector<std::uint32_t> values(std::size_t(cells), 0);
  std::optional<Jbig2Bitmap> above;
  Jbig2GenericRegion g;
  g.width = width;
  g.height = height;
  g.template_id = template_id;
  g.adaptive = {template_id <= 1 ? 3 : 2, -1, -3, -1, 2, -2, -2, -2};
  g.skip = skip;
  Jbig2ArithDecoder arith(data);
  Jbig2ContextTable contexts;
  if (!mmr) {
    VORN_JBIG2_TRY(c, Jbig2ContextTable::make(jbig2::generic_context_count(template_id), budget));
    contexts = std::move(c);
  }
  std::size_t offset = 0;
  for (std::uint32_t j = bits_per_pixel; j-- > 0;) {
    Jbig2Bitmap plane;
    if (mmr) {
      VORN_JBIG2_TRY(m, jbig2::decode_generic_mmr(width, height, data.subspan(offset), budget));
      offset += m.bytes_used;
      plane = std::move(m.bitmap);
    } else {
      VORN_JBIG2_TRY(b, jbig2::decode_generic(g, arith, contexts.contexts, budget));
      plane = std::move(b);
    }
    if (above) {
      const std::span<const std::uint8_t> a = above->bytes();
      for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = plane.row(y);
        for (std::size_t i = 0; i < plane.stride(); ++i) row[i] ^= a[y * plane.stride() + i];
      }
    }
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        values[std::size_t(y) * width + x] |= std::uint32_t(plane.pixel(x, y)) << j;
    above = std::move(plane);
  }
  return values;
}

// What a halftone region's header says, after the region information.
struct HalftoneHeader {
  bool mmr = false;
  bool enable_skip = false;
  bool default_pixel = false;
  std::uint8_t template_id = 0;
  Jbig2Combination op = Jbig2Combination::Or;
  std::uint32_t grid_width = 0;
  std::uint32_t grid_height = 0;
  std::int64_t grid_x = 0;
  std::int64_t grid_y = 0;
  std::int64_t vector_x = 0;
  std::int64_t vector_y = 0;
  std::span<const std::uint8_t> data;
};

Result<HalftoneHeader> read_halftone_header(std::span<const std::uint8_t> d) {
  constexpr std::size_t kAt = segment_reading::kRegionInfoBytes;
  if (d.size() < kAt + 21) return std::unexpected(std::string("shorter than its header"));
  const std::uint8_t flags = d[kAt];
  HalftoneHeader h;
  h.mmr = flags & 1;
  h.enable_skip = flags & 8;
  h.default_pixel = flags & 0x80;
  h.template_id = std::uint8_t((flags >> 1) & 3);
  const unsigned op = (flags >> 4) & 7;
  if (op > 4) return std::unexpected("combination operator " + std::to_string(op));
  h.op = Jbig2Combination(op);
  h.grid_width = u32(d, kAt + 1);
  h.grid_height = u32(d, kAt + 5);
  h.grid_x = i32(d, kAt + 9);
  h.grid_y = i32(d, kAt + 13);
  h.vector_x = u16(d, kAt + 17);
  h.vector_y = u16(d, kAt + 19);
  h.data = d.subspan(kAt + 21);
  return h;
}

// The work of the grid's cells: each one's value and the placing of its
// pattern, asked for before the first is decoded.
std::uint64_t halftone_cell_work(const HalftoneHeader& h, const PatternDictionary& patterns) {
  return work_product(std::uint64_t(h.grid_width) * h.grid_height,
                      1 + placement_work(patterns.width, patterns.height));
}

// What decoding the region charges: its bitmap, its cells, the skip
// bitmap, and one bitplane of the grid's size for each bit of a value.
std::uint64_t halftone_work(const HalftoneHeader& h, const segment_reading::RegionInfo& info,
                            const PatternDictionary& patterns) {
  std::uint64_t work = work_sum(jbig2::bitmap_work(info.width, info.height), halftone_cell_work(h, patterns));
  if (h.enable_skip) work = work_sum(work, jbig2::bitmap_work(h.grid_width, h.grid_height));
  return work_sum(work, work_product(ceil_log2(patterns.count), jbig2::decode_work(h.grid_width, h.grid_height)));
}

Result<Jbig2Bitmap> decode_halftone_region(const HalftoneHeader& h, const segment_reading::RegionInfo& info,
                                           const PatternDictionary& patterns, Jbig2Budget& budget) {
  const bool mmr = h.mmr, enable_skip = h.enable_skip;
  const std::uint8_t template_id = h.template_id;
  const std::uint32_t grid_width = h.grid_width, grid_height = h.grid_height;
  const std::int64_t grid_x = h.grid_x, grid_y = h.grid_y, vector_x = h.vector_x, vector_y = h.vector_y;
  const std::span<const std::uint8_t> data = h.data;
  if (patterns.patterns.empty()) return std::unexpected(std::string("a pattern dictionary without patterns"));
  VORN_JBIG2_TRY(region, Jbig2Bitmap::make(info.width, info.height, budget));
  if (h.default_pixel) region.fill(true);
  if (!budget.spend(halftone_cell_work(h, patterns))) return std::unexpected(budget.exhausted_message());
  const auto cell_x = [&](std::int64_t m, std::int64_t n) { return (grid_x + m * vector_y + n * vector_x) >> 8; };
  const auto cell_y = [&](std::int64_t m, std::int64_t n) { return (grid_y + m * vector_x - n * vector_y) >> 8; };
  Jbig2Bitmap skip;
  if (enable_skip) {
    VORN_JBIG2_TRY(s, Jbig2Bitmap::make(grid_width, grid_height, budget));
    for (std::uint32_t m = 0; m < grid_height; ++m)
      for (std::uint32_t n = 0; n < grid_width; ++n) {
        const std::int64_t x = cell_x(m, n), y = cell_y(m, n);
        if (x + patterns.width <= 0 || x >= info.width || y + patterns.height <= 0 || y >= info.height) s.set(n, m);
      }
    skip = std::move(s);
  }
  Jbig2Lease lease(budget, 0);
  VORN_JBIG2_TRY(values, decode_gray_scale(grid_width, grid_height, ceil_log2(patterns.patterns.size()), mmr,
                                           template_id, enable_skip ? &skip : nullptr, data, budget, lease));
  const std::uint32_t last = std::uint32_t(patterns.patterns.size() - 1);
  for (std::uint32_t m = 0; m < grid_height; ++m) {
    if (budget.stopped()) return std::unexpected(budget.exhausted_message());
    for (std::uint32_t n = 0; n < grid_width; ++n) {
      const std::uint32_t v = std::min(values[std::size_t(m) * grid_width + n], last);
      jbig2::compose(region, *patterns.patterns[v], cell_x(m, n), cell_y(m, n), h.op);
    }
  }
  return std::move(region);
}

}  // namespace region_procedures

namespace page_composition {

using region_procedures::PatternDictionary;
using region_procedures::Result;
using region_procedures::SymbolDictionary;
using region_procedures::SymbolRef;
using segment_reading::RegionInfo;
using segment_reading::Segment;
using segment_reading::SegmentType;
using segment_reading::u16;
using segment_reading::u32;

// An intermediate region's bitmap, kept for a refinement to refer to.
struct HeldRegion {
  RegionInfo info;
  Jbig2Bitmap bitmap;
};

using Held = std::variant<SymbolDictionary, PatternDictionary, Jbig2HuffmanTable, HeldRegion>;

// What a segment's decode ends with: nothing, or why it was passed over.
using Outcome = std::expected<void, std::string>;

// The most pixels of a generic region the library is given: it decodes a
// region in one call, which a caller that stops waiting cannot end, and a
// region of 2^31 pixels from a few dozen bytes keeps it at work for
// seconds after that. Larger regions go to the decoder here, which looks
// at the stop between rows; a page of 16384 x 16384 pixels, a poster
// scanned at 600 dpi, is still the library's.
constexpr std::uint64_t kLargestLibraryRegion = std::uint64_t(1) << 28;

// Decode: the first page, as the segments make it. Estimate: the work a
// decoder of the whole data would do, charged as the decode charges it,
// but without making a page or a region; every page counts, as decoders
// go on past the first one. Symbol dictionaries are decoded all the same,
// since the work of the text regions depends on the sizes of their
// symbols and their own work on their data alone.
enum class Pass : std::uint8_t { Decode, Estimate };

class PageDecoder {
 public:
  PageDecoder(Jbig2Budget& budget, Pass pass, std::size_t shown_bytes = 0)
      : budget_(budget), pass_(pass), shown_bytes_(shown_bytes) {}

  // Decodes segments until the page ends; false when the decode must end
  // at once (a budget ran out, or an estimate met a dictionary it cannot
  // decode, whose work for another decoder is then unknown).
  bool run(const std::vector<Segment>& segments) {
    for (const Segment& s : segments) {
      if (page_ended_ && pass_ == Pass::Decode) return true;
      const Outcome o = decode(s);
      if (!o && budget_.exhausted()) {
        fatal_ = budget_.exhausted_message();
        return false;
      }
      if (pass_ == Pass::Estimate && (estimated_work_ > budget_.work_left() || unknown_)) {
        fatal_ = "segment " + std::to_string(s.number) + (o ? std::string(": its work is unknown") : ": " + o.error());
        return false;
      }
      if (!o) warn("segment " + std::to_string(s.number) + ": " + o.error());
    }
    return true;
  }

  // After an estimate: whether the work fit in the budget and nothing
  // made it unknown.
  bool fits() const { return fatal_.empty(); }
  // After an estimate that spent the budget on its dictionaries.
  bool exhausted() const { return budget_.exhausted(); }
  // After an estimate: whether a generic region holds more than
  // kLargestLibraryRegion pixels, or the page's rows more than half the
  // memory budget (the library's page is copied out of it, and both are
  // held at once).
  bool has_large_region() const { return large_region_; }

  // Whether the decode can go on from the estimate's dictionaries.
  bool can_keep_estimate() const { return keep_estimated_; }

  // From an estimate to the decode, which keeps the symbol dictionaries
  // the estimate decoded (and passes over the ones it could not) instead
  // of decoding them again.
  void start_decoding() {
    if (first_rows_ == 0 && extent_) first_rows_ = extent_->height;
    pass_ = Pass::Decode;
    std::erase_if(held_, [](const auto& entry) { return !std::holds_alternative<SymbolDictionary>(entry.second); });
    extent_.reset();
    page_.reset();
    default_pixel_ = unknown_height_ = page_ended_ = false;
    warning_.clear();
    fatal_.clear();
  }

  void warn(std::string message) {
    if (warning_.empty()) warning_ = std::move(message);
  }

  // For a decode without an estimate: the rows the first page's stripes
  // end with, for a page of unknown height to take at once.
  void expect_rows(std::uint32_t rows) {
    if (first_rows_ == 0) first_rows_ = rows;
  }

  Result<Jbig2Page> finish() {
    if (!fatal_.empty()) return std::unexpected(fatal_);
    if (!page_) return std::unexpected(std::string("the data holds no page"));
    Jbig2Page out;
    out.width = page_->width();
    out.height = page_->height();
    out.rows = page_->take_bytes();
    out.warning = std::move(warning_);
    return out;
  }

 private:
  Outcome decode(const Segment& s) {
    switch (s.type) {
      case SegmentType::PageInformation: return page_information(s);
      case SegmentType::EndOfPage:
      case SegmentType::EndOfFile:
        if (extent_) page_ended_ = true;
        return {};
      case SegmentType::EndOfStripe: return end_of_stripe(s);
      case SegmentType::Tables: {
        auto t = jbig2::read_table_segment(s.data);
        if (!t) return std::unexpected(std::move(t.error()));
        hold(s.number, std::move(*t));
        return {};
      }
      case SegmentType::SymbolDictionary: return symbol_dictionary(s);
      case SegmentType::PatternDictionary: return pattern_dictionary(s);
      case SegmentType::IntermediateText:
      case SegmentType::ImmediateText:
      case SegmentType::ImmediateLosslessText: return text_region(s);
      case SegmentType::IntermediateHalftone:
      case SegmentType::ImmediateHalftone:
      case SegmentType::ImmediateLosslessHalftone: return halftone_region(s);
      case SegmentType::IntermediateGeneric:
      case SegmentType::ImmediateGeneric:
      case SegmentType::ImmediateLosslessGeneric: return generic_region(s);
      case SegmentType::IntermediateRefinement:
      case SegmentType::ImmediateRefinement:
      case SegmentType::ImmediateLosslessRefinement: return refinement_region(s);
      case SegmentType::Profiles:
      case SegmentType::ColourPalette:
      case SegmentType::Extension: return {};
    }
    return std::unexpected("unknown segment type " + std::to_string(unsigned(s.type)));
  }

  template <class T>
  void hold(std::uint32_t number, T&& value) {
    // A segment that takes the number of an earlier one hides it from the
    // segments between them: what an estimate holds then differs from what
    // the decode would hold at each segment.
    if (pass_ == Pass::Estimate && held_.contains(number)) keep_estimated_ = false;
    held_.insert_or_assign(number, Held(std::forward<T>(value)));
  }
  template <class T>
  const T* find(std::uint32_t number) const {
    const auto it = held_.find(number);
    return it == held_.end() ? nullptr : std::get_if<T>(&it->second);
  }

  // Work a decode spends; an estimate counts it aside, as the budget's
  // spent work is that of the dictionaries it decodes.
  Outcome charge(std::uint64_t work) {
    if (pass_ == Pass::Estimate) {
      estimated_work_ = region_procedures::work_sum(estimated_work_, work);
      if (estimated_work_ > budget_.work_left())
        return std::unexpected("asks for more than the work budget of " + std::to_string(budget_.work_limit()) +
                               " decoded pixels");
      return {};
    }
    if (!budget_.spend(work)) return std::unexpected(budget_.exhausted_message());
    return {};
  }

  Outcome page_information(const Segment& s) {
    // The first page only, unless estimating.
    if (extent_) {
      page_ended_ = true;
      if (pass_ == Pass::Decode) return {};
      if (first_rows_ == 0) first_rows_ = extent_->height;
    }
    if (s.data.size() < 19) return std::unexpected(std::string("shorter than its fields"));
    const std::uint32_t width = u32(s.data, 0), height = u32(s.data, 4);
    const std::uint8_t flags = s.data[16];
    default_pixel_ = flags & 4;
    unknown_height_ = height == 0xFFFFFFFF;
    const std::uint64_t stride = (std::uint64_t(width) + 7) / 8;
    shown_rows_ = shown_bytes_ == 0 || stride == 0
                      ? UINT32_MAX
                      : std::uint32_t(std::clamp<std::uint64_t>((shown_bytes_ + stride - 1) / stride, 1, UINT32_MAX));
    const PageExtent extent{width, unknown_height_ ? 0 : std::min(height, shown_rows_)};
    if (pass_ == Pass::Estimate) {
      extent_ = extent;
      if (auto held = hold_rows(extent.width, extent.height); !held) return held;
      return charge(jbig2::bitmap_work(extent.width, extent.height));
    }
    // A page over the budget ends the decode: the budget says it ran out.
    auto page = Jbig2Bitmap::make(extent.width, extent.height, budget_);
    if (!page) return std::unexpected(std::move(page.error()));
    // A page that its stripes grow takes the rows it will end with (that
    // the estimate found, or that its stripes end with) at once instead of
    // moving them as they come.
    if (unknown_height_ && first_rows_ > 0 && !page->reserve(std::min(first_rows_, shown_rows_)))
      return std::unexpected(budget_.exhausted_message());
    if (default_pixel_) page->fill(true);
    page_ = std::move(*page);
    extent_ = extent;
    return {};
  }

  // A page of unknown height grows to take the rows of its stripes and of
  // the regions on them.
  Outcome grow_page(std::uint64_t bottom) {
    bottom = std::min<std::uint64_t>(bottom, shown_rows_);
    if (!unknown_height_ || bottom <= extent_->height || bottom > UINT32_MAX) return {};
    if (pass_ == Pass::Estimate) {
      if (auto held = hold_rows(extent_->width, bottom); !held) return held;
    }
    if (auto c = charge(jbig2::bitmap_work(extent_->width, std::uint32_t(bottom - extent_->height))); !c) return c;
    extent_->height = std::uint32_t(bottom);
    if (pass_ == Pass::Decode && !page_->grow(extent_->height, default_pixel_))
      return std::unexpected(budget_.exhausted_message());
    return {};
  }

  Outcome end_of_stripe(const Segment& s) {
    if (!extent_) return std::unexpected(std::string("a stripe before the page information"));
    if (s.data.size() < 4) return std::unexpected(std::string("shorter than its fields"));
    return grow_page(std::uint64_t(u32(s.data, 0)) + 1);
  }

  static bool intermediate(const Segment& s) {
    return s.type == SegmentType::IntermediateText || s.type == SegmentType::IntermediateHalftone ||
           s.type == SegmentType::IntermediateGeneric || s.type == SegmentType::IntermediateRefinement;
  }

  // An immediate region onto the page, or an intermediate one kept.
  Outcome place(const Segment& s, const RegionInfo& info, Jbig2Bitmap bitmap) {
    if (intermediate(s)) {
      hold(s.number, HeldRegion{info, std::move(bitmap)});
      return {};
    }
    if (!page_) return std::unexpected(std::string("a region before the page information"));
    if (auto g = grow_page(std::uint64_t(info.y) + bitmap.height()); !g) return g;
    jbig2::compose(*page_, bitmap, info.x, info.y, info.op);
    return {};
  }

  // An estimate's page of `height` rows: the memory budget must hold them,
  // beside the dictionaries the estimate holds, as the decode holds the
  // page whole; a page grown by its stripes past the budget is refused
  // before any of it is made. Pages of more than half the budget are the
  // decoder's here, which gives its rows away without copying them.
  Outcome hold_rows(std::uint32_t width, std::uint64_t height) {
    const std::uint64_t bytes = (std::uint64_t(width) + 7) / 8 * height;
    if (bytes > SIZE_MAX || !budget_.take(std::size_t(bytes))) return std::unexpected(budget_.exhausted_message());
    budget_.give(std::size_t(bytes));
    if (bytes > budget_.memory_limit() / 2) large_region_ = true;
    return {};
  }

  // An estimate's region: the work its decode would charge, and the rows
  // its placing would add to the page.
  Outcome charge_region(const Segment& s, const RegionInfo& info, std::uint32_t height, std::uint64_t work) {
    if (auto c = charge(work); !c) return c;
    if (intermediate(s) || !extent_) return {};
    return grow_page(std::uint64_t(info.y) + height);
  }

  Outcome pattern_dictionary(const Segment& s) {
    auto header = region_procedures::read_pattern_header(s.data);
    if (!header) {
      // Sizes out of range leave another decoder's work unknown.
      if (pass_ == Pass::Estimate && s.data.size() >= region_procedures::kPatternHeaderBytes) unknown_ = true;
      return std::unexpected(std::move(header.error()));
    }
    if (pass_ == Pass::Estimate) {
      if (auto c = charge(region_procedures::pattern_dictionary_work(*header)); !c) return c;
      hold(s.number, PatternDictionary{{}, header->width, header->height, header->count});
      return {};
    }
    auto p = region_procedures::decode_pattern_dictionary(*header, budget_);
    if (!p) return std::unexpected(std::move(p.error()));
    hold(s.number, std::move(*p));
    return {};
  }

  Outcome symbol_dictionary(const Segment& s) {
    if (pass_ == Pass::Decode) {
      // Decoded by the estimate before: kept, or passed over again.
      if (const auto it = estimated_dictionaries_.find(&s); it != estimated_dictionaries_.end()) {
        if (it->second.empty()) return {};
        return std::unexpected(it->second);
      }
    }
    Outcome o = decode_symbol_dictionary(s);
    if (pass_ == Pass::Estimate) {
      estimated_dictionaries_.emplace(&s, o ? std::string() : o.error());
      // A dictionary too short for its header is decoded by no one; one
      // whose data fails leaves the work of another decoder unknown.
      if (!o && region_procedures::holds_symbol_dictionary_header(s.data)) unknown_ = true;
    }
    return o;
  }

  Outcome decode_symbol_dictionary(const Segment& s) {
    region_procedures::SymbolDictionaryInput in;
    in.lease = Jbig2Lease(budget_, 0);
    std::vector<const SymbolDictionary*> dictionaries;
    for (std::uint32_t r : s.referred) {
      if (const auto* dict = find<SymbolDictionary>(r)) {
        dictionaries.push_back(dict);
        in.contexts = dict->contexts.get();
      } else if (const auto* table = find<Jbig2HuffmanTable>(r)) {
        in.tables.push_back(table);
      }
    }
    if (auto c = region_procedures::collect_symbols(dictionaries, in.symbols, in.lease, budget_); !c)
      return std::unexpected(std::move(c.error()));
    auto d = region_procedures::decode_symbol_dictionary(s.data, std::move(in), budget_);
    if (!d) return std::unexpected(std::move(d.error()));
    // Another decoder may take contexts the data does not hold for what it
    // decodes: what it makes of it is unknown.
    if (pass_ == Pass::Estimate && d->contexts_missing) unknown_ = true;
    hold(s.number, std::move(*d));
    return {};
  }

  Outcome text_region(const Segment& s) {
    using region_procedures::ReferenceCorner;
    using region_procedures::TextRegion;
    auto info = segment_reading::read_region_info(s.data);
    if (!info) return std::unexpected(std::move(info.error()));
    const std::span<const std::uint8_t> d = s.data;
    std::size_t at = segment_reading::kRegionInfoBytes;
    if (d.size() < at + 2) return std::unexpected(std::string("shorter than its header"));
    const std::uint16_t flags = u16(d, at);
    at += 2;
    TextRegion t;
    t.huffman = flags & 1;
    t.refine = flags & 2;
    t.log_strips = (flags >> 2) & 3;
    t.corner = ReferenceCorner((flags >> 4) & 3);
    t.transposed = flags & 0x40;
    t.op = Jbig2Combination((flags >> 7) & 3);
    t.default_pixel = flags & 0x200;
    t.ds_offset = std::int32_t((flags >> 10) & 0x1F);
    if (t.ds_offset & 0x10) t.ds_offset -= 32;
    t.refinement_template = std::uint8_t(flags >> 15);
    std::uint16_t huffman_flags = 0;
    if (t.huffman) {
      if (d.size() < at + 2) return std::unexpected(std::string("shorter than its header"));
      huffman_flags = u16(d, at);
      at += 2;
    }
    if (t.refine && t.refinement_template == 0) {
      if (d.size() < at + 4) return std::unexpected(std::string("shorter than its header"));
      for (std::size_t i = 0; i < 4; ++i) t.refinement_adaptive[i] = std::int8_t(d[at + i]);
      at += 4;
    }
    if (d.size() < at + 4) return std::unexpected(std::string("shorter than its header"));
    t.instances = u32(d, at);
    at += 4;
    t.width = info->width;
    t.height = info->height;
    if (pass_ == Pass::Estimate) {
      // Each instance may place the largest symbol the region can refer to;
      // the symbol list is made, and the Huffman form codes each symbol's
      // code length.
      std::uint64_t symbols = 0, largest = 0;
      for (std::uint32_t r : s.referred)
        if (const auto* dict = find<SymbolDictionary>(r)) {
          symbols += dict->exported.size();
          largest = std::max(largest, dict->largest_placement);
        }
      const std::uint64_t work =
          region_procedures::work_sum(region_procedures::work_sum(jbig2::bitmap_work(t.width, t.height), symbols),
                                      region_procedures::work_product(t.instances, region_procedures::kInstanceWork +
                                                                                       largest));
      return charge_region(s, *info, t.height, work);
    }

    std::vector<const SymbolDictionary*> dictionaries;
    std::vector<const Jbig2HuffmanTable*> tables;
    for (std::uint32_t r : s.referred) {
      if (const auto* dict = find<SymbolDictionary>(r))
        dictionaries.push_back(dict);
      else if (const auto* table = find<Jbig2HuffmanTable>(r))
        tables.push_back(table);
      else
        return std::unexpected("refers to segment " + std::to_string(r) + ", which is not a dictionary or table");
    }
    std::vector<SymbolRef> symbols;
    Jbig2Lease symbols_lease(budget_, 0);
    if (auto c = region_procedures::collect_symbols(dictionaries, symbols, symbols_lease, budget_); !c)
      return std::unexpected(std::move(c.error()));
    t.symbols = symbols;
    // Instances past the budget end the decode before their tables are read.
    if (!budget_.affords(region_procedures::work_product(t.instances, region_procedures::kInstanceWork)))
      return std::unexpected(budget_.exhausted_message());
    const std::span<const std::uint8_t> data = d.subspan(at);
    Jbig2ArithDecoder arith(data);
    Jbig2BitReader bits(data);
    region_procedures::TextCoders coders;
    Jbig2HuffmanTable symbol_ids;
    if (t.refine) {
      auto c = Jbig2ContextTable::make(jbig2::refinement_context_count(t.refinement_template), budget_);
      if (!c) return std::unexpected(std::move(c.error()));
      coders.refinement = std::move(*c);
    }
    if (t.huffman) {
      std::size_t next_table = 0;
      bool missing = false;
      const auto pick = [&](unsigned choice, std::initializer_list<int> standard) -> const Jbig2HuffmanTable* {
        if (choice < standard.size() && standard.begin()[choice] != 0)
          return &jbig2::standard_table(standard.begin()[choice]);
        if (choice == 3 && next_table < tables.size()) return tables[next_table++];
        missing = true;
        return nullptr;
      };
      t.fs = pick(huffman_flags & 3, {6, 7, 0});
      t.ds = pick((huffman_flags >> 2) & 3, {8, 9, 10});
      t.dt = pick((huffman_flags >> 4) & 3, {11, 12, 13});
      if (t.refine) {
        t.rdw = pick((huffman_flags >> 6) & 3, {14, 15, 0});
        t.rdh = pick((huffman_flags >> 8) & 3, {14, 15, 0});
        t.rdx = pick((huffman_flags >> 10) & 3, {14, 15, 0});
        t.rdy = pick((huffman_flags >> 12) & 3, {14, 15, 0});
        t.rsize = pick((huffman_flags >> 14) & 1 ? 3 : 0, {1, 0, 0});
      }
      if (missing) return std::unexpected(std::string("a Huffman table it names is missing"));
      auto ids = region_procedures::read_symbol_id_table(bits, symbols.size(), budget_);
      if (!ids) return std::unexpected(std::move(ids.error()));
      symbol_ids = std::move(*ids);
      t.symbol_ids = &symbol_ids;
    } else {
      auto ids = Jbig2SymbolIdDecoder::make(region_procedures::ceil_log2(symbols.size()), budget_);
      if (!ids) return std::unexpected(std::move(ids.error()));
      coders.id = std::move(*ids);
    }
    auto region = region_procedures::decode_text_region(
        t, region_procedures::TextSource{&arith, &coders, &bits}, budget_);
    if (!region) return std::unexpected(std::move(region.error()));
    return place(s, *info, std::move(*region));
  }

  Outcome halftone_region(const Segment& s) {
    auto info = segment_reading::read_region_info(s.data);
    if (!info) return std::unexpected(std::move(info.error()));
    auto header = region_procedures::read_halftone_header(s.data);
    if (!header) return std::unexpected(std::move(header.error()));
    const PatternDictionary* patterns = nullptr;
    for (std::uint32_t r : s.referred)
      if ((patterns = find<PatternDictionary>(r)) != nullptr) break;
    if (pass_ == Pass::Estimate) {
      // Without patterns, only the region's bitmap is made.
      const std::uint64_t work = patterns != nullptr ? region_procedures::halftone_work(*header, *info, *patterns)
                                                     : jbig2::bitmap_work(info->width, info->height);
      return charge_region(s, *info, info->height, work);
    }
    if (patterns == nullptr) return std::unexpected(std::string("refers to no pattern dictionary"));
    auto region = region_procedures::decode_halftone_region(*header, *info, *patterns, budget_);
    if (!region) return std::unexpected(std::move(region.error()));
    return place(s, *info, std::move(*region));
  }

  Outcome generic_region(const Segment& s) {
    auto info = segment_reading::read_region_info(s.data);
    if (!info) return std::unexpected(std::move(info.error()));
    const std::span<const std::uint8_t> d = s.data;
    constexpr std::size_t kAt = segment_reading::kRegionInfoBytes;
    if (d.size() < kAt + 1) return std::unexpected(std::string("shorter than its header"));
    const std::uint8_t flags = d[kAt];
    const bool mmr = flags & 1;
    Jbig2GenericRegion g;
    g.width = info->width;
    g.height = s.row_count ? std::min(*s.row_count, info->height) : info->height;
    if (pass_ == Pass::Estimate) {
      if (!(flags & 0x10) && std::uint64_t(g.width) * g.height > kLargestLibraryRegion) large_region_ = true;
      return charge_region(s, *info, g.height, jbig2::decode_work(g.width, g.height));
    }
    if (flags & 0x10) return std::unexpected(std::string("the extended template is not supported"));
    g.template_id = std::uint8_t((flags >> 1) & 3);
    g.typical_prediction = flags & 8;
    std::size_t at = kAt + 1;
    if (!mmr) {
      const std::size_t count = g.template_id == 0 ? 8 : 2;
      if (d.size() < at + count) return std::unexpected(std::string("shorter than its header"));
      for (std::size_t i = 0; i < count; ++i) g.adaptive[i] = std::int8_t(d[at + i]);
      at += count;
    }
    const std::span<const std::uint8_t> data = d.subspan(at);
    Jbig2Bitmap bitmap;
    if (mmr) {
      auto m = jbig2::decode_generic_mmr(g.width, g.height, data, budget_);
      if (!m) return std::unexpected(std::move(m.error()));
      if (m->damaged) warn("segment " + std::to_string(s.number) + ": MMR data damaged or cut short");
      bitmap = std::move(m->bitmap);
    } else {
      auto contexts = Jbig2ContextTable::make(jbig2::generic_context_count(g.template_id), budget_);
      if (!contexts) return std::unexpected(std::move(contexts.error()));
      Jbig2ArithDecoder arith(data);
      auto b = jbig2::decode_generic(g, arith, contexts->contexts, budget_);
      if (!b) return std::unexpected(std::move(b.error()));
      bitmap = std::move(*b);
    }
    return place(s, *info, std::move(bitmap));
  }

  Outcome refinement_region(const Segment& s) {
    auto info = segment_reading::read_region_info(s.data);
    if (!info) return std::unexpected(std::move(info.error()));
    const std::span<const std::uint8_t> d = s.data;
    constexpr std::size_t kAt = segment_reading::kRegionInfoBytes;
    if (d.size() < kAt + 1) return std::unexpected(std::string("shorter than its header"));
    const std::uint8_t flags = d[kAt];
    Jbig2RefinementRegion r;
    r.width = info->width;
    r.height = info->height;
    if (pass_ == Pass::Estimate) {
      // Refining the page takes a copy of what it holds there first.
      std::uint64_t work = jbig2::decode_work(r.width, r.height);
      if (s.referred.empty()) work = region_procedures::work_sum(work, jbig2::bitmap_work(r.width, r.height));
      return charge_region(s, *info, r.height, work);
    }
    r.template_id = flags & 1;
    r.typical_prediction = flags & 2;
    std::size_t at = kAt + 1;
    if (r.template_id == 0) {
      if (d.size() < at + 4) return std::unexpected(std::string("shorter than its header"));
      for (std::size_t i = 0; i < 4; ++i) r.adaptive[i] = std::int8_t(d[at + i]);
      at += 4;
    }
    // The region it refines: the intermediate region it refers to, or
    // what the page holds under its rectangle.
    Jbig2Bitmap page_part;
    if (!s.referred.empty()) {
      const HeldRegion* held = find<HeldRegion>(s.referred.front());
      if (held == nullptr)
        return std::unexpected("refers to segment " + std::to_string(s.referred.front()) +
                               ", which is not an intermediate region");
      r.reference = &held->bitmap;
    } else {
      if (!page_) return std::unexpected(std::string("a region before the page information"));
      auto part = jbig2::crop(*page_, info->x, info->y, info->width, info->height, budget_);
      if (!part) return std::unexpected(std::move(part.error()));
      page_part = std::move(*part);
      r.reference = &page_part;
    }
    auto contexts = Jbig2ContextTable::make(jbig2::refinement_context_count(r.template_id), budget_);
    if (!contexts) return std::unexpected(std::move(contexts.error()));
    Jbig2ArithDecoder arith(d.subspan(at));
    auto b = jbig2::decode_refinement(r, arith, contexts->contexts, budget_);
    if (!b) return std::unexpected(std::move(b.error()));
    return place(s, *info, std::move(*b));
  }

  struct PageExtent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };

  Jbig2Budget& budget_;
  Pass pass_;
  // Dictionaries, tables and intermediate regions by segment number; only
  // looked up, never walked.
  std::unordered_map<std::uint32_t, Held> held_;
  // The page's size as it stands, and the page when decoding.
  std::optional<PageExtent> extent_;
  std::optional<Jbig2Bitmap> page_;
  bool default_pixel_ = false;
  bool unknown_height_ = false;
  bool page_ended_ = false;
  std::string warning_;
  std::string fatal_;
  // An estimate's work of pages and regions, not spent from the budget.
  std::uint64_t estimated_work_ = 0;
  // The symbol dictionaries an estimate decoded, with why it could not
  // (empty when it could); looked up by the segment, never walked.
  std::unordered_map<const Segment*, std::string> estimated_dictionaries_;
  bool keep_estimated_ = true;
  // An estimate met a dictionary whose work for another decoder is unknown.
  bool unknown_ = false;
  bool large_region_ = false;
  // What the caller shows of the page's rows (0: all), and those rows of
  // the page being made.
  std::size_t shown_bytes_ = 0;
  std::uint32_t shown_rows_ = UINT32_MAX;
  // The rows the first page ends with, as an estimate found them or its
  // stripes say (0: unknown).
  std::uint32_t first_rows_ = 0;
};

}  // namespace page_composition

namespace decoder_choice {

// The work budget of a decode whose memory budget is `max_bytes`, or the
// one the caller gives.
std::uint64_t work_limit(std::size_t max_bytes, std::optional<std::uint64_t> max_work = std::nullopt) {
  return max_work ? *max_work : std::uint64_t(max_bytes) * 4;
}

// Whether the segments hold what the library does not decode: refinement
// regions, intermediate regions, or symbols refined in text regions and
// symbol dictionaries. Not when their headers cannot all be read.
bool needs_refinement(std::span<const segment_reading::SegmentList> lists) {
  using segment_reading::SegmentType;
  for (const segment_reading::SegmentList& list : lists) {
    if (!list.damage.empty()) return false;
    for (const segment_reading::Segment& s : list.segments) {
      switch (s.type) {
        case SegmentType::IntermediateText:
        case SegmentType::IntermediateHalftone:
        case SegmentType::IntermediateGeneric:
        case SegmentType::IntermediateRefinement:
        case SegmentType::ImmediateRefinement:
        case SegmentType::ImmediateLosslessRefinement: return true;
        case SegmentType::SymbolDictionary:
          if (s.data.size() >= 2 && (s.data[1] & 2)) return true;
          break;
        case SegmentType::ImmediateText:
        case SegmentType::ImmediateLosslessText:
          if (s.data.size() >= segment_reading::kRegionInfoBytes + 2 &&
              (s.data[segment_reading::kRegionInfoBytes + 1] & 2))
            return true;
          break;
        default: break;
      }
    }
  }
  return false;
}

using Lists = std::array<segment_reading::SegmentList, 2>;

Lists read_lists(std::span<const std::uint8_t> data, std::span<const std::uint8_t> globals) {
  return {segment_reading::read_segments(globals), segment_reading::read_segments(data)};
}

// Runs the estimate over every segment; true when the work the segments
// ask for, all of it, fits in the budget, and no generic region is one
// the library would decode for seconds in a call that nothing can stop.
bool estimate_fits(page_composition::PageDecoder& estimate, const Lists& lists) {
  for (const segment_reading::SegmentList& list : lists)
    if (!estimate.run(list.segments)) return false;
  return estimate.fits() && !estimate.has_large_region();
}

// The first page, the decode's warning naming a damaged segment list.
std::expected<Jbig2Page, std::string> decode_lists(page_composition::PageDecoder& decoder, const Lists& lists) {
  for (const segment_reading::SegmentList& list : lists) {
    if (!decoder.run(list.segments)) break;
    if (!list.damage.empty()) decoder.warn(list.damage);
  }
  return decoder.finish();
}

std::expected<Jbig2Page, std::string> out_of_memory() { return std::unexpected(std::string("out of memory")); }

// The rows the first page's stripes end with (0: none), from its end of
// stripe segments up to the next page.
std::uint32_t stripe_rows(const Lists& lists) {
  std::uint32_t rows = 0;
  bool in_page = false;
  for (const segment_reading::SegmentList& list : lists) {
    for (const segment_reading::Segment& s : list.segments) {
      if (s.type == segment_reading::SegmentType::PageInformation) {
        if (in_page) return rows;
        in_page = true;
      } else if (s.type == segment_reading::SegmentType::EndOfStripe && in_page && s.data.size() >= 4) {
        rows = std::max(rows, std::uint32_t(std::min<std::uint64_t>(std::uint64_t(segment_reading::u32(s.data, 0)) + 1,
                                                                    UINT32_MAX)));
      } else if ((s.type == segment_reading::SegmentType::EndOfPage ||
                  s.type == segment_reading::SegmentType::EndOfFile) && in_page) {
        return rows;
      }
    }
  }
  return rows;
}

}  // namespace decoder_choice
}  // namespace

namespace jbig2 {

Jbig2Decoder choose_decoder(std::span<const std::uint8_t> data, std::span<const std::uint8_t> globals,
                            std::size_t max_bytes, const std::atomic<bool>* stop,
                            std::optional<std::uint64_t> max_work, std::size_t shown_bytes) {
  const decoder_choice::Lists lists = decoder_choice::read_lists(data, globals);
  if (decoder_choice::needs_refinement(lists)) return Jbig2Decoder::Own;
  try {
    Jbig2Budget budget(max_bytes, decoder_choice::work_limit(max_bytes, max_work), stop);
    page_composition::PageDecoder estimate(budget, page_composition::Pass::Estimate, shown_bytes);
    return decoder_choice::estimate_fits(estimate, lists) ? Jbig2Decoder::Library : Jbig2Decoder::Own;
  } catch (const std::bad_alloc&) {
    return Jbig2Decoder::Own;
  } catch (const std::length_error&) {
    return Jbig2Decoder::Own;
  }
}

std::optional<std::expected<Jbig2Page, std::string>> decode_if_own(std::span<const std::uint8_t> data,
                                                                   std::span<const std::uint8_t> globals,
                                                                   std::size_t max_bytes,
                                                                   const std::atomic<bool>* stop,
                                                                   std::optional<std::uint64_t> max_work,
                                                                   std::size_t shown_bytes) {
  const decoder_choice::Lists lists = decoder_choice::read_lists(data, globals);
  try {
    Jbig2Budget budget(max_bytes, decoder_choice::work_limit(max_bytes, max_work), stop);
    if (decoder_choice::needs_refinement(lists)) {
      page_composition::PageDecoder decoder(budget, page_composition::Pass::Decode, shown_bytes);
      decoder.expect_rows(decoder_choice::stripe_rows(lists));
      return decoder_choice::decode_lists(decoder, lists);
    }
    page_composition::PageDecoder decoder(budget, page_composition::Pass::Estimate, shown_bytes);
    if (decoder_choice::estimate_fits(decoder, lists)) return std::nullopt;
    // Its dictionaries spent the budget: the decode, which needs them,
    // would run out too.
    if (decoder.exhausted()) return std::unexpected(budget.exhausted_message());
    if (decoder.can_keep_estimate()) {
      decoder.start_decoding();
      return decoder_choice::decode_lists(decoder, lists);
    }
  } catch (const std::bad_alloc&) {
    return decoder_choice::out_of_memory();
  } catch (const std::length_error&) {
    return decoder_choice::out_of_memory();
  }
  // The estimate's dictionaries differ from the decode's: decoded afresh.
  return decode_page(data, globals, max_bytes, stop, max_work, shown_bytes);
}

std::expected<Jbig2Page, std::string> decode_page(std::span<const std::uint8_t> data,
                                                  std::span<const std::uint8_t> globals, std::size_t max_bytes,
                                                  const std::atomic<bool>* stop,
                                                  std::optional<std::uint64_t> max_work, std::size_t shown_bytes) {
  const decoder_choice::Lists lists = decoder_choice::read_lists(data, globals);
  try {
    Jbig2Budget budget(max_bytes, decoder_choice::work_limit(max_bytes, max_work), stop);
    page_composition::PageDecoder decoder(budget, page_composition::Pass::Decode, shown_bytes);
    decoder.expect_rows(decoder_choice::stripe_rows(lists));
    return decoder_choice::decode_lists(decoder, lists);
  } catch (const std::bad_alloc&) {
    return decoder_choice::out_of_memory();
  } catch (const std::length_error&) {
    return decoder_choice::out_of_memory();
  }
}

std::uint64_t work_for_input(std::size_t input_bytes, std::size_t max_bytes) {
  constexpr std::uint64_t kAnyStream = std::uint64_t(1) << 27;
  constexpr unsigned kPerByteShift = 14;
  const std::uint64_t full = decoder_choice::work_limit(max_bytes);
  const std::uint64_t bytes = input_bytes;
  if (bytes >= (full >> kPerByteShift)) return full;
  return std::min(full, kAnyStream + (bytes << kPerByteShift));
}

}  // namespace jbig2
}  // namespace vorn_codecs

#undef VORN_JBIG2_TRY
