#include "codecs/jbig2_coding.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/ccitt_fax.h"

namespace vorn_codecs {

namespace {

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

template <Jbig2Combination Op>
inline std::uint8_t combine(std::uint8_t target, std::uint8_t source) {
  if constexpr (Op == Jbig2Combination::Or) return std::uint8_t(target | source);
  if constexpr (Op == Jbig2Combination::And) return std::uint8_t(target & source);
  if constexpr (Op == Jbig2Combination::Xor) return std::uint8_t(target ^ source);
  if constexpr (Op == Jbig2Combination::Xnor) return std::uint8_t(~(target ^ source));
  return source;
}

// `n` bits (at most 8, not past the byte) of `bits`, aligned as they go
// onto the target byte, combined into it.
template <Jbig2Combination Op>
inline void combine_bits(std::uint8_t& t, std::uint8_t bits, std::uint8_t mask) {
  t = std::uint8_t((t & ~mask) | (combine<Op>(t, bits) & mask));
}

// `count` bits of `source` from bit `from` onto `target` from bit `to`: a
// part byte up to the target's next byte, whole bytes, and a part byte.
template <Jbig2Combination Op>
void combine_run(std::uint8_t* target, std::uint64_t to, const std::uint8_t* source, std::uint64_t from,
                 std::uint64_t count) {
  if ((to & 7) != 0) {
    const unsigned room = 8 - unsigned(to & 7);
    const unsigned n = unsigned(std::min<std::uint64_t>(count, room));
    const unsigned shift = room - n;
    combine_bits<Op>(target[std::size_t(to >> 3)], std::uint8_t(read_bits(source, from, n) << shift),
                     std::uint8_t(((1u << n) - 1) << shift));
    to += n;
    from += n;
    count -= n;
  }
  std::uint8_t* t = target + std::size_t(to >> 3);
  const std::uint8_t* s = source + std::size_t(from >> 3);
  const std::size_t bytes = std::size_t(count >> 3);
  // A whole target byte takes bits of two source bytes unless they line
  // up; both hold bits of the run then.
  if (const unsigned shift = unsigned(from & 7); shift == 0) {
    for (std::size_t i = 0; i < bytes; ++i) t[i] = combine<Op>(t[i], s[i]);
  } else {
    for (std::size_t i = 0; i < bytes; ++i)
      t[i] = combine<Op>(t[i], std::uint8_t(s[i] << shift | s[i + 1] >> (8 - shift)));
  }
  if (const unsigned n = unsigned(count & 7); n != 0) {
    const unsigned shift = 8 - n;
    combine_bits<Op>(t[bytes], std::uint8_t(read_bits(source, from + 8 * std::uint64_t(bytes), n) << shift),
                     std::uint8_t(((1u << n) - 1) << shift));
  }
}

void combine_run(std::uint8_t* target, std::uint64_t to, const std::uint8_t* source, std::uint64_t from,
                 std::uint64_t count, Jbig2Combination op) {
  switch (op) {
    case Jbig2Combination::Or: return combine_run<Jbig2Combination::Or>(target, to, source, from, count);
    case Jbig2Combination::And: return combine_run<Jbig2Combination::And>(target, to, source, from, count);
    case Jbig2Combination::Xor: return combine_run<Jbig2Combination::Xor>(target, to, source, from, count);
    case Jbig2Combination::Xnor: return combine_run<Jbig2Combination::Xnor>(target, to, source, from, count);
    case Jbig2Combination::Replace: return combine_run<Jbig2Combination::Replace>(target, to, source, from, count);
  }
}

}  // namespace bitmap_layout

namespace region_decoding {

using bitmap_layout::row_pixel;

// Where an adaptive pixel of a generic region is read: from the window
// of the row above or the one above that, from the pixels just decoded on
// the row, always 0 (a pixel to the right on the row or on a row below,
// not decoded yet), or, far from the pixel decoded, from the bitmap itself.
struct AdaptiveSource {
  enum class From : std::uint8_t { RowAbove, TwoRowsAbove, Decoded, Zero, Bitmap } from = From::Bitmap;
  unsigned shift = 0;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
};

// The windows of the rows above hold their pixels from x - 31 to x + 32,
// x + d at bit 32 - d; the window of the row decoded its pixels up to
// x - 1, at bit 0.
constexpr int kWindowCentre = 32;

inline AdaptiveSource adaptive_source(std::int32_t dx, std::int32_t dy) {
  using From = AdaptiveSource::From;
  AdaptiveSource a{From::Bitmap, 0, dx, dy};
  if (dy > 0 || (dy == 0 && dx >= 0)) {
    a.from = From::Zero;
  } else if (dy == 0 && dx >= -kWindowCentre) {
    a.from = From::Decoded;
    a.shift = unsigned(-dx - 1);
  } else if ((dy == -1 || dy == -2) && dx >= 1 - kWindowCentre && dx <= kWindowCentre) {
    a.from = dy == -1 ? From::RowAbove : From::TwoRowsAbove;
    a.shift = unsigned(kWindowCentre - dx);
  }
  return a;
}

// Whether the adaptive pixels are where the template puts them by default:
// the context is then made of runs of neighbouring pixels.
template <int Template>
bool nominal_adaptive(const Jbig2GenericRegion& p) {
  constexpr std::array<std::int32_t, 8> kNominal0 = {3, -1, -3, -1, 2, -2, -2, -2};
  if constexpr (Template == 0) return p.adaptive == kNominal0;
  return p.adaptive[0] == (Template == 1 ? 3 : 2) && p.adaptive[1] == -1;
}

inline std::uint64_t row_byte(const std::uint8_t* row, std::size_t index, std::size_t stride) {
  return row != nullptr && index < stride ? row[index] : 0;
}

// Generic region decoding for one template: the pixels of the two rows
// above and those just decoded are kept in windows that move along with
// x, a byte of the rows above taken in at a time; the fixed and adaptive
// pixels of the context are read from them (adaptive ones far away from
// the bitmap), and with the adaptive pixels where the template puts them
// by default, as runs of pixels. The decoded pixels of a byte are written
// at once.
// Bytes of a row decoded between two looks at whether the decode was
// stopped: a row may be billions of pixels long.
constexpr std::size_t kBytesBetweenStopChecks = 4096;

template <int Template, bool Nominal>
void decode_generic_rows(const Jbig2GenericRegion& p, Jbig2ArithDecoder& d, Jbig2ArithContext* cx,
                         Jbig2Bitmap& out, Jbig2Budget& budget) {
  using From = AdaptiveSource::From;
  const std::uint32_t w = p.width;
  const std::size_t stride = out.stride();
  constexpr std::uint32_t kTypical = Template == 0 ? 0x9B25 : Template == 1 ? 0x0795 : Template == 2 ? 0x00E5 : 0x0195;
  constexpr int kAdaptive = Template == 0 ? 4 : 1;
  std::array<AdaptiveSource, kAdaptive> at;
  for (int i = 0; i < kAdaptive; ++i) at[std::size_t(i)] = adaptive_source(p.adaptive[2 * i], p.adaptive[2 * i + 1]);
  int ltp = 0;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    if (budget.stopped()) return;
    if (p.typical_prediction) {
      ltp ^= d.decode(cx[kTypical]);
      if (ltp) {
        if (y > 0 && stride > 0) std::memcpy(out.row(y), out.row(y - 1), stride);
        continue;
      }
    }
    const std::uint8_t* r1 = y >= 1 ? out.row(y - 1) : nullptr;
    const std::uint8_t* r2 = y >= 2 ? out.row(y - 2) : nullptr;
    std::uint8_t* r0 = out.row(y);
    const std::int64_t yy = y;
    // Columns 0 to 31 in; column x + 32 comes in before pixel x.
    std::uint64_t w0 = 0, w1 = 0, w2 = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      w1 = w1 << 8 | row_byte(r1, i, stride);
      w2 = w2 << 8 | row_byte(r2, i, stride);
    }
    const auto adaptive = [&](int i, std::int64_t xx) -> std::uint32_t {
      const AdaptiveSource& a = at[std::size_t(i)];
      switch (a.from) {
        case From::RowAbove: return std::uint32_t(w1 >> a.shift) & 1;
        case From::TwoRowsAbove: return std::uint32_t(w2 >> a.shift) & 1;
        case From::Decoded: return std::uint32_t(w0 >> a.shift) & 1;
        case From::Zero: return 0;
        case From::Bitmap: break;
      }
      return std::uint32_t(out.pixel(xx + a.dx, yy + a.dy));
    };
    for (std::size_t byte = 0; byte < stride; ++byte) {
      if (byte % kBytesBetweenStopChecks == kBytesBetweenStopChecks - 1 && budget.stopped()) return;
      const std::uint64_t in1 = row_byte(r1, byte + 4, stride), in2 = row_byte(r2, byte + 4, stride);
      const unsigned pixels = unsigned(std::min<std::uint64_t>(8, w - byte * 8));
      for (unsigned k = 0; k < pixels; ++k) {
        w1 = w1 << 1 | ((in1 >> (7 - k)) & 1);
        w2 = w2 << 1 | ((in2 >> (7 - k)) & 1);
        const std::int64_t xx = std::int64_t(byte * 8 + k);
        if (p.skip != nullptr && p.skip->pixel(xx, yy)) {
          w0 <<= 1;
          continue;
        }
        std::uint32_t context;
        if constexpr (Nominal && Template == 0) {
          context = std::uint32_t(w0 & 0xF) | std::uint32_t((w1 >> 29) & 0x7F) << 4 |
                    std::uint32_t((w2 >> 30) & 0x1F) << 11;
        } else if constexpr (Nominal && Template == 1) {
          context = std::uint32_t(w0 & 0x7) | std::uint32_t((w1 >> 29) & 0x3F) << 3 |
                    std::uint32_t((w2 >> 30) & 0xF) << 9;
        } else if constexpr (Nominal && Template == 2) {
          context = std::uint32_t(w0 & 0x3) | std::uint32_t((w1 >> 30) & 0x1F) << 2 |
                    std::uint32_t((w2 >> 31) & 0x7) << 7;
        } else if constexpr (Nominal) {
          context = std::uint32_t(w0 & 0xF) | std::uint32_t((w1 >> 30) & 0x3F) << 4;
        } else if constexpr (Template == 0) {
          context = std::uint32_t(w0 & 0xF) | adaptive(0, xx) << 4 | std::uint32_t((w1 >> 30) & 0x1F) << 5 |
                    adaptive(1, xx) << 10 | adaptive(2, xx) << 11 | std::uint32_t((w2 >> 31) & 0x7) << 12 |
                    adaptive(3, xx) << 15;
        } else if constexpr (Template == 1) {
          context = std::uint32_t(w0 & 0x7) | adaptive(0, xx) << 3 | std::uint32_t((w1 >> 30) & 0x1F) << 4 |
                    std::uint32_t((w2 >> 30) & 0xF) << 9;
        } else if constexpr (Template == 2) {
          context = std::uint32_t(w0 & 0x3) | adaptive(0, xx) << 2 | std::uint32_t((w1 >> 31) & 0xF) << 3 |
                    std::uint32_t((w2 >> 31) & 0x7) << 7;
        } else {
          context = std::uint32_t(w0 & 0xF) | adaptive(0, xx) << 4 | std::uint32_t((w1 >> 31) & 0x1F) << 5;
        }
        w0 = w0 << 1 | std::uint64_t(d.decode(cx[context]));
      }
      r0[byte] = std::uint8_t(w0 << (8 - pixels));
    }
  }
}

template <int Template>
void decode_generic_template(const Jbig2GenericRegion& p, Jbig2ArithDecoder& d, Jbig2ArithContext* cx,
                             Jbig2Bitmap& out, Jbig2Budget& budget) {
  if (nominal_adaptive<Template>(p))
    decode_generic_rows<Template, true>(p, d, cx, out, budget);
  else
    decode_generic_rows<Template, false>(p, d, cx, out, budget);
}

// Refinement decoding for one template: the windows hold three pixels of
// the row above on the bitmap being decoded and of the three reference
// rows around the reference pixel.
template <int Template>
void decode_refinement_rows(const Jbig2RefinementRegion& p, Jbig2ArithDecoder& d, Jbig2ArithContext* cx,
                            Jbig2Bitmap& out, Jbig2Budget& budget) {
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
    if (budget.stopped()) return;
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
      if (x % (8 * kBytesBetweenStopChecks) == 8 * kBytesBetweenStopChecks - 1 && budget.stopped()) return;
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
  MmrRows(Jbig2Bitmap& out, Jbig2Budget& budget) : out_(out), budget_(budget) {}
  bool line(std::span<const uint32_t> changes) override {
    if (y_ >= out_.height() || budget_.stopped()) return false;
    ccitt_fax::pack_row(changes, out_.width(), true, out_.row(y_++));
    return true;
  }

 private:
  Jbig2Bitmap& out_;
  Jbig2Budget& budget_;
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
  if (stopped_) return std::string(jbig2::kStoppedMessage);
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
  // bytes and no pixels to decode is not free. Memory is asked first, so
  // that a bitmap that cannot be held is said to be too large whatever
  // the work budget.
  if (bytes > SIZE_MAX - bitmap_layout::kBitmapOverhead ||
      !budget.take(std::size_t(bytes) + bitmap_layout::kBitmapOverhead))
    return std::unexpected(bitmap_layout::refused(width, height));
  Jbig2Bitmap b;
  b.lease_ = Jbig2Lease(budget, std::size_t(bytes) + bitmap_layout::kBitmapOverhead);
  if (!budget.spend(jbig2::bitmap_work(width, height))) return std::unexpected(bitmap_layout::refused(width, height));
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

bool Jbig2Bitmap::make_room(std::uint64_t bytes, bool ahead) {
  if (bytes <= data_.capacity()) return true;
  if (bytes > SIZE_MAX) return false;
  // The budget holds what is allocated, the new block and the old one
  // while the rows move: the rows a vector grew to, twice what they held
  // and both blocks at once, took twice the budget that refused the page.
  // Grown stripe by stripe, the room is half again as large at least, so
  // that the rows move a few times in all.
  const std::size_t had = data_.capacity();
  const std::size_t room = ahead ? std::size_t(std::max<std::uint64_t>(bytes, had + had / 2)) : std::size_t(bytes);
  if (!lease_.grow(room)) return false;
  std::vector<std::uint8_t> moved;
  moved.reserve(room);
  moved.assign(data_.begin(), data_.end());
  data_ = std::move(moved);
  lease_.shrink(had);
  return true;
}

bool Jbig2Bitmap::reserve(std::uint32_t height) { return make_room(std::uint64_t(height) * stride_, false); }

bool Jbig2Bitmap::grow(std::uint32_t height, bool black) {
  if (height <= height_) return true;
  const std::uint64_t need = std::uint64_t(height) * stride_;
  if (!make_room(need, true)) return false;
  const std::uint32_t old = height_;
  data_.resize(std::size_t(need), black ? 0xFF : 0x00);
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

int Jbig2ArithDecoder::decode_lower(Jbig2ArithContext& context, std::uint32_t qe) {
  // The lower interval: the less probable symbol, unless the intervals
  // were exchanged.
  const QeEntry& q = kQe[context >> 1];
  int mps = context & 1;
  int d;
  if (a_ < qe) {
    d = mps;
    context = Jbig2ArithContext(q.next_mps << 1 | mps);
  } else {
    d = 1 - mps;
    if (q.switch_mps) mps = 1 - mps;
    context = Jbig2ArithContext(q.next_lps << 1 | mps);
  }
  a_ = qe;
  renormalise();
  return d;
}

int Jbig2ArithDecoder::decode_upper(Jbig2ArithContext& context, std::uint32_t qe) {
  const QeEntry& q = kQe[context >> 1];
  int mps = context & 1;
  int d;
  if (a_ < qe) {
    d = 1 - mps;
    if (q.switch_mps) mps = 1 - mps;
    context = Jbig2ArithContext(q.next_lps << 1 | mps);
  } else {
    d = mps;
    context = Jbig2ArithContext(q.next_mps << 1 | mps);
  }
  renormalise();
  return d;
}

void Jbig2ArithDecoder::renormalise() {
  do {
    if (ct_ == 0) byte_in();
    a_ <<= 1;
    c_ <<= 1;
    --ct_;
  } while ((a_ & 0x8000) == 0);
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
    case 0: region_decoding::decode_generic_template<0>(region, decoder, contexts.data(), *out, budget); break;
    case 1: region_decoding::decode_generic_template<1>(region, decoder, contexts.data(), *out, budget); break;
    case 2: region_decoding::decode_generic_template<2>(region, decoder, contexts.data(), *out, budget); break;
    default: region_decoding::decode_generic_template<3>(region, decoder, contexts.data(), *out, budget); break;
  }
  if (budget.stopped()) return std::unexpected(budget.exhausted_message());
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
  region_decoding::MmrRows rows(result.bitmap, budget);
  const CcittOutcome outcome = ccitt_fax::decode(data, params, CcittMode::Strict, rows);
  if (budget.stopped()) return std::unexpected(budget.exhausted_message());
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
    region_decoding::decode_refinement_rows<0>(region, decoder, contexts.data(), *out, budget);
  else
    region_decoding::decode_refinement_rows<1>(region, decoder, contexts.data(), *out, budget);
  if (budget.stopped()) return std::unexpected(budget.exhausted_message());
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
