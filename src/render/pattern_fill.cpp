#include "render/pattern_fill.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common/numeric.h"
#include "common/to_byte.h"
#include "pixmill/mask.h"
#include "pixmill/painter.h"
#include "pixmill/pixmap.h"
#include "pixmill_path/path_builder.h"
#include "pixmill_path/stroker.h"
#include "render/element_render.h"
#include "render/element_transform.h"
#include "render/image_resample.h"
#include "render/image_samples.h"
#include "render/transparency.h"

namespace vorn_render {

using vorn_common::round10;
using vorn_common::unit_byte_round;
using vorn_graphics::DisplayElement;
using vorn_pixmill::Mask;
using vorn_pixmill::Pixmap;
using vorn_pixmill_path::Transform;

namespace {

namespace pattern_cells {

struct Box {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  void add(double x, double y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  bool any() const { return x0 <= x1 && y0 <= y1; }
};

Box map_corners(const Box& b, const vorn_graphics::Matrix6& m) {
  Box r;
  const double xs[4] = {b.x0, b.x1, b.x1, b.x0}, ys[4] = {b.y0, b.y0, b.y1, b.y1};
  for (int k = 0; k < 4; ++k) {
    r.add(round10(m[0] * xs[k] + m[2] * ys[k] + m[4]), round10(m[1] * xs[k] + m[3] * ys[k] + m[5]));
  }
  return r;
}

// The area's device box: points of moves and lines, and of curves their
// control points too, which hold the curve (a curve bulges beyond its end
// points, and an area of curves alone may have them all on one line).
std::optional<Box> area_box(const vorn_graphics::PatternFillParams& p) {
  Box b;
  for (const auto& seg : p.path) {
    if (const auto* mv = std::get_if<vorn_geometry::MoveTo>(&seg)) b.add(mv->x, mv->y);
    else if (const auto* ln = std::get_if<vorn_geometry::LineTo>(&seg)) b.add(ln->x, ln->y);
    else if (const auto* cv = std::get_if<vorn_geometry::CurveTo>(&seg)) {
      b.add(cv->x1, cv->y1);
      b.add(cv->x2, cv->y2);
      b.add(cv->x3, cv->y3);
    }
  }
  if (!b.any()) return std::nullopt;
  if (p.stroke) {
    const auto& m = p.stroke->ctm;
    b = map_corners(b, m);
    const double w = p.stroke->line_width * 0.5 * std::max(std::hypot(m[0], m[1]), std::hypot(m[2], m[3]));
    b.x0 -= w;
    b.y0 -= w;
    b.x1 += w;
    b.y1 += w;
  }
  return b;
}

vorn_graphics::Matrix6 compose(const vorn_graphics::Matrix6& first, const vorn_graphics::Matrix6& then) {
  const vorn_geometry::Matrix a{first[0], first[1], first[2], first[3], first[4], first[5]};
  const vorn_geometry::Matrix b{then[0], then[1], then[2], then[3], then[4], then[5]};
  const vorn_geometry::Matrix r = b.multiply(a);
  return {r.a, r.b, r.c, r.d, r.tx, r.ty};
}

Transform f32(const vorn_graphics::Matrix6& m) {
  return Transform{static_cast<float>(m[0]), static_cast<float>(m[2]), static_cast<float>(m[1]),
                   static_cast<float>(m[3]), static_cast<float>(m[4]), static_cast<float>(m[5])};
}

vorn_pixmill::Paint solid(std::array<std::uint8_t, 3> rgb, bool anti_alias) {
  vorn_pixmill::Paint paint;
  paint.set_color_rgba8(rgb[0], rgb[1], rgb[2], 255);
  paint.blend_mode = vorn_pixmill::BlendMode::SourceOver;
  paint.anti_alias = anti_alias;
  return paint;
}

std::array<std::uint8_t, 3> rgb_bytes(const vorn_graphics::Rgb& c) {
  return {unit_byte_round(c[0]), unit_byte_round(c[1]), unit_byte_round(c[2])};
}

// An image of the cell converted once for every tile of one call.
struct CellImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
  Transform transform;  // sample space to cell space
};

std::optional<CellImage> prepare_image(const DisplayElement::Image& im, const vorn_graphics::PatternFillParams& p,
                                       const RenderContext& ctx) {
  const auto& ip = im.params;
  if (ip.width == 0 || ip.height == 0) return std::nullopt;
  const std::span<const std::uint8_t> samples =
      im.samples ? std::span<const std::uint8_t>(*im.samples) : std::span<const std::uint8_t>();
  CellImage out;
  const auto* stencil = std::get_if<vorn_graphics::ImageColorSpace::StencilMask>(&ip.color_space.v);
  if (stencil && p.paint_type == 2 && p.color) {
    // An uncoloured cell's stencil paints in the pattern's colour, as its
    // fills and strokes do.
    vorn_graphics::ImageParams coloured = ip;
    std::get<vorn_graphics::ImageColorSpace::StencilMask>(coloured.color_space.v).color = *p.color;
    out.rgba = samples_to_rgba(samples, coloured, ctx.icc, ctx.overprint_mode_1);
  } else {
    out.rgba = samples_to_rgba(samples, ip, ctx.icc, ctx.overprint_mode_1);
  }
  if (ip.mask_color) apply_mask_color_rgba(out.rgba, samples, ip);
  if (out.rgba.size() < std::size_t{ip.width} * ip.height * 4) return std::nullopt;
  const auto& im6 = ip.image_matrix;
  const std::optional<vorn_geometry::Matrix> inv = vorn_geometry::Matrix{im6[0], im6[1], im6[2], im6[3], im6[4], im6[5]}.invert();
  if (!inv) return std::nullopt;
  const auto& c = ip.ctm;
  const vorn_geometry::Matrix m = vorn_geometry::Matrix{c[0], c[1], c[2], c[3], c[4], c[5]}.multiply(*inv);
  out.transform = f32({m.a, m.b, m.c, m.d, m.tx, m.ty});
  out.width = ip.width;
  out.height = ip.height;
  const auto& pm = p.matrix;
  const Transform lin{static_cast<float>(pm[0] * ctx.scale_x), static_cast<float>(pm[2] * ctx.scale_x),
                      static_cast<float>(pm[1] * ctx.scale_y), static_cast<float>(pm[3] * ctx.scale_y), 0, 0};
  const Transform onto = out.transform.post_concat(lin);
  const float nx = std::sqrt(onto.scale_x * onto.scale_x + onto.skew_y * onto.skew_y);
  const float ny = std::sqrt(onto.skew_x * onto.skew_x + onto.scale_y * onto.scale_y);
  if (nx >= 0.99f && ny >= 0.99f) return out;
  const auto w2 = std::max<std::uint32_t>(1, vorn_common::sat_cast<std::uint32_t>(std::floor(nx * ip.width)));
  const auto h2 = std::max<std::uint32_t>(1, vorn_common::sat_cast<std::uint32_t>(std::floor(ny * ip.height)));
  out.rgba = bilinear_prescale(out.rgba, ip.width, ip.height, w2, h2);
  if (out.rgba.size() < std::size_t{w2} * h2 * 4) return std::nullopt;
  out.transform = out.transform.pre_concat(Transform::from_scale(static_cast<float>(ip.width) / w2,
                                                                 static_cast<float>(ip.height) / h2));
  out.width = w2;
  out.height = h2;
  return out;
}

// A device coordinate as a pixel index within 0..n; NaN counts as 0.
std::uint32_t clamp_to(float v, std::uint32_t n) {
  if (!(v > 0.0f)) return 0;
  return static_cast<std::uint32_t>(std::min(v, static_cast<float>(n)));
}

vorn_pixmill::FillRule rule(vorn_graphics::FillRule r) {
  return r == vorn_graphics::kEvenOdd ? vorn_pixmill::FillRule::EvenOdd : vorn_pixmill::FillRule::Winding;
}

// A vector cell's paths, strokes and images, made once for a fill rather
// than for every tile it paints.
struct VectorCell {
  std::vector<std::optional<vorn_pixmill_path::Path>> paths;    // by element: fills, strokes, clips
  std::vector<std::optional<vorn_pixmill_path::Stroke>> strokes;  // by element: strokes
  std::vector<std::optional<CellImage>> images;                 // in the order of the cell's images
  std::optional<vorn_pixmill_path::Path> box;                   // the cell's bounding box
  std::array<std::uint8_t, 3> pattern_color{0, 0, 0};
  bool clips = false;
};

VectorCell prepare_vector_cell(const vorn_graphics::PatternFillParams& p, const RenderContext& ctx) {
  VectorCell cell;
  const std::size_t n = p.cell.elements.size();
  cell.paths.resize(n);
  cell.strokes.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const DisplayElement& e = p.cell.elements[k];
    switch (e.kind()) {
      case DisplayElement::kFill:
        cell.paths[k] = build_pixmill_path(*vorn_graphics::FillPath(std::get<DisplayElement::Fill>(e.v)));
        break;
      case DisplayElement::kStroke: {
        const auto& s = std::get<DisplayElement::Stroke>(e.v);
        cell.paths[k] = build_pixmill_path(s.path);
        vorn_graphics::StrokeParams copy = s.params;
        copy.ctm = compose(s.params.ctm, p.matrix);
        cell.strokes[k] = build_stroke(copy, ctx.dpi);
        break;
      }
      case DisplayElement::kClip:
        cell.paths[k] = build_pixmill_path(std::get<DisplayElement::Clip>(e.v).path);
        cell.clips = true;
        break;
      case DisplayElement::kInitClip: cell.clips = true; break;
      case DisplayElement::kImage:
        cell.images.push_back(prepare_image(*e.get_if<DisplayElement::Image>(), p, ctx));
        break;
      default: break;
    }
  }
  if (p.color) cell.pattern_color = rgb_bytes(p.color->rgb);
  const float x0 = static_cast<float>(p.bbox[0]), y0 = static_cast<float>(p.bbox[1]);
  const float x1 = static_cast<float>(p.bbox[2]), y1 = static_cast<float>(p.bbox[3]);
  if (const std::optional<vorn_pixmill_path::Rect> box =
          vorn_pixmill_path::Rect::from_ltrb(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)))
    cell.box = vorn_pixmill_path::PathBuilder::from_rect(*box);
  return cell;
}

// A mask of a target's size that holds one tile's box at a time: it is
// cleared again only where the previous tile's box lay, so that a page of
// thousands of small tiles does not clear the whole target for each.
struct BoxMask {
  std::optional<Mask> mask;
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // where the last box lay
};

// Draws the cell once into target, placed by T (cell space to the target's
// pixels) and cut to its box.
void draw_cell(Pixmap& target, BoxMask& box_mask, const VectorCell& cell, const vorn_graphics::PatternFillParams& p,
               const Transform& T) {
  const std::uint32_t W = target.width(), H = target.height();
  // The cell's own clip: every tile is cut to its box, and a clip reset
  // inside the cell goes back to it rather than to no clip.
  bool have_box = false;
  if (box_mask.mask) {
    auto data = box_mask.mask->data_mut();
    for (std::uint32_t y = box_mask.y0; y < box_mask.y1; ++y)
      std::fill_n(data.begin() + std::ptrdiff_t(std::size_t{y} * W + box_mask.x0), box_mask.x1 - box_mask.x0,
                  std::uint8_t{0});
    box_mask.x0 = box_mask.y0 = box_mask.x1 = box_mask.y1 = 0;
    if (cell.box) {
      if (std::optional<vorn_pixmill_path::Path> placed = cell.box->transform(T)) {
        const auto b = placed->bounds();
        box_mask.x0 = clamp_to(std::floor(b.left()) - 1, W);
        box_mask.y0 = clamp_to(std::floor(b.top()) - 1, H);
        box_mask.x1 = clamp_to(std::ceil(b.right()) + 1, W);
        box_mask.y1 = clamp_to(std::ceil(b.bottom()) + 1, H);
        box_mask.mask->fill_path(*placed, vorn_pixmill::FillRule::Winding, false, Transform::identity());
        have_box = true;
      }
    }
  }
  // The tile's box (none when it could not be made), or for a cell that
  // clips a copy of it that its clips change.
  std::optional<Mask> current;
  if (have_box && cell.clips) current = *box_mask.mask;
  const Mask* box = have_box ? &*box_mask.mask : nullptr;
  std::size_t image_index = 0;
  for (std::size_t k = 0; k < p.cell.elements.size(); ++k) {
    const DisplayElement& e = p.cell.elements[k];
    const std::optional<vorn_pixmill::MaskRef> cm =
        current               ? std::optional<vorn_pixmill::MaskRef>(current->as_ref())
        : !cell.clips && box ? std::optional<vorn_pixmill::MaskRef>(box->as_ref())
                              : std::nullopt;
    switch (e.kind()) {
      case DisplayElement::kFill: {
        const auto& f = std::get<DisplayElement::Fill>(e.v);
        if (!cell.paths[k]) break;
        const auto color = p.paint_type == 1 ? rgb_bytes(f.params.color.rgb) : cell.pattern_color;
        target.fill_path(*cell.paths[k], solid(color, false), rule(f.params.fill_rule),
                         f32(f.params.ctm).post_concat(T), cm);
        break;
      }
      case DisplayElement::kStroke: {
        const auto& s = std::get<DisplayElement::Stroke>(e.v);
        if (!cell.paths[k] || !cell.strokes[k]) break;
        const auto color = p.paint_type == 1 ? rgb_bytes(s.params.color.rgb) : cell.pattern_color;
        target.stroke_path(*cell.paths[k], solid(color, true), *cell.strokes[k], f32(s.params.ctm).post_concat(T), cm);
        break;
      }
      case DisplayElement::kClip: {
        const auto& c = std::get<DisplayElement::Clip>(e.v);
        if (!cell.paths[k]) break;
        std::optional<Mask> nm = Mask::make(W, H);
        if (!nm) break;
        nm->fill_path(*cell.paths[k], rule(c.params.fill_rule), false, f32(c.params.ctm).post_concat(T));
        if (!current) {
          current = std::move(nm);
        } else {
          auto cur = current->data_mut();
          const auto nw = nm->data();
          for (std::size_t q = 0; q < cur.size(); ++q) {
            cur[q] = static_cast<std::uint8_t>((std::uint32_t{cur[q]} * nw[q] + 127) / 255);
          }
        }
        break;
      }
      case DisplayElement::kInitClip:
        if (box) current = *box; else current.reset();
        break;
      case DisplayElement::kImage: {
        const std::optional<CellImage>& pi = cell.images[image_index++];
        if (!pi) break;
        const std::optional<vorn_pixmill::PixmapRef> src =
            vorn_pixmill::PixmapRef::from_bytes(pi->rgba, pi->width, pi->height);
        if (!src) break;
        target.draw_pixmap(0, 0, *src,
                           vorn_pixmill::PixmapPaint{1.0f, vorn_pixmill::BlendMode::SourceOver,
                                                     vorn_pixmill::FilterQuality::Nearest},
                           pi->transform.post_concat(T), cm);
        break;
      }
      default: break;
    }
  }
}

// Tile rasters. Tiles differ only by where their cell lands, so the cell
// is drawn once for each sub-pixel phase of its placement (the fractional
// part of its translation rounded to 1/16 pixel: no tile moves more than
// 1/32 pixel, a few levels on an anti-aliased edge) and that raster is
// copied, by whole pixels, onto every tile of the phase; tiles at
// whole-pixel steps keep their exact place. Each thread makes its own
// rasters, so finer phases would cost their making once more per thread. The rasters are kept across the fills and bands a
// thread draws: the fills of one pattern at one device matrix share them.
// Cells under a rotation or a skew are drawn as vectors for every tile.
//
// One cell's rasters may take at most kMaxCellRasterBytes, with coarser
// phase steps (1/8 pixel) for large cells; all the cells' of a
// thread at most kMaxTileRasterBytes, and a thread keeps the rasters of at
// most kMaxTileRasterCells cells (each fill looks through them), the least
// recently used given up first.
inline constexpr int kPhaseSteps[] = {16, 8};
inline constexpr std::size_t kMaxCellRasterBytes = std::size_t{8} << 20;
inline constexpr std::size_t kMaxTileRasterBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxTileRasterCells = 64;

// Everything that decides how a cell's tile is drawn, besides its place:
// two fills with equal keys have equal rasters.
struct CellPart {
  std::size_t kind = 0;
  vorn_graphics::PsPath path;
  vorn_graphics::Matrix6 ctm{};
  std::array<std::uint8_t, 3> rgb{};
  vorn_graphics::FillRule rule = vorn_graphics::kNonZero;
  std::vector<double> dash;
  double dash_phase = 0, line_width = 0, miter_limit = 0;
  std::uint8_t line_cap = 0, line_join = 0;
  bool operator==(const CellPart&) const = default;
};

struct CellKey {
  std::vector<CellPart> parts;
  vorn_graphics::Rect4 bbox{};
  vorn_graphics::Matrix6 matrix{};
  Transform linear;
  double dpi = 0;
  bool operator==(const CellKey&) const = default;
};

// The key of a cell made only of fills, strokes and clips, whose
// uncoloured parts paint in pattern_color; none for other cells (images
// are not compared), which keep their rasters for one fill.
std::optional<CellKey> cell_key(const vorn_graphics::PatternFillParams& p, std::array<std::uint8_t, 3> pattern_color,
                                const Transform& linear, double dpi) {
  CellKey key;
  key.parts.reserve(p.cell.elements.size());
  for (const DisplayElement& e : p.cell.elements) {
    CellPart part;
    part.kind = e.kind();
    const auto painted = [&](const vorn_graphics::PsPath& path, const auto& params) {
      part.path = path;
      part.ctm = params.ctm;
      part.rgb = p.paint_type == 1 ? rgb_bytes(params.color.rgb) : pattern_color;
    };
    switch (e.kind()) {
      case DisplayElement::kFill: {
        const auto& f = std::get<DisplayElement::Fill>(e.v);
        painted(*vorn_graphics::FillPath(f), f.params);
        part.rule = f.params.fill_rule;
        break;
      }
      case DisplayElement::kStroke: {
        const auto& s = std::get<DisplayElement::Stroke>(e.v);
        painted(s.path, s.params);
        part.dash = s.params.dash;
        part.dash_phase = s.params.dash_phase;
        part.line_width = s.params.line_width;
        part.miter_limit = s.params.miter_limit;
        part.line_cap = s.params.line_cap;
        part.line_join = s.params.line_join;
        break;
      }
      case DisplayElement::kClip: {
        const auto& c = std::get<DisplayElement::Clip>(e.v);
        part.path = c.path;
        part.ctm = c.params.ctm;
        part.rule = c.params.fill_rule;
        break;
      }
      case DisplayElement::kInitClip: break;
      default: return std::nullopt;
    }
    key.parts.push_back(std::move(part));
  }
  key.bbox = p.bbox;
  key.matrix = p.matrix;
  key.linear = linear;
  key.dpi = dpi;
  return key;
}

struct PhaseRaster {
  std::optional<Pixmap> pixels;  // none: nothing inked
  std::int32_t x = 0, y = 0;      // the inked part's place from the tile's whole-pixel place
};

// A cell's rasters, by phase.
struct CellRasters {
  std::optional<CellKey> key;
  std::vector<std::optional<PhaseRaster>> phases;  // a slot for each phase
  std::size_t bytes = 0;
  std::uint64_t last_use = 0;
};

// Drops the least recently used entry of a cache other than keep, giving
// back its bytes; false when there is none to drop.
template <class Entry>
bool drop_least_recent(std::vector<std::unique_ptr<Entry>>& entries, std::size_t& bytes, const Entry* keep) {
  auto oldest = entries.end();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->get() != keep && (oldest == entries.end() || (*it)->last_use < (*oldest)->last_use)) oldest = it;
  }
  if (oldest == entries.end()) return false;
  bytes -= (*oldest)->bytes;
  entries.erase(oldest);
  return true;
}

struct TileRasterCache {
  std::vector<std::unique_ptr<CellRasters>> cells;
  std::size_t bytes = 0;
  std::uint64_t clock = 0;

  // Frees the least recently used cells other than keep until `more`
  // bytes and `cells_more` cells fit.
  void make_room(std::size_t more, std::size_t cells_more, const CellRasters* keep) {
    while (bytes + more > kMaxTileRasterBytes || cells.size() + cells_more > kMaxTileRasterCells) {
      if (!drop_least_recent(cells, bytes, keep)) return;
    }
  }
};

TileRasterCache& tile_raster_cache() {
  thread_local TileRasterCache cache;
  return cache;
}

// One channel of source over destination through coverage, in the float
// arithmetic of the pipeline's image draw (source scaled by the coverage,
// then over the destination, rounded half to even), so that the pixels
// are those that draw would give.
std::uint8_t over_through(std::uint32_t s, std::uint32_t d, float coverage, float keep) {
  constexpr float kInv255 = 1.0f / 255.0f;
  constexpr float kBig = 8388608.0f;
  const float v = static_cast<float>(s) * kInv255 * coverage + static_cast<float>(d) * kInv255 * keep;
  const float x = (std::clamp(v, 0.0f, 1.0f) * 255.0f + kBig) - kBig;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(x));
}

// Premultiplied source over destination, the source's top-left pixel at
// (x, y) of the destination; the part outside the destination is left
// out. The pixmap draw blends such a whole-pixel source-over straight,
// without a pipeline set up for every tile.
void composite_over(Pixmap& dst, const Pixmap& src, std::int64_t x, std::int64_t y) {
  if (x <= -static_cast<std::int64_t>(src.width()) || y <= -static_cast<std::int64_t>(src.height()) ||
      x >= dst.width() || y >= dst.height()) {
    return;
  }
  dst.as_mut().draw_pixmap(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), src.as_ref(),
                           vorn_pixmill::PixmapPaint{}, Transform::identity(), std::nullopt);
}

// under = over through coverage over under; the three of one size.
void composite_through(vorn_pixmill::PixmapMut under, vorn_pixmill::PixmapRef over, vorn_pixmill::MaskRef through) {
  const std::uint32_t w = under.width(), h = under.height();
  const std::span<std::uint8_t> d = under.data();
  const std::span<const std::uint8_t> s = over.data();
  const std::span<const std::uint8_t> m = through.data();
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* dp = d.data() + std::size_t{y} * under.stride() * 4;
    const std::uint8_t* sp = s.data() + std::size_t{y} * over.stride() * 4;
    const std::uint8_t* mp = m.data() + std::size_t{y} * through.stride();
    for (std::uint32_t x = 0; x < w; ++x, dp += 4, sp += 4) {
      const std::uint32_t c = mp[x], sa = sp[3];
      if (c == 0 || sa == 0) continue;
      if (c == 255 && sa == 255) {
        std::memcpy(dp, sp, 4);
        continue;
      }
      const float coverage = static_cast<float>(c) / 255.0f;
      const float keep = 1.0f - static_cast<float>(sa) * (1.0f / 255.0f) * coverage;
      for (int k = 0; k < 4; ++k) dp[k] = over_through(sp[k], dp[k], coverage, keep);
    }
  }
}

class TileRasters {
 public:
  TileRasters(const VectorCell& cell, const vorn_graphics::PatternFillParams& p, const Transform& linear, double dpi)
      : cell_(cell), p_(p), linear_(linear) {
    if (!cell.box || linear.has_skew()) return;
    const std::optional<vorn_pixmill_path::Path> placed = cell.box->transform(linear);
    if (!placed) return;
    const auto b = placed->bounds();
    // Room for every phase's cell and a pixel of anti-aliased edge.
    const double left = std::floor(b.left()) - 2, top = std::floor(b.top()) - 2;
    const double width = std::ceil(b.right()) - left + 3, height = std::ceil(b.bottom()) - top + 3;
    if (!(width >= 1 && height >= 1 && std::fabs(left) < 1e6 && std::fabs(top) < 1e6)) return;
    for (const int steps : kPhaseSteps) {
      if (width * height * 4 * steps * steps <= static_cast<double>(kMaxCellRasterBytes)) {
        steps_ = steps;
        break;
      }
    }
    if (steps_ == 0) return;
    origin_x_ = static_cast<std::int32_t>(left);
    origin_y_ = static_cast<std::int32_t>(top);
    width_ = static_cast<std::uint32_t>(width);
    height_ = static_cast<std::uint32_t>(height);
    box_mask_.mask = Mask::make(width_, height_);
    if (!box_mask_.mask) return;
    TileRasterCache& cache = tile_raster_cache();
    std::optional<CellKey> key = cell_key(p, cell.pattern_color, linear, dpi);
    if (key) {
      for (const auto& c : cache.cells) {
        if (c->key == key) {
          rasters_ = c.get();
          break;
        }
      }
    }
    if (!rasters_) {
      auto made = std::make_unique<CellRasters>();
      made->key = std::move(key);
      made->phases.resize(static_cast<std::size_t>(steps_) * steps_);
      made->bytes = made->phases.size() * sizeof(made->phases[0]);
      if (made->key) {
        cache.make_room(made->bytes, 1, nullptr);
        cache.bytes += made->bytes;
        cache.cells.push_back(std::move(made));
        rasters_ = cache.cells.back().get();
      } else {
        own_ = std::move(made);
        rasters_ = own_.get();
      }
    }
    rasters_->last_use = ++cache.clock;
  }

  bool usable() const { return rasters_ != nullptr; }

  // Draws the tile that T places (in the target's pixels) onto layer, whose
  // pixel (0, 0) is the target's (layer_x, layer_y).
  void draw(Pixmap& layer, std::int32_t layer_x, std::int32_t layer_y, const Transform& T) {
    const float tx = T.translate_x, ty = T.translate_y;
    if (!(std::fabs(tx) < 1e9f && std::fabs(ty) < 1e9f)) return;
    double kx = std::floor(tx), ky = std::floor(ty);
    int qx = static_cast<int>(std::lround((tx - kx) * steps_)), qy = static_cast<int>(std::lround((ty - ky) * steps_));
    if (qx == steps_) {
      qx = 0;
      kx += 1;
    }
    if (qy == steps_) {
      qy = 0;
      ky += 1;
    }
    const PhaseRaster* raster = phase(qx, qy);
    if (!raster || !raster->pixels) return;
    composite_over(layer, *raster->pixels,
                   static_cast<std::int64_t>(kx) + origin_x_ + raster->x - layer_x,
                   static_cast<std::int64_t>(ky) + origin_y_ + raster->y - layer_y);
  }

 private:
  const PhaseRaster* phase(int qx, int qy) {
    std::optional<PhaseRaster>& slot = rasters_->phases[static_cast<std::size_t>(qx) * steps_ + qy];
    if (slot) return &*slot;
    std::optional<Pixmap> pixels = Pixmap::make(width_, height_);
    if (!pixels) return nullptr;
    Transform placed = linear_;
    placed.translate_x = static_cast<float>(qx) / steps_ - static_cast<float>(origin_x_);
    placed.translate_y = static_cast<float>(qy) / steps_ - static_cast<float>(origin_y_);
    draw_cell(*pixels, box_mask_, cell_, p_, placed);
    // Only the inked part is kept: most of a cell's box is often empty.
    std::uint32_t x0 = width_, y0 = height_, x1 = 0, y1 = 0;
    const auto data = pixels->data();
    for (std::uint32_t y = 0; y < height_; ++y) {
      for (std::uint32_t x = 0; x < width_; ++x) {
        if (data[(std::size_t{y} * width_ + x) * 4 + 3] == 0) continue;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x + 1);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y + 1);
      }
    }
    PhaseRaster made;
    if (x0 < x1) {
      made.x = static_cast<std::int32_t>(x0);
      made.y = static_cast<std::int32_t>(y0);
      made.pixels = Pixmap::make(x1 - x0, y1 - y0);
      if (!made.pixels) return nullptr;
      const auto out = made.pixels->data_mut();
      for (std::uint32_t y = y0; y < y1; ++y)
        std::copy_n(data.begin() + std::ptrdiff_t((std::size_t{y} * width_ + x0) * 4), (x1 - x0) * 4,
                    out.begin() + std::ptrdiff_t(std::size_t{y - y0} * (x1 - x0) * 4));
    }
    const std::size_t bytes = made.pixels ? made.pixels->data().size() : 0;
    if (!own_) {
      TileRasterCache& cache = tile_raster_cache();
      cache.make_room(bytes, 0, rasters_);
      cache.bytes += bytes;
    }
    rasters_->bytes += bytes;
    slot = std::move(made);
    return &*slot;
  }

  const VectorCell& cell_;
  const vorn_graphics::PatternFillParams& p_;
  Transform linear_;
  int steps_ = 0;  // phases a pixel
  std::int32_t origin_x_ = 0, origin_y_ = 0;  // the raster's pixel (0, 0) from the tile's whole-pixel place
  std::uint32_t width_ = 0, height_ = 0;
  BoxMask box_mask_;
  CellRasters* rasters_ = nullptr;
  std::unique_ptr<CellRasters> own_;  // the rasters of a cell that is not kept
};

// Cells on whole pixels. Under an upright pattern matrix, a step of a
// fraction of a pixel more or less than whole puts every tile at another
// phase: a hairline of the cell falls on one row in one tile and across
// two in the next, and where cells meet, the last column of one and the
// first of the next are each only partly covered, which leaves a pale
// seam. Along each step of a pixel or more whose cells do not reach into
// their neighbours' (the box no longer than the step), each tile is put on
// the whole pixel nearest its place, no more than half a pixel from where
// the lattice puts it, so that the tiles are drawn alike. Where the box
// spans the whole step, so that a cell meets the next, it is drawn
// stretched about its origin to the whole pixels up to the next tile's
// (the step rounded down or up: drawn at most two ways along that step),
// and meets it without a gap or an overlap. Cells that reach into their
// neighbours (pieces of lines drawn across them) keep their exact places,
// where the pieces join.
struct WholePixelCells {
  bool x = false, y = false;
  bool meet_x = false, meet_y = false;  // the box spans the step: stretched to meet the next tile
  double step_x = 0, step_y = 0;        // the steps in target pixels, signed: along a row (x) and a column (y)
};

WholePixelCells whole_pixel_cells(const vorn_graphics::PatternFillParams& p, const RenderContext& ctx) {
  WholePixelCells w;
  const auto& m = p.matrix;
  const double a = m[0] * ctx.scale_x, b = m[1] * ctx.scale_y, c = m[2] * ctx.scale_x, d = m[3] * ctx.scale_y;
  constexpr double kTilt = 1e-9;
  if (!(std::fabs(b) <= kTilt * std::fabs(a) && std::fabs(c) <= kTilt * std::fabs(d))) return w;
  const auto along = [](double step, double extent, double scale, bool& on, bool& meet, double& length) {
    length = step * scale;
    on = std::fabs(length) >= 1.0 && std::fabs(length) < 1e9 && std::fabs(extent) <= std::fabs(step) * (1 + 1e-9);
    meet = on && std::fabs(extent) >= std::fabs(step) * (1 - 1e-9);
  };
  along(p.x_step, p.bbox[2] - p.bbox[0], a, w.x, w.meet_x, w.step_x);
  along(p.y_step, p.bbox[3] - p.bbox[1], d, w.y, w.meet_y, w.step_y);
  return w;
}

// The rasters of a vector cell's tiles, one set for each way the cell is
// stretched (the steps rounded down or up along each axis), made when a
// tile first needs them.
class StretchedRasters {
 public:
  StretchedRasters(const VectorCell& cell, const vorn_graphics::PatternFillParams& p, const Transform& linear,
                   double dpi)
      : cell_(cell), p_(p), linear_(linear), dpi_(dpi) {
    sets_[0].emplace(cell, p, linear, dpi);
  }
  bool usable() const { return sets_[0]->usable(); }
  TileRasters& at(std::size_t way, const Transform& linear) {
    if (!sets_[way]) sets_[way].emplace(cell_, p_, linear, dpi_);
    return *sets_[way];
  }
  const Transform& linear() const { return linear_; }

 private:
  const VectorCell& cell_;
  const vorn_graphics::PatternFillParams& p_;
  Transform linear_;
  double dpi_;
  std::array<std::optional<TileRasters>, 5> sets_;  // 0: unstretched; 1 + x rounded up + 2 × y rounded up
};

// Draws the tiles of a vector cell onto layer, whose pixel (0, 0) is the
// target's (layer_x, layer_y): from tile rasters when rasters is given,
// else each tile as vectors.
void draw_cells_as_paths(Pixmap& layer, std::int32_t layer_x, std::int32_t layer_y, const VectorCell& cell,
                         StretchedRasters* rasters, const vorn_graphics::PatternFillParams& p,
                         const PatternLattice& lat, const RenderContext& ctx) {
  BoxMask box_mask;
  if (!rasters) box_mask.mask = Mask::make(layer.width(), layer.height());
  const auto& m = p.matrix;
  const double sx = ctx.scale_x, sy = ctx.scale_y, ox = ctx.offset_x, oy = ctx.offset_y;
  const WholePixelCells whole = whole_pixel_cells(p, ctx);
  const Transform linear{static_cast<float>(m[0] * sx), static_cast<float>(m[2] * sx), static_cast<float>(m[1] * sy),
                         static_cast<float>(m[3] * sy), 0, 0};
  // A tile at `at` on an axis of whole pixels: its whole pixel, and, for
  // a cell that meets the next, the stretch to the next tile's (whether the
  // step was rounded up).
  const auto on_whole_pixels = [](double at, double step, bool meet, double& stretch, bool& up) {
    const double from = std::floor(at + 0.5), to = std::floor(at + step + 0.5);
    stretch = meet ? (to - from) / step : 1;
    up = meet && std::fabs(to - from) > std::floor(std::fabs(step));
    return from;
  };
  for (std::int64_t j = lat.j0; j <= lat.j1; ++j) {
    for (std::int64_t i = lat.i0; i <= lat.i1; ++i) {
      const double di = static_cast<double>(i), dj = static_cast<double>(j);
      double tx = (di * p.x_step * m[0] + dj * p.y_step * m[2] + m[4] - ox) * sx;
      double ty = (di * p.x_step * m[1] + dj * p.y_step * m[3] + m[5] - oy) * sy;
      Transform T = linear;
      std::size_t way = 0;
      if (whole.x || whole.y) {
        double stretch = 1;
        bool up = false;
        way = 1;
        if (whole.x) {
          tx = on_whole_pixels(tx, whole.step_x, whole.meet_x, stretch, up);
          T.scale_x = static_cast<float>(T.scale_x * stretch);
          T.skew_y = static_cast<float>(T.skew_y * stretch);
          way += up ? 1 : 0;
        }
        if (whole.y) {
          ty = on_whole_pixels(ty, whole.step_y, whole.meet_y, stretch, up);
          T.skew_x = static_cast<float>(T.skew_x * stretch);
          T.scale_y = static_cast<float>(T.scale_y * stretch);
          way += up ? 2 : 0;
        }
      }
      T.translate_x = static_cast<float>(tx);
      T.translate_y = static_cast<float>(ty);
      if (rasters) {
        Transform stretched = T;
        stretched.translate_x = stretched.translate_y = 0;
        rasters->at(way, stretched).draw(layer, layer_x, layer_y, T);
      } else {
        draw_cell(layer, box_mask, cell, p, T);
      }
    }
  }
}

// Renders the cell once into a tile and stamps it, in whole pixels, at
// every place of the lattice onto layer, whose pixel (0, 0) is the
// target's (layer_x, layer_y). Only the part of the tile that some place
// puts on the layer is rendered: a cell as large as the page (a producer's
// way of drawing one picture as a pattern) under a small area costs that
// area's pixels; the part renders as the whole tile would.
void draw_cells_from_tile(Pixmap& layer, std::int32_t layer_x, std::int32_t layer_y,
                          const vorn_graphics::PatternFillParams& p, const PatternLattice& lat,
                          const RenderContext& ctx) {
  Box cell;
  cell.add(p.bbox[0], p.bbox[1]);
  cell.add(p.bbox[2], p.bbox[3]);
  const Box dev = map_corners(cell, p.matrix);
  const double sx = ctx.scale_x, sy = ctx.scale_y;
  auto side = [](double v) {
    const double c = std::ceil(v);
    if (!(c >= 1)) return std::uint32_t{1};
    return static_cast<std::uint32_t>(std::min<double>(kMaxPatternTileSide, c));
  };
  const std::uint32_t tw = side((dev.x1 - dev.x0) * sx), th = side((dev.y1 - dev.y0) * sy);
  // Where the tile of lattice place (i, j) lands, in target pixels.
  const auto place = [&](std::int64_t i, std::int64_t j) {
    const double di = static_cast<double>(i), dj = static_cast<double>(j);
    return std::array<std::int64_t, 2>{
        vorn_common::sat_cast<std::int32_t>((di * lat.ux + dj * lat.vx + dev.x0 - ctx.offset_x) * sx),
        vorn_common::sat_cast<std::int32_t>((di * lat.uy + dj * lat.vy + dev.y0 - ctx.offset_y) * sy)};
  };
  const std::int64_t lw = layer.width(), lh = layer.height();
  std::int64_t nx0 = tw, ny0 = th, nx1 = 0, ny1 = 0;
  for (std::int64_t j = lat.j0; j <= lat.j1; ++j) {
    for (std::int64_t i = lat.i0; i <= lat.i1; ++i) {
      const auto [px, py] = place(i, j);
      const std::int64_t a0 = std::clamp<std::int64_t>(layer_x - px, 0, tw);
      const std::int64_t a1 = std::clamp<std::int64_t>(layer_x + lw - px, 0, tw);
      const std::int64_t b0 = std::clamp<std::int64_t>(layer_y - py, 0, th);
      const std::int64_t b1 = std::clamp<std::int64_t>(layer_y + lh - py, 0, th);
      if (a0 >= a1 || b0 >= b1) continue;
      nx0 = std::min(nx0, a0);
      ny0 = std::min(ny0, b0);
      nx1 = std::max(nx1, a1);
      ny1 = std::max(ny1, b1);
    }
  }
  if (nx0 >= nx1 || ny0 >= ny1) return;
  std::optional<Pixmap> tile =
      Pixmap::make(static_cast<std::uint32_t>(nx1 - nx0), static_cast<std::uint32_t>(ny1 - ny0));
  if (!tile) return;
  BandState state;
  RenderContext c = ctx.nested(0);
  c.offset_x = static_cast<float>(dev.x0) + static_cast<float>(nx0) / ctx.scale_x;
  c.offset_y = static_cast<float>(dev.y0) + static_cast<float>(ny0) / ctx.scale_y;
  c.width = tile->width();
  c.height = tile->height();
  // The part stands for the whole tile.
  c.judged = std::array<std::int64_t, 4>{-nx0, -ny0, std::int64_t{tw} - nx0, std::int64_t{th} - ny0};
  c.judged_offset = {static_cast<float>(dev.x0), static_cast<float>(dev.y0)};
  c.overprint_mode_1 = p.overprint_mode == 1;
  for (std::size_t k = 0; k < p.cell.elements.size(); ++k) {
    c.element_index = k;
    const DisplayElement moved = transform_element_ctm(p.cell.elements[k], p.matrix);
    render_element(*tile, state, moved, c);
  }
  for (std::int64_t j = lat.j0; j <= lat.j1; ++j) {
    for (std::int64_t i = lat.i0; i <= lat.i1; ++i) {
      const auto [px, py] = place(i, j);
      composite_over(layer, *tile, px + nx0 - layer_x, py + ny0 - layer_y);
    }
  }
}

}  // namespace pattern_cells
}  // namespace

namespace {
namespace pattern_cells {

// The steps of a fill's lattice and the part of its area on the target,
// before the tiles are counted; none when the fill draws nothing (short or
// degenerate steps, an area outside the target).
struct LatticeFrame {
  PatternLattice steps;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the visible box, in device space
  double det = 0;
};

std::optional<LatticeFrame> lattice_frame(const vorn_graphics::PatternFillParams& p, const RenderContext& ctx) {
  const auto& m = p.matrix;
  LatticeFrame frame;
  PatternLattice& lat = frame.steps;
  lat.ux = round10(p.x_step * m[0]);
  lat.uy = round10(p.x_step * m[1]);
  lat.vx = round10(p.y_step * m[2]);
  lat.vy = round10(p.y_step * m[3]);
  if (!(std::hypot(lat.ux, lat.uy) >= 0.01) || !(std::hypot(lat.vx, lat.vy) >= 0.01)) return std::nullopt;
  const std::optional<Box> area = area_box(p);
  if (!area) return std::nullopt;
  const double ox = ctx.offset_x, oy = ctx.offset_y;
  frame.x0 = std::max(area->x0, ox);
  frame.y0 = std::max(area->y0, oy);
  frame.x1 = std::min(area->x1, ox + ctx.width / static_cast<double>(ctx.scale_x));
  frame.y1 = std::min(area->y1, oy + ctx.height / static_cast<double>(ctx.scale_y));
  if (!(frame.x1 > frame.x0) || !(frame.y1 > frame.y0)) return std::nullopt;
  frame.det = lat.ux * lat.vy - lat.uy * lat.vx;
  if (!(std::fabs(frame.det) >= 1e-10)) return std::nullopt;
  return frame;
}

// The lengths of the lattice's steps in target pixels.
std::array<double, 2> steps_in_pixels(const PatternLattice& lat, const RenderContext& ctx) {
  const double sx = ctx.scale_x, sy = ctx.scale_y;
  return {std::hypot(lat.ux * sx, lat.uy * sy), std::hypot(lat.vx * sx, lat.vy * sy)};
}

// Lattices painted by their period: cells finer than a target pixel along
// a step of their lattice, and lattices of more tiles than are visited one
// by one. One period of the lattice is drawn on a raster of its own, where
// a step is many pixels; along a step finer than a pixel the period is
// averaged (no pixel sees a cell whole, so each takes the colour the
// cells cover it with on average), along the others it is kept at a few
// raster pixels a target pixel. Each pixel of the layer then takes the
// average of the part of the period it covers. The work is that raster's
// and the layer's, however many cells the area holds.
inline constexpr std::uint32_t kPeriodSamples = 32;       // raster pixels over an averaged step
inline constexpr std::uint32_t kPeriodOversampling = 4;   // raster pixels a target pixel along a kept step
inline constexpr std::uint32_t kPeriodKeptPixels = 512;   // target pixels a kept step is drawn over at most
inline constexpr std::int64_t kPeriodMargin = 2;          // periods drawn on each side for cells that overhang theirs
inline constexpr std::uint64_t kMaxPeriodPixels = std::uint64_t{1} << 22;  // the period raster's pixels at most

// The premultiplied colours of one period, nx by ny, row by row along the
// second step (one along a step that is averaged).
struct PeriodColors {
  std::uint32_t nx = 0, ny = 0;
  std::vector<std::array<std::uint8_t, 4>> colors;
};

// The period raster of a fill may take this many pixels, and more only up
// to kPeriodPixelsPerPixel for each pixel of the fill's part, so that a
// page of many small fills of a long cell costs about what their areas
// do; a raster over both limits is drawn once a target pixel along its
// kept steps, and one still over them coarser along them, at half, a
// quarter, ... of that, until it fits (a small fill of a stripe pattern
// of long cells keeps its colour and its stripes' places, if not their
// finest detail).
inline constexpr std::uint64_t kPeriodPixelsAnyFill = std::uint64_t{1} << 16;
inline constexpr std::uint64_t kPeriodPixelsPerPixel = 64;

// How a fill's period is drawn: the raster's pixels over each step, the
// colours kept along it, and the periods drawn on each side of the one
// taken, enough for the cells whose box reaches into it.
struct PeriodPlan {
  std::uint32_t nx = 0, ny = 0, out_x = 0, out_y = 0;
  std::int64_t mx = 0, my = 0;
  std::uint64_t width = 0, height = 0;  // the raster's
  bool operator==(const PeriodPlan&) const = default;
};

// None when the raster would be over the fill's budget at any sampling.
std::optional<PeriodPlan> period_plan(const vorn_graphics::PatternFillParams& p, const std::array<double, 2>& lengths,
                                      std::uint64_t part_pixels) {
  const double xs = std::fabs(p.x_step), ys = std::fabs(p.y_step);
  const auto margin = [](double extent, double step) {
    const double n = std::ceil(extent / step);
    return n >= kPeriodMargin ? kPeriodMargin : std::max<std::int64_t>(1, vorn_common::sat_cast<std::int32_t>(n));
  };
  PeriodPlan plan;
  plan.mx = margin(std::fabs(p.bbox[2] - p.bbox[0]), xs);
  plan.my = margin(std::fabs(p.bbox[3] - p.bbox[1]), ys);
  const std::uint64_t budget =
      std::min(kMaxPeriodPixels, std::max(kPeriodPixelsAnyFill, part_pixels * kPeriodPixelsPerPixel));
  // Raster pixels a target pixel along a kept step, per / over: 4, 1, a
  // half, a quarter, ...
  std::uint32_t per = kPeriodOversampling, over = 1;
  for (;;) {
    bool coarsest = true;  // every kept step drawn over one raster pixel
    const auto samples = [&](double length) {
      if (length < 1.0) return std::array<std::uint32_t, 2>{kPeriodSamples, 1};
      const auto pixels = std::min(kPeriodKeptPixels, vorn_common::sat_cast<std::uint32_t>(std::ceil(length)));
      const std::uint32_t kept = (pixels * per + over - 1) / over;
      if (kept > 1) coarsest = false;
      return std::array<std::uint32_t, 2>{kept, kept};
    };
    const std::array<std::uint32_t, 2> along_x = samples(lengths[0]), along_y = samples(lengths[1]);
    plan.nx = along_x[0];
    plan.out_x = along_x[1];
    plan.ny = along_y[0];
    plan.out_y = along_y[1];
    plan.width = static_cast<std::uint64_t>(2 * plan.mx + 1) * plan.nx;
    plan.height = static_cast<std::uint64_t>(2 * plan.my + 1) * plan.ny;
    if (plan.width * plan.height <= budget) return plan;
    if (coarsest) break;
    if (per > 1) per = 1;
    else over *= 2;
  }
  return std::nullopt;
}

std::optional<PeriodColors> period_colors(const vorn_graphics::PatternFillParams& p, const RenderContext& ctx,
                                          const PeriodPlan& plan) {
  const double xs = std::fabs(p.x_step), ys = std::fabs(p.y_step);
  const double bx = std::min(p.bbox[0], p.bbox[2]), by = std::min(p.bbox[1], p.bbox[3]);
  const std::uint32_t nx = plan.nx, ny = plan.ny, out_x = plan.out_x, out_y = plan.out_y;
  const std::int64_t mx = plan.mx, my = plan.my;
  const std::uint64_t width = plan.width, height = plan.height;
  std::optional<Pixmap> raster = Pixmap::make(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  if (!raster) return std::nullopt;
  // The cells on that raster: the period that starts at the cell box's
  // corner spans nx by ny pixels from (mx × nx, my × ny).
  vorn_graphics::PatternFillParams period = p;
  period.stroke.reset();
  period.fill_rule = vorn_graphics::kNonZero;
  // Strokes keep the width they have on the target, where thin lines are
  // widened to the thinnest the target draws, not on the raster.
  for (DisplayElement& e : period.cell.elements) {
    if (auto* stroke = std::get_if<DisplayElement::Stroke>(&e.v)) {
      vorn_graphics::StrokeParams placed = stroke->params;
      placed.ctm = compose(stroke->params.ctm, p.matrix);
      stroke->params.line_width = build_stroke(placed, ctx.dpi).width;
    }
  }
  const double a = nx / xs, d = ny / ys;
  period.matrix = {a, 0, 0, d, static_cast<double>(mx * nx) - bx * a, static_cast<double>(my * ny) - by * d};
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  period.path = vorn_graphics::PsPath{vorn_geometry::MoveTo{0, 0}, vorn_geometry::LineTo{w, 0},
                                      vorn_geometry::LineTo{w, h}, vorn_geometry::LineTo{0, h},
                                      vorn_geometry::ClosePath{}};
  RenderContext c = ctx.nested(0);
  c.own_raster();
  c.offset_x = c.offset_y = 0;
  c.scale_x = c.scale_y = 1;
  c.width = static_cast<std::uint32_t>(width);
  c.height = static_cast<std::uint32_t>(height);
  c.no_aa = false;
  BandState band;
  render_pattern_fill(*raster, band, period, c);

  PeriodColors out;
  out.nx = out_x;
  out.ny = out_y;
  out.colors.resize(std::size_t{out_x} * out_y);
  const std::uint32_t bw = nx / out_x, bh = ny / out_y;
  const std::uint64_t n = std::uint64_t{bw} * bh;
  const auto data = raster->data();
  const auto x0 = static_cast<std::size_t>(mx * nx), y0 = static_cast<std::size_t>(my * ny);
  for (std::uint32_t cy = 0; cy < out_y; ++cy) {
    for (std::uint32_t cx = 0; cx < out_x; ++cx) {
      std::array<std::uint64_t, 4> sum{};
      for (std::uint32_t y = 0; y < bh; ++y) {
        const std::size_t row = (y0 + std::size_t{cy} * bh + y) * width;
        for (std::uint32_t x = 0; x < bw; ++x) {
          const std::size_t at = (row + x0 + std::size_t{cx} * bw + x) * 4;
          for (int k = 0; k < 4; ++k) sum[k] += data[at + k];
        }
      }
      auto& color = out.colors[std::size_t{cy} * out_x + cx];
      for (int k = 0; k < 4; ++k) color[k] = static_cast<std::uint8_t>((sum[k] + n / 2) / n);
    }
  }
  return out;
}

// The period's colours averaged, along one of its axes, over a window of
// `width` entries centred on each (the period repeats, and so does the
// window); the colours are taken as constant over each entry.
void average_along(std::vector<std::array<double, 4>>& colors, std::uint32_t nx, std::uint32_t ny, bool along_x,
                   double width) {
  const std::uint32_t n = along_x ? nx : ny, lines = along_x ? ny : nx;
  if (n < 2 || !(width > 1e-6)) return;
  const double w = std::min(width, static_cast<double>(n) * 64);  // wider windows are the mean alike
  std::vector<std::array<double, 4>> line(n), sums(n + 1);
  for (std::uint32_t l = 0; l < lines; ++l) {
    const auto at = [&](std::uint32_t k) -> std::array<double, 4>& {
      return along_x ? colors[std::size_t{l} * nx + k] : colors[std::size_t{k} * nx + l];
    };
    for (std::uint32_t k = 0; k < n; ++k) {
      line[k] = at(k);
      for (int c = 0; c < 4; ++c) sums[k + 1][c] = sums[k][c] + line[k][c];
    }
    // The integral of the line from 0 to x, for any x.
    const auto integral = [&](double x, int c) {
      const double turns = std::floor(x / n);
      const double rest = x - turns * n;
      const auto k = std::min(n - 1, static_cast<std::uint32_t>(rest));
      return turns * sums[n][c] + sums[k][c] + (rest - k) * line[k][c];
    };
    for (std::uint32_t k = 0; k < n; ++k) {
      const double lo = k + 0.5 - w / 2, hi = k + 0.5 + w / 2;
      for (int c = 0; c < 4; ++c) at(k)[c] = (integral(hi, c) - integral(lo, c)) / w;
    }
  }
}

// Periods drawn before. A page of many small fills of one fine pattern
// (a hatching cut into the shapes of a map) draws the same period for
// each, which costs far more than painting the fill from it, so each
// thread keeps the periods it drew, under keys that hold everything their
// colours follow from: the cell's parts as drawn (with the pattern's
// colour for an uncoloured cell), its box, steps and matrix, the target's
// resolution and scale, and the plan, which follows from the fill's size.
// Only cells made of fills, strokes and clips have keys; the others are
// drawn for every fill. A thread's periods take at most
// kMaxPeriodCacheBytes and it keeps at most kMaxPeriodCacheEntries of
// them (each fill looks through them), the least recently used given up
// first; a period larger than the budget is used once.
inline constexpr std::size_t kMaxPeriodCacheBytes = std::size_t{8} << 20;
inline constexpr std::size_t kMaxPeriodCacheEntries = 64;

struct PeriodKey {
  PeriodPlan plan;
  double x_step = 0, y_step = 0;
  float scale_x = 0, scale_y = 0;
  CellKey cell;  // its parts, box, matrix and resolution
  bool operator==(const PeriodKey&) const = default;
};

// What a fill paints from its key alone: the period's colours, and for a
// period that varies along one axis only, those colours averaged over the
// extent of a target pixel (none when the pattern matrix has no inverse).
struct PeriodPaint {
  PeriodColors period;
  std::vector<std::array<std::uint8_t, 4>> averaged;
};

struct KeptPeriod {
  PeriodKey key;
  PeriodPaint paint;
  std::size_t bytes = 0;
  std::uint64_t last_use = 0;
};

struct PeriodCache {
  std::vector<std::unique_ptr<KeptPeriod>> periods;
  std::size_t bytes = 0;
  std::uint64_t clock = 0;

  const PeriodPaint* find(const PeriodKey& key) {
    for (const auto& kept : periods) {
      if (kept->key == key) {
        kept->last_use = ++clock;
        return &kept->paint;
      }
    }
    return nullptr;
  }

  // The paint kept under key, or none when it is larger than the budget.
  const PeriodPaint* keep(PeriodKey&& key, PeriodPaint&& paint) {
    std::size_t size = sizeof(KeptPeriod) + (paint.period.colors.size() + paint.averaged.size()) * 4 +
                       key.cell.parts.size() * sizeof(CellPart);
    for (const CellPart& part : key.cell.parts)
      size += (part.path.size() * sizeof(part.path[0])) + part.dash.size() * sizeof(double);
    if (size > kMaxPeriodCacheBytes) return nullptr;
    while (bytes + size > kMaxPeriodCacheBytes || periods.size() >= kMaxPeriodCacheEntries) {
      if (!drop_least_recent<KeptPeriod>(periods, bytes, nullptr)) break;
    }
    auto kept = std::make_unique<KeptPeriod>(KeptPeriod{std::move(key), std::move(paint), size, ++clock});
    bytes += size;
    periods.push_back(std::move(kept));
    return &periods.back()->paint;
  }
};

PeriodCache& period_cache() {
  thread_local PeriodCache cache;
  return cache;
}

// The key of a fill's period; none for a cell that has none, and near the
// nesting limit, where the period's drawing stops short.
std::optional<PeriodKey> period_key(const vorn_graphics::PatternFillParams& p, const RenderContext& ctx,
                                    const PeriodPlan& plan) {
  if (ctx.depth + 2 > kMaxRenderDepth) return std::nullopt;
  const std::array<std::uint8_t, 3> pattern_color =
      p.color ? rgb_bytes(p.color->rgb) : std::array<std::uint8_t, 3>{0, 0, 0};
  std::optional<CellKey> cell = cell_key(p, pattern_color, Transform::identity(), ctx.dpi);
  if (!cell) return std::nullopt;
  return PeriodKey{plan, p.x_step, p.y_step, ctx.scale_x, ctx.scale_y, std::move(*cell)};
}

// Paints layer, whose pixel (0, 0) is the target's (layer_x, layer_y),
// with the lattice's period. False when the period could not be drawn.
// Kept out of line: folded into the fill, it slowed the fill's own loops.
[[gnu::noinline]] bool draw_cells_by_period(Pixmap& layer, std::int32_t layer_x, std::int32_t layer_y,
                          const vorn_graphics::PatternFillParams& p, const RenderContext& ctx,
                          const std::array<double, 2>& lengths) {
  const std::optional<PeriodPlan> plan = period_plan(p, lengths, std::uint64_t{layer.width()} * layer.height());
  if (!plan) return false;
  // A target point in periods of the lattice from the cell box's corner:
  // the inverse of the pattern matrix, then the steps; affine, so that
  // its steps along a row and down a column are taken once.
  const auto& m = p.matrix;
  const std::optional<vorn_geometry::Matrix> inverse =
      vorn_geometry::Matrix{m[0], m[1], m[2], m[3], m[4], m[5]}.invert();
  const double xs = std::fabs(p.x_step), ys = std::fabs(p.y_step);
  const double sx = ctx.scale_x, sy = ctx.scale_y;
  // (s, t) = (sa x + sc y + s0, tb x + td y + t0) at target pixel (x, y).
  const double sa = inverse ? inverse->a / (sx * xs) : 0, sc = inverse ? inverse->c / (sy * xs) : 0;
  const double tb = inverse ? inverse->b / (sx * ys) : 0, td = inverse ? inverse->d / (sy * ys) : 0;
  std::optional<PeriodKey> key = period_key(p, ctx, *plan);
  PeriodCache& cache = period_cache();
  const PeriodPaint* paint = key ? cache.find(*key) : nullptr;
  std::optional<PeriodPaint> drawn;
  if (!paint) {
    std::optional<PeriodColors> colors = period_colors(p, ctx, *plan);
    if (!colors) return false;
    drawn.emplace();
    drawn->period = std::move(*colors);
    // A period that varies along one axis only is averaged along it over
    // a pixel's extent once for all pixels, and read at each pixel's
    // centre.
    const PeriodColors& made = drawn->period;
    if (inverse && made.colors.size() > 1 && (made.nx == 1 || made.ny == 1)) {
      std::vector<std::array<double, 4>> smooth(made.colors.size());
      for (std::size_t k = 0; k < smooth.size(); ++k)
        for (int c = 0; c < 4; ++c) smooth[k][c] = made.colors[k][c];
      average_along(smooth, made.nx, made.ny, true, std::fabs(sa) * made.nx);
      average_along(smooth, made.nx, made.ny, true, std::fabs(sc) * made.nx);
      average_along(smooth, made.nx, made.ny, false, std::fabs(tb) * made.ny);
      average_along(smooth, made.nx, made.ny, false, std::fabs(td) * made.ny);
      drawn->averaged.resize(smooth.size());
      for (std::size_t k = 0; k < smooth.size(); ++k) {
        auto& averaged = drawn->averaged[k];
        for (int c = 0; c < 4; ++c)
          averaged[c] = static_cast<std::uint8_t>(std::clamp(smooth[k][c] + 0.5, 0.0, 255.0));
        for (int c = 0; c < 3; ++c) averaged[c] = std::min(averaged[c], averaged[3]);  // at most the alpha
      }
    }
    if (key) paint = cache.keep(std::move(*key), std::move(*drawn));
    if (!paint) paint = &*drawn;
  }
  const PeriodColors* period = &paint->period;
  const auto out = layer.data_mut();
  if (period->colors.size() == 1) {
    const auto& color = period->colors[0];
    for (std::size_t at = 0; at < out.size(); at += 4) std::memcpy(out.data() + at, color.data(), 4);
    return true;
  }
  if (!inverse) return false;
  const double bx = std::min(p.bbox[0], p.bbox[2]), by = std::min(p.bbox[1], p.bbox[3]);
  const double dx0 = layer_x / sx + ctx.offset_x, dy0 = layer_y / sy + ctx.offset_y;
  const double s0 = (inverse->a * dx0 + inverse->c * dy0 + inverse->tx - bx) / xs;
  const double t0 = (inverse->b * dx0 + inverse->d * dy0 + inverse->ty - by) / ys;
  const std::uint32_t nx = period->nx, ny = period->ny;
  const auto entry = [&](double s, double t) -> std::size_t {
    s -= std::floor(s);
    t -= std::floor(t);
    const std::uint32_t cx = std::min(nx - 1, vorn_common::sat_cast<std::uint32_t>(s * nx));
    const std::uint32_t cy = std::min(ny - 1, vorn_common::sat_cast<std::uint32_t>(t * ny));
    return std::size_t{cy} * nx + cx;
  };
  // A pixel covers a parallelogram of the period. A period that varies
  // along one axis only takes its averaged colour at the pixel's centre.
  // Otherwise the pixel takes the mean of points within it: a 4 x 4 grid
  // when its sides run along the period's axes (so that cells of whole
  // pixels keep their pixels), where the points of a column share their
  // place along one axis and those of a row along the other.
  if (nx == 1 || ny == 1) {
    const auto& averaged = paint->averaged;
    for (std::uint32_t y = 0; y < layer.height(); ++y) {
      const double cy = y + 0.5;
      for (std::uint32_t x = 0; x < layer.width(); ++x) {
        const double cx = x + 0.5;
        std::memcpy(out.data() + (std::size_t{y} * layer.width() + x) * 4,
                    averaged[entry(s0 + sa * cx + sc * cy, t0 + tb * cx + td * cy)].data(), 4);
      }
    }
    return true;
  }
  const bool upright = sc == 0 && tb == 0, turned = sa == 0 && td == 0;
  if (upright || turned) {
    constexpr int kGrid = 4;
    // The entry a point adds along the axis one pixel coordinate decides.
    const auto offsets = [&](std::uint32_t count, bool columns) {
      std::vector<std::size_t> at(std::size_t{count} * kGrid);
      for (std::uint32_t q = 0; q < count; ++q) {
        for (int k = 0; k < kGrid; ++k) {
          const double v = q + (k + 0.5) / kGrid;
          const bool along_s = columns == upright;
          const double w = along_s ? s0 + (columns ? sa : sc) * v : t0 + (columns ? tb : td) * v;
          const double f = w - std::floor(w);
          const std::uint32_t n = along_s ? nx : ny;
          const std::uint32_t e = std::min(n - 1, vorn_common::sat_cast<std::uint32_t>(f * n));
          at[std::size_t{q} * kGrid + k] = along_s ? e : std::size_t{e} * nx;
        }
      }
      return at;
    };
    const std::vector<std::size_t> by_column = offsets(layer.width(), true), by_row = offsets(layer.height(), false);
    constexpr std::uint32_t kCount = kGrid * kGrid;
    for (std::uint32_t y = 0; y < layer.height(); ++y) {
      const std::size_t* rows = by_row.data() + std::size_t{y} * kGrid;
      for (std::uint32_t x = 0; x < layer.width(); ++x) {
        const std::size_t* columns = by_column.data() + std::size_t{x} * kGrid;
        std::array<std::uint32_t, 4> sum{};
        for (int j = 0; j < kGrid; ++j)
          for (int i = 0; i < kGrid; ++i) {
            const auto& color = period->colors[rows[j] + columns[i]];
            for (int k = 0; k < 4; ++k) sum[k] += color[k];
          }
        std::uint8_t* px = out.data() + (std::size_t{y} * layer.width() + x) * 4;
        for (int k = 0; k < 4; ++k) px[k] = static_cast<std::uint8_t>((sum[k] + kCount / 2) / kCount);
      }
    }
    return true;
  }
  // Under a turned period: the mean of the 16 points of a 4 x 4 grid. A
  // place in the period is kept as its fraction of a period in 32 bits,
  // which wraps from one period to the next as the sums wrap, so that a
  // point costs two additions and two products: each step across a row or
  // down a column adds the same fraction, and the entry of a fraction f of
  // n is f x n / 2^32.
  const auto fraction = [](double v) {
    const double f = (v - std::floor(v)) * 4294967296.0;
    return f >= 0 && f < 4294967295.0 ? static_cast<std::uint32_t>(f) : std::uint32_t{0};
  };
  constexpr int kGrid = 4;
  std::array<std::array<std::uint32_t, 2>, kGrid * kGrid> points{};
  for (int j = 0; j < kGrid; ++j)
    for (int i = 0; i < kGrid; ++i) {
      const double u = (i + 0.5) / kGrid, v = (j + 0.5) / kGrid;
      points[static_cast<std::size_t>(j * kGrid + i)] = {fraction(s0 + sa * u + sc * v), fraction(t0 + tb * u + td * v)};
    }
  const std::uint32_t step_sx = fraction(sa), step_sy = fraction(sc), step_tx = fraction(tb), step_ty = fraction(td);
  const auto entry_of = [](std::uint32_t f, std::uint32_t n) {
    return static_cast<std::uint32_t>((std::uint64_t{f} * n) >> 32);
  };
  constexpr std::uint32_t kCount = kGrid * kGrid;
  std::uint32_t row_s = 0, row_t = 0;
  for (std::uint32_t y = 0; y < layer.height(); ++y, row_s += step_sy, row_t += step_ty) {
    std::uint32_t at_s = row_s, at_t = row_t;
    for (std::uint32_t x = 0; x < layer.width(); ++x, at_s += step_sx, at_t += step_tx) {
      std::array<std::uint32_t, 4> sum{};
      for (const auto& [ps, pt] : points) {
        const auto& color = period->colors[std::size_t{entry_of(at_t + pt, ny)} * nx + entry_of(at_s + ps, nx)];
        for (int k = 0; k < 4; ++k) sum[k] += color[k];
      }
      std::uint8_t* px = out.data() + (std::size_t{y} * layer.width() + x) * 4;
      for (int k = 0; k < 4; ++k) px[k] = static_cast<std::uint8_t>((sum[k] + kCount / 2) / kCount);
    }
  }
  return true;
}

}  // namespace pattern_cells
}  // namespace

std::optional<PatternLattice> pattern_lattice(const vorn_graphics::PatternFillParams& p, const RenderContext& ctx) {
  const std::optional<pattern_cells::LatticeFrame> frame = pattern_cells::lattice_frame(p, ctx);
  if (!frame) return std::nullopt;
  const auto& m = p.matrix;
  PatternLattice lat = frame->steps;
  const double det = frame->det;
  double smin = INFINITY, smax = -INFINITY, tmin = INFINITY, tmax = -INFINITY;
  const double xs[4] = {frame->x0, frame->x1, frame->x1, frame->x0};
  const double ys[4] = {frame->y0, frame->y0, frame->y1, frame->y1};
  for (int k = 0; k < 4; ++k) {
    const double dx = xs[k] - m[4], dy = ys[k] - m[5];
    const double s = (lat.vy * dx - lat.vx * dy) / det;
    const double t = (lat.ux * dy - lat.uy * dx) / det;
    smin = std::min(smin, s);
    smax = std::max(smax, s);
    tmin = std::min(tmin, t);
    tmax = std::max(tmax, t);
  }
  lat.i0 = std::int64_t{vorn_common::sat_cast<std::int32_t>(std::floor(smin))} - 1;
  lat.i1 = vorn_common::sat_cast<std::int32_t>(std::ceil(smax));
  lat.j0 = std::int64_t{vorn_common::sat_cast<std::int32_t>(std::floor(tmin))} - 1;
  lat.j1 = vorn_common::sat_cast<std::int32_t>(std::ceil(tmax));
  const std::int64_t count = (lat.i1 - lat.i0 + 1) * (lat.j1 - lat.j0 + 1);
  if (lat.i1 < lat.i0 || lat.j1 < lat.j0 || count >= kMaxPatternTiles) return std::nullopt;
  return lat;
}

bool pattern_cell_is_vector(const vorn_graphics::DisplayList& cell) {
  return std::all_of(cell.elements.begin(), cell.elements.end(), [](const DisplayElement& e) {
    const auto k = e.kind();
    return k == DisplayElement::kFill || k == DisplayElement::kStroke || k == DisplayElement::kClip ||
           k == DisplayElement::kInitClip || k == DisplayElement::kImage;
  });
}

void render_pattern_fill(Pixmap& target, BandState& band, const vorn_graphics::PatternFillParams& p,
                         const RenderContext& ctx) {
  if (ctx.depth + 1 > kMaxRenderDepth) return;
  const std::uint32_t W = target.width(), H = target.height();
  if (W != ctx.width || H != ctx.height) return;
  const ClipResolution clip = resolve_clip_mask(band.clip, band.rect_scratch, W, H);
  if (clip.kind == ClipResolution::kNothing) return;
  // Cells finer than a pixel, and lattices of more tiles than are visited
  // one by one, are painted by their period.
  const std::optional<pattern_cells::LatticeFrame> frame = pattern_cells::lattice_frame(p, ctx);
  if (!frame) return;
  const std::array<double, 2> lengths = pattern_cells::steps_in_pixels(frame->steps, ctx);
  const bool fine = lengths[0] < 1.0 || lengths[1] < 1.0;
  const std::optional<PatternLattice> lat = fine ? std::nullopt : pattern_lattice(p, ctx);
  const bool by_period = !lat;
  std::optional<vorn_pixmill_path::Path> area = build_pixmill_path(p.path);
  if (!area) return;
  const float sx = ctx.scale_x, sy = ctx.scale_y;
  const Transform D{sx, 0, 0, sy, -ctx.offset_x * sx, -ctx.offset_y * sy};
  // What the coverage is scanned from: the area, or its stroke's outline.
  const vorn_pixmill_path::Path* covered = &*area;
  Transform covered_transform = D;
  vorn_pixmill::FillRule covered_rule = pattern_cells::rule(p.fill_rule);
  std::optional<vorn_pixmill_path::Path> outline;
  if (p.stroke) {
    const vorn_pixmill_path::Stroke stroke = build_stroke(*p.stroke, ctx.dpi);
    covered_transform = pattern_cells::f32(p.stroke->ctm).post_concat(D);
    const float r = vorn_pixmill_path::PathStroker::compute_resolution_scale(covered_transform);
    std::optional<vorn_pixmill_path::Path> dashed;
    if (stroke.dash) dashed = area->dash(*stroke.dash, r);
    outline = (dashed ? *dashed : *area).stroke(stroke, r);
    if (!outline) return;
    covered = &*outline;
    covered_rule = vorn_pixmill::FillRule::Winding;
  }
  // Only the covered pixels within the clip's rectangle (a pixel more on
  // each side for the anti-aliased edge) are clipped and composited, so
  // that a small fill on a wide band does not composite the whole band.
  // The layer and the coverage keep the band's pixel grid: scanned on a
  // grid moved to the covered box, tile and area edges round differently.
  const std::optional<vorn_pixmill_path::Path> placed = covered->transform(covered_transform);
  if (!placed) return;
  const auto bounds = placed->bounds();
  std::uint32_t x0 = pattern_cells::clamp_to(std::floor(bounds.left()) - 1, W);
  std::uint32_t y0 = pattern_cells::clamp_to(std::floor(bounds.top()) - 1, H);
  std::uint32_t x1 = pattern_cells::clamp_to(std::ceil(bounds.right()) + 1, W);
  std::uint32_t y1 = pattern_cells::clamp_to(std::ceil(bounds.bottom()) + 1, H);
  const ClipRect covered_box{x0, y0, x1, y1};
  x0 = std::max(x0, clip.bounds.x0);
  y0 = std::max(y0, clip.bounds.y0);
  x1 = std::min(x1, clip.bounds.x1);
  y1 = std::min(y1, clip.bounds.y1);
  if (x0 >= x1 || y0 >= y1) return;
  const std::optional<vorn_pixmill_path::IntRect> part = vorn_pixmill_path::IntRect::from_xywh(
      static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), x1 - x0, y1 - y0);
  if (!part) return;
  // Tiles copied from rasters by whole pixels land alike on any grid, so
  // their layer covers the part alone; tiles drawn as vectors keep the
  // band's grid.
  std::optional<Pixmap> layer;
  std::int32_t layer_x = 0, layer_y = 0;
  if (by_period) {
    layer_x = part->x();
    layer_y = part->y();
    layer = Pixmap::make(part->width(), part->height());
    if (!layer) return;
    if (!pattern_cells::draw_cells_by_period(*layer, layer_x, layer_y, p, ctx, lengths)) return;
  } else if (pattern_cell_is_vector(p.cell)) {
    const pattern_cells::VectorCell cell = pattern_cells::prepare_vector_cell(p, ctx);
    const auto& m = p.matrix;
    const Transform linear{static_cast<float>(m[0] * sx), static_cast<float>(m[2] * sx), static_cast<float>(m[1] * sy),
                           static_cast<float>(m[3] * sy), 0, 0};
    pattern_cells::StretchedRasters rasters(cell, p, linear, ctx.dpi);
    if (rasters.usable()) {
      layer_x = part->x();
      layer_y = part->y();
      layer = Pixmap::make(part->width(), part->height());
    } else {
      layer = Pixmap::make(W, H);
    }
    if (!layer) return;
    pattern_cells::draw_cells_as_paths(*layer, layer_x, layer_y, cell, rasters.usable() ? &rasters : nullptr, p, *lat,
                                       ctx);
  } else {
    // Stamped tiles land alike on any grid too.
    layer_x = part->x();
    layer_y = part->y();
    layer = Pixmap::make(part->width(), part->height());
    if (!layer) return;
    pattern_cells::draw_cells_from_tile(*layer, layer_x, layer_y, p, *lat, ctx);
  }
  // The coverage keeps the target's grid, in a mask the band lends: zero
  // but for the covered box, which is cleared again when it is given back.
  std::optional<Mask> coverage = band.take_mask_buffer(W, H);
  if (!coverage) return;
  if (const vorn_pixmill::RowPlacement* rows = ctx.rows_for(W, H)) {
    // Scanned from the page's geometry, as the bands' fills are.
    const Transform on_page{sx, 0, 0, sy, -ctx.offset_x * sx, 0};
    coverage->fill_path(*covered, covered_rule, !ctx.no_aa,
                        p.stroke ? pattern_cells::f32(p.stroke->ctm).post_concat(on_page) : on_page, rows);
  } else {
    coverage->fill_path(*covered, covered_rule, !ctx.no_aa, covered_transform);
  }
  if (clip.mask) {
    const auto cov = coverage->data_mut();
    const vorn_pixmill::MaskRef cm = *clip.mask;
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::uint8_t* row = cov.data() + std::size_t{y} * W;
      const std::uint8_t* through = cm.data().data() + std::size_t{y} * cm.stride();
      for (std::uint32_t x = x0; x < x1; ++x) {
        row[x] = static_cast<std::uint8_t>((std::uint32_t{row[x]} * through[x] + 127) / 255);
      }
    }
  }
  std::optional<vorn_pixmill::PixmapMut> under = target.as_mut().subpixmap(*part);
  const std::optional<vorn_pixmill::PixmapRef> over =
      layer->width() == W && layer->height() == H ? layer->as_ref().subpixmap(*part) : layer->as_ref();
  const std::optional<vorn_pixmill::MaskRef> through = coverage->as_ref().submask(*part);
  if (under && over && through) pattern_cells::composite_through(*under, *over, *through);
  band.recycle_mask(ClipMask{std::move(*coverage), covered_box});
}

}  // namespace vorn_render
