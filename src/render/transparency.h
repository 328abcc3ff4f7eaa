#pragma once
// Transparency groups, soft-masked content and pattern fills: each draws its
// content into a buffer of its own, with a band state of its own so that
// clips set inside never reach the elements after them, and composites the
// buffer onto the target through the target's clip.

#include "graphics/display_list.h"
#include "render/element_render.h"

namespace vorn_render {

void render_group(vorn_pixmill::Pixmap& target, BandState& band, const vorn_graphics::DisplayList& content,
                  const vorn_graphics::GroupParams& params, const RenderContext& ctx);

// A soft mask shared between bands is rendered once, under its element's
// own lock; whoever renders it must do so sequentially inside the lock (no
// parallel work there), since a pool thread waiting in parallel work could
// pick up another band of the same page that needs the same lock.
void render_soft_masked(vorn_pixmill::Pixmap& target, BandState& band,
                        const vorn_graphics::DisplayElement::SoftMasked& element, const RenderContext& ctx);

// A soft-masked element that is an image under a gray soft mask of its own
// size and placement (a PDF image's /SMask), drawn as the image with the
// mask as its alpha; false (nothing drawn) for any other, and where the
// target's shape, alpha alone or CMYK inks are wanted.
bool render_soft_masked_image(vorn_pixmill::Pixmap& target, BandState& band,
                              const vorn_graphics::DisplayElement::SoftMasked& element, const RenderContext& ctx);

// The cell tiled on its lattice, composited through the area (a fill or a
// stroke outline) and the target's clip.
void render_pattern_fill(vorn_pixmill::Pixmap& target, BandState& band,
                         const vorn_graphics::PatternFillParams& params, const RenderContext& ctx);

}  // namespace vorn_render
