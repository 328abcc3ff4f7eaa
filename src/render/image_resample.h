#pragma once
// Image elements from their RGBA pixels to the target: placement, the
// thickening of images thinner than a device pixel, resampling toward the
// device size in software, the choice of sampling filter and the draw
// through the rasterizer's pattern shader.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "graphics/paint_records.h"
#include "pixmill_path/transform.h"

namespace vorn_graphics {
class IccCache;
}
namespace vorn_pixmill {
enum class BlendMode : std::uint8_t;
enum class FilterQuality : std::uint8_t;
class MaskRef;
class Pixmap;
struct RowPlacement;
}  // namespace vorn_pixmill

namespace vorn_render {
struct PreprocessedImage;

// A resampled image; its transform keeps the input's translation.
struct ResampledImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  vorn_pixmill_path::Transform transform;
};

// Where an image lands (device point p is at target pixel (p - offset) *
// scale) and what converts its samples.
struct ImageTarget {
  const vorn_graphics::IccCache* icc = nullptr;
  float offset_x = 0.0f, offset_y = 0.0f;
  float scale_x = 1.0f, scale_y = 1.0f;
  bool overprint_mode_1 = false;
  // For a band drawn from the page's geometry (offset_x 0, offset_y its
  // rows' origin, scale 1): where its rows lie on the page. Images are then
  // sampled in the page's pixels, the same in any band.
  const vorn_pixmill::RowPlacement* rows = nullptr;
};


// Resampling never makes an image of more pixels than this: beyond it the
// image is drawn at its own size with bilinear sampling.
inline constexpr std::uint64_t kMaxPrescalePixels = std::uint64_t{1} << 26;

// Widens an elongated image's sub-pixel axis to one device pixel (the
// translation is kept); returns the transform, also changed in place.
vorn_pixmill_path::Transform enforce_min_image_size(vorn_pixmill_path::Transform& transform, std::uint32_t width,
                                                    std::uint32_t height);
// The factors by which enforce_min_image_size widens the image's x and y
// axes: 1 for an axis it leaves as it is.
std::array<float, 2> min_image_size_stretch(const vorn_pixmill_path::Transform& transform, std::uint32_t width,
                                            std::uint32_t height);
// Toward the device size: area average or integer box when shrinking,
// Catmull-Rom cubic when enlarging an image that asks for interpolation.
// None: draw the input as it is.
std::optional<ResampledImage> prescale_image(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                             std::uint32_t height, const vorn_pixmill_path::Transform& transform,
                                             bool interpolate);
vorn_pixmill::FilterQuality image_filter_quality(const vorn_pixmill_path::Transform& transform, bool interpolate);
// A plain bilinear resize (edge pixels extrapolated, bounded by the byte
// range and by each pixel's alpha).
std::vector<std::uint8_t> bilinear_prescale(std::span<const std::uint8_t> rgba, std::uint32_t src_width,
                                            std::uint32_t src_height, std::uint32_t dst_width,
                                            std::uint32_t dst_height);

// The image-to-device matrix: the inverse image matrix, then the ctm; none
// when the image matrix is singular.
std::optional<vorn_graphics::Matrix6> image_to_device(const vorn_graphics::ImageParams& params);
// A matrix mapped into the target's pixels (entries taken to f32 first).
vorn_pixmill_path::Transform image_target_transform(const vorn_graphics::Matrix6& m, const ImageTarget& target);

// Conversion and pre-scaling once per page; none for an element that is
// drawn otherwise (overprinted, empty, singular, too few pixels).
std::optional<PreprocessedImage> prepare_image_pixels(const vorn_graphics::ImageParams& params,
                                                        std::span<const std::uint8_t> samples,
                                                        const vorn_graphics::IccCache* icc);
// The same for the shared samples of an element, kept with the images
// drawn for reuse (kMaxReusedImageBytes): the elements of a page that show
// the same samples at the same size on the device, wherever they place
// them, share one conversion and resampling, as do later draws.
std::shared_ptr<const PreprocessedImage> prepare_shared_image_pixels(const vorn_graphics::ImageParams& params,
                                                                     const vorn_graphics::SharedBytes& samples,
                                                                     const vorn_graphics::IccCache* icc);

// The target pixel of the image's pixel (0, 0) when its samples land one
// a pixel on whole pixels of the target; none otherwise.
std::optional<std::array<std::int64_t, 2>> image_whole_pixel_place(const vorn_graphics::ImageParams& params,
                                                                   const ImageTarget& target);

// Draws an image element from its samples, or from rgba when given (an
// image cache entry), through the optional mask. With `owner`, the shared
// samples the span views, the converted and resampled pixels are kept for
// the next draw of the same samples at the same size (the bands of a page,
// an image shown many times): see kMaxReusedImageBytes.
void draw_image(vorn_pixmill::Pixmap& raster, const vorn_graphics::ImageParams& params,
                std::span<const std::uint8_t> samples, const std::vector<std::uint8_t>* rgba,
                const ImageTarget& target, vorn_pixmill::BlendMode blend, std::optional<vorn_pixmill::MaskRef> mask,
                const vorn_graphics::SharedBytes* owner = nullptr);

// What the drawn images kept for reuse take at most, all pages together;
// the least recently drawn go first. Any colour space, colour key or
// stencil colour: the key compares the conversion's inputs.
inline constexpr std::uint64_t kMaxReusedImageBytes = std::uint64_t{256} << 20;
// And how many of them are kept: each draw looks through them, so a page of
// very many distinct images must not make every draw slower. Images whose
// pixels and samples both take less than kMinReusedImageBytes are made
// again instead, as making them costs about what looking them up would.
inline constexpr std::size_t kMaxReusedImages = 512;
inline constexpr std::uint64_t kMinReusedImageBytes = 4096;
// Draws an image prepared for the page.
void draw_prepared_image(vorn_pixmill::Pixmap& raster, const vorn_graphics::ImageParams& params,
                         const PreprocessedImage& prepared, const ImageTarget& target,
                         vorn_pixmill::BlendMode blend, std::optional<vorn_pixmill::MaskRef> mask);

}  // namespace vorn_render
