/*
 * Draws anti-aliased hairlines and rectangles by splitting fixed-point coverage between
 * neighbouring pixels. smooth_lines, which has the LineProc signature, cuts each line to the
 * usable range, drops or clips it by the pixels it can touch and passes it to do_anti_hairline,
 * which halves long lines. hairline_piece then picks a main axis and one of four drawers, and
 * threads the 16.16 cross position through start cap, full pixels and end cap. RectClipBlitter is
 * put in front of the real blitter where a line may leave its clip sideways. fill_rect and
 * do_scanline work apart from this, in 24.8 units.
 */
#include "pixmill/scan/hairline_aa.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/numeric.h"
#include "pixmill/alpha_runs.h"
#include "pixmill/blitter.h"
#include "pixmill/fixed.h"
#include "pixmill/line_clipper.h"
#include "pixmill/pipeline/pipeline.h"

namespace vorn_pixmill::scan::hairline_aa {
namespace {

using vorn_pixmill_path::IntRect;
using vorn_pixmill_path::Point;
using vorn_pixmill_path::Rect;

namespace smooth_hairlines {

// A side in 24.8: truncated × 65536 (saturating), then rounded to 1/256.
std::int32_t to_fdot8(float v) noexcept {
  // Adding 128, half of 1/256 in 16.16, before the shift rounds to the nearest step: 1.5 becomes
  // 98304, then 98432, then 384.
  return fixed::wadd(vorn_common::sat_cast<std::int32_t>(v * 65536.0f), 128) >> 8;
}

// Coverage runs to 256, which stands for a whole pixel and leaves alpha unchanged; 128 turns 255
// into 127.
std::uint8_t scale(std::uint32_t alpha, std::uint32_t coverage) noexcept {
  return static_cast<std::uint8_t>((alpha * coverage) >> 8);
}

// A run of constant alpha, in pieces of at most 100 pixels.
void blit_run(std::int32_t x, std::int32_t y, std::int32_t count, std::uint8_t alpha, Blitter& blitter) {
  // The buffers have one entry more than a full piece, for the zero run that ends it. A count of
  // 250 goes out as 100, 100 and 50.
  constexpr std::int32_t kChunk = 100;
  std::array<std::uint8_t, kChunk + 1> alphas{};
  std::array<std::uint16_t, kChunk + 1> runs{};
  while (count > 0) {
    const std::int32_t n = std::min(count, kChunk);
    // Refilled for each piece because the blitter gets writable spans; RectClipBlitter, for one,
    // splits and shortens runs in place.
    alphas.fill(0);
    runs.fill(0);
    alphas[0] = alpha;
    runs[0] = static_cast<std::uint16_t>(n);
    runs[static_cast<std::size_t>(n)] = 0;
    blitter.blit_anti_h(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), alphas, runs);
    x += n;
    count -= n;
  }
}

// ---- anti-aliased hairlines ----

constexpr std::int32_t kHalf = 0x8000;  // half a pixel in 16.16
// The longest line drawn in one piece, in dot-6 (511 pixels).
constexpr std::int64_t kMaxLength = 32704;
// In pixels. 32767 × 64 shifted left by 10 still fits in 32 bits, which the conversion of the
// cross position to 16.16 relies on.
constexpr float kFixedLimit = 32767.0f;

// The two pixels nearest a 16.16 position f: the far one i takes share a
// of 255, the near one (i - 1, or 0 at the top or left edge) the rest.
struct HairSplit {
  std::int32_t g;  // f + half a pixel, raised to 0
  std::int32_t i;
  std::uint32_t a;
  std::uint32_t near;
};

// A line one pixel wide centred on f reaches half a pixel to either side, so the whole part of f +
// 0.5 is the far pixel and the fraction is its share. For f = 2.75 the sum is 3.25: pixel 3 gets
// 64 and pixel 2 gets the remaining 191, matching the span from 2.25 to 3.25.
HairSplit hair_split(std::int32_t f) noexcept {
  std::int32_t g = fixed::wadd(f, kHalf);
  if (g <= 0) g = 0;
  const std::int32_t i = g >> 16;
  return HairSplit{g, i, static_cast<std::uint32_t>((g >> 8) & 255), static_cast<std::uint32_t>(i > 0 ? i - 1 : 0)};
}

// The position after this pixel: the (raised) position moved by slope.
std::int32_t hair_next(const HairSplit& s, std::int32_t slope) noexcept {
  // Takes off the half pixel that hair_split added. Where the split raised the position to 0, the
  // line goes on from -0.5 and not from its unclamped place.
  return fixed::wadd(fixed::wsub(s.g, kHalf), slope);
}

// Coverage is in 1/64 of a pixel along the line, hence the shift by 6: 64 keeps alpha whole, 32
// turns 191 into 95.
std::uint8_t cap_alpha(std::uint32_t alpha, std::int32_t coverage) noexcept {
  return static_cast<std::uint8_t>((alpha * static_cast<std::uint32_t>(coverage)) >> 6);
}

// The second entry of each array is the zero run that ends the span.
void blit_one(std::uint32_t x, std::uint32_t y, std::uint8_t alpha, Blitter& blitter) {
  std::array<std::uint8_t, 2> alphas{alpha, 0};
  std::array<std::uint16_t, 2> runs{1, 0};
  blitter.blit_anti_h(x, y, alphas, runs);
}

// The drawers of one line kind. Position is x for the horizontal kinds and
// y for the vertical ones; f is the other coordinate in 16.16. Both
// operations return the position for the next pixel.
class HairBlitter {
 public:
  // The blitter is borrowed and must outlive the drawer; hairline_piece keeps both on its stack or
  // gets the blitter from its caller.
  explicit HairBlitter(Blitter& blitter) noexcept : blitter_(&blitter) {}
  virtual ~HairBlitter() = default;
  // One end pixel at coverage (0..64).
  virtual std::int32_t draw_cap(std::int32_t pos, std::int32_t f, std::int32_t slope, std::int32_t coverage) = 0;
  // The fully covered pixels from start up to stop (exclusive).
  virtual std::int32_t draw_line(std::int32_t start, std::int32_t stop, std::int32_t f, std::int32_t slope) = 0;

 protected:
  Blitter* blitter_;
};

// Exactly horizontal lines. The cross position never changes, so one split serves the whole length
// and each of the two rows is a single run; slope is ignored.
class HorizontalLineBlitter final : public HairBlitter {
 public:
  using HairBlitter::HairBlitter;
  std::int32_t draw_cap(std::int32_t x, std::int32_t f, std::int32_t, std::int32_t coverage) override {
    const HairSplit s = hair_split(f);
    const auto ux = static_cast<std::uint32_t>(x);
    if (const std::uint8_t a = cap_alpha(s.a, coverage); a != 0) {
      blit_one(ux, static_cast<std::uint32_t>(s.i), a, *blitter_);
    }
    // In row 0 there is no row above to take the near share, so it is dropped.
    if (s.i > 0) {
      if (const std::uint8_t a = cap_alpha(255 - s.a, coverage); a != 0) {
        blit_one(ux, static_cast<std::uint32_t>(s.i - 1), a, *blitter_);
      }
    }
    return hair_next(s, 0);
  }
  std::int32_t draw_line(std::int32_t x, std::int32_t stop, std::int32_t f, std::int32_t) override {
    const HairSplit s = hair_split(f);
    const std::int32_t count = stop - x;
    if (s.a != 0) blit_run(x, s.i, count, static_cast<std::uint8_t>(s.a), *blitter_);
    if (s.a != 255 && s.i > 0) blit_run(x, s.i - 1, count, static_cast<std::uint8_t>(255 - s.a), *blitter_);
    return hair_next(s, 0);
  }
};

// The cross position moves with every column, so each is split anew and drawn as two pixels, one
// above the other, whose alphas add up to 255 before any cap scaling.
class MostlyHorizontalBlitter final : public HairBlitter {
 public:
  using HairBlitter::HairBlitter;
  std::int32_t draw_cap(std::int32_t x, std::int32_t f, std::int32_t slope, std::int32_t coverage) override {
    const HairSplit s = hair_split(f);
    blitter_->blit_anti_v2(static_cast<std::uint32_t>(x), s.near, cap_alpha(255 - s.a, coverage),
                           cap_alpha(s.a, coverage));
    return hair_next(s, slope);
  }
  std::int32_t draw_line(std::int32_t x, std::int32_t stop, std::int32_t f, std::int32_t slope) override {
    for (; x < stop; ++x) {
      const HairSplit s = hair_split(f);
      blitter_->blit_anti_v2(static_cast<std::uint32_t>(x), s.near, static_cast<std::uint8_t>(255 - s.a),
                             static_cast<std::uint8_t>(s.a));
      f = hair_next(s, slope);
    }
    return f;
  }
};

// Exactly vertical lines: two neighbouring columns, each drawn with one blit_v over the full
// height. Zero shares are left out.
class VerticalLineBlitter final : public HairBlitter {
 public:
  using HairBlitter::HairBlitter;
  std::int32_t draw_cap(std::int32_t y, std::int32_t f, std::int32_t, std::int32_t coverage) override {
    const HairSplit s = hair_split(f);
    const auto uy = static_cast<std::uint32_t>(y);
    if (const std::uint8_t a = cap_alpha(s.a, coverage); a != 0) {
      blitter_->blit_v(static_cast<std::uint32_t>(s.i), uy, 1, a);
    }
    if (const std::uint8_t a = cap_alpha(255 - s.a, coverage); a != 0) blitter_->blit_v(s.near, uy, 1, a);
    return hair_next(s, 0);
  }
  std::int32_t draw_line(std::int32_t y, std::int32_t stop, std::int32_t f, std::int32_t) override {
    const HairSplit s = hair_split(f);
    const auto uy = static_cast<std::uint32_t>(y);
    const auto h = static_cast<std::uint32_t>(stop - y);
    if (s.a != 0) blitter_->blit_v(static_cast<std::uint32_t>(s.i), uy, h, static_cast<std::uint8_t>(s.a));
    if (s.a != 255) blitter_->blit_v(s.near, uy, h, static_cast<std::uint8_t>(255 - s.a));
    return hair_next(s, 0);
  }
};

// The counterpart of MostlyHorizontalBlitter with the axes exchanged: one split a row, drawn as
// two pixels side by side.
class MostlyVerticalBlitter final : public HairBlitter {
 public:
  using HairBlitter::HairBlitter;
  std::int32_t draw_cap(std::int32_t y, std::int32_t f, std::int32_t slope, std::int32_t coverage) override {
    const HairSplit s = hair_split(f);
    blitter_->blit_anti_h2(s.near, static_cast<std::uint32_t>(y), cap_alpha(255 - s.a, coverage),
                           cap_alpha(s.a, coverage));
    return hair_next(s, slope);
  }
  std::int32_t draw_line(std::int32_t y, std::int32_t stop, std::int32_t f, std::int32_t slope) override {
    for (; y < stop; ++y) {
      const HairSplit s = hair_split(f);
      blitter_->blit_anti_h2(s.near, static_cast<std::uint32_t>(y), static_cast<std::uint8_t>(255 - s.a),
                             static_cast<std::uint8_t>(s.a));
      f = hair_next(s, slope);
    }
    return f;
  }
};

// Keeps the low 32 bits, so sums and products formed in 64 bits wrap around on overflow.
std::int32_t wrap(std::int64_t v) noexcept { return static_cast<std::int32_t>(static_cast<std::uint64_t>(v)); }

// One line of at most 511 pixels on either axis.
void hairline_piece(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                    const std::optional<PixelRect>& clip, Blitter& blitter) {
  // Differences are taken in 64 bits because those of two 32-bit values may not fit. Equal lengths
  // count as vertical.
  const bool horizontal = std::abs(std::int64_t{y1} - y0) < std::abs(std::int64_t{x1} - x0);
  if (!horizontal && x0 == x1 && y0 == y1) return;
  // Work along the main axis (u) with the cross axis (v).
  std::int32_t u0 = horizontal ? x0 : y0, v0 = horizontal ? y0 : x0;
  std::int32_t u1 = horizontal ? x1 : y1, v1 = horizontal ? y1 : x1;
  if (u0 > u1) {
    std::swap(u0, u1);
    std::swap(v0, v1);
  }
  // The pixels touched, istop exclusive. For u from 80 to 240 (1.25 to 3.75 pixels) these are 1 to
  // 3: pixel 1 is covered 48/64, pixel 2 fully and pixel 3 48/64.
  std::int32_t istart = u0 >> 6;
  std::int32_t istop = wrap(std::int64_t{u1} + 63) >> 6;
  std::int32_t f = fixed::shl(v0, 10);
  std::int32_t slope = 0;
  const bool straight = v0 == v1;
  if (!straight) {
    // The divisor cannot be zero: u is the longer axis, and a line without length has already
    // returned.
    slope = fixed::fdot6_div(v1 - v0, u1 - u0);
    // Moves f from the line's start to the centre of its first pixel, rounded to nearest. With u0
    // = 80 that is 16/64 of a pixel forward; a start beyond the centre moves it back.
    f = fixed::wadd(f, wrap((std::int64_t{32 - (u0 & 63)} * slope + 32) >> 6));
  }
  std::int32_t scale_start, scale_stop;
  // Start and end lie in the same pixel, so its coverage is the line's length and there is no end
  // cap.
  if (istop - istart == 1) {
    scale_start = u1 - u0;
    scale_stop = 0;
  } else {
    // An end exactly on a pixel border gives scale_stop 0, meaning that the last pixel is full and
    // belongs to draw_line.
    scale_start = 64 - (u0 & 63);
    scale_stop = u1 & 63;
  }

  // Declared outside the branch that fills it because target may point to it until the last draw.
  std::optional<RectClipBlitter> clipped;
  Blitter* target = &blitter;
  if (clip) {
    const auto main_start = static_cast<std::int32_t>(horizontal ? clip->left() : clip->top());
    const auto main_end = static_cast<std::int32_t>(horizontal ? clip->right() : clip->bottom());
    const auto cross_start = static_cast<std::int64_t>(horizontal ? clip->top() : clip->left());
    const auto cross_end = static_cast<std::int64_t>(horizontal ? clip->bottom() : clip->right());
    if (istart >= main_end || main_start >= istop) return;
    if (istart < main_start) {
      // Skipping pixels must advance the cross position by the same number of slopes, or the line
      // would shift sideways at the clip. The new first pixel is interior to the line, so its
      // coverage becomes 64.
      f = wrap(std::int64_t{f} + std::int64_t{main_start - istart} * slope);
      istart = main_start;
      scale_start = 64;
      if (istop - istart == 1) {
        // Just the line's last pixel is left. Subtracting 1 before the mask and adding it after
        // yields 64, not 0, for an end on a pixel border: 256 gives 64, 240 gives 48.
        scale_start = ((u1 - 1) & 63) + 1;
        scale_stop = 0;
      }
    }
    if (istop > main_end) {
      // The last pixel kept is no longer the line's end, so it gets no partial coverage.
      istop = main_end;
      scale_stop = 0;
    }
    if (istart == istop) return;
    // The position changes linearly, so its first and last values bound all those between. They
    // give the range of rows or columns touched, which is tested with a pixel to spare: a straight
    // line at 2.75 touches 2 and 3, and a clip holding 1 to 4 needs no clipping blitter.
    const std::int64_t f_last = std::int64_t{f} + std::int64_t{istop - istart - 1} * slope;
    const std::int64_t f_min = std::min<std::int64_t>(f, f_last);
    const std::int64_t f_max = std::max<std::int64_t>(f, f_last);
    const std::int64_t lo = (f_min - kHalf) >> 16;
    const std::int64_t hi = (f_max + kHalf + 0xffff) >> 16;
    if (lo - 1 >= cross_end || hi + 1 <= cross_start) return;
    if (!(lo - 1 >= cross_start && hi + 1 <= cross_end)) {
      clipped.emplace(blitter, *clip);
      target = &*clipped;
    }
  }

  HorizontalLineBlitter hline(*target);
  MostlyHorizontalBlitter horish(*target);
  VerticalLineBlitter vline(*target);
  MostlyVerticalBlitter vertish(*target);
  HairBlitter* drawer = horizontal ? (straight ? static_cast<HairBlitter*>(&hline) : &horish)
                                   : (straight ? static_cast<HairBlitter*>(&vline) : &vertish);

  // The first pixel goes through draw_cap even at full coverage. Each call returns the position
  // for the next pixel, so the three must run in this order.
  f = drawer->draw_cap(istart, f, slope, scale_start);
  istart += 1;
  const std::int32_t full = istop - istart - (scale_stop > 0 ? 1 : 0);
  if (full > 0) f = drawer->draw_line(istart, istart + full, f, slope);
  if (scale_stop > 0) drawer->draw_cap(istop - 1, f, slope, scale_stop);
}

}  // namespace smooth_hairlines
}  // namespace

// Draws one row between two 24.8 positions, right exclusive, at the row's own coverage alpha. From
// 384 to 832 (1.5 to 3.25) with alpha 255, pixel 1 gets 127, pixel 2 gets 255 and pixel 3 gets 63.
void do_scanline(std::int32_t left, std::int32_t y, std::int32_t right, std::uint8_t alpha, Blitter& blitter) {
  if (y < 0) return;
  const auto uy = static_cast<std::uint32_t>(y);
  // right - 1 is the last position covered, so a span ending on a pixel border is not counted as
  // reaching the next pixel.
  if ((left >> 8) == ((right - 1) >> 8)) {
    // One pixel.
    if (left >= 0) {
      blitter.blit_v(static_cast<std::uint32_t>(left >> 8), uy, 1,
                     smooth_hairlines::scale(alpha, static_cast<std::uint32_t>(right - left)));
    }
    return;
  }
  std::int32_t x = left >> 8;
  if ((left & 255) != 0) {
    if (left >= 0) {
      blitter.blit_v(static_cast<std::uint32_t>(x), uy, 1,
                     smooth_hairlines::scale(alpha, 256u - static_cast<std::uint32_t>(left & 255)));
    }
    x += 1;
  }
  const std::int32_t rite = right >> 8;
  if (rite - x > 0) smooth_hairlines::blit_run(x, y, rite - x, alpha, blitter);
  if ((right & 255) != 0) {
    blitter.blit_v(static_cast<std::uint32_t>(rite), uy, 1,
                   smooth_hairlines::scale(alpha, static_cast<std::uint32_t>(right & 255)));
  }
}

// Splits the rectangle into a partial top row, a middle block and a partial bottom row; the block
// in turn has partial left and right columns around a solid centre that goes to blit_rect. A side
// on a pixel border has no partial strip, so nothing is blitted beyond it.
void fill_rect(const vorn_pixmill_path::Rect& rect, const PixelRect& clip, Blitter& blitter) {
  const std::optional<vorn_pixmill_path::Rect> r = rect.intersect(clip.to_rect());
  if (!r) return;
  const std::int32_t l = smooth_hairlines::to_fdot8(r->left());
  const std::int32_t t = smooth_hairlines::to_fdot8(r->top());
  const std::int32_t rr = smooth_hairlines::to_fdot8(r->right());
  const std::int32_t b = smooth_hairlines::to_fdot8(r->bottom());
  if (l >= rr || t >= b) return;

  std::int32_t top = t >> 8;
  if (top == ((b - 1) >> 8)) {
    // Within one pixel row.
    do_scanline(l, top, rr, static_cast<std::uint8_t>(b - t - 1), blitter);
    return;
  }
  if ((t & 255) != 0) {
    // The branch excludes a fraction of 0, so the value is 1 to 255. A top of 1.25 is 320, which
    // gives row 1 a coverage of 192.
    do_scanline(l, top, rr, static_cast<std::uint8_t>(256 - (t & 255)), blitter);
    top += 1;
  }
  const std::int32_t bot = b >> 8;
  const std::int32_t height = bot - top;
  if (height > 0) {
    const auto uh = static_cast<std::uint32_t>(height);
    const auto ut = static_cast<std::uint32_t>(top);
    std::int32_t left = l >> 8;
    if (left == ((rr - 1) >> 8)) {
      // Within one pixel column.
      blitter.blit_v(static_cast<std::uint32_t>(left), ut, uh, static_cast<std::uint8_t>(rr - l - 1));
    } else {
      if ((l & 255) != 0) {
        blitter.blit_v(static_cast<std::uint32_t>(left), ut, uh, static_cast<std::uint8_t>(256 - (l & 255)));
        left += 1;
      }
      const std::int32_t rite = rr >> 8;
      if (rite - left > 0) {
        if (const auto pr = PixelRect::from_xywh(static_cast<std::uint32_t>(left), ut,
                                                 static_cast<std::uint32_t>(rite - left), uh)) {
          blitter.blit_rect(*pr);
        }
      }
      if ((rr & 255) != 0) {
        blitter.blit_v(static_cast<std::uint32_t>(rite), ut, uh, static_cast<std::uint8_t>(rr & 255));
      }
    }
  }
  if ((b & 255) != 0) do_scanline(l, bot, rr, static_cast<std::uint8_t>(b & 255), blitter);
}

void do_anti_hairline(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                      std::optional<PixelRect> clip, Blitter& blitter) {
  constexpr std::int32_t kUnusable = INT32_MIN;
  if (x0 == kUnusable || y0 == kUnusable || x1 == kUnusable || y1 == kUnusable) return;
  // Halve long lines until both pieces fit the 16.16 arithmetic; the
  // first half is drawn at once, the loop goes on with the second.
  while (std::abs(std::int64_t{x1} - x0) > smooth_hairlines::kMaxLength ||
         std::abs(std::int64_t{y1} - y0) > smooth_hairlines::kMaxLength) {
    // Halving before adding keeps the sum within 32 bits. The dropped low bits may move the
    // midpoint slightly, but both halves use the same one, so they still meet.
    const std::int32_t mx = (x0 >> 1) + (x1 >> 1);
    const std::int32_t my = (y0 >> 1) + (y1 >> 1);
    do_anti_hairline(x0, y0, mx, my, clip, blitter);
    x0 = mx;
    y0 = my;
  }
  smooth_hairlines::hairline_piece(x0, y0, x1, y1, clip, blitter);
}

// Clips each line in floating point first, then decides from its pixel box whether it needs a clip
// at all; the common case inside the clip goes to the blitter directly.
void smooth_lines(std::span<const Point> points, const std::optional<PixelRect>& clip, Blitter& blitter) {
  if (points.size() < 2) return;
  const Rect fixed_bounds = *Rect::from_ltrb(-smooth_hairlines::kFixedLimit, -smooth_hairlines::kFixedLimit,
                                             smooth_hairlines::kFixedLimit, smooth_hairlines::kFixedLimit);
  std::optional<Rect> clip_bounds;
  std::optional<IntRect> iclip;
  if (clip) {
    iclip = clip->to_int_rect();
    // Lines are cut a pixel outside the clip, not on it: a centre just beyond the border still
    // covers part of the border pixels, and a cut on the border would add a false partial end
    // there.
    clip_bounds = iclip->to_rect().outset(1.0f, 1.0f);
  }
  const std::optional<std::pair<std::uint32_t, std::uint32_t>> rows = blitter.rows_passed();
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const std::array<Point, 2> pair{points[i], points[i + 1]};
    std::optional<std::array<Point, 2>> seg = line_clipper::intersect(pair, fixed_bounds);
    if (!seg) continue;
    if (clip_bounds) {
      seg = line_clipper::intersect(*seg, *clip_bounds);
      if (!seg) continue;
    }
    const std::int32_t x0 = vorn_common::sat_cast<std::int32_t>((*seg)[0].x * 64.0f);
    const std::int32_t y0 = vorn_common::sat_cast<std::int32_t>((*seg)[0].y * 64.0f);
    const std::int32_t x1 = vorn_common::sat_cast<std::int32_t>((*seg)[1].x * 64.0f);
    const std::int32_t y1 = vorn_common::sat_cast<std::int32_t>((*seg)[1].y * 64.0f);
    // The pixels the line can touch, with a pixel to spare.
    const std::optional<IntRect> box =
        IntRect::from_ltrb((std::min(x0, x1) >> 6) - 1, (std::min(y0, y1) >> 6) - 1,
                           ((std::max(x0, x1) + 63) >> 6) + 1, ((std::max(y0, y1) + 63) >> 6) + 1);
    // Both ranges are half open, so a box ending at the first passed row, or starting at the end
    // of the rows, shares none with them.
    if (rows && box &&
        (box->bottom() <= std::int64_t{rows->first} || box->top() >= std::int64_t{rows->second})) {
      continue;
    }
    if (!iclip) {
      do_anti_hairline(x0, y0, x1, y1, std::nullopt, blitter);
      continue;
    }
    if (!box) continue;
    if (iclip->left() <= box->left() && iclip->top() <= box->top() && box->right() <= iclip->right() &&
        box->bottom() <= iclip->bottom()) {
      do_anti_hairline(x0, y0, x1, y1, std::nullopt, blitter);
      continue;
    }
    // The clip is narrowed to the line's own box, and do_anti_hairline passes it on to every half
    // of a long line.
    const std::optional<IntRect> part = iclip->intersect(*box);
    if (!part) continue;
    const std::optional<PixelRect> part_clip = PixelRect::from_int_rect(*part);
    if (!part_clip) continue;
    do_anti_hairline(x0, y0, x1, y1, part_clip, blitter);
  }
}

// ---- RectClipBlitter ----

void RectClipBlitter::blit_anti_h(std::uint32_t x, std::uint32_t y, std::span<std::uint8_t> alpha,
                                  std::span<std::uint16_t> runs) {
  // Trims a span of runs to the clip in place, so the caller's arrays are changed. For x = 8, ten
  // pixels and a clip of columns 10 to 14, the first two are skipped, the zero run is written at
  // index 5 and pixels 10 to 14 go on.
  if (y < clip_.top() || y >= clip_.bottom() || x >= clip_.right()) return;
  std::size_t length = 0;
  for (;;) {
    if (length >= runs.size()) pipeline::internal_error("alpha runs without a terminating zero run");
    // A run's length stands at its first pixel's index, so adding it leads to the next run; a list
    // without a zero run would lead past the span.
    const std::uint16_t n = runs[length];
    if (n == 0) break;
    length += n;
  }
  if (std::uint64_t{x} + length <= clip_.left()) return;
  if (x < clip_.left()) {
    const std::uint32_t skip = clip_.left() - x;
    // The cut may fall inside a run. break_at makes a run start at that index, so that the
    // subspans begin with a valid length and alpha.
    AlphaRuns::break_at(alpha, runs, skip);
    alpha = alpha.subspan(skip);
    runs = runs.subspan(skip);
    x = clip_.left();
    length -= skip;
  }
  if (std::uint64_t{x} + length > clip_.right()) {
    const std::uint32_t keep = clip_.right() - x;
    AlphaRuns::break_at(alpha, runs, keep);
    // Ends the list early. keep is below length here, so the index lies before the old terminator.
    runs[keep] = 0;
  }
  inner_->blit_anti_h(x, y, alpha, runs);
}

void RectClipBlitter::blit_v(std::uint32_t x, std::uint32_t y, std::uint32_t height, std::uint8_t alpha) {
  if (x < clip_.left() || x >= clip_.right()) return;
  // Computed in 64 bits so that y + height cannot wrap. Rows 2 to 11 against a clip of rows 5 to 7
  // become three rows from 5.
  const std::uint64_t top = std::max<std::uint64_t>(y, clip_.top());
  const std::uint64_t bottom = std::min<std::uint64_t>(std::uint64_t{y} + height, clip_.bottom());
  if (bottom <= top) return;
  inner_->blit_v(x, static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(bottom - top), alpha);
}

// Goes through the clipped blit_anti_h, so a pair straddling the border loses just the pixel
// outside.
void RectClipBlitter::blit_anti_h2(std::uint32_t x, std::uint32_t y, std::uint8_t alpha0, std::uint8_t alpha1) {
  std::array<std::uint8_t, 3> alphas{alpha0, alpha1, 0};
  std::array<std::uint16_t, 3> runs{1, 1, 0};
  blit_anti_h(x, y, alphas, runs);
}

// The two pixels lie in different rows, and a run covers one row, so each is sent and clipped
// separately.
void RectClipBlitter::blit_anti_v2(std::uint32_t x, std::uint32_t y, std::uint8_t alpha0, std::uint8_t alpha1) {
  std::array<std::uint8_t, 2> a0{alpha0, 0};
  std::array<std::uint16_t, 2> r0{1, 0};
  blit_anti_h(x, y, a0, r0);
  std::array<std::uint8_t, 2> a1{alpha1, 0};
  std::array<std::uint16_t, 2> r1{1, 0};
  blit_anti_h(x, y + 1, a1, r1);
}

}  // namespace vorn_pixmill::scan::hairline_aa
