#pragma once
// 8-bit coverage rasters: 0 lets nothing through, 255 everything, values
// between scale the coverage of what is drawn through the mask. One byte a
// pixel, rows top to bottom.
//
// MaskRef and MaskMut are borrowed views (raster_view.h) with a row stride
// (in bytes, one a pixel) of their own, as the pixmap views have; views over
// a whole mask have stride = width.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pixmill/fill_rule.h"
#include "pixmill/raster_view.h"
#include "pixmill_path/rect.h"
#include "pixmill_path/size.h"
#include "pixmill_path/transform.h"

namespace vorn_pixmill_path {
class Path;
}

namespace vorn_pixmill {

struct RowPlacement;

class MaskRef : public RasterView<const std::uint8_t, 1> {
 public:
  // None unless both sides are at least 1 and the slice holds at least
  // width × height bytes.
  static std::optional<MaskRef> from_bytes(std::span<const std::uint8_t> data, std::uint32_t width,
                                           std::uint32_t height) noexcept;

  std::uint8_t value(std::uint32_t x, std::uint32_t y) const noexcept;

  // The part inside rect, starting at its first value and keeping the
  // stride. None when rect does not meet the view.
  std::optional<MaskRef> submask(const vorn_pixmill_path::IntRect& rect) const noexcept;

 private:
  friend class Mask;
  friend class MaskMut;
  MaskRef(std::span<const std::uint8_t> d, std::uint32_t w, std::uint32_t h, std::uint32_t s) noexcept
      : RasterView(d, w, h, s) {}
  explicit MaskRef(const RasterView& view) noexcept : RasterView(view) {}
};

class MaskMut : public RasterView<std::uint8_t, 1> {
 public:
  static std::optional<MaskMut> from_bytes(std::span<std::uint8_t> data, std::uint32_t width,
                                           std::uint32_t height) noexcept;

  MaskRef as_ref() const noexcept { return MaskRef(data_, width_, height_, stride_); }

  std::optional<MaskMut> submask(const vorn_pixmill_path::IntRect& rect) const noexcept;

 private:
  friend class Mask;
  MaskMut(std::span<std::uint8_t> d, std::uint32_t w, std::uint32_t h, std::uint32_t s) noexcept
      : RasterView(d, w, h, s) {}
  explicit MaskMut(const RasterView& view) noexcept : RasterView(view) {}
};

class Mask {
 public:
  // None when a side is 0 or the memory cannot be had; otherwise all zero.
  static std::optional<Mask> make(std::uint32_t width, std::uint32_t height);
  // Takes coverage bytes; none unless their count is exactly width × height.
  static std::optional<Mask> from_vec(std::vector<std::uint8_t> data, vorn_pixmill_path::IntSize size);

  std::uint32_t width() const noexcept { return width_; }
  std::uint32_t height() const noexcept { return height_; }
  vorn_pixmill_path::IntSize size() const noexcept {
    return *vorn_pixmill_path::IntSize::from_wh(width_, height_);
  }
  std::span<const std::uint8_t> data() const noexcept { return data_; }
  std::span<std::uint8_t> data_mut() noexcept { return data_; }
  std::vector<std::uint8_t> take() && { return std::move(data_); }

  MaskRef as_ref() const noexcept { return MaskRef(data_, width_, height_, width_); }
  MaskMut as_mut() noexcept { return MaskMut(data_, width_, height_, width_); }

  // Draws the coverage of path, mapped by transform, into the mask: a
  // covered value v becomes div255(255·c + v·(255 − c)) for coverage c. Refusals
  // are the warnings of PixmapMut::fill_path (target
  // "vorn_pixmill::mask"). Masks above 8191 on a side are drawn in tiles.
  // With a placement, the mask shows a page's rows as a pixmap does
  // (RowPlacement).
  void fill_path(const vorn_pixmill_path::Path& path, FillRule fill_rule, bool anti_alias,
                 const vorn_pixmill_path::Transform& transform, const RowPlacement* placement = nullptr);

 private:
  Mask(std::vector<std::uint8_t> d, std::uint32_t w, std::uint32_t h) noexcept
      : data_(std::move(d)), width_(w), height_(h) {}
  std::vector<std::uint8_t> data_;
  std::uint32_t width_, height_;
};

}  // namespace vorn_pixmill
