#include "pixmill/painter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pixmill/coverage_blit.h"
#include "pixmill/log.h"
#include "pixmill/mask.h"
#include "pixmill/pipeline/blitter.h"
#include "pixmill/pipeline/pipeline.h"
#include "pixmill/pixmap.h"
#include "pixmill/alpha_runs.h"
#include "pixmill/scan/hairline.h"
#include "pixmill/scan/hairline_aa.h"
#include "pixmill/scan/path.h"
#include "pixmill/scan/path_aa.h"
#include "pixmill/scan/scan.h"
#include "pixmill/stroke_clip.h"
#include "pixmill_path/dash.h"
#include "pixmill_path/path.h"
#include "pixmill_path/path_builder.h"
#include "pixmill_path/scalar.h"
#include "pixmill_path/stroker.h"

namespace vorn_pixmill {
namespace {

using vorn_pixmill_path::IntRect;
using vorn_pixmill_path::LineCap;
using vorn_pixmill_path::LineJoin;
using vorn_pixmill_path::Path;
using vorn_pixmill_path::Point;
using vorn_pixmill_path::Rect;
using vorn_pixmill_path::Stroke;
using vorn_pixmill_path::Transform;

constexpr const char* kPainterTarget = "vorn_pixmill::painter";
constexpr const char* kMaskTarget = "vorn_pixmill::mask";
constexpr const char* kTransformFailed = "path transformation failed";
// Four such values still add up to a finite f32 in the curve maths.
constexpr float kMaxCoordinate = std::numeric_limits<float>::max() / 4.0f;

// The refusals shared by the path fills; false after a warning.
bool fillable(const Rect& b, const char* target) {
  if (std::fabs(b.right() - b.left()) <= vorn_pixmill_path::scalar::kNearlyZero ||
      std::fabs(b.bottom() - b.top()) <= vorn_pixmill_path::scalar::kNearlyZero) {
    log::warn(target, "empty paths and horizontal/vertical lines cannot be filled");
    return false;
  }
  auto in_range = [](float v) { return v >= -kMaxCoordinate && v <= kMaxCoordinate; };
  if (!in_range(b.left()) || !in_range(b.top()) || !in_range(b.right()) || !in_range(b.bottom())) {
    log::warn(target, "path coordinates are too big");
    return false;
  }
  return true;
}

namespace pixmap_drawing {

// Offsets and sizes below 2^22 keep every pixel centre, and the f32
// arithmetic the pattern pipeline does on it, exact.
constexpr std::int64_t kExactCoordinate = std::int64_t{1} << 22;

// One pixel of source drawn over dst by source-over, scaled by opacity
// first when it is not 1, in the f32 arithmetic of the pattern pipeline's
// nearest-pixel sampling: bytes × the f32 nearest 1/255, s + d·(1 − sa),
// then clamped and rounded half to even to bytes.
#if defined(__SSE2__)
inline void source_over_pixel(std::uint8_t* dst, const std::uint8_t* src, __m128 opacity, bool scaled) noexcept {
  std::int32_t s_bits, d_bits;
  std::memcpy(&s_bits, src, 4);
  std::memcpy(&d_bits, dst, 4);
  // A clear source pixel leaves the bytes as they are: d·1 comes back to
  // the same byte.
  if (s_bits == 0) return;
  const __m128i zero = _mm_setzero_si128();
  const __m128 inv255 = _mm_set1_ps(1.0f / 255.0f);
  auto to_float = [&](std::int32_t bits) {
    const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero);
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)), inv255);
  };
  __m128 s = to_float(s_bits);
  if (scaled) s = _mm_mul_ps(s, opacity);
  const __m128 d = to_float(d_bits);
  const __m128 sa = _mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 3, 3, 3));
  const __m128 v = _mm_add_ps(s, _mm_mul_ps(d, _mm_sub_ps(_mm_set1_ps(1.0f), sa)));
  const __m128 clamped = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  const __m128 big = _mm_set1_ps(8388608.0f);
  const __m128 rounded = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(clamped, _mm_set1_ps(255.0f)), big), big);
  const __m128i words = _mm_packs_epi32(_mm_cvttps_epi32(rounded), zero);
  const std::int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(words, zero));
  std::memcpy(dst, &out, 4);
}
#else
inline void source_over_pixel(std::uint8_t* dst, const std::uint8_t* src, float opacity, bool scaled) noexcept {
  if (src[0] == 0 && src[1] == 0 && src[2] == 0 && src[3] == 0) return;
  constexpr float kInv255 = 1.0f / 255.0f;
  float s[4];
  for (int c = 0; c < 4; ++c) {
    s[c] = static_cast<float>(src[c]) * kInv255;
    if (scaled) s[c] = s[c] * opacity;
  }
  const float keep = 1.0f - s[3];
  for (int c = 0; c < 4; ++c) {
    const float v = s[c] + static_cast<float>(dst[c]) * kInv255 * keep;
    const float clamped = std::min(std::max(v, 0.0f), 1.0f);
    const float rounded = (clamped * 255.0f + 8388608.0f) - 8388608.0f;
    dst[c] = static_cast<std::uint8_t>(static_cast<std::int32_t>(rounded));
  }
}
#endif

// source drawn with its top-left pixel at (x, y) of target by source-over
// at opacity (above 0, at most 1): the pixels the pattern pipeline gives
// for a whole-pixel offset, without a pipeline run per eight pixels. False
// when the offset or sizes are too large for that to hold.
bool source_over_at(PixmapMut& target, std::int32_t x, std::int32_t y, PixmapRef source, float opacity) {
  const std::int64_t sw = source.width(), sh = source.height();
  if (std::abs(std::int64_t{x}) >= kExactCoordinate || std::abs(std::int64_t{y}) >= kExactCoordinate ||
      sw >= kExactCoordinate || sh >= kExactCoordinate || target.width() >= kExactCoordinate ||
      target.height() >= kExactCoordinate) {
    return false;
  }
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t top = std::max<std::int64_t>(y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + sw, target.width());
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + sh, target.height());
  if (left >= right || top >= bottom) return true;
#if defined(__SSE2__)
  const __m128 factor = _mm_set1_ps(opacity);
#else
  const float factor = opacity;
#endif
  const bool scaled = opacity != 1.0f;
  const std::span<std::uint8_t> out = target.data();
  const std::span<const std::uint8_t> in = source.data();
  const auto count = static_cast<std::size_t>(right - left);
  for (std::int64_t row = top; row < bottom; ++row) {
    const auto at = static_cast<std::size_t>((row * target.stride() + left) * 4);
    const auto from = static_cast<std::size_t>(((row - y) * source.stride() + (left - x)) * 4);
    if (at + count * 4 > out.size() || from + count * 4 > in.size()) {
      pipeline::internal_error("pixmap drawn outside its target or source");
    }
    std::uint8_t* d = out.data() + at;
    const std::uint8_t* s = in.data() + from;
    // An opaque source pixel at full opacity comes out as it is (each
    // byte × 1/255 × 255 rounds back to itself, the backdrop × (1 − 1) to
    // nothing): an image put down whole is copied.
    if (!scaled) {
      for (std::size_t i = 0; i < count; ++i) {
        if (s[i * 4 + 3] == 255) std::memcpy(d + i * 4, s + i * 4, 4);
        else source_over_pixel(d + i * 4, s + i * 4, factor, false);
      }
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) source_over_pixel(d + i * 4, s + i * 4, factor, scaled);
  }
  return true;
}

}  // namespace pixmap_drawing

void scan_path(const Path& path, FillRule fill_rule, bool anti_alias, const PixelRect& clip, Blitter& blitter) {
  if (anti_alias) {
    scan::path_aa::fill_path(path, fill_rule, clip, blitter);
  } else {
    scan::path::fill_path(path, fill_rule, clip, blitter);
  }
}

bool fits_one_tile(std::uint32_t width, std::uint32_t height) noexcept {
  return width <= painter::kMaxTileSize && height <= painter::kMaxTileSize;
}

// Drawing in a page's rows (RowPlacement).
namespace row_placement {

// Whether a drawing can be made in the page's rows: the target's first row
// lies on the page.
bool usable(const RowPlacement& placement) noexcept { return placement.origin < placement.page_rows; }

// A page transform moved into the target's rows, as a drawing with no
// placement takes it.
Transform into_rows(Transform t, const RowPlacement& placement) noexcept {
  t.translate_y -= static_cast<float>(placement.origin);
  return t;
}

// The rows of the page the target keeps: none when it keeps none.
std::optional<PixelRect> rows_of(std::uint32_t width, std::uint32_t height, const RowPlacement& placement) noexcept {
  const std::uint64_t top = std::max(placement.origin, placement.kept_first);
  const std::uint64_t bottom = std::min<std::uint64_t>(
      {std::uint64_t{placement.origin} + height, placement.page_rows, placement.kept_end});
  if (top >= bottom) return std::nullopt;
  return PixelRect::from_xywh(0, static_cast<std::uint32_t>(top), width, static_cast<std::uint32_t>(bottom - top));
}

// A page larger than the filler's range is drawn in frames: windows of it
// of at most kMaxTileSize a side, each scanned in coordinates of its own
// (the page's, moved by its first column and row by whole pixels). Which
// frames a drawing is scanned in follows from where it lies on the page
// alone, never from the target's tiles or rows, so that each pixel comes
// out the same whichever band or tile shows it, and a drawing that fits one
// frame is scanned as the same drawing moved by whole frame steps onto a
// smaller page. A drawing within the first kMaxTileSize columns (rows) is
// scanned in the page's own coordinates; one further out in a frame
// starting on the kFrameStep grid at or before it, so that any drawing of
// at most kFrameStep pixels fits one frame. Wider ones are cut into frames
// of kMaxTileSize from there.
constexpr std::uint32_t kFrameStep = 4096;

// The columns (or rows) [first, end) of a page side of n pixels whose
// frames hold a drawing reaching lo .. hi: none when it misses the page.
std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_span(float lo, float hi, std::uint32_t n) noexcept {
  const double first = std::max(0.0, std::floor(double{lo}));
  const double end = std::min(static_cast<double>(n), std::ceil(double{hi}));
  if (!(first < end)) return std::nullopt;
  const auto e = static_cast<std::uint32_t>(end);
  if (e <= painter::kMaxTileSize) return std::pair<std::uint32_t, std::uint32_t>{0, e};
  return std::pair<std::uint32_t, std::uint32_t>{static_cast<std::uint32_t>(first) / kFrameStep * kFrameStep, e};
}

// One frame as a drawing into the target scans it.
struct Frame {
  std::uint32_t x, y;    // the page's pixel at the frame's (0, 0)
  PixelRect clip;        // the frame, in its own coordinates
  PixelRect rows;        // the rows of it the target keeps, in its coordinates
  IntRect part;          // the part of the target drawn into
  std::uint32_t origin;  // the frame's row at the part's row 0
  bool moved() const noexcept { return x != 0 || y != 0; }
};

// Calls draw(frame) for each frame of a drawing whose page bounds are
// `bounds` (outset by `reach` pixels) that meets the rows the target keeps,
// left to right, top to bottom; draw returns false to stop. The target, of
// width × height pixels, shows the page's full width.
template <class Draw>
void for_each_frame(const Rect& bounds, float reach, std::uint32_t width, std::uint32_t height,
                    const RowPlacement& placement, Draw&& draw) {
  const std::optional<PixelRect> kept = rows_of(width, height, placement);
  if (!kept) return;
  const auto columns = frame_span(bounds.left() - reach, bounds.right() + reach, width);
  const auto rows = frame_span(bounds.top() - reach, bounds.bottom() + reach, placement.page_rows);
  if (!columns || !rows) return;
  constexpr std::uint64_t kSide = painter::kMaxTileSize;
  for (std::uint64_t fy = rows->first; fy < rows->second; fy += kSide) {
    const std::uint64_t fh = std::min<std::uint64_t>(kSide, placement.page_rows - fy);
    const std::uint64_t r0 = std::max<std::uint64_t>(kept->top(), fy);
    const std::uint64_t r1 = std::min<std::uint64_t>(kept->bottom(), fy + fh);
    if (r0 >= r1) continue;
    // The part starts at the target's first row unless the frame starts
    // below it.
    const std::uint64_t part_top = fy > placement.origin ? fy - placement.origin : 0;
    for (std::uint64_t fx = columns->first; fx < columns->second; fx += kSide) {
      const std::uint64_t fw = std::min<std::uint64_t>(kSide, width - fx);
      const std::optional<PixelRect> clip =
          PixelRect::from_xywh(0, 0, static_cast<std::uint32_t>(fw), static_cast<std::uint32_t>(fh));
      const std::optional<PixelRect> scanned =
          PixelRect::from_xywh(0, static_cast<std::uint32_t>(r0 - fy), static_cast<std::uint32_t>(fw),
                               static_cast<std::uint32_t>(r1 - r0));
      const std::optional<IntRect> part =
          IntRect::from_xywh(static_cast<std::int32_t>(fx), static_cast<std::int32_t>(part_top),
                             static_cast<std::uint32_t>(fw), static_cast<std::uint32_t>(height - part_top));
      if (!clip || !scanned || !part) continue;
      const Frame f{static_cast<std::uint32_t>(fx), static_cast<std::uint32_t>(fy), *clip, *scanned, *part,
                    static_cast<std::uint32_t>(placement.origin + part_top - fy)};
      if (!draw(f)) return;
    }
  }
}

// Whether every frame of a drawing of these bounds is the page's own
// coordinates: one frame at the page's origin.
bool single_unmoved_frame(const Rect& bounds, float reach, std::uint32_t width, const RowPlacement& placement) {
  const auto columns = frame_span(bounds.left() - reach, bounds.right() + reach, width);
  const auto rows = frame_span(bounds.top() - reach, bounds.bottom() + reach, placement.page_rows);
  return columns && rows && columns->first == 0 && rows->first == 0 && columns->second <= painter::kMaxTileSize &&
         rows->second <= painter::kMaxTileSize;
}

// Whether a drawing of these bounds lies in one frame that does not start
// at the page's origin.
bool one_moved_frame(const Rect& bounds, std::uint32_t width, const RowPlacement& placement) {
  const auto columns = frame_span(bounds.left(), bounds.right(), width);
  const auto rows = frame_span(bounds.top(), bounds.bottom(), placement.page_rows);
  return columns && rows && (columns->first != 0 || rows->first != 0) &&
         columns->second - columns->first <= painter::kMaxTileSize &&
         rows->second - rows->first <= painter::kMaxTileSize;
}

// path in the frame's coordinates: path itself, or its move into `moved`;
// null (after the warning) when it cannot be moved.
const Path* path_in_frame(const Path& path, const Frame& f, std::optional<Path>& moved, const char* target) {
  if (!f.moved()) return &path;
  moved = path.transform(Transform::from_translate(-static_cast<float>(f.x), -static_cast<float>(f.y)));
  if (!moved) {
    log::warn(target, kTransformFailed);
    return nullptr;
  }
  return &*moved;
}

// A fill of a path in the page's pixels, scanned in the frame's rows.
void scan_frame(const Path& path, FillRule fill_rule, bool anti_alias, const Frame& f, Blitter& blitter) {
  if (anti_alias) {
    scan::path_aa::fill_path_in_rows(path, fill_rule, f.clip, f.rows, f.origin, blitter);
  } else {
    scan::path::fill_path_in_rows(path, fill_rule, f.clip, f.rows, f.origin, blitter);
  }
}

// Passes on the rows of a page that a target shows, moved into the
// target's rows, and drops the others.
class RowWindow final : public Blitter {
 public:
  // Rows [top, bottom) of the page, the target's row 0 being the page's
  // row origin.
  RowWindow(Blitter& inner, std::uint32_t origin, const PixelRect& rows) noexcept
      : inner_(&inner), origin_(origin), top_(rows.top()), bottom_(rows.bottom()) {}

  void blit_h(std::uint32_t x, std::uint32_t y, std::uint32_t width) override {
    if (shows(y)) inner_->blit_h(x, y - origin_, width);
  }
  void blit_anti_h(std::uint32_t x, std::uint32_t y, std::span<std::uint8_t> alpha,
                   std::span<std::uint16_t> runs) override {
    if (shows(y)) inner_->blit_anti_h(x, y - origin_, alpha, runs);
  }
  void blit_v(std::uint32_t x, std::uint32_t y, std::uint32_t height, std::uint8_t alpha) override {
    const std::uint64_t first = std::max<std::uint64_t>(y, top_);
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{y} + height, bottom_);
    if (first < end) {
      inner_->blit_v(x, static_cast<std::uint32_t>(first - origin_), static_cast<std::uint32_t>(end - first), alpha);
    }
  }
  void blit_anti_h2(std::uint32_t x, std::uint32_t y, std::uint8_t alpha0, std::uint8_t alpha1) override {
    if (shows(y)) inner_->blit_anti_h2(x, y - origin_, alpha0, alpha1);
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> rows_passed() const noexcept override {
    return std::pair<std::uint32_t, std::uint32_t>{top_, bottom_};
  }
  void blit_anti_v2(std::uint32_t x, std::uint32_t y, std::uint8_t alpha0, std::uint8_t alpha1) override {
    const bool first = shows(y), second = y + 1 > y && shows(y + 1);
    if (first && second) {
      inner_->blit_anti_v2(x, y - origin_, alpha0, alpha1);
    } else if (first) {
      inner_->blit_v(x, y - origin_, 1, alpha0);
    } else if (second) {
      inner_->blit_v(x, y + 1 - origin_, 1, alpha1);
    }
  }

 private:
  bool shows(std::uint32_t y) const noexcept { return y >= top_ && y < bottom_; }

  Blitter* inner_;
  std::uint32_t origin_, top_, bottom_;
};

}  // namespace row_placement

// Runs draw(path, tile) for every tile of a large target with the path
// moved into the tile's coordinates (move_shader follows it), then moves
// it back. A path that cannot be moved in ends the loop with a warning;
// one that cannot be moved back ends it silently.
template <class MoveShader, class Draw>
void for_each_tile(const Path& path, std::uint32_t width, std::uint32_t height, const char* target,
                   MoveShader&& move_shader, Draw&& draw) {
  std::optional<Path> cur = path;
  for (const PixelRect& tile : painter::tiles(width, height)) {
    const auto tx = static_cast<float>(tile.x());
    const auto ty = static_cast<float>(tile.y());
    cur = std::move(*cur).transform(Transform::from_translate(-tx, -ty));
    if (!cur) {
      log::warn(target, kTransformFailed);
      return;
    }
    move_shader(Transform::from_translate(-tx, -ty));
    draw(*cur, tile);
    cur = std::move(*cur).transform(Transform::from_translate(tx, ty));
    if (!cur) return;
    move_shader(Transform::from_translate(tx, ty));
  }
}

void fill_mask(MaskMut mask, const Path& path, FillRule fill_rule, bool anti_alias, const Transform& transform,
               const RowPlacement* placement) {
  if (placement) {
    if (!row_placement::usable(*placement)) {
      fill_mask(mask, path, fill_rule, anti_alias, row_placement::into_rows(transform, *placement), nullptr);
      return;
    }
    std::optional<Path> moved;
    const Path* on_page = &path;
    if (!transform.is_identity()) {
      moved = path.transform(transform);
      if (!moved) {
        log::warn(kMaskTarget, kTransformFailed);
        return;
      }
      on_page = &*moved;
    }
    if (!fillable(on_page->bounds(), kMaskTarget)) return;
    row_placement::for_each_frame(
        on_page->bounds(), 0.0f, mask.width(), mask.height(), *placement, [&](const row_placement::Frame& f) {
          std::optional<Path> in_frame;
          const Path* p = row_placement::path_in_frame(*on_page, f, in_frame, kMaskTarget);
          if (!p) return false;
          const std::optional<MaskMut> part = mask.submask(f.part);
          if (!part) return true;
          RasterPipelineBlitter blitter = RasterPipelineBlitter::make_mask(*part);
          row_placement::scan_frame(*p, fill_rule, anti_alias, f, blitter);
          return true;
        });
    return;
  }
  if (!transform.is_identity()) {
    const std::optional<Path> moved = path.transform(transform);
    if (!moved) {
      log::warn(kMaskTarget, kTransformFailed);
      return;
    }
    fill_mask(mask, *moved, fill_rule, anti_alias, Transform::identity(), nullptr);
    return;
  }
  if (!fillable(path.bounds(), kMaskTarget)) return;

  if (fits_one_tile(mask.width(), mask.height())) {
    RasterPipelineBlitter blitter = RasterPipelineBlitter::make_mask(mask);
    scan_path(path, fill_rule, anti_alias, *PixelRect::from_size(mask.size()), blitter);
    return;
  }
  for_each_tile(
      path, mask.width(), mask.height(), kMaskTarget, [](const Transform&) {},
      [&](const Path& p, const PixelRect& tile) {
        const std::optional<MaskMut> part = mask.submask(tile.to_int_rect());
        if (!part) return;
        RasterPipelineBlitter blitter = RasterPipelineBlitter::make_mask(*part);
        scan_path(p, fill_rule, anti_alias, *PixelRect::from_size(part->size()), blitter);
      });
}

// What a stroke can reach of the target.
struct StrokeReach {
  bool misses = false;       // nothing of it can touch the target
  std::optional<Rect> near;  // the target outset by the stroke's reach (device)
  bool cut = false;          // the path runs far beyond near: cut it to near before outlining
};

// How far the outline can lie from the path, in device pixels along each
// axis: half the width, times the miter limit for miter joins and √2 for
// square caps, mapped by the transform, plus room for anti-aliasing and
// curve fitting. Infinite or NaN when the stroke or transform is.
std::pair<double, double> stroke_device_reach(const Stroke& stroke, const Transform& ts) noexcept {
  constexpr double kStrokeReachSlack = 8.0;
  const bool miter = stroke.line_join == LineJoin::Miter || stroke.line_join == LineJoin::MiterClip;
  const double join = miter && stroke.miter_limit > 1.0f ? double{stroke.miter_limit} : 1.0;
  const double cap = stroke.line_cap == LineCap::Square ? 1.4142135623730951 : 1.0;
  const double reach = 0.5 * double{stroke.width} * std::max(join, cap);
  return {reach * std::hypot(double{ts.scale_x}, double{ts.skew_x}) + kStrokeReachSlack,
          reach * std::hypot(double{ts.skew_y}, double{ts.scale_y}) + kStrokeReachSlack};
}

// The device bounds of path under the transform, in double precision: the
// images of its bounds' corners hold the image of the path.
struct DeviceBounds {
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
};

DeviceBounds device_bounds(const Path& path, const Transform& ts) noexcept {
  const Rect& b = path.bounds();
  DeviceBounds d;
  for (const Point p : {Point{b.left(), b.top()}, Point{b.right(), b.top()}, Point{b.left(), b.bottom()},
                        Point{b.right(), b.bottom()}}) {
    const double x = double{ts.scale_x} * p.x + double{ts.skew_x} * p.y + double{ts.translate_x};
    const double y = double{ts.skew_y} * p.x + double{ts.scale_y} * p.y + double{ts.translate_y};
    d.min_x = std::min(d.min_x, x);
    d.max_x = std::max(d.max_x, x);
    d.min_y = std::min(d.min_y, y);
    d.max_y = std::max(d.max_y, y);
  }
  return d;
}

// The box a stroke of path can paint in the transform's pixels: the
// images of its bounds' corners outset by the stroke's reach. None when it
// is not finite.
std::optional<Rect> stroke_box(const Path& path, const Stroke& stroke, const Transform& ts) noexcept {
  const auto [rx, ry] = stroke_device_reach(stroke, ts);
  const auto [min_x, min_y, max_x, max_y] = device_bounds(path, ts);
  // Beyond this the frames of a page cannot hold it anyway.
  constexpr double kBoxLimit = 1e30;
  for (const double v : {min_x - rx, min_y - ry, max_x + rx, max_y + ry}) {
    if (!(std::fabs(v) < kBoxLimit)) return std::nullopt;
  }
  return Rect::from_ltrb(static_cast<float>(min_x - rx), static_cast<float>(min_y - ry),
                         static_cast<float>(max_x + rx), static_cast<float>(max_y + ry));
}

// The target's rows start at row top of the transform's pixels.
StrokeReach stroke_reach(const Path& path, const Stroke& stroke, const Transform& ts, std::uint32_t width,
                         std::uint32_t height, std::uint32_t top) noexcept {
  const auto [rx, ry] = stroke_device_reach(stroke, ts);
  if (!std::isfinite(rx) || !std::isfinite(ry)) return {};
  const auto [min_x, min_y, max_x, max_y] = device_bounds(path, ts);
  if (!std::isfinite(min_x) || !std::isfinite(max_x) || !std::isfinite(min_y) || !std::isfinite(max_y)) return {};
  const double w = width, y0 = top, y1 = static_cast<double>(top) + height;
  StrokeReach out;
  if (max_x + rx < 0.0 || min_x - rx > w || max_y + ry < y0 || min_y - ry > y1) {
    out.misses = true;
    return out;
  }
  // A reach this large covers any target: nothing is cut.
  constexpr double kStrokeReachLimit = 1e30;
  if (rx > kStrokeReachLimit || ry > kStrokeReachLimit) return out;
  out.near = Rect::from_ltrb(static_cast<float>(-rx), static_cast<float>(y0 - ry), static_cast<float>(w + rx),
                             static_cast<float>(y1 + ry));
  const double far = painter::kStrokeCutDistance;
  out.cut = out.near && (min_x < -(rx + far) || max_x > w + rx + far || min_y < y0 - (ry + far) ||
                         max_y > y1 + ry + far);
  return out;
}

// Whether dashing path is within bounded work. The dasher measures curves
// by halving them until they are flat within half a device pixel, down to
// a million pieces a curve, and keeps a contour's pieces in memory: curves
// bulging 10^12 pixels from their chord make it hold gigabytes. Each piece
// quarters the bulge, so a curve bulging b tolerances needs about 2·√b
// pieces; a few pieces a segment are free, and beyond them a path may need
// about a million.
bool dash_work_bounded(const Path& path, float res_scale) noexcept {
  constexpr double kDashFreePieces = 16.0;
  constexpr double kDashPieceBudget = 1048576.0;
  constexpr double kDashMaxPiecesPerCurve = 1048576.0;
  const double tolerance = 0.5 / double{res_scale};
  double excess = 0.0;
  auto add = [&](double bulge) {
    if (!(bulge > tolerance)) return;
    const double pieces = std::min(kDashMaxPiecesPerCurve, 2.0 * std::sqrt(bulge / tolerance) + 1.0);
    excess += std::max(0.0, pieces - kDashFreePieces);
  };
  auto far = [](Point p, double x, double y) { return std::max(std::fabs(p.x - x), std::fabs(p.y - y)); };
  vorn_pixmill_path::PathSegmentsIter iter = path.segments();
  Point last{};
  while (const std::optional<vorn_pixmill_path::RasterSegment> seg = iter.next()) {
    using RS = vorn_pixmill_path::RasterSegment;
    if (const auto* m = seg->get_if<RS::MoveTo>()) {
      last = m->p;
    } else if (const auto* l = seg->get_if<RS::LineTo>()) {
      last = l->p;
    } else if (const auto* q = seg->get_if<RS::QuadTo>()) {
      add(0.5 * far(q->p1, (double{last.x} + q->p.x) * 0.5, (double{last.y} + q->p.y) * 0.5));
      last = q->p;
    } else if (const auto* c = seg->get_if<RS::CubicTo>()) {
      const double dx = double{c->p.x} - last.x, dy = double{c->p.y} - last.y;
      add(std::max(far(c->p1, last.x + dx / 3.0, last.y + dy / 3.0),
                   far(c->p2, last.x + dx * 2.0 / 3.0, last.y + dy * 2.0 / 3.0)));
      last = c->p;
    } else {
      last = iter.current_point();
    }
  }
  return excess <= kDashPieceBudget;
}

// Keeps every request of the hairline drawers inside the target, whatever
// rounding at the clip's edges may give.
class HairlineTargetGuard final : public Blitter {
 public:
  HairlineTargetGuard(Blitter& inner, std::uint32_t width, std::uint32_t height) noexcept
      : inner_(&inner), width_(width), height_(height) {}

  void blit_h(std::uint32_t x, std::uint32_t y, std::uint32_t width) override {
    if (x >= width_ || y >= height_ || width == 0) return;
    inner_->blit_h(x, y, std::min(width, width_ - x));
  }
  void blit_anti_h(std::uint32_t x, std::uint32_t y, std::span<std::uint8_t> alpha,
                   std::span<std::uint16_t> runs) override {
    if (x >= width_ || y >= height_) return;
    std::size_t length = 0;
    while (length < runs.size() && runs[length] != 0) length += runs[length];
    if (length >= runs.size()) return;
    if (x + length > width_) {
      const std::uint32_t keep = width_ - x;
      AlphaRuns::break_at(alpha, runs, keep);
      runs[keep] = 0;
    }
    inner_->blit_anti_h(x, y, alpha, runs);
  }
  void blit_v(std::uint32_t x, std::uint32_t y, std::uint32_t height, std::uint8_t alpha) override {
    if (x >= width_ || y >= height_ || height == 0) return;
    inner_->blit_v(x, y, std::min(height, height_ - y), alpha);
  }
  void blit_anti_h2(std::uint32_t x, std::uint32_t y, std::uint8_t alpha0, std::uint8_t alpha1) override {
    if (x >= width_ || y >= height_) return;
    if (x + 1 < width_) {
      inner_->blit_anti_h2(x, y, alpha0, alpha1);
    } else {
      inner_->blit_v(x, y, 1, alpha0);
    }
  }
  void blit_anti_v2(std::uint32_t x, std::uint32_t y, std::uint8_t alpha0, std::uint8_t alpha1) override {
    if (x >= width_ || y >= height_) return;
    if (y + 1 < height_) {
      inner_->blit_anti_v2(x, y, alpha0, alpha1);
    } else {
      inner_->blit_v(x, y, 1, alpha0);
    }
  }

 private:
  Blitter* inner_;
  std::uint32_t width_, height_;
};

}  // namespace

void Paint::set_color(const Color& color) { shader = Shader::SolidColor{color}; }

void Paint::set_color_rgba8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  set_color(Color::from_rgba8(r, g, b, a));
}

std::vector<PixelRect> painter::tiles(std::uint32_t width, std::uint32_t height) {
  std::vector<PixelRect> out;
  for (std::uint64_t y = 0; y < height; y += kMaxTileSize) {
    const auto h = static_cast<std::uint32_t>(std::min<std::uint64_t>(kMaxTileSize, height - y));
    for (std::uint64_t x = 0; x < width; x += kMaxTileSize) {
      const auto w = static_cast<std::uint32_t>(std::min<std::uint64_t>(kMaxTileSize, width - x));
      if (const auto r = PixelRect::from_xywh(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), w, h)) {
        out.push_back(*r);
      }
    }
  }
  return out;
}

void PixmapMut::fill_path(const Path& path, const Paint& paint, FillRule fill_rule, const Transform& transform,
                          std::optional<MaskRef> mask, const RowPlacement* placement) {
  if (placement) {
    if (!row_placement::usable(*placement)) {
      fill_path(path, paint, fill_rule, row_placement::into_rows(transform, *placement), mask);
      return;
    }
    std::optional<Path> moved;
    const Path* on_page = &path;
    Paint mapped = paint;
    if (!transform.is_identity()) {
      moved = path.transform(transform);
      if (!moved) {
        log::warn(kPainterTarget, kTransformFailed);
        return;
      }
      mapped.shader.transform(transform);
      on_page = &*moved;
    }
    if (!fillable(on_page->bounds(), kPainterTarget)) return;
    const bool single = row_placement::single_unmoved_frame(on_page->bounds(), 0.0f, width_, *placement);
    row_placement::for_each_frame(
        on_page->bounds(), 0.0f, width_, height_, *placement, [&](const row_placement::Frame& f) {
          std::optional<Path> in_frame;
          const Path* p = row_placement::path_in_frame(*on_page, f, in_frame, kPainterTarget);
          if (!p) return false;
          const std::optional<PixmapMut> part = subpixmap(f.part);
          if (!part) return true;
          std::optional<MaskRef> part_mask;
          if (mask) {
            part_mask = mask->submask(f.part);
            if (!part_mask) return true;
          }
          // The shader draws in the frame's coordinates too.
          std::optional<Paint> framed;
          if (!single) framed = mapped;
          Paint& frame_paint = framed ? *framed : mapped;
          if (f.moved()) {
            frame_paint.shader.transform(
                Transform::from_translate(-static_cast<float>(f.x), -static_cast<float>(f.y)));
          }
          frame_paint.shader.place_rows(f.origin);
          std::optional<RasterPipelineBlitter> blitter = RasterPipelineBlitter::make(frame_paint, part_mask, *part);
          if (!blitter) return true;
          row_placement::scan_frame(*p, fill_rule, paint.anti_alias, f, *blitter);
          return true;
        });
    return;
  }
  if (!transform.is_identity()) {
    const std::optional<Path> moved = path.transform(transform);
    if (!moved) {
      log::warn(kPainterTarget, kTransformFailed);
      return;
    }
    Paint mapped = paint;
    mapped.shader.transform(transform);
    fill_path(*moved, mapped, fill_rule, Transform::identity(), mask);
    return;
  }
  if (!fillable(path.bounds(), kPainterTarget)) return;

  if (fits_one_tile(width_, height_)) {
    std::optional<RasterPipelineBlitter> blitter = RasterPipelineBlitter::make(paint, mask, *this);
    if (!blitter) return;
    scan_path(path, fill_rule, paint.anti_alias, *PixelRect::from_size(size()), *blitter);
    return;
  }
  Paint moved_paint = paint;
  for_each_tile(
      path, width_, height_, kPainterTarget, [&](const Transform& ts) { moved_paint.shader.transform(ts); },
      [&](const Path& p, const PixelRect& tile) {
        const IntRect r = tile.to_int_rect();
        const std::optional<PixmapMut> part = subpixmap(r);
        if (!part) return;
        std::optional<MaskRef> part_mask;
        if (mask) {
          part_mask = mask->submask(r);
          if (!part_mask) return;
        }
        std::optional<RasterPipelineBlitter> blitter = RasterPipelineBlitter::make(moved_paint, part_mask, *part);
        if (!blitter) return;
        scan_path(p, fill_rule, moved_paint.anti_alias, *PixelRect::from_size(part->size()), *blitter);
      });
}

void PixmapMut::draw_coverage(std::int32_t x, std::int32_t y, MaskRef coverage, const Paint& paint,
                              std::optional<MaskRef> mask) {
  if (!fits_one_tile(width_, height_)) {
    // Placed on whole pixels, the coverage goes to each tile it meets as
    // to a target of that tile's size: every pixel as on a smaller page.
    constexpr std::int64_t kSide = painter::kMaxTileSize;
    const std::int64_t left = std::max<std::int64_t>(x, 0), top = std::max<std::int64_t>(y, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + coverage.width(), width_);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + coverage.height(), height_);
    for (std::int64_t ty = top / kSide * kSide; ty < bottom; ty += kSide) {
      for (std::int64_t tx = left / kSide * kSide; tx < right; tx += kSide) {
        const std::optional<IntRect> tile = IntRect::from_xywh(
            static_cast<std::int32_t>(tx), static_cast<std::int32_t>(ty),
            static_cast<std::uint32_t>(std::min<std::int64_t>(kSide, width_ - tx)),
            static_cast<std::uint32_t>(std::min<std::int64_t>(kSide, height_ - ty)));
        if (!tile) continue;
        std::optional<PixmapMut> part = subpixmap(*tile);
        if (!part) continue;
        std::optional<MaskRef> part_mask;
        if (mask) {
          part_mask = mask->submask(*tile);
          if (!part_mask) continue;
        }
        Paint moved = paint;
        moved.shader.transform(Transform::from_translate(-static_cast<float>(tx), -static_cast<float>(ty)));
        part->draw_coverage(static_cast<std::int32_t>(x - tx), static_cast<std::int32_t>(y - ty), coverage, moved,
                            part_mask);
      }
    }
    return;
  }
  if (const std::optional<CoverageBlit> direct = CoverageBlit::make(paint, mask, *this)) {
    direct->draw(x, y, coverage);
    return;
  }
  painter::draw_coverage_by_pipeline(*this, x, y, coverage, paint, mask);
}

void painter::draw_coverage_by_pipeline(PixmapMut target, std::int32_t x, std::int32_t y, MaskRef coverage,
                                        const Paint& paint, std::optional<MaskRef> mask) {
  const std::int64_t left = std::max<std::int64_t>(x, 0), top = std::max<std::int64_t>(y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + coverage.width(), target.width());
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + coverage.height(), target.height());
  if (left >= right || top >= bottom) return;
  std::optional<RasterPipelineBlitter> blitter = RasterPipelineBlitter::make(paint, mask, target);
  if (!blitter) return;
  const std::span<const std::uint8_t> values = coverage.data();
  const std::size_t stride = coverage.stride();
  // Rows go to the blitter as the scan converters hand theirs over, runs of
  // equal coverage in pieces of at most kPiece pixels.
  constexpr std::size_t kPiece = 256;
  std::array<std::uint8_t, kPiece + 1> alpha{};
  std::array<std::uint16_t, kPiece + 1> runs{};
  for (std::int64_t row = top; row < bottom; ++row) {
    const std::uint8_t* src = values.data() + static_cast<std::size_t>(row - y) * stride;
    for (std::int64_t start = left; start < right; start += static_cast<std::int64_t>(kPiece)) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(right - start, kPiece));
      const std::uint8_t* v = src + (start - x);
      std::size_t i = 0;
      bool any = false;
      while (i < n) {
        std::size_t j = i + 1;
        while (j < n && v[j] == v[i]) ++j;
        alpha[i] = v[i];
        runs[i] = static_cast<std::uint16_t>(j - i);
        any = any || v[i] != 0;
        i = j;
      }
      runs[n] = 0;
      if (!any) continue;
      blitter->blit_anti_h(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(row),
                           std::span<std::uint8_t>(alpha.data(), n + 1), std::span<std::uint16_t>(runs.data(), n + 1));
    }
  }
}

void PixmapMut::fill_rect(const Rect& rect, const Paint& paint, const Transform& transform,
                          std::optional<MaskRef> mask) {
  if (transform.is_identity() && fits_one_tile(width_, height_)) {
    std::optional<RasterPipelineBlitter> blitter = RasterPipelineBlitter::make(paint, mask, *this);
    if (!blitter) return;
    const PixelRect clip = *PixelRect::from_size(size());
    if (paint.anti_alias) {
      scan::hairline_aa::fill_rect(rect, clip, *blitter);
    } else {
      scan::fill_rect(rect, clip, *blitter);
    }
    return;
  }
  fill_path(vorn_pixmill_path::PathBuilder::from_rect(rect), paint, FillRule::Winding, transform, mask);
}

namespace {
namespace stroking {

void stroke_into(PixmapMut& target, const Path& path, const Paint& paint, const Stroke& stroke,
                 const Transform& transform, std::optional<MaskRef> mask, SharedStrokeOutline* shared,
                 const RowPlacement* placement);

// A stroke on a page larger than one frame that fits one frame away from
// the page's origin is drawn as the same stroke on a page of that frame
// alone: outlined and scanned in the frame's coordinates, a path in the
// page's pixels moved into them first, so that it comes out as the same
// stroke moved onto a smaller page does. False, drawing nothing, for any
// other stroke.
bool stroke_in_own_frame(PixmapMut& target, const Path& path, const Paint& paint, const Stroke& stroke,
                         const Transform& transform, std::optional<MaskRef> mask, SharedStrokeOutline* shared,
                         const RowPlacement& placement) {
  const std::optional<Rect> box = stroke_box(path, stroke, transform);
  if (!box || !row_placement::one_moved_frame(*box, target.width(), placement)) return false;
  row_placement::for_each_frame(*box, 0.0f, target.width(), target.height(), placement,
                                [&](const row_placement::Frame& f) {
    std::optional<PixmapMut> part = target.subpixmap(f.part);
    if (!part) return false;
    std::optional<MaskRef> part_mask;
    if (mask) {
      part_mask = mask->submask(f.part);
      if (!part_mask) return false;
    }
    const RowPlacement in_frame{f.origin, f.clip.height(), f.rows.top(), f.rows.bottom()};
    const Transform to_frame =
        transform.post_concat(Transform::from_translate(-static_cast<float>(f.x), -static_cast<float>(f.y)));
    if (to_frame.scale_x != 1.0f || to_frame.scale_y != 1.0f || to_frame.has_skew()) {
      stroke_into(*part, path, paint, stroke, to_frame, part_mask, shared, &in_frame);
      return false;
    }
    const std::optional<Path> moved = path.transform(to_frame);
    if (!moved) {
      log::warn(kPainterTarget, kTransformFailed);
      return false;
    }
    Paint moved_paint = paint;
    moved_paint.shader.transform(to_frame);
    // Every target of the stroke moves the path alike: the outline stays
    // the one they share.
    stroke_into(*part, *moved, moved_paint, stroke, Transform::identity(), part_mask, shared, &in_frame);
    return false;
  });
  return true;
}

void stroke_into(PixmapMut& target, const Path& path, const Paint& paint, const Stroke& stroke,
                 const Transform& transform, std::optional<MaskRef> mask, SharedStrokeOutline* shared,
                 const RowPlacement* placement) {
  if (placement && !row_placement::usable(*placement)) {
    stroke_into(target, path, paint, stroke, row_placement::into_rows(transform, *placement), mask, shared, nullptr);
    return;
  }
  const std::uint32_t width = target.width(), height = target.height();
  if (stroke.width < 0.0f) {
    log::warn(kPainterTarget, "negative stroke width isn't allowed");
    return;
  }
  if (placement && stroke_in_own_frame(target, path, paint, stroke, transform, mask, shared, *placement)) return;
  const float res_scale = vorn_pixmill_path::PathStroker::compute_resolution_scale(transform);
  // Dashing only removes parts of the path, so the whole path's reach
  // decides for the dashes too.
  // Drawn in a page's rows, a stroke is cut and its dashes left out as on
  // the whole page (whose rows a page of one band holds); it is drawn only
  // where it can reach the target's rows.
  const StrokeReach reach = stroke_reach(path, stroke, transform, width, placement ? placement->page_rows : height, 0);
  if (reach.misses) return;
  if (placement && stroke_reach(path, stroke, transform, width, height, placement->origin).misses) return;

  std::optional<Path> dashed;
  const Path* src = &path;
  if (stroke.dash) {
    if (!dash_work_bounded(path, res_scale)) {
      log::warn(kPainterTarget, "path dashing failed");
      return;
    }
    dashed = path.dash(*stroke.dash, res_scale);
    if (!dashed) {
      log::warn(kPainterTarget, "path dashing failed");
      return;
    }
    src = &*dashed;
  }

  bool hairline = false;
  float coverage = 1.0f;
  if (stroke.width == 0.0f) {
    hairline = true;
  } else if (paint.anti_alias) {
    Transform linear = transform;
    linear.translate_x = 0.0f;
    linear.translate_y = 0.0f;
    Point v[2] = {Point{stroke.width, 0.0f}, Point{0.0f, stroke.width}};
    linear.map_points(v);
    auto fast_len = [](Point p) {
      const float x = std::fabs(p.x), y = std::fabs(p.y);
      return std::max(x, y) + std::min(x, y) * 0.5f;
    };
    const float l0 = fast_len(v[0]);
    const float l1 = fast_len(v[1]);
    if (l0 <= 1.0f && l1 <= 1.0f) {
      hairline = true;
      coverage = (l0 + l1) * 0.5f;
    }
  }

  if (hairline) {
    Paint thin = paint;
    if (coverage != 1.0f && blend_mode::coverage_scales_source(thin.blend_mode)) {
      const auto scale = static_cast<std::int32_t>(coverage * 256.0f);
      thin.shader.apply_opacity(static_cast<float>((scale * 255) >> 8) / 255.0f);
    }
    std::optional<Path> mapped;
    const Path* device_path = src;
    if (!transform.is_identity()) {
      mapped = src->transform(transform);
      if (!mapped) {
        log::warn(kPainterTarget, kTransformFailed);
        return;
      }
      thin.shader.transform(transform);
      device_path = &*mapped;
    }
    if (placement) {
      PixmapMut::stroke_hairline_in_rows(*device_path, thin, stroke.line_cap, mask, target, *placement);
      return;
    }
    if (fits_one_tile(width, height)) {
      PixmapMut::stroke_hairline(*device_path, thin, stroke.line_cap, mask, target);
      return;
    }
    for_each_tile(
        *device_path, width, height, kPainterTarget, [&](const Transform& ts) { thin.shader.transform(ts); },
        [&](const Path& p, const PixelRect& tile) {
          const IntRect r = tile.to_int_rect();
          const std::optional<PixmapMut> part = target.subpixmap(r);
          if (!part) return;
          std::optional<MaskRef> part_mask;
          if (mask) {
            part_mask = mask->submask(r);
            if (!part_mask) return;
          }
          PixmapMut::stroke_hairline(p, thin, stroke.line_cap, part_mask, *part);
        });
    return;
  }

  std::optional<Path> cut;
  if (reach.cut) {
    cut = stroke_clip::cut_to_rect(*src, transform, *reach.near);
    if (!cut) return;  // nothing of it comes near the target
    src = &*cut;
  } else if (dashed && reach.near) {
    // Dashes that cannot reach the target are not outlined (the raster
    // device draws every band with the whole dashed path).
    cut = stroke_clip::keep_contours_meeting(*src, transform, *reach.near);
    if (!cut) return;
    src = &*cut;
  }
  // Only the whole undashed path has the outline every target shares.
  std::optional<Path> own;
  const std::optional<Path>* outline = &own;
  if (shared && src == &path) {
    outline = &shared->get(path, stroke, res_scale);
  } else {
    own = src->stroke(stroke, res_scale);
  }
  if (!*outline) {
    log::warn(kPainterTarget, "path stroking failed");
    return;
  }
  target.fill_path(**outline, paint, FillRule::Winding, transform, mask, placement);
}

}  // namespace stroking
}  // namespace

const std::optional<Path>& SharedStrokeOutline::get(const Path& path, const Stroke& stroke, float res_scale) {
  std::uint32_t state = made_.load(std::memory_order_acquire);
  while (state != kMade) {
    if (state == kBeingMade) {
      // Another target makes it; waiters are woken only when there are some.
      made_.wait(kBeingMade, std::memory_order_acquire);
      state = made_.load(std::memory_order_acquire);
      continue;
    }
    if (!made_.compare_exchange_weak(state, kBeingMade, std::memory_order_acquire, std::memory_order_acquire)) {
      continue;
    }
    try {
      outline_ = path.stroke(stroke, res_scale);
    } catch (...) {
      // As a failed once: the next caller tries again.
      made_.store(kNotMade, std::memory_order_release);
      made_.notify_all();
      throw;
    }
    made_.store(kMade, std::memory_order_release);
    made_.notify_all();
    break;
  }
  return outline_;
}

void SharedStrokeOutline::release() noexcept {
  if (users_.fetch_sub(1, std::memory_order_acq_rel) == 1) outline_.reset();
}

void PixmapMut::stroke_path(const Path& path, const Paint& paint, const Stroke& stroke, const Transform& transform,
                            std::optional<MaskRef> mask, const RowPlacement* placement) {
  stroking::stroke_into(*this, path, paint, stroke, transform, mask, nullptr, placement);
}

void painter::stroke_path_shared(PixmapMut target, const Path& path, const Paint& paint, const Stroke& stroke,
                                 const Transform& transform, std::optional<MaskRef> mask,
                                 SharedStrokeOutline& shared, const RowPlacement* placement) {
  stroking::stroke_into(target, path, paint, stroke, transform, mask, &shared, placement);
}

void PixmapMut::stroke_hairline_in_rows(const Path& path, const Paint& paint, LineCap line_cap,
                                        std::optional<MaskRef> mask, PixmapMut target,
                                        const RowPlacement& placement) {
  if (!row_placement::usable(placement)) return;
  const scan::hairline::LineProc line_proc =
      paint.anti_alias ? scan::hairline_aa::smooth_lines : scan::hairline::aliased_lines;
  // A hairline reaches a pixel past its path's bounds, two with a square
  // cap, whose anti-aliasing spreads it one more.
  constexpr float kHairlineReach = 3.0f;
  row_placement::for_each_frame(
      path.bounds(), kHairlineReach, target.width(), target.height(), placement, [&](const row_placement::Frame& f) {
        std::optional<Path> in_frame;
        const Path* p = row_placement::path_in_frame(path, f, in_frame, kPainterTarget);
        if (!p) return false;
        const std::optional<PixmapMut> part = target.subpixmap(f.part);
        if (!part) return true;
        std::optional<MaskRef> part_mask;
        if (mask) {
          part_mask = mask->submask(f.part);
          if (!part_mask) return true;
        }
        Paint framed = paint;
        framed.shader.transform(Transform::from_translate(-static_cast<float>(f.x),
                                                          -static_cast<float>(f.y) - static_cast<float>(f.origin)));
        std::optional<RasterPipelineBlitter> blitter = RasterPipelineBlitter::make(framed, part_mask, *part);
        if (!blitter) return true;
        HairlineTargetGuard guard(*blitter, part->width(), part->height());
        row_placement::RowWindow window(guard, f.origin, f.rows);
        scan::hairline::stroke_path_impl(*p, line_cap, f.clip, line_proc, window);
        return true;
      });
}

void PixmapMut::stroke_hairline(const Path& path, const Paint& paint, LineCap line_cap, std::optional<MaskRef> mask,
                                PixmapMut target) {
  std::optional<RasterPipelineBlitter> blitter = RasterPipelineBlitter::make(paint, mask, target);
  if (!blitter) return;
  HairlineTargetGuard guard(*blitter, target.width(), target.height());
  const scan::hairline::LineProc line_proc =
      paint.anti_alias ? scan::hairline_aa::smooth_lines : scan::hairline::aliased_lines;
  scan::hairline::stroke_path_impl(path, line_cap, *PixelRect::from_size(target.size()), line_proc, guard);
}

void PixmapMut::draw_pixmap(std::int32_t x, std::int32_t y, PixmapRef source, const PixmapPaint& paint,
                            const Transform& transform, std::optional<MaskRef> mask, const RowPlacement* placement) {
  if (placement && !row_placement::usable(*placement)) {
    draw_pixmap(x, y, source, paint, row_placement::into_rows(transform, *placement), mask);
    return;
  }
  const auto fx = static_cast<float>(x);
  const auto fy = static_cast<float>(y);
  std::optional<Rect> rect =
      Rect::from_xywh(fx, fy, static_cast<float>(source.width()), static_cast<float>(source.height()));
  if (!rect) return;
  if (transform.is_identity() && !placement) {
    // Whole-pixel edges stay whole once cut to the target: the rectangle
    // fill rounds a negative left edge (-2 to -1) and would otherwise
    // repeat the image's last column or row one pixel beyond it.
    if (const std::optional<PixelRect> whole = PixelRect::from_size(size())) {
      rect = rect->intersect(whole->to_rect());
      if (!rect || rect->width() <= 0.0f || rect->height() <= 0.0f) return;
    }
  }
  float opacity = paint.opacity;
  if (!std::isfinite(opacity)) {
    opacity = 0.0f;
  } else {
    opacity = std::clamp(opacity, 0.0f, 1.0f);
  }
  // The usual case, a group or image put down whole pixels away without
  // clip mask, is blended straight.
  if (transform.is_identity() && !placement && paint.blend_mode == BlendMode::SourceOver && !mask &&
      opacity > 0.0f && fits_one_tile(width_, height_) &&
      pixmap_drawing::source_over_at(*this, x, y, source, opacity)) {
    return;
  }
  Paint fill;
  fill.shader = Shader::Pattern{source, Transform::from_translate(fx, fy), opacity, paint.quality, SpreadMode::Pad};
  fill.blend_mode = paint.blend_mode;
  fill.anti_alias = false;
  fill.force_high_precision = false;
  if (placement) {
    // Edges and samples both from the page's geometry.
    fill_path(vorn_pixmill_path::PathBuilder::from_rect(*rect), fill, FillRule::Winding, transform, mask, placement);
    return;
  }
  fill_rect(*rect, fill, transform, mask);
}

void Mask::fill_path(const Path& path, FillRule fill_rule, bool anti_alias, const Transform& transform,
                     const RowPlacement* placement) {
  fill_mask(as_mut(), path, fill_rule, anti_alias, transform, placement);
}

}  // namespace vorn_pixmill
