/*
 * Turns image samples and parameters into the data of a PDF image XObject. convert_image chooses
 * by colour space: device, ICC, indexed and tint spaces keep their samples, CIE and Lab pixels are
 * computed to RGB, stencils become 1-bit masks, and the remaining case is treated as RGBA and
 * split by convert_preconverted_rgba. convert_jpeg_image is the other way in, which hands on the
 * compressed data and returns nothing when it does not apply.
 */
#include "pdf_writer/image_ops.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "common/to_byte.h"

namespace vorn_pdf_writer {

// The moves are declared noexcept, as the variant's own moves are.
static_assert(std::is_nothrow_move_constructible_v<PdfColorSpace::Variant> &&
              std::is_nothrow_move_assignable_v<PdfColorSpace::Variant>);

PdfColorSpace::PdfColorSpace(const PdfColorSpace& other) = default;
PdfColorSpace::PdfColorSpace(PdfColorSpace&& other) noexcept = default;
PdfColorSpace& PdfColorSpace::operator=(const PdfColorSpace& other) = default;
PdfColorSpace& PdfColorSpace::operator=(PdfColorSpace&& other) noexcept = default;
PdfColorSpace::~PdfColorSpace() = default;

namespace image_ops {

namespace {

using vorn_graphics::ImageColorSpace;

namespace image_writing {

// Device spaces stay what they are; anything else arrives already as RGB.
PdfColorSpace device_alternate(const ImageColorSpace& alt) {
  switch (alt.kind()) {
    case 0: return PdfColorSpace::DeviceGray{};
    case 2: return PdfColorSpace::DeviceCMYK{};
    default: return PdfColorSpace::DeviceRGB{};
  }
}

std::uint8_t byte_at(std::span<const std::uint8_t> s, std::size_t i) { return i < s.size() ? s[i] : 0; }

template <class Fn>
Bytes convert_pixels(std::size_t pixels, Fn&& color_of) {
  Bytes out;
  out.reserve(pixels * 3);
  for (std::size_t p = 0; p < pixels; ++p) {
    const vorn_graphics::DeviceColor c = color_of(p);
    for (std::size_t k = 0; k < 3; ++k) out.push_back(vorn_common::unit_byte_round(c.rgb[k]));
  }
  return out;
}

}  // namespace image_writing
}  // namespace

// Bytes after the last complete group are dropped: 10 bytes give 2 groups, so 6 colour bytes. The
// soft mask is left untouched if every alpha is 255, which also holds for no groups at all.
// `samples` must not view out.samples, which is cleared first.
void convert_preconverted_rgba(std::span<const std::uint8_t> samples, ImageXObject& out) {
  const std::size_t groups = samples.size() / 4;
  out.samples.clear();
  out.samples.reserve(groups * 3);
  bool opaque = true;
  for (std::size_t g = 0; g < groups; ++g) {
    out.samples.insert(out.samples.end(), samples.begin() + static_cast<std::ptrdiff_t>(g * 4),
                       samples.begin() + static_cast<std::ptrdiff_t>(g * 4 + 3));
    opaque = opaque && samples[g * 4 + 3] == 255;
  }
  if (opaque) return;
  Bytes alpha(groups);
  for (std::size_t g = 0; g < groups; ++g) alpha[g] = samples[g * 4 + 3];
  out.smask = std::move(alpha);
}

std::optional<ImageXObject> convert_jpeg_image(const vorn_graphics::SharedImageJpeg& jpeg,
                                               const vorn_graphics::ImageParams& params) {
  // A colour mask or a space outside Gray, RGB and CMYK yields none, as does missing data. On
  // success the samples stay empty and the shared JPEG data stands in for them.
  if (!jpeg || !jpeg->data || params.mask_color) return std::nullopt;
  ImageXObject x;
  switch (params.color_space.kind()) {
    case 0: x.color_space = PdfColorSpace::DeviceGray{}; break;
    case 1: x.color_space = PdfColorSpace::DeviceRGB{}; break;
    case 2: x.color_space = PdfColorSpace::DeviceCMYK{}; break;
    default: return std::nullopt;
  }
  x.width = params.width;
  x.height = params.height;
  x.jpeg = jpeg;
  return x;
}

ImageXObject convert_image(std::span<const std::uint8_t> samples, const vorn_graphics::ImageParams& params) {
  ImageXObject x;
  x.width = params.width;
  x.height = params.height;
  x.mask_color = params.mask_color;
  // W and H come from the program; a converted plane covers only the pixels
  // the data backs, so a short data source cannot make it grow to W x H.
  const std::uint64_t pixels = static_cast<std::uint64_t>(params.width) * params.height;
  // Rounds up, so a partly supplied pixel still counts: 10 bytes at 3 per pixel give 4, the last
  // one filled up with zeros by byte_at. A 100 x 100 image with that source is converted as 4
  // pixels, not 10000.
  const auto backed = [&](std::size_t bytes_per_pixel) {
    const std::uint64_t have = (samples.size() + bytes_per_pixel - 1) / bytes_per_pixel;
    return static_cast<std::size_t>(std::min<std::uint64_t>(pixels, have));
  };
  const ImageColorSpace& cs = params.color_space;
  const auto copy_samples = [&] { x.samples.assign(samples.begin(), samples.end()); };
  switch (cs.kind()) {
    case 0: x.color_space = PdfColorSpace::DeviceGray{}; copy_samples(); break;
    case 1: x.color_space = PdfColorSpace::DeviceRGB{}; copy_samples(); break;
    case 2: x.color_space = PdfColorSpace::DeviceCMYK{}; copy_samples(); break;
    case 3: {
      const auto& s = std::get<ImageColorSpace::IccBased>(cs.v);
      x.color_space = PdfColorSpace::IccBased{s.n};
      if (s.profile) x.icc_profile = *s.profile;
      x.icc_components = s.n;
      copy_samples();
      break;
    }
    // The samples are palette indices and are copied unchanged; only the base space is reduced to
    // a device space.
    case 4: {
      const auto& s = std::get<ImageColorSpace::Indexed>(cs.v);
      PdfColorSpace::Indexed ix;
      ix.base = image_writing::device_alternate(*s.base);
      ix.hival = s.hival;
      ix.lookup = s.lookup;
      x.color_space = std::move(ix);
      copy_samples();
      break;
    }
    // Three bytes form one pixel, each scaled to 0..1 before conversion. Without params the
    // samples stay empty.
    case 5: {
      const auto& s = std::get<ImageColorSpace::CieBasedAbc>(cs.v);
      x.color_space = PdfColorSpace::DeviceRGB{};
      if (!s.params) break;
      x.samples = image_writing::convert_pixels(backed(3), [&](std::size_t p) {
        return vorn_graphics::DeviceColor::from_cie_abc(*s.params, image_writing::byte_at(samples, 3 * p) / 255.0,
                                                        image_writing::byte_at(samples, 3 * p + 1) / 255.0,
                                                        image_writing::byte_at(samples, 3 * p + 2) / 255.0);
      });
      break;
    }
    case 6: {
      const auto& s = std::get<ImageColorSpace::CieBasedA>(cs.v);
      x.color_space = PdfColorSpace::DeviceRGB{};
      if (!s.params) break;
      x.samples = image_writing::convert_pixels(backed(1), [&](std::size_t p) {
        return vorn_graphics::DeviceColor::from_cie_a(*s.params, image_writing::byte_at(samples, p) / 255.0);
      });
      break;
    }
    // L runs from 0 to 100, while a and b are stretched over their own ranges: with a_min -128 and
    // a_max 127, byte 128 gives 128 / 255 * 255 - 128 = 0.
    case 7: {
      const auto& r = std::get<ImageColorSpace::Lab>(cs.v).range;
      x.color_space = PdfColorSpace::DeviceRGB{};
      const std::array<double, 4> range{r.a_min, r.a_max, r.b_min, r.b_max};
      x.samples = image_writing::convert_pixels(backed(3), [&](std::size_t p) {
        return vorn_graphics::DeviceColor::from_lab(
            range, image_writing::byte_at(samples, 3 * p) / 255.0 * 100.0,
            image_writing::byte_at(samples, 3 * p + 1) / 255.0 * (r.a_max - r.a_min) + r.a_min,
            image_writing::byte_at(samples, 3 * p + 2) / 255.0 * (r.b_max - r.b_min) + r.b_min);
      });
      break;
    }
    // The samples remain tint amounts; the alternate space and the tint travel with the colour
    // space so that a reader can turn them into colour.
    case 8: {
      const auto& s = std::get<ImageColorSpace::Separation>(cs.v);
      x.color_space = PdfColorSpace::Separation{image_writing::device_alternate(*s.alternate), s.tint, s.name};
      copy_samples();
      break;
    }
    case 9: {
      const auto& s = std::get<ImageColorSpace::DeviceN>(cs.v);
      x.color_space = PdfColorSpace::DeviceN{image_writing::device_alternate(*s.alternate), s.tint, s.names};
      copy_samples();
      break;
    }
    // Inverts whole bytes when polarity is false, so 0xF0 becomes 0x0F, and any unused bits at the
    // end of a row flip as well. The paint colour is kept apart, since a PDF image mask has no
    // colours of its own.
    case 10: {
      const auto& s = std::get<ImageColorSpace::StencilMask>(cs.v);
      x.color_space = PdfColorSpace::DeviceGray{};
      copy_samples();
      if (!s.polarity)
        for (std::uint8_t& b : x.samples) b = static_cast<std::uint8_t>(~b);
      x.is_mask = true;
      x.bits_per_component = 1;
      x.stencil_color = s.color.rgb;
      x.mask_color.reset();
      break;
    }
    // Transparency comes from the alpha plane here, so the colour mask copied above is dropped.
    default:
      x.color_space = PdfColorSpace::DeviceRGB{};
      convert_preconverted_rgba(samples, x);
      x.mask_color.reset();
      break;
  }
  return x;
}

}  // namespace image_ops
}  // namespace vorn_pdf_writer
