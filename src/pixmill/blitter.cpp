#include "pixmill/blitter.h"

#include "pixmill/pipeline/pipeline.h"

namespace vorn_pixmill {

// Wrapping blitters forward only what scan conversion sends them; these
// three are never sent to such a blitter, so reaching a default is a bug.
void Blitter::blit_h(std::uint32_t, std::uint32_t, std::uint32_t) {
  pipeline::internal_error("blit_h is not used on this blitter");
}

void Blitter::blit_rect(const PixelRect&) { pipeline::internal_error("blit_rect is not used on this blitter"); }

void Blitter::blit_mask(const CoverageMask&, const PixelRect&) {
  pipeline::internal_error("blit_mask is not used on this blitter");
}

}  // namespace vorn_pixmill
