#include "ops/image/jpeg_passthrough.h"

#include <cmath>
#include <memory>
#include <string>

#include "core/file_store.h"
#include "core/filters.h"
#include "core/graphics_state.h"
#include "graphics/device.h"
#include "graphics/font_capture_holder.h"
#include "ops/op_helpers.h"

namespace vorn_ops::jpeg_passthrough {

bool decode_inverts(std::span<const double> decode, std::uint32_t n) {
  if (decode.size() != std::size_t{2} * n) return false;
  for (std::size_t k = 0; k < decode.size(); k += 2)
    if (std::fabs(decode[k] - 1.0) > 2.220446049250313e-16 || std::fabs(decode[k + 1]) > 2.220446049250313e-16)
      return false;
  return true;
}

Watch Watch::start(Context& ctx, const PsObject& source, bool as_is) {
  Watch w;
  // The device that writes text is the one that writes images as their
  // data came: the pdf device.
  if (!as_is || !vorn_graphics::font_capture_holder_of(ctx.device.get()) || ctx.gstate.transfer.has_functions() ||
      !source.is(ObjType::File))
    return w;
  if (ctx.files.keep_jpeg_data(source.index(), kMaxKeptJpegBytes)) w.slot_ = source.index();
  return w;
}

vorn_graphics::SharedImageJpeg Watch::finish(Context& ctx, std::uint32_t w, std::uint32_t h, std::uint32_t n,
                                             bool inverted) const {
  if (!slot_) return nullptr;
  const std::optional<vorn_core::KeptJpeg> kept = ctx.files.take_kept_jpeg(*slot_);
  if (!kept) return nullptr;
  const vorn_codecs::image_codecs::Image& decoded = kept->decoded;
  if (decoded.width != w || decoded.height != h || decoded.components != n || decoded.depth != 8) return nullptr;
  if (!kept->data) {
    write_stderr(ctx, "warning: an image's JPEG data of " + std::to_string(kept->bytes) + " bytes is more than the " +
                          std::to_string(kMaxKeptJpegBytes) +
                          " bytes an image keeps to be written as it came; it is written decoded\n");
    return nullptr;
  }
  auto jpeg = std::make_shared<vorn_graphics::ImageJpeg>();
  jpeg->data = kept->data;
  jpeg->inverted = inverted;
  // Without an Adobe segment to say it, readers take three components as
  // transformed and four as not, unless told; the filter's decode went by
  // the data's other segments, and a ColorTransform it was given that the
  // decode did not follow leaves the image decoded.
  if (!decoded.adobe_segment && (n == 3 || n == 4)) {
    const std::uint8_t undone = decoded.color_transformed ? 1 : 0;
    if (kept->color_transform != 2 && kept->color_transform != undone) return nullptr;
    const std::uint8_t assumed = n == 3 ? 1 : 0;
    if (kept->color_transform != 2 || undone != assumed) jpeg->color_transform = undone;
  }
  return jpeg;
}

}  // namespace vorn_ops::jpeg_passthrough
