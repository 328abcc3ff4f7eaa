/*
 * Turns page paths, strokes and clips into the forms the rasteriser takes, and keeps a target's
 * clip state. A clip stays a plain rectangle where it can: apply_clip intersects rectangles by
 * their edges and fills a coverage mask for other shapes, multiplying it with a mask already
 * there. A mask is zero outside its bounds, and the code that narrows, combines or caches masks
 * relies on this to touch just the part inside. resolve_clip_mask then turns the state into what
 * drawing on a target of a given size needs, using a scratch mask for rectangles.
 */
#include "render/device_paths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/numeric.h"
#include "common/sip_hash.h"
#include "common/to_byte.h"
#include "graphics/display_list.h"
#include "pixmill/painter.h"
#include "pixmill_path/dash.h"
#include "pixmill_path/path.h"
#include "pixmill_path/path_builder.h"
#include "pixmill_path/stroker.h"
#include "render/element_bounds.h"
#include "render/element_render.h"

namespace vorn_render {

using vorn_graphics::ClipParams;
using vorn_graphics::PathSegment;
using vorn_graphics::PsPath;
using vorn_graphics::StrokeParams;
using vorn_pixmill::Mask;
using vorn_pixmill_path::Path;
using vorn_pixmill_path::PathBuilder;
using vorn_pixmill_path::Stroke;
using vorn_pixmill_path::Transform;

// Gives nothing for an empty rectangle or when no mask can be made. Just the 255s are written, so
// a new mask has to start out as zeros. The far edges are cut to the target; the near ones are
// tested in the loop.
std::optional<Mask> ClipRect::make_mask(const ClipRect& rect, std::uint32_t width, std::uint32_t height) {
  if (rect.empty()) return std::nullopt;
  std::optional<Mask> mask = Mask::make(width, height);
  if (!mask) return std::nullopt;
  const std::uint32_t x1 = std::min(rect.x1, width);
  const std::uint32_t y1 = std::min(rect.y1, height);
  std::span<std::uint8_t> d = mask->data_mut();
  for (std::uint32_t y = rect.y0; y < y1; ++y) {
    // A rectangle that starts right of the target leaves the mask zero; without this test x1 -
    // rect.x0 would wrap round to a huge length.
    if (rect.x0 >= x1) break;
    std::uint8_t* row = d.data() + std::size_t{y} * width;
    std::memset(row + rect.x0, 255, x1 - rect.x0);
  }
  return mask;
}


namespace {

namespace path_keys {

std::uint32_t to_u32(double v) {
  // Negative and NaN give 0, values past the range saturate.
  return vorn_common::sat_cast<std::uint32_t>(v);
}

// Descends into nested lists and stops at the first clip or clip reset. The depth limit also
// bounds the recursion.
bool contains_clip_op_at(const vorn_graphics::DisplayList& list, std::uint32_t depth) {
  using E = vorn_graphics::DisplayElement;
  if (depth > kMaxRenderDepth) return false;  // never drawn, so never clips
  for (const E& e : list.elements) {
    switch (e.kind()) {
      case E::kClip:
      case E::kInitClip:
        return true;
      case E::kGroup:
        if (contains_clip_op_at(std::get<E::Group>(e.v).content, depth + 1)) return true;
        break;
      case E::kOptionalContent:
        if (contains_clip_op_at(std::get<E::OptionalContent>(e.v).content, depth + 1)) return true;
        break;
      case E::kSoftMasked:
        if (contains_clip_op_at(std::get<E::SoftMasked>(e.v).content, depth + 1)) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace path_keys

namespace clip_boxes {

// The part of the rectangle inside a target of width x height; empty ones
// come out as they are.
ClipRect within(const ClipRect& r, std::uint32_t width, std::uint32_t height) {
  // Capping both corners leaves a rectangle beyond the target without area: x from 50 to 90 in a
  // width of 40 becomes 40 to 40.
  return ClipRect{std::min(r.x0, width), std::min(r.y0, height), std::min(r.x1, width), std::min(r.y1, height)};
}

// Rectangles that lie apart come out with x0 past x1 or y0 past y1, for example x from 20 to 10
// for 0 .. 10 and 20 .. 30. Ask empty() before subtracting the edges, which are unsigned.
ClipRect intersection(const ClipRect& a, const ClipRect& b) {
  return ClipRect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// A box without area becomes the default rectangle. The others are cast as they are, so their
// coordinates must not be negative.
ClipRect clip_rect_of(const IntBox& b) {
  if (b.x1 <= b.x0 || b.y1 <= b.y0) return ClipRect{};
  return ClipRect{static_cast<std::uint32_t>(b.x0), static_cast<std::uint32_t>(b.y0), static_cast<std::uint32_t>(b.x1),
                  static_cast<std::uint32_t>(b.y1)};
}

std::size_t area(const ClipRect& r) {
  return r.empty() ? 0 : std::size_t{r.x1 - r.x0} * (r.y1 - r.y0);
}

// The kept values put into the zeroed mask; false when they do not fit it
// (the mask is then untouched).
bool put_cached_mask(ClipMask& into, const CachedClipMask& kept) {
  const ClipRect& b = kept.bounds;
  const std::uint32_t width = into.mask.width();
  // The row copies below trust these numbers: bounds reaching outside the mask, or a value count
  // other than their area, would read or write past a buffer.
  if (within(b, width, into.mask.height()) != b || kept.values.size() != area(b)) return false;
  std::uint8_t* data = into.mask.data_mut().data();
  const std::size_t w = b.empty() ? 0 : b.x1 - b.x0;
  for (std::uint32_t y = b.y0; y < b.y1 && w; ++y)
    std::memcpy(data + std::size_t{y} * width + b.x0, kept.values.data() + std::size_t{y - b.y0} * w, w);
  into.bounds = b;
  return true;
}

// Keeps the mask's values inside its bounds for the path's next use, while
// the target's kept masks stay within their budget.
void keep_cached_mask(BandState& band, std::uint64_t key, const ClipMask& made) {
  const ClipRect b = within(made.bounds, made.mask.width(), made.mask.height());
  const std::size_t bytes = area(b);
  // Nothing is dropped to make room: once the budget is used up, later masks are simply filled
  // again at each use. The cost is the area of the bounds, so a mask with bounds of 40 x 20 takes
  // 800 bytes whatever the size of its target.
  if (band.mask_cache_bytes + bytes > kMaxCachedClipBytes || band.mask_cache.contains(key)) return;
  CachedClipMask kept{b, std::vector<std::uint8_t>(bytes)};
  const std::uint8_t* data = made.mask.data().data();
  const std::size_t w = b.empty() ? 0 : b.x1 - b.x0;
  for (std::uint32_t y = b.y0; y < b.y1 && w; ++y)
    std::memcpy(kept.values.data() + std::size_t{y - b.y0} * w, data + std::size_t{y} * made.mask.width() + b.x0, w);
  band.mask_cache_bytes += bytes;
  band.mask_cache.emplace(key, std::move(kept));
}

}  // namespace clip_boxes
}  // namespace

// Narrows the coordinates to float and gives nothing when the builder makes no path or when an
// edge of its bounds lies beyond kMaxPathCoordinate. The whole path is then refused, not cut, and
// callers have to decide what that means.
std::optional<Path> build_pixmill_path(std::span<const PathSegment> segments) {
  PathBuilder pb;
  // A curve adds three points, the most of any segment, so the points never outgrow this
  // reservation.
  pb.reserve(segments.size(), segments.size() * 3);
  for (const PathSegment& s : segments) {
    switch (s.index()) {
      case 0: {
        const auto& p = std::get<vorn_geometry::MoveTo>(s);
        pb.move_to(static_cast<float>(p.x), static_cast<float>(p.y));
        break;
      }
      case 1: {
        const auto& p = std::get<vorn_geometry::LineTo>(s);
        pb.line_to(static_cast<float>(p.x), static_cast<float>(p.y));
        break;
      }
      case 2: {
        const auto& p = std::get<vorn_geometry::CurveTo>(s);
        pb.cubic_to(static_cast<float>(p.x1), static_cast<float>(p.y1), static_cast<float>(p.x2),
                    static_cast<float>(p.y2), static_cast<float>(p.x3), static_cast<float>(p.y3));
        break;
      }
      default:
        pb.close();
        break;
    }
  }
  std::optional<Path> path = std::move(pb).finish();
  if (!path) return std::nullopt;
  const auto& b = path->bounds();
  const auto lim = static_cast<float>(kMaxPathCoordinate);
  if (std::fabs(b.left()) > lim || std::fabs(b.top()) > lim || std::fabs(b.right()) > lim ||
      std::fabs(b.bottom()) > lim) {
    return std::nullopt;
  }
  return path;
}

// Tells whether a path without curves has collapsed to a horizontal or vertical line. From (10, 5)
// to (10, 50) the width is 0 and the height 45, so it has; a single point has neither extent and
// has not, and one curve is enough to answer false.
bool is_degenerate_fill(std::span<const PathSegment> segments) {
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
  double min_y = min_x, max_y = -min_x;
  bool any = false;
  auto add = [&](double x, double y) {
    // A NaN fails the comparison with itself and is kept out of the extent.
    if (x == x) {
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
    }
    if (y == y) {
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
    any = true;
  };
  for (const PathSegment& s : segments) {
    switch (s.index()) {
      case 0: {
        const auto& p = std::get<vorn_geometry::MoveTo>(s);
        add(p.x, p.y);
        break;
      }
      case 1: {
        const auto& p = std::get<vorn_geometry::LineTo>(s);
        add(p.x, p.y);
        break;
      }
      case 2:
        return false;
      default:
        break;
    }
  }
  if (!any) return false;
  const double w = max_x - min_x;
  const double h = max_y - min_y;
  return (h > 1e-6 && w < 1e-6) || (h < 1e-6 && w > 1e-6);
}

// Accepts a path of four corners with edges along the axes, in either direction and from any
// corner, and returns the whole pixels it touches, cut to width x height. Anything else gives
// nothing, which sends apply_clip on to a mask.
std::optional<DetectedRect> detect_rect(std::span<const PathSegment> segments, std::uint32_t width,
                                        std::uint32_t height) {
  const std::size_t n = segments.size();
  if (n < 4 || n > 6) return std::nullopt;
  if (segments[0].index() != 0) return std::nullopt;
  // Four segments are a move and three lines, left open; five are the same with a close; six have
  // a fourth line back to the start before the close.
  const std::size_t lines = n == 4 ? 3 : n - 2;
  for (std::size_t i = 1; i <= lines; ++i) {
    if (segments[i].index() != 1) return std::nullopt;
  }
  if (n >= 5 && segments[n - 1].index() != 3) return std::nullopt;
  double xs[5], ys[5];
  const auto& m = std::get<vorn_geometry::MoveTo>(segments[0]);
  xs[0] = m.x;
  ys[0] = m.y;
  for (std::size_t i = 1; i <= lines; ++i) {
    const auto& l = std::get<vorn_geometry::LineTo>(segments[i]);
    xs[i] = l.x;
    ys[i] = l.y;
  }
  if (lines == 4) {
    // Written as a negated test so that a NaN in the last point is refused too.
    if (!(std::fabs(xs[4] - xs[0]) <= 0.01 && std::fabs(ys[4] - ys[0]) <= 0.01)) return std::nullopt;
  }
  // The edge from the fourth corner back to the first is checked as well, which matters for paths
  // that never draw it. An edge may lean by up to 0.01 and still count as straight.
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    const double dx = std::fabs(xs[j] - xs[i]);
    const double dy = std::fabs(ys[j] - ys[i]);
    if (dx > 0.01 && dy > 0.01) return std::nullopt;
    if (dx != dx || dy != dy) return std::nullopt;
  }
  double lx = xs[0], hx = xs[0], ly = ys[0], hy = ys[0];
  for (int i = 1; i < 4; ++i) {
    lx = std::min(lx, xs[i]);
    hx = std::max(hx, xs[i]);
    ly = std::min(ly, ys[i]);
    hy = std::max(hy, ys[i]);
  }
  // The edges are rounded outwards, so 10.2 .. 20.7 becomes 10 .. 21 and a partly covered pixel
  // belongs to the rectangle. Negative edges become 0.
  DetectedRect r{path_keys::to_u32(std::floor(lx)), path_keys::to_u32(std::floor(ly)), path_keys::to_u32(std::ceil(hx)),
                 path_keys::to_u32(std::ceil(hy))};
  r.x0 = std::min(r.x0, width);
  r.x1 = std::min(r.x1, width);
  r.y0 = std::min(r.y0, height);
  r.y1 = std::min(r.y1, height);
  return r;
}

// Moves horizontal and vertical lines so that the edges of the stroke fall on pixel boundaries. An
// odd width needs its centre in the middle of a pixel, an even one between two: at scale 1 and
// offset 0, y = 10.3 goes to 10.5 for width 3, covering 9 to 12, and to 10 for width 2, covering 9
// to 11. Slanted lines and curves are copied unchanged.
PsPath stroke_adjust_path_viewport(std::span<const PathSegment> segments, double width, double scale_x,
                                   double scale_y, double offset_x, double offset_y) {
  // A width below 1.5 counts as one pixel and so as odd; rounding 0.3 would give 0 and pass for
  // even.
  bool odd = true;
  if (!(width < 1.5)) {
    const std::int32_t w = vorn_common::sat_cast<std::int32_t>(std::round(width));
    odd = w > 0 && (w % 2) == 1;
  }
  // The rounding happens in device pixels, and the result is taken back to the path's own
  // coordinates.
  auto snap = [odd](double v, double o, double s) {
    const double a = (v - o) * s;
    const double a2 = odd ? std::floor(a) + 0.5 : std::round(a);
    return a2 / s + o;
  };
  PsPath out;
  out.reserve(segments.size());
  double px = 0, py = 0;
  // The start of a line is the end point already written, so it must move along with the line's
  // end or the line would slant. Just the one coordinate changes, which keeps a vertical line
  // before a horizontal one vertical. A curve's end is left where it is.
  auto set_last_y = [&out](double y) {
    if (out.empty()) return;
    if (auto* m = std::get_if<vorn_geometry::MoveTo>(&out.back())) m->y = y;
    else if (auto* l = std::get_if<vorn_geometry::LineTo>(&out.back())) l->y = y;
  };
  auto set_last_x = [&out](double x) {
    if (out.empty()) return;
    if (auto* m = std::get_if<vorn_geometry::MoveTo>(&out.back())) m->x = x;
    else if (auto* l = std::get_if<vorn_geometry::LineTo>(&out.back())) l->x = x;
  };
  for (const PathSegment& s : segments) {
    switch (s.index()) {
      case 0: {
        const auto& p = std::get<vorn_geometry::MoveTo>(s);
        out.emplace_back(p);
        px = p.x;
        py = p.y;
        break;
      }
      case 1: {
        const auto& p = std::get<vorn_geometry::LineTo>(s);
        if (std::fabs(p.y - py) < 1e-6) {
          const double y = snap(p.y, offset_y, scale_y);
          set_last_y(y);
          out.emplace_back(vorn_geometry::LineTo{p.x, y});
          px = p.x;
          py = y;
        } else if (std::fabs(p.x - px) < 1e-6) {
          const double x = snap(p.x, offset_x, scale_x);
          set_last_x(x);
          out.emplace_back(vorn_geometry::LineTo{x, p.y});
          px = x;
          py = p.y;
        } else {
          out.emplace_back(p);
          px = p.x;
          py = p.y;
        }
        break;
      }
      case 2: {
        const auto& p = std::get<vorn_geometry::CurveTo>(s);
        out.emplace_back(p);
        px = p.x3;
        py = p.y3;
        break;
      }
      default:
        out.emplace_back(vorn_geometry::ClosePath{});
        break;
    }
  }
  return out;
}

// The codes are the ones the ink blend functions take, with 12 .. 15 the modes that are not
// separable; the table's order must stay in step with them. A code of 16 or more draws as
// SourceOver.
vorn_pixmill::BlendMode u8_to_blend_mode(std::uint8_t code) {
  using B = vorn_pixmill::BlendMode;
  static constexpr B kModes[16] = {B::SourceOver, B::Multiply,   B::Screen,    B::Overlay,
                                   B::Darken,     B::Lighten,    B::ColorDodge, B::ColorBurn,
                                   B::HardLight,  B::SoftLight,  B::Difference, B::Exclusion,
                                   B::Hue,        B::Saturation, B::Color,      B::Luminosity};
  return code < 16 ? kModes[code] : B::SourceOver;
}

vorn_pixmill::Paint to_paint_alpha(const vorn_graphics::DeviceColor& color, std::uint8_t blend_code,
                                   bool no_aa, double alpha) {
  vorn_pixmill::Paint paint;
  paint.set_color_rgba8(vorn_common::unit_byte_round(color.rgb[0]), vorn_common::unit_byte_round(color.rgb[1]),
                        vorn_common::unit_byte_round(color.rgb[2]), vorn_common::unit_byte_round(alpha));
  paint.anti_alias = !no_aa;
  paint.blend_mode = u8_to_blend_mode(blend_code);
  paint.force_high_precision = false;
  return paint;
}

// Turns the stroke parameters into a stroke in the path's own units. The width is raised to a
// minimum measured in device pixels, so that a line of width 0 still shows.
Stroke build_stroke(const StrokeParams& params, double dpi) {
  Stroke stroke;
  if (!params.dash.empty()) {
    std::vector<float> entries;
    entries.reserve(params.dash.size() * 2);
    for (double d : params.dash) entries.push_back(static_cast<float>(d));
    // Dashes and gaps alternate, so an odd list is run through twice to make pairs: {1, 2, 3}
    // becomes {1, 2, 3, 1, 2, 3}. The count is taken before the loop because the list grows inside
    // it.
    if (entries.size() % 2 == 1) {
      const std::size_t k = entries.size();
      for (std::size_t i = 0; i < k; ++i) entries.push_back(entries[i]);
    }
    stroke.dash = vorn_pixmill_path::StrokeDash::make(std::move(entries), static_cast<float>(params.dash_phase));
  }
  const double a = params.ctm[0], b = params.ctm[1], c = params.ctm[2], d = params.ctm[3];
  const double sum = a * a + b * b + c * c + d * d;
  const double diff = a * a + b * b - c * c - d * d;
  const double cross = a * c + b * d;
  // The most the matrix stretches any direction, its larger singular value. For a = 2, d = 3 and
  // zeros elsewhere, sum is 13, diff is -5 and cross is 0, so s is the root of (13 + 5) / 2, which
  // is 3.
  double s = std::sqrt(std::max(0.0, (sum + std::sqrt(diff * diff + 4.0 * cross * cross)) / 2.0));
  // Catches a matrix that flattens everything as well as a NaN, either of which would spoil the
  // division below.
  if (!(s > 1e-10)) s = 1.0;
  // The minimum is half a device pixel up to 150 dpi and a whole one above, divided by s because
  // the stroke is scaled later: at 300 dpi with s = 3 the width is at least about 0.33.
  const double floor = (dpi <= 150.0 ? 0.5 : 1.0) / s;
  const auto lw = static_cast<float>(params.line_width);
  const auto fl = static_cast<float>(floor);
  // std::max with a NaN depends on the order of its arguments, so whichever of the two is a number
  // is chosen explicitly.
  if (lw != lw) stroke.width = fl;
  else if (fl != fl) stroke.width = lw;
  else stroke.width = std::max(lw, fl);
  stroke.miter_limit = static_cast<float>(params.miter_limit);
  using vorn_pixmill_path::LineCap;
  using vorn_pixmill_path::LineJoin;
  stroke.line_cap = params.line_cap == 1 ? LineCap::Round : params.line_cap == 2 ? LineCap::Square : LineCap::Butt;
  switch (params.line_join % 4) {
    case 1: stroke.line_join = LineJoin::Round; break;
    case 2: stroke.line_join = LineJoin::Bevel; break;
    default: stroke.line_join = LineJoin::Miter; break;
  }
  return stroke;
}

// Makes the key under which a clip's mask is kept and found again. The target's size and
// resolution are not part of it although the mask depends on them, so a cache using these keys
// must belong to one target.
std::uint64_t hash_clip_path(std::uint64_t path_digest, const ClipParams& params) {
  vorn_common::SipHash13 h;
  h.word(params.fill_rule);
  h.word(path_digest);
  // The same path under another matrix, or outlined as a stroke, is another
  // mask.
  for (double v : params.ctm) h.f64(v);
  if (params.stroke) {
    const StrokeParams& sp = *params.stroke;
    h.word(1);
    for (double v : sp.ctm) h.f64(v);
    h.f64(sp.line_width);
    h.f64(sp.miter_limit);
    h.f64(sp.dash_phase);
    h.word(sp.line_cap);
    h.word(sp.line_join);
    // The count goes in before the entries, so that lists of different lengths stay apart.
    h.word(sp.dash.size());
    for (double v : sp.dash) h.f64(v);
  } else {
    h.word(0);
  }
  return h.finish();
}

// Reports one of three things: draw freely inside the bounds, draw through a mask, or draw
// nothing. The state's index is 0 for no clip, 1 for a rectangle and 2 for a mask.
ClipResolution resolve_clip_mask(const ClipState& clip, RectMaskScratch& scratch, std::uint32_t width,
                                 std::uint32_t height) {
  ClipResolution r;
  switch (clip.index()) {
    case 0:
      r.kind = ClipResolution::kNoMask;
      r.bounds = ClipRect{0, 0, width, height};
      return r;
    case 2: {
      const ClipMask& m = std::get<ClipMask>(clip);
      r.bounds = clip_boxes::within(m.bounds, width, height);
      // A mask made for another size cannot be laid over this target's rows, so it lets nothing
      // through.
      if (m.mask.width() != width || m.mask.height() != height || r.bounds.empty()) {
        r.kind = ClipResolution::kNothing;
        r.bounds = ClipRect{};
        return r;
      }
      r.kind = ClipResolution::kMask;
      r.mask = m.mask.as_ref();
      return r;
    }
    default:
      break;
  }
  const ClipRect& rect = std::get<ClipRect>(clip);
  r.bounds = clip_boxes::within(rect, width, height);
  if (r.bounds.empty()) {
    r.kind = ClipResolution::kNothing;
    r.bounds = ClipRect{};
    return r;
  }
  // A rectangle covering the whole target cuts nothing, so drawing is spared the mask.
  if (rect.x0 == 0 && rect.y0 == 0 && rect.x1 >= width && rect.y1 >= height) {
    r.kind = ClipResolution::kNoMask;
    return r;
  }
  // The scratch mask is used as it stands for the same rectangle, altered for another one, and
  // made anew when the size differs or there is none.
  const bool same_size = scratch.mask && scratch.mask->width() == width && scratch.mask->height() == height;
  if (same_size && scratch.rect && *scratch.rect != rect) {
    // The mask of another rectangle becomes this one's by clearing what the
    // other let through and opening this one: a page that clips each of
    // thousands of elements to a box of its own (annotations, table cells)
    // would otherwise clear the whole target for each.
    clear_mask_rect(*scratch.mask, *scratch.rect);
    // The old rectangle had to be cleared first: where the two overlap, clearing afterwards would
    // wipe out what is opened here.
    const ClipRect opened = clip_boxes::within(rect, width, height);
    std::uint8_t* data = scratch.mask->data_mut().data();
    for (std::uint32_t y = opened.y0; y < opened.y1; ++y)
      std::memset(data + std::size_t{y} * width + opened.x0, 255, opened.x1 - opened.x0);
    scratch.rect = rect;
  } else if (!same_size || !scratch.rect) {
    scratch.mask = ClipRect::make_mask(rect, width, height);
    scratch.rect = rect;
    if (!scratch.mask) {
      scratch.rect.reset();
      r.kind = ClipResolution::kNoMask;
      return r;
    }
  }
  r.kind = ClipResolution::kMask;
  r.mask = scratch.mask->as_ref();
  return r;
}

// Zeroes the rectangle's part inside the mask and leaves the rest, so a rectangle reaching beyond
// the mask is allowed.
void clear_mask_rect(Mask& mask, const ClipRect& rect) {
  const ClipRect r = clip_boxes::within(rect, mask.width(), mask.height());
  if (r.empty()) return;
  std::uint8_t* data = mask.data_mut().data();
  for (std::uint32_t y = r.y0; y < r.y1; ++y) std::memset(data + std::size_t{y} * mask.width() + r.x0, 0, r.x1 - r.x0);
}

// Clears whatever lies inside the old bounds but outside the rectangle, and keeps the values in
// between as they are. With bounds of x 10 .. 50 and a rectangle of 20 .. 30, the rows kept lose
// 10 .. 20 and 30 .. 50, and the other rows lose 10 .. 50. Rows outside the old bounds are zero
// already.
void intersect_clip_mask_with_rect(ClipMask& clip, const ClipRect& rect) {
  const std::uint32_t width = clip.mask.width();
  const ClipRect old = clip_boxes::within(clip.bounds, width, clip.mask.height());
  const ClipRect kept = clip_boxes::intersection(old, rect);
  std::uint8_t* data = clip.mask.data_mut().data();
  for (std::uint32_t y = old.y0; y < old.y1; ++y) {
    std::uint8_t* row = data + std::size_t{y} * width;
    if (kept.empty() || y < kept.y0 || y >= kept.y1) {
      std::memset(row + old.x0, 0, old.x1 - old.x0);
      continue;
    }
    // kept lies within old, so neither length can be negative.
    std::memset(row + old.x0, 0, kept.x0 - old.x0);
    std::memset(row + kept.x1, 0, old.x1 - kept.x1);
  }
  clip.bounds = kept.empty() ? ClipRect{} : kept;
}

bool contains_clip_op(const vorn_graphics::DisplayList& list) { return path_keys::contains_clip_op_at(list, 0); }

// Answers true for optional content alone: a group with clips inside it gives false here, though
// one nested in optional content is searched.
bool drawn_beyond_its_box(const vorn_graphics::DisplayElement& element) {
  const auto* content = element.get_if<vorn_graphics::DisplayElement::OptionalContent>();
  return content && contains_clip_op(content->content);
}

// Draws the clip's area, or the outline of its stroke, into a mask that must be zero, and returns
// the bounds of what was drawn. No value means the path could not be built, on which apply_clip
// keeps the clip it had; an empty rectangle means a stroke without outline, which clips everything
// away.
std::optional<ClipRect> fill_clip_mask(Mask& mask, std::span<const PathSegment> segments, const ClipParams& params,
                                       const RenderContext& ctx) {
  std::optional<Path> path = build_pixmill_path(segments);
  if (!path) return std::nullopt;
  const std::uint32_t width = mask.width(), height = mask.height();
  if (!params.stroke) {
    const auto rule = params.fill_rule == vorn_graphics::kEvenOdd ? vorn_pixmill::FillRule::EvenOdd
                                                                  : vorn_pixmill::FillRule::Winding;
    const Transform t = ctx.transform(params.ctm);
    // When the context places the target's rows within the page, the path is filled under the
    // page's transform together with that placement. The bounds are needed in the target's own
    // pixels, so they come from t either way.
    if (const vorn_pixmill::RowPlacement* rows = ctx.rows_for(width, height)) {
      mask.fill_path(*path, rule, false, ctx.page_transform(params.ctm), rows);
    } else {
      mask.fill_path(*path, rule, false, t);
    }
    return clip_boxes::clip_rect_of(path_device_bbox(*path, t, width, height));
  }
  const Stroke stroke = build_stroke(*params.stroke, ctx.dpi);
  const Transform t = ctx.transform(params.stroke->ctm);
  const float res = vorn_pixmill_path::PathStroker::compute_resolution_scale(t);
  // Dashing has to come before outlining, as it cuts up the centre line. If it yields nothing, the
  // undashed line is outlined.
  if (stroke.dash) {
    if (std::optional<Path> dashed = path->dash(*stroke.dash, res)) path = std::move(dashed);
  }
  if (std::optional<Path> outline = path->stroke(stroke, res)) {
    if (const vorn_pixmill::RowPlacement* rows = ctx.rows_for(width, height)) {
      mask.fill_path(*outline, vorn_pixmill::FillRule::Winding, false, ctx.page_transform(params.stroke->ctm), rows);
    } else {
      mask.fill_path(*outline, vorn_pixmill::FillRule::Winding, false, t);
    }
    return clip_boxes::clip_rect_of(path_device_bbox(*outline, t, width, height));
  }
  return ClipRect{};
}

// Narrows band.clip by one more path. A path beside the target empties the clip, a rectangle on
// whole pixels trims its edges, and any other path becomes a mask combined with what was there.
// The clip never widens here.
void apply_clip(BandState& band, std::span<const PathSegment> segments, std::uint64_t path_digest,
                const ClipParams& params, const RenderContext& ctx) {
  const std::uint32_t width = ctx.width, height = ctx.height;
  // A rectangle: a clip whose path coordinates are whole device pixels
  // from the target's origin on.
  const auto& m = params.ctm;
  const std::optional<std::array<std::int64_t, 2>> origin = ctx.whole_pixel_rects();
  if (origin && !params.stroke && m[0] == 1.0 && m[1] == 0.0 && m[3] == 1.0 && m[4] == 0.0 && m[5] == 0.0) {
    const std::int64_t ox = (*origin)[0], oy = (*origin)[1];
    double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x, min_y = min_x, max_y = -min_x;
    bool any = false;
    auto add = [&](double x, double y) {
      any = true;
      if (x == x) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
      }
      if (y == y) {
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
      }
    };
    for (const PathSegment& s : segments) {
      switch (s.index()) {
        case 0: add(std::get<vorn_geometry::MoveTo>(s).x, std::get<vorn_geometry::MoveTo>(s).y); break;
        case 1: add(std::get<vorn_geometry::LineTo>(s).x, std::get<vorn_geometry::LineTo>(s).y); break;
        case 2: {
          // A curve stays within the hull of its end and control points, so taking them all gives
          // a box that surely contains it, if sometimes a larger one.
          const auto& c = std::get<vorn_geometry::CurveTo>(s);
          add(c.x1, c.y1);
          add(c.x2, c.y2);
          add(c.x3, c.y3);
          break;
        }
        default: break;
      }
    }
    // A path beside the target's rows or columns lets nothing through it.
    if (any && (max_y <= static_cast<double>(oy) || min_y >= static_cast<double>(oy) + height ||
                max_x <= static_cast<double>(ox) || min_x >= static_cast<double>(ox) + width)) {
      // With oy = 512 and a height of 128, a path from y = 100 to 500 ends above the target's
      // first row and comes here. The empty rectangle stays empty through later calls.
      band.reset_clip();
      band.clip = ClipRect{0, 0, 0, 0};
      return;
    }
    if (m[2] == 0.0) {
      // The rectangle is found in page coordinates, so it must not be cut to the target's size
      // before the origin is taken off. With oy = 512 and a height of 128, rows 600 .. 700 become
      // 88 .. 188 and are then cut to 88 .. 128.
      constexpr std::uint32_t kUnbounded = std::numeric_limits<std::uint32_t>::max();
      if (std::optional<DetectedRect> r = detect_rect(segments, kUnbounded, kUnbounded)) {
        auto to_target = [](std::uint32_t v, std::int64_t o, std::uint32_t n) {
          return static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{v} - o, 0, n));
        };
        const ClipRect nr{to_target(r->x0, ox, width), to_target(r->y0, oy, height), to_target(r->x1, ox, width),
                          to_target(r->y1, oy, height)};
        switch (band.clip.index()) {
          case 0:
            band.clip = nr;
            break;
          case 1: {
            // Rectangles apart leave edges that cross; further intersections can only move them
            // further past each other, so the clip remains empty.
            const ClipRect q = std::get<ClipRect>(band.clip);
            band.clip = ClipRect{std::max(nr.x0, q.x0), std::max(nr.y0, q.y0), std::min(nr.x1, q.x1),
                                 std::min(nr.y1, q.y1)};
            break;
          }
          default:
            intersect_clip_mask_with_rect(std::get<ClipMask>(band.clip), nr);
            break;
        }
        return;
      }
    }
  }

  // Any other path: a coverage mask.
  ClipState old = std::move(band.clip);
  // Moving from the variant leaves it holding its old kind with a moved-from value, so it is set
  // to a valid state here.
  band.clip = NoClip{};
  // Nothing passes an empty rectangle, whatever clips follow.
  if (const ClipRect* q = std::get_if<ClipRect>(&old); q && q->empty()) {
    band.clip = *q;
    return;
  }
  std::optional<Mask> buffer = band.take_mask_buffer(width, height);
  if (!buffer) {
    // The clip cannot be honoured: clip everything away rather than draw
    // outside it.
    if (auto* m = std::get_if<ClipMask>(&old)) band.recycle_mask(std::move(*m));
    band.clip = ClipRect{0, 0, 0, 0};
    return;
  }
  // From here on the buffer either ends up in band.clip or goes back through recycle_mask on every
  // way out.
  ClipMask made{std::move(*buffer), ClipRect{}};
  const std::uint64_t key = hash_clip_path(path_digest, params);
  auto hit = band.mask_cache.find(key);
  // Kept values that do not fit leave the mask untouched, so it is still zero and can be filled
  // from the path.
  if (hit == band.mask_cache.end() || !clip_boxes::put_cached_mask(made, hit->second)) {
    const std::optional<ClipRect> filled = fill_clip_mask(made.mask, segments, params, ctx);
    if (!filled) {
      band.recycle_mask(std::move(made));
      band.clip = std::move(old);
      return;
    }
    made.bounds = *filled;
    // A key met for the first time is just noted, so clips used once take no room in the cache. A
    // key already in seen has its mask kept, and the next use copies it instead of filling the
    // path.
    if (!band.seen.insert(key).second) clip_boxes::keep_cached_mask(band, key, made);
  }
  switch (old.index()) {
    case 0:
      band.clip = std::move(made);
      break;
    case 1:
      intersect_clip_mask_with_rect(made, std::get<ClipRect>(old));
      band.clip = std::move(made);
      break;
    default: {
      // Outside either mask's bounds the product is 0: only where both may
      // pass are the values multiplied.
      ClipMask& om = std::get<ClipMask>(old);
      // Narrowing the old mask first zeroes it wherever the new one lets nothing through, which
      // leaves the loop just the rows and columns they share.
      intersect_clip_mask_with_rect(om, clip_boxes::within(made.bounds, width, height));
      const ClipRect both = om.bounds;
      std::span<std::uint8_t> o = om.mask.data_mut();
      std::span<const std::uint8_t> nw = made.mask.data();
      if (o.size() == nw.size() && om.mask.width() == width) {
        for (std::uint32_t y = both.y0; y < both.y1; ++y) {
          const std::size_t row = std::size_t{y} * width;
          for (std::size_t i = row + both.x0; i < row + both.x1; ++i) {
            // The product of two coverages, scaled back to 0 .. 255 and rounded: 128 and 128 give
            // (16384 + 127) / 255 = 64, while 255 leaves the other value as it is.
            o[i] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(o[i]) * nw[i] + 127) / 255);
          }
        }
      }
      // The product was written into the old mask, so the new one's buffer is free again.
      band.recycle_mask(std::move(made));
      band.clip = std::move(old);
      break;
    }
  }
}

}  // namespace vorn_render
