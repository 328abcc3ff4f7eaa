#pragma once
// Images read through a DCTDecode filter, for a device that writes images
// as their data came (the pdf device): the element takes the JPEG data
// beside its samples when nothing between the data and the page changes
// them. The image takes the filter's whole decoded image and nothing else
// reads the filter; its samples are 8-bit, in a device space of the
// data's components, painted with the default Decode (or CMYK inverted,
// as Adobe's JPEG writers store it); no transfer function is set; and
// the data's own segments, or a ColorTransform written beside it, make
// readers decode it as the filter did. Every other image, and every
// image on any other device, is drawn from its samples alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/object.h"
#include "graphics/paint_records.h"
#include "ops/op_def.h"

namespace vorn_ops::jpeg_passthrough {

// Most JPEG data one image keeps to be written as it came (it stays in
// memory with the page, beside the decoded samples); larger data is
// written decoded, with a warning.
inline constexpr std::size_t kMaxKeptJpegBytes = std::size_t{256} << 20;

// Whether a Decode array of n components inverts every one of them, as an
// image of Adobe's inverted CMYK is painted.
bool decode_inverts(std::span<const double> decode, std::uint32_t n);

// A data source watched while an image reads it.
class Watch {
 public:
  // Before the image reads `source`, whose samples the caller knows to be
  // painted as they are (`as_is`): the source is watched when it is a
  // DCTDecode filter nothing has read yet and the device writes images as
  // their data came.
  static Watch start(Context& ctx, const PsObject& source, bool as_is);
  // After the read: the JPEG data of the image of w x h pixels of n
  // components just read, painted inverted or not; none when it cannot be
  // written so.
  vorn_graphics::SharedImageJpeg finish(Context& ctx, std::uint32_t w, std::uint32_t h, std::uint32_t n,
                                        bool inverted) const;

 private:
  std::optional<std::uint32_t> slot_;
};

}  // namespace vorn_ops::jpeg_passthrough
