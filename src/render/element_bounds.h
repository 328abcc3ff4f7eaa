#pragma once
// Device extents of display elements, for culling: the vertical extent of
// each element (bands) and its two-dimensional box (regions). Estimates use
// path points (curve control points included) and box corners, so they
// contain what is drawn, apart from the stroke margins given below.
// Elements that draw nothing of their own (clips, clip resets, page erasure,
// text) have no extent; shadings without a box cover 0 to 1e9 both ways.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geometry/geometry.h"
#include "graphics/paint_records.h"

namespace vorn_graphics {
struct DisplayElement;
struct PatternFillParams;
}  // namespace vorn_graphics

namespace vorn_pixmill_path {
class Path;
struct Transform;
}  // namespace vorn_pixmill_path

namespace vorn_render {

struct YBBox {
  double min_y = 0, max_y = 0;
  bool operator==(const YBBox&) const = default;
};

struct BBox2D {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const BBox2D&) const = default;
};

struct IntBox {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const IntBox&) const = default;
};


// Whether element i is a stroke of the outline the glyph fill before it
// fills (text both filled and stroked), which is drawn where the fill is:
// the fill is drawn wherever the stroke reaches.
bool strokes_glyph_before(std::span<const vorn_graphics::DisplayElement> elements, std::size_t i);

std::vector<std::optional<YBBox>> precompute_bboxes(std::span<const vorn_graphics::DisplayElement> elements,
                                                    double dpi);
std::vector<std::optional<BBox2D>> precompute_full_bboxes(std::span<const vorn_graphics::DisplayElement> elements,
                                                          double dpi);

std::optional<YBBox> element_y_bbox(const vorn_graphics::DisplayElement& element, double dpi);
std::optional<BBox2D> element_full_bbox(const vorn_graphics::DisplayElement& element, double dpi);

std::optional<YBBox> fill_device_y_bbox(const vorn_geometry::PsPath& path, const vorn_graphics::FillParams& params);
std::optional<BBox2D> fill_device_full_bbox(const vorn_geometry::PsPath& path, const vorn_graphics::Matrix6& m);
std::optional<YBBox> stroke_device_y_bbox(const vorn_geometry::PsPath& path,
                                          const vorn_graphics::StrokeParams& params, double dpi);
std::optional<BBox2D> stroke_device_full_bbox(const vorn_geometry::PsPath& path,
                                              const vorn_graphics::StrokeParams& params, double dpi);
std::optional<YBBox> image_y_bbox(const vorn_graphics::ImageParams& params);
std::optional<BBox2D> image_full_bbox(const vorn_graphics::ImageParams& params);
BBox2D shading_full_bbox(const std::optional<vorn_graphics::Rect4>& box, const vorn_graphics::Matrix6& m);
std::optional<BBox2D> pattern_fill_full_bbox(const vorn_graphics::PatternFillParams& params);

// Asks for the first bytes of the path a fill or stroke element draws,
// ahead of a walk over it: the paths of a page of glyphs are megabytes,
// each walked cold.
void prefetch_element_path(const vorn_graphics::DisplayElement& element);

// Box of the path's points (min x, min y, max x, max y); none without points.
std::optional<BBox2D> ps_path_bbox(std::span<const vorn_geometry::PathSegment> segments);

// The integer device box of a rasterizer path, one pixel wider on every side
// and inside the raster.
IntBox path_device_bbox(const vorn_pixmill_path::Path& path, const vorn_pixmill_path::Transform& transform,
                        std::uint32_t width, std::uint32_t height);

}  // namespace vorn_render
