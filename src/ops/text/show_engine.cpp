// The show engine: a string of codes in the current font, glyph by glyph,
// on the road the font's FontType chooses.

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "core/glyph_cache.h"
#include "fonts/encodings.h"
#include "fonts/truetype.h"
#include "fonts/type1_charstring.h"
#include "fonts/type2_charstring.h"
#include "ops/op_support.h"
#include "ops/text/show_ops.h"

namespace vorn_ops::show_ops {

namespace {

using vorn_common::round10;
using vorn_core::CachedGlyph;
using vorn_core::NameId;
using vorn_core::WellKnown;
using vorn_geometry::Matrix;
using vorn_geometry::PathSegment;

constexpr Status kShowInvalidFont = fail(PsError::InvalidFont);

enum class Road : std::uint8_t { Type1, Type2, Type42, Type3, Composite };

struct ShowArgs {
  std::span<const std::uint8_t> codes;
  std::int32_t width_char;
  double ax, ay, cx, cy;

  bool adjusted() const { return width_char >= 0 || ax != 0 || ay != 0; }
  // A width character that is not a byte matches nothing.
  bool is_width_char(std::uint8_t code) const { return width_char >= 0 && width_char <= 255 && width_char == code; }
};

struct Pen {
  double x = 0, y = 0;

  void advance(const ShowArgs& a, std::uint8_t code, double dx, double dy) {
    x += dx + a.ax;
    y += dy + a.ay;
    if (a.is_width_char(code)) {
      x += a.cx;
      y += a.cy;
    }
  }
};

Matrix to_matrix(const Matrix6& m) { return Matrix{m[0], m[1], m[2], m[3], m[4], m[5]}; }

std::optional<std::int32_t> font_type_of(const Context& ctx, EntityId font) {
  const auto t = ctx.dicts.get(font, ctx.well_known(WellKnown::FontType));
  if (!t || !t->is(ObjType::Integer)) return std::nullopt;
  return t->as_int();
}

Road road_of(std::optional<std::int32_t> font_type) {
  switch (font_type.value_or(1)) {
    case 0: return Road::Composite;
    case 42: return Road::Type42;
    case 3: return Road::Type3;
    case 2: return Road::Type2;
    default: return Road::Type1;
  }
}

// The pen at the current point, in user space.
std::expected<Pen, PsError> start_pen(const Context& ctx) {
  if (!ctx.gstate.current_point) return std::unexpected(PsError::NoCurrentPoint);
  const auto inv = ctx.gstate.ctm.invert();
  if (!inv) return std::unexpected(PsError::UndefinedResult);
  const auto [x, y] = *ctx.gstate.current_point;
  return Pen{round10(inv->a * x + inv->c * y + inv->tx), round10(inv->b * x + inv->d * y + inv->ty)};
}

std::array<double, 2> device_origin(const Matrix& m, const Pen& p) {
  return {round10(m.a * p.x + m.c * p.y + m.tx), round10(m.b * p.x + m.d * p.y + m.ty)};
}

std::string code_text(std::span<const std::uint8_t> codes) { return std::string(codes.begin(), codes.end()); }

// The glyph name the Encoding gives a code, when it gives one.
std::optional<NameId> encoded_name(const Context& ctx, const PsObject& encoding, std::uint8_t code) {
  if (code >= encoding.view_length()) return std::nullopt;
  const PsObject e = ctx.arrays.view(encoding)[code];
  if (!e.is(ObjType::Name)) return std::nullopt;
  return e.as_name();
}

void draw_outline(Context& ctx, const std::vector<PathSegment>& outline, const Matrix& glyph, const Pen& pen,
                  const PaintInfo& paint) {
  if (outline.empty()) return;
  push_glyph_element(ctx, glyph_to_device(outline, glyph, pen.x, pen.y, ctx.gstate.ctm), paint.paint_type,
                     paint.stroke_width);
}

bool in_standard_encoding(std::string_view name) {
  static const std::unordered_set<std::string_view> names = [] {
    std::unordered_set<std::string_view> s;
    for (std::string_view n : vorn_fonts::encoding::STANDARD_ENCODING)
      if (n != ".notdef") s.insert(n);
    return s;
  }();
  return names.contains(name);
}

int len_iv_of(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

CachedGlyph shared_glyph(vorn_geometry::PsPath&& path, double wx, double wy) {
  return CachedGlyph{std::make_shared<const std::vector<PathSegment>>(std::move(path)), {wx, wy}};
}

// The Type 1 and Type 2 roads differ only in how a glyph is interpreted
// and in what they read first.
struct CharstringRoad {
  Matrix6 fm{};
  PsObject encoding;
  EntityId char_strings;
  bool has_metrics = false;
  EntityId metrics;
  int text_font_type = 1;
};

template <class Interpret>
Status show_charstrings(Context& ctx, const ShowArgs& a, EntityId font, const CharstringRoad& road,
                        Interpret&& interpret) {
  auto pen = start_pen(ctx);
  if (!pen) return fail(pen.error());
  const EntityId owner = glyph_cache_owner(ctx, font);
  const bool adjusted = a.adjusted();
  if (!adjusted) emit_text_element_with_fm(ctx, code_text(a.codes), font, road.text_font_type, std::nullopt, std::nullopt);
  const Matrix& ctm = ctx.gstate.ctm;
  const PaintInfo paint = get_paint_info(ctx, font, road.fm[0], road.fm[2], ctm.a, ctm.b);
  const Matrix glyph_matrix = to_matrix(road.fm);
  for (const std::uint8_t code : a.codes) {
    if (adjusted)
      emit_text_element_with_fm(ctx, std::string(1, static_cast<char>(code)), font, road.text_font_type,
                                device_origin(ctx.gstate.ctm, *pen), std::nullopt);
    const auto name = encoded_name(ctx, road.encoding, code);
    if (!name) continue;
    auto glyph = cached_by_name(ctx, owner, *name);
    if (!glyph) {
      const auto cs = ctx.dicts.get(road.char_strings, *name);
      if (!cs || !cs->is(ObjType::String)) continue;
      auto r = interpret(ctx.strings.view(*cs));
      if (!r) return kShowInvalidFont;
      glyph = shared_glyph(std::move(r->path), r->width.x, r->width.y);
      cache_by_name(ctx, owner, *name, *glyph);
    }
    draw_outline(ctx, *glyph->path, glyph_matrix, *pen, paint);
    const Matrix6& fm = road.fm;
    double dx, dy;
    if (const auto w = road.has_metrics ? get_metrics_width_type2(ctx, road.metrics, *name, code) : std::nullopt) {
      dx = round10(*w * fm[0]);
      dy = round10(*w * fm[1]);
    } else {
      const auto [wx, wy] = glyph->width;
      dx = round10(wx * fm[0] + wy * fm[2]);
      dy = round10(wx * fm[1] + wy * fm[3]);
    }
    pen->advance(a, code, dx, dy);
  }
  ctx.gstate.current_point = device_origin(ctx.gstate.ctm, *pen);
  return kStatusOk;
}

Status show_type1(Context& ctx, const ShowArgs& a, EntityId font, std::optional<std::int32_t> font_type) {
  auto info = get_font_info_for(ctx, font);
  if (!info) return fail(info.error());
  CharstringRoad road{info->font_matrix, info->encoding, info->char_strings, info->has_metrics, info->metrics,
                      font_type.value_or(1)};
  // Subrs are copied when the first glyph has to be interpreted, and the
  // accent components of seac are looked up as they are asked for (among
  // the StandardEncoding names only).
  std::optional<ByteStrings> subrs;
  const EntityId char_strings = info->char_strings;
  const vorn_fonts::SeacLookup seac = [&ctx, char_strings](std::string_view component)
      -> std::optional<std::vector<std::uint8_t>> {
    if (!in_standard_encoding(component)) return std::nullopt;
    const auto id = ctx.names.find(component);
    if (!id) return std::nullopt;
    const auto v = ctx.dicts.get(char_strings, *id);
    if (!v || !v->is(ObjType::String)) return std::nullopt;
    const auto b = ctx.strings.view(*v);
    return std::vector<std::uint8_t>(b.begin(), b.end());
  };
  const int len_iv = len_iv_of(info->len_iv);
  const PsObject subrs_array = info->subrs;
  const std::uint32_t subrs_count = info->subrs_count;
  return show_charstrings(ctx, a, font, road, [&](std::span<const std::uint8_t> charstring) {
    if (!subrs) subrs = get_subrs(ctx, subrs_array, subrs_count);
    return vorn_fonts::charstring::execute_charstring_ex(charstring, *subrs, len_iv, false, seac);
  });
}

Status show_type2(Context& ctx, const ShowArgs& a, EntityId font) {
  auto info = get_type2_info(ctx, font);
  if (!info) return fail(info.error());
  CharstringRoad road{info->font_matrix, info->encoding, info->char_strings, info->has_metrics, info->metrics, 2};
  std::optional<ByteStrings> local, global;
  const Type2Info t2 = *info;
  return show_charstrings(ctx, a, font, road, [&](std::span<const std::uint8_t> charstring) {
    if (!local) {
      local = get_subrs(ctx, t2.local_subrs, t2.local_subrs.is(ObjType::Array) ? t2.local_subrs.view_length() : 0);
      global =
          get_subrs(ctx, t2.global_subrs, t2.global_subrs.is(ObjType::Array) ? t2.global_subrs.view_length() : 0);
    }
    return vorn_fonts::type2_charstring::execute_type2_charstring(charstring, *local, *global, t2.default_width_x,
                                                                  t2.nominal_width_x, false);
  });
}

std::optional<std::vector<std::uint8_t>> string_bytes(const Context& ctx, const std::optional<PsObject>& v) {
  if (!v || !v->is(ObjType::String)) return std::nullopt;
  const auto b = ctx.strings.view(*v);
  return std::vector<std::uint8_t>(b.begin(), b.end());
}

Status show_type42(Context& ctx, const ShowArgs& a, EntityId font) {
  auto pen = start_pen(ctx);
  if (!pen) return fail(pen.error());
  emit_text_element_with_fm(ctx, code_text(a.codes), font, 42, std::nullopt, std::nullopt);
  const auto data = concatenate_sfnts_array(ctx, font);
  const std::span<const std::uint8_t> sfnt = data ? std::span<const std::uint8_t>(*data) : std::span<const std::uint8_t>{};
  // A stored unitsPerEm of 0 scales like a missing one: never a division by zero.
  const double upem = data ? vorn_fonts::truetype::units_per_em_for_scaling(sfnt) : 1000.0;
  const Matrix glyph_matrix = to_matrix(read_font_matrix(ctx, font)).multiply(Matrix{1 / upem, 0, 0, 1 / upem, 0, 0});
  const Matrix& ctm = ctx.gstate.ctm;
  const PaintInfo paint = get_paint_info(ctx, font, glyph_matrix.a, glyph_matrix.c, ctm.a, ctm.b);
  const auto gd_value = ctx.dicts.get(font, ctx.names.intern("GlyphDirectory"));
  const std::optional<EntityId> glyph_directory =
      gd_value && gd_value->is(ObjType::Dict) ? std::optional<EntityId>(gd_value->entity()) : std::nullopt;
  const auto cs = ctx.dicts.get(font, ctx.well_known(WellKnown::CharStrings));
  const auto enc = ctx.dicts.get(font, ctx.well_known(WellKnown::Encoding));
  const double default_dx = round10(500 * glyph_matrix.a);
  const bool usable = enc && enc->is(ObjType::Array) && cs && cs->is(ObjType::Dict);
  const EntityId owner = glyph_cache_owner(ctx, font);
  const vorn_fonts::GlyphLookup components =
      [&ctx, glyph_directory, sfnt](std::uint16_t index) -> std::optional<std::vector<std::uint8_t>> {
    if (glyph_directory) {
      if (auto b = string_bytes(ctx, ctx.dicts.get(*glyph_directory, vorn_core::DictKey::integer(index)))) return b;
    }
    if (!sfnt.empty()) return vorn_fonts::truetype::get_glyf_data(sfnt, index);
    return std::nullopt;
  };
  for (const std::uint8_t code : a.codes) {
    const auto name = usable ? encoded_name(ctx, *enc, code) : std::nullopt;
    const auto value = name ? ctx.dicts.get(cs->entity(), *name) : std::nullopt;
    if (!value) {
      pen->advance(a, code, default_dx, 0);
      continue;
    }
    const auto gid = static_cast<std::uint16_t>(value->is(ObjType::Integer) ? value->as_int() & 0xFFFF : 0);
    auto glyph = cached_by_gid(ctx, owner, gid);
    double w;
    if (glyph) {
      w = glyph->width[0];
    } else {
      std::optional<std::vector<std::uint8_t>> glyf;
      if (glyph_directory)
        glyf = string_bytes(ctx, ctx.dicts.get(*glyph_directory, vorn_core::DictKey::integer(gid)));
      else if (!sfnt.empty())
        glyf = vorn_fonts::truetype::get_glyf_data(sfnt, gid);
      const auto advance = sfnt.empty() ? std::nullopt : vorn_fonts::truetype::get_advance_width(sfnt, gid);
      w = advance ? static_cast<double>(*advance) : 500.0;
      if (glyf && glyf->size() >= 10) {
        glyph = shared_glyph(vorn_fonts::truetype::parse_glyf_to_path(*glyf, components), w, 0);
        cache_by_gid(ctx, owner, gid, *glyph);
      }
    }
    if (glyph) draw_outline(ctx, *glyph->path, glyph_matrix, *pen, paint);
    pen->advance(a, code, round10(w * glyph_matrix.a), round10(w * glyph_matrix.b));
  }
  ctx.gstate.current_point = device_origin(ctx.gstate.ctm, *pen);
  return kStatusOk;
}

}  // namespace

Status render_show(Context& ctx, std::span<const std::uint8_t> codes, std::int32_t width_char, double ax, double ay,
                   double cx, double cy) {
  if (codes.empty()) return kStatusOk;
  if (!ctx.gstate.font || !ctx.gstate.font->is(ObjType::Dict)) return kShowInvalidFont;
  const EntityId font = ctx.gstate.font->entity();
  const ShowArgs args{codes, width_char, ax, ay, cx, cy};
  const auto font_type = font_type_of(ctx, font);
  switch (road_of(font_type)) {
    case Road::Type1: return show_type1(ctx, args, font, font_type);
    case Road::Type2: return show_type2(ctx, args, font);
    case Road::Type42: return show_type42(ctx, args, font);
    // Glyph procedures and composite fonts have roads of their own, not
    // built yet.
    case Road::Type3:
    case Road::Composite: return fail(PsError::Unregistered);
  }
  return kShowInvalidFont;
}

}  // namespace vorn_ops::show_ops
