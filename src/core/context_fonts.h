#pragma once
// The Context's glyph caches, Type 3 and cshow state, font numbering and
// colour-transform cache. The glyph caches' records are only declared here:
// a source that looks into them includes core/glyph_cache.h. Made, moved and
// destroyed in core/context_fonts.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include "core/context_fwd.h"
#include "core/held_apart.h"
#include "core/object.h"

namespace vorn_core {

struct ContextFonts {
  ContextFonts();
  ~ContextFonts();
  ContextFonts(ContextFonts&& o);
  ContextFonts& operator=(ContextFonts&& o) noexcept;

  // Drops the glyph caches of the font dictionaries `gone` answers true for
  // (a restore's newer ones, a collection's freed ones), with their share of
  // the caps. Out of line: destroying a cache destroys display elements.
  void drop_glyph_caches(const std::function<bool(EntityId)>& gone);

  // Held apart, as the few sources that look into the caches (the text
  // operators, save and restore, the collector) are all that need their
  // records; Context::glyph_caches, glyph_cache_origin and joined_sfnts are
  // bound to them once.
  HeldApart<std::unordered_map<EntityId, GlyphCache>> glyph_caches;
  HeldApart<std::unordered_map<EntityId, GlyphCacheOrigin>> glyph_cache_origin;
  std::size_t glyph_cache_outlines = 0;
  std::size_t glyph_cache_type3_weight = 0;
  HeldApart<std::unordered_map<EntityId, JoinedSfnts>> joined_sfnts;
  std::optional<std::array<double, 2>> type3_width;
  std::optional<std::array<double, 4>> type3_vmetrics;
  std::uint8_t type3_mode = 2;
  std::optional<std::uint32_t> cshow_pending;
  std::uint32_t next_font_id = 0;
  // Held apart: the ICC records are heavy to parse and only the colour
  // code reads them (it includes graphics/icc.h).
  HeldApart<vorn_graphics::IccCache> icc;
};

}  // namespace vorn_core
