/*
 * Creates byte masks and views of them, reporting unusable sizes as none. MaskRef and MaskMut
 * borrow their bytes, while Mask owns a vector. Views from from_bytes have a stride equal to the
 * width, and submask narrows a view to a rectangle through part.
 */
#include "pixmill/mask.h"

#include <new>
#include <stdexcept>

namespace vorn_pixmill {

std::optional<MaskRef> MaskRef::from_bytes(std::span<const std::uint8_t> data, std::uint32_t width,
                                           std::uint32_t height) noexcept {
  if (!holds(data.size(), width, height)) return std::nullopt;
  return MaskRef(data, width, height, width);
}

// Outside the mask the value is 0, so callers need no bounds test.
std::uint8_t MaskRef::value(std::uint32_t x, std::uint32_t y) const noexcept {
  if (x >= width_ || y >= height_) return 0;
  // Widened before multiplying, so large offsets do not wrap at 32 bits. With stride 10, x = 3 and
  // y = 2 read byte 23.
  return data_[static_cast<std::size_t>(y) * stride_ + x];
}

std::optional<MaskRef> MaskRef::submask(const vorn_pixmill_path::IntRect& rect) const noexcept {
  if (const auto view = part(rect)) return MaskRef(*view);
  return std::nullopt;
}

std::optional<MaskMut> MaskMut::from_bytes(std::span<std::uint8_t> data, std::uint32_t width,
                                           std::uint32_t height) noexcept {
  if (!holds(data.size(), width, height)) return std::nullopt;
  return MaskMut(data, width, height, width);
}

std::optional<MaskMut> MaskMut::submask(const vorn_pixmill_path::IntRect& rect) const noexcept {
  if (const auto view = part(rect)) return MaskMut(*view);
  return std::nullopt;
}

std::optional<Mask> Mask::make(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  // In 32 bits, 65536 × 65536 would wrap to 0.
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
  // The length has to match exactly; longer data is refused too.
  if (std::uint64_t{size.width()} * size.height() != data.size()) return std::nullopt;
  return Mask(std::move(data), size.width(), size.height());
}

}  // namespace vorn_pixmill
