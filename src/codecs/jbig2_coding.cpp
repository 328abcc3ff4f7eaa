#include "codecs/jbig2_coding.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/ccitt_fax.h"

namespace vorn_codecs {

namespace {
namespace mq_coding {

// The probability estimation table: Qe, the next index after a more and a
// less probable symbol, and whether a less probable one swaps the sense of
// the more probable symbol.
struct QeEntry {
  std::uint16_t qe;
  std::uint8_t next_mps;
  std::uint8_t next_lps;
  std::uint8_t switch_mps;
};

constexpr std::array<QeEntry, 47> kQe = {{
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
}};

}  // namespace mq_coding

namespace bitmap_layout {

// What a bitmap costs besides its rows (the object, the handle a symbol
// list shares it by, its place in that list): a symbol dictionary of a
// million empty symbols is still a million objects.
constexpr std::size_t kBitmapOverhead = 128;

std::string refused(std::uint64_t width, std::uint64_t height) {
  return "a bitmap of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is over the budget";
}

// The work of a pass over a bitmap: its pixels, and its rows even when
// they are empty.
inline std::uint64_t pixel_work(std::uint64_t width, std::uint64_t height) {
  const std::uint64_t pixels = width * height;  // both below 2^32
  return pixels > UINT64_MAX - height - 1 ? UINT64_MAX : pixels + height + 1;
}

inline std::uint32_t row_pixel(const std::uint8_t* row, std::int64_t x, std::uint32_t width) {
  if (row == nullptr || x < 0 || x >= width) return 0;
  return (row[std::size_t(x >> 3)] >> (7 - (x & 7))) & 1u;
}

// Up to 8 bits of a row from bit `at`, as the low bits of the result; the
// row holds at least `at + count` bits.
inline std::uint32_t read_bits(const std::uint8_t* row, std::uint64_t at, unsigned count) {
  const std::size_t byte = std::size_t(at >> 3);
  const unsigned shift = unsigned(at & 7);
  std::uint32_t word = std::uint32_t(row[byte]) << 8;
  if (shift + count > 8) word |= row[byte + 1];
  return (word >> (16 - shift - count)) & ((1u << count) - 1);
}

inline std::uint8_t combine(std::uint8_t target, std::uint8_t source, Jbig2Combination op) {
  switch (op) {
    case Jbig2Combination::Or: return std::uint8_t(target | source);
    case Jbig2Combination::And: return std::uint8_t(target & source);
    case Jbig2Combination::Xor: return std::uint8_t(target ^ source);
    case Jbig2Combination::Xnor: return std::uint8_t(~(target ^ source));
    case Jbig2Combination::Replace: return source;
  }
  return target;
}

// `count` bits of `source` from bit `from` onto `target` from bit `to`.
void combine_run(std::uint8_t* target, std::uint64_t to, const std::uint8_t* source, std::uint64_t from,
                 std::uint64_t count, Jbig2Combination op) {
  while (count > 0) {
    const unsigned room = 8 - unsigned(to & 7);
    const unsigned n = unsigned(std::min<std::uint64_t>(count, room));
    const unsigned shift = room - n;
    const std::uint8_t mask = std::uint8_t(((1u << n) - 1) << shift);
    const std::uint8_t bits = std::uint8_t(read_bits(source, from, n) << shift);
    std::uint8_t& t = target[std::size_t(to >> 3)];
    t = std::uint8_t((t & ~mask) | (combine(t, bits, op) & mask));
    to += n;
    from += n;
    count -= n;
  }
}

}  // namespace bitmap_layout

namespace region_decoding {

using bitmap_layout::row_pixel;

// Generic region decoding for one template: the fixed pixels of the two
// rows above are kept in windows that move along with x; the adaptive
// pixels are read where they are.
template <int Template>
void decode_generic_rows(const Jbig2GenericRegion& p, Jbig2ArithDecoder& d, Jbig2ArithContext* cx,
                         Jbig2Bitmap& out) {
  const std::uint32_t w = p.width;
  constexpr std::uint32_t kTypical = Template == 0 ? 0x9B25 : Template == 1 ? 0x0795 : Template == 2 ? 0x00E5 : 0x0195;
  const auto& at = p.adaptive;
  int ltp = 0;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    if (p.typical_prediction) {
      ltp ^= d.decode(cx[kTypical]);
      if (ltp) {
        if (y > 0 && out.stride() > 0) std::memcpy(out.row(y), out.row(y - 1), out.stride());
        continue;
      }
    }
    const std::uint8_t* r1 = y >= 1 ? out.row(y - 1) : nullptr;
    const std::uint8_t* r2 = y >= 2 ? out.row(y - 2) : nullptr;
    std::uint8_t* r0 = out.row(y);
    const std::int64_t yy = y;
    std::uint32_t w0 = 0, w1 = 0, w2 = 0;
    if constexpr (Template == 0 || Template == 1) {
      w1 = row_pixel(r1, 0, w) << 2 | row_pixel(r1, 1, w) << 1 | row_pixel(r1, 2, w);
      w2 = Template == 0 ? (row_pixel(r2, 0, w) << 1 | row_pixel(r2, 1, w))
                         : (row_pixel(r2, 0, w) << 2 | row_pixel(r2, 1, w) << 1 | row_pixel(r2, 2, w));
    } else if constexpr (Template == 2) {
      w1 = row_pixel(r1, 0, w) << 1 | row_pixel(r1, 1, w);
      w2 = row_pixel(r2, 0, w) << 1 | row_pixel(r2, 1, w);
    } else {
      w1 = row_pixel(r1, 0, w) << 1 | row_pixel(r1, 1, w);
    }
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::int64_t xx = x;
      int bit = 0;
      if (p.skip == nullptr || !p.skip->pixel(xx, yy)) {
        std::uint32_t context;
        if constexpr (Template == 0) {
          context = (w0 & 0xF) | std::uint32_t(out.pixel(xx + at[0], yy + at[1])) << 4 | (w1 & 0x1F) << 5 |
                    std::uint32_t(out.pixel(xx + at[2], yy + at[3])) << 10 |
                    std::uint32_t(out.pixel(xx + at[4], yy + at[5])) << 11 | (w2 & 0x7) << 12 |
                    std::uint32_t(out.pixel(xx + at[6], yy + at[7])) << 15;
        } else if constexpr (Template == 1) {
          context = (w0 & 0x7) | std::uint32_t(out.pixel(xx + at[0], yy + at[1])) << 3 | (w1 & 0x1F) << 4 |
                    (w2 & 0xF) << 9;
        } else if constexpr (Template == 2) {
          context = (w0 & 0x3) | std::uint32_t(out.pixel(xx + at[0], yy + at[1])) << 2 | (w1 & 0xF) << 3 |
                    (w2 & 0x7) << 7;
        } else {
          context = (w0 & 0xF) | std::uint32_t(out.pixel(xx + at[0], yy + at[1])) << 4 | (w1 & 0x1F) << 5;
        }
        bit = d.decode(cx[context]);
        if (bit) r0[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
      }
      w0 = w0 << 1 | std::uint32_t(bit);
      if constexpr (Template == 0 || Template == 1) {
        w1 = w1 << 1 | row_pixel(r1, xx + 3, w);
        w2 = w2 << 1 | row_pixel(r2, xx + (Template == 0 ? 2 : 3), w);
      } else if constexpr (Template == 2) {
        w1 = w1 << 1 | row_pixel(r1, xx + 2, w);
        w2 = w2 << 1 | row_pixel(r2, xx + 2, w);
      } else {
        w1 = w1 << 1 | row_pixel(r1, xx + 2, w);
      }
    }
  }
}

// Refinement decoding for one template: the windows hold three pixels of
// the row above on the bitmap being decoded and of the three reference
// rows around the reference pixel.
template <int Template>
void decode_refinement_rows(const Jbig2RefinementRegion& p, Jbig2ArithDecoder& d, Jbig2ArithContext* cx,
                            Jbig2Bitmap& out) {
  const Jbig2Bitmap& ref = *p.reference;
  const std::uint32_t w = p.width, rw = ref.width();
  // The context of the typical-prediction bit: the reference pixel itself
  // black (template 0), the one right of it (template 1), nothing else.
  constexpr std::uint32_t kTypical = Template == 0 ? 0x0100 : 0x0040;
  const auto& at = p.adaptive;
  int ltp = 0;
  const auto ref_row = [&](std::int64_t y) -> const std::uint8_t* {
    return y >= 0 && y < ref.height() ? ref.row(std::uint32_t(y)) : nullptr;
  };
  for (std::uint32_t y = 0; y < p.height; ++y) {
    if (p.typical_prediction) ltp ^= d.decode(cx[kTypical]);
    const std::uint8_t* c1 = y >= 1 ? out.row(y - 1) : nullptr;
    std::uint8_t* c0 = out.row(y);
    const std::int64_t yy = y, ry = yy - p.reference_dy;
    const std::uint8_t* q0 = ref_row(ry - 1);
    const std::uint8_t* q1 = ref_row(ry);
    const std::uint8_t* q2 = ref_row(ry + 1);
    const std::int64_t rx0 = -p.reference_dx;
    // [x - 1, x, x + 1], x - 1 in the highest bit.
    std::uint32_t up = row_pixel(c1, 0, w) << 1 | row_pixel(c1, 1, w);
    std::uint32_t s0 = row_pixel(q0, rx0 - 1, rw) << 2 | row_pixel(q0, rx0, rw) << 1 | row_pixel(q0, rx0 + 1, rw);
    std::uint32_t s1 = row_pixel(q1, rx0 - 1, rw) << 2 | row_pixel(q1, rx0, rw) << 1 | row_pixel(q1, rx0 + 1, rw);
    std::uint32_t s2 = row_pixel(q2, rx0 - 1, rw) << 2 | row_pixel(q2, rx0, rw) << 1 | row_pixel(q2, rx0 + 1, rw);
    std::uint32_t left = 0;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::int64_t xx = x, rx = xx - p.reference_dx;
      int bit;
      if (ltp && s0 == s1 && s1 == s2 && (s0 == 0 || s0 == 7)) {
        bit = s0 == 7;
      } else {
        std::uint32_t context;
        if constexpr (Template == 0) {
          context = left | (up & 1) << 1 | ((up >> 1) & 1) << 2 |
                    std::uint32_t(out.pixel(xx + at[0], yy + at[1])) << 3 | s2 << 4 | s1 << 7 | (s0 & 3) << 10 |
                    std::uint32_t(ref.pixel(rx + at[2], ry + at[3])) << 12;
        } else {
          context = left | (up & 1) << 1 | ((up >> 1) & 1) << 2 | ((up >> 2) & 1) << 3 | (s2 & 3) << 4 | s1 << 6 |
                    ((s0 >> 1) & 1) << 9;
        }
        bit = d.decode(cx[context]);
      }
      if (bit) c0[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
      left = std::uint32_t(bit);
      up = (up << 1 | row_pixel(c1, xx + 2, w)) & 7;
      s0 = (s0 << 1 | row_pixel(q0, rx + 2, rw)) & 7;
      s1 = (s1 << 1 | row_pixel(q1, rx + 2, rw)) & 7;
      s2 = (s2 << 1 | row_pixel(q2, rx + 2, rw)) & 7;
    }
  }
}

// The rows of an MMR-coded bitmap, straight into it.
class MmrRows : public CcittLineSink {
 public:
  explicit MmrRows(Jbig2Bitmap& out) : out_(out) {}
  bool line(std::span<const uint32_t> changes) override {
    if (y_ >= out_.height()) return false;
    ccitt_fax::pack_row(changes, out_.width(), true, out_.row(y_++));
    return true;
  }

 private:
  Jbig2Bitmap& out_;
  std::uint32_t y_ = 0;
};

// Whether the `count` bits from bit `at` of `data` are `pattern`.
bool bits_are(std::span<const std::uint8_t> data, std::uint64_t at, unsigned count, std::uint32_t pattern) {
  if (at + count > std::uint64_t(data.size()) * 8) return false;
  std::uint32_t v = 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint64_t b = at + i;
    v = v << 1 | ((data[std::size_t(b >> 3)] >> (7 - (b & 7))) & 1u);
  }
  return v == pattern;
}

}  // namespace region_decoding
}  // namespace

std::string Jbig2Budget::exhausted_message() const {
  if (memory_refused_)
    return "the decode needs more than its memory budget of " + std::to_string(memory_limit_) + " bytes";
  if (work_refused_)
    return "the decode needs more than its work budget of " + std::to_string(work_limit_) + " decoded pixels";
  return {};
}

std::expected<Jbig2Bitmap, std::string> Jbig2Bitmap::make(std::uint32_t width, std::uint32_t height,
                                                          Jbig2Budget& budget) {
  const std::uint64_t stride = (std::uint64_t(width) + 7) / 8;
  const std::uint64_t bytes = stride * height;
  // Making a bitmap is work too (its rows are cleared): a region of many
  // bytes and no pixels to decode is not free.
  if (bytes > SIZE_MAX - bitmap_layout::kBitmapOverhead || !budget.spend(jbig2::bitmap_work(width, height)) ||
      !budget.take(std::size_t(bytes) + bitmap_layout::kBitmapOverhead))
    return std::unexpected(bitmap_layout::refused(width, height));
  Jbig2Bitmap b;
  b.lease_ = Jbig2Lease(budget, std::size_t(bytes) + bitmap_layout::kBitmapOverhead);
  b.data_.assign(std::size_t(bytes), 0);
  b.width_ = width;
  b.height_ = height;
  b.stride_ = std::size_t(stride);
  return b;
}

void Jbig2Bitmap::fill(bool black) {
  std::fill(data_.begin(), data_.end(), black ? 0xFF : 0x00);
  if (black && (width_ & 7) != 0) {
    const std::uint8_t last = std::uint8_t(0xFF << (8 - (width_ & 7)));
    for (std::uint32_t y = 0; y < height_; ++y) row(y)[stride_ - 1] = last;
  }
}

bool Jbig2Bitmap::grow(std::uint32_t height, bool black) {
  if (height <= height_) return true;
  const std::uint64_t more = std::uint64_t(height - height_) * stride_;
  if (more > SIZE_MAX || !lease_.grow(std::size_t(more))) return false;
  const std::uint32_t old = height_;
  data_.resize(std::size_t(height) * stride_, black ? 0xFF : 0x00);
  height_ = height;
  if (black && (width_ & 7) != 0) {
    const std::uint8_t last = std::uint8_t(0xFF << (8 - (width_ & 7)));
    for (std::uint32_t y = old; y < height_; ++y) row(y)[stride_ - 1] = last;
  }
  return true;
}

Jbig2ArithDecoder::Jbig2ArithDecoder(std::span<const std::uint8_t> data) : data_(data) {
  c_ = std::uint32_t(byte_at(0)) << 16;
  byte_in();
  c_ <<= 7;
  ct_ -= 7;
  a_ = 0x8000;
}

void Jbig2ArithDecoder::byte_in() {
  if (byte_at(position_) == 0xFF) {
    const std::uint8_t next = byte_at(position_ + 1);
    if (next > 0x8F) {
      // A marker (or the end): ones from here on.
      c_ += 0xFF00;
      ct_ = 8;
    } else {
      ++position_;
      c_ += std::uint32_t(next) << 9;
      ct_ = 7;
    }
  } else {
    ++position_;
    c_ += std::uint32_t(byte_at(position_)) << 8;
    ct_ = 8;
  }
}

int Jbig2ArithDecoder::decode(Jbig2ArithContext& context) {
  const mq_coding::QeEntry& q = mq_coding::kQe[context >> 1];
  int mps = context & 1;
  int d;
  a_ -= q.qe;
  if ((c_ >> 16) < q.qe) {
    // The lower interval: the less probable symbol, unless the intervals
    // were exchanged.
    if (a_ < q.qe) {
      d = mps;
      context = Jbig2ArithContext(q.next_mps << 1 | mps);
    } else {
      d = 1 - mps;
      if (q.switch_mps) mps = 1 - mps;
      context = Jbig2ArithContext(q.next_lps << 1 | mps);
    }
    a_ = q.qe;
  } else {
    c_ -= std::uint32_t(q.qe) << 16;
    if (a_ & 0x8000) return mps;
    if (a_ < q.qe) {
      d = 1 - mps;
      if (q.switch_mps) mps = 1 - mps;
      context = Jbig2ArithContext(q.next_lps << 1 | mps);
    } else {
      d = mps;
      context = Jbig2ArithContext(q.next_mps << 1 | mps);
    }
  }
  do {
    if (ct_ == 0) byte_in();
    a_ <<= 1;
    c_ <<= 1;
    --ct_;
  } while ((a_ & 0x8000) == 0);
  return d;
}

std::optional<std::int64_t> Jbig2IntegerDecoder::decode(Jbig2ArithDecoder& decoder) {
  std::uint32_t prev = 1;
  const auto bit = [&] {
    const int b = decoder.decode(contexts_[prev]);
    prev = prev < 256 ? (prev << 1 | std::uint32_t(b)) : (((prev << 1 | std::uint32_t(b)) & 511) | 256);
    return b;
  };
  const int sign = bit();
  unsigned bits;
  std::int64_t offset;
  if (!bit()) {
    bits = 2, offset = 0;
  } else if (!bit()) {
    bits = 4, offset = 4;
  } else if (!bit()) {
    bits = 6, offset = 20;
  } else if (!bit()) {
    bits = 8, offset = 84;
  } else if (!bit()) {
    bits = 12, offset = 340;
  } else {
    bits = 32, offset = 4436;
  }
  std::int64_t v = 0;
  for (unsigned i = 0; i < bits; ++i) v = v << 1 | bit();
  v += offset;
  if (sign && v == 0) return std::nullopt;
  return sign ? -v : v;
}

std::expected<Jbig2SymbolIdDecoder, std::string> Jbig2SymbolIdDecoder::make(std::uint32_t code_length,
                                                                            Jbig2Budget& budget) {
  // A code length the data asks for: its contexts go through the budget.
  if (code_length > 40 || !budget.take(std::size_t(1) << code_length))
    return std::unexpected("symbol codes of " + std::to_string(code_length) + " bits are over the budget");
  Jbig2SymbolIdDecoder d;
  d.lease_ = Jbig2Lease(budget, std::size_t(1) << code_length);
  d.code_length_ = code_length;
  d.contexts_.assign(std::size_t(1) << code_length, 0);
  return d;
}

std::uint64_t Jbig2SymbolIdDecoder::decode(Jbig2ArithDecoder& decoder) {
  std::uint64_t prev = 1;
  for (std::uint32_t i = 0; i < code_length_; ++i) prev = prev << 1 | std::uint64_t(decoder.decode(contexts_[prev]));
  return prev - (std::uint64_t(1) << code_length_);
}

std::expected<Jbig2ContextTable, std::string> Jbig2ContextTable::make(std::size_t count, Jbig2Budget& budget) {
  if (!budget.take(count)) return std::unexpected(std::string("context tables are over the budget"));
  Jbig2ContextTable t;
  t.lease = Jbig2Lease(budget, count);
  t.contexts.assign(count, 0);
  return t;
}

namespace jbig2 {

std::size_t generic_context_count(std::uint8_t template_id) {
  return template_id == 0 ? 1u << 16 : template_id == 1 ? 1u << 13 : 1u << 10;
}

std::size_t refinement_context_count(std::uint8_t template_id) { return template_id == 0 ? 1u << 13 : 1u << 10; }

std::uint64_t bitmap_work(std::uint32_t width, std::uint32_t height) {
  return bitmap_layout::pixel_work((std::uint64_t(width) + 7) / 8, height);
}

std::uint64_t decode_work(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = bitmap_layout::pixel_work(width, height), bitmap = bitmap_work(width, height);
  return pixels > UINT64_MAX - bitmap ? UINT64_MAX : pixels + bitmap;
}

std::expected<Jbig2Bitmap, std::string> decode_generic(const Jbig2GenericRegion& region, Jbig2ArithDecoder& decoder,
                                                       std::span<Jbig2ArithContext> contexts, Jbig2Budget& budget) {
  if (region.template_id > 3 || contexts.size() < generic_context_count(region.template_id))
    return std::unexpected(std::string("generic region template out of range"));
  if (!budget.spend(bitmap_layout::pixel_work(region.width, region.height)))
    return std::unexpected(budget.exhausted_message());
  auto out = Jbig2Bitmap::make(region.width, region.height, budget);
  if (!out) return out;
  switch (region.template_id) {
    case 0: region_decoding::decode_generic_rows<0>(region, decoder, contexts.data(), *out); break;
    case 1: region_decoding::decode_generic_rows<1>(region, decoder, contexts.data(), *out); break;
    case 2: region_decoding::decode_generic_rows<2>(region, decoder, contexts.data(), *out); break;
    default: region_decoding::decode_generic_rows<3>(region, decoder, contexts.data(), *out); break;
  }
  return out;
}

std::expected<Jbig2MmrResult, std::string> decode_generic_mmr(std::uint32_t width, std::uint32_t height,
                                                              std::span<const std::uint8_t> data,
                                                              Jbig2Budget& budget) {
  if (!budget.spend(bitmap_layout::pixel_work(width, height))) return std::unexpected(budget.exhausted_message());
  auto bitmap = Jbig2Bitmap::make(width, height, budget);
  if (!bitmap) return std::unexpected(std::move(bitmap.error()));
  Jbig2MmrResult result{std::move(*bitmap), 0, false};
  if (width == 0 || height == 0) return result;
  if (width > ccitt_fax::kMaxColumns)
    return std::unexpected("an MMR-coded bitmap " + std::to_string(width) + " pixels wide");
  CcittParams params;
  params.k = -1;
  params.columns = width;
  params.rows = height;
  params.end_of_block = true;
  params.black_is_1 = true;
  region_decoding::MmrRows rows(result.bitmap);
  const CcittOutcome outcome = ccitt_fax::decode(data, params, CcittMode::Strict, rows);
  std::uint64_t bits = outcome.bits_read;
  // The end-of-block code (two end-of-line codes) may follow the last
  // row; the decoder stops before its first 1 bit when it meets it first.
  if (outcome.status == CcittStatus::RowLimit && region_decoding::bits_are(data, bits, 24, 0x001001))
    bits += 24;
  else if (outcome.status == CcittStatus::EndOfBlock && region_decoding::bits_are(data, bits, 13, 0x1001))
    bits += 13;
  result.bytes_used = std::size_t(std::min<std::uint64_t>((bits + 7) / 8, data.size()));
  result.damaged = outcome.rows < height && outcome.status != CcittStatus::EndOfBlock;
  return result;
}

std::expected<Jbig2Bitmap, std::string> decode_refinement(const Jbig2RefinementRegion& region,
                                                          Jbig2ArithDecoder& decoder,
                                                          std::span<Jbig2ArithContext> contexts,
                                                          Jbig2Budget& budget) {
  if (region.template_id > 1 || region.reference == nullptr ||
      contexts.size() < refinement_context_count(region.template_id))
    return std::unexpected(std::string("refinement region without a reference or out of range"));
  if (!budget.spend(bitmap_layout::pixel_work(region.width, region.height)))
    return std::unexpected(budget.exhausted_message());
  auto out = Jbig2Bitmap::make(region.width, region.height, budget);
  if (!out) return out;
  if (region.template_id == 0)
    region_decoding::decode_refinement_rows<0>(region, decoder, contexts.data(), *out);
  else
    region_decoding::decode_refinement_rows<1>(region, decoder, contexts.data(), *out);
  return out;
}

void compose(Jbig2Bitmap& target, const Jbig2Bitmap& source, std::int64_t x, std::int64_t y,
             Jbig2Combination op) {
  const std::int64_t sx0 = std::max<std::int64_t>(0, -x), sy0 = std::max<std::int64_t>(0, -y);
  const std::int64_t sx1 = std::min<std::int64_t>(source.width(), std::int64_t(target.width()) - x);
  const std::int64_t sy1 = std::min<std::int64_t>(source.height(), std::int64_t(target.height()) - y);
  if (sx0 >= sx1 || sy0 >= sy1) return;
  for (std::int64_t sy = sy0; sy < sy1; ++sy)
    bitmap_layout::combine_run(target.row(std::uint32_t(y + sy)), std::uint64_t(x + sx0),
                               source.row(std::uint32_t(sy)), std::uint64_t(sx0), std::uint64_t(sx1 - sx0), op);
}

std::expected<Jbig2Bitmap, std::string> crop(const Jbig2Bitmap& source, std::int64_t x, std::int64_t y,
                                             std::uint32_t width, std::uint32_t height, Jbig2Budget& budget) {
  auto out = Jbig2Bitmap::make(width, height, budget);
  if (out) compose(*out, source, -x, -y, Jbig2Combination::Replace);
  return out;
}

}  // namespace jbig2
}  // namespace vorn_codecs
