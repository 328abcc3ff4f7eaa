#include "render/element_render.h"

#include <cmath>

#include "common/numeric.h"
#include "graphics/display_list.h"
#include "graphics/layer_set.h"
#include "pixmill/painter.h"
#include "pixmill/pixmap.h"
#include "pixmill_path/path.h"
#include "pixmill_path/stroker.h"
#include "render/glyph_masks.h"
#include "render/image_draw.h"
#include "render/overprint.h"
#include "render/shading_draw.h"
#include "render/transparency.h"

namespace vorn_render {

using vorn_graphics::DisplayElement;
using vorn_pixmill::Mask;
using vorn_pixmill::Pixmap;
using vorn_pixmill_path::Transform;

vorn_pixmill_path::Transform RenderContext::transform(const vorn_graphics::Matrix6& m) const {
  const auto a = static_cast<float>(m[0]), b = static_cast<float>(m[1]);
  const auto c = static_cast<float>(m[2]), d = static_cast<float>(m[3]);
  const auto e = static_cast<float>(m[4]), f = static_cast<float>(m[5]);
  return Transform{a * scale_x, c * scale_x, b * scale_y, d * scale_y, (e - offset_x) * scale_x,
                   (f - offset_y) * scale_y};
}

const vorn_pixmill::RowPlacement* RenderContext::rows_for(std::uint32_t target_width,
                                                          std::uint32_t target_height) const {
  // A context copied for another target (a group's, a pattern cell's) may
  // keep the rows and take that target's size and place.
  if (!rows || judged || target_width != width || target_height != height || width != rows_width ||
      height != rows_height || scale_x != 1.0f || scale_y != 1.0f || offset_x != 0.0f ||
      offset_y != static_cast<float>(rows->origin)) {
    return nullptr;
  }
  return &*rows;
}

vorn_pixmill_path::Transform RenderContext::page_transform(const vorn_graphics::Matrix6& m) const {
  // transform() with the rows' origin left in: the placement takes it out
  // where the rows are not drawn from the page's geometry.
  const auto a = static_cast<float>(m[0]), b = static_cast<float>(m[1]);
  const auto c = static_cast<float>(m[2]), d = static_cast<float>(m[3]);
  const auto e = static_cast<float>(m[4]), f = static_cast<float>(m[5]);
  return Transform{a, c, b, d, e - offset_x, f};
}

RenderContext RenderContext::nested(std::size_t k) const {
  RenderContext c = *this;
  c.element_index = k;
  c.preprocessed = nullptr;
  c.image_cache = nullptr;
  c.depth = depth + 1;
  c.stroke_outline = nullptr;
  c.glyph_origin = nullptr;
  return c;
}

std::optional<std::array<std::int64_t, 2>> RenderContext::whole_pixel_rects() const {
  const std::array<float, 2> placed = placed_offset();
  // Offsets are signed: a raster made with a margin around what it holds
  // (a soft mask's, from the page's first column on) starts before the
  // page, and taking its offset as the page's moved its rectangles a pixel
  // to the left or up.
  const double column = std::trunc(static_cast<double>(placed[0]));
  if (scale_x != 1.0f || scale_y != 1.0f || column != 0.0) return std::nullopt;
  // The device pixel at the placed target's pixel (0, 0), moved to this
  // target's.
  const std::int64_t x = judged ? (*judged)[0] : 0, y = judged ? (*judged)[1] : 0;
  const std::int64_t row = vorn_common::sat_cast<std::int64_t>(std::trunc(static_cast<double>(placed[1])));
  return std::array<std::int64_t, 2>{-x, row - y};
}

BandState::BandState() = default;
BandState::BandState(BandState&&) noexcept = default;
BandState& BandState::operator=(BandState&&) noexcept = default;
BandState::~BandState() = default;

void BandState::recycle_mask(ClipMask&& mask) {
  if (masks.size() < kMaxKeptMasks) masks.push_back(std::move(mask));
}

std::optional<Mask> BandState::take_mask_buffer(std::uint32_t width, std::uint32_t height) {
  while (!masks.empty()) {
    ClipMask m = std::move(masks.back());
    masks.pop_back();
    if (m.mask.width() != width || m.mask.height() != height) continue;
    clear_mask_rect(m.mask, m.bounds);
    return std::move(m.mask);
  }
  return Mask::make(width, height);
}

const vorn_pixmill::CoverageBlit* BandState::glyph_writer(Pixmap& target, const vorn_pixmill::Paint& paint,
                                                        const ClipResolution& clip) {
  const auto* solid = paint.shader.get_if<vorn_pixmill::Shader::SolidColor>();
  if (!solid) return nullptr;
  const vorn_pixmill::PixmapMut view = target.as_mut();
  GlyphWriter key;
  key.color = solid->color;
  key.blend_mode = paint.blend_mode;
  key.high_precision = paint.force_high_precision;
  key.target = view.data().data();
  key.target_size = {view.width(), view.height(), view.stride()};
  if (clip.mask) {
    key.clip = clip.mask->data().data();
    key.clip_size = {clip.mask->width(), clip.mask->height(), clip.mask->stride()};
  }
  if (glyph_writer_ && glyph_writer_->same_road(key)) return glyph_writer_->writer ? &*glyph_writer_->writer : nullptr;
  key.writer = vorn_pixmill::CoverageBlit::make(paint, clip.mask, view);
  glyph_writer_ = std::move(key);
  return glyph_writer_->writer ? &*glyph_writer_->writer : nullptr;
}

void BandState::reset_clip() {
  if (auto* m = std::get_if<ClipMask>(&clip)) recycle_mask(std::move(*m));
  clip = NoClip{};
}

std::vector<std::uint8_t> BandState::take_spot_mask(std::uint32_t width, std::uint32_t height) {
  const std::size_t n = std::size_t{width} * height;
  std::vector<std::uint8_t> out;
  if (spot_mask && spot_mask->size() == n) {
    out = std::move(*spot_mask);
  } else {
    out.assign(n, 0);
  }
  spot_mask.reset();
  return out;
}

std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> BandState::take_op_buffers(std::uint32_t width,
                                                                                         std::uint32_t height) {
  const std::size_t n = std::size_t{width} * height;
  std::vector<std::uint8_t> rgba, mask;
  if (scratch_rgba && scratch_rgba->size() == n * 4) rgba = std::move(*scratch_rgba); else rgba.assign(n * 4, 0);
  if (scratch_mask && scratch_mask->size() == n) mask = std::move(*scratch_mask); else mask.assign(n, 0);
  scratch_rgba.reset();
  scratch_mask.reset();
  return {std::move(rgba), std::move(mask)};
}

void BandState::restore_op_buffers(std::vector<std::uint8_t>&& rgba, std::vector<std::uint8_t>&& mask) {
  scratch_rgba = std::move(rgba);
  scratch_mask = std::move(mask);
}


namespace {

namespace element_paint {

vorn_pixmill::FillRule fill_rule(vorn_graphics::FillRule r) {
  return r == vorn_graphics::kEvenOdd ? vorn_pixmill::FillRule::EvenOdd : vorn_pixmill::FillRule::Winding;
}

// Whether the record is drawn as another: an overprinted gray on a page
// with a side buffer becomes black ink only.
template <class Params>
bool promoted_when_drawn(const Params& given, const BandState& band) {
  return band.cmyk && given.overprint;
}

// The record as drawn: a promoted copy in scratch, or the record itself.
template <class Params>
const Params& overprint_params(const Params& given, Params& scratch, const BandState& band) {
  if (!promoted_when_drawn(given, band)) return given;
  scratch = given;
  promote_gray_params(scratch);
  return scratch;
}

bool near_unit_axes(const vorn_graphics::Matrix6& m) {
  return std::fabs(std::fabs(m[0]) - 1.0) < 0.01 && std::fabs(m[1]) < 0.01 && std::fabs(m[2]) < 0.01 &&
         std::fabs(std::fabs(m[3]) - 1.0) < 0.01;
}

void render_optional(Pixmap& target, BandState& band, const DisplayElement::OptionalContent& oc,
                     const RenderContext& ctx) {
  if (ctx.depth + 1 > kMaxRenderDepth) return;
  const bool visible = ctx.layers ? ctx.layers->evaluate(oc.visibility) : oc.visibility.default_visible();
  const auto& elements = oc.content.elements;
  for (std::size_t k = 0; k < elements.size(); ++k) {
    const DisplayElement& e = elements[k];
    // Hidden content still sets the clip it would have set.
    if (!visible && e.kind() != DisplayElement::kClip && e.kind() != DisplayElement::kInitClip) continue;
    render_element(target, band, e, ctx.nested(k));
  }
}

// A painting element drawn with its record as `adjust` makes it; false for
// the kinds that are not such an element.
template <class Adjust>
bool render_adjusted(Pixmap& target, BandState& band, const DisplayElement& element, const RenderContext& ctx,
                     Adjust adjust) {
  switch (element.kind()) {
    case DisplayElement::kFill: {
      const auto& x = std::get<DisplayElement::Fill>(element.v);
      render_fill(target, band, x.path, adjust(x.params), ctx, &x.glyph);
      return true;
    }
    case DisplayElement::kStroke: {
      const auto& x = std::get<DisplayElement::Stroke>(element.v);
      render_stroke(target, band, x.path, adjust(x.params), ctx);
      return true;
    }
    case DisplayElement::kImage: {
      const auto& x = std::get<DisplayElement::Image>(element.v);
      if (x.params.width == 0 || x.params.height == 0) return true;
      const std::span<const std::uint8_t> samples =
          x.samples ? std::span<const std::uint8_t>(*x.samples) : std::span<const std::uint8_t>();
      render_image(target, band, adjust(x.params), samples, ctx, &x.samples);
      return true;
    }
    case DisplayElement::kAxialShading:
      render_axial_shading(target, band, adjust(std::get<DisplayElement::AxialShading>(element.v).params), ctx);
      return true;
    case DisplayElement::kRadialShading:
      render_radial_shading(target, band, adjust(std::get<DisplayElement::RadialShading>(element.v).params), ctx);
      return true;
    case DisplayElement::kMeshShading:
      render_mesh_shading(target, band, adjust(std::get<DisplayElement::MeshShading>(element.v).params), ctx);
      return true;
    case DisplayElement::kPatchShading:
      render_patch_shading(target, band, adjust(std::get<DisplayElement::PatchShading>(element.v).params), ctx);
      return true;
    default:
      return false;
  }
}

// The shape pass of a knockout group (knockout_pass 2) takes each element's
// shape alone: its coverage drawn opaque in Normal, without its constant
// opacity and without its soft mask, which are the element's opacity and
// which the colour pass has applied. False for the kinds drawn as they are.
bool render_shape(Pixmap& target, BandState& band, const DisplayElement& element, const RenderContext& ctx) {
  if (element.kind() == DisplayElement::kSoftMasked) {
    if (ctx.depth + 1 > kMaxRenderDepth) return true;
    const auto& elements = std::get<DisplayElement::SoftMasked>(element.v).content.elements;
    for (std::size_t k = 0; k < elements.size(); ++k) render_element(target, band, elements[k], ctx.nested(k));
    return true;
  }
  return render_adjusted(target, band, element, ctx, [](const auto& given) {
    auto p = given;
    p.alpha = 1.0;
    p.blend_mode = 0;
    return p;
  });
}

// A painting element drawn for its alpha alone: in Normal, with its
// opacity (blend modes leave alpha as it is). False for the kinds drawn as
// they are.
bool render_alpha(Pixmap& target, BandState& band, const DisplayElement& element, const RenderContext& ctx) {
  return render_adjusted(target, band, element, ctx, [](const auto& given) {
    auto p = given;
    p.blend_mode = 0;
    return p;
  });
}

// A painting element drawn into the target, drawn again into one of the
// band's rasters of what its drawing is wanted for: its shape, or its
// alpha alone. The colour of the drawing and its CMYK inks are the
// target's, not the raster's.
void add_to(Pixmap& raster, bool shape, BandState& band, const DisplayElement& element, const RenderContext& ctx) {
  if (raster.width() != ctx.width || raster.height() != ctx.height) return;
  std::optional<std::vector<float>> cmyk = std::move(band.cmyk);
  band.cmyk.reset();
  Pixmap* const shape_raster = band.shape;
  Pixmap* const alpha_raster = band.alpha;
  band.shape = band.alpha = nullptr;
  RenderContext c = ctx;
  if (shape) {
    c.knockout_pass = 2;
    if (!render_shape(raster, band, element, c)) render_element(raster, band, element, c);
  } else if (!render_alpha(raster, band, element, c)) {
    render_element(raster, band, element, c);
  }
  band.shape = shape_raster;
  band.alpha = alpha_raster;
  band.cmyk = std::move(cmyk);
}

}  // namespace element_paint
}  // namespace

namespace {
namespace element_paint {

// render_fill of the record as drawn.
void fill_as_drawn(Pixmap& target, BandState& band, const vorn_graphics::PsPath& held,
                   const vorn_graphics::FillParams& drawn, const RenderContext& ctx,
                   const vorn_graphics::GlyphPlacement* glyph) {
  const vorn_graphics::FillParams* params = &drawn;
  const bool overprinted = band.cmyk && goes_to_overprint(overprint_paint_of(*params), true);
  Transform t = ctx.transform(params->ctm);
  // The map into the page's pixels, for a band drawn from the page's
  // geometry.
  const vorn_pixmill::RowPlacement* const rows = ctx.rows_for(target.width(), target.height());
  Transform on_page = rows ? ctx.page_transform(params->ctm) : t;
  // Where a glyph lands on the cache's grid, worked out once for the cache
  // and the roads that fill its outline.
  std::optional<GlyphOnGrid> on_grid;
  std::optional<std::array<double, 2>> shift;
  if (glyph && glyph->outline) {
    on_grid = glyph_on_grid(held, *glyph, t, ctx.glyph_origin);
    band.last_glyph_fill.reset();
    if (on_grid) {
      shift = on_grid->shift();
      band.last_glyph_fill = BandState::MovedGlyph{GlyphFillMark::of(held, *glyph), *shift};
    }
  }
  ClipResolution clip;
  if (!overprinted) {
    clip = resolve_clip_mask(band.clip, band.rect_scratch, ctx.width, ctx.height);
    if (clip.kind == ClipResolution::kNothing) return;
  }
  const vorn_pixmill::Paint paint = to_paint_alpha(params->color, params->blend_mode, ctx.no_aa, params->alpha);
  // The CMYK side buffer follows the path itself.
  if (on_grid && !overprinted && !band.cmyk &&
      draw_cached_glyph(target, *on_grid, *glyph, paint, clip.mask, band.glyph_writer(target, paint, clip))) {
    return;
  }
  // Every other road fills the path itself: a fill that holds none has its
  // glyph's outline placed now.
  std::optional<vorn_graphics::PsPath> placed;
  if (glyph && glyph->places_path()) placed = glyph->placed_outline();
  const vorn_graphics::PsPath& path = placed ? *placed : held;
  // A glyph filled as its outline lands where the cache puts glyphs, on the
  // baseline of its cached neighbours; the roads that take the device map
  // from the parameters get it moved there.
  std::optional<vorn_graphics::FillParams> moved;
  if (shift) {
    t.translate_x = static_cast<float>(t.translate_x + (*shift)[0]);
    t.translate_y = static_cast<float>(t.translate_y + (*shift)[1]);
    on_page.translate_x = static_cast<float>(on_page.translate_x + (*shift)[0]);
    on_page.translate_y = static_cast<float>(on_page.translate_y + (*shift)[1]);
    if ((overprinted || band.cmyk) && ctx.scale_x != 0 && ctx.scale_y != 0) {
      moved.emplace(*params);
      moved->ctm[4] += (*shift)[0] / ctx.scale_x;
      moved->ctm[5] += (*shift)[1] / ctx.scale_y;
      params = &*moved;
    }
  }
  if (overprinted) {
    render_overprint_fill(target, band, path, *params, ctx);
    return;
  }
  const std::optional<vorn_pixmill_path::Path> p = build_pixmill_path(path);
  if (!p) return;
  const Transform& mapped = rows ? on_page : t;
  if (is_degenerate_fill(path)) {
    // A fill of a bare line still leaves a mark of one unit's width.
    vorn_pixmill_path::Stroke line;
    line.width = 1.0f;
    line.miter_limit = 4.0f;
    target.stroke_path(*p, paint, line, mapped, clip.mask, rows);
  } else {
    target.fill_path(*p, paint, element_paint::fill_rule(params->fill_rule), mapped, clip.mask, rows);
  }
  if (band.cmyk) update_cmyk_buffer_for_fill(band, path, *params, ctx);
}

}  // namespace element_paint
}  // namespace

void render_fill(Pixmap& target, BandState& band, const vorn_graphics::PsPath& held,
                 const vorn_graphics::FillParams& given, const RenderContext& ctx,
                 const vorn_graphics::GlyphPlacement* glyph) {
  // The copy is made only for a fill drawn as another record: every glyph
  // of a page comes through here.
  if (element_paint::promoted_when_drawn(given, band)) {
    vorn_graphics::FillParams promoted;
    element_paint::fill_as_drawn(target, band, held, element_paint::overprint_params(given, promoted, band), ctx,
                                 glyph);
    return;
  }
  element_paint::fill_as_drawn(target, band, held, given, ctx, glyph);
}

void render_stroke(Pixmap& target, BandState& band, const vorn_graphics::PsPath& path,
                   const vorn_graphics::StrokeParams& given, const RenderContext& ctx) {
  vorn_graphics::StrokeParams promoted;
  const vorn_graphics::StrokeParams& params = element_paint::overprint_params(given, promoted, band);
  Transform t = ctx.transform(params.ctm);
  // The outline of the glyph just filled (text filled and stroked) is
  // stroked where the fill went.
  const vorn_pixmill::RowPlacement* const rows = ctx.rows_for(target.width(), target.height());
  Transform on_page = rows ? ctx.page_transform(params.ctm) : t;
  bool with_glyph = false;
  if (band.last_glyph_fill && band.last_glyph_fill->mark == GlyphFillMark::of(path)) {
    t.translate_x = static_cast<float>(t.translate_x + band.last_glyph_fill->by[0]);
    t.translate_y = static_cast<float>(t.translate_y + band.last_glyph_fill->by[1]);
    on_page.translate_x = static_cast<float>(on_page.translate_x + band.last_glyph_fill->by[0]);
    on_page.translate_y = static_cast<float>(on_page.translate_y + band.last_glyph_fill->by[1]);
    with_glyph = true;
  }
  // The width floor counts target pixels: the stroke is built with the
  // matrix's linear part in target space.
  vorn_graphics::StrokeParams in_target = params;
  in_target.ctm = {static_cast<double>(t.scale_x), static_cast<double>(t.skew_y), static_cast<double>(t.skew_x),
                   static_cast<double>(t.scale_y), 0.0, 0.0};
  const vorn_pixmill_path::Stroke stroke = build_stroke(in_target, ctx.dpi);
  std::optional<vorn_pixmill_path::Path> p;
  // An adjusted path depends on where the target lies: its outline is not
  // the one other targets draw.
  vorn_pixmill::SharedStrokeOutline* shared = ctx.stroke_outline;
  if (params.stroke_adjust && !with_glyph && stroke.width <= 2.0f && element_paint::near_unit_axes(params.ctm)) {
    shared = nullptr;
    const vorn_graphics::PsPath adjusted = stroke_adjust_path_viewport(
        path, stroke.width, ctx.scale_x, ctx.scale_y, ctx.offset_x, ctx.offset_y);
    p = build_pixmill_path(adjusted);
  } else {
    p = build_pixmill_path(path);
  }
  if (!p) return;
  const ClipResolution clip = resolve_clip_mask(band.clip, band.rect_scratch, ctx.width, ctx.height);
  if (clip.kind == ClipResolution::kNothing) return;
  if (goes_to_overprint(overprint_paint_of(params), band.cmyk.has_value())) {
    render_overprint_stroke(target, band, *p, stroke, t, on_page, params, ctx);
    return;
  }
  const vorn_pixmill::Paint paint = to_paint_alpha(params.color, params.blend_mode, ctx.no_aa, params.alpha);
  const Transform& mapped = rows ? on_page : t;
  if (shared) {
    vorn_pixmill::painter::stroke_path_shared(target.as_mut(), *p, paint, stroke, mapped, clip.mask, *shared, rows);
  } else {
    target.stroke_path(*p, paint, stroke, mapped, clip.mask, rows);
  }
  if (band.cmyk) update_cmyk_buffer_for_stroke(band, *p, stroke, t, on_page, params, ctx);
}

void render_erase(Pixmap& target, BandState& band) {
  target.fill(vorn_pixmill::Color::transparent());
  band.reset_clip();
}

void render_element(Pixmap& target, BandState& band, const DisplayElement& element, const RenderContext& ctx) {
  if (ctx.knockout_pass == 2 && element_paint::render_shape(target, band, element, ctx)) return;
  switch (element.kind()) {
    case DisplayElement::kFill: {
      const auto& x = std::get<DisplayElement::Fill>(element.v);
      render_fill(target, band, x.path, x.params, ctx, &x.glyph);
      break;
    }
    case DisplayElement::kStroke: {
      const auto& x = std::get<DisplayElement::Stroke>(element.v);
      render_stroke(target, band, x.path, x.params, ctx);
      break;
    }
    case DisplayElement::kClip: {
      const auto& x = std::get<DisplayElement::Clip>(element.v);
      apply_clip(band, x.path, x.path.digest(), x.params, ctx);
      break;
    }
    case DisplayElement::kInitClip:
      band.reset_clip();
      break;
    case DisplayElement::kErasePage:
      render_erase(target, band);
      break;
    case DisplayElement::kGroup: {
      const auto& x = std::get<DisplayElement::Group>(element.v);
      render_group(target, band, x.content, x.params, ctx);
      break;
    }
    case DisplayElement::kOptionalContent:
      element_paint::render_optional(target, band, std::get<DisplayElement::OptionalContent>(element.v), ctx);
      break;
    case DisplayElement::kSoftMasked:
      render_soft_masked(target, band, std::get<DisplayElement::SoftMasked>(element.v), ctx);
      break;
    case DisplayElement::kImage: {
      const auto& x = std::get<DisplayElement::Image>(element.v);
      if (x.params.width == 0 || x.params.height == 0) break;
      const std::span<const std::uint8_t> samples =
          x.samples ? std::span<const std::uint8_t>(*x.samples) : std::span<const std::uint8_t>();
      render_image(target, band, x.params, samples, ctx, &x.samples);
      break;
    }
    case DisplayElement::kAxialShading:
      render_axial_shading(target, band, std::get<DisplayElement::AxialShading>(element.v).params, ctx);
      break;
    case DisplayElement::kRadialShading:
      render_radial_shading(target, band, std::get<DisplayElement::RadialShading>(element.v).params, ctx);
      break;
    case DisplayElement::kMeshShading:
      render_mesh_shading(target, band, std::get<DisplayElement::MeshShading>(element.v).params, ctx);
      break;
    case DisplayElement::kPatchShading:
      render_patch_shading(target, band, std::get<DisplayElement::PatchShading>(element.v).params, ctx);
      break;
    case DisplayElement::kPatternFill:
      render_pattern_fill(target, band, std::get<DisplayElement::PatternFill>(element.v).params, ctx);
      break;
    // Text is drawn by the Fill and Stroke elements beside it.
    case DisplayElement::kText:
    default:
      break;
  }
  if (!band.shape && !band.alpha) return;
  switch (element.kind()) {
    case DisplayElement::kFill:
    case DisplayElement::kStroke:
    case DisplayElement::kImage:
    case DisplayElement::kAxialShading:
    case DisplayElement::kRadialShading:
    case DisplayElement::kMeshShading:
    case DisplayElement::kPatchShading:
    case DisplayElement::kPatternFill:
      if (band.shape) element_paint::add_to(*band.shape, true, band, element, ctx);
      if (band.alpha) element_paint::add_to(*band.alpha, false, band, element, ctx);
      break;
    case DisplayElement::kErasePage:
      if (band.shape) band.shape->fill(vorn_pixmill::Color::transparent());
      if (band.alpha) band.alpha->fill(vorn_pixmill::Color::transparent());
      break;
    default:
      break;
  }
}

}  // namespace vorn_render
