// Reading font dictionaries for the text operators.

#include <algorithm>
#include <cstring>

#include "core/glyph_cache.h"
#include "fonts/truetype.h"
#include "ops/op_helpers.h"
#include "ops/text/show_ops.h"

namespace vorn_ops::show_ops {

namespace {

using vorn_core::NameId;
using vorn_core::WellKnown;

namespace font_reading {

constexpr Status kInvalidFont = fail(PsError::InvalidFont);

std::optional<PsObject> font_entry(const Context& ctx, EntityId d, WellKnown key) {
  return ctx.dicts.get(d, ctx.well_known(key));
}

// Strict reading: a missing entry, a value that is not an array, fewer than six elements or one
// element that is not a number gives nullopt, which get_font_info_for turns into invalidfont.
// Elements past the sixth are ignored. read_font_matrix is the lenient counterpart.
std::optional<Matrix6> strict_font_matrix(const Context& ctx, EntityId font) {
  const auto fm = font_entry(ctx, font, WellKnown::FontMatrix);
  if (!fm || !fm->is(ObjType::Array) || fm->view_length() < 6) return std::nullopt;
  const auto e = ctx.arrays.view(*fm);
  Matrix6 m{};
  for (std::size_t i = 0; i < 6; ++i) {
    if (!e[i].is_number()) return std::nullopt;
    m[i] = e[i].number();
  }
  return m;
}

// A missing Private, a missing key and a value that is not a number all read as 0, so a caller
// cannot tell an absent width from one given as 0.
double private_number(const Context& ctx, const std::optional<PsObject>& priv, std::string_view key) {
  if (!priv || !priv->is(ObjType::Dict)) return 0;
  const auto v = ctx.dicts.get(priv->entity(), ctx.names, key);
  return v && v->is_number() ? v->number() : 0;
}

// One sum over both halves of the string store. A changed sum says only that some string was
// written, not which one, so concatenate_sfnts_array then compares bytes.
std::uint64_t string_write_count(const Context& ctx) {
  return ctx.strings.global.write_count() + ctx.strings.local.write_count();
}

// Whether the joined font still holds exactly the bytes of the strings.
bool joined_matches(const Context& ctx, const vorn_core::JoinedSfnts& j) {
  std::size_t at = 0;
  const auto& data = *j.data;
  for (const PsObject& part : j.parts) {
    if (!part.is(ObjType::String)) continue;
    const auto b = ctx.strings.view(part);
    // The last byte of a string of odd length is left out: 7 bytes count as 6. The comparison
    // works only while the joined data was built by the same rule.
    const std::size_t n = b.size() & ~std::size_t{1};
    // The bound is tested before memcmp so that strings that have grown are never compared past
    // the end of the joined data. An empty string skips memcmp, as its view may have no address to
    // read from.
    if (at + n > data.size() || (n > 0 && std::memcmp(data.data() + at, b.data(), n) != 0)) return false;
    at += n;
  }
  // Strings that have become shorter can match all the way and still leave joined bytes over, so
  // the total must agree too.
  return at == data.size();
}

// A key absent from both dictionaries counts as the same entry; absent from one only, it does not.
bool same_entry(const Context& ctx, EntityId a, EntityId b, NameId key) {
  return ctx.dicts.get(a, key) == ctx.dicts.get(b, key);
}

// Whether two Type 3 fonts hold the same entries but for FontMatrix and
// FID: a glyph procedure may read any entry of its font.
bool same_but_matrix(const Context& ctx, EntityId a, EntityId b) {
  const auto fm = vorn_core::DictKey::name(ctx.well_known(WellKnown::FontMatrix));
  const auto fid = vorn_core::DictKey::name(ctx.well_known(WellKnown::FID));
  const auto& ma = ctx.dicts.entry(a).map;
  const auto& mb = ctx.dicts.entry(b).map;
  std::size_t na = 0, nb = 0;
  bool same = true;
  ma.for_each([&](const vorn_core::DictKey& k, const PsObject& v) {
    if (k == fm || k == fid) return;
    ++na;
    // The walk has no early exit, so the flag merely spares further lookups after the first
    // difference. A key missing from b compares unequal as well.
    if (same && mb.get(k) != v) same = false;
  });
  if (!same) return false;
  mb.for_each([&](const vorn_core::DictKey& k, const PsObject&) {
    if (k != fm && k != fid) ++nb;
  });
  // The first walk cannot see entries that only b holds: if a has 5 other entries, all matched,
  // and b has 6, only the counts tell them apart.
  return na == nb;
}

// For fonts other than Type 3 only the entries compared here decide, so copies that differ in
// FontMatrix or Encoding still share. Type 3 takes the stricter comparison.
bool shares_programs(const Context& ctx, EntityId font, EntityId origin) {
  const auto type = ctx.dicts.get(font, ctx.well_known(WellKnown::FontType));
  if (type && type->is(ObjType::Integer) && type->as_int() == 3) return same_but_matrix(ctx, font, origin);
  return same_entry(ctx, font, origin, ctx.well_known(WellKnown::FontType)) &&
         same_entry(ctx, font, origin, ctx.well_known(WellKnown::CharStrings)) &&
         same_entry(ctx, font, origin, ctx.well_known(WellKnown::Private)) &&
         same_entry(ctx, font, origin, ctx.sfnts_name) && same_entry(ctx, font, origin, ctx.glyph_directory_name) &&
         same_entry(ctx, font, origin, ctx.cff_global_subrs_name);
}

// The font whose glyph cache a font's glyphs go to. Whether a copy shares
// its origin's programs is looked at again only after one of the two
// dictionaries was written: a show of a scaled font would otherwise
// compare six entries of the two each time.
EntityId cache_owner(Context& ctx, EntityId font) {
  const auto it = ctx.glyph_cache_origin.find(font);
  if (it == ctx.glyph_cache_origin.end()) return font;
  vorn_core::GlyphCacheOrigin& o = it->second;
  const vorn_core::EntityMeta& font_row = ctx.dicts.meta(font);
  const vorn_core::EntityMeta& origin_row = ctx.dicts.meta(o.origin);
  // The save id is compared along with the write count, since the count alone need not tell a
  // row's present dictionary from one that held the row before.
  if (!o.looked || font_row.save_id != o.font_save_id || font_row.writes != o.font_writes ||
      origin_row.save_id != o.origin_save_id || origin_row.writes != o.origin_writes) {
    o.shares = shares_programs(ctx, font, o.origin);
    o.looked = true;
    o.font_save_id = font_row.save_id;
    o.font_writes = font_row.writes;
    o.origin_save_id = origin_row.save_id;
    o.origin_writes = origin_row.writes;
  }
  // A copy whose programs differ from its origin's gets a cache of its own, so glyphs of one are
  // not shown for the other.
  return o.shares ? o.origin : font;
}

}  // namespace font_reading
}  // namespace

// FontMatrix, Encoding and CharStrings are required, and the first one missing or of the wrong
// type ends the reading with invalidfont. Private, Subrs, lenIV and Metrics are optional: with a
// wrong type they are passed over and FontInfo keeps its initial values.
std::expected<FontInfo, PsError> get_font_info_for(const Context& ctx, EntityId font) {
  FontInfo info;
  info.font = font;
  const auto fm = font_reading::strict_font_matrix(ctx, font);
  if (!fm) return std::unexpected(PsError::InvalidFont);
  info.font_matrix = *fm;
  const auto enc = font_reading::font_entry(ctx, font, WellKnown::Encoding);
  if (!enc || !enc->is(ObjType::Array)) return std::unexpected(PsError::InvalidFont);
  info.encoding = *enc;
  const auto cs = font_reading::font_entry(ctx, font, WellKnown::CharStrings);
  if (!cs || !cs->is(ObjType::Dict)) return std::unexpected(PsError::InvalidFont);
  info.char_strings = cs->entity();
  const auto priv = font_reading::font_entry(ctx, font, WellKnown::Private);
  if (priv && priv->is(ObjType::Dict)) {
    const auto subrs = font_reading::font_entry(ctx, priv->entity(), WellKnown::Subrs);
    if (subrs && subrs->is(ObjType::Array)) {
      info.subrs = *subrs;
      info.subrs_count = subrs->view_length();
    }
    const auto len_iv = font_reading::font_entry(ctx, priv->entity(), WellKnown::LenIV);
    if (len_iv && len_iv->is(ObjType::Integer)) info.len_iv = len_iv->as_int();
  }
  const auto metrics = font_reading::font_entry(ctx, font, WellKnown::Metrics);
  if (metrics && metrics->is(ObjType::Dict)) {
    info.has_metrics = true;
    info.metrics = metrics->entity();
  }
  return info;
}

// Never fails: without a usable array the result is the usual 1/1000 scale, and an element that is
// not a number keeps its default alone. [0.002 0 /x 0.002 0 0] gives 0.002 0 0 0.002 0 0.
Matrix6 read_font_matrix(const Context& ctx, EntityId font) {
  Matrix6 m{0.001, 0, 0, 0.001, 0, 0};
  const auto fm = font_reading::font_entry(ctx, font, WellKnown::FontMatrix);
  if (!fm || !fm->is(ObjType::Array) || fm->view_length() < 6) return m;
  const auto e = ctx.arrays.view(*fm);
  for (std::size_t i = 0; i < 6; ++i)
    if (e[i].is_number()) m[i] = e[i].number();
  return m;
}

PaintInfo get_paint_info(const Context& ctx, EntityId font, double a, double c, double ctm_a, double ctm_b) {
  const auto pt = font_reading::font_entry(ctx, font, WellKnown::PaintType);
  if (!pt || !pt->is(ObjType::Integer) || pt->as_int() != 2) return {};
  const auto sw = font_reading::font_entry(ctx, font, WellKnown::StrokeWidth);
  const double w = sw && sw->is_number() ? sw->number() : 0;
  // The stroke width is carried as the vector (w, 0), so c adds nothing. With a = 12 and w = 0.05,
  // x is 0.6; a CTM with ctm_a = 3 and ctm_b = 4 scales by 5, giving a line width of 3. fabs keeps
  // the width positive under a mirrored matrix.
  const double x = vorn_common::round10(a * w + c * 0);
  return {2, std::fabs(x * std::sqrt(ctm_a * ctm_a + ctm_b * ctm_b))};
}

// Differs from get_font_info_for in that a bad FontMatrix falls back to the default instead of
// failing; Encoding and CharStrings are still required.
std::expected<Type2Info, PsError> get_type2_info(const Context& ctx, EntityId font) {
  Type2Info info;
  info.font_matrix = read_font_matrix(ctx, font);
  const auto enc = font_reading::font_entry(ctx, font, WellKnown::Encoding);
  if (!enc || !enc->is(ObjType::Array)) return std::unexpected(PsError::InvalidFont);
  info.encoding = *enc;
  const auto cs = font_reading::font_entry(ctx, font, WellKnown::CharStrings);
  if (!cs || !cs->is(ObjType::Dict)) return std::unexpected(PsError::InvalidFont);
  info.char_strings = cs->entity();
  const auto priv = font_reading::font_entry(ctx, font, WellKnown::Private);
  if (priv && priv->is(ObjType::Dict)) {
    info.default_width_x = font_reading::private_number(ctx, priv, "defaultWidthX");
    info.nominal_width_x = font_reading::private_number(ctx, priv, "nominalWidthX");
    const auto subrs = font_reading::font_entry(ctx, priv->entity(), WellKnown::Subrs);
    if (subrs && subrs->is(ObjType::Array)) info.local_subrs = *subrs;
  }
  const auto global = ctx.dicts.get(font, ctx.names, "_cff_global_subrs");
  if (global && global->is(ObjType::Array)) info.global_subrs = *global;
  const auto metrics = font_reading::font_entry(ctx, font, WellKnown::Metrics);
  if (metrics && metrics->is(ObjType::Dict)) {
    info.has_metrics = true;
    info.metrics = metrics->entity();
  }
  return info;
}

// The count only decides whether anything is read; when it is not 0, the whole array is copied.
// The result owns its bytes, so later writes to the strings do not reach it.
ByteStrings get_subrs(const Context& ctx, const PsObject& subrs, std::uint32_t count) {
  ByteStrings out;
  if (count == 0 || !subrs.is(ObjType::Array)) return out;
  const auto elements = ctx.arrays.view(subrs);
  out.reserve(elements.size());
  for (const PsObject& e : elements) {
    if (e.is(ObjType::String)) {
      const auto b = ctx.strings.view(e);
      out.emplace_back(b.begin(), b.end());
    } else {
      // An empty entry holds the place, as subroutines are called by index: in [(a) null (b)] the
      // last one must stay number 2.
      out.emplace_back();
    }
  }
  return out;
}

// Returns null when sfnts is missing, empty or holds no string. The data is shared, so a caller's
// pointer stays good after the cached entry is replaced.
std::shared_ptr<const std::vector<std::uint8_t>> concatenate_sfnts_array(Context& ctx, EntityId font) {
  const auto sfnts = ctx.dicts.get(font, ctx.names, "sfnts");
  if (!sfnts || !sfnts->is(ObjType::Array) || sfnts->view_length() == 0) return nullptr;
  const auto elements = ctx.arrays.view(*sfnts);
  if (std::none_of(elements.begin(), elements.end(), [](const PsObject& e) { return e.is(ObjType::String); }))
    return nullptr;
  // Scaled copies that share programs find one joined font under their origin instead of joining
  // it once per copy.
  const EntityId owner = font_reading::cache_owner(ctx, font);
  const std::uint64_t writes = font_reading::string_write_count(ctx);
  auto it = ctx.joined_sfnts.find(owner);
  // Equal elements mean the same string objects, not the same bytes, which is why the write count
  // is checked next.
  if (it != ctx.joined_sfnts.end() && std::equal(it->second.parts.begin(), it->second.parts.end(), elements.begin(), elements.end())) {
    vorn_core::JoinedSfnts& j = it->second;
    if (j.string_writes == writes) return j.data;
    // Some string changed somewhere: only a comparison tells whether these did.
    if (font_reading::joined_matches(ctx, j)) {
      // Storing the new count lets the next call take the short way again instead of comparing the
      // whole font.
      j.string_writes = writes;
      return j.data;
    }
  }
  std::vector<std::span<const std::uint8_t>> parts;
  for (const PsObject& e : elements)
    if (e.is(ObjType::String)) parts.push_back(ctx.strings.view(e));
  vorn_core::JoinedSfnts j;
  // All elements are kept, strings or not, so that the comparison with the font's array lines up;
  // joined_matches skips the others.
  j.parts.assign(elements.begin(), elements.end());
  j.string_writes = writes;
  j.data = std::make_shared<const std::vector<std::uint8_t>>(vorn_fonts::truetype::concatenate_sfnts(parts));
  // Taken before j is moved into the map, which would leave j.data empty.
  auto data = j.data;
  ctx.joined_sfnts.insert_or_assign(owner, std::move(j));
  return data;
}

// An entry under the character code wins over one under the glyph name. An entry of an unusable
// form gives nullopt, without a second try by name.
std::optional<double> get_metrics_width_type2(const Context& ctx, EntityId metrics, NameId glyph, std::uint8_t code) {
  auto v = ctx.dicts.get(metrics, vorn_core::DictKey::integer(code));
  if (!v) v = ctx.dicts.get(metrics, glyph);
  if (!v) return std::nullopt;
  if (v->is_number()) return v->number();
  if (!v->is(ObjType::Array) || v->view_length() < 2) return std::nullopt;
  const auto e = ctx.arrays.view(*v);
  // Four elements are a side bearing vector and a width vector, so the x width is third: [10 0 500
  // 0] gives 500. Otherwise it follows the side bearing: [10 500] gives 500 too.
  const PsObject& w = e.size() == 4 ? e[2] : e[1];
  if (!w.is_number()) return std::nullopt;
  return w.number();
}

std::optional<double> get_metrics_width(const Context& ctx, bool has_metrics, EntityId metrics, NameId glyph,
                                        std::uint8_t code) {
  // Without Metrics the entity names no dictionary of the font, so it must not be looked up.
  if (!has_metrics) return std::nullopt;
  return get_metrics_width_type2(ctx, metrics, glyph, code);
}

EntityId glyph_cache_owner(Context& ctx, EntityId font) {
  const EntityId owner = font_reading::cache_owner(ctx, font);
  // The check is made on the owner, not the font passed in, because the owner's cache is the one
  // the caller goes on to use.
  check_glyph_cache(ctx, owner);
  return owner;
}

}  // namespace vorn_ops::show_ops
