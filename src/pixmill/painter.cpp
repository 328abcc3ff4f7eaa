#include "pixmill/painter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "pixmill/log.h"
#include "pixmill/mask.h"
#include "pixmill/pipeline/blitter.h"
#include "pixmill/pixmap.h"
#include "pixmill/scan/hairline_aa.h"
#include "pixmill/scan/path.h"
#include "pixmill/scan/path_aa.h"
#include "pixmill/scan/scan.h"
#include "pixmill_path/path.h"
#include "pixmill_path/path_builder.h"
#include "pixmill_path/scalar.h"

namespace vorn_pixmill {
namespace {

using vorn_pixmill_path::IntRect;
using vorn_pixmill_path::Path;
using vorn_pixmill_path::Rect;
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

void fill_mask(MaskMut mask, const Path& path, FillRule fill_rule, bool anti_alias, const Transform& transform) {
  if (!transform.is_identity()) {
    const std::optional<Path> moved = path.transform(transform);
    if (!moved) {
      log::warn(kMaskTarget, kTransformFailed);
      return;
    }
    fill_mask(mask, *moved, fill_rule, anti_alias, Transform::identity());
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
                          std::optional<MaskRef> mask) {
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

void Mask::fill_path(const Path& path, FillRule fill_rule, bool anti_alias, const Transform& transform) {
  fill_mask(as_mut(), path, fill_rule, anti_alias, transform);
}

}  // namespace vorn_pixmill
