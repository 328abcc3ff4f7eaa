// Composite fonts: cutting a string into characters by the CMap or the
// FMapType, and reading what the CID-keyed glyphs need of their CIDFont.

#include "ops/text/show_road.h"

namespace vorn_ops::show_ops {

namespace {

using road::named_entry;

// A CMap string as one big-endian number, in 32-bit arithmetic.
std::int32_t cmap_string_value(const Context& ctx, const PsObject& s) {
  std::uint32_t v = 0;
  for (const std::uint8_t b : ctx.strings.view(s)) v = (v << 8) | b;
  return static_cast<std::int32_t>(v);
}

std::optional<PsObject> plain_array(const Context& ctx, EntityId d, std::string_view key) {
  auto v = named_entry(ctx, d, key);
  if (!v || !v->is(ObjType::Array)) return std::nullopt;
  return v;
}

std::int32_t map_code(const Context& ctx, EntityId cmap, std::int32_t code) {
  if (const auto chars = plain_array(ctx, cmap, "CIDCharMappings"); chars && chars->view_length() >= 2) {
    const auto e = ctx.arrays.view(*chars);
    for (std::size_t i = 0; i + 1 < e.size(); i += 2) {
      if (!e[i].is(ObjType::String) || cmap_string_value(ctx, e[i]) != code) continue;
      return e[i + 1].is(ObjType::Integer) ? e[i + 1].as_int() : code;
    }
  }
  if (const auto ranges = plain_array(ctx, cmap, "CIDRangeMappings"); ranges && ranges->view_length() >= 3) {
    const auto e = ctx.arrays.view(*ranges);
    for (std::size_t i = 0; i + 2 < e.size(); i += 3) {
      if (!e[i].is(ObjType::String) || !e[i + 1].is(ObjType::String)) continue;
      const std::int32_t lo = cmap_string_value(ctx, e[i]), hi = cmap_string_value(ctx, e[i + 1]);
      if (code < lo || code > hi) continue;
      const std::int64_t base = e[i + 2].is(ObjType::Integer) ? e[i + 2].as_int() : 0;
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(base + code - lo));
    }
  }
  return code;
}

bool two_byte_fmap(const Context& ctx, EntityId font) {
  const auto t = named_entry(ctx, font, "FMapType");
  return t && t->is(ObjType::Integer) && (t->as_int() == 2 || t->as_int() == 5);
}

}  // namespace

std::optional<CmapSummary> decode_cmap_characters(const Context& ctx, EntityId font) {
  const auto cmap = named_entry(ctx, font, "CMap");
  if (!cmap || !cmap->is(ObjType::Dict)) return std::nullopt;
  const auto space = named_entry(ctx, cmap->entity(), "CodeSpaceRange");
  if (!space) return std::nullopt;
  CmapSummary s;
  s.cmap = cmap->entity();
  if (space->is(ObjType::Array) && space->view_length() > 1) {
    const PsObject first = ctx.arrays.view(*space)[0];
    if (first.is(ObjType::String)) s.code_width = first.view_length();
  }
  const auto num = named_entry(ctx, cmap->entity(), "CurrentFontNum");
  if (num && num->is(ObjType::Integer)) s.font_number = num->as_int();
  return s;
}

std::vector<DecodedChar> decode_cmap_bytes(const Context& ctx, EntityId font, std::span<const std::uint8_t> bytes) {
  std::vector<DecodedChar> out;
  if (const auto summary = decode_cmap_characters(ctx, font)) {
    // An empty first codespace bound would give codes of no bytes: such a
    // CMap cuts nothing.
    const std::size_t w = summary->code_width;
    if (w == 0 || bytes.size() < w) return out;
    const auto font_number = static_cast<std::size_t>(summary->font_number);
    out.reserve(bytes.size() / w);
    for (std::size_t at = 0; at + w <= bytes.size(); at += w) {
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < w; ++i) v = (v << 8) | bytes[at + i];
      out.push_back({map_code(ctx, summary->cmap, static_cast<std::int32_t>(v)), font_number});
    }
    return out;
  }
  if (two_byte_fmap(ctx, font)) {
    out.reserve(bytes.size() / 2);
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) out.push_back({bytes[at + 1], bytes[at]});
    return out;
  }
  out.reserve(bytes.size());
  for (const std::uint8_t b : bytes) out.push_back({b, 0});
  return out;
}

std::size_t get_char_count(const Context& ctx, std::size_t byte_count) {
  if (!ctx.gstate.font || !ctx.gstate.font->is(ObjType::Dict)) return byte_count;
  const EntityId font = ctx.gstate.font->entity();
  const auto type = road::font_type_of(ctx, font);
  if (!type || *type != 0) return byte_count;
  if (const auto summary = decode_cmap_characters(ctx, font))
    return summary->code_width == 0 ? 0 : byte_count / summary->code_width;
  if (two_byte_fmap(ctx, font)) return byte_count / 2;
  return byte_count;
}

CidFdInfo extract_private_info(const Context& ctx, EntityId priv) {
  CidFdInfo info;
  const auto number = [&](std::string_view key) {
    const auto v = named_entry(ctx, priv, key);
    return v && v->is_number() ? v->number() : 0.0;
  };
  info.default_width_x = number("defaultWidthX");
  info.nominal_width_x = number("nominalWidthX");
  const auto subrs = ctx.dicts.get(priv, ctx.well_known(vorn_core::WellKnown::Subrs));
  if (subrs && subrs->is(ObjType::Array)) info.subrs = get_subrs(ctx, *subrs, subrs->view_length());
  return info;
}

CidFdInfo get_cid_fd_info(const Context& ctx, EntityId font, std::int64_t index) {
  std::optional<PsObject> priv;
  const auto select = named_entry(ctx, font, "_cff_fd_select");
  if (select && select->is(ObjType::Array)) {
    std::int64_t fd = 0;
    if (index >= 0 && index < select->view_length()) {
      const PsObject e = ctx.arrays.view(*select)[static_cast<std::size_t>(index)];
      if (e.is(ObjType::Integer)) fd = e.as_int();
    }
    const auto fds = named_entry(ctx, font, "_cff_fd_array");
    if (fds && fds->is(ObjType::Array) && fd >= 0 && fd < fds->view_length()) {
      const PsObject d = ctx.arrays.view(*fds)[static_cast<std::size_t>(fd)];
      if (d.is(ObjType::Dict)) priv = ctx.dicts.get(d.entity(), ctx.well_known(vorn_core::WellKnown::Private));
    }
  }
  if (!priv) priv = ctx.dicts.get(font, ctx.well_known(vorn_core::WellKnown::Private));
  if (!priv || !priv->is(ObjType::Dict)) return {};
  return extract_private_info(ctx, priv->entity());
}

ByteStrings get_global_subrs(const Context& ctx, EntityId font) {
  const auto g = named_entry(ctx, font, "_cff_global_subrs");
  if (!g || !g->is(ObjType::Array)) return {};
  return get_subrs(ctx, *g, g->view_length());
}

std::optional<std::array<double, 2>> get_dw2(const Context& ctx, EntityId font) {
  const auto dw2 = named_entry(ctx, font, "DW2");
  if (!dw2 || !dw2->is(ObjType::Array) || dw2->view_length() < 2) return std::nullopt;
  const auto e = ctx.arrays.view(*dw2);
  if (!e[0].is_number() || !e[1].is_number()) return std::nullopt;
  return std::array<double, 2>{e[0].number(), e[1].number()};
}

}  // namespace vorn_ops::show_ops
