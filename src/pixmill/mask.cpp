#include "pixmill/mask.h"

#include <new>
#include <stdexcept>

namespace vorn_pixmill {
namespace {

std::uint64_t view_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t stride) noexcept {
  return (std::uint64_t{height} - 1) * stride + width;
}

bool clip_sub(const vorn_pixmill_path::IntRect& rect, std::uint32_t width, std::uint32_t height,
              std::uint32_t stride, std::size_t& offset, std::uint32_t& w, std::uint32_t& h) noexcept {
  const auto whole = vorn_pixmill_path::IntRect::from_xywh(0, 0, width, height);
  if (!whole) return false;
  const auto part = rect.intersect(*whole);
  if (!part) return false;
  offset = static_cast<std::size_t>(part->y()) * stride + static_cast<std::size_t>(part->x());
  w = part->width();
  h = part->height();
  return true;
}

}  // namespace

std::optional<MaskRef> MaskRef::from_bytes(std::span<const std::uint8_t> data, std::uint32_t width,
                                           std::uint32_t height) noexcept {
  if (width == 0 || height == 0 || std::uint64_t{width} * height > data.size()) return std::nullopt;
  return MaskRef(data, width, height, width);
}

std::uint8_t MaskRef::value(std::uint32_t x, std::uint32_t y) const noexcept {
  if (x >= width_ || y >= height_) return 0;
  return data_[static_cast<std::size_t>(y) * stride_ + x];
}

std::optional<MaskRef> MaskRef::submask(const vorn_pixmill_path::IntRect& rect) const noexcept {
  std::size_t offset;
  std::uint32_t w, h;
  if (!clip_sub(rect, width_, height_, stride_, offset, w, h)) return std::nullopt;
  const auto d = data_.subspan(offset);
  if (view_bytes(w, h, stride_) > d.size()) return std::nullopt;
  return MaskRef(d, w, h, stride_);
}

std::optional<MaskMut> MaskMut::from_bytes(std::span<std::uint8_t> data, std::uint32_t width,
                                           std::uint32_t height) noexcept {
  if (width == 0 || height == 0 || std::uint64_t{width} * height > data.size()) return std::nullopt;
  return MaskMut(data, width, height, width);
}

std::optional<MaskMut> MaskMut::submask(const vorn_pixmill_path::IntRect& rect) const noexcept {
  std::size_t offset;
  std::uint32_t w, h;
  if (!clip_sub(rect, width_, height_, stride_, offset, w, h)) return std::nullopt;
  const auto d = data_.subspan(offset);
  if (view_bytes(w, h, stride_) > d.size()) return std::nullopt;
  return MaskMut(d, w, h, stride_);
}

std::optional<Mask> Mask::make(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  const std::uint64_t bytes = std::uint64_t{width} * height;
  // Refused rather than ending the program: sizes can come from input.
  try {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes), 0);
    return Mask(std::move(data), width, height);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

std::optional<Mask> Mask::from_vec(std::vector<std::uint8_t> data, vorn_pixmill_path::IntSize size) {
  if (std::uint64_t{size.width()} * size.height() != data.size()) return std::nullopt;
  return Mask(std::move(data), size.width(), size.height());
}

}  // namespace vorn_pixmill
