#pragma once
// The store's entry of a captured font, for the text operators that keep
// what is worked out once per capture beside it.

#include "core/object.h"
#include "graphics/captured_font.h"

namespace vorn_core {
class Context;
}

namespace vorn_ops::show_ops {

// capture_font (ops/text/show_ops.h) with the store's entry for the
// dictionary: good until the next capture.
vorn_graphics::FontCaptures::Font& capture_font_entry(vorn_core::Context& ctx, vorn_graphics::FontCaptures& captures,
                                                      vorn_core::EntityId font);

}  // namespace vorn_ops::show_ops
