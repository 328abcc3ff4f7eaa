#pragma once
// Overprint simulated through the CMYK side buffer: ordinary fills and
// strokes record their inks there, and fills and strokes painted with
// overprint recompute the pixels they cover from the inks they leave alone.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geometry/geometry.h"
#include "graphics/color.h"

namespace vorn_graphics {
struct DisplayList;
struct FillParams;
class IccCache;
struct StrokeParams;
}  // namespace vorn_graphics
namespace vorn_pixmill {
class Pixmap;
class Mask;
}
namespace vorn_pixmill_path {
class Path;
struct Stroke;
struct Transform;
}  // namespace vorn_pixmill_path

namespace vorn_render {
struct BandState;
struct RenderContext;


// The overprint fields of a fill's or a stroke's paint record.
struct OverprintPaint {
  vorn_graphics::DeviceColor color;
  std::uint32_t overprint_mode = 0;
  double alpha = 1.0;
  bool overprint = false;
  bool native_cmyk = false;
  bool zero_cmyk_noop = false;
  std::uint8_t painted_channels = 0;
  std::uint8_t blend_mode = 0;
};
OverprintPaint overprint_paint_of(const vorn_graphics::FillParams& p);
OverprintPaint overprint_paint_of(const vorn_graphics::StrokeParams& p);

// A paint that names no process channel and was not given in CMYK.
inline bool overprint_is_spot(const OverprintPaint& p) { return !p.native_cmyk && p.painted_channels == 0; }

// An overprinted neutral gray without CMYK becomes black ink only; true
// when the paint was changed.
bool promote_gray_to_black(OverprintPaint& p);
// Applies the same promotion to a record.
template <class Params>
void promote_gray_params(Params& params) {
  OverprintPaint p = overprint_paint_of(params);
  if (!promote_gray_to_black(p)) return;
  params.color = p.color;
  params.cmyk_source = true;
  params.painted_channels = 8;
}

// Whether a fill or stroke goes to the overprint routines (the band keeps
// a side buffer).
bool goes_to_overprint(const OverprintPaint& p, bool band_has_cmyk);

// The paint's CMYK as the overprint drawing takes it.
std::array<double, 4> overprint_draw_inks(const OverprintPaint& p);
// The paint's CMYK as the recording routines take it, and whether the
// pixel is to be marked as carrying a spot colour.
std::pair<std::array<double, 4>, bool> overprint_record_inks(const OverprintPaint& p,
                                                             const vorn_graphics::IccCache* icc);

// Coverage of one element in target pixels with the box it may touch.
struct OverprintCoverage {
  std::span<const std::uint8_t> coverage;  // W x H
  std::span<const std::uint8_t> clip;     // W x H clip mask, or empty
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // box, upper ends excluded

  // Effective coverage of pixel i in 0 .. 1.
  double value(std::size_t i) const {
    const double c = coverage[i] / 255.0;
    return clip.empty() ? c : c * (clip[i] / 255.0);
  }
};

// Records the paint's inks at every covered pixel.
void overprint_record(std::span<float> cmyk, std::span<std::uint8_t> spot_mask, const OverprintCoverage& cov,
                      std::uint32_t width, const OverprintPaint& p, const vorn_graphics::IccCache* icc);

// The selective recomputation of the covered pixels (every channel set but
// a full replacement); the raster bytes are premultiplied RGBA of width W.
void overprint_selective(std::span<std::uint8_t> raster, std::span<float> cmyk, std::span<std::uint8_t> scratch_rgba,
                         std::span<std::uint8_t> scratch_mask, std::span<std::uint8_t> spot_mask,
                         const OverprintCoverage& cov, std::uint32_t width, const OverprintPaint& p,
                         const vorn_graphics::IccCache* icc);

// The channel set after overprint mode 1 (C 1, M 2, Y 4, K 8).
std::uint8_t overprint_channel_set(const OverprintPaint& p);
// A full replacement: all four channels, not a spot paint, and not the
// CMY-free native paint of mode 0.
bool overprint_full_replacement(const OverprintPaint& p, std::uint8_t set);

// A page keeps a CMYK side buffer in its bands when it overprints, holds a
// CMYK group, or composites in CMYK.
bool page_needs_cmyk_side_buffer(const vorn_graphics::DisplayList& list);

// The element routines: the fill or stroke drawn completely, into the
// target and its side buffer (band.cmyk must be present).
void render_overprint_fill(vorn_pixmill::Pixmap& target, BandState& band, const vorn_geometry::PsPath& path,
                           const vorn_graphics::FillParams& params, const RenderContext& ctx);
// A stroke's `transform` maps its path into the target's pixels,
// `on_page` into the page's, used where the target is a band drawn from
// the page's geometry (RenderContext::rows_for).
void render_overprint_stroke(vorn_pixmill::Pixmap& target, BandState& band, const vorn_pixmill_path::Path& path,
                             const vorn_pixmill_path::Stroke& stroke, const vorn_pixmill_path::Transform& transform,
                             const vorn_pixmill_path::Transform& on_page, const vorn_graphics::StrokeParams& params,
                             const RenderContext& ctx);
void update_cmyk_buffer_for_fill(BandState& band, const vorn_geometry::PsPath& path,
                                 const vorn_graphics::FillParams& params, const RenderContext& ctx);
void update_cmyk_buffer_for_stroke(BandState& band, const vorn_pixmill_path::Path& path,
                                   const vorn_pixmill_path::Stroke& stroke,
                                   const vorn_pixmill_path::Transform& transform,
                                   const vorn_pixmill_path::Transform& on_page,
                                   const vorn_graphics::StrokeParams& params, const RenderContext& ctx);

}  // namespace vorn_render
