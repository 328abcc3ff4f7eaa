#pragma once
// Image XObjects, their soft masks and stencil masks: an image dictionary
// and its data become one display-list element (an Image, or a SoftMasked
// element for images with a soft mask and for stencils painted with a
// pattern). Decoded images are kept per page by object number, so a page
// that shows an image many times decodes it once.
//
// The content interpreter hands in what the image takes from its graphics
// state (`ImagePaintState`) and the page-wide parts (`ImageContext`); this
// module knows nothing else of it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graphics/element_list.h"
#include "graphics/paint_state.h"
#include "graphics/shared_types.h"
#include "pdf_reader/error.h"
#include "pdf_reader/objects.h"

namespace vorn_graphics {
struct CarriedGraph;
class IccCache;
struct ImageColorSpace;
struct PatternFillParams;
}  // namespace vorn_graphics

namespace vorn_pdf_reader {

class Resolver;
struct CachedImage;
struct CarryStore;
struct ImageCache;

// What an image takes from the graphics state at the moment it is shown.
struct ImagePaintState {
  vorn_graphics::Matrix6 ctm = vorn_graphics::kIdentity6;
  double fill_alpha = 1.0;
  std::uint32_t overprint_mode = 0;
  bool fill_overprint = false;
  bool overprint_zero_skip = false;
  bool alpha_is_shape = false;
  std::uint8_t blend_mode = 0;
  // PDF numbering: 0 Perceptual, 1 RelativeColorimetric, 2 Saturation,
  // 3 AbsoluteColorimetric.
  std::uint8_t rendering_intent = 0;
  std::uint8_t fill_channels = 0;
  vorn_graphics::TransferState transfer;
  // The fill paint of stencil masks: the colour, or a shading pattern's
  // elements, or a tiling pattern as a fill would paint it (its path is
  // replaced by the image's box).
  vorn_graphics::DeviceColor fill_color;
  const std::vector<vorn_graphics::DisplayElement>* fill_shading = nullptr;
  const vorn_graphics::PatternFillParams* fill_pattern = nullptr;
  // The box of the clip in force, when it is finite and not empty.
  std::optional<vorn_graphics::Rect4> clip_bbox;
};

// The page-wide parts an image uses.
struct ImageContext {
  const Resolver& resolver;
  vorn_graphics::IccCache& icc;
  ImageCache& cache;
  bool has_output_intent = false;
  bool in_soft_mask = false;
  // The CTM maps to device pixels (not a pattern cell's space): an image
  // can then be made at the resolution the page shows it.
  bool ctm_on_device = false;
  // For a device that writes PDF: the document's carried objects. An
  // image that can cross as its file encodes it is then drawn as a Group
  // that carries it around its elements.
  CarryStore* carry = nullptr;
  // Set by the making of an image that is drawn otherwise than its file
  // says (a mask that cannot be read counts as none): why it cannot cross.
  std::string why_not_carried = {};
};

// The /SMask of an image, resolved.
struct SoftMaskRecord {
  std::vector<std::uint8_t> samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::vector<double>> matte;
  // The size the file gives it, when `width` x `height` is less.
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
};

namespace image_xobject {

// Draws the image XObject `entry` (a reference or the stream itself) with
// dictionary `dict` into `out`: one element, or none for an overprinted
// zero stencil. On failure nothing is appended.
[[nodiscard]] PdfResult<void> handle_image_xobject(ImageContext& cx, const ImagePaintState& state,
                                                   const PdfObj& entry, const PdfDict& dict,
                                                   vorn_graphics::DisplayList& out);

// Whether the entry's JPEG 2000 codestream has three colour channels and
// an alpha channel.
bool is_jpx_rgba(const Resolver& resolver, const PdfObj& entry);

// The image's /SMask; nothing when there is no usable one. A mask larger
// than `at_most` (width, height) in either direction is brought down to it
// as it is unpacked.
[[nodiscard]] PdfResult<std::optional<SoftMaskRecord>> resolve_smask(
    const Resolver& resolver, const PdfDict& dict, std::uint32_t width, std::uint32_t height,
    std::optional<std::pair<std::uint32_t, std::uint32_t>> at_most = std::nullopt);

// For a device that writes PDF: the elements an image painted into `out`
// become the content of a Group that carries `graph` (the image as its
// file encodes it), or, when it cannot cross, stay as they are with one
// warning line a reason: `why_not`, or one of the paint state's (a
// stencil painted with a pattern; transfer functions in force, when they
// went into the decoded samples, `transferred`).
void carry_image(CarryStore& store, const ImagePaintState& state,
                 std::shared_ptr<const vorn_graphics::CarriedGraph> graph, std::string why_not, bool stencil,
                 bool transferred, vorn_graphics::DisplayList& out);

// ---- the elements of decoded images (image_paint.cpp) ----

// The unit square through the CTM, corners rounded to ten decimals.
vorn_graphics::Rect4 image_device_box(const vorn_graphics::Matrix6& ctm);

// A decoded image as the state shows it: the image, or the image under its
// soft mask.
void paint_cached(const ImagePaintState& state, const CachedImage& image, vorn_graphics::DisplayList& out);
// Samples of one byte a component in the state's paint, without a mask, at
// the state's intent and not interpolated (an inline image).
void paint_image(const ImagePaintState& state, vorn_graphics::ImageColorSpace color_space,
                 vorn_graphics::SharedBytes samples, std::uint32_t width, std::uint32_t height,
                 std::uint8_t painted_channels, vorn_graphics::DisplayList& out);

// A stencil of packed 1-bit rows in the paint in force. `honour_zero_overprint`:
// an overprinted CMYK zero fill paints nothing (image XObjects).
void paint_stencil(const ImagePaintState& state, vorn_graphics::SharedBytes samples, std::uint32_t width,
                   std::uint32_t height, bool ones_paint, std::uint8_t bits_per_component,
                   std::optional<std::vector<std::uint8_t>> mask_color, bool interpolate,
                   std::uint8_t pdf_intent, bool honour_zero_overprint, vorn_graphics::DisplayList& out);

}  // namespace image_xobject
}  // namespace vorn_pdf_reader
