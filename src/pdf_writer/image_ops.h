#pragma once
// Image elements as image XObjects: the samples and colour space as they
// will stand in the file (CIE-based and Lab images turned into RGB, RGBA
// split into RGB and an alpha soft mask, stencil masks kept as 1-bit masks
// with their paint colour).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/box.h"
#include "graphics/paint_records.h"
#include "pdf_writer/pdf_objects.h"

namespace vorn_pdf_writer {

// The colour space of an image XObject as the writer expresses it.
struct PdfColorSpace {
  struct DeviceGray {};
  struct DeviceRGB {};
  struct DeviceCMYK {};
  struct IccBased { std::uint32_t n = 0; };
  struct Indexed {
    vorn_common::Box<PdfColorSpace> base;
    std::uint32_t hival = 0;
    Bytes lookup;
  };
  struct Separation {
    vorn_common::Box<PdfColorSpace> alternate;
    vorn_graphics::SharedTint tint;
    std::string name;
  };
  struct DeviceN {
    vorn_common::Box<PdfColorSpace> alternate;
    vorn_graphics::SharedTint tint;
    std::vector<std::string> names;
  };
  using Variant = std::variant<DeviceGray, DeviceRGB, DeviceCMYK, IccBased, Indexed, Separation, DeviceN>;
  Variant v;

  PdfColorSpace() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, PdfColorSpace>)
  PdfColorSpace(T&& alt) : v(std::forward<T>(alt)) {}  // NOLINT: implicit by design
  // Copied, moved and destroyed out of line, in image_ops.cpp: an image is
  // converted once per element, and the nested variant's members are
  // heavy for every source that builds content.
  PdfColorSpace(const PdfColorSpace& other);
  PdfColorSpace(PdfColorSpace&& other) noexcept;
  PdfColorSpace& operator=(const PdfColorSpace& other);
  PdfColorSpace& operator=(PdfColorSpace&& other) noexcept;
  ~PdfColorSpace();
};

struct ImageXObject {
  std::optional<std::array<double, 3>> stencil_color;
  Bytes samples;
  std::optional<Bytes> smask;
  std::optional<Bytes> mask_color;
  std::optional<Bytes> icc_profile;
  std::uint32_t icc_components = 0;
  PdfColorSpace color_space;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bits_per_component = 8;
  bool is_mask = false;
  // JPEG data written in place of the samples, as it came.
  vorn_graphics::SharedImageJpeg jpeg;
};

namespace image_ops {

ImageXObject convert_image(std::span<const std::uint8_t> samples, const vorn_graphics::ImageParams& params);
// The image as its JPEG data, which decodes to its samples: none unless
// they are in a device space, which the data is written in as it came.
std::optional<ImageXObject> convert_jpeg_image(const vorn_graphics::SharedImageJpeg& jpeg,
                                               const vorn_graphics::ImageParams& params);
// RGB of every complete four-byte group; the alpha plane only when some
// pixel is not opaque.
void convert_preconverted_rgba(std::span<const std::uint8_t> samples, ImageXObject& out);

}  // namespace image_ops
}  // namespace vorn_pdf_writer
