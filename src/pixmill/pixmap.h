#pragma once
// Premultiplied RGBA8 rasters: the owned Pixmap and the borrowed views
// PixmapRef (read-only) and PixmapMut (writable), both a RasterView
// (raster_view.h) of four bytes a pixel.
//
// Layout: four bytes a pixel in the order R, G, B, A, rows top to bottom.
// A Pixmap's rows follow one another without gaps (stride = width). A view
// has a row stride in pixels of its own: views over a whole pixmap have
// stride = width, views over a part of one (tiles) keep the parent's
// stride. Every colour byte is at most its pixel's alpha byte.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pixmill/color.h"
#include "pixmill/fill_rule.h"
#include "pixmill/mask.h"
#include "pixmill/raster_view.h"
#include "pixmill_path/rect.h"
#include "pixmill_path/size.h"
#include "pixmill_path/transform.h"

namespace vorn_pixmill_path {
class Path;
struct Stroke;
enum class LineCap : std::uint8_t;
}

namespace vorn_pixmill {

struct Paint;
struct PixmapPaint;

// 2^29: wider rows would overflow a 32-bit byte offset within one row.
inline constexpr std::uint32_t kMaxPixmapWidth = 536870912;

class PixmapRef;
class PixmapMut;
struct Color;

class PixmapRef : public RasterView<const std::uint8_t, 4> {
 public:
  // None unless 0 < width < 2^29, height > 0 and the slice holds at least
  // width × 4 × height bytes; the view keeps the whole slice.
  static std::optional<PixmapRef> from_bytes(std::span<const std::uint8_t> data, std::uint32_t width,
                                             std::uint32_t height) noexcept;

  PremultipliedColorU8 pixel(std::uint32_t x, std::uint32_t y) const noexcept;

  // The part of the view inside rect, starting at its first pixel and
  // keeping this view's stride. None when rect does not meet the view.
  std::optional<PixmapRef> subpixmap(const vorn_pixmill_path::IntRect& rect) const noexcept;

 private:
  friend class Pixmap;
  friend class PixmapMut;
  PixmapRef(std::span<const std::uint8_t> d, std::uint32_t w, std::uint32_t h, std::uint32_t s) noexcept
      : RasterView(d, w, h, s) {}
  explicit PixmapRef(const RasterView& view) noexcept : RasterView(view) {}
};

// Where a target's rows lie on a page taller than it and as wide: its row 0
// is the page's row `origin`, the page `page_rows` high. A path drawn with
// one is in the page's pixels, and an anti-aliased fill or stroke covers
// each pixel of the target as it covers it on the whole page, however the
// page is cut in rows. A page above 8191 pixels on a side is drawn in
// frames of at most 8191 a side chosen by where each drawing lies on the
// page, never by the target's rows or tiles: a drawing that fits one frame
// comes out as on a smaller page it is moved onto by the frame's whole
// pixels, with no seam where the target's tiles meet.
// Only the page's rows [kept_first, kept_end) are drawn: a band raster
// reaching beyond its band keeps the band's own rows.
struct RowPlacement {
  std::uint32_t origin = 0;
  std::uint32_t page_rows = 0;
  std::uint32_t kept_first = 0, kept_end = UINT32_MAX;
};

class PixmapMut : public RasterView<std::uint8_t, 4> {
 public:
  // The same rules as PixmapRef::from_bytes.
  static std::optional<PixmapMut> from_bytes(std::span<std::uint8_t> data, std::uint32_t width,
                                             std::uint32_t height) noexcept;

  PixmapRef as_ref() const noexcept { return PixmapRef(data_, width_, height_, stride_); }

  // As PixmapRef::subpixmap, writable.
  std::optional<PixmapMut> subpixmap(const vorn_pixmill_path::IntRect& rect) const noexcept;

  // Fills path, mapped by transform, with paint through the optional clip
  // mask (which must have this view's size). Refusals (a path that cannot
  // be transformed, is empty or a horizontal or vertical line, or has
  // coordinates beyond ±f32::MAX/4) are logged as warnings and draw
  // nothing. Targets above 8191 pixels on a side are drawn in tiles.
  void fill_path(const vorn_pixmill_path::Path& path, const Paint& paint, FillRule fill_rule,
                 const vorn_pixmill_path::Transform& transform, std::optional<MaskRef> mask,
                 const RowPlacement* placement = nullptr);
  // Fills rect; under the identity on a target of at most 8191 × 8191 it is
  // drawn directly (anti-aliased at 1/256 pixel, or rounded to whole
  // pixels), otherwise as a path with the non-zero rule.
  void fill_rect(const vorn_pixmill_path::Rect& rect, const Paint& paint,
                 const vorn_pixmill_path::Transform& transform, std::optional<MaskRef> mask);

  // Strokes path, mapped by transform. The dash of the stroke, when there
  // is one, is applied first. A width of 0, and an anti-aliased stroke
  // whose mapped width is at most one pixel, is drawn as a hairline (the
  // thin one at reduced opacity where the blend mode allows it); any other
  // stroke is outlined and the outline filled with the non-zero rule.
  // Refusals (a negative width, a dash or outline that cannot be made, a
  // path that cannot be transformed) are logged as warnings and draw
  // nothing. Strokes that cannot reach the target draw nothing; those whose
  // path runs far beyond it are outlined only near it.
  void stroke_path(const vorn_pixmill_path::Path& path, const Paint& paint, const vorn_pixmill_path::Stroke& stroke,
                   const vorn_pixmill_path::Transform& transform, std::optional<MaskRef> mask,
                   const RowPlacement* placement = nullptr);

  // Draws path (already in the target's pixels) as a hairline of one pixel
  // into target, through the optional clip mask, anti-aliased or not as
  // the paint says. The target must be at most 8191 pixels on a side.
  static void stroke_hairline(const vorn_pixmill_path::Path& path, const Paint& paint,
                              vorn_pixmill_path::LineCap line_cap, std::optional<MaskRef> mask, PixmapMut target);
  // The same for a path, and the paint's shader, in the pixels of the page
  // whose rows the target shows (RowPlacement): the hairline is cut at the
  // sides of the page (of its frame, on a page above 8191 pixels a side)
  // only, and the target's rows are drawn.
  static void stroke_hairline_in_rows(const vorn_pixmill_path::Path& path, const Paint& paint,
                                      vorn_pixmill_path::LineCap line_cap, std::optional<MaskRef> mask,
                                      PixmapMut target, const RowPlacement& placement);

  // Draws source with its top-left corner at (x, y), mapped by transform:
  // a rectangle filled with a pattern of the source (edge pixels repeated
  // beyond it, never anti-aliased). With a placement the transform is in
  // the page's pixels, and each pixel is drawn from the source as on the
  // page drawn whole.
  void draw_pixmap(std::int32_t x, std::int32_t y, PixmapRef source, const PixmapPaint& paint,
                   const vorn_pixmill_path::Transform& transform, std::optional<MaskRef> mask,
                   const RowPlacement* placement = nullptr);

  // Paints through coverage placed with its top-left value at (x, y), as
  // fill_path paints the path that coverage was scanned from: each value is
  // the coverage of its pixel, through the optional clip mask (of this
  // view's size). The part outside the view is left out. A view too large
  // for one tile takes it tile by tile, each pixel as a view of one tile
  // takes it.
  void draw_coverage(std::int32_t x, std::int32_t y, MaskRef coverage, const Paint& paint,
                     std::optional<MaskRef> mask);

 private:
  friend class Pixmap;
  PixmapMut(std::span<std::uint8_t> d, std::uint32_t w, std::uint32_t h, std::uint32_t s) noexcept
      : RasterView(d, w, h, s) {}
  explicit PixmapMut(const RasterView& view) noexcept : RasterView(view) {}
};

class Pixmap {
 public:
  // None when a side is 0, the width is 2^29 or more, or the memory cannot
  // be had; otherwise transparent black.
  static std::optional<Pixmap> make(std::uint32_t width, std::uint32_t height);
  // Takes the bytes of a premultiplied image; none unless their count is
  // exactly width × height × 4 for a size make() accepts.
  static std::optional<Pixmap> from_vec(std::vector<std::uint8_t> data,
                                        vorn_pixmill_path::IntSize size);

  std::uint32_t width() const noexcept { return width_; }
  std::uint32_t height() const noexcept { return height_; }
  vorn_pixmill_path::IntSize size() const noexcept {
    return *vorn_pixmill_path::IntSize::from_wh(width_, height_);
  }
  std::span<const std::uint8_t> data() const noexcept { return data_; }
  std::span<std::uint8_t> data_mut() noexcept { return data_; }
  std::vector<std::uint8_t> take() && { return std::move(data_); }

  PixmapRef as_ref() const noexcept { return PixmapRef(data_, width_, height_, width_); }
  PixmapMut as_mut() noexcept { return PixmapMut(data_, width_, height_, width_); }

  PremultipliedColorU8 pixel(std::uint32_t x, std::uint32_t y) const noexcept {
    return as_ref().pixel(x, y);
  }

  // Writes the colour, premultiplied and converted to bytes, into every
  // pixel.
  void fill(const Color& color) noexcept;

  // PixmapMut::fill_path and fill_rect over the whole pixmap.
  void fill_path(const vorn_pixmill_path::Path& path, const Paint& paint, FillRule fill_rule,
                 const vorn_pixmill_path::Transform& transform, std::optional<MaskRef> mask,
                 const RowPlacement* placement = nullptr) {
    as_mut().fill_path(path, paint, fill_rule, transform, mask, placement);
  }
  void fill_rect(const vorn_pixmill_path::Rect& rect, const Paint& paint,
                 const vorn_pixmill_path::Transform& transform, std::optional<MaskRef> mask) {
    as_mut().fill_rect(rect, paint, transform, mask);
  }
  // PixmapMut::stroke_path and draw_pixmap over the whole pixmap.
  void stroke_path(const vorn_pixmill_path::Path& path, const Paint& paint, const vorn_pixmill_path::Stroke& stroke,
                   const vorn_pixmill_path::Transform& transform, std::optional<MaskRef> mask,
                   const RowPlacement* placement = nullptr) {
    as_mut().stroke_path(path, paint, stroke, transform, mask, placement);
  }
  void draw_pixmap(std::int32_t x, std::int32_t y, PixmapRef source, const PixmapPaint& paint,
                   const vorn_pixmill_path::Transform& transform, std::optional<MaskRef> mask,
                   const RowPlacement* placement = nullptr) {
    as_mut().draw_pixmap(x, y, source, paint, transform, mask, placement);
  }

 private:
  Pixmap(std::vector<std::uint8_t> d, std::uint32_t w, std::uint32_t h) noexcept
      : data_(std::move(d)), width_(w), height_(h) {}
  std::vector<std::uint8_t> data_;
  std::uint32_t width_, height_;
};

}  // namespace vorn_pixmill
