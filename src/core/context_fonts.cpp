// The fonts sub-state's storage: the only part of the Context that makes and
// destroys the glyph caches and the colour-transform cache.

#include "core/context_fonts.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "core/glyph_cache.h"
#include "graphics/display_list.h"
#include "graphics/icc.h"

namespace vorn_core {

ContextFonts::ContextFonts() = default;
ContextFonts::~ContextFonts() = default;
ContextFonts::ContextFonts(ContextFonts&&) = default;
ContextFonts& ContextFonts::operator=(ContextFonts&&) noexcept = default;

void ContextFonts::drop_glyph_caches(const std::function<bool(EntityId)>& gone) {
  std::erase_if(*glyph_caches, [&](const auto& kv) {
    if (!gone(kv.first)) return false;
    glyph_cache_outlines -= std::min(glyph_cache_outlines, kv.second.outline_count());
    glyph_cache_type3_weight -= std::min(glyph_cache_type3_weight, kv.second.type3_weight);
    return true;
  });
}

}  // namespace vorn_core
