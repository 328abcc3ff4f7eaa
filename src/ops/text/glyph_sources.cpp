// Where the glyphs of each kind of font program come from, shared by show, the displaced shows,
// charpath, stringwidth and glyphshow.

#include "ops/text/glyph_sources.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "core/graphics_state.h"
#include "fonts/encodings.h"
#include "fonts/type2_charstring.h"

namespace vorn_ops::show_ops::glyph_sources {

namespace {

using vorn_core::WellKnown;

namespace charstring_lookup {

// The set is built once, on the first call, and holds views rather than copies, so it relies on
// the names in STANDARD_ENCODING lasting as long as the program. Leaving out .notdef means an
// accent component of that name is refused like an unknown one.
bool in_standard_encoding(std::string_view name) {
  static const std::unordered_set<std::string_view> names = [] {
    std::unordered_set<std::string_view> s;
    for (std::string_view n : vorn_fonts::encoding::STANDARD_ENCODING)
      if (n != ".notdef") s.insert(n);
    return s;
  }();
  return names.contains(name);
}

// Clamped because a plain narrowing could turn a huge value into a plausible one: 4294967300 would
// wrap to 4, but here it becomes 2147483647.
int clamp_len_iv(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Anything but an Array counts as 0, so type2_interpreter asks get_subrs for no entries when a
// font has no such subroutines.
std::uint32_t array_length(const PsObject& a) { return a.is(ObjType::Array) ? a.view_length() : 0; }

}  // namespace charstring_lookup
}  // namespace

// Nothing is returned for a missing or non-integer FontType, and the callers differ on it:
// font_program_kind takes it for Type 1, while is_base_font refuses the font.
std::optional<std::int32_t> font_type_of(const Context& ctx, EntityId font) {
  const auto t = ctx.dicts.get(font, ctx.well_known(WellKnown::FontType));
  if (!t || !t->is(ObjType::Integer)) return std::nullopt;
  return t->as_int();
}

// An absent type and any number not listed, such as 9, both end as Type1.
FontProgramKind font_program_kind(std::optional<std::int32_t> font_type) {
  switch (font_type.value_or(1)) {
    case 0: return FontProgramKind::Composite;
    case 42: return FontProgramKind::Type42;
    case 3: return FontProgramKind::Type3;
    case 2: return FontProgramKind::Type2;
    default: return FontProgramKind::Type1;
  }
}

// The current point is taken back through the inverse CTM. With a CTM that scales by 2 and moves
// by (10, 20), the point (30, 60) gives 30 * 0.5 - 5 = 10 and 60 * 0.5 - 10 = 20. A missing point
// is reported before a matrix that can't be inverted.
std::expected<Pen, PsError> start_pen(const Context& ctx) {
  using vorn_common::round10;
  if (!ctx.gstate.current_point) return std::unexpected(PsError::NoCurrentPoint);
  const auto inv = ctx.gstate.ctm.invert();
  if (!inv) return std::unexpected(PsError::UndefinedResult);
  const auto [x, y] = *ctx.gstate.current_point;
  return Pen{round10(inv->a * x + inv->c * y + inv->tx), round10(inv->b * x + inv->d * y + inv->ty)};
}

// The range is checked on the signed 64-bit code before the cast to size_t, where a negative code
// would turn into a huge index.
std::optional<NameId> encoded_name(const Context& ctx, const PsObject& encoding, std::int64_t code) {
  if (!encoding.is(ObjType::Array) || code < 0 || code >= encoding.view_length()) return std::nullopt;
  const PsObject e = ctx.arrays.view(encoding)[static_cast<std::size_t>(code)];
  if (!e.is(ObjType::Name)) return std::nullopt;
  return e.as_name();
}

// Nothing is returned when the code has no name or CharStrings has no entry for that name. A value
// that is not an integer selects glyph 0, and an integer keeps its low 16 bits, so 65537 selects
// glyph 1. The second field is false for .notdef, which DescendantGlyphs::glyph then gives an
// advance but no outline.
std::optional<Type42Code> type42_code(const Context& ctx, const PsObject& encoding, EntityId char_strings,
                                      std::int64_t code) {
  const auto name = encoded_name(ctx, encoding, code);
  const auto value = name ? ctx.dicts.get(char_strings, *name) : std::nullopt;
  if (!value) return std::nullopt;
  return Type42Code{static_cast<std::uint16_t>(value->is(ObjType::Integer) ? value->as_int() & 0xFFFF : 0),
                    *name != ctx.well_known(WellKnown::NotDef)};
}

// The path is moved behind a shared pointer to const, so copies of a CachedGlyph share one set of
// segments, and a copy keeps its path when the cache drops the entry.
CachedGlyph shared_glyph(vorn_geometry::PsPath&& path, double wx, double wy) {
  return CachedGlyph{std::make_shared<const std::vector<PathSegment>>(std::move(path)), {wx, wy}};
}

// The returned interpreter keeps a reference to ctx, so it must not outlive it; the other values
// it needs from info are copied.
Interpreter type1_interpreter(Context& ctx, const FontInfo& info) {
  // Accent components are looked up as they are asked for, among the
  // StandardEncoding names only.
  const EntityId char_strings = info.char_strings;
  vorn_fonts::SeacLookup seac = [&ctx,
                                 char_strings](std::string_view component) -> std::optional<std::vector<std::uint8_t>> {
    if (!charstring_lookup::in_standard_encoding(component)) return std::nullopt;
    return string_bytes(ctx, ctx.dicts.get(char_strings, ctx.names, component));
  };
  // The holder is shared, so copies of the interpreter load the Subrs once between them. They are
  // read at the first charstring run, so a show served wholly from the cache never reads them.
  auto subrs = std::make_shared<std::optional<ByteStrings>>();
  const int len_iv = charstring_lookup::clamp_len_iv(info.len_iv);
  const PsObject subrs_array = info.subrs;
  const std::uint32_t count = info.subrs_count;
  return [&ctx, seac, subrs, len_iv, subrs_array, count](std::span<const std::uint8_t> charstring) {
    if (!*subrs) *subrs = get_subrs(ctx, subrs_array, count);
    return vorn_fonts::charstring::execute_charstring_ex(charstring, **subrs, len_iv, false, seac);
  };
}

Interpreter type2_interpreter(Context& ctx, const Type2Info& info) {
  // The flag is needed because empty lists are a valid result: testing the lists themselves would
  // load them again for each glyph of a font without subroutines.
  struct Subroutines {
    ByteStrings local, global;
    bool loaded = false;
  };
  auto subrs = std::make_shared<Subroutines>();
  return [&ctx, subrs, info](std::span<const std::uint8_t> charstring) {
    if (!subrs->loaded) {
      subrs->local = get_subrs(ctx, info.local_subrs, charstring_lookup::array_length(info.local_subrs));
      subrs->global = get_subrs(ctx, info.global_subrs, charstring_lookup::array_length(info.global_subrs));
      subrs->loaded = true;
    }
    return vorn_fonts::type2_charstring::execute_type2_charstring(charstring, subrs->local, subrs->global,
                                                                  info.default_width_x, info.nominal_width_x, false);
  };
}

// There are three results: the cached entry, nullptr when CharStrings has no string under the
// name, and InvalidFont when the charstring fails to run. Neither failure is cached, so each is
// found again at the next use. The pointer leads into the glyph cache, so it must be used or
// copied before another outline is cached, since reaching the cap empties the outlines of every
// font.
std::expected<const CachedGlyph*, PsError> name_glyph(Context& ctx, EntityId owner, EntityId char_strings, NameId name,
                                                      const Interpreter& interpret) {
  if (const CachedGlyph* hit = cached_by_name(ctx, owner, name)) return hit;
  const auto cs = string_bytes(ctx, ctx.dicts.get(char_strings, name));
  if (!cs) return nullptr;
  auto r = interpret(*cs);
  if (!r) return std::unexpected(PsError::InvalidFont);
  return &cache_by_name(ctx, owner, name, shared_glyph(std::move(r->path), r->width.x, r->width.y));
}

// The root's matrix is the left operand. The order matters as soon as the matrices do more than
// scale evenly, for instance when one has a translation.
Matrix descendant_matrix(const Context& ctx, EntityId root, EntityId descendant) {
  return to_matrix(read_font_matrix(ctx, root)).multiply(to_matrix(read_font_matrix(ctx, descendant)));
}

// Without sfnt data, upem keeps the value TrueTypeData starts with.
TrueTypeData truetype_data(Context& ctx, EntityId font) {
  TrueTypeData t;
  t.data = concatenate_sfnts_array(ctx, font);
  // A stored unitsPerEm of 0 scales like a missing one: never a division by zero.
  if (t.data) t.upem = vorn_fonts::truetype::units_per_em_for_scaling(*t.data);
  return t;
}

std::optional<EntityId> glyph_directory(Context& ctx, EntityId font) {
  const auto gd = ctx.dicts.get(font, ctx.names.intern("GlyphDirectory"));
  if (!gd || !gd->is(ObjType::Dict)) return std::nullopt;
  return gd->entity();
}

// The bytes are copied out of the string store, so the result doesn't depend on later writes
// there. An empty string gives an empty vector, which is not the same as no value.
std::optional<std::vector<std::uint8_t>> string_bytes(const Context& ctx, const std::optional<PsObject>& v) {
  if (!v || !v->is(ObjType::String)) return std::nullopt;
  const auto b = ctx.strings.view(*v);
  return std::vector<std::uint8_t>(b.begin(), b.end());
}

// The parts of composite glyphs are sought in the directory first, then in the sfnt when the
// directory has no string under that index. The sfnt is held as a span, so its bytes must outlive
// the lookup.
vorn_fonts::GlyphLookup component_lookup(const Context& ctx, std::optional<EntityId> directory,
                                         std::span<const std::uint8_t> sfnt) {
  return [&ctx, directory, sfnt](std::uint16_t index) -> std::optional<std::vector<std::uint8_t>> {
    if (directory) {
      if (auto b = string_bytes(ctx, ctx.dicts.get(*directory, vorn_core::DictKey::integer(index)))) return b;
    }
    if (!sfnt.empty()) return vorn_fonts::truetype::get_glyf_data(sfnt, index);
    return std::nullopt;
  };
}

// The advance is in the font's own units, and 500 is used when there is no sfnt or it yields no
// advance for the glyph.
double truetype_advance(std::span<const std::uint8_t> sfnt, std::uint16_t gid) {
  const auto advance = sfnt.empty() ? std::nullopt : vorn_fonts::truetype::get_advance_width(sfnt, gid);
  return advance ? static_cast<double>(*advance) : 500.0;
}

// The lookup is built from directory and tt, so both must be declared before components in the
// class, as members are initialised in declaration order. It views the bytes tt holds and is good
// only while they are.
TrueTypeGlyphs::TrueTypeGlyphs(Context& ctx, EntityId font)
    : tt(truetype_data(ctx, font)), directory(glyph_directory(ctx, font)),
      components(component_lookup(ctx, directory, tt.sfnt())) {}

// A directory is asked by key and the sfnt by gid. Once there is a directory, a glyph missing from
// it is not sought in the sfnt, unlike the components of a composite glyph.
std::optional<vorn_geometry::PsPath> TrueTypeGlyphs::outline(const Context& ctx, std::int32_t key,
                                                             std::uint16_t gid) const {
  std::optional<std::vector<std::uint8_t>> glyf;
  if (directory)
    glyf = string_bytes(ctx, ctx.dicts.get(*directory, vorn_core::DictKey::integer(key)));
  else if (!tt.sfnt().empty())
    glyf = vorn_fonts::truetype::get_glyf_data(tt.sfnt(), gid);
  // A glyf entry opens with a 10-byte header, the contour count and the bounding box. Shorter
  // data, such as the empty entry of a space, has no outline, and DescendantGlyphs::glyph then
  // falls back to the advance alone.
  if (!glyf || glyf->size() < 10) return std::nullopt;
  return vorn_fonts::truetype::parse_glyf_to_path(*glyf, components);
}

// With cache false the glyph cache is neither read nor written. A glyph without an outline is not
// kept, so it is looked for again each time.
std::optional<CachedGlyph> type42_glyph(Context& ctx, EntityId owner, const TrueTypeGlyphs& source, std::uint16_t gid,
                                        bool cache) {
  if (cache)
    if (auto hit = cached_by_gid(ctx, owner, gid)) return hit;
  auto path = source.outline(ctx, gid, gid);
  if (!path) return std::nullopt;
  CachedGlyph g = shared_glyph(std::move(*path), truetype_advance(source.tt.sfnt(), gid), 0);
  if (cache) cache_by_gid(ctx, owner, gid, g);
  return g;
}

// The cache and the directory use the whole cid, the sfnt only its low 16 bits: cid 65537 reads
// glyph 1 but is cached under 65537, apart from cid 1.
std::optional<CachedGlyph> cid_truetype_glyph(Context& ctx, EntityId cidfont, const TrueTypeGlyphs& source,
                                              std::int32_t cid, bool cache) {
  if (cache)
    if (auto hit = cached_by_cid(ctx, cidfont, cid)) return hit;
  const auto gid = static_cast<std::uint16_t>(cid & 0xFFFF);
  auto path = source.outline(ctx, cid, gid);
  if (!path) return std::nullopt;
  CachedGlyph g = shared_glyph(std::move(*path), truetype_advance(source.tt.sfnt(), gid), 0);
  if (cache) cache_by_cid(ctx, cidfont, cid, g);
  return g;
}

bool decodes_by_cmap(const Context& ctx, EntityId root) { return has_named_key(ctx, root, "CMap"); }

// An empty array passes here; select_descendant is what returns nothing for it.
std::expected<void, PsError> check_fdepvector(const Context& ctx, EntityId root) {
  const auto fdv = ctx.dicts.get(root, ctx.names, "FDepVector");
  if (!fdv || !fdv->is(ObjType::Array)) return std::unexpected(PsError::InvalidFont);
  return {};
}

// The font number goes through Encoding when that has a non-negative integer for it, and is
// otherwise the index itself. With Encoding [0 2 1] and three descendants, font number 1 selects
// descendant 2, while 7 lies past Encoding and is held to the last, 2.
std::optional<EntityId> select_descendant(const Context& ctx, EntityId composite, std::size_t font_number) {
  const auto fdv = ctx.dicts.get(composite, ctx.names, "FDepVector");
  if (!fdv || !fdv->is(ObjType::Array) || fdv->view_length() == 0) return std::nullopt;
  std::size_t index = font_number;
  const auto encoding = ctx.dicts.get(composite, ctx.well_known(WellKnown::Encoding));
  if (encoding && encoding->is_array_like() && font_number < encoding->view_length()) {
    const PsObject e = ctx.arrays.view(*encoding)[font_number];
    if (e.is(ObjType::Integer) && e.as_int() >= 0) index = static_cast<std::size_t>(e.as_int());
  }
  // An empty FDepVector has already returned, so n is at least 1 and n - 1 can't wrap round.
  const std::uint32_t n = fdv->view_length();
  const PsObject d = ctx.arrays.view(*fdv)[std::min<std::size_t>(index, n - 1)];
  if (!d.is(ObjType::Dict)) return std::nullopt;
  return d.entity();
}

// CIDFontType is tested first, so a CIDFont is refused whatever its FontType says.
bool is_base_font(const Context& ctx, EntityId font) {
  if (has_named_key(ctx, font, "CIDFontType")) return false;
  const auto type = font_type_of(ctx, font);
  return type && (*type == 1 || *type == 2 || *type == 3);
}

int descendant_text_type(FontProgramKind kind) {
  switch (kind) {
    case FontProgramKind::Type3: return 3;
    case FontProgramKind::Type42: return 42;
    default: return 1;
  }
}

// Each descendant is set up once and then found by a linear search. One that proves unusable is
// stored too, so its failed setup is not repeated for every code.
const DescendantGlyphs::Font& DescendantGlyphs::font(Context& ctx, EntityId descendant) {
  for (const Font& f : fonts_)
    if (f.font == descendant) return f;
  Font f;
  f.font = descendant;
  f.kind = font_program_kind(font_type_of(ctx, descendant));
  f.owner = glyph_cache_owner(ctx, descendant);
  // This works on f by reference, so it has to run before f is moved into fonts_.
  const auto of_charstrings = [&f](const auto& info, Interpreter interpret) {
    f.usable = true;
    f.encoding = info.encoding;
    f.char_strings = info.char_strings;
    f.interpret = std::move(interpret);
  };
  switch (f.kind) {
    case FontProgramKind::Type2:
      if (auto info = get_type2_info(ctx, descendant)) of_charstrings(*info, type2_interpreter(ctx, *info));
      break;
    case FontProgramKind::Type42: {
      const auto cs = ctx.dicts.get(descendant, ctx.well_known(WellKnown::CharStrings));
      const auto enc = ctx.dicts.get(descendant, ctx.well_known(WellKnown::Encoding));
      f.truetype = std::make_shared<const TrueTypeGlyphs>(ctx, descendant);
      // Without an Encoding or CharStrings every code takes the default
      // advance, as a Type 42 font's do.
      f.usable = true;
      if (enc && enc->is(ObjType::Array) && cs && cs->is(ObjType::Dict)) {
        f.encoding = *enc;
        f.char_strings = cs->entity();
      }
      break;
    }
    // Only whether the font is usable is noted: glyph() answers Outcome::Type3 with no outline,
    // and running the glyph procedure is left to the caller.
    case FontProgramKind::Type3: f.usable = type3_font(ctx, PsObject::dict(descendant), true).has_value(); break;
    case FontProgramKind::Composite: break;
    case FontProgramKind::Type1:
      if (auto info = get_font_info_for(ctx, descendant)) of_charstrings(*info, type1_interpreter(ctx, *info));
      break;
  }
  fonts_.push_back(std::move(f));
  return fonts_.back();
}

// The tests run from the font to the code to the glyph, so NoFont wins over NotEncoded, and
// NotEncoded over NoGlyph. TrueType-based fonts never give the last two: a code that leads to no
// glyph still returns Outcome::Glyph with an empty path and an advance.
DescendantGlyphs::Result DescendantGlyphs::glyph(Context& ctx, EntityId descendant, std::int32_t code) {
  const Font& f = font(ctx, descendant);
  if (!f.usable) return {Outcome::NoFont, {}};
  if (f.kind == FontProgramKind::Type3) return {code >= 0 && code <= 255 ? Outcome::Type3 : Outcome::NotEncoded, {}};
  if (f.truetype) {
    const auto sfnt = f.truetype->tt.sfnt();
    const double upem = f.truetype->tt.upem;
    const auto c = type42_code(ctx, f.encoding, f.char_strings, code);
    if (!c) return {Outcome::Glyph, shared_glyph({}, 500, 0), upem};
    // When no outline is found, control falls through to the empty path below, which keeps the
    // glyph's own advance.
    if (c->painted)
      if (auto g = type42_glyph(ctx, f.owner, *f.truetype, c->gid, true)) return {Outcome::Glyph, std::move(*g), upem};
    return {Outcome::Glyph, shared_glyph({}, truetype_advance(sfnt, c->gid), 0), upem};
  }
  const auto name = encoded_name(ctx, f.encoding, code);
  if (!name) return {Outcome::NotEncoded, {}};
  // A charstring that fails and one that is absent both become NoGlyph here; the InvalidFont error
  // is not passed on.
  auto g = name_glyph(ctx, f.owner, f.char_strings, *name, f.interpret);
  if (!g || !*g) return {Outcome::NoGlyph, {}};
  // A copy: the entry stays in the cache.
  return {Outcome::Glyph, **g};
}

bool has_named_key(const Context& ctx, EntityId d, std::string_view key) {
  return ctx.dicts.get(d, ctx.names, key).has_value();
}

// This takes entry 0 of FDepVector directly, without the mapping through Encoding that
// select_descendant applies.
std::optional<EntityId> first_descendant(const Context& ctx, EntityId root) {
  const auto fdv = ctx.dicts.get(root, ctx.names, "FDepVector");
  if (!fdv || !fdv->is(ObjType::Array) || fdv->view_length() == 0) return std::nullopt;
  const PsObject first = ctx.arrays.view(*fdv)[0];
  if (!first.is(ObjType::Dict)) return std::nullopt;
  return first.entity();
}

// An integer WMode is returned as it stands, not held to 0 or 1; a missing one means 0, horizontal
// writing.
std::int32_t writing_mode(const Context& ctx, EntityId font) {
  const auto w = ctx.dicts.get(font, ctx.well_known(WellKnown::WMode));
  return w && w->is(ObjType::Integer) ? w->as_int() : 0;
}

double default_cid_width(const Context& ctx, EntityId font) {
  const auto dw = ctx.dicts.get(font, ctx.names, "DW");
  return dw && dw->is(ObjType::Integer) ? static_cast<double>(dw->as_int()) : 1000.0;
}

}  // namespace vorn_ops::show_ops::glyph_sources
