#pragma once
// The shading renderers of the raster device: axial ramps (through the
// rasterizer's linear gradient or pixel by pixel), radial ramps, Gouraud
// triangle meshes and Coons and tensor patch meshes (pixel by pixel). Each
// paints straight into a premultiplied RGBA target and, when the page keeps
// one, records CMYK values in the target's side buffer.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "graphics/paint_records.h"
#include "pixmill/mask.h"

namespace vorn_graphics {
class IccCache;
}
namespace vorn_pixmill {
class Pixmap;
}

namespace vorn_render {

// Where a shading lands and what it is drawn through. A device point p is
// at target pixel (p - offset) * scale, per axis; pixels whose clip byte is
// 0 are left alone.
// Only the pixels of columns reach_x0 .. reach_x1 - 1 and rows reach_y0 ..
// reach_y1 - 1 (the box of what the clip lets through) are computed: a
// shading without a box of its own under a small clip costs that clip's
// pixels, not the target's.
struct ShadingTarget {
  std::optional<vorn_pixmill::MaskRef> clip;  // of the target's size
  std::span<float> cmyk;                      // C, M, Y, K a pixel; empty: none
  const vorn_graphics::IccCache* icc = nullptr;
  float offset_x = 0.0f, offset_y = 0.0f;
  float scale_x = 1.0f, scale_y = 1.0f;
  std::uint32_t reach_x0 = 0, reach_y0 = 0;
  std::uint32_t reach_x1 = UINT32_MAX, reach_y1 = UINT32_MAX;
};


// Per pixel unless the axis is diagonal on the device and not extended at
// both ends; then a polygon filled with the rasterizer's linear gradient
// (anti-aliased unless no_aa), painted opaque.
void render_axial_shading(vorn_pixmill::Pixmap& raster, const vorn_graphics::AxialShadingParams& params,
                          const ShadingTarget& target, bool no_aa);
// Opaque, without anti-aliasing; the shading's alpha is not applied.
void render_radial_shading(vorn_pixmill::Pixmap& raster, const vorn_graphics::RadialShadingParams& params,
                           const ShadingTarget& target);
// Triangles in list order, each pixel centre inside a triangle painted
// opaque with the interpolated colour; later triangles win. Each triangle
// visits the pixels of its rows between its edges, and a pixel is coloured
// once, by the last triangle over it.
void render_mesh_shading(vorn_pixmill::Pixmap& raster, const vorn_graphics::MeshShadingParams& params,
                         const ShadingTarget& target);
// Every patch that reaches the target evaluated on a grid (patch_steps) and
// drawn as triangles, so that the time goes with the pixels the patches
// cover.
void render_patch_shading(vorn_pixmill::Pixmap& raster, const vorn_graphics::PatchShadingParams& params,
                          const ShadingTarget& target);

// The triangles of one patch's grid, appended to out (a patch of fewer than
// 12 control points gives none). steps is the grid size a side; an ICC
// space's colours are those of `rendering_intent` (paint-record numbering).
void patch_triangles(const vorn_graphics::ShadingPatch& patch, std::uint32_t steps,
                     const vorn_graphics::ShadingColorSpace& space, const vorn_graphics::IccCache* icc,
                     std::uint8_t rendering_intent, std::vector<vorn_graphics::ShadingTriangle>& out);
inline constexpr std::uint32_t kMinPatchSteps = 1;
inline constexpr std::uint32_t kMaxPatchSteps = 64;
// The grid size of a patch: ceil(device extent × max scale / 2), within
// kMinPatchSteps to kMaxPatchSteps.
std::uint32_t patch_grid_steps(const vorn_graphics::ShadingPatch& patch, const vorn_graphics::Matrix6& ctm,
                               float scale_x, float scale_y);
// How far the triangles of a patch's grid may stray from its surface, in
// target pixels, and from its bilinear colours, in colour units.
inline constexpr double kPatchPixelTolerance = 0.25;
inline constexpr double kPatchColourTolerance = 1.0 / 255;
// The grid a patch is drawn on: the fewest steps a side at which the
// triangles stay within those tolerances, within kMinPatchSteps and
// patch_grid_steps (so that a flat patch of one colour is two triangles
// however large, and none is divided finer than its size asks).
std::uint32_t patch_steps(const vorn_graphics::ShadingPatch& patch, const vorn_graphics::Matrix6& ctm,
                          float scale_x, float scale_y);

// The polygon clipped to the half-plane nx·(X − px) + ny·(Y − py) ≥ 0.
std::vector<std::array<float, 2>> clip_polygon_halfplane(std::span<const std::array<float, 2>> points, float nx,
                                                         float ny, float px, float py);

// The CMYK of a ramp at t: the stops' own components for a DeviceCMYK ramp
// whose stops carry four, otherwise the fallback colour's RGB converted.
vorn_graphics::Cmyk interpolate_cmyk_from_stops(const vorn_graphics::ColorStops& stops,
                                                const vorn_graphics::ShadingColorSpace& space,
                                                const vorn_graphics::DeviceColor& fallback,
                                                const vorn_graphics::IccCache* icc, double t);

}  // namespace vorn_render
